// Everything the policy manager asks of the file system, behind one interface (in the manner of
// LevelDB's Env): a Linux implementation, a forwarding wrapper that tests override to inject
// faults, and the Windows-style operations (copy over, delete one file, create a folder, read and
// append lines) built on top. Failures are RuntimeError with the Basic file error numbers.
// A FileSystem may be shared between threads; each open file is used from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace tarn::platform {

// The Basic error number for a failed call that set `errnoValue`. ENOENT gives 53 "File not found"
// when the folder of the path exists and 76 "Path not found" when it does not (parentMissing).
std::int32_t basicErrorFromErrno(int errnoValue, bool parentMissing = false);

struct FileStatus {
  bool exists = false;
  bool isDirectory = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};

// One entry of a folder listing with the attributes callers ask about. A symbolic link counts
// as what it leads to (a link that leads nowhere as a file); a name that starts with a full stop
// is hidden, as Linux tools hide it.
struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
  bool isHidden = false;
};

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Up to `size` bytes into `buffer`; 0 at the end of the file.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual void write(std::string_view data) = 0;
  // Flushes the data to the device (fsync).
  virtual void sync() = 0;
  // Raises when the last data could not be written; a file not closed is closed by the destructor.
  virtual void close() = 0;
};

// The primitives, on Linux paths (already resolved). Every call raises RuntimeError with the Basic
// number of its failure; status() alone reports a missing path as not existing.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual FileStatus status(const std::string& path) = 0;
  virtual std::unique_ptr<ReadableFile> openRead(const std::string& path) = 0;
  // Creates a file that must not exist yet (58 when it does), with the permission bits `mode`.
  virtual std::unique_ptr<WritableFile> createNew(const std::string& path, std::uint32_t mode) = 0;
  // Opens for appending, creating the file when missing.
  virtual std::unique_ptr<WritableFile> openAppend(const std::string& path) = 0;
  // Replaces `to` atomically.
  virtual void rename(const std::string& from, const std::string& to) = 0;
  virtual void removeFile(const std::string& path) = 0;
  virtual void createDirectory(const std::string& path) = 0;
  // Makes a rename or creation inside the folder durable.
  virtual void syncDirectory(const std::string& path) = 0;
  // Gives `to` the permission bits and access and write times of `from`.
  virtual void copyAttributes(const std::string& from, const std::string& to) = 0;
  // Every entry of the folder in the order the file system gives them, "." and ".." included
  // (a folder listing on Windows gives them too); 76 for a folder that is missing or not a folder.
  virtual std::vector<DirectoryEntry> listDirectory(const std::string& path) = 0;
};

// The machine's own file system.
std::shared_ptr<FileSystem> linuxFileSystem();

// Forwards every call; a test double overrides the calls it wants to change.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(std::shared_ptr<FileSystem> target) : target_(std::move(target)) {}
  FileStatus status(const std::string& path) override { return target_->status(path); }
  std::unique_ptr<ReadableFile> openRead(const std::string& path) override {
    return target_->openRead(path);
  }
  std::unique_ptr<WritableFile> createNew(const std::string& path, std::uint32_t mode) override {
    return target_->createNew(path, mode);
  }
  std::unique_ptr<WritableFile> openAppend(const std::string& path) override {
    return target_->openAppend(path);
  }
  void rename(const std::string& from, const std::string& to) override {
    target_->rename(from, to);
  }
  void removeFile(const std::string& path) override { target_->removeFile(path); }
  void createDirectory(const std::string& path) override { target_->createDirectory(path); }
  void syncDirectory(const std::string& path) override { target_->syncDirectory(path); }
  void copyAttributes(const std::string& from, const std::string& to) override {
    target_->copyAttributes(from, to);
  }
  std::vector<DirectoryEntry> listDirectory(const std::string& path) override {
    return target_->listDirectory(path);
  }
  FileSystem& target() { return *target_; }

 private:
  std::shared_ptr<FileSystem> target_;
};

