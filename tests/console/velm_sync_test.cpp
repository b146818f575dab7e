// The copy from a Velm database into the catalogue, both on the embedded engine: the release
// queries, the column widths, the statements and log lines, a copy that fails half-way leaving
// the previous rows, and the directory and user copies.
#include "console/velm_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "console/c_synchronize.h"
#include "platform/clock.h"
#include "tests/console/console_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/doubles.h"

namespace tarn::console {
namespace {

using runtime::Variant;

// "0x" and sixteen bytes: `first` followed by zeros, as binary(16) keeps a shorter id.
std::string id(const char* first) {
  // `first` must be two hex digits: with the 30 zeros they make 32 digits, which is 16 bytes.
  return std::string("0x") + first + std::string(30, '0');
}

// The quote is the 64th character, exactly where the name is cut, so the copy has to cut first and
// double the quote afterwards. Doubling first would let the cut fall between the two quotes and
// leave the literal open.
constexpr const char* kLongGroup =
    "Finance and legal departments of the eastern region, second flo'or and more";

// SetUp fills a Velm database whose rows cover the special cases; the catalogue and the version
// are left to each test. The usual order is makeCatalogue(), setVersion(), synchronize(), then
// rows() and logLines() to compare what was stored and what was logged. rows() and setVersion()
// use the open connections, so rows() needs makeCatalogue() first.
class VelmSync : public ::testing::Test {
 protected:
  void SetUp() override {
    velmConn_ = fixture::embedded(folder_.file("velm.db"));
    tarnConn_ = fixture::embedded(folder_.file("catalogue.db"));
    velm_ = fixture::database(folder_.file("velm.db"), "catalogue/velm.sql");
    velm_->Execute("INSERT INTO RMC_AGENTTYPE VALUES (1, 1), (2, 2)");
    velm_->Execute(
        "INSERT INTO MANAGEDCOMPUTERS VALUES ('SRV-FINANCE-0001-EAST', 1), ('AGENT2', 2)");
    velm_->Execute(
        "INSERT INTO PARTITIONGROUP VALUES (0x0A, 'fin.dat'), (0x0B, NULL), (0x0C, 'f')");
    // The partitions differ in scan state, group, domain and computer, and 'LONER' has no
    // MANAGEDCOMPUTERS row. That makes the releases tell apart: release 4 yields only 0x01,
    // release 6 yields 0x01 and 0x03, and the others yield all four.
    velm_->Execute(
        "INSERT INTO MANAGEDDISKPARTITIONS (ManagedDiskPartitionsId, ComputerName, "
        "PartitionName, DomainName, PartitionGroupId, ScanState) VALUES "
        "(0x01, 'SRV-FINANCE-0001-EAST', 'C:', 'CORP', 0x0A, 2),"
        "(0x02, 'SRV-FINANCE-0001-EAST', 'DATA', 'CORP', 0x0A, 1),"
        "(0x03, 'AGENT2', 'D:', NULL, 0x0B, 3),"
        "(0x04, 'LONER', 'E:', 'CORP', NULL, 2)");
    // The last value is DirectoryState. States 1 and 2 are copied by UpdateDirectories, so
    // 'C:\Old' with 3 stays out.
    velm_->Execute(
        "INSERT INTO DIRECTORY VALUES (1, 0x01, 1, 'C:\\', 1), (2, 0x03, 1, 'D:\\', 2), "
        "(3, 0x01, 0, 'C:\\Users\\Public Docs', 1), (4, 0x01, 0, 'C:\\Old', 3)");
    // The blanks around CSHARE must be gone after a release 6 copy. PUBLIC belongs to directory 3,
    // a subfolder, and must not appear as the share of partition 0x01.
    velm_->Execute("INSERT INTO SHAREINFO VALUES (1, '  CSHARE '), (2, 'DSHARE'), (3, 'PUBLIC')");
    velm_->Execute("INSERT INTO OBJECT VALUES (0x0A, '" + runtime::sqlEscape(kLongGroup) +
                   "', 'Month end'), (0x0B, 'Plain', NULL), (0x0C, 'Factory', 'f')");
    // Group 0x0C has a 1 here, unlike the other two, and none of the tests expects it in the
    // catalogue.
    velm_->Execute("INSERT INTO PERSISTENTOBJECT VALUES (0x0A, 0), (0x0B, 0), (0x0C, 1)");
    // A null name and a name with a quote, for the copy into ManagedUsers.
    velm_->Execute("INSERT INTO UserGroup VALUES ('CORP\\jsmith'), (NULL), ('O''Brien')");
  }

