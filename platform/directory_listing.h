// The folder listing of the machine's own file system, behind FileSystem::listDirectory (see
// filesystem.h, which callers use). Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace tarn::platform {

// Every entry of the folder open as `fd` (taken over and closed; -1 when opening it failed, with
// errno telling why), in the order the file system gives them. Raises RuntimeError: 76 for a
// folder that is missing or not a folder, 70 for one the process may not read, the Basic number
// of the failure otherwise.
std::vector<DirectoryEntry> readDirectory(int fd);

}  // namespace tarn::platform
