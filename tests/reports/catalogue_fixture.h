// A small catalogue for the report tests: the catalogue script loaded into a database and six
// files on two partitions (two of them duplicates, one owned by O'Brien, one without extension).
// Used by the embedded-engine tests and the tarn-host page script tests of the report component.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "tests/support/sql_script.h"

namespace tarn::reports::fixture {

// The source tree: TARN_SOURCE_DIR when the test runner sets it, else the tree this test was
// configured from.
inline std::string sourceDir() {
  const char* source = std::getenv("TARN_SOURCE_DIR");
  return source && *source ? source : TARN_REPORTS_SOURCE_DIR;
}

// The catalogue script's batches, split at its GO lines.
inline std::vector<std::string> catalogueBatches() {
  return test::scriptBatches(sourceDir() + "/catalogue/catalogue.sql");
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

using test::queryRows;
using test::Rows;

}  // namespace tarn::reports::fixture
