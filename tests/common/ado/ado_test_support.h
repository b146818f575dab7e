// Fixtures of the access-layer tests: an ODBC configuration of the tests' own (odbc.ini in a
// temporary folder, found through ODBCINI).
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace tarn::test {

// Writes `text` as the odbc.ini of this test program and points unixODBC at it. Call before the
// first ODBC call of the program: the driver manager reads the variable when it needs the file.
inline void useOdbcIni(const TempFolder& folder, const std::string& text) {
  const std::string path = folder.file("odbc.ini");
  std::ofstream(path) << text;
  ::setenv("ODBCINI", path.c_str(), 1);
}

}  // namespace tarn::test
