// The machine's own file system. A path confined below a root is looked up with openat2 and
// RESOLVE_BENEATH, so that no link (nor a folder swapped for one while a pass runs) takes an
// operation out of the share or drive it names; where the kernel has no openat2, the path is
// walked one component at a time without following links, and a link is refused.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/runtime/error.h"
#include "platform/directory_listing.h"
#include "platform/filesystem.h"
#include "platform/linux_files.h"
#include "platform/temporary_names.h"

namespace tarn::platform {
namespace {

using runtime::RuntimeError;
namespace err = runtime::err;

using detail::Fd;
using detail::raiseErrno;
using detail::statusOf;

std::atomic<bool> noOpenat2{false};
// Set once O_NOATIME was refused for a file of another user, as it is to everybody but root (and
// a process with CAP_FOWNER) then: later opens do without it rather than be refused twice.
std::atomic<bool> noAtimeRefused{false};
// Set once the kernel refused to link a file by its descriptor alone (linkat with AT_EMPTY_PATH:
// before Linux 6.10 only with CAP_DAC_READ_SEARCH) while the link through /proc/self/fd did it:
// later links go through /proc at once.
std::atomic<bool> emptyPathLinkRefused{false};

// The errors by which open(O_TMPFILE) says that this file system or kernel makes no unnamed
// files: EOPNOTSUPP from the file system, EISDIR from a kernel that knows no O_TMPFILE (and
// takes it for a folder opened for writing), EINVAL from some network file systems.
bool refusesUnnamed(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOSYS; }

// Whether an unnamed file made now could be given a name later.
bool unnamedLinkable() {
  return !emptyPathLinkRefused.load(std::memory_order_relaxed) ||
         ::access("/proc/self/fd", X_OK) == 0;
}

// The roots' folders stay open for a second, so that a pass does not walk the whole root path
// again for every operation. Only the root (a share's or a drive's folder, set by the machine's
// administrator) is kept, and only while it has not been removed; everything below it is looked
// up afresh for each operation, but for a run of renames or removals in one folder (FolderRun),
// which looks that folder up once and acts on the entries' own names in it without following them.
class RootCache {
 public:
  // The root's folder, held open for as long as the caller holds it (another thread may renew or
  // drop the cache's entry meanwhile: the descriptor is closed only once nobody uses it, so that
  // its number never names another file under a caller); null with errno when it cannot be
  // opened (EXDEV when a component after the first `trusted` characters is a link).
  std::shared_ptr<const Fd> get(const std::string& root, std::size_t trusted) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(root);
    if (it != entries_.end()) {
      // A root folder removed (and perhaps made again) meanwhile is opened afresh.
      struct stat st {};
      if (now - it->second.opened < kKeep && ::fstat(it->second.fd->get(), &st) == 0 &&
          st.st_nlink > 0)
        return it->second.fd;
      entries_.erase(it);
    }
    const int opened = openRoot(root, trusted);
    if (opened < 0) return nullptr;
    auto fd = std::make_shared<const Fd>(opened);
    if (entries_.size() >= 64) entries_.clear();
    entries_[root] = {fd, now};
    return fd;
  }