  // `before` runs ahead of the schema script, so a test can create VelmPartition itself with other
  // widths or a key; the script leaves such a table as it finds it.
  void makeCatalogue(const std::string& before = "") {
    tarn_ = fixture::database(folder_.file("catalogue.db"), "");
    if (!before.empty()) tarn_->Execute(before);
    test::runScript(*tarn_, fixture::sourceDir() + "/catalogue/catalogue.sql");
  }

  // A null pointer leaves SERVERCONFIG without a row, while "" stores an empty version; the copy
  // treats the two differently. Deleting first keeps the table at one row at most.
  void setVersion(const char* version) {
    velm_->Execute("DELETE FROM SERVERCONFIG");
    if (version)
      velm_->Execute("INSERT INTO SERVERCONFIG VALUES (" + runtime::sqlLiteral(version) + ")");
  }

  std::string synchronize() {
    return runtime::toText(sync_.SynchronizeVelmDB(Variant(velmConn_), Variant(tarnConn_)));
  }

  // Rows of a catalogue query, byte columns as hex text, each row's values joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : test::queryRows(*tarn_, sql)) {
      std::string line;
      for (const Variant& v : row) {
        // The bar is added once the line has text, so an empty value further on still shows as two
        // bars in a row, as in "AGENT2|D:||".
        if (!line.empty()) line += "|";
        const auto* bytes = v.getIf<runtime::Bytes>();
        // A database null appears as "Null" and an empty string as nothing, which lets the
        // expected rows tell them apart.
        line += bytes ? "0x" + runtime::hexText(*bytes) : runtime::displayText(v);
      }
      out.push_back(line);
    }
    return out;
  }

  // The log's lines without their time stamps.
  std::vector<std::string> logLines() {
    const std::string text = test::readFile(folder_.file("SynchLog.log"));
    std::vector<std::string> lines;
    // The time is the one clock_ is fixed to, 14:05:09 on 7 March 2001, so the prefix is the same
    // on each line.
    const std::string head = "\">>>>>3/7/2001 2:05:09 PM ";
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find("\r\n", at);
      EXPECT_NE(end, std::string::npos) << "an unfinished line";
      // EXPECT_NE only records the failure, so the loop has to be left by hand. With npos, end + 2
      // would wrap round to 1 and the scan would start over without end.
      if (end == std::string::npos) break;
      const std::string line = text.substr(at, end - at);
      EXPECT_TRUE(line.starts_with(head) && line.ends_with("\"")) << line;
      // Drops the prefix and, with the final 1, the closing quote.
      lines.push_back(line.substr(head.size(), line.size() - head.size() - 1));
      // Steps over the two characters of the line end.
      at = end + 2;
    }
    return lines;
  }

  std::string success() const {
    return "<br><br><p>Synchronization between " + velmConn_ + " and " + tarnConn_ +
           " completed successfully.</p>";
  }

  // Declared first, so it is built before the members that use its path and removed after the
  // connections have been released.
  test::TempFolder folder_;
  test::FixedClock clock_{runtime::makeDate({2001, 3, 7, 14, 5, 9})};
  // Has to come after clock_, which it refers to, and keeps that clock in force for the whole
  // test.
  platform::ScopedClock clockGuard_{clock_};
  std::string velmConn_, tarnConn_;
  std::shared_ptr<ado::Connection> velm_, tarn_;
  // The folder given here is where SynchLog.log is written, and where logLines() reads it.
  cSynchronize sync_{folder_.path()};
};

