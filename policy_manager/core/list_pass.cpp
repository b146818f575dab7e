// The three passes over a list: move the listed files, move them back, delete them. Copies are
// made durable in batches (CopyBatch): a source goes only once its copy is whole and durable under
// the destination's name. What the user sees stays line by line: each line's log entries and
// messages are held back until the line is done and then given in the list's order, the count
// and the progress name only lines whose files are in place, and a failure that ends the pass
// comes after everything the lines before it did.
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/copy_batch.h"
#include "platform/work_pool.h"
#include "policy_manager/core/core_support.h"
#include "policy_manager/core/policy_manager.h"

namespace tarn::policy {

using runtime::RuntimeError;
namespace err = runtime::err;

namespace {

// A batch is made durable when it holds this many bytes (this many a file in flight, with
// several), or is this old (or holds the files PolicyManager::setPassBatchFiles allows).
constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 20;
constexpr auto kBatchAge = std::chrono::seconds(5);

// SipHash-2-4 under a key drawn for the process: names from a list cannot be chosen to collide.
class NameHasher {
 public:
  NameHasher() {
    std::uint64_t key[2] = {0x736f6d6570736575ull, 0x646f72616e646f6dull};
    if (::getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
      key[0] ^= reinterpret_cast<std::uintptr_t>(this);
      key[1] ^=
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    k0_ = key[0];
    k1_ = key[1];
  }
  std::uint64_t operator()(std::string_view text) const {
    std::uint64_t v0 = k0_ ^ 0x736f6d6570736575ull, v1 = k1_ ^ 0x646f72616e646f6dull;
    std::uint64_t v2 = k0_ ^ 0x6c7967656e657261ull, v3 = k1_ ^ 0x7465646279746573ull;
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    auto round = [&] {
      v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
      v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
      v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
      v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    };
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t m = 0;
      for (int b = 0; b < 8; ++b)
        m |= std::uint64_t(static_cast<unsigned char>(text[i + b])) << (8 * b);
      v3 ^= m, round(), round(), v0 ^= m;
    }
    std::uint64_t last = std::uint64_t(n & 0xff) << 56;
    for (int b = 0; i + b < n; ++b)
      last |= std::uint64_t(static_cast<unsigned char>(text[i + b])) << (8 * b);
    v3 ^= last, round(), round(), v0 ^= last;
    v2 ^= 0xff, round(), round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  std::uint64_t k0_, k1_;
};

const NameHasher& nameHasher() {
  static const NameHasher hasher;
  return hasher;
}

// What tells whether two names reach one file: the folder the name is in, as the file system
// knows it (device and inode, so that a folder link inside the share leads to the folder it
// names), and the last name as that file system compares names (in any case on a FAT or SMB
// mount or an ext4 folder with case folding, byte for byte elsewhere). A folder not made yet is
// named from the nearest folder that is there. Folders are looked up once for a run of names
// in one folder, as lists hold them.
class FileKeys {
 public:
  explicit FileKeys(platform::FileSystem& fs) : fs_(fs) {}

  std::uint64_t operator()(const platform::FsPath& path) {
    const std::string folderText = path.parent().full();
    auto known = folders_.find(folderText);
    if (known == folders_.end()) {
      // A list names its sources' and its destinations' folders in runs: a few at a time.
      if (folders_.size() >= 4096) folders_.clear();
      known = folders_.emplace(folderText, folderPrefix(path.parent())).first;
    }
    std::string text = known->second.text;
    text += '/';
    appendName(text, path.name(), known->second.ignoresCase);
    return nameHasher()(text);
  }

 private:
  static void appendName(std::string& text, const std::string& name, bool ignoreCase) {
    if (!ignoreCase) {
      text += name;
      return;
    }
    for (std::size_t at = 0; at < name.size();) {
      const auto c = static_cast<unsigned char>(name[at]);
      if (c < 0x80) {
        text += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        ++at;
        continue;
      }
      // A letter beyond ASCII: such a file system takes its capital and small forms for one
      // name too (Übersicht and übersicht). Folded here for the scripts Western names use;
      // folding too much only refuses a line (58) that could have gone, folding too little
      // would let a copy replace another.
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length == 1 || at + length > name.size()) {
        text += name[at++];
        continue;
      }
      std::uint32_t point = c & (0x7F >> length);
      for (std::size_t i = 1; i < length; ++i)
        point = (point << 6) | (static_cast<unsigned char>(name[at + i]) & 0x3F);
      appendPoint(text, smallForm(point));
      at += length;
    }
  }

