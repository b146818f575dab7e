// The open files of the machine's file system: reads under a read lease and an advisory lock,
// writes, copies inside the kernel (only the data of a file with holes) and the attributes a copy
// takes from its source.
#include "platform/linux_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/error.h"
#include "platform/rate_pacer.h"

namespace tarn::platform::detail {
namespace {

using runtime::RuntimeError;
namespace err = runtime::err;

// The errors by which copy_file_range says that it copies nothing between these two files'
// file systems (older kernels across file systems, some network file systems).
bool refusesKernelCopy(int e) {
  return e == EXDEV || e == ENOSYS || e == EOPNOTSUPP || e == EINVAL;
}

struct RefusedPairs {
  std::mutex lock;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;  // a few at most
};
RefusedPairs& refusedPairs() {
  static RefusedPairs refused;
  return refused;
}

struct RefusedDevices {
  std::mutex lock;
  std::vector<std::uint64_t> devices;  // a few at most
  std::atomic<bool> any{false};
};
RefusedDevices& refusedDevices() {
  static RefusedDevices refused;
  return refused;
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
  std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) override {
    for (;;) {
      auto n = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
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
  Lease takeReadLease() override {
    // Without the descriptor in the signal, the handler could not tell which lease to let go.
    if (!leaseBreaksHandled() || ::fcntl(fd_.get(), F_SETSIG, SIGIO) != 0)
      return Lease::Unavailable;
    if (::fcntl(fd_.get(), F_SETLEASE, F_RDLCK) == 0) {
      leased_ = true;
      return Lease::Held;
    }
    // EAGAIN: open for writing somewhere (a shared writable mapping included).
    if (errno == EAGAIN || errno == EBUSY) return Lease::InUse;
    return Lease::Unavailable;
  }
  bool leaseBroken() override {
    // While a writer waits for the lease, it reads as the type it is being broken to.
    return !leased_ || ::fcntl(fd_.get(), F_GETLEASE) != F_RDLCK;
  }
  bool lockExclusive() override {
    for (;;) {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) return true;  // a file system without locks: nothing to hold
    }
  }

 private:
  // A writer that breaks a lease waits until the holder lets go. The holder is told with SIGIO
  // (carrying the descriptor, by F_SETSIG): the handler lets go at once, so that the writer goes
  // on, and the lease then reads as gone (leaseBroken()). Installed once, where nothing else of
  // the process handles SIGIO; else no leases are taken.
  static void letGo(int, siginfo_t* info, void*) {
    const int saved = errno;
    if (info != nullptr && info->si_fd >= 0) ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    errno = saved;
  }
  static bool leaseBreaksHandled() {
    static const bool handled = [] {
      struct sigaction current {};
      if (::sigaction(SIGIO, nullptr, &current) != 0) return false;
      if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &letGo) return true;
      if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) return false;
      struct sigaction handler {};
      handler.sa_sigaction = &letGo;
      handler.sa_flags = SA_SIGINFO | SA_RESTART;
      ::sigemptyset(&handler.sa_mask);
      return ::sigaction(SIGIO, &handler, nullptr) == 0;
    }();
    return handled;
  }

