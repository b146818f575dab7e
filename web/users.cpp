#include "web/users.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace tarn::web {

namespace {

void needSodium() {
  if (sodium_init() < 0) throw UsersError("the password library cannot start");
}

std::string randomText() {
  needSodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The file's lines; its status goes to `status` (zeroed for a missing file). A file others may
// open is refused before a byte of it is read.
std::vector<std::string> readLines(const std::string& file, struct stat* status = nullptr) {
  if (status != nullptr) *status = {};
  // Never through a link: whoever could put one in the file's place would choose the hashes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP)
      throw UsersError("the users file " + file +
                       " is a symbolic link; name the file itself (its hashes decide who logs in)");
    throw UsersError("cannot read " + file + ": " + std::strerror(errno));
  }
  struct stat st {};
  std::string text;
  try {
    if (::fstat(fd, &st) != 0)
      throw UsersError("cannot read " + file + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw UsersError(file + " is not a plain file");
    checkPrivate(file, st.st_mode);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
      throw UsersError("the users file " + file +
                       " belongs to another user, who could choose who logs in; make it this "
                       "program's own with: chown " +
                       std::to_string(::geteuid()) + " " + file);
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw UsersError("cannot read " + file + ": " + std::strerror(errno));
      if (n == 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (status != nullptr) *status = st;
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The name of a "name:hash" line, and its hash.
bool splitLine(const std::string& line, std::string& name, std::string& hash) {
  // The first colon ends the name, which is why validUserName refuses one. On false, `name` and
  // `hash` keep their earlier values.
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  name = line.substr(0, colon);
  hash = line.substr(colon + 1);
  return true;
}

}  // namespace

bool validUserName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// The result holds its own salt and limits, so verifying needs nothing but this string and the
// password.
std::string hashPassword(const std::string& password) {
  needSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw UsersError("not enough memory to hash the password");
  return hash;
}

void checkPrivate(const std::string& file, mode_t mode) {
  // The group may read (a service group), never write; others may do neither.
  if ((mode & (S_IWGRP | S_IRWXO)) == 0) return;
  throw UsersError("the users file " + file +
                   " may be read or written by other users, and it holds the password hashes; "
                   "make it private with: chmod 600 " +
                   file);
}

bool checkPassword(const std::string& file, const std::string& user, const std::string& password) {
  needSodium();
  std::string name, hash;
  for (const std::string& line : readLines(file)) {
    if (!splitLine(line, name, hash) || name != user) continue;
    // The first line naming the user decides; later ones are not tried.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  }
  return false;
}

void setPassword(const std::string& file, const std::string& user, const std::string& password) {
  if (!validUserName(user))
    throw UsersError("a user name must not be empty or hold \":\" or a control character");
  const std::string entry = user + ":" + hashPassword(password);
  std::ostringstream text;
  bool replaced = false;
  std::string name, hash;
  for (const std::string& line : readLines(file)) {
    if (splitLine(line, name, hash) && name == user) {
      if (!replaced) text << entry << "\n";
      replaced = true;
    } else {
      text << line << "\n";
    }
  }
  if (!replaced) text << entry << "\n";

  const std::string fresh = file + ".new";
  // Created afresh: a FILE.new already there (left by an interrupted run, or planted as a link
  // to some other file) is neither followed nor written over.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int openErrno = errno;
    if (openErrno == EEXIST)
      throw UsersError(fresh +
                       " is in the way (left by an interrupted change, or put there by "
                       "someone else); look at it, remove it and try again");
    throw UsersError("cannot write " + fresh + ": " + std::strerror(openErrno));
  }
  const std::string content = text.str();
  bool written = ::fchmod(fd, 0600) == 0;
  for (std::size_t at = 0; written && at < content.size();) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      written = false;
    else
      at += static_cast<std::size_t>(n);
  }
  if (written) written = ::fsync(fd) == 0;
  const int writeErrno = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(fresh.c_str());
    throw UsersError("cannot write " + fresh + ": " + std::strerror(writeErrno));
  }
  if (std::rename(fresh.c_str(), file.c_str()) != 0) {
    const int renameErrno = errno;
    ::unlink(fresh.c_str());
    throw UsersError("cannot replace " + file + ": " + std::strerror(renameErrno));
  }
}

UsersFile::UsersFile(std::string file) : file_(std::move(file)) {
  // Nobody knows this password, and its hash takes the work of a real one to check.
  nobody_ = hashPassword(randomText());
}

namespace {

long long nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

bool UsersFile::reload(bool force) {
  // A look at the file's status first: it is read again only when that changed. A file that
  // cannot be taken counts as one without users until it changes again.
  struct stat st {};
  std::string failure;
  int error = 0;
  if (::lstat(file_.c_str(), &st) != 0) {
    error = errno;
    if (error != ENOENT) failure = "cannot read " + file_ + ": " + std::strerror(error);
    st = {};
  }
  const Stamp now{
      st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim), error};
  if (loaded_ && !force && now == stamp_) return false;
  auto entries = std::make_shared<Entries>();
  if (failure.empty()) {
    try {
      std::string name, hash;
      for (const std::string& line : readLines(file_))
        if (splitLine(line, name, hash)) entries->emplace(name, hash);  // a name's first line
    } catch (const UsersError& e) {
      failure = e.what();
      entries->clear();
    }
  }
  entries_ = std::move(entries);
  failure_ = std::move(failure);
  stamp_ = now;
  if (loaded_) unswept_ = true;
  loaded_ = true;
  return true;
}

std::shared_ptr<const UsersFile::Entries> UsersFile::entries() {
  std::lock_guard lock(mutex_);
  reload();
  if (!failure_.empty()) throw UsersError(failure_);
  return entries_;
}

std::optional<std::string> UsersFile::refresh(bool force, std::shared_ptr<const Entries>* entries) {
  std::lock_guard lock(mutex_);
  reload(force);
  if (entries != nullptr) *entries = entries_;
  // A change that entries() read first is told here all the same.
  if (!unswept_) return std::nullopt;
  unswept_ = false;
  return failure_;
}

std::string UsersFile::check(const std::string& user, const std::string& password) {
  std::shared_ptr<const Entries> all;
  try {
    all = entries();
  } catch (const UsersError&) {
    // The same work as for any refused name before the failure goes up.
    ++checks_;
    // Only the time it takes matters: the hash is nobody's.
    [[maybe_unused]] const int answer =
        crypto_pwhash_str_verify(nobody_.c_str(), password.data(), password.size());
    throw;
  }
  const auto it = all->find(user);
  const bool known = it != all->end();
  const std::string& hash = known ? it->second : nobody_;
  ++checks_;
  const bool match = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  return known && match ? hash : std::string();
}

}  // namespace tarn::web