  // The small letter of a capital (Latin-1, Latin Extended-A, Greek, Cyrillic, full-width
  // Latin); any other code point as it is.
  static std::uint32_t smallForm(std::uint32_t p) {
    if ((p >= 0xC0 && p <= 0xDE && p != 0xD7) || (p >= 0x391 && p <= 0x3AB) ||
        (p >= 0x410 && p <= 0x42F) || (p >= 0xFF21 && p <= 0xFF3A))
      return p + 0x20;
    if (p >= 0x400 && p <= 0x40F) return p + 0x50;
    if (p == 0x3C2) return 0x3C3;  // the final sigma is a sigma
    if (p == 0x178) return 0xFF;
    // Latin Extended-A: capital and small side by side, the capital first.
    if ((p >= 0x100 && p <= 0x137) || (p >= 0x14A && p <= 0x177)) return p | 1;
    if ((p >= 0x139 && p <= 0x148) || (p >= 0x179 && p <= 0x17E)) return p + (p & 1);
    return p;
  }

  static void appendPoint(std::string& text, std::uint32_t p) {
    if (p < 0x800) {
      text += static_cast<char>(0xC0 | (p >> 6));
    } else if (p < 0x10000) {
      text += static_cast<char>(0xE0 | (p >> 12));
      text += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (p >> 18));
      text += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
    }
    text += static_cast<char>(0x80 | (p & 0x3F));
  }

  struct Prefix {
    std::string text;
    bool ignoresCase = false;
  };

  Prefix folderPrefix(const platform::FsPath& folder) {
    std::vector<std::string> missing;
    platform::FsPath at = folder;
    for (int depth = 0; depth < 256; ++depth) {
      platform::FileStatus st;
      try {
        st = fs_.status(at);
      } catch (const RuntimeError&) {
        break;  // a link out of the root: the copy refuses it by itself
      }
      if (st.exists) {
        Prefix prefix{std::to_string(st.device) + ":" + std::to_string(st.inode),
                      fs_.namesIgnoreCase(at)};
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
          prefix.text += '/';
          appendName(prefix.text, *it, prefix.ignoresCase);
        }
        return prefix;
      }
      if (at.below.empty()) break;
      missing.push_back(at.name());
      at = at.parent();
    }
    // No folder of it is there: only the text can tell.
    return {"?" + folder.full(), false};
  }

  platform::FileSystem& fs_;
  std::unordered_map<std::string, Prefix> folders_;
};

// The destination's folder: up to and including its last separator.
std::string folderWithSeparator(const std::string& path) {
  auto pos = path.find_last_of("\\/");
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

}  // namespace

// What a move or undo pass knows of its list, so that a copy never replaces a file that the list
// still needs. A copy replaces its target; the target's old content is then gone for good. That
// is what the user asked for when the target is an older copy of the same file, but not when the
// target holds another listed file: a second file of the same name and folder from another
// server or partition (the query keeps the folders below the partition, not the server), or a
// file that another line of the list is to move. Keys are kept as hashes, so that a list of
// millions of lines fits in a few tens of megabytes.
class PolicyManager::TargetGuard {
 public:
  TargetGuard(platform::FileOperations& files, bool undo)
      : files_(files), undo_(undo), keys_(files.fileSystem()) {}

  // Reads the list up to the line where the pass will end (and no further than `length` bytes,
  // the list as it was when the pass began), noting each line's files as they are found now
  // and which line first names each target. `list` is the pass's own open list, read again
  // from its start: opened again by its name, it could be another file by now (a list saved
  // anew, renamed over the one the pass holds), and the check would not cover the lines the
  // pass handles.
  void collect(platform::ReadableFile& list, std::uint64_t length) {
    platform::LineReader reader(platform::readFromStart(list), length);
    std::string line, source, destination;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> claims;
    while (reader.readLine(line)) {
      LineKeys keys;
      if (!reader.tooLong() && !splitListLine(line, source, destination)) break;
      if (!reader.tooLong()) {
        const std::string& fromName = undo_ ? destination : source;
        const std::string& toName = undo_ ? source : destination;
        try {
          keys.from = keys_(files_.catalogueFile(fromName));
          keys.to = keys_(files_.catalogueFile(toName));
        } catch (const RuntimeError&) {
          // A name that is no file name claims nothing; its own line fails when it comes.
        }
      }
      lines_.push_back(keys);
      if (keys.from == 0) continue;
      origins_.push_back(keys.from);
      if (keys.to != 0) claims.emplace_back(keys.to, keys.from);
    }
    std::sort(origins_.begin(), origins_.end());
    origins_.erase(std::unique(origins_.begin(), origins_.end()), origins_.end());
    // The first line that names a target is the one whose file may go there.
    std::stable_sort(claims.begin(), claims.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& claim : claims) {
      if (claims_.empty() || claims_.back().first != claim.first) claims_.push_back(claim);
    }
  }

