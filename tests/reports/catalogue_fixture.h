// A small catalogue for the report tests: the catalogue script loaded into a database and six
// files on two partitions (two of them duplicates, one owned by O'Brien, one without extension).
// Used by the embedded-engine tests and the tarn-host page script tests of the report component.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"

namespace tarn::reports::fixture {

// The source tree: TARN_SOURCE_DIR when the test runner sets it, else the tree this test was
// configured from.
inline std::string sourceDir() {
  const char* source = std::getenv("TARN_SOURCE_DIR");
  return source && *source ? source : TARN_REPORTS_SOURCE_DIR;
}

// The catalogue script's batches, split at its GO lines.
inline std::vector<std::string> catalogueBatches() {
  std::ifstream in(sourceDir() + "/catalogue/catalogue.sql");
  EXPECT_TRUE(in.good()) << "catalogue/catalogue.sql";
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

inline void loadSeededCatalogue(ado::Connection& db) {
  for (const std::string& batch : catalogueBatches()) db.Execute(batch);
  db.Execute(
      "INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName) VALUES (0x01, "
      "'Group One')");
  db.Execute(
      "INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName, ShareName) "
      "VALUES (0x01, 'SRV1', 'D:', 'data')");
  db.Execute(
      "INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName, ShareName) "
      "VALUES (0x01, 'NAS2', 'vol0', 'vol0')");
  db.Execute(
      "INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner, "
      "OwnerDomain, CreationTime, AccessTime, WriteTime) VALUES "
      "(1, '\\Temp\\', 'report', '.tmp', 2097152, 'jsmith', 'CORP', '03/06/2001 23:59:59', "
      "'03/07/2001 08:00:00', '03/07/2001 14:05:09'),"
      "(1, '\\Temp\\', 'README', NULL, 10, 'mary', 'CORP', '03/07/2001', '03/05/2001', "
      "'03/08/2001'),"
      "(2, '\\Share\\Docs\\', 'plan', '.doc', 524288, 'O''Brien', 'CORP', '03/08/2001', "
      "'04/01/2001', '05/01/2001'),"
      "(2, '\\Backup\\', 'report', '.tmp', 2097152, 'jsmith', 'CORP', '03/06/2001', "
      "'03/06/2001', '03/06/2001'),"
      "(1, '\\Temp\\', 'reports', '.txt', 100, 'jsmith', 'CORP', '02/01/2001', '02/01/2001', "
      "'02/01/2001'),"
      "(2, '\\Music\\', 'song', '.mp3', 5242880, 'maryann', 'CORP', '01/01/2001', "
      "'01/02/2001', '01/03/2001')");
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

}  // namespace tarn::reports::fixture