  Fd fd_;
  FsPath path_;
  struct stat opened_ {};
  bool haveOpened_ = false;
  bool leased_ = false;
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
    struct stat st {};
    const bool known = ::fstat(in, &st) == 0;
    if (known) {
      sourceDevice_ = static_cast<std::uint64_t>(st.st_dev);
      kernelRefuses_ = kernelCopyRefused(*sourceDevice_, device());
    }
    // A throttled pass paces its copies: read once a copy, so that unpaced ones cost nothing.
    RatePacer* const pacer = copyPacer();
    // A file with holes: only its data is copied, so that the copy takes no more room.
    if (known && S_ISREG(st.st_mode) && st.st_blocks * 512 < st.st_size) {
      if (auto copied = copySparse(in, st.st_size, pacer)) return *copied;
    }
    return copyAll(from, in, pacer, known && S_ISREG(st.st_mode) ? st.st_size : 0);
  }

  // The kernel copies nothing between this source and this file: not asked again for the pair.
  void kernelRefused() {
    kernelRefuses_ = true;
    if (sourceDevice_) noteKernelCopyRefused(*sourceDevice_, device());
  }

  // `size`: the length the source had when looked at (0 when unknown), for a paced copy to take
  // no more than it will write.
  std::uint64_t copyAll(ReadableFile& from, int in, RatePacer* pacer, off_t size) {
    if (kernelRefuses_) return WritableFile::copyFrom(from);
    std::uint64_t copied = 0;
    // A large file is copied a piece at a time, and the disk starts writing each piece while the
    // next one is copied, so that the sync that makes the batch durable has little left to wait
    // for. A paced copy goes in the pacer's chunks, each one's bytes taken before it is written.
    constexpr std::size_t kPiece = std::size_t{64} << 20;
    std::size_t piece = pacer != nullptr ? pacer->chunkBytes() : kPiece;
    const auto expected = static_cast<std::uint64_t>(std::max<off_t>(size, 0));
    std::uint64_t paid = 0;  // taken from the pacer and not written yet
    for (;;) {
      if (pacer != nullptr && pacer->released()) {
        // A stopped pass finishes the file at full speed.
        pacer = nullptr;
        piece = kPiece;
      }
      if (pacer != nullptr && copied < expected) {
        const auto want = std::min<std::uint64_t>(piece, expected - copied);
        if (paid < want) {
          pacer->takeBytes(want - paid);
          paid = want;
        }
      }
      auto n = ::copy_file_range(in, nullptr, fd_.get(), nullptr, piece, 0);
      if (n > 0) {
        // A source grown since it was looked at: what it gave beyond is paid for afterwards.
        if (pacer != nullptr) {
          const auto written = static_cast<std::uint64_t>(n);
          if (written > paid) pacer->takeBytes(written - paid);
          paid -= std::min(paid, written);
        }
        if (copied > 0 || static_cast<std::size_t>(n) == piece)
          ::sync_file_range(fd_.get(), static_cast<off_t>(copied), n, SYNC_FILE_RANGE_WRITE);
        copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return copied;
      if (errno == EINTR) continue;
      // Not offered between these two files: the ordinary way, from where the kernel stopped.
      if (refusesKernelCopy(errno)) {
        kernelRefused();
        return copied + WritableFile::copyFrom(from);
      }
      raiseErrno(errno, path_);
    }
  }
  // The data segments of `in` (SEEK_DATA / SEEK_HOLE) at their offsets, then the length; nothing
  // when the file system cannot tell its holes (and nothing was written yet).
  std::optional<std::uint64_t> copySparse(int in, off_t size, RatePacer* pacer) {
    off_t data = ::lseek(in, 0, SEEK_DATA);
    if (data < 0 && errno != ENXIO) return std::nullopt;
    while (data >= 0 && data < size) {
      off_t hole = ::lseek(in, data, SEEK_HOLE);
      if (hole < 0) raiseErrno(errno, path_);
      loff_t inAt = data, outAt = data;
      if (kernelRefuses_) {
        copyRange(in, inAt, hole, pacer);
        inAt = hole;
      }
      std::uint64_t paid = 0;  // of this segment, from inAt on, taken from the pacer already
      while (inAt < hole) {
        auto want = static_cast<std::size_t>(hole - inAt);
        if (pacer != nullptr && pacer->released()) pacer = nullptr;
        if (pacer != nullptr) {
          want = std::min(want, pacer->chunkBytes());
          if (paid < want) {
            pacer->takeBytes(want - paid);
            paid = want;
          }
        }
        auto n = ::copy_file_range(in, &inAt, fd_.get(), &outAt, want, 0);
        if (n > 0) {
          paid -= std::min<std::uint64_t>(paid, static_cast<std::uint64_t>(n));
          continue;
        }
        if (n == 0) break;  // the file was cut meanwhile
        if (errno == EINTR) continue;
        if (refusesKernelCopy(errno)) {
          kernelRefused();
          copyRange(in, inAt, hole, pacer);
          break;
        }
        raiseErrno(errno, path_);
      }
      data = ::lseek(in, hole, SEEK_DATA);
    }
    if (::ftruncate(fd_.get(), size) != 0) raiseErrno(errno, path_);
    return static_cast<std::uint64_t>(size);
  }
  // pread/pwrite of [from, to) where the kernel copies nothing between the two.
  void copyRange(int in, off_t from, off_t to, RatePacer* pacer) {
    char* const chunk = copyBuffer();
    while (from < to) {
      auto n = ::pread(in, chunk, std::min<off_t>(to - from, kCopyBufferSize), from);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) raiseErrno(errno, path_);
      if (n == 0) return;
      if (pacer != nullptr) pacer->takeBytes(static_cast<std::uint64_t>(n));
      for (ssize_t done = 0; done < n;) {
        auto w = ::pwrite(fd_.get(), chunk + done, n - done, from + done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) raiseErrno(errno, path_);
        done += w;
      }
      from += n;
    }
  }
  FileStatus status() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) raiseErrno(errno, path_);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    return statusOf(st);
  }
  // The file's device, as a status() before gave it (an open file does not change devices).
  std::uint64_t device() {
    if (!device_) status();
    return *device_;
  }
  void setAttributes(const FileStatus& from, ReadableFile* source) override {
    // The owner first (a change of owner clears the set-ID bits and capabilities): where this
    // process may not give the file its owner, the copy is not let run as that owner either.
    std::uint32_t mode = from.mode;
    const bool ownerKept = ::fchown(fd_.get(), from.owner, from.group) == 0;
    if (!ownerKept) mode &= ~std::uint32_t{06000};
    if (source != nullptr && source->nativeHandle() >= 0)
      copyExtendedAttributes(source->nativeHandle(), ownerKept);
    if (::fchmod(fd_.get(), mode) != 0) raiseErrno(errno, path_);
    struct timespec times[2] = {{from.accessSeconds, from.accessNanoseconds},
                                {from.writeSeconds, from.writeNanoseconds}};
    if (::futimens(fd_.get(), times) != 0) raiseErrno(errno, path_);
  }
  // Every extended attribute the target takes: user ones, the POSIX ACLs (system.posix_acl_*),
  // security labels, and the file's capabilities only with its owner.
  void copyExtendedAttributes(int in, bool ownerKept) {
    std::string names(4096, '\0');
    ssize_t length;
    while ((length = ::flistxattr(in, names.data(), names.size())) < 0 && errno == ERANGE) {
      const auto needed = ::flistxattr(in, nullptr, 0);
      if (needed < 0) return;
      names.resize(static_cast<std::size_t>(needed) + 1);
    }
    if (length <= 0) return;
    std::string value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
      const std::string name(names.c_str() + at);
      at += name.size() + 1;
      if (name == "security.capability" && !ownerKept) continue;
      const auto size = ::fgetxattr(in, name.c_str(), nullptr, 0);
      if (size < 0) continue;
      value.resize(static_cast<std::size_t>(size));
      const auto got = ::fgetxattr(in, name.c_str(), value.data(), value.size());
      if (got < 0) continue;
      // Passed over: a target that takes no such attribute (tmpfs and user ones, SMB) keeps
      // the data and what it does take.
      runtime::passOver([&] {
        if (::fsetxattr(fd_.get(), name.c_str(), value.data(), static_cast<std::size_t>(got), 0) !=
            0)
          raiseErrno(errno, path_);
      });
    }
  }
  void sync() override {
    if (::fsync(fd_.get()) != 0) raiseErrno(errno, path_);
  }
  void close() override {
    if (!fd_) return;
    int fd = fd_.release();
    if (::close(fd) != 0 && errno != EINTR) raiseErrno(errno, path_);
  }
  int nativeHandle() override { return fd_.get(); }

 private:
  Fd fd_;
  FsPath path_;
  std::optional<std::uint64_t> device_;
  std::optional<std::uint64_t> sourceDevice_;
  bool kernelRefuses_ = false;
};

}  // namespace