  struct LineKeys {
    std::uint64_t from = 0, to = 0;  // 0: no file
  };
  // The files of a line (numbered from 1) as they were found when the pass began.
  LineKeys keysOf(std::int64_t number) const {
    const auto at = static_cast<std::size_t>(number - 1);
    return at < lines_.size() ? lines_[at] : LineKeys{};
  }

  // Raises 58 when copying line `number`'s `from` over `to` would replace a file that the list
  // still needs.
  void check(std::int64_t number, const platform::FsPath& from, const platform::FsPath& to) {
    const auto [fromKey, toKey] = keysOf(number);
    if (fromKey == 0 || toKey == 0) return;
    auto claim = std::lower_bound(claims_.begin(), claims_.end(), std::make_pair(toKey, 0ull),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    const bool otherFileThere =
        claim != claims_.end() && claim->first == toKey && claim->second != fromKey;
    const bool targetIsListed =
        toKey != fromKey && std::binary_search(origins_.begin(), origins_.end(), toKey);
    if (!otherFileThere && !targetIsListed) return;
    // Nothing to protect when the target is not there; and a missing origin is the copy's 53.
    auto& fs = files_.fileSystem();
    if (fs.status(from).exists && fs.status(to).exists) runtime::raise(err::kFileAlreadyExists);
  }

 private:
  platform::FileOperations& files_;
  bool undo_;
  FileKeys keys_;
  std::vector<LineKeys> lines_;
  std::vector<std::uint64_t> origins_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> claims_;
};

class PolicyManager::ListPass {
 public:
  ListPass(PolicyManager& core, Pass pass, std::size_t jobs)
      : core_(core), files_(*core.files_), pass_(pass), guard_(files_, pass == Pass::Undo) {
    if (jobs > 1) {
      jobs_ = jobs;
      pool_.emplace(jobs);
    }
    filling_ = newBatch();
  }
  ~ListPass() {
    core_.deferred_ = nullptr;
    // A commit still running (the pass is being unwound) ends before its batch goes.
    if (committer_.valid()) committer_.wait();
  }

  void collect(platform::ReadableFile& list, std::uint64_t length) {
    if (pass_ != Pass::Delete) guard_.collect(list, length);
  }

  // Handles one line; false when the line cannot be split, which ends the pass. A line too long
  // for any two paths (`tooLong`: only its start is there) is refused for itself (52).
  bool handle(const std::string& text, bool tooLong = false) {
    ++lineNumber_;
    inHand_.lines = lineNumber_;
    Line line;
    line.number = lineNumber_;
    if (!splitListLine(text, line.source, line.destination)) {
      if (!tooLong) {
        commit();
        return false;
      }
      line.source = text;
    }
    core_.deferred_ = &line.outbox;
    try {
      if (tooLong) runtime::raise(err::kBadFileNameOrNumber);
      stage(line);
    } catch (const RuntimeError& e) {
      core_.deferred_ = nullptr;
      if (ended_) throw;  // an earlier line's failure ended the pass before this one began
      if (!detail::isLoggedLineFailure(e.number(), pass_ == Pass::Delete)) {
        // The lines before this one finish first; then this one's messages, then the failure.
        commit();
        replay(line);
        throw;
      }
      logFailure(line, e);
    }
    core_.deferred_ = nullptr;
    if (!line.failed) {
      ++inHand_.files;
      inHand_.bytes += line.size;
    }
    Batch& b = *filling_;
    b.lines.push_back(std::move(line));
    if (parallel()) {
      if (b.lines.back().queued) b.toDelete.push_back(&b.lines.back());
      afterLine();
      return true;
    }
    if (b.copies.empty()) {
      commit();
    } else if (b.copies.size() >= core_.passBatchFiles_ || b.copies.bytes() >= kBatchBytes ||
               b.copies.size() >= platform::CopyBatch::mostFiles() ||
               b.lines.size() >= 4 * core_.passBatchFiles_ ||
               std::chrono::steady_clock::now() - b.start >= kBatchAge) {
      commit();
    }
    return true;
  }

