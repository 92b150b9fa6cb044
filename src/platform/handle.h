// The system's handle of an open object, and the one owner that closes it.
#pragma once

#include <cstdint>
#include <utility>

namespace platform {

// A file descriptor on POSIX systems, a HANDLE on Windows.
#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// The value that stands for no handle: -1, or INVALID_HANDLE_VALUE.
inline NativeHandle InvalidHandle() noexcept {
#ifdef _WIN32
  return reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
  return -1;
#endif
}

// False for the invalid value, and on Windows for the null handle that some calls fail with.
inline bool IsValidHandle(NativeHandle handle) noexcept {
#ifdef _WIN32
  return handle != nullptr && handle != InvalidHandle();
#else
  return handle >= 0;
#endif
}

// Closes a valid handle.
void CloseNativeHandle(NativeHandle handle) noexcept;

// Owns one resource of the kind that `Traits` describes: `Type`, `Invalid()`, `IsValid(value)`
// and `Close(value)`. Move-only. Every way of letting go (Reset, Release, being moved from)
// leaves it holding the invalid value, so that no stale handle survives anywhere.
template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() noexcept : m_value(Traits::Invalid()) {}
  // Takes ownership of `value`; a value that is not valid is kept as the invalid one.
  explicit UniqueResource(Type value) noexcept
      : m_value(Traits::IsValid(value) ? value : Traits::Invalid()) {}
  ~UniqueResource() { Reset(); }

  UniqueResource(UniqueResource&& other) noexcept : m_value(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  Type Get() const noexcept { return m_value; }
  bool IsValid() const noexcept { return Traits::IsValid(m_value); }
  explicit operator bool() const noexcept { return IsValid(); }

  // Closes what is held, then holds `value`.
  void Reset(Type value = Traits::Invalid()) noexcept {
    Type old = std::exchange(m_value, Traits::IsValid(value) ? value : Traits::Invalid());
    if (Traits::IsValid(old)) Traits::Close(old);
  }

  // Hands the value to the caller, who closes it, and holds nothing.
  [[nodiscard]] Type Release() noexcept { return std::exchange(m_value, Traits::Invalid()); }

 private:
  Type m_value;
};

struct NativeHandleTraits {
  using Type = NativeHandle;
  static Type Invalid() noexcept { return InvalidHandle(); }
  static bool IsValid(Type value) noexcept { return IsValidHandle(value); }
  static void Close(Type value) noexcept { CloseNativeHandle(value); }
};

// The owner of a descriptor or a HANDLE.
using UniqueHandle = UniqueResource<NativeHandleTraits>;

}  // namespace platform
