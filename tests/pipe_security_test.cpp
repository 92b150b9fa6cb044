// The status pipe's protection on Windows: an access list for this user and LocalSystem
// alone, and no joining a pipe of that name that someone else made first.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/pipe.h"
#include "session/converter_session.h"

namespace {

// Each call makes a new GUID, so the name cannot clash with a pipe of another test or run.
std::wstring FreshPipeName() { return L"\\\\.\\pipe\\" + CreateGuidString() + L"_Status"; }

// The user's SID as raw bytes, which can be compared with == where a PSID would compare only
// addresses.
std::vector<uint8_t> CurrentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  // With no buffer this call fails on purpose and only reports the size needed; the second call
  // fills the buffer.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  CloseHandle(token);
  // The SID pointer leads into the buffer itself, so the bytes are copied out before the buffer
  // goes.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const uint8_t* bytes = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

std::vector<uint8_t> LocalSystemSid() {
  // Room for the largest SID there is; the call writes back the length used, and the resize trims
  // the rest, which would otherwise spoil the comparison.
  std::vector<uint8_t> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  EXPECT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, sid.data(), &size));
  sid.resize(size);
  return sid;
}

}  // namespace

TEST(PipeSecurityTest, StatusPipeAdmitsTheUserAndLocalSystemAlone) {
  const std::wstring name = FreshPipeName();
  platform::RuntimeFolder folder;
  platform::PipeServer server(folder);
  ASSERT_FALSE(server.Create(name));

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The list lies inside the descriptor, so only the descriptor is freed, and only after the loop
  // has copied each SID.
  ASSERT_EQ(GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);  // no list at all would admit everyone

  std::vector<std::vector<uint8_t>> admitted;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* header = static_cast<ACE_HEADER*>(ace);
    // The entry's type is checked before the cast below, which relies on the layout of an allowing
    // entry.
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Both rights must be there in full; further bits in the mask are ignored.
    EXPECT_EQ(allowed->Mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE),
              static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_WRITE))
        << i;
    // SidStart is merely the first DWORD of the SID, which runs on past the end of the struct.
    PSID sid = &allowed->SidStart;
    const uint8_t* bytes = static_cast<const uint8_t*>(sid);
    admitted.emplace_back(bytes, bytes + GetLengthSid(sid));
  }
  LocalFree(descriptor);
  // The order counts as well: the user first, then LocalSystem. A third or a repeated entry fails
  // the test too.
  EXPECT_EQ(admitted, (std::vector<std::vector<uint8_t>>{CurrentUserSid(), LocalSystemSid()}));
}

TEST(PipeSecurityTest, APipeOfTheSameNameMadeFirstIsRefused) {
  const std::wstring name = FreshPipeName();
  // Unlimited instances leave room for another one, so a refusal below cannot come from an
  // exhausted instance count.
  HANDLE first = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                  PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  platform::RuntimeFolder folder;
  platform::PipeServer server(folder);
  EXPECT_TRUE(server.Create(name));  // refused
  CloseHandle(first);
  // Once the name is free, the pipe is made; a second of the same name is refused again.
  EXPECT_FALSE(server.Create(name));
  // The first server still holds the name here.
  platform::PipeServer second(folder);
  EXPECT_TRUE(second.Create(name));
}