  // Makes the lines handled so far final: copies durable, sources deleted, entries written.
  void commit() {
    if (parallel()) {
      closeBatch();
      settle();
      return;
    }
    Batch& b = *filling_;
    if (!b.copies.empty()) b.copies.commit(failureHandler(b));
    // Line by line in the list's order: the source of a copy done goes, then the line's entries
    // and progress are given. A source written to since its copy was made holds what the copy
    // lacks: it stays (55). A source that cannot be deleted stays in both places, as a copy leaves
    // it; a failure that ends the pass keeps the sources of the lines after it as well.
    std::vector<platform::FileSystem::RemovalStep> removals;
    std::vector<std::size_t> of;  // the line of each removal
    collectRemovals(b, removals, of);
    std::size_t next = 0;  // the first line not yet given
    auto giveUpTo = [&](std::size_t end) {
      for (; next < end && !b.lines[next].fatal; ++next) finish(b.lines[next]);
      return next == end;
    };
    // The lines before a removal are given before its source goes, as one by one.
    if (!of.empty()) giveUpTo(of.front());
    files_.fileSystem().removeEachClaimed(removals, [&](std::size_t step,
                                                        const RuntimeError* failure) {
      if (!removed(b.lines[of[step]], removals[step], failure)) return false;
      return giveUpTo(step + 1 < of.size() ? of[step + 1] : of[step] + 1);
    });
    if (!giveUpTo(b.lines.size())) {
      Line& line = b.lines[next];
      replay(line);
      RuntimeError fatal = *line.fatal;
      filling_ = newBatch();
      ended_ = true;
      throw fatal;
    }
    filling_ = newBatch();
  }

  std::int64_t count() const { return progress_.files; }
  // Lines read so far, and the files and bytes of those not refused (final or in the batch).
  const PassProgress& inHand() {
    if (parallel() && pass_ == Pass::Delete && !core_.stopWeighsBytes_) {
      // Deletions in flight count as far as they have come.
      inHand_.bytes = progress_.bytes + filling_->bytesInHand() +
                      (committing_ ? committing_->bytesInHand() : 0);
    }
    return inHand_;
  }

 private:
  struct Line {
    std::int64_t number = 0;
    std::string source, destination;
    std::vector<std::function<void()>> outbox;
    std::uint64_t size = 0;
    std::optional<std::size_t> copy;  // its copy in the batch
    bool failed = false;
    std::optional<RuntimeError> fatal;
    // Side by side: the line's deletion (a delete pass), made on another thread.
    bool queued = false, made = false;
    std::optional<RuntimeError> failure;
    // Not done after all: its deletion or removal was not made, since another line's failure
    // ended the pass meanwhile. Not given.
    bool undone = false;
    // Done by a thread that was under way when a failure ended the pass on an earlier line:
    // given before that failure.
    bool beyondFatal = false;
  };

  // The lines in hand and their copies. Side by side, one batch fills (its copies or deletions
  // running on the pool) while the one before it is made final on a thread of its own.
  struct Batch {
    Batch(platform::FileOperations& files, platform::WorkPool* pool) : copies(files) {
      if (pool != nullptr) tasks.emplace(*pool);
    }
    std::uint64_t bytesInHand() const {
      return copies.bytes() + deleted.load(std::memory_order_relaxed);
    }
    platform::CopyBatch copies;
    std::deque<Line> lines;  // a deletion in flight writes to its line while others are added
    std::vector<std::size_t> lineOfCopy;
    std::size_t work = 0;  // copies and deletions given to the pool
    std::uint64_t staged = 0;  // the sizes of the sources of the copies, as staged
    std::unordered_set<std::uint64_t> touched;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::vector<Line*> toDelete;  // deletions not yet given to the pool
    std::atomic<std::uint64_t> deleted{0};
    std::atomic<bool> halted{false};  // a failure that ends the pass: no more removals
    // Declared last: destroyed first, so that what is in flight ends before the rest goes.
    std::optional<platform::TaskGroup> tasks;
  };

  bool parallel() const { return pool_.has_value(); }

  std::unique_ptr<Batch> newBatch() {
    return std::make_unique<Batch>(files_, pool_ ? &*pool_ : nullptr);
  }

  platform::CopyBatch::FailureHandler failureHandler(Batch& b) {
    return [this, &b](std::size_t index, const RuntimeError& e) {
      Line& line = b.lines[b.lineOfCopy[index]];
      if (detail::isLoggedLineFailure(e.number(), false)) {
        logFailure(line, e);
        return true;
      }
      line.fatal = e;
      return false;
    };
  }

  // The removals of the sources whose copies are done, up to a failure that ends the pass.
  void collectRemovals(Batch& b, std::vector<platform::FileSystem::RemovalStep>& removals,
                       std::vector<std::size_t>& of) {
    for (std::size_t at = 0; at < b.lines.size() && !b.lines[at].fatal; ++at) {
      auto& line = b.lines[at];
      if (!line.copy) continue;
      // A file the undo's copy did not replace, kept beside it.
      if (!b.copies.keptAs(*line.copy).empty())
        logKept(line, line.source, b.copies.keptAs(*line.copy));
      if (b.copies.outcome(*line.copy) == platform::CopyBatch::Outcome::Done) {
        removals.push_back(b.copies.removalOf(*line.copy));
        of.push_back(at);
      }
    }
  }