// The log is compared by whole statements, so these prefixes repeat the exact spacing of the
// copy's SQL. Release 6 uses a longer column list with ShareName.
const std::string kPartitionInsert =
    "INSERT INTO VelmPartition (ComputerName, PartitionName, DomainName, "
    "ManagedDiskPartitionsId, PartitionGroupId) VALUES (";
const std::string kGroupInsert =
    "INSERT INTO VelmPartitionGroup (PartitionGroupId, Name, Description, FileDataFileName) "
    "VALUES(";
// The long group name cut to 64 characters ends on its quote, which is then doubled.
const std::string kLongGroupCut =
    "Finance and legal departments of the eastern region, second flo'";

// The log lines of a successful group copy, which come after the partitions' lines. In the first
// insert the cut name ends in flo', the quote is doubled, and the closing quote makes three. Null
// descriptions and file names become ''.
std::vector<std::string> groupLines() {
  return {"The partition group recordset is open from VELMDB",
          "DELETE FROM VelmPartitionGroup executed",
          kGroupInsert + id("0A") +
              ", 'Finance and legal departments of the eastern region, "
              "second flo''','Month end','fin.dat')",
          kGroupInsert + id("0B") + ", 'Plain','','')",
          "2 Partition Groups added to the VelmPartitionGroup table",
          "SynchronizeWithVelmData stored proc executed"};
}

// Covers the ordinary run from end to end: the log in its full order, the rows of both tables, and
// the result of the procedure.
TEST_F(VelmSync, ReleaseThreeCopiesEveryPartitionCutToTheDefaultWidths) {
  makeCatalogue();
  setVersion("3.1");
  EXPECT_EQ(synchronize(), success());

  // 'SRV-FINANCE-0001-EAST' is cut to 16 characters, which removes "-EAST"; in the next statement
  // 'DATA' is cut to 2 and becomes 'DA'.
  const std::string p1 =
      kPartitionInsert + "'SRV-FINANCE-0001', 'C:', 'CORP', " + id("01") + ", " + id("0A") + ")";
  const std::string p2 =
      kPartitionInsert + "'SRV-FINANCE-0001', 'DA', 'CORP', " + id("02") + ", " + id("0A") + ")";
  // The null domain of this partition is written as an empty string.
  const std::string p3 =
      kPartitionInsert + "'AGENT2', 'D:', '', " + id("03") + ", " + id("0B") + ")";
  // A partition without a group gets the empty byte value.
  const std::string p4 = kPartitionInsert + "'LONER', 'E:', 'CORP', " + id("04") + ", 0x)";
  // The partitions' delete has no line of its own in the log, while the groups' delete does.
  std::vector<std::string> expected = {"Connection to Velm Database opened successfully",
                                       "Connection to File Kestrin Database opened successfully",
                                       "3.1",
                                       "Velm Database is version 3.x",
                                       "rsSource opened successfully",
                                       p1,
                                       p2,
                                       p3,
                                       p4,
                                       "4 Partitions added to the VelmPartition table"};
  for (const std::string& line : groupLines()) expected.push_back(line);
  EXPECT_EQ(logLines(), expected);

  // ShareName stays null because the release 3 insert does not name it. The 0x written for LONER's
  // missing group is stored as sixteen zero bytes, the value id("00") stands for.
  EXPECT_EQ(
      rows("SELECT ComputerName, PartitionName, DomainName, ManagedDiskPartitionsId, "
           "PartitionGroupId, ShareName FROM VelmPartition ORDER BY ManagedDiskPartitionsId"),
      (std::vector<std::string>{"SRV-FINANCE-0001|C:|CORP|" + id("01") + "|" + id("0A") + "|Null",
                                "SRV-FINANCE-0001|DA|CORP|" + id("02") + "|" + id("0A") + "|Null",
                                "AGENT2|D:||" + id("03") + "|" + id("0B") + "|Null",
                                "LONER|E:|CORP|" + id("04") + "|" + id("00") + "|Null"}));
  // Where the source had nulls, 'Plain' now holds empty strings, and group 0x0C is not there.
  EXPECT_EQ(rows("SELECT PartitionGroupId, Name, Description, FileDataFileName FROM "
                 "VelmPartitionGroup ORDER BY PartitionGroupId"),
            (std::vector<std::string>{id("0A") + "|" + kLongGroupCut + "|Month end|fin.dat",
                                      id("0B") + "|Plain||"}));
  // The catalogue's own procedure ran on the copies.
  EXPECT_EQ(rows("SELECT PartitionGroupName FROM PartitionGroup ORDER BY PartitionGroupName"),
            (std::vector<std::string>{kLongGroupCut, "Plain"}));
}

