// Where the tests find component libraries: the test-only ones in the build's tests/lib, and
// private copies of the product's for tests whose components write beside their own library file
// (the report component's log), so that nothing a test does lands in the build's lib/.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "tests/support/temp_folder.h"

namespace tarn::test {

// The build folder the suite runs from (TARN_BUILD_DIR, set by CTest); throws when unset.
inline std::string buildDir() {
  const char* build = std::getenv("TARN_BUILD_DIR");
  if (build == nullptr || *build == '\0') throw std::runtime_error("TARN_BUILD_DIR is not set");
  return build;
}

// The folder of the test-only component libraries (TarnProbe, ...).
inline std::string testComponentFolder() {
  return buildDir() + "/tests/lib";
}

// Puts the file `from` at `to` as a second link where the file system allows, else as a copy: a
// program or library run from there takes `to` as its own file.
inline void linkOrCopy(const std::string& from, const std::string& to) {
  std::error_code linkFailed;
  std::filesystem::create_hard_link(from, to, linkFailed);
  if (linkFailed) std::filesystem::copy_file(from, to);
}

// lib/ inside `folder`, holding the named product component libraries (lib<name>.so from the
// build's lib/), linked where the file system allows and copied otherwise. A component loaded
// from there finds its own folder, and the libraries it links, in the copy.
inline std::string componentCopy(const TempFolder& folder,
                                 std::initializer_list<const char*> libraries) {
  namespace fs = std::filesystem;
  const std::string lib = folder.file("lib");
  fs::create_directories(lib);
  for (const char* name : libraries) {
    const std::string file = "lib" + std::string(name) + ".so";
    linkOrCopy(buildDir() + "/lib/" + file, lib + "/" + file);
  }
  return lib;
}

}  // namespace tarn::test
