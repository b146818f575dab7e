#include "platform/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/runtime/error.h"

namespace tarn::platform {

namespace {

[[noreturn]] void cannotTell(const std::string& what) {
  throw runtime::RuntimeError(
      runtime::err::kPathFileAccess,
      runtime::errorDescription(runtime::err::kPathFileAccess) + " (" + what + ")");
}

std::string absolute(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

}  // namespace

std::string programPath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) cannotTell(std::string("program file: ") + std::strerror(errno));
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string programFolder() {
  return parentFolder(programPath());
}

std::string modulePath(const void* address) {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr)
    cannotTell("no loaded module holds the address");
  // The program's own entry has an empty name; dli_fname would then be argv[0], which may be
  // relative to a folder the program has since left.
  if (map->l_name == nullptr || map->l_name[0] == '\0') return programPath();
  return absolute(map->l_name);
}

std::string moduleFolder(const void* address) {
  return parentFolder(modulePath(address));
}

std::string parentFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace tarn::platform