// Runs one copy for each kind of version, and checks which partitions arrive and which lines are
// logged between the opening of the catalogue and the opening of the source.
TEST_F(VelmSync, EachReleaseChoosesItsQuery) {
  struct Case {
    const char* version;  // nullptr: SERVERCONFIG holds no row
    // The lines in the order they must be logged, without prefix and line end.
    std::vector<std::string> versionLines;
    std::vector<std::string> partitions;  // ManagedDiskPartitionsId|ShareName
  };
  const std::vector<std::string> all = {id("01") + "|Null", id("02") + "|Null", id("03") + "|Null",
                                        id("04") + "|Null"};
  // Release 4 also logs its query, and release 6 logs just the number. A version without a branch
  // of its own, such as 5.2, copies all partitions and logs "Velm version is" with the value.
  // Without a row that value is 0 and no separate version line comes first; an empty version logs
  // an empty line.
  const Case cases[] = {
      {"4.5", {"4.5", kRelease4Query, "Velm Database is version 4.x"}, {id("01") + "|Null"}},
      {"6.0", {"6.0"}, {id("01") + "|CSHARE", id("03") + "|DSHARE"}},
      {"5.2", {"5.2", "Velm version is 5.2"}, all},
      {nullptr, {"Velm version is 0"}, all},
      {"", {"", "Velm version is "}, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "no row");
    // A log folder for each case, because the log is appended to and would otherwise still hold
    // the lines of the cases before. That is why sync_ is not used here.
    test::TempFolder logFolder;
    cSynchronize sync(logFolder.path());
    makeCatalogue();
    setVersion(c.version);
    EXPECT_EQ(runtime::toText(sync.SynchronizeVelmDB(Variant(velmConn_), Variant(tarnConn_))),
              success());
    EXPECT_EQ(rows("SELECT ManagedDiskPartitionsId, ShareName FROM VelmPartition ORDER BY "
                   "ManagedDiskPartitionsId"),
              c.partitions);
    const std::string log = test::readFile(logFolder.file("SynchLog.log"));
    // The expected lines are joined into one block and searched for with their neighbours on both
    // sides, so an extra or missing line in between makes the search fail.
    std::string versionPart;
    for (const std::string& line : c.versionLines)
      versionPart += "\">>>>>3/7/2001 2:05:09 PM " + line + "\"\r\n";
    EXPECT_NE(log.find("Database opened successfully\"\r\n" + versionPart +
                       "\">>>>>3/7/2001 2:05:09 PM rsSource opened successfully\"\r\n"),
              std::string::npos)
        << log;
    // Only release 6 fills ShareName, and the share is already trimmed in the statement.
    if (c.version && c.version[0] == '6') {
      EXPECT_NE(log.find(", ShareName) VALUES ('SRV-FINANCE-0001', 'C:', 'CORP', " + id("01") +
                         ", " + id("0A") + ", 'CSHARE')"),
                std::string::npos)
          << log;
    }
  }
}

