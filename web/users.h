// The users of tarn-console: a text file of "name:hash" lines, the hash an argon2id string from
// libsodium. The console reads the file at each login, so a user added with
// `tarn-console adduser` can log in without a restart. Any thread may call these.
#pragma once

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

// True when `file` has a line for `user` whose hash the password matches. A missing file has no
// users. Raises UsersError when the file exists but cannot be read.
bool checkPassword(const std::string& file, const std::string& user, const std::string& password);

// Adds the user, or replaces the hash of the line that names it; the file is written whole to a
// new file beside it, readable by its owner only, and then put in its place. Raises UsersError.
void setPassword(const std::string& file, const std::string& user, const std::string& password);

}  // namespace tarn::web
