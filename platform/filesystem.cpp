#include "platform/filesystem.h"

#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/error.h"
#include "platform/copy_batch.h"
#include "platform/rate_pacer.h"
#include "platform/temporary_names.h"

namespace tarn::platform {

using runtime::RuntimeError;
namespace err = runtime::err;

// Only ENOENT looks at parentMissing; a path component that is not a folder (ENOTDIR) is 76 either
// way. Errno values with no case of their own, EXDEV and EISDIR among them, end as 75.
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

// ---- paths --------------------------------------------------------------------------------

namespace {

// Gives "/a" for "/a/b", "/" for "/a", and the empty string for a name without a slash, which
// parent() turns into ".".
std::string parentText(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return path.empty() || path[0] == '/' ? path : std::string();
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string lastComponent(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace

std::string FsPath::full() const {
  if (root.empty()) return below;
  if (below.empty()) return root;
  return root.back() == '/' ? root + below : root + "/" + below;
}

FsPath FsPath::parent() const {
  if (root.empty()) {
    auto p = parentText(below);
    return FsPath(p.empty() ? std::string(".") : p);
  }
  if (below.empty()) return FsPath(parentText(root));
  auto pos = below.find_last_of('/');
  FsPath folder(root, pos == std::string::npos ? std::string() : below.substr(0, pos));
  folder.trusted = trusted;
  return folder;
}

std::string FsPath::name() const {
  return lastComponent(below.empty() ? root : below);
}

FsPath FsPath::sibling(const std::string& otherName) const {
  FsPath folder = parent();
  if (folder.root.empty() && folder.below == "." && below.find('/') == std::string::npos)
    return FsPath(otherName);
  if (folder.root.empty())
    return FsPath(folder.below == "/" ? "/" + otherName : folder.below + "/" + otherName);
  return folder.child(otherName);
}

FsPath FsPath::child(const std::string& entryName) const {
  if (root.empty()) return FsPath(below == "/" ? "/" + entryName : below + "/" + entryName);
  FsPath entry(root, below.empty() ? entryName : below + "/" + entryName);
  entry.trusted = trusted;
  return entry;
}

UnnamedLinkUnavailable::UnnamedLinkUnavailable()
    : RuntimeError(err::kPathFileAccess, runtime::errorDescription(err::kPathFileAccess)) {}

std::unique_ptr<WritableFile> FileSystem::createUnnamed(const FsPath& folder, std::uint32_t mode) {
  (void)folder;
  (void)mode;
  return nullptr;
}

void FileSystem::linkUnnamed(WritableFile& file, const FsPath& name) {
  (void)file;
  (void)name;
  throw UnnamedLinkUnavailable();
}

char* WritableFile::copyBuffer() {
  // Not value-initialised: no page of it is touched before a read fills it.
  thread_local const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
  return buffer.get();
}

std::uint64_t WritableFile::copyFrom(ReadableFile& from) {
  std::uint64_t copied = 0;
  char* const chunk = copyBuffer();
  RatePacer* const pacer = copyPacer();
  for (;;) {
    auto n = from.read(chunk, kCopyBufferSize);
    if (n == 0) return copied;
    if (pacer != nullptr) pacer->takeBytes(n);
    write(std::string_view(chunk, n));
    copied += n;
  }
}

// ---- line reading -----------------------------------------------------------------------

namespace {

class SecondReader : public ReadableFile {
 public:
  explicit SecondReader(ReadableFile& file) : file_(file) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const auto n = file_.readAt(buffer, size, at_);
    at_ += n;
    return n;
  }
  std::size_t readAt(char* buffer, std::size_t size, std::uint64_t offset) override {
    return file_.readAt(buffer, size, offset);
  }
  FileStatus status() override { return file_.status(); }
  void sync() override { file_.sync(); }

 private:
  ReadableFile& file_;
  std::uint64_t at_ = 0;
};

}  // namespace

std::unique_ptr<ReadableFile> readFromStart(ReadableFile& file) {
  return std::make_unique<SecondReader>(file);
}

bool LineReader::fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[65536];
  const auto n = left_ == 0 ? 0 : file_->read(chunk, std::min<std::uint64_t>(sizeof chunk, left_));
  if (n == 0) {
    eof_ = true;
    return false;
  }
  left_ -= n;
  buffer_.append(chunk, n);
  return true;
}

bool LineReader::readLine(std::string& line) {
  line.clear();
  tooLong_ = false;
  std::size_t scanned = pos_;
  for (;;) {
    if (buffer_.size() - pos_ > kMaxLine && buffer_.find_first_of("\r\n", pos_) - pos_ > kMaxLine) {
      // No list line is this long: its start is kept, the rest up to its end is skipped.
      line.assign(buffer_, pos_, kMaxLine);
      tooLong_ = true;
      for (;;) {
        auto end = buffer_.find_first_of("\r\n", pos_);
        if (end != std::string::npos) {
          pos_ = end + 1;
          if (buffer_[end] == '\r') {
            if (pos_ == buffer_.size()) fill();
            if (pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
          }
          return true;
        }
        pos_ = buffer_.size();
        if (!fill()) return true;
      }
    }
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

namespace {

FsPath confined(const ResolvedPath& resolved) {
  FsPath path(resolved.root, resolved.below);
  path.trusted = resolved.trusted;
  return path;
}

}  // namespace

FsPath FileOperations::catalogueFile(std::string_view name) const {
  return confined(resolveCatalogueName(name, roots_));
}

FsPath FileOperations::localFile(std::string_view name, bool allowRelative) const {
  auto resolved = resolveName(name, roots_, allowRelative);
  if (!resolved.root.empty()) return confined(resolved);
  return FsPath(resolved.path);
}

void FileOperations::copyFile(std::string_view source, std::string_view destination) {
  // A folder that cannot be listed keeps its leftovers; the copy itself may still work.
  runtime::passOver([&] { removeStaleTemporaries(catalogueFile(destination).parent()); });
  CopyBatch batch(*this);
  batch.add(source, destination);
  std::optional<runtime::RuntimeError> failure;
  batch.commit([&](std::size_t, const runtime::RuntimeError& e) {
    failure = e;
    return false;
  });
  if (failure) throw *failure;
}

std::uint64_t FileOperations::deleteFile(std::string_view name) {
  return fs_->removeFile(catalogueFile(name));
}

void FileOperations::deleteFiles(const std::vector<std::string>& names,
                                 std::vector<std::uint64_t>& sizes,
                                 const FileSystem::StepDone& onStep) {
  sizes.assign(names.size(), 0);
  // The names resolved up front; one that does not resolve fails in its place, between the runs
  // of names that do (each run removed in one removeEach).
  std::vector<FsPath> paths;
  std::vector<std::optional<runtime::RuntimeError>> unresolved(names.size());
  paths.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    try {
      paths.push_back(catalogueFile(names[i]));
    } catch (const RuntimeError& e) {
      unresolved[i] = e;
      paths.emplace_back();
    }
  }
  std::vector<FsPath> run;
  std::vector<std::uint64_t> runSizes;
  for (std::size_t i = 0; i < names.size();) {
    if (unresolved[i]) {
      if (!onStep(i, &*unresolved[i])) return;
      ++i;
      continue;
    }
    const std::size_t first = i;
    while (i < names.size() && !unresolved[i]) ++i;
    run.assign(std::make_move_iterator(paths.begin() + static_cast<std::ptrdiff_t>(first)),
               std::make_move_iterator(paths.begin() + static_cast<std::ptrdiff_t>(i)));
    bool stopped = false;
    fs_->removeEach(run, runSizes, [&](std::size_t step, const RuntimeError* failure) {
      sizes[first + step] = runSizes[step];
      stopped = !onStep(first + step, failure);
      return !stopped;
    });
    if (stopped) return;
  }
}

void FileSystem::removeEach(const std::vector<FsPath>& paths, std::vector<std::uint64_t>& sizes,
                            const StepDone& onStep) {
  sizes.assign(paths.size(), 0);
  eachStep(paths, onStep, [&](const FsPath& path) {
    const auto size = removeFile(path);
    sizes[static_cast<std::size_t>(&path - paths.data())] = size;
  });
}

void FileSystem::renameEach(const std::vector<RenameStep>& steps, const StepDone& onStep) {
  eachStep(steps, onStep, [&](const RenameStep& step) {
    if (step.keepReplaced) return renameKeeping(step);
    rename(step.from, step.to);
  });
}

void FileSystem::renameKeeping(const RenameStep& step) {
  // The file this copy was made from, when it was there: claimed aside (never replaced by
  // name, since a save may land under the name at any moment) and removed once the copy is in.
  std::optional<FsPath> duplicate;
  struct Release {
    std::optional<FsPath>& claim;
    ~Release() {
      if (claim) detail::releaseTemporaryName(claim->name());
    }
  } release{duplicate};
  auto keepAside = [&](const FsPath& file) {
    for (int taken = 0;; ++taken) {
      try {
        renameNoReplace(file, step.to.sibling(step.keptAs));
        break;
      } catch (const RuntimeError& e) {
        if (e.number() != err::kFileAlreadyExists || taken >= 8) throw;
        step.keptAs = detail::keptName(step.to.name(), taken + 1);
      }
    }
    step.kept = true;
  };
  for (int attempt = 0;; ++attempt) {
    try {
      renameNoReplace(step.from, step.to);
      // What it left behind is the file the copy holds too.
      if (duplicate) runtime::passOver([&] { removeFile(*duplicate); });
      return;
    } catch (const RuntimeError& e) {
      if (e.number() != err::kFileAlreadyExists || attempt >= 8) {
        // The copy is not in: the file it was made from goes back under its name (or beside
        // it, should that be taken), as it was.
        if (duplicate) {
          runtime::passOver([&] {
            std::string keptAs;
            putBack(*this, *duplicate, step.to, keptAs);
          });
        }
        throw;
      }
    }
    // The file there: the one this copy was made from goes, any other is kept beside it.
    const auto there = status(step.to);
    if (!there.exists) continue;
    auto isTheCopied = [&](const FileStatus& st) {
      return st.exists && st.isRegular && st.size == step.replaces.size &&
             st.writeSeconds == step.replaces.writeSeconds &&
             st.writeNanoseconds == step.replaces.writeNanoseconds;
    };
    if (!duplicate && isTheCopied(there)) {
      const FsPath claim = step.to.sibling(detail::newClaimName(step.to.name()));
      try {
        renameNoReplace(step.to, claim);
      } catch (const RuntimeError& e) {
        detail::releaseTemporaryName(claim.name());
        if (e.number() == err::kFileNotFound) continue;  // gone meanwhile
        throw;
      }
      // A save may have landed between the look and the claim: then it is that one.
      if (isTheCopied(status(claim))) {
        duplicate = claim;
      } else {
        try {
          keepAside(claim);
        } catch (const RuntimeError&) {
          runtime::passOver([&] {
            std::string keptAs;
            putBack(*this, claim, step.to, keptAs);
          });
          detail::releaseTemporaryName(claim.name());
          throw;
        }
        detail::releaseTemporaryName(claim.name());
      }
      continue;
    }
    keepAside(step.to);
  }
}

void FileSystem::removeEachClaimed(const std::vector<RemovalStep>& steps, const StepDone& onStep) {
  eachStep(steps, onStep, [&](const RemovalStep& step) { removeClaimed(step); });
}

// An inode number is unique only within its device, so both are compared. Whether either file
// exists is not looked at, which is why removeFileIfUnchanged tests that first.
bool sameContentAs(const FileStatus& now, const FileStatus& then) {
  return now.device == then.device && now.inode == then.inode && now.size == then.size &&
         now.writeSeconds == then.writeSeconds && now.writeNanoseconds == then.writeNanoseconds;
}

bool sameBytes(FileSystem& fs, const FsPath& one, const FsPath& other) {
  auto a = fs.openRead(one);
  auto b = fs.openRead(other);
  std::string x(1 << 16, '\0'), y(1 << 16, '\0');
  for (;;) {
    const auto n = a->read(x.data(), x.size());
    std::size_t m = 0;
    while (m < n) {
      const auto got = b->read(y.data() + m, n - m);
      if (got == 0) return false;
      m += got;
    }
    if (std::string_view(x.data(), n) != std::string_view(y.data(), n)) return false;
    if (n == 0) return b->read(y.data(), 1) == 0;
  }
}

void putBack(FileSystem& fs, const FsPath& claimed, const FsPath& path, std::string& keptAs) {
  for (int attempt = 0;; ++attempt) {
    const FsPath to =
        attempt == 0 ? path : path.sibling(detail::keptName(path.name(), attempt - 1));
    try {
      fs.renameNoReplace(claimed, to);
      if (attempt > 0) keptAs = to.name();
      return;
    } catch (const RuntimeError& e) {
      if (e.number() != err::kFileAlreadyExists || attempt >= 8) throw;
    }
  }
}

std::uint64_t FileSystem::removeClaimed(const RemovalStep& step) {
  // Not even the file that was copied by its looks: nothing to claim. (One that is gone
  // meanwhile is the claim's own 53.)
  const auto now = status(step.path);
  if (now.exists && (!now.isRegular || !sameContentAs(now, step.copied)))
    runtime::raise(err::kFileAlreadyOpen);
  const FsPath claimed = step.path.sibling(detail::newClaimName(step.path.name()));
  struct Release {
    std::string name;
    ~Release() { detail::releaseTemporaryName(name); }
  } release{claimed.name()};
  try {
    renameNoReplace(step.path, claimed);
  } catch (const RuntimeError& e) {
    // A claim name taken (by nobody: it is this process's own) or a source gone meanwhile.
    if (e.number() == err::kFileAlreadyExists) runtime::raise(err::kFileAlreadyOpen);
    throw;
  }
  bool same = false;
  try {
    same = sameContentAs(status(claimed), step.copied);
    if (same && step.leased) same = step.held != nullptr && !step.held->leaseBroken();
    // Without a lease, a write through a descriptor opened before the copy leaves no trace
    // in the file's size or times: the bytes themselves are compared.
    if (same && !step.leased && !step.copy.below.empty())
      same = sameBytes(*this, claimed, step.copy);
  } catch (const RuntimeError&) {
    // What could not be checked stays, and the line fails as the check did.
    putBack(*this, claimed, step.path, step.keptAs);
    throw;
  }
  if (!same) {
    putBack(*this, claimed, step.path, step.keptAs);
    runtime::raise(err::kFileAlreadyOpen);
  }
  try {
    return removeFile(claimed);
  } catch (const RuntimeError&) {
    // Not removed: the source stays under its own name, in both places as a copy leaves it.
    putBack(*this, claimed, step.path, step.keptAs);
    throw;
  }
}

namespace {

void createOneFolder(FileSystem& fs, const ResolvedPath& resolved, const FsPath& path) {
  if (resolved.isServer) runtime::raise(err::kBadFileNameOrNumber);
  if (resolved.isRoot) {
    runtime::raise(fs.status(path).isDirectory ? err::kFileAlreadyExists : err::kPathNotFound);
  }
  fs.createDirectory(path);
}

}  // namespace

void FileOperations::createFolder(std::string_view name) {
  auto resolved = resolveCatalogueName(name, roots_);
  FsPath path = confined(resolved);
  createOneFolder(*fs_, resolved, path);
  newFolders_.push_back(path);
}

void FileOperations::createLocalFolder(std::string_view name, bool allowRelative) {
  auto resolved = resolveName(name, roots_, allowRelative);
  createOneFolder(*fs_, resolved, localFile(name, allowRelative));
}

LineReader FileOperations::openText(std::string_view name, bool allowRelative,
                                    std::uint64_t limit) {
  return LineReader(fs_->openRead(localFile(name, allowRelative)), limit);
}

std::unique_ptr<WritableFile> FileOperations::openAppend(std::string_view name,
                                                         bool allowRelative) {
  return fs_->openAppend(localFile(name, allowRelative));
}

void FileOperations::appendText(std::string_view name, std::string_view text, bool allowRelative) {
  auto file = openAppend(name, allowRelative);
  file->write(text);
  // Closed by hand so that a failure to write the last data is raised; leaving it to the
  // destructor would not tell the caller.
  file->close();
}

std::vector<DirectoryEntry> FileOperations::listFolder(std::string_view name, bool allowRelative) {
  return fs_->listDirectory(localFile(name, allowRelative));
}

int FileOperations::removeStaleTemporaries(const FsPath& folder) {
  int removed = 0;
  for (const auto& entry : fs_->listDirectory(folder)) {
    const std::string& name = entry.name;
    if (entry.isDirectory || !detail::isStaleTemporary(name)) continue;
    // One that cannot be removed is left for a later pass (another may have removed it first).
    runtime::passOver([&] {
      const FsPath stale = folder.child(name);
      if (const auto original = detail::claimedName(name)) {
        // A source claimed by a pass that was killed before it removed (or put back) the file:
        // whether or not its copy was made, the file itself is kept.
        std::string keptAs;
        putBack(*fs_, stale, folder.child(*original), keptAs);
      } else {
        fs_->removeFile(stale);
      }
      ++removed;
    });
  }
  return removed;
}

std::vector<FsPath> FileOperations::takeNewFolders() {
  std::vector<FsPath> folders;
  // The swap leaves the member empty, so each folder is handed out once.
  folders.swap(newFolders_);
  return folders;
}

}  // namespace tarn::platform
