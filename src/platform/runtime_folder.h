// The folder that holds a run's pipes, where pipes are files in a folder (Unix sockets): a
// folder that no other user can write to, so that nobody can take a pipe's name first.
// $XDG_RUNTIME_DIR is used as it is when it is such a folder of this user's; otherwise a
// private folder is made for the run, handed to the processes the run starts as their
// XDG_RUNTIME_DIR, and removed with its entries at the end. Where pipes are no files
// (Windows) it does nothing.
//
// Calling protocol: the pipes and the processes of a run are given the object; Prepare() it
// before any of them is used, and keep it until they have gone.
#pragma once

#include <initializer_list>
#include <string>
#include <system_error>

namespace platform {

class RuntimeFolder {
 public:
  RuntimeFolder();
  ~RuntimeFolder();  // removes a private folder and its entries
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

  // Chooses or makes the folder for the pipes named `pipeNames`: the system's error when it
  // cannot.
  [[nodiscard]] std::error_code Prepare(std::initializer_list<std::wstring> pipeNames);

  // Where pipes are files: the folder they live in. Before Prepare(), the absolute
  // $XDG_RUNTIME_DIR, otherwise /tmp. Empty where pipes are no files.
  std::string PipeFolder() const;
  // The XDG_RUNTIME_DIR that started processes get in place of this process's own: the
  // private folder, or empty when the environment is passed on unchanged.
  std::string RuntimeDirForChildren() const { return m_private ? m_folder : std::string(); }
  // After a Prepare() that failed: the folder it tried to make, or empty.
  const std::string& Tried() const { return m_tried; }

 private:
  std::string m_folder;    // once prepared
  bool m_private = false;  // made by this object, removed by it
  std::string m_tried;     // what a failed Prepare() tried
};

}  // namespace platform
