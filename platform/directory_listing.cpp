#include "platform/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/runtime/error.h"

namespace tarn::platform {

namespace {

// The folder that is listed is named by the caller; its absence is the path's, not a file's.
[[noreturn]] void raiseListingError(int e) {
  runtime::raise(e == ENOENT ? runtime::err::kPathNotFound : basicErrorFromErrno(e));
}

// Whether the entry is a folder, a symbolic link counting as what it leads to.
bool entryIsDirectory(int folder, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(folder, entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<DirectoryEntry> readDirectory(int fd) {
  if (fd < 0) raiseListingError(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
  if (!dir) {
    const int e = errno;
    ::close(fd);
    raiseListingError(e);
  }
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    DirectoryEntry e;
    e.name = entry->d_name;
    e.isDirectory = entryIsDirectory(::dirfd(dir.get()), *entry);
    e.isHidden = e.name.front() == '.';
    entries.push_back(std::move(e));
  }
  if (errno != 0) raiseListingError(errno);
  return entries;
}

}  // namespace tarn::platform