 private:
  static constexpr auto kKeep = std::chrono::seconds(1);
  struct Entry {
    std::shared_ptr<const Fd> fd;
    std::chrono::steady_clock::time_point opened;
  };
  // The administrator's folder as named (its links followed), then the server, share or drive
  // folders below it one at a time without following a link.
  static int openRoot(const std::string& root, std::size_t trusted) {
    if (trusted == 0 || trusted >= root.size())
      return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    Fd current(::open(root.substr(0, trusted).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) return -1;
    std::size_t pos = trusted;
    while (pos < root.size()) {
      while (pos < root.size() && root[pos] == '/') ++pos;
      auto slash = root.find('/', pos);
      if (slash == std::string::npos) slash = root.size();
      if (slash == pos) break;
      const std::string part = root.substr(pos, slash - pos);
      Fd next(::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) {
        struct stat st {};
        if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
          errno = EXDEV;
        return -1;
      }
      current = std::move(next);
      pos = slash;
    }
    return current.release();
  }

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
  const auto held = rootCache().get(path.root, path.trusted);
  if (!held) return -1;
  const int root = held->get();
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

// True when the nearest folder of `path` that exists is on a file system mounted read-only: a
// folder that could not be made there is missing because nothing can be written.
bool onReadOnlyFileSystem(const FsPath& path) {
  FsPath folder = path.parent();
  for (int depth = 0; depth < 64; ++depth) {
    Fd fd(openPath(folder, O_PATH | O_DIRECTORY));
    if (fd) {
      struct statvfs vfs {};
      return ::fstatvfs(fd.get(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
    }
    if (errno != ENOENT || (folder.below.empty() && !folder.root.empty())) return false;
    folder = folder.parent();
  }
  return false;
}

}  // namespace

[[noreturn]] void detail::raiseErrno(int e, const FsPath& path) {
  bool parentMissing = e == ENOENT && !folderThere(path.parent());
  if (parentMissing && onReadOnlyFileSystem(path)) runtime::raise(err::kPermissionDenied);
  runtime::raise(basicErrorFromErrno(e, parentMissing));
}

namespace {

// Raises the failure of a folder's lookup, as openParent does: 76 for a folder that is missing
// or no folder, 75 for one that leads out of its root.
[[noreturn]] void raiseFolder(int e) {
  runtime::raise(e == ENOENT || e == ENOTDIR ? err::kPathNotFound : basicErrorFromErrno(e));
}

// The folder of an entry, opened for the *at calls on its name. A share's or drive's own folder
// is no entry of anything the catalogue may name: its parent lies outside the roots.
Fd openParent(const FsPath& path) {
  if (!path.root.empty() && path.below.empty()) runtime::raise(err::kPathFileAccess);
  Fd fd(openPath(path.parent(), O_PATH | O_DIRECTORY));
  if (!fd) raiseFolder(errno);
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

}  // namespace

FileStatus detail::statusOf(const struct stat& st) {
  FileStatus result;
  result.exists = true;
  result.isDirectory = S_ISDIR(st.st_mode);
  result.isRegular = S_ISREG(st.st_mode);
  result.readOnly = readOnlyFor(st);
  result.device = st.st_dev;
  result.inode = st.st_ino;
  result.owner = st.st_uid;
  result.group = st.st_gid;
  result.blocks = static_cast<std::uint64_t>(st.st_blocks);
  result.size = static_cast<std::uint64_t>(st.st_size);
  result.mode = st.st_mode & 07777;
  result.accessSeconds = st.st_atim.tv_sec;
  result.accessNanoseconds = st.st_atim.tv_nsec;
  result.writeSeconds = st.st_mtim.tv_sec;
  result.writeNanoseconds = st.st_mtim.tv_nsec;
  return result;
}

namespace {

// The folder of the last few steps of a renameEach, removeEachClaimed or removeEach, looked up
// once (below its root, as every lookup) for a run of steps in it and closed when the run ends.
//
// Acting on the entries of the open folder keeps every step inside the root, though the folder's
// path changes meanwhile: the descriptor is the folder that openat2 found beneath the root when
// the run began, and a folder (or a folder above it) swapped for a link later does not change
// what the descriptor is; links are followed only when a path is looked up, never through an
// open descriptor. Each step names one entry of that folder, whose own name is never followed
// (fstatat with AT_SYMLINK_NOFOLLOW, unlinkat and renameat act on the entry itself). A folder
// renamed away whole during the run takes its entries along, as it could between the lookup
// and the removal of a step made on its own.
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
  // Looks the folder of `entry` (the run's) up afresh: true when that is no longer the folder
  // held (it was removed or renamed away meanwhile and another one made under its name), which
  // is then held instead. Raises as the lookup does (76 for a folder gone, 75 for a link out).
  bool renewed(const FsPath& entry) {
    Fd fresh = openParent(entry);
    struct stat now {};
    struct stat held {};
    if (::fstat(fresh.get(), &now) != 0) raiseErrno(errno, entry.parent());
    if (dir_ && ::fstat(dir_.get(), &held) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino)
      return false;
    dir_ = std::move(fresh);
    return true;
  }

 private:
  Fd dir_;
  FsPath path_;
};

// renameat2 with RENAME_NOREPLACE between two open folders; raises for `target` (58 when taken).
void renameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to,
                       const FsPath& target);
// removeFile for the entry `path` of the folder open as `dir`. With `run` (the folder's), a name
// not found there is looked for once more in the folder found under the folder's path now.
std::uint64_t removeEntry(int dir, const FsPath& path, FolderRun* run = nullptr);
// removeClaimed for the entry `step.path` of the folder open as `dir`.
std::uint64_t removeClaimedIn(FileSystem& fs, int dir, const FileSystem::RemovalStep& step);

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
    // Looked at before it is opened: opening a pipe would wake a writer waiting on it, and a
    // device may do anything on open.
    {
      Fd look(openPath(path, O_PATH));
      if (!look) raiseErrno(errno, path);
      struct stat st {};
      if (::fstat(look.get(), &st) != 0) raiseErrno(errno, path);
      if (!S_ISREG(st.st_mode)) runtime::raise(err::kPathFileAccess);
    }
    // Without waiting, should the name have become a pipe meanwhile. The time of last access is
    // left alone where this process may (its own files, or as root): a file read to be copied
    // and deleted need not have its inode written for that.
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
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      runtime::raise(err::kPathFileAccess);
    }
    return detail::readableFile(fd, path, st);
  }
  std::unique_ptr<WritableFile> createNew(const FsPath& path, std::uint32_t mode) override {
    int fd = openPath(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) raiseErrno(errno, path);
    return detail::writableFile(fd, path);
  }
  std::unique_ptr<WritableFile> openAppend(const FsPath& path) override {
    int fd = openPath(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) raiseErrno(errno, path);
    return detail::writableFile(fd, path);
  }
  std::unique_ptr<WritableFile> createUnnamed(const FsPath& folder, std::uint32_t mode) override {
    constexpr int kFlags = O_TMPFILE | O_WRONLY;
    if (!unnamedLinkable()) return nullptr;
    bool refused = false;
    if (!detail::anyUnnamedRefused()) {
      // The common case: one lookup, and no device to look at.
      const int fd = openPath(folder, kFlags, mode);
      if (fd >= 0) return detail::writableFile(fd, folder);
      if (!refusesUnnamed(errno)) raiseFolder(errno);
      refused = true;
    }
    // Some file system refused before, or this one just did: its device decides.
    Fd dir(openPath(folder, O_PATH | O_DIRECTORY));
    if (!dir) raiseFolder(errno);
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) raiseFolder(errno);
    const auto device = static_cast<std::uint64_t>(st.st_dev);
    if (!refused) {
      if (detail::unnamedRefused(device)) return nullptr;
      const int fd = ::openat(dir.get(), ".", kFlags | O_CLOEXEC, mode);
      if (fd >= 0) return detail::writableFile(fd, folder);
      if (!refusesUnnamed(errno)) raiseFolder(errno);
    }
    detail::noteUnnamedRefused(device);
    return nullptr;
  }
  void linkUnnamed(WritableFile& file, const FsPath& name) override {
    const int fd = file.nativeHandle();
    if (fd < 0) throw UnnamedLinkUnavailable();
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw UnnamedLinkUnavailable();
    // A file that has a name already would get a second one: a fault of the caller.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 0) runtime::raise(err::kInvalidCall);
    Fd dir = openParent(name);
    const std::string entry = name.name();
    const bool byDescriptor = !emptyPathLinkRefused.load(std::memory_order_relaxed);
    if (byDescriptor) {
      if (::linkat(fd, "", dir.get(), entry.c_str(), AT_EMPTY_PATH) == 0) return;
      // ENOENT: not allowed to this process (or the folder is gone, told apart below).
      if (errno != ENOENT && errno != EPERM) raiseErrno(errno, name);
    }
    char through[48];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, through, dir.get(), entry.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (byDescriptor) emptyPathLinkRefused = true;
      return;
    }
    const int e = errno;
    if (e != ENOENT) raiseErrno(e, name);
    // No /proc to link through, unless the folder was removed meanwhile.
    struct stat folder {};
    if (::fstat(dir.get(), &folder) == 0 && folder.st_nlink == 0)
      runtime::raise(err::kPathNotFound);
    throw UnnamedLinkUnavailable();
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
    return removeEntry(dir.get(), path);
  }
  void renameNoReplace(const FsPath& from, const FsPath& to) override {
    Fd fromDir = openParent(from);
    Fd otherDir;
    if (!(from.parent() == to.parent())) otherDir = openParent(to);
    const int toDir = otherDir ? otherDir.get() : fromDir.get();
    renameNoReplaceAt(fromDir.get(), from.name(), toDir, to.name(), to);
  }
  std::uint64_t removeClaimed(const RemovalStep& step) override {
    Fd dir = openParent(step.path);
    return removeClaimedIn(*this, dir.get(), step);
  }
  void renameEach(const std::vector<RenameStep>& steps, const StepDone& onStep) override {
    FolderRun folder;
    eachStep(steps, onStep, [&](const RenameStep& step) {
      const FsPath parent = step.from.parent();
      if (!(parent == step.to.parent()))
        return step.keepReplaced ? renameKeeping(step) : rename(step.from, step.to);
      const int dir = folder.open(parent, step.from);
      if (step.keepReplaced) {
        // Nothing there, the common case: done in the folder at hand. Else the file there is
        // looked at the ordinary way.
        if (::renameat2(dir, step.from.name().c_str(), dir, step.to.name().c_str(),
                        RENAME_NOREPLACE) == 0)
          return;
        if (errno != EEXIST && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
          raiseErrno(errno, step.to);
        return renameKeeping(step);
      }
      if (::renameat(dir, step.from.name().c_str(), dir, step.to.name().c_str()) != 0)
        raiseErrno(errno, step.to);
    });
  }
  void removeEachClaimed(const std::vector<RemovalStep>& steps, const StepDone& onStep) override {
    FolderRun folder;
    eachStep(steps, onStep, [&](const RemovalStep& step) {
      removeClaimedIn(*this, folder.open(step.path.parent(), step.path), step);
    });
  }
  void removeEach(const std::vector<FsPath>& paths, std::vector<std::uint64_t>& sizes,
                  const StepDone& onStep) override {
    sizes.assign(paths.size(), 0);
    FolderRun folder;
    eachStep(paths, onStep, [&](const FsPath& path) {
      const auto size = removeEntry(folder.open(path.parent(), path), path, &folder);
      sizes[static_cast<std::size_t>(&path - paths.data())] = size;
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
  std::size_t suggestedJobs(const FsPath& folder) override {
    // Up to 8 files in flight, no more than the processors this process may run on: beyond
    // that the kernel's own locks on a folder and its journal gain nothing.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const std::size_t processors =
        ::sched_getaffinity(0, sizeof cpus, &cpus) == 0
            ? static_cast<std::size_t>(CPU_COUNT(&cpus))
            : std::max(1u, std::thread::hardware_concurrency());
    const std::size_t most = std::clamp<std::size_t>(processors, 1, 8);
    Fd fd(openPath(folder, O_RDONLY | O_DIRECTORY));
    if (!fd) return most;  // nothing there to judge by
    struct statfs fs {};
    if (::fstatfs(fd.get(), &fs) == 0) {
      switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x517B:      // SMB
          // Each call waits for the server: more in flight hide the round trips.
          return 8;
        default:
          break;
      }
    }
    // A disk that says it spins is not taken at its word: virtual disks say so by default, and
    // files in flight side by side gain there as much as anywhere (PassJobs or --jobs sets fewer
    // for a real one).
    return most;
  }
  bool namesIgnoreCase(const FsPath& folder) override {
    Fd fd(openPath(folder, O_RDONLY | O_DIRECTORY));
    if (!fd) return false;
    struct statfs fs {};
    if (::fstatfs(fd.get(), &fs) == 0) {
      switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x4d44:      // FAT
        case 0x2011BAB0:  // exFAT
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x517B:      // SMB
        case 0x7366746e:  // NTFS (ntfs3)
        case 0x5346544e:  // NTFS
          return true;
        default:
          break;
      }
    }
    // An ext4 or F2FS folder with case folding.
    int flags = 0;
    return ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & 0x40000000) != 0;
  }
};