  // What became of a line's removal; false when its failure ends the pass.
  bool removed(Line& line, const platform::FileSystem::RemovalStep& step,
               const RuntimeError* failure) {
    if (failure != nullptr) {
      if (!detail::isLoggedLineFailure(failure->number(), false)) {
        line.fatal = *failure;
        return false;
      }
      logFailure(line, *failure);
    }
    if (!step.keptAs.empty()) {
      // The file under the source's name was not the one copied, and its name was taken
      // meanwhile by yet another: both stay.
      logKept(line, pass_ == Pass::Undo ? line.destination : line.source, step.keptAs);
    }
    return true;
  }

  // ---- side by side ----

  // After each line: a batch made final meanwhile is given, a full one is closed, and no more
  // copies wait than the threads can soon take.
  void afterLine() {
    if (committing_ && committer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      settle();
    Batch& b = *filling_;
    if (b.work == 0 && !committing_) {
      // Only refused lines: they are final as they are.
      for (auto& line : b.lines) finish(line);
      filling_ = newBatch();
      return;
    }
    // Deletions need no flush, nor descriptors held.
    const std::size_t most = pass_ == Pass::Delete
                                 ? std::min<std::size_t>(core_.passBatchFiles_, kDeletionBatch)
                                 : core_.passBatchFiles_;
    // A batch's bytes a file in flight: several large files share one flush.
    const std::uint64_t bytes = kBatchBytes * jobs_;
    if (b.work >= most || b.staged >= bytes ||
        b.copies.size() >= platform::CopyBatch::mostFiles() / 2 ||
        b.lines.size() >= 4 * core_.passBatchFiles_ ||
        std::chrono::steady_clock::now() - b.start >= kBatchAge) {
      closeBatch();
    }
    filling_->tasks->waitBelow(kInFlightAJob * jobs_);
  }

  // Hands the filling batch to a thread of its own to be made final, once the one before it is
  // given.
  void closeBatch() {
    if (filling_->lines.empty()) return;
    if (committing_) settle();
    queueDeletions(*filling_);
    // Taken here, by the thread that makes the folders.
    filling_->copies.takeNewFolders();
    committing_ = std::move(filling_);
    filling_ = newBatch();
    committer_ = std::async(std::launch::async, [this, b = committing_.get()] { makeFinal(*b); });
  }

  // Waits for the batch being made final and gives its lines; a failure that ends the pass is
  // raised after them, and the lines of the filling batch are dropped (their copies removed).
  void settle() {
    if (!committing_) return;
    auto b = std::move(committing_);
    committer_.get();
    for (auto& line : b->lines) {
      if (line.copy) line.size = b->copies.fileBytes(*line.copy);
    }
    std::size_t next = 0;
    for (; next < b->lines.size() && !b->lines[next].fatal; ++next) {
      if (!b->lines[next].undone) finish(b->lines[next]);
    }
    if (next == b->lines.size()) return;
    for (std::size_t later = next + 1; later < b->lines.size(); ++later) {
      if (b->lines[later].beyondFatal) finish(b->lines[later]);
    }
    dropFilling();
    Line& line = b->lines[next];
    replay(line);
    RuntimeError fatal = *line.fatal;
    ended_ = true;
    throw fatal;
  }

  // The lines of the filling batch after a failure that ends the pass: their copies go, their
  // sources stay. (Its deletions are given to the pool only when it closes: none was made.)
  void dropFilling() {
    try {
      if (filling_->tasks) filling_->tasks->wait();
    } catch (const RuntimeError&) {
      // The pass ends with the failure before this one.
    }
    filling_->copies.clear();
    filling_ = newBatch();
  }

  // On the batch's own thread: copies durable and published, sources removed, each line's
  // outcome noted for settle() to give.
  void makeFinal(Batch& b) {
    b.tasks->wait();
    if (pass_ == Pass::Delete) {
      bool ended = false;
      for (auto& line : b.lines) {
        if (!line.queued) continue;  // refused before it was queued: its entry is there
        if (!line.made) {
          line.undone = true;  // not reached once a failure ended the pass
          continue;
        }
        const bool fatal =
            line.failure && !detail::isLoggedLineFailure(line.failure->number(), true);
        if (fatal && !ended) {
          line.fatal = line.failure;
          ended = true;
          continue;
        }
        if (fatal) {
          line.undone = true;
          continue;
        }
        if (line.failure) logFailure(line, *line.failure);
        line.beyondFatal = ended;
      }
      return;
    }
    if (!b.copies.empty()) b.copies.commit(failureHandler(b), &*b.tasks);
    std::vector<platform::FileSystem::RemovalStep> removals;
    std::vector<std::size_t> of;
    collectRemovals(b, removals, of);
    std::vector<std::optional<RuntimeError>> failures(removals.size());
    std::vector<char> made(removals.size(), 0);
    const auto starts = platform::splitRuns(
        removals.size(), jobs_, [&](std::size_t x, std::size_t y) {
          return removals[x].path.parent() == removals[y].path.parent();
        }, kFewestARun);
    for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
      const std::size_t begin = starts[r], end = starts[r + 1];
      b.tasks->run(
          [&, begin, end] {
            std::vector<platform::FileSystem::RemovalStep> part(removals.begin() + begin,
                                                                removals.begin() + end);
            files_.fileSystem().removeEachClaimed(
                part, [&](std::size_t k, const RuntimeError* failure) {
                  if (failure != nullptr) failures[begin + k] = *failure;
                  removals[begin + k].keptAs = part[k].keptAs;
                  made[begin + k] = 1;
                  b.copies.releaseSource(*b.lines[of[begin + k]].copy);
                  if (failure != nullptr && !detail::isLoggedLineFailure(failure->number(), false))
                    b.halted = true;
                  return !b.halted.load();
                });
          },
          true);
    }
    b.tasks->wait();
    bool ended = false;
    for (std::size_t step = 0; step < removals.size(); ++step) {
      Line& line = b.lines[of[step]];
      if (!made[step]) {
        line.undone = true;  // its file stays in both places
        continue;
      }
      const RuntimeError* failure = failures[step] ? &*failures[step] : nullptr;
      const bool fatal =
          failure != nullptr && !detail::isLoggedLineFailure(failure->number(), false);
      if (fatal && ended) {
        line.undone = true;
        continue;
      }
      if (!ended) {
        ended = !removed(line, removals[step], failure);
        continue;
      }
      // A source removed by a thread that was under way when an earlier one failed.
      removed(line, removals[step], failure);
      line.beyondFatal = true;
    }
  }

