// Databases for the console component's tests: an embedded catalogue made with the catalogue
// script and a Velm database made with the Velm script, in the test's own folder.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "common/ado/ado.h"
#include "tests/support/sql_script.h"

namespace tarn::console::fixture {

// The source tree: TARN_SOURCE_DIR when the test runner sets it, else the tree this test was
// configured from.
inline std::string sourceDir() {
  const char* source = std::getenv("TARN_SOURCE_DIR");
  return source && *source ? source : TARN_CONSOLE_SOURCE_DIR;
}

inline std::string embedded(const std::string& file) {
  return "Provider=TarnEmbedded;Data Source=" + file + ";Create=True";
}

// A new database at `file`, with the script `script` (relative to the source tree) run on it
// unless empty.
inline std::shared_ptr<ado::Connection> database(const std::string& file,
                                                 const std::string& script) {
  auto db = std::make_shared<ado::Connection>();
  db->Open(embedded(file));
  if (!script.empty()) test::runScript(*db, sourceDir() + "/" + script);
  return db;
}

}  // namespace tarn::console::fixture
