// Copies of many files made durable together: each file's data goes to a hidden temporary beside
// its destination; commit() then syncs the data of the whole batch, renames every temporary to
// its destination and syncs each folder touched (and the parents of folders created for them),
// so that one flush serves many files instead of two per file. Until commit() returns a copy as
// done, its source must stay where it is: a crash at any moment leaves every file whole in at
// least one place. Used by the list passes and by FileOperations::copyFile; one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/error.h"
#include "platform/filesystem.h"
#include "platform/work_pool.h"

namespace tarn::platform {

class CopyBatch {
 public:
  explicit CopyBatch(FileOperations& files) : files_(files) {}
  // Temporaries of copies never committed are removed.
  ~CopyBatch();
  CopyBatch(const CopyBatch&) = delete;
  CopyBatch& operator=(const CopyBatch&) = delete;

  // Checks the copy of `source` over `destination` and writes the data to a temporary beside
  // the destination; raises the copy's failure and then leaves nothing behind. Returns the
  // copy's index in the batch. The source is held open under a read lease from before its data
  // is read until the batch is cleared (removalOf() hands it to the removal); a source that a
  // process has open for writing raises 55 and is not copied. With `keepReplaced`, a file
  // under the destination's name that is not the one the source was copied from (its size and
  // time of last write differ) is kept beside it as NAME.kept-YYYYMMDD-HHMMSS (keptAs()).
  std::size_t add(std::string_view source, std::string_view destination, bool keepReplaced = false);
  // The same copy made on one of `group`'s threads: the index is given at once, the copy's
  // failure (if any) is told through commit()'s handler, in the batch's order, as if the copy had
  // failed while being committed. Until the group has been waited for, only bytes() may be read.
  std::size_t addLater(std::string source, std::string destination, bool keepReplaced,
                       TaskGroup& group);

  std::size_t size() const { return items_.size(); }
  // The bytes written for the batch's copies (so far, while copies are in flight).
  std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  // The bytes of one copy's file.
  std::uint64_t fileBytes(std::size_t index) const { return items_[index].size; }
  bool empty() const { return items_.empty(); }

  // What became of each copy.
  enum class Outcome { Pending, Done, Failed, Dropped };

  // Told of a copy that failed while being committed; returns false to stop there: the copies
  // after it that are not yet in place are dropped (their temporaries removed).
  using FailureHandler = std::function<bool(std::size_t index, const runtime::RuntimeError&)>;

  // Makes the batch durable under the destinations' names. Afterwards each copy is Done (whole
  // and durable at its destination), Failed (told to the handler; the destination keeps what it
  // had, or holds the whole copy when only its folder's sync failed) or Dropped (after a stop).
  // With `group`, the renames and the folder syncs are made side by side (the copies given to
  // addLater() are waited for first). A failure that stops the batch then comes after every
  // rename was made: the copies after it that were already in place stay there, Dropped, and
  // their sources stay too. `foldersTaken`: the folders made for the batch were taken with
  // takeNewFolders() already (by the thread that made them), and are not asked for here.
  void commit(const FailureHandler& onFailure, TaskGroup* group = nullptr);
  // Takes the folders made since the last call for this batch to make durable.
  void takeNewFolders();
  Outcome outcome(std::size_t index) const { return items_[index].outcome; }
  // The source as it was when its data was copied (through the descriptor the copy read).
  const FileStatus& sourceStatus(std::size_t index) const { return items_[index].source; }
  // The removal of a copy's source once the copy is done (FileSystem::removeClaimed).
  FileSystem::RemovalStep removalOf(std::size_t index) const;
  // Closes the source a copy held open (after its removal, by the thread that removed it:
  // closing the last open of a removed file frees its blocks, which may take a while).
  void releaseSource(std::size_t index) { items_[index].held.reset(); }
  // The name under which a file the copy would have replaced was kept, or "".
  const std::string& keptAs(std::size_t index) const { return items_[index].keptAs; }
  // How many copies a batch may hold: each keeps its source open until the batch is cleared.
  // Follows the descriptor limit as it is at the call (raised once, at the first).
  static std::size_t mostFiles();

  // Empties the batch for the next files.
  void clear();

 private:
  struct Item {
    FsPath temporary;
    FsPath destination;
    FsPath sourcePath;
    FileStatus source;
    std::unique_ptr<ReadableFile> held;
    bool leased = false;
    bool keepReplaced = false;
    std::string keptAs;
    std::uint64_t device = 0;
    std::uint64_t size = 0;
    Outcome outcome = Outcome::Pending;
    bool renamed = false;
    bool written = false;                     // the temporary holds the whole copy
    // The copy as an unnamed file (no temporary name), open until it is published.
    std::unique_ptr<WritableFile> unnamed;
    std::optional<runtime::RuntimeError> failure;  // of a copy made by addLater
  };
  void copyInto(Item& item, std::string_view source, std::string_view destination,
                bool keepReplaced);
  void dropFrom(std::size_t index);
  void removeTemporary(Item& item);

  FileOperations& files_;
  std::deque<Item> items_;  // a copy in flight writes to its item while others are added
  std::vector<FsPath> newFolders_;
  bool foldersTaken_ = false;
  std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace tarn::platform
