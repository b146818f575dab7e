// Signing in to a data source with a user name and password that never appear on a command line,
// in odbc.ini or in a log: the credentials file, readable by its owner alone, holds one entry per
// data source, and the ODBC route merges the entry into a DSN=NAME connection string as it opens.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/ado/provider.h"

namespace tarn::ado {

// The hive value that names the credentials file when TARN_CREDENTIALS does not.
inline constexpr const char* kDatabaseKey = "Software\\Corvane\\Tarn\\Database";
inline constexpr const char* kCredentialsValue = "CredentialsFile";

struct Credentials {
  std::string user;
  std::string password;
};

// The credentials file in use: TARN_CREDENTIALS, else the hive's CredentialsFile, else none ("").
// `namedBy` receives where the name came from, for messages.
std::string credentialsFile(std::string* namedBy = nullptr);

// Reads the entry of `dataSource` (names compare without regard to case) from the file at `path`:
//
//   [VELMTARN]
//   UID = tarn_app
//   PWD = the password
//
// Blank lines and lines starting with '#' or ';' are passed over; a value runs to the end of its
// line, blanks around it dropped. Raises DatabaseError (kUnspecified) when the file cannot be
// read, belongs to another user, may be read or written by anyone but its owner, is larger than
// 64 KiB, or holds a line it cannot read; the message names the file and says what to do. No entry: nullopt.
std::optional<Credentials> readCredentials(const std::string& path, const std::string& dataSource);

// `cs` with the credentials file's user name and password for its data source added, when it
// names one (DSN=NAME), gives neither a user nor a password itself, and the file has an entry for
// it; otherwise `cs` as it is. `userGiven` (when given) says whether the result names a user.
std::string withCredentials(const ConnectionString& cs, bool* userGiven = nullptr);

}  // namespace tarn::ado
