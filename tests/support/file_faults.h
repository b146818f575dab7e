// A file system that calls a hook before every operation, so that a test can make any one of them
// fail (or stop the program there) and see what the caller does about it. For the file system's
// own tests and those of the file passes and the policy manager's windows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace tarn::platform {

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
  ListDirectory,
  SyncFileSystem
};

// Calls a hook before every operation, open files' reads and writes included; the hook injects a
// fault by throwing (a RuntimeError for a failure the caller handles, anything else to stop the
// program at that point as a kill would). `path` is the file the operation works on (for Rename
// the new name), written out.
class FaultInjectingFileSystem : public FileSystemWrapper {
 public:
  using Hook = std::function<void(FileOp op, const std::string& path)>;
  using FileSystemWrapper::FileSystemWrapper;
  void setHook(Hook hook) { hook_ = std::move(hook); }

  FileStatus status(const FsPath& path) override;
  std::unique_ptr<ReadableFile> openRead(const FsPath& path) override;
  std::unique_ptr<WritableFile> createNew(const FsPath& path, std::uint32_t mode) override;
  std::unique_ptr<WritableFile> openAppend(const FsPath& path) override;
  void rename(const FsPath& from, const FsPath& to) override;
  void renameNoReplace(const FsPath& from, const FsPath& to) override;
  std::uint64_t removeFile(const FsPath& path) override;
  // The removal of a copied source is told as RemoveFile of the source before it is claimed,
  // then goes through the primitives (each told again).
  std::uint64_t removeClaimed(const RemovalStep& step) override;
  void createDirectory(const FsPath& path) override;
  std::vector<DirectoryEntry> listDirectory(const FsPath& path) override;
  void syncDirectory(const FsPath& path) override;
  bool syncFileSystem(const FsPath& folder) override;

  void before(FileOp op, const std::string& path) {
    if (hook_) hook_(op, path);
  }

 private:
  Hook hook_;
};

}  // namespace tarn::platform
