// Fixtures of the access-layer tests: a temporary folder removed afterwards, and an ODBC
// configuration of the tests' own (odbc.ini in that folder, found through ODBCINI).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tarn::test {

class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarn-ado-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `text` as the odbc.ini of this test program and points unixODBC at it. Call before the
// first ODBC call of the program: the driver manager reads the variable when it needs the file.
inline void useOdbcIni(const TempFolder& folder, const std::string& text) {
  const std::string path = folder.file("odbc.ini");
  std::ofstream(path) << text;
  ::setenv("ODBCINI", path.c_str(), 1);
}

}  // namespace tarn::test
