// Where the running program and a loaded library live: the logs are kept beside the program's or
// library's own file, and the component loader finds libraries beside the program.
// Callers: the log writers of the desktop program and the components, and the class registry.
#pragma once

#include <string>

namespace tarn::platform {

// The absolute path of the running program's file (/proc/self/exe). Raises RuntimeError 75 when
// the system cannot tell.
std::string programPath();
// The folder that holds the running program's file, without a trailing separator.
std::string programFolder();

// The absolute path of the file (program or shared library) that contains `address`: pass the
// address of a function or variable of the module you ask about. Raises RuntimeError 75 when the
// address belongs to no loaded module.
std::string modulePath(const void* address);
// The folder of that file, without a trailing separator.
std::string moduleFolder(const void* address);

// The folder of the module that compiles this call: a library asking for its own folder gets its
// own, even when the program that loaded it was built from the same sources. (Internal linkage is
// what makes the anchor belong to the calling module.)
[[maybe_unused]] static std::string thisModuleFolder() {
  static const char anchor = 0;
  return moduleFolder(&anchor);
}

// The folder part of a path ("/a/b/c" -> "/a/b", "c" -> ".", "/c" -> "/").
std::string parentFolder(const std::string& path);

}  // namespace tarn::platform
