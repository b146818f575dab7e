// A private runtime folder when the session gave none.
#include "policy_manager/gui/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarn::policy::gui {

std::string providePrivateRuntimeFolder() {
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  if (given != nullptr && *given != '\0') return {};
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") +
                             "/runtime-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat found {};
  if (::lstat(folder.c_str(), &found) != 0 || !S_ISDIR(found.st_mode) || found.st_uid != ::getuid())
    return {};
  if ((found.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return {};
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  return folder;
}

}  // namespace tarn::policy::gui
