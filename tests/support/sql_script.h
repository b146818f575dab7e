// The catalogue's T-SQL scripts for tests: a script's batches split at its GO lines, run on a
// connection, and every row of a query read back. Shared by the suites that load the catalogue
// or Velm schemas into the embedded engine (reports, console).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"

namespace tarn::test {

// The batches of the script file at `path`, split at lines holding only GO.
inline std::vector<std::string> scriptBatches(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::string> batches;
  std::string line, current;
  while (std::getline(in, line)) {
    std::string word = line;
    while (!word.empty() && (word.back() == '\r' || word.back() == ' ')) word.pop_back();
    while (!word.empty() && word.front() == ' ') word.erase(0, 1);
    if (runtime::equalsNoCase(word, "GO")) {
      if (current.find_first_not_of(" \r\n\t") != std::string::npos) batches.push_back(current);
      current.clear();
    } else {
      current += line + "\n";
    }
  }
  if (current.find_first_not_of(" \r\n\t") != std::string::npos) batches.push_back(current);
  return batches;
}

inline void runScript(ado::Connection& db, const std::string& path) {
  for (const std::string& batch : scriptBatches(path)) db.Execute(batch);
}

using Rows = std::vector<std::vector<runtime::Variant>>;

// Every row of the first rowset of `sql`.
inline Rows queryRows(ado::Connection& db, const std::string& sql) {
  std::shared_ptr<ado::Recordset> rs = db.Execute(sql);
  Rows rows;
  while (rs->State() == ado::adStateOpen && !rs->EOF_()) {
    std::vector<runtime::Variant> row;
    for (std::size_t c = 0; c < rs->columns().size(); ++c) {
      row.push_back(rs->value(runtime::Variant(static_cast<std::int32_t>(c))));
    }
    rows.push_back(std::move(row));
    rs->MoveNext();
  }
  return rows;
}

}  // namespace tarn::test
