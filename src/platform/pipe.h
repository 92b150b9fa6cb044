// Message pipes named \\.\pipe\NAME: the client end that sends commands, and the server
// end that receives status messages. Each call returns the system's error of its failure (an
// empty error on success), beside its value where it has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/event.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
#include "platform/wait.h"

namespace platform {

// Whether a pipe of this user's stands under the name now: where pipes are files, its file,
// served or not (a server that ended may leave it behind); elsewhere a pipe whose server runs as
// this user. Asking never writes to the pipe.
[[nodiscard]] bool PipeIsThere(const RuntimeFolder& folder, const std::wstring& pipeName);

// The client end of a message pipe that another process serves.
class PipeClient {
 public:
  // Pipes live in `folder`, which outlives the client.
  explicit PipeClient(const RuntimeFolder& folder);
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // Makes what Open() needs ahead of time, so that a shortage shows before anything depends
  // on the pipe; Open() makes whatever was not made.
  [[nodiscard]] std::error_code Prepare();

  enum class OpenResult { kOk, kNotFound, kFailed };
  // Opens the pipe of that name when its server runs as this user. One that another user serves
  // is closed at once, never written to, and fails with permission_denied. Never waits for a
  // server that does not take the connection: that is not found. May be called again after
  // kNotFound.
  [[nodiscard]] std::pair<OpenResult, std::error_code> Open(const std::wstring& pipeName);
  // Switches the client end to message read mode; fails unless it is a message pipe.
  [[nodiscard]] std::error_code SetMessageReadMode();
  // Sends one message, whole: one that goes out short fails with message_size. While the
  // server takes nothing, waits for room up to `milliseconds` in all (no limit when negative);
  // a message that has not gone out by then is given up (cancelled where the system queues
  // it) with timed_out.
  std::error_code Write(const void* data, size_t size, int milliseconds = -1);

 private:
  const RuntimeFolder& m_folder;
  UniqueHandle m_handle;
  // Endpoints made ahead of Open(), where the platform makes them apart from the connection.
  UniqueHandle m_prepared[2];
  // The name last opened and the system's address for it, where the platform needs one: made
  // once for all the tries of a name.
  std::wstring m_openedName;
  std::string m_openedAddress;
};

// The server end of a message pipe, one client per run.
//
// Calling cycle, on one thread:
//   Create() -> StartConnect() -> StartRead() -> StartRead() ... -> destroy or Close()
// Each Start call ends in one of three ways. kDone: the operation is complete (for a read,
// `*received` bytes are in the buffer). kFailed: it is over, with the system's error beside
// it (broken_pipe once the client has closed its end), and the pipe is of no further use except to
// Close() or Create() afresh. kPending: it goes on in the background; then call Wait() until it
// returns kReady (kTimedOut and kWoken leave the operation pending, to wait for again or to abandon
// by destroying the server), and then Finish(), which gives kDone or kFailed as above, or kPending
// again to wait once more. Only one operation is pending at a time: start the next only after the
// last one is done.
//
// The buffer of a pending read belongs to the pipe until Finish() returns kDone or kFailed,
// or until the server is destroyed or closed (which cancels the read and waits for the system
// to let go of the buffer): keep it alive and untouched until then.
class PipeServer {
 public:
  // Pipes live in `folder`, which outlives the server.
  explicit PipeServer(const RuntimeFolder& folder);
  ~PipeServer();  // cancels pending I/O and closes the pipe
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the pipe for this user alone. Fails when a pipe of that name exists already.
  [[nodiscard]] std::error_code Create(const std::wstring& pipeName);
  void Close();

  enum class Io { kDone, kPending, kFailed };
  // Starts waiting for a client: kDone when one is already connected. The first client of this
  // user is taken. Where another user can reach the pipe at all (root, on Linux), that one's
  // connection is closed and the wait goes on; on Windows the pipe admits nobody else.
  [[nodiscard]] std::pair<Io, std::error_code> StartConnect();
  // The processes of other users whose connections were refused since the last call, in
  // order; a number the system did not tell is ~0.
  std::vector<ProcessId> TakeRefused();
  // Starts reading one message into `buffer`: kDone with `*received` set, kPending, or
  // kFailed (the client closed its end, or an error). Each read delivers one whole message,
  // never a part of one: of a message longer than `size`, the first `size` bytes are
  // delivered and the rest is dropped, so the next read starts with the next message. A
  // message of no bytes is delivered as kDone with `*received` 0.
  std::pair<Io, std::error_code> StartRead(void* buffer, size_t size, size_t* received);

  // The whole length of the last message a read delivered, the dropped part included.
  size_t LastMessageBytes() const { return m_lastMessageBytes; }

  // The bytes of all the messages that wait to be read now, or 0 when there are none or the
  // system cannot tell. Only while no operation is pending.
  size_t BytesWaiting() const;

  // kReady, kTimedOut or kWoken, never kFailed: after a wait that failed, Finish() reports
  // the error.
  using WaitResult = Waited;
  // Waits up to `milliseconds` for the pending operation, or for `wake` to be set.
  WaitResult Wait(int milliseconds, const WakeEvent& wake);
  // Completes the pending operation after Wait() returned kReady.
  [[nodiscard]] std::pair<Io, std::error_code> Finish(size_t* received);

 private:
  const RuntimeFolder& m_folder;
  struct Impl;
  // Where a long message's rest is read apart: notes its whole length once it is done.
  Io Dropped(Io result);
  std::unique_ptr<Impl> m_impl;
  size_t m_lastMessageBytes = 0;
};

}  // namespace platform
