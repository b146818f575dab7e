#include "tests/support/file_faults.h"

#include <string_view>
#include <utility>

namespace tarn::platform {

namespace {

class HookedReadable : public ReadableFile {
 public:
  HookedReadable(std::unique_ptr<ReadableFile> inner, FaultInjectingFileSystem& fs,
                 std::string path)
      : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}
  std::size_t read(char* buffer, std::size_t size) override {
    fs_.before(FileOp::Read, path_);
    return inner_->read(buffer, size);
  }
  std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) override {
    fs_.before(FileOp::Read, path_);
    return inner_->readAt(buffer, size, offset);
  }
  FileStatus status() override { return inner_->status(); }
  void sync() override {
    fs_.before(FileOp::Sync, path_);
    inner_->sync();
  }
  // A copy inside the kernel reads the whole file: the hook hears of one read.
  int nativeHandle() override {
    fs_.before(FileOp::Read, path_);
    return inner_->nativeHandle();
  }
  Lease takeReadLease() override { return inner_->takeReadLease(); }
  bool leaseBroken() override { return inner_->leaseBroken(); }
  bool lockExclusive() override { return inner_->lockExclusive(); }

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
  std::uint64_t copyFrom(ReadableFile& from) override {
    fs_.before(FileOp::Write, path_);
    return inner_->copyFrom(from);
  }
  FileStatus status() override { return inner_->status(); }
  void setAttributes(const FileStatus& from, ReadableFile* source) override {
    fs_.before(FileOp::CopyAttributes, path_);
    inner_->setAttributes(from, source);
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

}  // namespace

FileStatus FaultInjectingFileSystem::status(const FsPath& path) {
  before(FileOp::Status, path.full());
  return FileSystemWrapper::status(path);
}
std::unique_ptr<ReadableFile> FaultInjectingFileSystem::openRead(const FsPath& path) {
  before(FileOp::OpenRead, path.full());
  return std::make_unique<HookedReadable>(FileSystemWrapper::openRead(path), *this, path.full());
}
std::unique_ptr<WritableFile> FaultInjectingFileSystem::createNew(const FsPath& path,
                                                                  std::uint32_t mode) {
  before(FileOp::CreateNew, path.full());
  return std::make_unique<HookedWritable>(FileSystemWrapper::createNew(path, mode), *this,
                                          path.full());
}
std::unique_ptr<WritableFile> FaultInjectingFileSystem::openAppend(const FsPath& path) {
  before(FileOp::OpenAppend, path.full());
  return std::make_unique<HookedWritable>(FileSystemWrapper::openAppend(path), *this, path.full());
}
void FaultInjectingFileSystem::renameNoReplace(const FsPath& from, const FsPath& to) {
  before(FileOp::Rename, to.full());
  FileSystemWrapper::renameNoReplace(from, to);
}
void FaultInjectingFileSystem::rename(const FsPath& from, const FsPath& to) {
  before(FileOp::Rename, to.full());
  FileSystemWrapper::rename(from, to);
}
std::uint64_t FaultInjectingFileSystem::removeFile(const FsPath& path) {
  before(FileOp::RemoveFile, path.full());
  return FileSystemWrapper::removeFile(path);
}
std::uint64_t FaultInjectingFileSystem::removeClaimed(const RemovalStep& step) {
  before(FileOp::RemoveFile, step.path.full());
  return FileSystem::removeClaimed(step);
}
void FaultInjectingFileSystem::createDirectory(const FsPath& path) {
  before(FileOp::CreateDirectory, path.full());
  FileSystemWrapper::createDirectory(path);
}
std::vector<DirectoryEntry> FaultInjectingFileSystem::listDirectory(const FsPath& path) {
  before(FileOp::ListDirectory, path.full());
  return FileSystemWrapper::listDirectory(path);
}
void FaultInjectingFileSystem::syncDirectory(const FsPath& path) {
  before(FileOp::SyncDirectory, path.full());
  FileSystemWrapper::syncDirectory(path);
}
bool FaultInjectingFileSystem::syncFileSystem(const FsPath& folder) {
  before(FileOp::SyncFileSystem, folder.full());
  return FileSystemWrapper::syncFileSystem(folder);
}

}  // namespace tarn::platform
