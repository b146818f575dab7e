/*
 * Turns names and errno values into confined paths and Basic error numbers, and builds the
 * copying, deleting, folder and line-reading operations on the FileSystem primitives. A name goes
 * through resolveCatalogueName or resolveName into an FsPath, which keeps its root beside the rest
 * so that the primitives can hold a lookup inside it. FileOperations then hands that path to its
 * FileSystem. Its one changing state is the list of folders createFolder made, kept until
 * takeNewFolders hands it on.
 */
#include "platform/filesystem.h"

#include <cerrno>
#include <optional>
#include <string>

#include "common/runtime/error.h"
#include "platform/copy_batch.h"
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
  // The folder above a root lies outside the confinement, so it comes back as a plain path without
  // a root: root "/srv/x" gives "/srv".
  if (below.empty()) return FsPath(parentText(root));
  auto pos = below.find_last_of('/');
  return FsPath(root, pos == std::string::npos ? std::string() : below.substr(0, pos));
}

std::string FsPath::name() const {
  return lastComponent(below.empty() ? root : below);
}

FsPath FsPath::sibling(const std::string& otherName) const {
  FsPath folder = parent();
  // A bare name has "." as its parent; answering with the other name alone keeps "./" from being
  // put before it, while "./a" keeps its prefix.
  if (folder.root.empty() && folder.below == "." && below.find('/') == std::string::npos)
    return FsPath(otherName);
  if (folder.below.empty() && !folder.root.empty()) return FsPath(folder.root, otherName);
  if (folder.root.empty())
    return FsPath(folder.below == "/" ? "/" + otherName : folder.below + "/" + otherName);
  return FsPath(folder.root, folder.below + "/" + otherName);
}

std::uint64_t WritableFile::copyFrom(ReadableFile& from) {
  std::uint64_t copied = 0;
  std::string chunk(1 << 20, '\0');
  for (;;) {
    auto n = from.read(chunk.data(), chunk.size());
    if (n == 0) return copied;
    write(std::string_view(chunk.data(), n));
    copied += n;
  }
}

// ---- line reading -----------------------------------------------------------------------

bool LineReader::fill() {
  if (eof_) return false;
  // Dropping the text already handed out moves every later index, so a caller must keep positions
  // as offsets from pos_ across this call.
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
        // fill() may move the buffer, so the CR's place is kept relative to pos_. With "ab\r"
        // buffered and "\ncd" read next, the search resumes at 2, finds the CR again and now sees
        // the LF, so that the pair ends one line and not two.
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
    // All that is buffered has been searched without a line end, so after a refill only the new
    // bytes are looked at.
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

FsPath FileOperations::catalogueFile(std::string_view name) const {
  auto resolved = resolveCatalogueName(name, roots_);
  return FsPath(resolved.root, resolved.below);
}

FsPath FileOperations::localFile(std::string_view name, bool allowRelative) const {
  auto resolved = resolveName(name, roots_, allowRelative);
  if (!resolved.root.empty()) return FsPath(resolved.root, resolved.below);
  return FsPath(resolved.path);
}

void FileOperations::copyFile(std::string_view source, std::string_view destination) {
  CopyBatch batch(*this);
  batch.add(source, destination);
  std::optional<runtime::RuntimeError> failure;
  batch.commit([&](std::size_t, const runtime::RuntimeError& e) {
    // The failure is kept and thrown after commit() has returned, so no exception crosses the
    // batch's own work.
    failure = e;
    return false;
  });
  if (failure) throw *failure;
}

std::uint64_t FileOperations::deleteFile(std::string_view name) {
  return fs_->removeFile(catalogueFile(name));
}

void FileSystem::renameEach(const std::vector<RenameStep>& steps, const StepDone& onStep) {
  eachStep(steps, onStep, [&](const RenameStep& step) { rename(step.from, step.to); });
}

void FileSystem::removeEachIfUnchanged(const std::vector<RemovalStep>& steps,
                                       const StepDone& onStep) {
  eachStep(steps, onStep,
           [&](const RemovalStep& step) { removeFileIfUnchanged(step.path, step.copied); });
}

// An inode number is unique only within its device, so both are compared. Whether either file
// exists is not looked at, which is why removeFileIfUnchanged tests that first.
bool sameContentAs(const FileStatus& now, const FileStatus& then) {
  return now.device == then.device && now.inode == then.inode && now.size == then.size &&
         now.writeSeconds == then.writeSeconds && now.writeNanoseconds == then.writeNanoseconds;
}

std::uint64_t FileSystem::removeFileIfUnchanged(const FsPath& path, const FileStatus& copied) {
  const auto now = status(path);
  // One that is gone meanwhile is the deletion's own 53.
  if (now.exists && !sameContentAs(now, copied)) runtime::raise(err::kFileAlreadyOpen);
  return removeFile(path);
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
  FsPath path(resolved.root, resolved.below);
  createOneFolder(*fs_, resolved, path);
  // Reached only when the folder was made, since createOneFolder raises otherwise; a folder that
  // existed before is not recorded.
  newFolders_.push_back(path);
}

void FileOperations::createLocalFolder(std::string_view name, bool allowRelative) {
  auto resolved = resolveName(name, roots_, allowRelative);
  createOneFolder(*fs_, resolved, localFile(name, allowRelative));
}

LineReader FileOperations::openText(std::string_view name, bool allowRelative) {
  return LineReader(fs_->openRead(localFile(name, allowRelative)));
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
      // A folder that is the root itself has an empty below, and joining with a slash would give
      // "/name" instead of "name".
      fs_->removeFile(folder.below.empty() && !folder.root.empty()
                          ? FsPath(folder.root, name)
                          : FsPath(folder.root, folder.below + "/" + name));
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
