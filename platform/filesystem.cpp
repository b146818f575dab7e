#include "platform/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "common/runtime/error.h"
#include "platform/directory_listing.h"

namespace tarn::platform {

using runtime::RuntimeError;
namespace err = runtime::err;

std::int32_t basicErrorFromErrno(int errnoValue, bool parentMissing) {
  switch (errnoValue) {
    case ENOENT:
      return parentMissing ? err::kPathNotFound : err::kFileNotFound;
    case ENOTDIR:
      return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return err::kPermissionDenied;
    case EEXIST:
    case ENOTEMPTY:
      return err::kFileAlreadyExists;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return err::kBadFileNameOrNumber;
    case EBUSY:
    case ETXTBSY:
      return err::kFileAlreadyOpen;
    case ENOSPC:
    case EDQUOT:
      return err::kDiskFull;
    default:
      return err::kPathFileAccess;
  }
}

namespace {

std::string parentOf(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

bool directoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void raiseErrno(int e, const std::string& path) {
  bool parentMissing = e == ENOENT && !directoryExists(parentOf(path));
  runtime::raise(basicErrorFromErrno(e, parentMissing));
}

class FdReadable : public ReadableFile {
 public:
  FdReadable(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdReadable() override { ::close(fd_); }
  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
      auto n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) raiseErrno(errno, path_);
    }
  }

 private:
  int fd_;
  std::string path_;
};

class FdWritable : public WritableFile {
 public:
  FdWritable(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdWritable() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void write(std::string_view data) override {
    while (!data.empty()) {
      auto n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        raiseErrno(errno, path_);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void sync() override {
    if (::fsync(fd_) != 0) raiseErrno(errno, path_);
  }
  void close() override {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) raiseErrno(errno, path_);
  }

 private:
  int fd_;
  std::string path_;
};

class LinuxFileSystem : public FileSystem {
 public:
  FileStatus status(const std::string& path) override {
    struct stat st {};
    FileStatus result;
    if (::stat(path.c_str(), &st) != 0) return result;
    result.exists = true;
    result.isDirectory = S_ISDIR(st.st_mode);
    result.device = st.st_dev;
    result.inode = st.st_ino;
    result.size = static_cast<std::uint64_t>(st.st_size);
    return result;
  }
  std::unique_ptr<ReadableFile> openRead(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raiseErrno(errno, path);
    return std::make_unique<FdReadable>(fd, path);
  }
  std::unique_ptr<WritableFile> createNew(const std::string& path, std::uint32_t mode) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) raiseErrno(errno, path);
    return std::make_unique<FdWritable>(fd, path);
  }
  std::unique_ptr<WritableFile> openAppend(const std::string& path) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) raiseErrno(errno, path);
    return std::make_unique<FdWritable>(fd, path);
  }
  void rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) raiseErrno(errno, to);
  }
  void removeFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) raiseErrno(errno, path);
  }
  void createDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) raiseErrno(errno, path);
  }
  void syncDirectory(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) raiseErrno(errno, path);
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    // Some file systems (SMB mounts among them) cannot sync a folder; the data itself is synced.
    if (rc != 0 && e != EINVAL && e != ENOTSUP) raiseErrno(e, path);
  }
  void copyAttributes(const std::string& from, const std::string& to) override {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) raiseErrno(errno, from);
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) raiseErrno(errno, to);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) raiseErrno(errno, to);
  }
  std::vector<DirectoryEntry> listDirectory(const std::string& path) override {
    return readDirectory(path);
  }
};

class HookedReadable : public ReadableFile {
 public:
  HookedReadable(std::unique_ptr<ReadableFile> inner, FaultInjectingFileSystem& fs,
                 std::string path)
      : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}
  std::size_t read(char* buffer, std::size_t size) override {
    fs_.before(FileOp::Read, path_);
    return inner_->read(buffer, size);
  }

 private:
  std::unique_ptr<ReadableFile> inner_;
  FaultInjectingFileSystem& fs_;
  std::string path_;
};

