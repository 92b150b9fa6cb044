// Removing a folder tree that someone else may be changing while it goes.
#pragma once

#include <functional>
#include <string>

namespace platform::posix {

// Removes the folder `path` with everything in it that can be removed, going on past what
// cannot be. Links are removed, never followed; no mount point is crossed, not even a bind
// mount of the same file system; a mode is only ever changed through a descriptor of the
// folder itself. `beforeModeChange`, when given, is called with the name of each folder whose
// mode is about to change (for tests that change the tree at that moment).
void RemoveTree(const std::string& path,
                const std::function<void(const std::string& name)>& beforeModeChange = {});

}  // namespace platform::posix
