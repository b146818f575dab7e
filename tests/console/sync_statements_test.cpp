// The copy from the Velm database as statements: what runs without returning rows, what runs
// inside a transaction, a source too large for a 16-bit counter, and a log that cannot be
// written. Against the scripted provider, which records every statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "console/velm_sync.h"
#include "platform/log_appender.h"
#include "tests/support/capturing_appender.h"
#include "tests/support/scripted_provider.h"

namespace tarn::console {
namespace {

using runtime::Variant;
using test::Column;
using test::ColumnType;
using test::CapturingAppender;
using test::Row;

// The same layout answers both the read of VelmPartition and, in the tests that script it, the
// release 3 query, so the copy sees source and target columns of the same names.
const std::vector<Column> kPartitionColumns = {{"ComputerName", ColumnType::Text, 64},
                                               {"PartitionName", ColumnType::Text, 32},
                                               {"DomainName", ColumnType::Text, 64},
                                               {"ManagedDiskPartitionsId", ColumnType::Binary, 16},
                                               {"PartitionGroupId", ColumnType::Binary, 16}};

// SetUp scripts the replies a full copy always needs: the version, the target table and the
// groups. The release 3 query is left to each test, because its rows are what the tests vary.
// Afterwards the tests read the recorded statements, the transaction events and the captured log
// lines.
class SyncStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    guard_ = provider_->install();
    // A version that starts with 3 leads to kRelease3Query, the only partition query the tests
    // script; with another release here their rows would not be read.
    provider_->onText("SELECT ProductVersion From SERVERCONFIG;")
        .returns({{"ProductVersion", ColumnType::Text, 32}}, {{Variant("3.0")}});
    // No rows come back, so the copy cuts to its default widths of 16, 2 and 64 characters. The
    // longest computer name used below, "SRV32768", has 8 and stays whole.
    provider_->onText("SELECT * FROM VelmPartition").returns(kPartitionColumns, {});
    // One group with a null description. The null turns into '' in the INSERT, and the one-byte id
    // is written as 0x0A, which the failing group statement further down relies on.
    provider_->onText(kGroupQuery)
        .returns(
            {{"ObjectId", ColumnType::Binary, 16},
             {"Name", ColumnType::Text, 128},
             {"Description", ColumnType::Text, 255},
             {"FileDataFileName", ColumnType::Text, 255}},
            {{Variant(runtime::Bytes{0x0A}), Variant("G"), Variant::null(), Variant("g.dat")}});
  }

  // Members are destroyed in reverse order, so the override in guard_ ends before this handle on
  // the provider is released.
  std::shared_ptr<test::ScriptedProvider> provider_ = test::ScriptedProvider::create();
  std::unique_ptr<ado::ScopedProviderOverride> guard_;
  CapturingAppender log_;
  // Must follow log_, which it refers to: log_ has to exist before the guard is built and outlive
  // it.
  platform::ScopedLogAppender logGuard_{log_};
};

// 32769 rows are two more than 32767, the largest signed 16-bit value, so a counter of that size
// would overflow before the copy was done.
TEST_F(SyncStatements, ALargeSourceIsCopiedWholeInsideOneTransactionATable) {
  std::vector<Row> partitions;
  for (int i = 0; i < 32769; ++i)
    partitions.push_back({Variant("SRV" + std::to_string(i)), Variant("C:"), Variant("CORP"),
                          Variant(runtime::Bytes{0x01}), Variant(runtime::Bytes{0x0A})});
  provider_->onText(kRelease3Query).returns(kPartitionColumns, partitions);

  const std::string result =
      SynchronizeVelmDB(Variant("DSN=VELMDB"), Variant("DSN=VELMTARN"), SynchLog("/srv/tarn"));
  EXPECT_EQ(result,
            "<br><br><p>Synchronization between DSN=VELMDB and DSN=VELMTARN completed "
            "successfully.</p>");
  bool counted = false;
  // Only the end of the line is compared, because each line begins with a time stamp and no fixed
  // clock is set here. The closing quote belongs to the log line.
  for (const std::string& line : log_.lines)
    counted = counted || line.ends_with(" 32769 Partitions added to the VelmPartition table\"");
  EXPECT_TRUE(counted);
  // SynchLog was given only a folder; the file name is added to it.
  EXPECT_EQ(log_.paths.front(), "/srv/tarn/SynchLog.log");

  int inserts = 0;
  for (const test::RecordedStatement& s : provider_->statements()) {
    // Sorts the recorded statements into changes to the catalogue and plain queries. The stored
    // procedure is matched by its whole text because it has no INSERT or DELETE to recognise it
    // by.
    const bool catalogueChange = s.text.starts_with("INSERT") || s.text.starts_with("DELETE") ||
                                 s.text == "SynchronizeWithVelmData";
    if (!catalogueChange) {
      EXPECT_EQ(s.options, -1) << s.text;  // the queries
      continue;
    }
    // 128 is ADO's adExecuteNoRecords, while the -1 of the queries leaves the options unspecified.
    EXPECT_EQ(s.options, 128) << s.text;
    // The deletes and inserts run inside a transaction; the procedure runs after both have been
    // committed, outside any.
    EXPECT_EQ(s.inTransaction, s.text != "SynchronizeWithVelmData") << s.text;
    // The opening parenthesis matters: without it the inserts into VelmPartitionGroup would be
    // counted too and the total would be 32770.
    inserts += s.text.starts_with("INSERT INTO VelmPartition (") ? 1 : 0;
  }
  EXPECT_EQ(inserts, 32769);
  int commits = 0;
  for (const std::string& e : provider_->events()) commits += e == "COMMIT" ? 1 : 0;
  // One commit for the partitions and one for the groups.
  EXPECT_EQ(commits, 2);
  EXPECT_EQ(provider_->sessionsLeftOpen(), 0);
}

