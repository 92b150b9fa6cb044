#include "platform/runtime_folder.h"

namespace platform {

// Named pipes are no files in a folder: there is nothing to choose.
RuntimeFolder::RuntimeFolder() = default;
RuntimeFolder::~RuntimeFolder() = default;

std::error_code RuntimeFolder::Prepare(std::initializer_list<std::wstring>) { return {}; }

std::string RuntimeFolder::PipeFolder() const { return {}; }

}  // namespace platform
