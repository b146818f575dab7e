// What the machine's file system (linux_filesystem.cpp) and its open files (linux_files.cpp)
// share: a descriptor that closes itself, the Basic error of a failed call, and the open files
// themselves. Internal to the file system layer.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "platform/filesystem.h"

namespace tarn::platform::detail {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Raises the Basic error for `e` on `path` (76 rather than 53 where the folder is missing, 70
// where that is because nothing can be written there).
[[noreturn]] void raiseErrno(int e, const FsPath& path);
FileStatus statusOf(const struct stat& st);

// A file open for reading: `opened` is what the first status() gives. Reads under a lease and
// an advisory lock as ReadableFile says.
std::unique_ptr<ReadableFile> readableFile(int fd, FsPath path, const struct stat& opened);
// A file open for writing: copies inside the kernel (only the data of a file with holes), and
// the source's owner, bits, times and extended attributes.
std::unique_ptr<WritableFile> writableFile(int fd, FsPath path);

// Whether the kernel refused copy_file_range from a file of device `from` to one of device `to`
// (EXDEV, EOPNOTSUPP, ENOSYS, EINVAL): such a pair is asked once, and its later copies go
// through this process's buffer at once. For any thread.
bool kernelCopyRefused(std::uint64_t from, std::uint64_t to);
void noteKernelCopyRefused(std::uint64_t from, std::uint64_t to);

// Whether the file system of device `device` refused an unnamed file (O_TMPFILE: EOPNOTSUPP,
// EISDIR from a kernel without it, EINVAL): such a file system is asked once, and its copies
// then take named temporaries at once. anyUnnamedRefused() tells whether any did, so that the
// common case looks no device up. For any thread.
bool unnamedRefused(std::uint64_t device);
bool anyUnnamedRefused();
void noteUnnamedRefused(std::uint64_t device);

}  // namespace tarn::platform::detail