// The operations a fault can be injected into.
enum class FileOp {
  Status,
  OpenRead,
  Read,
  CreateNew,
  OpenAppend,
  Write,
  Sync,
  Close,
  Rename,
  RemoveFile,
  CreateDirectory,
  SyncDirectory,
  CopyAttributes,
  ListDirectory
};

// Calls a hook before every operation, open files' reads and writes included; the hook injects a
// fault by throwing (a RuntimeError for a failure the caller handles, anything else to stop the
// program at that point as a kill would). `path` is the file the operation works on (for Rename
// the destination).
class FaultInjectingFileSystem : public FileSystemWrapper {
 public:
  using Hook = std::function<void(FileOp op, const std::string& path)>;
  using FileSystemWrapper::FileSystemWrapper;
  void setHook(Hook hook) { hook_ = std::move(hook); }

  FileStatus status(const std::string& path) override;
  std::unique_ptr<ReadableFile> openRead(const std::string& path) override;
  std::unique_ptr<WritableFile> createNew(const std::string& path, std::uint32_t mode) override;
  std::unique_ptr<WritableFile> openAppend(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  void removeFile(const std::string& path) override;
  void createDirectory(const std::string& path) override;
  void syncDirectory(const std::string& path) override;
  void copyAttributes(const std::string& from, const std::string& to) override;
  std::vector<DirectoryEntry> listDirectory(const std::string& path) override;

  void before(FileOp op, const std::string& path) {
    if (hook_) hook_(op, path);
  }

 private:
  Hook hook_;
};

// Reads a text file line by line as Basic's Line Input does: a line ends at CR LF or CR, and the
// end of the file after a line end is no further line. A lone LF ends a line too, so that a list
// saved by a Linux editor reads the same (no Windows path holds one).
class LineReader {
 public:
  explicit LineReader(std::unique_ptr<ReadableFile> file) : file_(std::move(file)) {}
  // False at the end of the file.
  bool readLine(std::string& line);

 private:
  bool fill();
  std::unique_ptr<ReadableFile> file_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// The Windows-style file operations on Windows (or Linux) names, through a FileSystem.
class FileOperations {
 public:
  FileOperations(std::shared_ptr<FileSystem> fs, PathRoots roots)
      : fs_(std::move(fs)), roots_(std::move(roots)) {}

  std::string resolve(std::string_view name, bool allowRelative = false) const {
    return resolvePath(name, roots_, allowRelative);
  }

  // Copies `source` over `destination` without ever leaving a partial file under the
  // destination's name: the data goes to a temporary file beside the destination, is flushed to
  // the device, and then replaces the destination in one rename. A source and destination that
  // are the same file raise 75 and touch nothing.
  void copyFile(std::string_view source, std::string_view destination);
  // Removes exactly the named file; no character of the name is a pattern.
  void deleteFile(std::string_view name);
  // Creates one folder (its parent must exist). A server name alone raises 52; an existing folder
  // or share 58; a share that is not there 76.
  void createFolder(std::string_view name, bool allowRelative = false);
  bool folderExists(std::string_view name, bool allowRelative = false);
  // Opens a text file for reading; 53 / 76 when it is missing.
  LineReader openText(std::string_view name, bool allowRelative = false);
  // Opens for appending, creating the file when missing (76 when its folder is).
  std::unique_ptr<WritableFile> openAppend(std::string_view name, bool allowRelative = false);
  // Opens, appends `text` and closes; the file is created when missing (76 when its folder is).
  void appendText(std::string_view name, std::string_view text, bool allowRelative = false);
  // The entries of a folder, as FileSystem::listDirectory gives them.
  std::vector<DirectoryEntry> listFolder(std::string_view name, bool allowRelative = false);

  FileSystem& fileSystem() { return *fs_; }
  const PathRoots& roots() const { return roots_; }

 private:
  std::shared_ptr<FileSystem> fs_;
  PathRoots roots_;
};

}  // namespace tarn::platform