// The first row goes in and the second fails, so the rollback has a row to undo. The log is
// unwritable at the same time, and the caller must still get the message of the failed copy, not
// one about the log.
TEST_F(SyncStatements, AFailedInsertRollsItsTableBackAndALostLogLineStopsNothing) {
  provider_->onText(kRelease3Query)
      .returns(kPartitionColumns,
               {{Variant("A"), Variant("C:"), Variant::null(), Variant::null(),
                 Variant(runtime::Bytes{0x0A})},
                {Variant("B"), Variant("D:"), Variant::null(), Variant::null(), Variant::null()}});
  // The text has to equal the statement the copy builds for row B: a null domain becomes '' and
  // null ids become 0x without digits.
  provider_->failOnText(
      "INSERT INTO VelmPartition (ComputerName, PartitionName, DomainName, "
      "ManagedDiskPartitionsId, PartitionGroupId) VALUES ('B', 'D:', '', 0x, 0x)",
      -2147217873, "Violation of PRIMARY KEY constraint");
  log_.readOnly = true;
  EXPECT_EQ(SynchronizeVelmDB(Variant("DSN=VELMDB"), Variant("DSN=VELMTARN"), SynchLog("/srv")),
            "Attempt to insert partition data into the File Kestrin database failed.");
  const std::vector<std::string>& events = provider_->events();
  const auto rollback = std::find(events.begin(), events.end(), "ROLLBACK");
  ASSERT_NE(rollback, events.end());
  // The failure ends the run during the partitions, so the group copy, which would have brought a
  // COMMIT of its own, is not reached.
  EXPECT_EQ(std::find(events.begin(), events.end(), "COMMIT"), events.end());
  EXPECT_EQ(provider_->sessionsLeftOpen(), 0);
}

TEST_F(SyncStatements, AFailedGroupInsertIsLoggedThenRollsBackOnlyTheGroups) {
  provider_->onText(kRelease3Query)
      .returns(kPartitionColumns, {{Variant("A"), Variant("C:"), Variant("CORP"),
                                    Variant(runtime::Bytes{0x01}), Variant(runtime::Bytes{0x0A})}});
  // The spacing differs from the partition insert, with no blank after VALUES and none between the
  // last values. The scripted failure and the log check both depend on this exact text.
  const std::string groupInsert =
      "INSERT INTO VelmPartitionGroup (PartitionGroupId, Name, Description, FileDataFileName) "
      "VALUES(0x0A, 'G','','g.dat')";
  provider_->failOnText(groupInsert, -2147217873, "Violation of PRIMARY KEY constraint");
  const std::string message =
      "Attempt to insert partition group data into the File Kestrin database failed.";
  EXPECT_EQ(SynchronizeVelmDB(Variant("DSN=VELMDB"), Variant("DSN=VELMTARN"), SynchLog("/srv")),
            message);
  // A group's insert is logged before it runs, so the log names the statement that failed.
  ASSERT_GE(log_.lines.size(), 3u);
  // The last three lines are read from the end: the statement, the error, then the message that is
  // also returned.
  const std::size_t n = log_.lines.size();
  EXPECT_TRUE(log_.lines[n - 3].ends_with(" " + groupInsert + "\"")) << log_.lines[n - 3];
  EXPECT_TRUE(log_.lines[n - 2].ends_with(
      " Error number - -2147217873 : Violation of PRIMARY KEY constraint\""))
      << log_.lines[n - 2];
  EXPECT_TRUE(log_.lines[n - 1].ends_with(" " + message + "\""));
  // The partitions' copy stands; the groups' delete is undone; the procedure never ran.
  std::vector<std::string> transactions;
  // Keeps only the transaction events, so that their order can be compared as one sequence.
  for (const std::string& e : provider_->events())
    if (e == "BEGIN" || e == "COMMIT" || e == "ROLLBACK") transactions.push_back(e);
  EXPECT_EQ(transactions, (std::vector<std::string>{"BEGIN", "COMMIT", "BEGIN", "ROLLBACK"}));
  for (const test::RecordedStatement& s : provider_->statements())
    EXPECT_NE(s.text, "SynchronizeWithVelmData");
  EXPECT_EQ(provider_->sessionsLeftOpen(), 0);
}

TEST_F(SyncStatements, DirectoriesDeleteWithTheOptionsUnspecifiedInsideTheTransaction) {
  // The path holds a blank on purpose, to show below that the copy takes it out.
  provider_
      ->onText("SELECT FullPath FROM Directory WHERE DirectoryState = 1 OR DirectoryState = 2;")
      .returns({{"FullPath", ColumnType::Text, 255}}, {{Variant("C:\\My Files")}});
  EXPECT_EQ(UpdateDirectories(Variant("DSN=VELMDB"), Variant("DSN=VELMTARN")),
            "Success updating managed directories");
  std::vector<std::string> changes;
  for (const test::RecordedStatement& s : provider_->statements()) {
    // Queries opened through a recordset are left out, which leaves the statements that change the
    // catalogue.
    if (s.viaRecordset) continue;
    // Folds text, options and transaction state into one string, so a single comparison checks all
    // three and the order. A trailing " T" means the statement ran inside a transaction.
    changes.push_back(s.text + " " + std::to_string(s.options) + (s.inTransaction ? " T" : ""));
  }
  // The DELETE carries -1 where the partition and group copies use 128; its INSERT carries 128
  // like theirs.
  EXPECT_EQ(changes,
            (std::vector<std::string>{
                "DELETE FROM ManagedDirectories; -1 T",
                "INSERT INTO ManagedDirectories (FullPath) VALUES ('C:\\MyFiles'); 128 T"}));
}

}  // namespace
}  // namespace tarn::console
