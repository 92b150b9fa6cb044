// The folder that holds a run's pipes, where pipes are files in a folder (Unix sockets): a
// folder that no other user can write to, so that nobody can take a pipe's name first.
// $XDG_RUNTIME_DIR is used as it is when it is such a folder of this user's; otherwise a
// private folder is made for the run, handed to the processes the run starts as their
// XDG_RUNTIME_DIR, and removed with its entries at the end. Where pipes are no files
// (Windows) it does nothing.
//
// Calling protocol: at most one at a time. Prepare() before any thread opens a pipe or
// starts a process, and keep the object until those threads have ended: while it is
// prepared, every pipe of this process lives in its folder.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

class RuntimeFolder {
 public:
  RuntimeFolder();
  ~RuntimeFolder();  // removes a private folder and its entries
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

  // Chooses or makes the folder for the pipes named `pipeNames`.
  [[nodiscard]] bool Prepare(std::initializer_list<std::wstring> pipeNames);

  // The system's error behind a failed Prepare().
  std::error_code LastError() const { return m_lastError; }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::error_code m_lastError;
};

}  // namespace platform