bool kernelCopyRefused(std::uint64_t from, std::uint64_t to) {
  auto& refused = refusedPairs();
  std::lock_guard<std::mutex> held(refused.lock);
  return std::find(refused.pairs.begin(), refused.pairs.end(), std::pair{from, to}) !=
         refused.pairs.end();
}

void noteKernelCopyRefused(std::uint64_t from, std::uint64_t to) {
  auto& refused = refusedPairs();
  std::lock_guard<std::mutex> held(refused.lock);
  if (std::find(refused.pairs.begin(), refused.pairs.end(), std::pair{from, to}) ==
      refused.pairs.end())
    refused.pairs.emplace_back(from, to);
}

bool unnamedRefused(std::uint64_t device) {
  auto& refused = refusedDevices();
  if (!refused.any.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> held(refused.lock);
  return std::find(refused.devices.begin(), refused.devices.end(), device) !=
         refused.devices.end();
}

bool anyUnnamedRefused() { return refusedDevices().any.load(std::memory_order_acquire); }

void noteUnnamedRefused(std::uint64_t device) {
  auto& refused = refusedDevices();
  std::lock_guard<std::mutex> held(refused.lock);
  if (std::find(refused.devices.begin(), refused.devices.end(), device) == refused.devices.end())
    refused.devices.push_back(device);
  refused.any.store(true, std::memory_order_release);
}

std::unique_ptr<ReadableFile> readableFile(int fd, FsPath path, const struct stat& opened) {
  return std::make_unique<FdReadable>(fd, std::move(path), opened);
}

std::unique_ptr<WritableFile> writableFile(int fd, FsPath path) {
  return std::make_unique<FdWritable>(fd, std::move(path));
}

}  // namespace tarn::platform::detail
