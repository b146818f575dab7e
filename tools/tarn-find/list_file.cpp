/*
 * Builds a list under a hidden temporary name and lets it appear under its real name only when it
 * is whole. The constructor claims the hidden name, write() gathers text in memory and writeOut()
 * hands it to the descriptor in large pieces. commit() has to be the last call, because the
 * destructor removes the hidden file while committed_ is still false.
 */
#include "tools/tarn-find/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarn::tools::find {

namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string reason() {
  return std::strerror(errno);
}

}  // namespace

ListFile::ListFile(std::string path) : path_(std::move(path)) {
  // lstat() does not follow links, so even a symbolic link whose target is gone counts as an
  // existing list.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0)
    throw ListFailed("the list " + path_ +
                     " exists already; name a new one (a list may be the only record of an "
                     "earlier move, for its undo)");
  const std::string folder = folderOf(path_);
  const std::string base =
      path_.substr(path_.rfind('/') == std::string::npos ? 0 : path_.rfind('/') + 1);
  // The hidden file sits in the list's own folder because link() cannot cross file systems. For
  // /a/b.csv and process 42 it is /a/.b.csv.tarn-find-42.tmp.
  hidden_ = (folder == "/" ? "" : folder) + "/." + base + ".tarn-find-" +
            std::to_string(::getpid()) + ".tmp";
  fd_ = ::open(hidden_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) throw ListFailed("cannot write the list " + path_ + ": " + reason());
  pending_.reserve(1 << 16);
}

ListFile::~ListFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !hidden_.empty()) ::unlink(hidden_.c_str());
}

void ListFile::write(const std::string& text) {
  pending_ += text;
  if (pending_.size() >= (1 << 16)) writeOut();
}

void ListFile::writeOut() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ListFailed("cannot write the list " + path_ + ": " + reason());
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

void ListFile::commit() {
  writeOut();
  if (::fsync(fd_) != 0) throw ListFailed("cannot write the list " + path_ + ": " + reason());
  ::close(fd_);
  // Keeps the destructor from closing the same descriptor number again.
  fd_ = -1;
  // link() never replaces: a list made meanwhile by someone else stays as it is.
  if (::link(hidden_.c_str(), path_.c_str()) != 0)
    throw ListFailed("cannot name the list " + path_ + ": " + reason());
  committed_ = true;
  ::unlink(hidden_.c_str());
  // Syncing the folder makes the new name durable; a failure here is passed over, since the list
  // is already in place.
  const int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace tarn::tools::find