  // Gives the deletions of a closed batch to the pool, in as many runs as there are threads,
  // each of consecutive lines and ending at a folder's end where one is near: the threads work
  // in folders of their own, as a folder takes one removal at a time.
  void queueDeletions(Batch& b) {
    const auto starts = platform::splitRuns(b.toDelete.size(), jobs_, [&](std::size_t x, std::size_t y) {
      return folderWithSeparator(b.toDelete[x]->source) == folderWithSeparator(b.toDelete[y]->source);
    }, kFewestARun);
    for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
      queueDeletionRun(b, std::vector<Line*>(b.toDelete.begin() + starts[r],
                                             b.toDelete.begin() + starts[r + 1]));
    }
    b.toDelete.clear();
  }

  void queueDeletionRun(Batch& b, std::vector<Line*> run) {
    b.tasks->run([this, &b, lines = std::move(run)] {
      // Nothing after a line whose failure ends the pass is deleted, in this batch or the next.
      if (lines.front()->number > fatalLine_.load()) return;
      // One run of names: their folder is looked up once for the lines in it.
      std::vector<std::string> names;
      names.reserve(lines.size());
      for (const Line* line : lines) names.push_back(line->source);
      std::vector<std::uint64_t> sizes;
      files_.deleteFiles(names, sizes, [&](std::size_t i, const RuntimeError* failure) {
        Line& line = *lines[i];
        if (failure != nullptr) {
          line.failure = *failure;
          // The lines before it go on (they would have been done one at a time), those after
          // it stop.
          if (!detail::isLoggedLineFailure(failure->number(), true)) {
            for (auto at = fatalLine_.load(); line.number < at;)
              if (fatalLine_.compare_exchange_weak(at, line.number)) break;
          }
        } else {
          line.size = sizes[i];
          b.deleted.fetch_add(line.size, std::memory_order_relaxed);
        }
        line.made = true;
        return i + 1 < lines.size() && lines[i + 1]->number < fatalLine_.load();
      });
    });
  }

