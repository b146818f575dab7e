// The machine's own file system. A path confined below a root is looked up with openat2 and
// RESOLVE_BENEATH, so that no link (nor a folder swapped for one while a pass runs) takes an
// operation out of the share or drive it names; where the kernel has no openat2, the path is
// walked one component at a time without following links, and a link is refused.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/runtime/error.h"
#include "platform/directory_listing.h"
#include "platform/filesystem.h"

namespace tarn::platform {
namespace {

using runtime::RuntimeError;
namespace err = runtime::err;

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

std::atomic<bool> noOpenat2{false};
// Set once O_NOATIME was refused for a file of another user, as it is to everybody but root (and
// a process with CAP_FOWNER) then: later opens do without it rather than be refused twice.
std::atomic<bool> noAtimeRefused{false};

// The roots' folders stay open for a second, so that a pass does not walk the whole root path
// again for every operation. Only the root (a share's or a drive's folder, set by the machine's
// administrator) is kept, and only while it has not been removed; everything below it is looked
// up afresh for each operation, but for a run of renames or removals in one folder (FolderRun),
// which looks that folder up once and acts on the entries' own names in it without following them.
class RootCache {
 public:
  ~RootCache() {
    for (auto& [path, entry] : entries_) ::close(entry.fd);
  }
  // A descriptor of the root's folder owned by the cache; -1 with errno when it cannot be opened.
  int get(const std::string& root) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(root);
    if (it != entries_.end()) {
      // A root folder removed (and perhaps made again) meanwhile is opened afresh.
      struct stat st {};
      if (now - it->second.opened < kKeep && ::fstat(it->second.fd, &st) == 0 && st.st_nlink > 0)
        return it->second.fd;
      ::close(it->second.fd);
      entries_.erase(it);
    }
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (entries_.size() >= 64) {
      for (auto& [path, entry] : entries_) ::close(entry.fd);
      entries_.clear();
    }
    entries_[root] = {fd, now};
    return fd;
  }

