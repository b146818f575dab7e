/*
 * Reads and rewrites the file of user names and password hashes. Checking a password reads the
 * file afresh, finds the user's line and lets libsodium verify the hash; setting one builds the
 * whole new content in memory, writes it to a second file and renames that over the first. Nothing
 * is cached between calls, and failures are raised as UsersError.
 */
#include "web/users.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarn::web {

namespace {

void needSodium() {
  if (sodium_init() < 0) throw UsersError("the password library cannot start");
}

std::vector<std::string> readLines(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // A missing file counts as empty, which lets setPassword create it for the first user.
    if (errno == ENOENT) return {};
    throw UsersError("cannot read " + file + ": " + std::strerror(errno));
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // getline also stops at the end of the file; bad() tells a real read error from that.
  if (in.bad()) throw UsersError("cannot read " + file);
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
      // The new entry takes the place of the first match and further matches are dropped: ann,
      // bob, ann becomes ann, bob. Lines without a colon are kept.
      if (!replaced) text << entry << "\n";
      replaced = true;
    } else {
      text << line << "\n";
    }
  }
  if (!replaced) text << entry << "\n";

  const std::string fresh = file + ".new";
  // With this mask a newly created file gets mode 0600. The mask belongs to the whole process, so
  // it is put back at once.
  const mode_t before = ::umask(077);
  std::FILE* out = std::fopen(fresh.c_str(), "wb");
  ::umask(before);
  if (out == nullptr) throw UsersError("cannot write " + fresh + ": " + std::strerror(errno));
  const std::string content = text.str();
  // fflush hands the data to the system and fsync then forces it to disk, so the rename cannot
  // install content that is not yet stored.
  const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size() &&
                       std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
  const int writeErrno = errno;
  // fclose stands first in the condition so that the file is closed even when writing failed.
  if (std::fclose(out) != 0 || !written) {
    std::remove(fresh.c_str());
    throw UsersError("cannot write " + fresh + ": " + std::strerror(writeErrno));
  }
  // The rename swaps the file in one step, so a login reading meanwhile sees either the old
  // content or the new, not a part.
  if (std::rename(fresh.c_str(), file.c_str()) != 0) {
    const int renameErrno = errno;
    std::remove(fresh.c_str());
    throw UsersError("cannot replace " + file + ": " + std::strerror(renameErrno));
  }
}

}  // namespace tarn::web
