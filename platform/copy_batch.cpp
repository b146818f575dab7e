#include "platform/copy_batch.h"

#include <sys/resource.h>

#include <cstdio>

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "platform/temporary_names.h"

namespace tarn::platform {

using runtime::RuntimeError;
namespace err = runtime::err;

CopyBatch::~CopyBatch() {
  // Unwinding from something that stops the program as a kill would: the temporaries stay, as
  // after a kill, and the next pass writing there removes them.
  const bool stopping = std::uncaught_exceptions() > 0;
  for (auto& item : items_) {
    if (item.outcome != Outcome::Pending || item.renamed || !item.written) continue;
    if (item.unnamed) {
      item.unnamed.reset();  // gone with its descriptor, as after a kill
      continue;
    }
    if (stopping) {
      detail::releaseTemporaryName(item.temporary.name());
    } else {
      try {
        removeTemporary(item);
      } catch (...) {
        // Nothing more can be done here; the file is hidden and a later pass removes it.
      }
    }
  }
}

std::size_t CopyBatch::mostFiles() {
  // A quarter of the descriptors this process may open, once some are kept for everything else
  // (the list, the log, the catalogue, the folders the threads look up): each copy holds its
  // source open and, where it is an unnamed file, itself. The limit is raised once: to what the
  // kernel allows a process (up to 2^20) where this process may raise its hard limit, else to
  // the hard limit. Larger batches span more folders, which the passes work in side by side.
  // The limit is read at each call: one lowered later (or never raised) gives smaller batches.
  static const bool raised = [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    rlim_t wanted = rlim_t{1} << 20;
    if (FILE* f = std::fopen("/proc/sys/fs/nr_open", "re")) {
      unsigned long long most = 0;
      if (std::fscanf(f, "%llu", &most) == 1 && most > 0) wanted = std::min<rlim_t>(wanted, most);
      std::fclose(f);
    }
    if (limit.rlim_max < wanted) {
      struct rlimit raised{wanted, wanted};
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur < limit.rlim_max) {
      struct rlimit raised = limit;
      raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return true;
  }();
  (void)raised;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
  const std::size_t open = limit.rlim_cur == RLIM_INFINITY
                               ? std::size_t{1} << 20
                               : static_cast<std::size_t>(limit.rlim_cur);
  // Half of a low limit, 256 of a high one, stay for the rest of the process.
  const std::size_t kept = std::min<std::size_t>(open / 2, 256);
  return std::max<std::size_t>(2, (open - kept) / 4);
}

FileSystem::RemovalStep CopyBatch::removalOf(std::size_t index) const {
  const auto& item = items_[index];
  FileSystem::RemovalStep step;
  step.path = item.sourcePath;
  step.copied = item.source;
  step.held = item.held.get();
  step.leased = item.leased;
  step.copy = item.destination;
  return step;
}

std::size_t CopyBatch::add(std::string_view source, std::string_view destination,
                           bool keepReplaced) {
  Item& item = items_.emplace_back();
  try {
    copyInto(item, source, destination, keepReplaced);
  } catch (...) {
    items_.pop_back();
    throw;
  }
  return items_.size() - 1;
}

std::size_t CopyBatch::addLater(std::string source, std::string destination, bool keepReplaced,
                                TaskGroup& group) {
  Item& item = items_.emplace_back();
  group.run([this, &item, source = std::move(source), destination = std::move(destination),
             keepReplaced] {
    try {
      copyInto(item, source, destination, keepReplaced);
    } catch (const RuntimeError& e) {
      item.failure = e;
    }
  });
  return items_.size() - 1;
}

void CopyBatch::copyInto(Item& item, std::string_view source, std::string_view destination,
                         bool keepReplaced) {
  const FsPath from = files_.catalogueFile(source);
  const FsPath to = files_.catalogueFile(destination);
  auto& fs = files_.fileSystem();

  // The source is opened first and looked at through its descriptor: one lookup for both.
  auto in = fs.openRead(from);
  auto src = in->status();
  if (!src.isRegular) runtime::raise(err::kPathFileAccess);
  // From here until the source is removed, a writer that opens it is seen; one that has it open
  // already refuses the lease, and its file is not taken.
  // (A write that ended between the look above and the lease leaves the copy newer than that
  // look: the removal then sees another time and keeps the source, erring on the safe side.)
  const auto lease = in->takeReadLease();
  if (lease == ReadableFile::Lease::InUse) runtime::raise(err::kFileAlreadyOpen);
  auto dst = fs.status(to);
  if (dst.exists) {
    if (dst.isDirectory) runtime::raise(err::kPathFileAccess);
    // Copying a file over itself and then deleting the source would lose it.
    if (dst.device == src.device && dst.inode == src.inode) runtime::raise(err::kPathFileAccess);
    // A read-only file is not replaced, as the platform of the lists refuses it.
    if (dst.readOnly) runtime::raise(err::kPermissionDenied);
  }
  if (from.full() == to.full()) runtime::raise(err::kPathFileAccess);

  item.destination = to;
  item.sourcePath = from;
  item.source = src;
  item.leased = lease == ReadableFile::Lease::Held;
  item.keepReplaced = keepReplaced;
  std::uint64_t size = 0;
  // Nothing under the destination's name: the copy needs no name until it is published, where
  // the file system offers unnamed files (a kill then leaves nothing of it behind).
  if (!dst.exists) {
    std::unique_ptr<WritableFile> out;
    // A folder that refuses it: the named way tells the failure as a copy always has.
    try {
      out = fs.createUnnamed(to.parent(), 0600);
    } catch (const RuntimeError&) {
    }
    if (out) {
      item.device = out->status().device;
      size = out->copyFrom(*in);
      runtime::passOver([&] { out->setAttributes(src, in.get()); });
      item.unnamed = std::move(out);
      item.size = size;
      item.held = std::move(in);
      item.written = true;
      bytes_.fetch_add(size, std::memory_order_relaxed);
      return;
    }
  }
  item.temporary = to.sibling(detail::newTemporaryName(to.name()));
  try {
    auto out = fs.createNew(item.temporary, 0600);
    try {
      item.device = out->status().device;
      size = out->copyFrom(*in);
      // Permission bits and times are kept where the target allows it (an SMB share may not);
      // the data itself is complete either way.
      runtime::passOver([&] { out->setAttributes(src, in.get()); });
      out->close();
    } catch (const RuntimeError&) {
      out.reset();
      // What there is of it goes; should it stay, a later pass writing here removes it.
      runtime::passOver([&] { fs.removeFile(item.temporary); });
      throw;
    }
  } catch (const RuntimeError&) {
    detail::releaseTemporaryName(item.temporary.name());
    throw;
  } catch (...) {
    // Stopped as by a kill: what was written stays behind, as it would, for a later pass.
    detail::releaseTemporaryName(item.temporary.name());
    throw;
  }
  item.size = size;
  item.held = std::move(in);
  item.written = true;
  bytes_.fetch_add(size, std::memory_order_relaxed);
}

void CopyBatch::takeNewFolders() {
  for (auto& created : files_.takeNewFolders()) newFolders_.push_back(std::move(created));
  foldersTaken_ = true;
}

void CopyBatch::removeTemporary(Item& item) {
  if (!item.written) return;
  if (item.unnamed) {
    item.unnamed.reset();
    return;
  }
  // The temporary file is hidden and never taken for the destination; should it stay, a later
  // pass that writes into this folder removes it.
  runtime::passOver([&] { files_.fileSystem().removeFile(item.temporary); });
  detail::releaseTemporaryName(item.temporary.name());
}

void CopyBatch::dropFrom(std::size_t index) {
  for (std::size_t i = index; i < items_.size(); ++i) {
    auto& item = items_[i];
    if (item.outcome != Outcome::Pending) continue;
    if (!item.renamed) removeTemporary(item);
    item.outcome = Outcome::Dropped;
  }
}

void CopyBatch::commit(const FailureHandler& onFailure, TaskGroup* group) {
  auto& fs = files_.fileSystem();
  bool stopped = false;
  std::size_t stopAt = items_.size();  // the copy whose failure stopped the batch
  auto fail = [&](std::size_t i, const RuntimeError& e) {
    items_[i].outcome = Outcome::Failed;
    if (!onFailure(i, e)) {
      stopped = true;
      stopAt = i;
      dropFrom(i + 1);
    }
  };
  // Work for each of `count` steps, side by side in runs of consecutive steps where there is a
  // group (each run, of at least `fewest` steps, in one call of `make(begin, end)`), else in one
  // run.
  auto sideBySide = [&](std::size_t count, const std::function<bool(std::size_t, std::size_t)>& sameRun,
                        const std::function<void(std::size_t, std::size_t)>& make,
                        std::size_t fewest = 1) {
    if (group == nullptr || count < 2) {
      if (count > 0) make(0, count);
      return;
    }
    const auto starts = splitRuns(count, std::max<std::size_t>(1, group->threads()), sameRun, fewest);
    for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
      const std::size_t begin = starts[r], end = starts[r + 1];
      group->run([&make, begin, end] { make(begin, end); }, true);
    }
    group->wait();
  };

  // 0. Copies made on other threads: done, and their failures told in the batch's order.
  if (group != nullptr) {
    group->wait();
    for (std::size_t i = 0; i < items_.size() && !stopped; ++i) {
      auto& item = items_[i];
      if (item.outcome == Outcome::Pending && item.failure) fail(i, *item.failure);
    }
  }

  // 1. The data of every copy on the device, one flush per file system where it can.
  std::vector<std::pair<std::uint64_t, FsPath>> fileSystems;
  for (const auto& item : items_) {
    if (item.outcome != Outcome::Pending) continue;
    if (std::none_of(fileSystems.begin(), fileSystems.end(),
                     [&](const auto& known) { return known.first == item.device; }))
      fileSystems.emplace_back(item.device, item.destination.parent());
  }
  std::atomic<bool> synced{true};
  sideBySide(fileSystems.size(), [](std::size_t, std::size_t) { return false; },
             [&](std::size_t begin, std::size_t end) {
               for (std::size_t i = begin; i < end; ++i) {
                 try {
                   if (!fs.syncFileSystem(fileSystems[i].second)) synced = false;
                 } catch (const RuntimeError&) {
                   // Told file by file below, so that the failure goes with the files it
                   // concerns.
                   synced = false;
                 }
               }
             });
  if (!synced) {
    for (std::size_t i = 0; i < items_.size() && !stopped; ++i) {
      auto& item = items_[i];
      if (item.outcome != Outcome::Pending) continue;
      try {
        if (item.unnamed) {
          item.unnamed->sync();
        } else {
          fs.openRead(item.temporary)->sync();
        }
      } catch (const RuntimeError& e) {
        removeTemporary(item);
        fail(i, e);
      }
    }
  }

  // 2. Each copy under its destination's name, in the batch's order (side by side: each run of
  // them in its order, their outcomes then told in the batch's). An unnamed copy is linked
  // there; should the name have been taken meanwhile, it is linked under a temporary name and
  // renamed as a named one is. After a failure that stopped the batch above, the copies before
  // it (all that are still pending) are put in place all the same: their lines come before it.
  {
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].outcome == Outcome::Pending) pending.push_back(i);
    }
    auto renameStep = [&](const Item& item) {
      FileSystem::RenameStep step{item.temporary, item.destination};
      if (item.keepReplaced) {
        step.keepReplaced = true;
        step.replaces = item.source;
        step.keptAs = detail::keptName(item.destination.name());
      }
      return step;
    };
    std::vector<std::optional<RuntimeError>> failures(items_.size());
    std::vector<char> made(items_.size(), 0);
    // Publishes the pending copies [begin, end) of `pending`, told of each through `done`
    // (which says whether to go on).
    auto publish = [&](std::size_t begin, std::size_t end,
                       const std::function<bool(std::size_t, const RuntimeError*)>& done) {
      // Named copies are renamed a run at a time (their folder looked up once), in order with
      // the unnamed ones between them.
      std::vector<FileSystem::RenameStep> renames;
      std::vector<std::size_t> of;
      bool goOn = true;
      auto renameRun = [&] {
        if (renames.empty()) return;
        fs.renameEach(renames, [&](std::size_t step, const RuntimeError* failure) {
          auto& item = items_[of[step]];
          if (renames[step].kept) item.keptAs = renames[step].keptAs;
          return goOn = done(of[step], failure);
        });
        renames.clear();
        of.clear();
      };
      for (std::size_t p = begin; p < end && goOn; ++p) {
        const std::size_t i = pending[p];
        auto& item = items_[i];
        if (!item.unnamed) {
          renames.push_back(renameStep(item));
          of.push_back(i);
          continue;
        }
        renameRun();
        if (!goOn) return;
        std::optional<RuntimeError> failure;
        try {
          fs.linkUnnamed(*item.unnamed, item.destination);
        } catch (const RuntimeError& e) {
          const bool taken = e.number() == err::kFileAlreadyExists;
          if (!taken && dynamic_cast<const UnnamedLinkUnavailable*>(&e) == nullptr) {
            failure = e;
          } else {
            // Named after all, and then renamed over what is there as a named copy is.
            item.temporary =
                item.destination.sibling(detail::newTemporaryName(item.destination.name()));
            try {
              fs.linkUnnamed(*item.unnamed, item.temporary);
              runtime::passOver([&] { item.unnamed->close(); });
              item.unnamed.reset();
              renames.push_back(renameStep(item));
              of.push_back(i);
              continue;
            } catch (const RuntimeError& again) {
              detail::releaseTemporaryName(item.temporary.name());
              item.temporary = FsPath();
              failure = again;
            }
          }
        }
        if (!failure) {
          // The data is durable (the sync above) and now named: the descriptor may go.
          runtime::passOver([&] { item.unnamed->close(); });
          item.unnamed.reset();
        }
        goOn = done(i, failure ? &*failure : nullptr);
      }
      if (goOn) renameRun();
    };
    auto told = [&](std::size_t i, const RuntimeError* failure) {
      auto& item = items_[i];
      if (failure == nullptr) {
        item.renamed = true;
        if (!item.temporary.below.empty()) detail::releaseTemporaryName(item.temporary.name());
      } else {
        removeTemporary(item);
      }
      // Dropped after a failure that stopped the batch, though already in place.
      if (item.outcome != Outcome::Pending) return true;
      if (failure != nullptr) fail(i, *failure);
      return !stopped || i < stopAt;
    };
    if (group == nullptr) {
      publish(0, pending.size(), told);
    } else {
      sideBySide(
          pending.size(),
          [&](std::size_t a, std::size_t b) {
            return items_[pending[a]].destination.parent() == items_[pending[b]].destination.parent();
          },
          [&](std::size_t begin, std::size_t end) {
            publish(begin, end, [&](std::size_t i, const RuntimeError* failure) {
              if (failure != nullptr) failures[i] = *failure;
              // In place: a stop told below for an earlier copy must not take it for a
              // temporary.
              if (failure == nullptr) items_[i].renamed = true;
              made[i] = 1;
              return true;
            });
          },
          64);
      for (std::size_t i : pending) {
        if (made[i]) told(i, failures[i] ? &*failures[i] : nullptr);
      }
    }
  }

  // 3. The folders that hold the new names, and those that hold new folders.
  std::vector<FsPath> folders;
  std::unordered_set<std::string> seen;
  auto note = [&](const FsPath& folder) {
    if (seen.insert(folder.full()).second) folders.push_back(folder);
  };
  if (!foldersTaken_) takeNewFolders();
  for (const auto& created : newFolders_) {
    note(created.parent());
    note(created);
  }
  for (const auto& item : items_) {
    if (item.renamed && item.outcome == Outcome::Pending) note(item.destination.parent());
  }
  std::vector<std::optional<RuntimeError>> folderFailures(folders.size());
  sideBySide(folders.size(), [](std::size_t, std::size_t) { return false; },
             [&](std::size_t begin, std::size_t end) {
               for (std::size_t i = begin; i < end; ++i) {
                 try {
                   fs.syncDirectory(folders[i]);
                 } catch (const RuntimeError& e) {
                   folderFailures[i] = e;
                 }
               }
             });
  for (std::size_t f = 0; f < folders.size(); ++f) {
    if (!folderFailures[f]) continue;
    // The copies in or below that folder may not survive a power cut: their sources stay.
    const std::string prefix = folders[f].full() + "/";
    for (std::size_t i = 0; i < items_.size(); ++i) {
      auto& item = items_[i];
      if (item.outcome != Outcome::Pending || !item.renamed) continue;
      const std::string path = item.destination.full();
      if (path.compare(0, prefix.size(), prefix) == 0) fail(i, *folderFailures[f]);
    }
  }
  newFolders_.clear();
  foldersTaken_ = false;

  // Done only in place: a copy that never got there keeps its source.
  for (auto& item : items_) {
    if (item.outcome != Outcome::Pending) continue;
    if (item.renamed) {
      item.outcome = Outcome::Done;
    } else {
      removeTemporary(item);
      item.outcome = Outcome::Dropped;
    }
  }
}

void CopyBatch::clear() {
  for (auto& item : items_) {
    if (item.outcome == Outcome::Pending && !item.renamed) removeTemporary(item);
  }
  items_.clear();
  bytes_ = 0;
  newFolders_.clear();
  foldersTaken_ = false;
}

}  // namespace tarn::platform
