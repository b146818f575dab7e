// What the suites of the production route share: the server TARN_TDS_CONNECTION names (a
// connection string with its user and password, or DSN=NAME with a credentials file), the
// catalogue's schema loaded there once per suite, and the suite's own rows, which each test
// removes and writes again and never mixes with anyone else's: files of the computer kComputer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "tests/support/sql_script.h"

namespace tarn::tds {

inline constexpr const char* kComputer = "TARNTDS1";
inline constexpr const char* kGroupId = "0x5441524E544453000000000000000001";

inline std::string server(const char* variable = "TARN_TDS_CONNECTION") {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

inline std::string sourceDir() {
  const char* dir = std::getenv("TARN_SOURCE_DIR");
  return dir != nullptr && *dir != '\0' ? dir : TARN_SOURCE_FALLBACK;
}

// Runs every batch of a schema script; returns each failing batch's number, failure and text.
inline std::string scriptFailures(ado::Connection& db, const std::string& script) {
  std::string failures;
  const auto batches = test::scriptBatches(sourceDir() + "/catalogue/" + script);
  for (std::size_t i = 0; i < batches.size(); ++i) {
    try {
      db.Execute(batches[i], nullptr, ado::adExecuteNoRecords);
    } catch (const runtime::RuntimeError& e) {
      failures += script + " batch " + std::to_string(i + 1) + ": " + runtime::errorText(e) + "\n" +
                  batches[i] + "\n";
    }
  }
  return failures;
}

// The same, failing the test at hand for each failing batch.
inline void runScript(ado::Connection& db, const std::string& script) {
  const std::string failures = scriptFailures(db, script);
  if (!failures.empty()) ADD_FAILURE() << failures;
}

class TdsServer : public ::testing::Test {
 protected:
  // A server named but not usable fails every test: a failure here must never read as a suite
  // that was skipped for want of a server.
  static void SetUpTestSuite() {
    setUpFailure().clear();
    if (server().empty()) return;
    try {
      ado::Connection db;
      db.Open(server());
      setUpFailure() = scriptFailures(db, "catalogue.sql");
      db.Close();
    } catch (const runtime::RuntimeError& e) {
      setUpFailure() = "cannot use the server: " + runtime::errorText(e);
    }
  }
  static std::string& setUpFailure() {
    static std::string failure;
    return failure;
  }

  void SetUp() override {
    if (server().empty())
      GTEST_SKIP() << "TARN_TDS_CONNECTION names no server: the production route is not tested";
    if (!setUpFailure().empty())
      FAIL() << "the catalogue script failed on the server:\n" << setUpFailure();
    db_.Open(server());
    // The suite's files, from an earlier test or run too, and nobody else's.
    const std::string computer = runtime::sqlLiteral(kComputer);
    run("DELETE FROM FileSpec WHERE PartitionId IN (SELECT PartitionId FROM Partition WHERE "
        "ComputerName = " +
        computer + ")");
    run("DELETE FROM Partition WHERE ComputerName = " + computer);
    run(std::string("DELETE FROM PartitionGroup WHERE PartitionGroupId = ") + kGroupId);
  }
  void TearDown() override {
    if (db_.State() == ado::adStateOpen) db_.Close();
  }

  void run(const std::string& sql) { db_.Execute(sql, nullptr, ado::adExecuteNoRecords); }
  test::Rows query(const std::string& sql) { return test::queryRows(db_, sql); }

  // The suite's partition group and partition, and files of it: name, directory, size.
  void files(const std::vector<std::tuple<std::string, std::string, long long>>& list) {
    run(std::string("INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName) VALUES (") +
        kGroupId + ", 'Tarn TDS suite')");
    run(std::string("INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName, "
                    "ShareName) VALUES (") +
        kGroupId + ", " + runtime::sqlLiteral(kComputer) + ", 'D:', 'data')");
    const std::string partition =
        runtime::toText(query("SELECT PartitionId FROM Partition WHERE ComputerName = " +
                              runtime::sqlLiteral(kComputer))[0][0]);
    for (const auto& [name, dir, size] : list) {
      const auto dot = name.rfind('.');
      run("INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner, "
          "OwnerDomain, CreationTime, AccessTime, WriteTime) VALUES (" +
          partition + ", " + runtime::sqlLiteral(dir) + ", " +
          runtime::sqlLiteral(name.substr(0, dot)) + ", " + runtime::sqlLiteral(name.substr(dot)) +
          ", " + std::to_string(size) +
          ", 'O''Brien', 'CORP', '03/06/2001 23:59:59', '03/07/2001 08:00:00', "
          "'03/07/2001 14:05:09')");
    }
  }

  ado::Connection db_;
};

}  // namespace tarn::tds