// Two runs on one table: the first finds it empty and cuts to the default widths, the second finds
// the rows of the first and cuts to the declared ones.
TEST_F(VelmSync, TheDeclaredWidthsApplyOnceVelmPartitionHoldsRows) {
  makeCatalogue(
      "CREATE TABLE VelmPartition (ComputerName varchar(20) NOT NULL, PartitionName varchar(4) "
      "NOT NULL, DomainName varchar(100) NULL, ManagedDiskPartitionsId binary(16) NULL, "
      "PartitionGroupId binary(16) NULL, ShareName varchar(128) NULL)");
  setVersion("3.0");
  const std::string query =
      "SELECT ComputerName, PartitionName, DomainName FROM VelmPartition ORDER BY "
      "ManagedDiskPartitionsId";
  // Empty: 16, 2 and 64 (the table declares more).
  EXPECT_EQ(synchronize(), success());
  EXPECT_EQ(rows(query),
            (std::vector<std::string>{"SRV-FINANCE-0001|C:|CORP", "SRV-FINANCE-0001|DA|CORP",
                                      "AGENT2|D:|", "LONER|E:|CORP"}));
  // Filled: the widths the table declares.
  EXPECT_EQ(synchronize(), success());
  // 'SRV-FINANCE-0001-EAST' has 21 characters and loses only its last at width 20, while 'DATA'
  // fits in 4. There are still four rows after two runs, since each copy replaces the one before.
  EXPECT_EQ(rows(query), (std::vector<std::string>{"SRV-FINANCE-0001-EAS|C:|CORP",
                                                   "SRV-FINANCE-0001-EAS|DATA|CORP", "AGENT2|D:|",
                                                   "LONER|E:|CORP"}));
}

// The delete and the inserts that worked must be undone together when a later insert fails, or the
// catalogue would be left with half a copy.
TEST_F(VelmSync, AFailedPartitionCopyLeavesThePreviousRows) {
  // The catalogue refuses a second partition with the same id; Velm delivers one.
  makeCatalogue(
      "CREATE TABLE VelmPartition (ComputerName varchar(16) NOT NULL, PartitionName varchar(2) "
      "NOT NULL, DomainName varchar(64) NULL, ManagedDiskPartitionsId binary(16) NOT NULL, "
      "PartitionGroupId binary(16) NULL, ShareName varchar(128) NULL, CONSTRAINT "
      "PK_VelmPartition PRIMARY KEY NONCLUSTERED (ManagedDiskPartitionsId))");
  tarn_->Execute(
      "INSERT INTO VelmPartition (ComputerName, PartitionName, ManagedDiskPartitionsId) "
      "VALUES ('OLD', 'Z:', 0x99)");
  tarn_->Execute("INSERT INTO VelmPartitionGroup (PartitionGroupId, Name) VALUES (0x99, 'Old')");
  // Shares id 0x01 with the first partition, so its insert breaks the primary key after the four
  // other partitions have gone in.
  velm_->Execute(
      "INSERT INTO MANAGEDDISKPARTITIONS (ManagedDiskPartitionsId, ComputerName, PartitionName, "
      "PartitionGroupId, ScanState) VALUES (0x01, 'TWIN', 'F:', 0x0A, 2)");
  setVersion("3.0");

  const std::string message =
      "Attempt to insert partition data into the File Kestrin database failed.";
  EXPECT_EQ(synchronize(), message);
  EXPECT_EQ(rows("SELECT ComputerName FROM VelmPartition"), std::vector<std::string>{"OLD"});
  // The old group survives because the run ends before the group copy begins.
  EXPECT_EQ(rows("SELECT Name FROM VelmPartitionGroup"), std::vector<std::string>{"Old"});
  const std::vector<std::string> lines = logLines();
  ASSERT_GE(lines.size(), 3u);
  // A partition's insert is logged after it has succeeded, so the last statement in the log is
  // LONER's and the failing one for TWIN does not appear. The group copy does it the other way
  // round.
  EXPECT_EQ(lines[lines.size() - 3],
            kPartitionInsert + "'LONER', 'E:', 'CORP', " + id("04") + ", 0x)");
  // Only the number is fixed; the text behind it is the engine's own.
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("Error number - -2147217900 : "))
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), message);
}

