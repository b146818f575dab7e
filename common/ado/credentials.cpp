// The credentials file: found, checked for its owner and rights, read, and merged.
#include "common/ado/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/runtime/conversions.h"
#include "platform/hive.h"

namespace tarn::ado {

namespace {

constexpr off_t kMaxCredentialsBytes = 64 * 1024;

// Because this does not return, checkedContents can use fd and st right after a failed test
// without an else branch.
[[noreturn]] void refuse(const std::string& text) {
  throw DatabaseError(code::kUnspecified, text);
}

// A '\r' is dropped at the end only, so a file with CRLF line ends reads like one with LF: "UID =
// app\r" gives the value "app".
std::string trimmed(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
  return std::string(text.substr(b, e - b));
}

// The whole file, read from one descriptor whose owner and rights have been checked: what is
// checked is what is read.
std::string checkedContents(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    refuse("The credentials file " + path + " cannot be read: " + std::strerror(errno) + ".");
  // Closes the descriptor on every way out, the exceptions from refuse included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    refuse("The credentials file " + path + " cannot be read: " + std::strerror(errno) + ".");
  if (!S_ISREG(st.st_mode)) refuse("The credentials file " + path + " is not a plain file.");
  if (st.st_uid != ::geteuid())
    refuse("The credentials file " + path +
           " belongs to another user; it must be this user's own, readable by no one else.");
  // Any bit for group or others refuses the file: 0600 and 0400 pass, 0640 does not, since 0640 &
  // 0077 leaves 0040.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    refuse("The credentials file " + path + " may be read or changed by others (mode " + mode +
           "); it is not used. Make it readable by its owner only: chmod 600 " + path);
  }
  // A few entries of a line or two: anything this large is another file named by mistake, and
  // it is not read into memory whole.
  const auto tooLarge = [&] {
    refuse("The credentials file " + path + " is larger than a credentials file can be (" +
           std::to_string(kMaxCredentialsBytes) + " bytes at most); it is not used.");
  };
  // The size from fstat turns a large file away before a byte is read; the count in the loop below
  // catches one that grows meanwhile. Exactly 65536 bytes pass both tests.
  if (st.st_size > kMaxCredentialsBytes) tooLarge();
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      refuse("The credentials file " + path + " cannot be read: " + std::strerror(errno) + ".");
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kMaxCredentialsBytes)) tooLarge();
  }
  return text;
}

// Presence decides, not content: a key with an empty value still means that the string settles the
// sign-in itself.
bool givesSignIn(const ConnectionString& cs) {
  for (const char* key : {"UID", "PWD", "User ID", "Password", "Trusted_Connection"})
    if (cs.has(key)) return true;
  return false;
}

}  // namespace

// An empty variable counts as unset. `*namedBy` is left untouched when no name is found, so a
// caller must look at the result first.
std::string credentialsFile(std::string* namedBy) {
  if (const char* env = std::getenv("TARN_CREDENTIALS"); env != nullptr && *env != '\0') {
    if (namedBy) *namedBy = "TARN_CREDENTIALS";
    return env;
  }
  auto hive = platform::defaultHive();
  if (!hive) return "";
  platform::HiveKey key = 0;
  if (hive->openKey(kDatabaseKey, platform::key_access::kQueryValue, &key) !=
      platform::HiveStatus::Success)
    return "";
  platform::KeyCloser closer(*hive, key);
  std::string file = platform::textValue(*hive, key, kCredentialsValue);
  if (namedBy && !file.empty())
    *namedBy = std::string("the setting ") + kCredentialsValue + " under " + kDatabaseKey;
  return file;
}

std::optional<Credentials> readCredentials(const std::string& path, const std::string& dataSource) {
  const std::string text = checkedContents(path);
  std::optional<Credentials> found;
  // True while the lines belong to the wanted section. found is filled whenever this is true, so
  // the found-> below does not meet an empty optional. The loop goes on to the end of the file
  // after a match, so a second entry or a malformed line further down is still refused.
  bool inEntry = false;
  int lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = trimmed(std::string_view(text).substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    const auto where = [&] { return path + " line " + std::to_string(lineNumber); };
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') refuse("The credentials file " + where() + ": a [ without its ].");
      const std::string name = trimmed(std::string_view(line).substr(1, line.size() - 2));
      inEntry = runtime::equalsNoCase(name, dataSource);
      if (inEntry && found)
        refuse("The credentials file " + where() + ": a second entry for " + dataSource + ".");
      if (inEntry) found = Credentials{};
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      refuse("The credentials file " + where() + ": expected KEY = VALUE or [DATA SOURCE].");
    const std::string key = trimmed(std::string_view(line).substr(0, eq));
    // Keys are checked before the section is looked at, so an unknown key in another data source's
    // entry refuses the file too.
    if (!runtime::equalsNoCase(key, "UID") && !runtime::equalsNoCase(key, "PWD"))
      refuse("The credentials file " + where() + ": the key " + key +
             " is not one it knows (UID, PWD).");
    if (!inEntry) continue;
    // The first '=' divides the line, so PWD = a=b gives the password "a=b". A key given twice
    // keeps its later value.
    std::string value = trimmed(std::string_view(line).substr(eq + 1));
    (runtime::equalsNoCase(key, "UID") ? found->user : found->password) = std::move(value);
  }
  return found;
}

std::string withCredentials(const ConnectionString& cs, bool* userGiven) {
  const bool given = givesSignIn(cs);
  if (userGiven) *userGiven = given;
  // Sign-in keys in the string win over the file, and without a DSN there is no name to look up;
  // in both cases the file is not opened.
  if (given || !cs.has("DSN")) return cs.text;
  const std::string file = credentialsFile();
  if (file.empty()) return cs.text;
  const auto entry = readCredentials(file, cs.get("DSN"));
  if (!entry) return cs.text;
  if (userGiven) *userGiven = !entry->user.empty();
  // Semicolons and blanks at the end are cut so that one ';' stands before the added keys: "DSN=X;
  // " with the user app becomes "DSN=X;UID=app".
  std::string text = cs.text;
  while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
  if (!entry->user.empty()) text += ";UID=" + ConnectionString::quoted(entry->user);
  if (!entry->password.empty()) text += ";PWD=" + ConnectionString::quoted(entry->password);
  return text;
}

}  // namespace tarn::ado
