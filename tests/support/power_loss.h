// A file system that remembers what a power cut would leave: it forwards every call to the real
// one and keeps, per file, the bytes as of its last sync and, per folder, the entries as of the
// folder's last sync (a syncfs makes everything durable). powerCut() then replaces the trees
// below the watched folders with what survives, taken at its worst: every entry added since its
// folder's last sync is gone, every entry removed since then stays removed, and a file never
// synced is empty. A hook may stop the program (throw) at any sync, before it takes effect.
// For the crash tests of the file passes; safe to use from several threads (a pass with several
// files in flight syncs on its own threads), a sync and what it makes durable taken as one step.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "tests/support/temp_folder.h"

namespace tarn::test {

class PowerLossFileSystem : public platform::FileSystemWrapper {
 public:
  // Called before every sync with the count of syncs so far (1 for the first).
  using SyncHook = std::function<void(int syncNumber)>;

  PowerLossFileSystem(std::shared_ptr<platform::FileSystem> target, std::vector<std::string> tops)
      : FileSystemWrapper(std::move(target)), tops_(std::move(tops)) {
    syncAll();
  }
  void setSyncHook(SyncHook hook) { hook_ = std::move(hook); }
  // As a file system that has no syncfs (files and folders are then synced one by one).
  void offerSyncfs(bool offered) { syncfs_ = offered; }
  int syncs() const { return syncs_; }

  std::unique_ptr<platform::WritableFile> createNew(const platform::FsPath& path,
                                                    std::uint32_t mode) override {
    auto file = FileSystemWrapper::createNew(path, mode);
    std::lock_guard lock(mutex_);
    files_.erase(file->status().inode);  // a new file (perhaps on a reused inode) holds nothing yet
    return std::make_unique<Writable>(std::move(file), *this, path.full());
  }
  // What survives is known for named files only: copies take the named way here.
  std::unique_ptr<platform::WritableFile> createUnnamed(const platform::FsPath&,
                                                        std::uint32_t) override {
    return nullptr;
  }
  void createDirectory(const platform::FsPath& path) override {
    FileSystemWrapper::createDirectory(path);
    std::lock_guard lock(mutex_);
    folders_.erase(inodeOf(path.full()));
  }
  std::unique_ptr<platform::ReadableFile> openRead(const platform::FsPath& path) override {
    return std::make_unique<Readable>(FileSystemWrapper::openRead(path), *this, path.full());
  }
  void syncDirectory(const platform::FsPath& path) override {
    std::lock_guard lock(mutex_);
    beforeSync();
    FileSystemWrapper::syncDirectory(path);
    syncFolder(path.full());
  }
  bool syncFileSystem(const platform::FsPath& folder) override {
    if (!syncfs_) return false;
    std::lock_guard lock(mutex_);
    beforeSync();
    bool done = FileSystemWrapper::syncFileSystem(folder);
    if (done) syncAll();
    return done;
  }

  // Puts the watched trees in the state a power cut at this moment would leave.
  void powerCut() {
    std::lock_guard lock(mutex_);
    std::map<std::uint64_t, std::string> currentFolders;  // inode -> path, as the trees are now
    for (const auto& top : tops_) {
      currentFolders[inodeOf(top)] = top;
      for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
        if (e.is_directory() && !e.is_symlink()) currentFolders[inodeOf(e.path())] = e.path();
      }
    }
    std::vector<std::pair<std::string, Node>> rebuilt;
    for (const auto& top : tops_) rebuilt.emplace_back(top, survivor(inodeOf(top), currentFolders));
    for (const auto& [top, node] : rebuilt) {
      std::filesystem::remove_all(top);
      write(top, node);
    }
    syncAll();
  }

 private:
  struct Node {
    bool folder = false;
    std::string content;
    std::map<std::string, Node> entries;
  };