  void stage(Line& line) {
    if (pass_ == Pass::Delete) {
      runtime::passOver([&] { cleanFolder(files_.catalogueFile(line.source).parent()); });
      if (parallel()) {
        // Two lines naming one file keep their order: the second waits for the first.
        const std::uint64_t key = hashedName(files_.catalogueFile(line.source));
        waitForLinesTouching(key, key);
        if (core_.stopWeighsBytes_) {
          runtime::passOver(
              [&] { line.size = files_.fileSystem().status(files_.catalogueFile(line.source)).size; });
        }
        line.queued = true;  // handle() gives it to the pool once it is in the batch
        ++filling_->work;
        filling_->touched.insert(key);
        return;
      }
      line.size = files_.deleteFile(line.source);
      return;
    }
    const bool undo = pass_ == Pass::Undo;
    // An undo creates no folders: the source's folder must still be there.
    if (!undo) createFolders(line);
    const std::string& fromName = undo ? line.destination : line.source;
    const std::string& toName = undo ? line.source : line.destination;
    const auto from = files_.catalogueFile(fromName);
    const auto to = files_.catalogueFile(toName);
    cleanFolder(from.parent());
    cleanFolder(to.parent());
    // A line that touches a file of a copy still in the batch waits until that copy is final.
    const auto keys = guard_.keysOf(line.number);
    const std::uint64_t fromKey = keys.from != 0 ? keys.from : hashedName(from);
    const std::uint64_t toKey = keys.to != 0 ? keys.to : hashedName(to);
    waitForLinesTouching(fromKey, toKey);
    guard_.check(line.number, from, to);
    // An undo brings back what the move took away; a file made again there since is kept.
    Batch& b = *filling_;
    if (parallel()) {
      // Its size counted now: a batch holds no more bytes than a batch may (the copies are
      // made later), and the stop check sees what the lines in hand weigh.
      runtime::passOver([&] { line.size = files_.fileSystem().status(from).size; });
      b.staged += line.size;
      line.copy = b.copies.addLater(fromName, toName, undo, *b.tasks);
      ++b.work;
    } else {
      line.copy = b.copies.add(fromName, toName, undo);
      line.size = b.copies.fileBytes(*line.copy);
    }
    b.lineOfCopy.push_back(b.lines.size());  // where handle() puts the line
    b.touched.insert(fromKey);
    b.touched.insert(toKey);
  }

  // Makes final the lines in hand that touch either file before the line being staged goes on.
  void waitForLinesTouching(std::uint64_t fromKey, std::uint64_t toKey) {
    auto touches = [&](const Batch* b) {
      return b != nullptr && (b->touched.contains(fromKey) || b->touched.contains(toKey));
    };
    const bool inFilling = touches(filling_.get());
    if (!inFilling && !touches(committing_.get())) return;
    auto* deferred = core_.deferred_;
    core_.deferred_ = nullptr;
    if (inFilling) {
      commit();
    } else {
      settle();
    }
    core_.deferred_ = deferred;
  }

  static std::uint64_t hashedName(const platform::FsPath& path) {
    return nameHasher()(path.full());
  }

  // What killed passes left in a folder a line names (half-written copies, claimed sources)
  // goes before the line is handled, whether or not the line copies anything there.
  void cleanFolder(const platform::FsPath& folder) {
    if (!cleaned_.insert(folder.full()).second) return;
    // A folder that cannot be listed keeps its leftovers; the line itself may still work.
    runtime::passOver([&] { files_.removeStaleTemporaries(folder); });
  }

  void logKept(Line& line, const std::string& besideName, const std::string& kept) {
    const std::string entry = "Kept " + folderWithSeparator(besideName) + kept + ", " +
                              line.source + " -> " + line.destination;
    line.outbox.push_back([this, entry] { core_.WriteLog(entry); });
  }

  // createDirPath for the line's destination folder. Lines of one folder follow each other in a
  // list: a folder whose every level was just made or found, without a word logged or shown, is
  // not made again for the next line. (Should it vanish meanwhile, that line's copy fails with
  // 76 and its file stays where it is.)
  void createFolders(Line& line) {
    const std::string folder = folderWithSeparator(line.destination);
    if (folder == quietFolder_) return;
    const auto before = line.outbox.size();
    core_.createDirPath(folder);
    quietFolder_ = line.outbox.size() == before ? folder : std::string();
  }

  // Gives a line that is done: its count and progress, and its entries and messages.
  void finish(Line& line) {
    if (!line.failed) {
      ++progress_.files;
      progress_.bytes += line.size;
    }
    replay(line);
    progress_.lines = line.number;
    if (core_.observer_ != nullptr) core_.observer_->passProgress(progress_);
  }

  void logFailure(Line& line, const RuntimeError& e) {
    line.failed = true;
    std::string entry = pass_ == Pass::Delete
                            ? "DeleteExisting - " + std::to_string(e.number()) + ": " +
                                  e.description() + ", " + line.source
                            : std::to_string(e.number()) + " : " + e.description() + ", " +
                                  line.source + " -> " + line.destination;
    line.outbox.push_back([this, entry] { core_.WriteLog(entry); });
  }

  void replay(Line& line) {
    auto outbox = std::move(line.outbox);
    line.outbox.clear();
    for (auto& step : outbox) step();
  }

  // Copies given to the pool and not yet made, a job.
  static constexpr std::size_t kInFlightAJob = 64;
  // The fewest files a thread takes at once.
  static constexpr std::size_t kFewestARun = 64;
  // The most deletions in a batch: their progress is given a batch at a time.
  static constexpr std::size_t kDeletionBatch = 16384;