void renameNoReplaceAt(int fromDir, const std::string& from, int toDir, const std::string& to,
                       const FsPath& target) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) raiseErrno(errno, target);
  // A file system without RENAME_NOREPLACE (some network ones): a second name that cannot
  // replace anything, then the first one goes.
  if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) raiseErrno(errno, target);
  if (::unlinkat(fromDir, from.c_str(), 0) != 0) raiseErrno(errno, target);
}

std::uint64_t removeEntry(int dir, const FsPath& path, FolderRun* run) {
  const std::string name = path.name();
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int e = errno;
    if (e != ENOENT || run == nullptr || !run->renewed(path)) raiseErrno(e, path);
    dir = run->open(path.parent(), path);
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) raiseErrno(errno, path);
  }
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
  if (::unlinkat(dir, name.c_str(), 0) != 0) raiseErrno(errno, path);
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t removeClaimedIn(FileSystem& fs, int dir, const FileSystem::RemovalStep& step) {
  const std::string name = step.path.name();
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) raiseErrno(errno, step.path);
  // A name that is a link is checked by what it leads to, the ordinary way.
  if (S_ISLNK(st.st_mode)) return fs.FileSystem::removeClaimed(step);
  // Not even the file that was copied by its looks: nothing to claim.
  if (!S_ISREG(st.st_mode) || !sameContentAs(statusOf(st), step.copied))
    runtime::raise(err::kFileAlreadyOpen);
  const std::string claim = detail::newClaimName(name);
  struct Release {
    const std::string& name;
    ~Release() { detail::releaseTemporaryName(name); }
  } release{claim};
  try {
    renameNoReplaceAt(dir, name, dir, claim, step.path);
  } catch (const RuntimeError& e) {
    if (e.number() == err::kFileAlreadyExists) runtime::raise(err::kFileAlreadyOpen);
    throw;
  }
  bool same = ::fstatat(dir, claim.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              sameContentAs(statusOf(st), step.copied);
  if (same && step.leased) same = step.held != nullptr && !step.held->leaseBroken();
  if (same && !step.leased && !step.copy.below.empty()) {
    try {
      same = sameBytes(fs, step.path.sibling(claim), step.copy);
    } catch (const RuntimeError&) {
      // What could not be checked stays, and the line fails as the check did.
      putBack(fs, step.path.sibling(claim), step.path, step.keptAs);
      throw;
    }
  }
  if (!same) {
    putBack(fs, step.path.sibling(claim), step.path, step.keptAs);
    runtime::raise(err::kFileAlreadyOpen);
  }
  if (::unlinkat(dir, claim.c_str(), 0) != 0) {
    const int e = errno;
    putBack(fs, step.path.sibling(claim), step.path, step.keptAs);
    raiseErrno(e, step.path);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::shared_ptr<FileSystem> linuxFileSystem() {
  static auto fs = std::make_shared<LinuxFileSystem>();
  return fs;
}

}  // namespace tarn::platform
