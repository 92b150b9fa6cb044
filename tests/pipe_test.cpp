// The status pipe's server end delivers each record whole and in order, of a record longer
// than the reader's buffer the part that fits, never the rest as a record of its own.
#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/guid.h"

namespace {

using Io = platform::PipeServer::Io;

// Completes the pipe's pending operation, waiting at most a few seconds.
Io Complete(platform::PipeServer& pipe, std::pair<Io, std::error_code> started, size_t* received) {
  Io result = started.first;
  platform::WakeEvent never;
  EXPECT_FALSE(never.Create());
  for (int i = 0; i < 100 && result == Io::kPending; ++i) {
    if (pipe.Wait(100, never) == platform::PipeServer::WaitResult::kReady) {
      result = pipe.Finish(received).first;
    }
  }
  return result;
}

// Joins a client thread however the test ends: the server is closed first, so that a client
// still writing to it is let go.
class ClientThread {
 public:
  ClientThread(platform::PipeServer& server, std::thread thread)
      : m_server(server), m_thread(std::move(thread)) {}
  ~ClientThread() {
    if (!m_thread.joinable()) return;
    m_server.Close();
    m_thread.join();
  }
  void Join() { m_thread.join(); }

 private:
  platform::PipeServer& m_server;
  std::thread m_thread;
};

TEST(PipeServerTest, EachReadDeliversOneRecordWholeOrItsFirstPartThatFits) {
  // A record of no bytes is a record too, not the end of the channel.
  const size_t sizes[] = {1, 0, 0, 4095, 4096, 4097, 8192, 65535, 65536, 65537, 102400, 2, 3};
  std::vector<std::vector<uint8_t>> records;
  for (size_t n = 0; n < std::size(sizes); ++n) {
    std::vector<uint8_t> record(sizes[n]);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(n * 31 + i / 7);
    records.push_back(record);
  }
  for (const size_t bufferSize : {size_t{4096}, size_t{65536}}) {
    SCOPED_TRACE("buffer of " + std::to_string(bufferSize));
    const std::wstring name = L"\\\\.\\pipe\\relay-test-" + platform::CreateGuidText().first;
    platform::RuntimeFolder folder;
    platform::PipeServer server(folder);
    ASSERT_FALSE(server.Create(name));
    // The client sends everything at once: the reads below find most records waiting.
    ClientThread client(
        server, std::thread([&] {
          platform::PipeClient pipe(folder);
          for (int i = 0; i < 500 && pipe.Open(name).first != platform::PipeClient::OpenResult::kOk;
               ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          for (const auto& record : records) {
            if (pipe.Write(record.data(), record.size())) {
              ADD_FAILURE() << "record of " << record.size() << " not sent";
              return;
            }
          }
        }));

    size_t unused = 0;
    ASSERT_EQ(Complete(server, server.StartConnect(), &unused), Io::kDone);
    std::vector<uint8_t> buffer(bufferSize);
    for (const auto& record : records) {
      size_t received = 0;
      Io result =
          Complete(server, server.StartRead(buffer.data(), buffer.size(), &received), &received);
      ASSERT_EQ(result, Io::kDone) << "record of " << record.size();
      const size_t expected = std::min(bufferSize, record.size());
      ASSERT_EQ(received, expected) << "record of " << record.size();
      EXPECT_EQ(server.LastMessageBytes(), record.size());
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + expected, record.begin()));
    }
    client.Join();
    // The client has closed its end: the next read ends the channel.
    size_t received = 0;
    Io result =
        Complete(server, server.StartRead(buffer.data(), buffer.size(), &received), &received);
    EXPECT_TRUE(result == Io::kFailed || received == 0);
  }
}

}  // namespace