  PolicyManager& core_;
  platform::FileOperations& files_;
  Pass pass_;
  TargetGuard guard_;
  std::size_t jobs_ = 1;
  // Declared before the batches: it outlives every task they give it.
  std::optional<platform::WorkPool> pool_;
  std::unique_ptr<Batch> filling_;
  std::unique_ptr<Batch> committing_;
  std::future<void> committer_;
  std::unordered_set<std::string> cleaned_;  // folders whose leftovers are gone
  std::int64_t lineNumber_ = 0;
  PassProgress progress_;
  PassProgress inHand_;
  bool ended_ = false;
  // The first line known to have failed in a way that ends the pass (a deletion side by side).
  std::atomic<std::int64_t> fatalLine_{std::numeric_limits<std::int64_t>::max()};
  std::string quietFolder_;
};

bool PolicyManager::MoveExisting(const std::string& listFile) {
  return runPass(listFile, Pass::Move);
}

bool PolicyManager::undoMove(const std::string& listFile) {
  return runPass(listFile, Pass::Undo);
}

bool PolicyManager::DeleteExisting(const std::string& listFile) {
  return runPass(listFile, Pass::Delete);
}

std::size_t PolicyManager::passJobsFor(Pass pass) const {
  (void)pass;
  if (passJobs_ != 0) return passJobs_;
  auto& fs = files_->fileSystem();
  const auto& roots = files_->roots();
  std::size_t jobs = 0;
  for (const auto& root : {roots.uncRoot, roots.driveRoot}) {
    try {
      const std::size_t suggested = fs.suggestedJobs(platform::FsPath(root));
      jobs = jobs == 0 ? suggested : std::min(jobs, suggested);
    } catch (const RuntimeError&) {
      jobs = 1;  // a root that cannot be looked at: one file at a time
    }
  }
  return std::max<std::size_t>(1, jobs);
}

bool PolicyManager::runPass(const std::string& listFile, Pass pass) {
  const char* title = pass == Pass::Move   ? "MoveExisting function"
                      : pass == Pass::Undo ? "undoMove function"
                                           : "DeleteExisting function";
  try {
    passStopped_ = false;
    passLinesRead_ = 0;
    passEndedEarlyAt_ = 0;
    auto reader = files_->openText(listFile, true);
    // One pass at a time over a list: two at once (a move and its undo) would act on one file
    // from both ends.
    if (!reader.file().lockExclusive())
      throw RuntimeError(err::kFileAlreadyOpen,
                         "File already open: another pass is working on " + listFile);
    // The list as it is now: lines appended while the pass runs are for the next one, since
    // the check of the targets saw only these.
    const std::uint64_t length = reader.file().status().size;
    reader.limitTo(length);
    filesProcessed_ = 0;
    // Outlives the pass's work, whose copies take from it to their end.
    PassThrottle throttle({passMaxBytesPerSecond_, passMaxFilesPerSecond_}, pass != Pass::Delete,
                          passInterrupt_);
    ListPass run(*this, pass, passJobsFor(pass));
    run.collect(reader.file(), length);
    if (observer_ != nullptr) observer_->passBegins();
    std::string line;
    const auto stopAsked = [&] { return stopCheck_ && stopCheck_(run.inHand()); };
    while (true) {
      if (stopAsked()) {
        passStopped_ = true;
        throttle.release();
        break;
      }
      if (!reader.readLine(line)) break;
      if (throttle.stoppedBeforeLine(stopAsked)) {
        passStopped_ = true;
        break;
      }
      passLinesRead_ = run.inHand().lines + 1;
      if (!run.handle(line, reader.tooLong())) {
        // Told of only when lines were left unread (blank ones count for none).
        std::string next;
        while (reader.readLine(next)) {
          if (!next.empty()) {
            passEndedEarlyAt_ = passLinesRead_;
            break;
          }
        }
        break;
      }
    }
    run.commit();
    filesProcessed_ = run.count();
    return true;
  } catch (const RuntimeError& e) {
    report(e, title);
    return false;
  }
}

std::int64_t PolicyManager::removeStaleTemporaries(const std::string& listFile) {
  try {
    auto reader = files_->openText(listFile, true);
    std::unordered_set<std::string> seen;
    std::int64_t removed = 0;
    std::string line, source, destination;
    while (reader.readLine(line)) {
      if (!splitListLine(line, source, destination)) break;
      for (const auto* name : {&source, &destination}) {
        // A name that is no file, or a folder that is not there: nothing left behind in it.
        runtime::passOver([&] {
          auto folder = files_->catalogueFile(*name).parent();
          if (seen.insert(folder.full()).second) removed += files_->removeStaleTemporaries(folder);
        });
      }
    }
    return removed;
  } catch (const RuntimeError& e) {
    report(e, "removeStaleTemporaries function");
    return -1;
  }
}

}  // namespace tarn::policy