class HookedWritable : public WritableFile {
 public:
  HookedWritable(std::unique_ptr<WritableFile> inner, FaultInjectingFileSystem& fs,
                 std::string path)
      : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}
  void write(std::string_view data) override {
    fs_.before(FileOp::Write, path_);
    inner_->write(data);
  }
  void sync() override {
    fs_.before(FileOp::Sync, path_);
    inner_->sync();
  }
  void close() override {
    fs_.before(FileOp::Close, path_);
    inner_->close();
  }

 private:
  std::unique_ptr<WritableFile> inner_;
  FaultInjectingFileSystem& fs_;
  std::string path_;
};

// Temporary names beside a destination: hidden, unique within the process and across processes,
// and short enough for any destination name (only the start of a long name is kept).
std::string temporaryNameFor(const std::string& destination) {
  static std::atomic<unsigned> counter{0};
  auto slash = destination.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  if (name.size() > 64) name.resize(64);
  return folder + "." + name + ".tarn-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + ".tmp";
}

}  // namespace

std::shared_ptr<FileSystem> linuxFileSystem() {
  static auto fs = std::make_shared<LinuxFileSystem>();
  return fs;
}

// ---- fault injection --------------------------------------------------------------------

FileStatus FaultInjectingFileSystem::status(const std::string& path) {
  before(FileOp::Status, path);
  return FileSystemWrapper::status(path);
}
std::unique_ptr<ReadableFile> FaultInjectingFileSystem::openRead(const std::string& path) {
  before(FileOp::OpenRead, path);
  return std::make_unique<HookedReadable>(FileSystemWrapper::openRead(path), *this, path);
}
std::unique_ptr<WritableFile> FaultInjectingFileSystem::createNew(const std::string& path,
                                                                  std::uint32_t mode) {
  before(FileOp::CreateNew, path);
  return std::make_unique<HookedWritable>(FileSystemWrapper::createNew(path, mode), *this, path);
}
std::unique_ptr<WritableFile> FaultInjectingFileSystem::openAppend(const std::string& path) {
  before(FileOp::OpenAppend, path);
  return std::make_unique<HookedWritable>(FileSystemWrapper::openAppend(path), *this, path);
}
void FaultInjectingFileSystem::rename(const std::string& from, const std::string& to) {
  before(FileOp::Rename, to);
  FileSystemWrapper::rename(from, to);
}
void FaultInjectingFileSystem::removeFile(const std::string& path) {
  before(FileOp::RemoveFile, path);
  FileSystemWrapper::removeFile(path);
}
void FaultInjectingFileSystem::createDirectory(const std::string& path) {
  before(FileOp::CreateDirectory, path);
  FileSystemWrapper::createDirectory(path);
}
void FaultInjectingFileSystem::syncDirectory(const std::string& path) {
  before(FileOp::SyncDirectory, path);
  FileSystemWrapper::syncDirectory(path);
}
void FaultInjectingFileSystem::copyAttributes(const std::string& from, const std::string& to) {
  before(FileOp::CopyAttributes, to);
  FileSystemWrapper::copyAttributes(from, to);
}
std::vector<DirectoryEntry> FaultInjectingFileSystem::listDirectory(const std::string& path) {
  before(FileOp::ListDirectory, path);
  return FileSystemWrapper::listDirectory(path);
}

// ---- line reading -----------------------------------------------------------------------

bool LineReader::fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[65536];
  auto n = file_->read(chunk, sizeof chunk);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, n);
  return true;
}

bool LineReader::readLine(std::string& line) {
  line.clear();
  std::size_t scanned = pos_;
  for (;;) {
    auto end = buffer_.find_first_of("\r\n", scanned);
    if (end != std::string::npos) {
      // A CR at the very end of the buffer may be the first half of CR LF.
      if (buffer_[end] == '\r' && end + 1 == buffer_.size() && !eof_) {
        auto offset = end - pos_;
        if (fill()) {
          scanned = pos_ + offset;
          continue;
        }
        end = pos_ + offset;
      }
      line.assign(buffer_, pos_, end - pos_);
      std::size_t next = end + 1;
      if (buffer_[end] == '\r' && next < buffer_.size() && buffer_[next] == '\n') ++next;
      pos_ = next;
      return true;
    }
    auto offset = buffer_.size() - pos_;
    if (!fill()) {
      if (pos_ >= buffer_.size()) return false;
      line.assign(buffer_, pos_, std::string::npos);
      pos_ = buffer_.size();
      return true;
    }
    scanned = pos_ + offset;
  }
}

