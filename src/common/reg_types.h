// The types of stored settings values, as the registry numbers them.
#pragma once

#include <cstdint>

namespace common {

inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

}  // namespace common
