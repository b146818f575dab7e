// The users of tarn-console: a text file of "name:hash" lines, the hash an argon2id string from
// libsodium. The console reads the file again whenever it changes, so a user added with
// `tarn-console adduser` can log in without a restart, and a changed or removed user's sessions
// end. A file that users other than its owner (and its group, for reading) may open is refused:
// it holds the hashes. Any thread may call these.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarn::web {

// Why a users file could not be read or written, or a name is not one it can hold.
class UsersError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A name a line can hold: not empty, no ":", no control character.
bool validUserName(const std::string& name);

// The argon2id string for `password` (interactive limits, a fresh salt).
std::string hashPassword(const std::string& password);

// Raises UsersError, saying how to mend it, when the file's mode lets users other than its owner
// write it or lets others read it.
void checkPrivate(const std::string& file, mode_t mode);

// True when `file` has a line for `user` whose hash the password matches. A missing file has no
// users. Raises UsersError when the file exists but cannot be read.
bool checkPassword(const std::string& file, const std::string& user, const std::string& password);

// Adds the user, or replaces the hash of the line that names it; the file is written whole to a
// new file FILE.new beside it, created afresh (never through a link or over a file already there)
// and readable by its owner only, and then put in its place. Raises UsersError.
void setPassword(const std::string& file, const std::string& user, const std::string& password);

// The users file as the console holds it: read again when its identity, size or times change,
// each check of a login the same work (one hash check) whether the name is known or not.
class UsersFile {
 public:
  explicit UsersFile(std::string file);

  using Entries = std::map<std::string, std::string, std::less<>>;  // name -> hash

  // The entries now, read again if the file changed since the last look. Raises UsersError when
  // the file cannot be read or is not private; a missing file has no users.
  std::shared_ptr<const Entries> entries();
  // When the file changed since the last look (which reads it again; `force` reads it again
  // whatever its status says, as for a SIGHUP): why it cannot be taken, or an empty text; nothing
  // when it did not change. `entries` receives the entries now (none for a file not taken).
  std::optional<std::string> refresh(bool force = false,
                                     std::shared_ptr<const Entries>* entries = nullptr);

  // One hash check: against the user's hash, or a hash of nobody's password for a name the file
  // does not hold. Returns the hash that matched, or an empty text.
  std::string check(const std::string& user, const std::string& password);

  // Hash checks done so far (the tests compare the work of a known and an unknown name).
  std::size_t checksDone() const { return checks_; }

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    long long modified = 0, changed = 0;
    int error = 0;  // why the status could not be had
    bool operator==(const Stamp&) const = default;
  };
  // Reads the file again when its status changed (or whatever it says, with `force`); true when
  // it was read.
  bool reload(bool force = false);

  std::string file_;
  std::string nobody_;  // the hash an unknown name is checked against
  std::mutex mutex_;
  Stamp stamp_;
  bool loaded_ = false;
  // A change read (by a login's check, say) that refresh() has not told of yet: the sessions of
  // the users it changed are still to be ended.
  bool unswept_ = false;
  std::shared_ptr<const Entries> entries_;
  std::string failure_;  // why the file as it is now cannot be taken
  std::atomic<std::size_t> checks_{0};
};

}  // namespace tarn::web