  class Writable : public platform::WritableFile {
   public:
    Writable(std::unique_ptr<platform::WritableFile> inner, PowerLossFileSystem& fs,
             std::string path)
        : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}
    void write(std::string_view data) override { inner_->write(data); }
    std::uint64_t copyFrom(platform::ReadableFile& from) override { return inner_->copyFrom(from); }
    platform::FileStatus status() override { return inner_->status(); }
    void setAttributes(const platform::FileStatus& from, platform::ReadableFile* source) override {
      inner_->setAttributes(from, source);
    }
    void sync() override {
      std::lock_guard lock(fs_.mutex_);
      fs_.beforeSync();
      inner_->sync();
      fs_.syncFile(path_);
    }
    void close() override { inner_->close(); }

   private:
    std::unique_ptr<platform::WritableFile> inner_;
    PowerLossFileSystem& fs_;
    std::string path_;
  };

  class Readable : public platform::ReadableFile {
   public:
    Readable(std::unique_ptr<platform::ReadableFile> inner, PowerLossFileSystem& fs,
             std::string path)
        : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}
    std::size_t read(char* buffer, std::size_t size) override { return inner_->read(buffer, size); }
    std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) override {
      return inner_->readAt(buffer, size, offset);
    }
    platform::FileStatus status() override { return inner_->status(); }
    void sync() override {
      std::lock_guard lock(fs_.mutex_);
      fs_.beforeSync();
      inner_->sync();
      fs_.syncFile(path_);
    }
    int nativeHandle() override { return inner_->nativeHandle(); }
    Lease takeReadLease() override { return inner_->takeReadLease(); }
    bool leaseBroken() override { return inner_->leaseBroken(); }
    bool lockExclusive() override { return inner_->lockExclusive(); }

   private:
    std::unique_ptr<platform::ReadableFile> inner_;
    PowerLossFileSystem& fs_;
    std::string path_;
  };

  static std::uint64_t inodeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    return st.st_ino;
  }

  void beforeSync() {
    ++syncs_;
    if (hook_) hook_(syncs_);
  }
  void syncFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files_[st.st_ino] = readFile(path);
  }
  void syncFolder(const std::string& path) {
    std::map<std::string, std::uint64_t> entries;
    for (const auto& e : std::filesystem::directory_iterator(path))
      entries[e.path().filename().string()] = inodeOf(e.path());
    folders_[inodeOf(path)] = std::move(entries);
  }
  void syncAll() {
    for (const auto& top : tops_) {
      syncFolder(top);
      for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
        if (e.is_directory() && !e.is_symlink()) {
          syncFolder(e.path());
        } else if (e.is_regular_file()) {
          syncFile(e.path());
        }
      }
    }
  }

  // A folder as it survives: its entries of its last sync that are still there under the same
  // name; a file with its bytes of its last sync.
  Node survivor(std::uint64_t folder, const std::map<std::uint64_t, std::string>& current) {
    Node node;
    node.folder = true;
    auto synced = folders_.find(folder);
    auto now = current.find(folder);
    if (synced == folders_.end() || now == current.end()) return node;
    for (const auto& [name, inode] : synced->second) {
      std::filesystem::path path = std::filesystem::path(now->second) / name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || st.st_ino != inode) continue;  // removed since
      if (S_ISDIR(st.st_mode)) {
        node.entries[name] = survivor(inode, current);
      } else if (S_ISREG(st.st_mode)) {
        Node file;
        auto data = files_.find(inode);
        if (data != files_.end()) file.content = data->second;
        node.entries[name] = std::move(file);
      }
    }
    return node;
  }

  static void write(const std::filesystem::path& path, const Node& node) {
    if (!node.folder) {
      writeFile(path.string(), node.content);
      return;
    }
    std::filesystem::create_directories(path);
    for (const auto& [name, child] : node.entries) write(path / name, child);
  }

  std::vector<std::string> tops_;
  SyncHook hook_;
  std::recursive_mutex mutex_;
  int syncs_ = 0;
  bool syncfs_ = true;
  std::map<std::uint64_t, std::string> files_;  // inode -> bytes as of its last sync
  std::map<std::uint64_t, std::map<std::string, std::uint64_t>> folders_;  // inode -> entries
};

}  // namespace tarn::test