 private:
  static constexpr auto kKeep = std::chrono::seconds(1);
  struct Entry {
    int fd;
    std::chrono::steady_clock::time_point opened;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

RootCache& rootCache() {
  static RootCache* cache = new RootCache;  // used until the process ends
  return *cache;
}

// Walks `below` from `dirfd` one component at a time, refusing every link (ELOOP).
int walkWithoutLinks(int dirfd, const std::string& below, int flags, mode_t mode) {
  Fd current(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
  if (!current) return -1;
  std::size_t pos = 0;
  for (;;) {
    auto slash = below.find('/', pos);
    std::string part =
        below.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (slash == std::string::npos) {
      return ::openat(current.get(), part.empty() ? "." : part.c_str(),
                      flags | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    Fd next(::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A link in the middle: O_NOFOLLOW with O_PATH opens the link itself, so ENOTDIR.
      if (errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
          errno = EXDEV;
      }
      return -1;
    }
    current = std::move(next);
    pos = slash + 1;
  }
}

// Opens `path` with `flags`; below its root without leaving it. -1 with errno on failure
// (EXDEV for a link that leads out).
int openPath(const FsPath& path, int flags, mode_t mode = 0) {
  if (path.root.empty()) return ::open(path.below.c_str(), flags | O_CLOEXEC, mode);
  const int root = rootCache().get(path.root);
  if (root < 0) return -1;
  const char* below = path.below.empty() ? "." : path.below.c_str();
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root, below, &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    noOpenat2 = true;
  }
  if (flags & O_NOFOLLOW) flags &= ~O_NOFOLLOW;
  int fd = walkWithoutLinks(root, path.below, flags, mode);
  if (fd < 0 && errno == ELOOP) errno = EXDEV;
  return fd;
}

bool folderThere(const FsPath& path) {
  Fd fd(openPath(path, O_PATH | O_DIRECTORY));
  return static_cast<bool>(fd);
}

[[noreturn]] void raiseErrno(int e, const FsPath& path) {
  bool parentMissing = e == ENOENT && !folderThere(path.parent());
  runtime::raise(basicErrorFromErrno(e, parentMissing));
}

// The folder of an entry, opened for the *at calls on its name.
Fd openParent(const FsPath& path) {
  Fd fd(openPath(path.parent(), O_PATH | O_DIRECTORY));
  if (!fd) {
    int e = errno;
    runtime::raise(e == ENOENT || e == ENOTDIR ? err::kPathNotFound : basicErrorFromErrno(e));
  }
  return fd;
}

bool readOnlyFor(const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return true;  // the read-only attribute of the original platform
  uid_t uid = ::geteuid();
  if (uid == 0) return false;
  if (st.st_uid == uid) return (st.st_mode & S_IWUSR) == 0;
  gid_t groups[256];
  int count = ::getgroups(256, groups);
  bool inGroup = st.st_gid == ::getegid();
  for (int i = 0; i < count && !inGroup; ++i) inGroup = groups[i] == st.st_gid;
  return (st.st_mode & (inGroup ? S_IWGRP : S_IWOTH)) == 0;
}

FileStatus statusOf(const struct stat& st) {
  FileStatus result;
  result.exists = true;
  result.isDirectory = S_ISDIR(st.st_mode);
  result.isRegular = S_ISREG(st.st_mode);
  result.readOnly = readOnlyFor(st);
  result.device = st.st_dev;
  result.inode = st.st_ino;
  result.size = static_cast<std::uint64_t>(st.st_size);
  result.mode = st.st_mode & 07777;
  result.accessSeconds = st.st_atim.tv_sec;
  result.accessNanoseconds = st.st_atim.tv_nsec;
  result.writeSeconds = st.st_mtim.tv_sec;
  result.writeNanoseconds = st.st_mtim.tv_nsec;
  return result;
}

class FdReadable : public ReadableFile {
 public:
  FdReadable(int fd, FsPath path) : fd_(fd), path_(std::move(path)) {}
  // `opened`: the file as it was looked at when opened, given by the first status().
  FdReadable(int fd, FsPath path, const struct stat& opened)
      : fd_(fd), path_(std::move(path)), opened_(opened), haveOpened_(true) {}
  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
      auto n = ::read(fd_.get(), buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) raiseErrno(errno, path_);
    }
  }
  FileStatus status() override {
    if (haveOpened_) {
      haveOpened_ = false;
      return statusOf(opened_);
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) raiseErrno(errno, path_);
    return statusOf(st);
  }
  void sync() override {
    if (::fsync(fd_.get()) != 0) raiseErrno(errno, path_);
  }
  int nativeHandle() override { return fd_.get(); }

 private:
  Fd fd_;
  FsPath path_;
  struct stat opened_ {};
  bool haveOpened_ = false;
};

class FdWritable : public WritableFile {
 public:
  FdWritable(int fd, FsPath path) : fd_(fd), path_(std::move(path)) {}
  void write(std::string_view data) override {
    while (!data.empty()) {
      auto n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        raiseErrno(errno, path_);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  std::uint64_t copyFrom(ReadableFile& from) override {
    int in = from.nativeHandle();
    if (in < 0) return WritableFile::copyFrom(from);
    std::uint64_t copied = 0;
    // A large file is copied a piece at a time, and the disk starts writing each piece while the
    // next one is copied, so that the sync that makes the batch durable has little left to wait
    // for.
    constexpr std::size_t kPiece = std::size_t{64} << 20;
    for (;;) {
      auto n = ::copy_file_range(in, nullptr, fd_.get(), nullptr, kPiece, 0);
      if (n > 0) {
        if (copied > 0 || static_cast<std::size_t>(n) == kPiece)
          ::sync_file_range(fd_.get(), static_cast<off_t>(copied), n, SYNC_FILE_RANGE_WRITE);
        copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return copied;
      if (errno == EINTR) continue;
      // Not offered between these two files (older kernels across file systems, some network
      // file systems): the ordinary way, from where the kernel stopped.
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
        return copied + WritableFile::copyFrom(from);
      raiseErrno(errno, path_);
    }
  }
  FileStatus status() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) raiseErrno(errno, path_);
    return statusOf(st);
  }
  void setAttributes(const FileStatus& from) override {
    if (::fchmod(fd_.get(), from.mode) != 0) raiseErrno(errno, path_);
    struct timespec times[2] = {{from.accessSeconds, from.accessNanoseconds},
                                {from.writeSeconds, from.writeNanoseconds}};
    if (::futimens(fd_.get(), times) != 0) raiseErrno(errno, path_);
  }
  void sync() override {
    if (::fsync(fd_.get()) != 0) raiseErrno(errno, path_);
  }
  void close() override {
    if (!fd_) return;
    int fd = fd_.release();
    if (::close(fd) != 0 && errno != EINTR) raiseErrno(errno, path_);
  }

 private:
  Fd fd_;
  FsPath path_;
};

// The folder of the last few steps of a renameEach or removeEachIfUnchanged, looked up once
// (below its root, as every lookup) for a run of steps in it and closed when the run ends.
class FolderRun {
 public:
  int open(const FsPath& folder, const FsPath& entry) {
    if (!dir_ || !(folder == path_)) {
      dir_ = Fd();
      dir_ = openParent(entry);
      path_ = folder;
    }
    return dir_.get();
  }

