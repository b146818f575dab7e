// A folder of its own for one test, removed with everything in it at the end, small helpers to
// lay out and inspect files in it, an environment variable set for one scope, and the quoting of
// a shell word for tests that run a program. Shared by the suites that touch real files: file
// system, policy manager, registry, reports, console, hosts and tools.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarn::test {

class TempFolder {
 public:
  // Made under `base` when given, else under $TMPDIR, else under /tmp; only its owner may enter.
  explicit TempFolder(const std::string& base = {}) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = !base.empty() ? base : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = parent + "/tarn-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a test folder under " + parent);
    path_ = pattern;
  }
  // Removal passes over what it cannot remove: a test that locked a folder inside unlocks it
  // before the end if it wants it gone.
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // `name` may hold slashes: "unc/FS01/DATA/a.txt".
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `content` as the whole file, making the folders on the way.
inline void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The bytes of the file. A file that cannot be read throws, so a test expecting some text of a
// file that was never written fails by saying so.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text as one single-quoted word of a POSIX shell, for tests that run a program.
inline std::string shellWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// The names of the entries of a folder (not recursive), sorted, each followed by ";".
inline std::string listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& n : names) text += n + ";";
  return text;
}

// Sets an environment variable for one scope and puts back what was there (a value, or none)
// when the scope ends, however the test leaves it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    set(value);
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the variable again within the scope; the end still restores the value from before.
  void set(const std::string& value) { ::setenv(name_.c_str(), value.c_str(), 1); }
  void unset() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace tarn::test