// Here the partitions have been committed by the time the groups fail, so the new partitions stay
// beside the old groups.
TEST_F(VelmSync, AFailedGroupCopyLeavesThePreviousGroups) {
  makeCatalogue();
  tarn_->Execute("INSERT INTO VelmPartitionGroup (PartitionGroupId, Name) VALUES (0x99, 'Old')");
  // Only 'Plain' has a null description, so only group 0x0B loses its name. Unlike a null
  // description, a null name is not turned into an empty string but stops the copy with error 94.
  velm_->Execute("UPDATE OBJECT SET Name = NULL WHERE Description IS NULL");
  setVersion("3.0");
  const std::string message =
      "Attempt to insert partition group data into the File Kestrin database failed.";
  EXPECT_EQ(synchronize(), message);
  EXPECT_EQ(rows("SELECT Name FROM VelmPartitionGroup"), std::vector<std::string>{"Old"});
  // All four partitions of this run are kept, since they were copied in a transaction of their
  // own.
  EXPECT_EQ(rows("SELECT Count(*) FROM VelmPartition"), std::vector<std::string>{"4"});
  const std::vector<std::string> lines = logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Error number - 94 : Invalid use of Null");
  EXPECT_EQ(lines.back(), message);
}

// Fails the version check, the Velm connection and the catalogue connection in turn. All three
// runs use sync_, so they write to the same log.
TEST_F(VelmSync, EachStageNamesItsOwnFailure) {
  makeCatalogue();
  setVersion(nullptr);
  // A row that holds a null is an error, whereas a table without a row counts as version 0.
  velm_->Execute("INSERT INTO SERVERCONFIG VALUES (NULL)");
  const std::string versionFailed =
      "Attempt to determine the version of Velm failed.  Ensure that the database specified in "
      "the VELMDB ODBC connection is available.";
  EXPECT_EQ(synchronize(), versionFailed);
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{"Connection to Velm Database opened successfully",
                                      "Connection to File Kestrin Database opened successfully",
                                      "Error number - 94 : Invalid use of Null", versionFailed}));

  const std::string nowhere = fixture::embedded(folder_.file("missing/none.db"));
  EXPECT_EQ(runtime::toText(sync_.SynchronizeVelmDB(Variant(nowhere), Variant(tarnConn_))),
            "Connection to Velm database failed... make sure the user specified in the Kestrin "
            "MTX package has permissions on the Velm database, and that the Velm server is up.");
  // Velm is opened before the catalogue, so this run logs one successful connection before its
  // error.
  EXPECT_EQ(runtime::toText(sync_.SynchronizeVelmDB(Variant(velmConn_), Variant(nowhere))),
            "Connection to Kestrin database failed... make sure that the user specified in the "
            "Kestrin MTX package has permission on the VELMTARN database, and that the Kestrin "
            "database server is up.");
  // The log was appended to, never rewritten: the first run's four lines, then the error and
  // message of the second, and the third's opened Velm connection, error and message.
  const std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Connection to Velm Database opened successfully");
  EXPECT_TRUE(lines[4].starts_with("Error number - -2147467259 : ")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("Connection to Velm database failed..."));
  EXPECT_EQ(lines[6], "Connection to Velm Database opened successfully");
  EXPECT_TRUE(lines[7].starts_with("Error number - -2147467259 : ")) << lines[7];
  EXPECT_TRUE(lines[8].starts_with("Connection to Kestrin database failed..."));
  EXPECT_TRUE(sync_.synchLogPath().ends_with("/SynchLog.log"));
}