 private:
  Fd dir_;
  FsPath path_;
};

// removeFileIfUnchanged for the entry `path` of the folder open as `dir`.
std::uint64_t removeUnchangedIn(int dir, const FsPath& path, const FileStatus& copied);

class LinuxFileSystem : public FileSystem {
 public:
  FileStatus status(const FsPath& path) override {
    Fd fd(openPath(path, O_PATH));
    if (!fd) {
      if (errno == EXDEV) runtime::raise(err::kPathFileAccess);
      return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {};
    return statusOf(st);
  }
  std::unique_ptr<ReadableFile> openRead(const FsPath& path) override {
    // Without waiting for a writer, should the name be a pipe; reads wait again afterwards. The
    // time of last access is left alone where this process may (its own files, or as root): a
    // file read to be copied and deleted need not have its inode written for that.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    const bool noAtime = !noAtimeRefused.load(std::memory_order_relaxed);
    int fd = openPath(path, kFlags | (noAtime ? O_NOATIME : 0));
    if (fd < 0 && errno == EPERM && noAtime) {
      noAtimeRefused = true;
      fd = openPath(path, kFlags);
    }
    if (fd < 0) raiseErrno(errno, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      raiseErrno(e, path);
    }
    // A plain file ignores O_NONBLOCK; anything else reads waiting again.
    if (!S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<FdReadable>(fd, path, st);
  }
  std::unique_ptr<WritableFile> createNew(const FsPath& path, std::uint32_t mode) override {
    int fd = openPath(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) raiseErrno(errno, path);
    return std::make_unique<FdWritable>(fd, path);
  }
  std::unique_ptr<WritableFile> openAppend(const FsPath& path) override {
    int fd = openPath(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) raiseErrno(errno, path);
    return std::make_unique<FdWritable>(fd, path);
  }
  void rename(const FsPath& from, const FsPath& to) override {
    Fd fromDir = openParent(from);
    Fd otherDir;
    if (!(from.parent() == to.parent())) otherDir = openParent(to);
    const int toDir = otherDir ? otherDir.get() : fromDir.get();
    if (::renameat(fromDir.get(), from.name().c_str(), toDir, to.name().c_str()) != 0)
      raiseErrno(errno, to);
  }
  std::uint64_t removeFile(const FsPath& path) override {
    Fd dir = openParent(path);
    const std::string name = path.name();
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) raiseErrno(errno, path);
    if (S_ISDIR(st.st_mode)) runtime::raise(err::kPathFileAccess);
    if (S_ISLNK(st.st_mode)) {
      // Only the link goes, but a link that leads out of the root is refused like any other.
      Fd target(openPath(path, O_PATH));
      if (!target && errno == EXDEV) runtime::raise(err::kPathFileAccess);
      struct stat to {};
      if (target && ::fstat(target.get(), &to) == 0) {
        if (S_ISDIR(to.st_mode)) runtime::raise(err::kPathFileAccess);
        st.st_size = to.st_size;
      }
    }
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) raiseErrno(errno, path);
    return static_cast<std::uint64_t>(st.st_size);
  }
  std::uint64_t removeFileIfUnchanged(const FsPath& path, const FileStatus& copied) override {
    Fd dir = openParent(path);
    return removeUnchangedIn(dir.get(), path, copied);
  }
  void renameEach(const std::vector<RenameStep>& steps, const StepDone& onStep) override {
    FolderRun folder;
    eachStep(steps, onStep, [&](const RenameStep& step) {
      const FsPath parent = step.from.parent();
      if (!(parent == step.to.parent())) return rename(step.from, step.to);
      const int dir = folder.open(parent, step.from);
      if (::renameat(dir, step.from.name().c_str(), dir, step.to.name().c_str()) != 0)
        raiseErrno(errno, step.to);
    });
  }
  void removeEachIfUnchanged(const std::vector<RemovalStep>& steps,
                             const StepDone& onStep) override {
    FolderRun folder;
    eachStep(steps, onStep, [&](const RemovalStep& step) {
      removeUnchangedIn(folder.open(step.path.parent(), step.path), step.path, step.copied);
    });
  }
  void createDirectory(const FsPath& path) override {
    Fd dir = openParent(path);
    if (::mkdirat(dir.get(), path.name().c_str(), 0777) != 0) raiseErrno(errno, path);
  }
  std::vector<DirectoryEntry> listDirectory(const FsPath& path) override {
    return readDirectory(openPath(path, O_RDONLY | O_DIRECTORY));
  }
  void syncDirectory(const FsPath& path) override {
    Fd fd(openPath(path, O_RDONLY | O_DIRECTORY));
    if (!fd) raiseErrno(errno, path);
    // Some file systems (SMB mounts among them) cannot sync a folder; the data itself is synced.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) raiseErrno(errno, path);
  }
  bool syncFileSystem(const FsPath& folder) override {
    Fd fd(openPath(folder, O_RDONLY | O_DIRECTORY));
    if (!fd) raiseErrno(errno, folder);
    if (::syncfs(fd.get()) == 0) return true;
    if (errno == ENOSYS || errno == EINVAL || errno == ENOTSUP) return false;
    raiseErrno(errno, folder);
  }
};

std::uint64_t removeUnchangedIn(int dir, const FsPath& path, const FileStatus& copied) {
  const std::string name = path.name();
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) raiseErrno(errno, path);
  // A name that is a link is checked by what it leads to, the ordinary way.
  if (S_ISLNK(st.st_mode))
    return linuxFileSystem()->FileSystem::removeFileIfUnchanged(path, copied);
  if (!sameContentAs(statusOf(st), copied)) runtime::raise(err::kFileAlreadyOpen);
  if (::unlinkat(dir, name.c_str(), 0) != 0) raiseErrno(errno, path);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::shared_ptr<FileSystem> linuxFileSystem() {
  static auto fs = std::make_shared<LinuxFileSystem>();
  return fs;
}

}  // namespace tarn::platform