// ---- Windows-style operations -------------------------------------------------------------

void FileOperations::copyFile(std::string_view source, std::string_view destination) {
  const std::string from = resolve(source);
  const std::string to = resolve(destination);

  auto src = fs_->status(from);
  if (!src.exists) {
    runtime::raise(fs_->status(parentOf(from)).isDirectory ? err::kFileNotFound
                                                           : err::kPathNotFound);
  }
  if (src.isDirectory) runtime::raise(err::kPathFileAccess);
  auto dst = fs_->status(to);
  if (dst.exists) {
    if (dst.isDirectory) runtime::raise(err::kPathFileAccess);
    // Copying a file over itself and then deleting the source would lose it.
    if (dst.device == src.device && dst.inode == src.inode) runtime::raise(err::kPathFileAccess);
  }
  if (from == to) runtime::raise(err::kPathFileAccess);
  const std::string folder = parentOf(to);
  if (!fs_->status(folder).isDirectory) runtime::raise(err::kPathNotFound);

  const std::string temporary = temporaryNameFor(to);
  auto in = fs_->openRead(from);
  auto out = fs_->createNew(temporary, 0600);
  try {
    char chunk[65536];
    for (;;) {
      auto n = in->read(chunk, sizeof chunk);
      if (n == 0) break;
      out->write(std::string_view(chunk, n));
    }
    out->sync();
    out->close();
    try {
      fs_->copyAttributes(from, temporary);
    } catch (const RuntimeError&) {
      // Permission bits and times are kept where the target allows it (an SMB share may not);
      // the data itself is complete either way.
    }
    fs_->rename(temporary, to);
  } catch (const RuntimeError&) {
    out.reset();
    try {
      fs_->removeFile(temporary);
    } catch (const RuntimeError&) {
      // The temporary file is hidden and never taken for the destination; nothing more to do.
    }
    throw;
  }
  fs_->syncDirectory(folder);
}

void FileOperations::deleteFile(std::string_view name) {
  const std::string path = resolve(name);
  auto st = fs_->status(path);
  if (st.exists && st.isDirectory) runtime::raise(err::kPathFileAccess);
  fs_->removeFile(path);
}

void FileOperations::createFolder(std::string_view name, bool allowRelative) {
  auto resolved = resolveName(name, roots_, allowRelative);
  if (resolved.isServer) runtime::raise(err::kBadFileNameOrNumber);
  if (resolved.isRoot) {
    runtime::raise(fs_->status(resolved.path).isDirectory ? err::kFileAlreadyExists
                                                          : err::kPathNotFound);
  }
  fs_->createDirectory(resolved.path);
}

bool FileOperations::folderExists(std::string_view name, bool allowRelative) {
  return fs_->status(resolve(name, allowRelative)).isDirectory;
}

LineReader FileOperations::openText(std::string_view name, bool allowRelative) {
  return LineReader(fs_->openRead(resolve(name, allowRelative)));
}

std::unique_ptr<WritableFile> FileOperations::openAppend(std::string_view name,
                                                         bool allowRelative) {
  return fs_->openAppend(resolve(name, allowRelative));
}

void FileOperations::appendText(std::string_view name, std::string_view text, bool allowRelative) {
  auto file = openAppend(name, allowRelative);
  file->write(text);
  file->close();
}

std::vector<DirectoryEntry> FileOperations::listFolder(std::string_view name, bool allowRelative) {
  return fs_->listDirectory(resolve(name, allowRelative));
}

}  // namespace tarn::platform