// The password must appear neither in the returned text, which a page shows, nor in the log; the
// user name may stay.
TEST_F(VelmSync, TheSuccessTextShowsNoPassword) {
  makeCatalogue();
  setVersion("3.0");
  const std::string velmWithPassword = velmConn_ + ";UID=sync;PWD=s3cret";
  const std::string result =
      runtime::toText(sync_.SynchronizeVelmDB(Variant(velmWithPassword), Variant(tarnConn_)));
  EXPECT_EQ(result, "<br><br><p>Synchronization between " + velmConn_ + ";UID=sync and " +
                        tarnConn_ + " completed successfully.</p>");
  // Searches the whole file, so the password may not turn up in any line, whichever stage wrote
  // it.
  EXPECT_EQ(test::readFile(folder_.file("SynchLog.log")).find("s3cret"), std::string::npos);
  // The braced password contains both a semicolon and a closing brace. Stopping at the semicolon
  // would leave "b}c}" in the text, and stopping at the first brace would leave "c}".
  EXPECT_EQ(shownConnectionString("DSN=VELMDB;Password={a;b}c};Persist Security Info=True"),
            "DSN=VELMDB;Persist Security Info=True");
}

TEST_F(VelmSync, DirectoriesAreReplacedAllOrNone) {
  makeCatalogue();
  // A row from before, to show that a successful copy replaces the list.
  tarn_->Execute("INSERT INTO ManagedDirectories VALUES ('X:\\Previous')");
  const auto update = [&] {
    return runtime::toText(sync_.UpdateDirectories(Variant(velmConn_), Variant(tarnConn_)));
  };
  EXPECT_EQ(update(), "Success updating managed directories");
  // Sorted by path: the directories in states 1 and 2, with the blank in 'Public Docs' removed.
  // The earlier row is gone.
  EXPECT_EQ(rows("SELECT FullPath FROM ManagedDirectories ORDER BY FullPath"),
            (std::vector<std::string>{"C:\\", "C:\\Users\\PublicDocs", "D:\\"}));

  // A path that cannot be read stops the copy and the list stays as it was.
  velm_->Execute("INSERT INTO DIRECTORY VALUES (5, 0x01, 0, NULL, 2)");
  // This method returns the error's number and text directly, without a message of its own around
  // them.
  EXPECT_EQ(update(), "94 : Invalid use of Null");
  EXPECT_EQ(rows("SELECT FullPath FROM ManagedDirectories ORDER BY FullPath"),
            (std::vector<std::string>{"C:\\", "C:\\Users\\PublicDocs", "D:\\"}));

  // Leaves only 'C:\Old' in state 3, so the table is not empty but the query selects nothing.
  velm_->Execute("DELETE FROM DIRECTORY WHERE DirectoryState <> 3");
  EXPECT_EQ(update(), "No Managed Directories to copy");
  // With nothing to copy the old list is kept, not cleared, so the three rows are still there.
  EXPECT_EQ(rows("SELECT Count(*) FROM ManagedDirectories"), std::vector<std::string>{"3"});
}

// Unlike the other copies, this one does not delete first: three users copied twice make six rows.
TEST_F(VelmSync, UsersAreAddedOnEveryCall) {
  makeCatalogue();
  const auto update = [&] {
    return runtime::toText(sync_.UpdateUsers(Variant(velmConn_), Variant(tarnConn_)));
  };
  EXPECT_EQ(update(), "Success");
  EXPECT_EQ(update(), "Success");
  // The null name is stored as an empty string, and the quote in O'Brien survives the trip through
  // the SQL text.
  EXPECT_EQ(
      rows("SELECT StorageUser FROM ManagedUsers ORDER BY StorageUser"),
      (std::vector<std::string>{"", "", "CORP\\jsmith", "CORP\\jsmith", "O'Brien", "O'Brien"}));
  velm_->Execute("DELETE FROM UserGroup");
  EXPECT_EQ(update(), "No users to copy");
  const std::string nowhere = fixture::embedded(folder_.file("missing/none.db"));
  // Compares only the number and separator, because the rest is the engine's own text.
  EXPECT_TRUE(runtime::toText(sync_.UpdateUsers(Variant(nowhere), Variant(tarnConn_)))
                  .starts_with("-2147467259 : "));
}

}  // namespace
}  // namespace tarn::console
