// The catalogue and Velm scripts load (twice: they are re-runnable), and the statements that read
// and fill those databases run on them: the policy query, the report date filters, the Velm
// partition queries and the catalogue's own procedures.
#include <cmath>
#include <fstream>
#include <sstream>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/job_queue_text.h"

namespace tarn::ado::embedded::testing {
namespace {

// Splits a script into batches at lines holding nothing but GO in either case, since GO is a
// separator for the client and no statement the engine could run. The path is taken relative to
// TARN_SOURCE_DIR, or to the working directory when that is not set. A file that does not open
// records a test failure but does not end the call, so the caller then gets an empty list.
std::vector<std::string> scriptBatches(const std::string& relative) {
  const char* src = std::getenv("TARN_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/" + relative);
  EXPECT_TRUE(in.good()) << relative;
  std::vector<std::string> batches;
  std::string line, current;
  while (std::getline(in, line)) {
    std::string trimmed = line;
    // The trimming works on a copy, so the batch keeps the line with its own spaces and carriage
    // return. Given "  go \r", the copy becomes "go" and ends the batch, whereas "GO 5" would stay
    // in the text as an ordinary line.
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' '))
      trimmed.pop_back();
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(0, 1);
    if (runtime::equalsNoCase(trimmed, "GO")) {
      batches.push_back(current);
      current.clear();
    } else {
      current += line + "\n";
    }
  }
  // Text after the last GO is a batch too, but a tail of blank lines is dropped here. Blank
  // batches between two GO lines do get into the list, which is why load skips them itself.
  if (current.find_first_not_of(" \r\n") != std::string::npos) batches.push_back(current);
  return batches;
}

// Starts each test on a database that already holds the catalogue's tables and procedures but no
// files. Tests that need rows call seedFiles; those about Velm point session_ at another database
// first, because load and the query helpers work on whichever session is current.
class Catalogue : public EngineTest {
 protected:
  // Runs the script's batches in order on the current session, as later ones may need objects made
  // by earlier ones. The assertion ends this load at the first batch that fails and prints its
  // text; it does not by itself end the test that called load.
  void load(const std::string& script) {
    for (const auto& b : scriptBatches(script)) {
      if (b.find_first_not_of(" \r\n") == std::string::npos) continue;
      ASSERT_EQ(failure(b), "") << b;
    }
  }
  void SetUp() override {
    EngineTest::SetUp();
    load("catalogue/catalogue.sql");
  }
  // Fills one group, two partitions and three files that the tests below count on. The partitions
  // are inserted without an id and the files then refer to them as 1 and 2, so the order of the
  // two partition inserts matters: 1 is D: on SRV1, 2 is vol0 on NAS2.
  void seedFiles() {
    run("INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName) VALUES (0x01, 'Group "
        "One')");
    run("INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName, ShareName) VALUES "
        "(0x01, 'SRV1', 'D:', 'data')");
    run("INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName, ShareName) VALUES "
        "(0x01, 'NAS2', 'vol0', 'vol0')");
    // The times sit on the edges of days on purpose: report is created one second before March 7
    // and README is last read in that day's last second, so a condition that is off by its bound
    // changes a count. README has a NULL extension, and plan's owner has a quote in the name.
    // Changing a value here changes expected counts in several tests.
    run("INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner, "
        "OwnerDomain, CreationTime, AccessTime, WriteTime) VALUES "
        "(1, '\\Temp\\', 'report', '.tmp', 2097152, 'jsmith', 'CORP', '03/06/2001 23:59:59', "
        "'03/07/2001 08:00:00', '2001-03-07 14:05:09'),"
        "(1, '\\Temp\\', 'README', NULL, 10, 'mary', 'CORP', '03/07/2001', '03/07/2001 23:59:59', "
        "'03/08/2001'),"
        "(2, '\\Share\\Docs\\', 'plan', '.doc', 524288, 'O''Brien', 'CORP', '03/08/2001', "
        "'04/01/2001', '05/01/2001')");
  }
};

// SetUp has already run the catalogue script once, so the load here is the second run over
// existing objects. The Velm script gets a fresh database and is therefore loaded twice
// explicitly.
TEST_F(Catalogue, ScriptsLoadTwiceAndCreateEveryObject) {
  load("catalogue/catalogue.sql");
  for (const char* table : {"FileSpec", "Partition", "PartitionGroup", "BatchQueue", "JobQueue",
                            "REPORTS", "MANUALIMPORTFILES", "VelmPartition", "VelmPartitionGroup",
                            "ManagedDirectories", "ManagedUsers"}) {
    // OBJECTPROPERTY answers 1 when the name resolves to an object of the asked kind, so one query
    // checks both that the table exists and that it is a user table.
    EXPECT_EQ(text(std::string("select OBJECTPROPERTY(object_id(N'[dbo].[") + table +
                   "]'), N'IsUserTable')"),
              "1")
        << table;
  }
  for (const char* proc : {"GetTodayDateTime", "FetchPartitionsFromVelm", "BuildIndexDeleteBatch",
                           "BuildIndexCreateBatch", "SynchronizeWithVelmData"}) {
    EXPECT_EQ(text(std::string("select OBJECTPROPERTY(object_id('") + proc + "'), 'IsProcedure')"),
              "1")
        << proc;
  }
  // These two names must be absent from the catalogue even after its script has run twice.
  EXPECT_EQ(text("select count(*) from sysobjects where name in ('STORAGEPOLICY', 'POLICYDEF')"),
            "0");
  // From here on load and text reach the Velm database, so checks on catalogue tables have to
  // stand above this line.
  session_ = openDatabase(dir_ + "/velm.db", OpenMode::Create);
  load("catalogue/velm.sql");
  load("catalogue/velm.sql");
  for (const char* table :
       {"SERVERCONFIG", "MANAGEDDISKPARTITIONS", "MANAGEDCOMPUTERS", "RMC_AGENTTYPE",
        "PARTITIONGROUP", "DIRECTORY", "SHAREINFO", "OBJECT", "PERSISTENTOBJECT", "UserGroup"}) {
    EXPECT_EQ(text(std::string("select OBJECTPROPERTY(object_id(N'[dbo].[") + table +
                   "]'), N'IsUserTable')"),
              "1")
        << table;
  }
}

// Builds a query of two columns, the file's network path and the path it would have under the
// destination. A drive partition becomes its administrative share, D: giving D$, while other
// partition names add nothing to the path. The criteria are pasted in as they stand and joined by
// AND, so one that contains an OR has to bring its own parentheses.
std::string policyQuery(const std::string& destination, const std::vector<std::string>& criteria) {
  // The directory's leading backslash is cut off in the query, so the destination has to end in
  // exactly one: "E:\Archive" gains it and "E:\Archive\" stays as it is. The test for empty comes
  // first because back() may not be called on an empty string.
  std::string d =
      destination.empty() || destination.back() != '\\' ? destination + "\\" : destination;
  // The destination stands inside a quoted SQL literal and therefore goes through sqlEscape. A
  // NULL extension is replaced by a space because adding NULL to a string would make the whole
  // path NULL.
  std::string q =
      std::string(
          " SELECT '\\\\' + RTRIM(Partition.ComputerName) + '\\' +  case when "
          "Partition.PartitionName like '%:'  ") +
      " then LEFT(Partition.PartitionName, 1) + '$' else '' end" +
      " + DirName + FileSpec.FileName + case when filespec.extension IS NULL then ' ' else " +
      " filespec.extension end AS FilePath, " + "'" + runtime::sqlEscape(d) + "' + " +
      " case when LEFT(filespec.dirname, 1) = '\\' then RIGHT(filespec.dirname, "
      "LEN(filespec.dirname) - 1 ) else  filespec.dirname end " +
      " + (FileSpec.FileName +  case when filespec.extension IS NULL then ' ' else "
      "filespec.extension end) " +
      " as Destination " + " FROM PartitionGroup INNER JOIN" + " Partition ON" +
      " PartitionGroup.PartitionGroupId = Partition.PartitionGroupId INNER" +
      " Join FileSpec ON Partition.PartitionId = FileSpec.PartitionId ";
  if (!criteria.empty()) {
    q += " WHERE ";
    for (std::size_t k = 0; k < criteria.size(); ++k) q += (k ? " AND " : "") + criteria[k];
  }
  return q;
}

TEST_F(Catalogue, PolicyQueryNamesSourceAndDestinationOfEachFile) {
  seedFiles();
  // Ordering by FileSpecId returns the files in the order seedFiles inserted them, so the rows can
  // be checked by position.
  auto rows = query(policyQuery("E:\\Archive", {}) + " ORDER BY FileSpec.FileSpecId");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], Variant("\\\\SRV1\\D$\\Temp\\report.tmp"));
  EXPECT_EQ(rows[0][1], Variant("E:\\Archive\\Temp\\report.tmp"));
  // The blank at the end is the space that stands in for README's missing extension.
  EXPECT_EQ(rows[1][0], Variant("\\\\SRV1\\D$\\Temp\\README "));
  EXPECT_EQ(rows[1][1], Variant("E:\\Archive\\Temp\\README "));
  // vol0 does not match '%:' and adds nothing, so the separator after NAS2 meets the leading
  // backslash of the directory and the path shows two in a row. The destination below has one,
  // since there the leading backslash is removed.
  EXPECT_EQ(rows[2][0], Variant("\\\\NAS2\\\\Share\\Docs\\plan.doc"));
  EXPECT_EQ(rows[2][1], Variant("E:\\Archive\\Share\\Docs\\plan.doc"));

  // Criteria as the editor builds them.
  EXPECT_EQ(query(policyQuery("E:\\Archive\\", {" Extension  =  '.TMP' "})).size(), 1u);
  // Size alone lets through report with 2097152 and plan with exactly 524288; the owner then
  // leaves plan. The doubled quote has to be read as one for O'Brien to match.
  EXPECT_EQ(query(policyQuery("E:\\", {" Size  >=  524288 ", " Owner  =  'O''Brien' "})).size(),
            1u);
  // The pattern is applied to the joined text "D:\Temp\", in lower case against upper, and matches
  // both files on SRV1.
  EXPECT_EQ(query(policyQuery("E:\\", {" (PartitionName + DirName) LIKE 'd:\\te%' "})).size(), 2u);
  EXPECT_EQ(query(policyQuery("E:\\", {" AccessTime  <  '03/08/2001' "})).size(), 2u);
  // The criteria name columns of PartitionGroup and Partition without a table, so they rely on the
  // joins in policyQuery and on the names being unique among the joined tables.
  EXPECT_EQ(query(policyQuery("E:\\", {" PartitionGroupName  =  'group one' ",
                                       " ComputerName  =  'nas2' "}))
                .size(),
            1u);
}

TEST_F(Catalogue, ReportDateConditionsCompareAsDates) {
  seedFiles();
  // Conditions as text with the number of seeded files each must find. In the first, report was
  // created at exactly 23:59:59 on March 6 and plan at midnight of March 8, so both strict bounds
  // shut them out and README is left. In the last, a date without a time means midnight, and both
  // files read on March 7 were read later than that, hence 0.
  struct Case {
    std::string condition;
    std::size_t count;
  } cases[] = {
      {"(CreationTime > '03/06/2001 23:59:59' AND CreationTime < '03/08/2001')", 1},
      {"(WriteTime < '03/07/2001' OR WriteTime > '03/07/2001 23:59:59')", 2},
      {" AccessTime > '03/07/2001 23:59:59' ", 1},
      {" WriteTime < '03/08/2001' ", 1},
      {"(AccessTime > '03/31/2001 23:59:59' AND AccessTime < '05/02/2001')", 1},
      {" AccessTime <= '03/07/2001' ", 0},
  };
  for (const auto& c : cases) {
    std::string sql = std::string(" Select Count(*) ") + " From FileSpec join Partition on " +
                      " FileSpec.PartitionId = Partition.PartitionId " + " WHERE " + c.condition;
    EXPECT_EQ(text(sql), std::to_string(c.count)) << c.condition;
  }
  // Style 109 pads the day and the hour to two places with a blank, which gives the double spaces
  // in the expected text. The LIKE pattern in the next query needs the same two blanks before the
  // 7.
  EXPECT_EQ(text("select convert(varchar, WriteTime, 109) from FileSpec where FileName = 'report'"),
            "Mar  7 2001  2:05:09:000PM");
  EXPECT_EQ(text("select count(*) from FileSpec where convert(varchar, CreationTime, 109) LIKE "
                 "'Mar  7 2001%'"),
            "1");
  auto rows = query("select CreationTime from FileSpec where FileName = 'README'");
  ASSERT_EQ(rows.size(), 1u);
  // The stored value is midnight, and formatDate then shows the date without a time and without
  // leading zeros.
  EXPECT_EQ(runtime::formatDate(rows[0][0].as<runtime::Date>()), "3/7/2001");
}

// Runs a report statement put together from pieces and then a count over the same conditions,
// which must agree with the rows returned. TOP 2 does not hide a difference here, because the
// conditions match two files in total.
TEST_F(Catalogue, GeneralReportStoredStatementAndItsCount) {
  seedFiles();
  std::string head = std::string(" Select ") + " TOP " + "2" + " " +
                     " FileSpec.filename + case when filespec.extension IS NULL then ' ' else "
                     "filespec.extension end as [File Name], FileSpec.Size, Partition.ComputerName "
                     "as Computer, '\\\\' + rtrim(Partition.ComputerName) + '\\' + "
                     "Partition.ShareName + FileSpec.DirName as [Location], " +
                     " FileSpec.CreationTime as [Create Date], FileSpec.AccessTime as [Access "
                     "Date], FileSpec.WriteTime as [Write Date]," +
                     " FileSpec.OwnerDomain + '\\' + FileSpec.Owner as Owner " +
                     " From FileSpec join Partition on " +
                     " FileSpec.PartitionId = Partition.PartitionId ";
  // AND binds tighter than OR, so a file on SRV1 passes whatever its name, while one elsewhere
  // needs both a listed owner and a listed file name. plan on NAS2 fails the second part.
  // LIKE'mary' without a space must be read as LIKE followed by a string.
  std::string conditions = " ComputerName LIKE 'srv1' " + std::string(" OR ") +
                           "(OWNER LIKE 'jsmith' OR OWNER LIKE'mary') " +
                           " AND FileName IN ('report','README')";
  auto rows = query(head + " WHERE " + conditions + " " + "ORDER BY FileName" + " " + "DESC");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Variant("report.tmp"));
  // ComputerName comes back padded with blanks to its fixed width, yet LIKE 'srv1' above still
  // matched it. The Location column goes through rtrim, so no blanks appear inside the path.
  EXPECT_EQ(rows[0][2], Variant("SRV1            "));
  EXPECT_EQ(rows[0][3], Variant("\\\\SRV1\\data\\Temp\\"));
  EXPECT_EQ(rows[0][7], Variant("CORP\\jsmith"));
  EXPECT_EQ(rows[1][0], Variant("README "));
  std::string count = std::string(" Select Count(*) ") + " From FileSpec join Partition on " +
                      " FileSpec.PartitionId = Partition.PartitionId " + " WHERE " + conditions;
  EXPECT_EQ(text(count), "2");
  // Both names are excluded, which leaves the single file on NAS2.
  EXPECT_EQ(text(" Select Count(*)  From FileSpec join Partition on  FileSpec.PartitionId = "
                 "Partition.PartitionId  WHERE (ComputerName NOT LIKE 'SRV1' AND ComputerName NOT "
                 "LIKE'SRV2') "),
            "1");
  EXPECT_EQ(
      text("SELECT Count(*) From FileSpec join Partition on  FileSpec.PartitionId = "
           "Partition.PartitionId WHERE  FileName LIKE ('rep%') AND Extension NOT IN ('.doc')"),
      "1");
}

// Follows the life of a stored report: dropping it before it exists fails, creating it twice
// fails, and after a drop it can be created again. It is then run by its bare name and by EXEC.
TEST_F(Catalogue, GeneralReportProcedureIsReplacedAndRunsUnderRowcount) {
  seedFiles();
  std::string proc =
      std::string("CREATE PROCEDURE [GeneralReport] AS ") + " SET ROWCOUNT 2; " +
      " Select FileSpec.Size, Partition.ComputerName, Partition.PartitionName, FileSpec.DirName, " +
      " FileSpec.CreationTime, FileSpec.AccessTime, FileSpec.WriteTime," +
      " FileSpec.filename + case when filespec.extension IS NULL then ' ' else filespec.extension "
      "end as fullpath, FileSpec.Owner, " +
      " FileSpec.OwnerDomain From FileSpec join Partition on " +
      " FileSpec.PartitionId = Partition.PartitionId " + " ORDER BY Size DESC";
  EXPECT_EQ(failure("DROP PROCEDURE GeneralReport"),
            "Cannot drop the procedure 'GeneralReport', because it does not exist or you do not "
            "have permission.");
  EXPECT_EQ(failure(proc), "");
  EXPECT_EQ(failure(proc), "There is already an object named 'GeneralReport' in the database.");
  EXPECT_EQ(failure("DROP PROCEDURE GeneralReport"), "");
  EXPECT_EQ(failure(proc), "");
  auto rows = query("GeneralReport");
  // SET ROWCOUNT 2 inside the procedure cuts the three files to two. With the sizes in descending
  // order those are report with 2097152 and plan with 524288, so the limit has to apply after the
  // sort.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Variant(2097152.0));
  EXPECT_EQ(rows[0][1], Variant("SRV1            "));
  EXPECT_EQ(rows[0][7], Variant("report.tmp"));
  EXPECT_EQ(query("EXEC GeneralReport").size(), 2u);
  // The limit belonged to the procedure's batch: the next query sees every row.
  EXPECT_EQ(query("SELECT * FROM FileSpec").size(), 3u);
  // query hands back the first rowset, so the 1 belongs to the SELECT under ROWCOUNT 1 and the one
  // after ROWCOUNT 0 is not counted here.
  EXPECT_EQ(
      query("SET ROWCOUNT 1 SELECT * FROM FileSpec SET ROWCOUNT 0 SELECT * FROM FileSpec").size(),
      1u);
  // The sort key is the column's alias in brackets rather than a column of the table, and must be
  // resolved together with TOP.
  EXPECT_EQ(
      query(" Select  TOP 2  FileSpec.filename as [File Name] From FileSpec ORDER BY [File Name]")
          .size(),
      2u);
}

// Runs three forms of the partition query and the group query on a small set of Velm rows, chosen
// so that the joins and conditions drop different partitions.
TEST_F(Catalogue, VelmPartitionQueriesOfEachRelease) {
  // The Velm database is a file of its own.
  session_ = openDatabase(dir_ + "/velm.db", OpenMode::Create);
  load("catalogue/velm.sql");
  run("INSERT INTO RMC_AGENTTYPE VALUES (1, 1)");
  run("INSERT INTO RMC_AGENTTYPE VALUES (2, 2)");
  run("INSERT INTO MANAGEDCOMPUTERS VALUES ('SRV1', 1)");
  run("INSERT INTO MANAGEDCOMPUTERS VALUES ('SRV2', 2)");
  run("INSERT INTO PARTITIONGROUP VALUES (0xA1, 'groupA.csv')");
  // Of the four partitions, 0x01 is the one that meets the strictest query. 0x02 has no group,
  // 0x03 is on SRV2 whose agent type is 2, and 0x04 has a scan state of 1.
  run("INSERT INTO MANAGEDDISKPARTITIONS VALUES (0x01, 'SRV1', 'C:', 'CORP', 0xA1, 2)");
  run("INSERT INTO MANAGEDDISKPARTITIONS VALUES (0x02, 'SRV1', 'D:', 'CORP', NULL, 2)");
  run("INSERT INTO MANAGEDDISKPARTITIONS VALUES (0x03, 'SRV2', 'C:', 'CORP', 0xA1, 2)");
  run("INSERT INTO MANAGEDDISKPARTITIONS VALUES (0x04, 'SRV1', 'E:', 'CORP', 0xA1, 1)");
  run("INSERT INTO DIRECTORY VALUES (10, 0x01, 1, 'C:\\', 1)");
  run("INSERT INTO DIRECTORY VALUES (11, 0x01, 0, 'C:\\Users', 2)");
  run("INSERT INTO SHAREINFO VALUES (10, 'C$')");

  // The two ON clauses at the end close nested joins from the inside out: partitions are first
  // joined to their groups, then the computers with their agent types are attached by the right
  // outer join. The condition on Type also removes partitions without a matching computer, since
  // NULL <> 2 is not true.
  std::string release4 =
      std::string("SELECT MANAGEDDISKPARTITIONS.ComputerName,") +
      "     MANAGEDDISKPARTITIONS.PartitionName," + "     MANAGEDDISKPARTITIONS.DomainName," +
      "     MANAGEDDISKPARTITIONS.ManagedDiskPartitionsId," +
      "     MANAGEDDISKPARTITIONS.PartitionGroupId" + " FROM RMC_AGENTTYPE INNER JOIN" +
      "     MANAGEDCOMPUTERS ON" + "     RMC_AGENTTYPE.AgentTypeId = MANAGEDCOMPUTERS.AgentTypeId" +
      "      RIGHT OUTER JOIN" + "     MANAGEDDISKPARTITIONS INNER JOIN" +
      "     PARTITIONGROUP ON" +
      "     MANAGEDDISKPARTITIONS.PartitionGroupId = PARTITIONGROUP.PartitionGroupId" + "      ON" +
      "     MANAGEDCOMPUTERS.ComputerName = MANAGEDDISKPARTITIONS.ComputerName" +
      " WHERE (RMC_AGENTTYPE.Type <> 2) AND" +
      "     (MANAGEDDISKPARTITIONS.ScanState <> 0 AND MANAGEDDISKPARTITIONS.ScanState <> 1)";
  auto rows = query(release4);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], Variant("C:"));
  // 0x03 is also named C:, so the id is what proves the right row came back. The one byte inserted
  // is filled up with zeros on the right to the sixteen bytes of the column.
  EXPECT_EQ(rows[0][3], Variant(runtime::Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  std::string release3 =
      std::string("SELECT ComputerName, PartitionName, DomainName, ManagedDiskPartitionsId,") +
      " PartitionGroupId FROM MANAGEDDISKPARTITIONS";
  // This form has neither joins nor conditions, so the partition without a group and the one in
  // scan state 1 are returned as well.
  EXPECT_EQ(query(release3).size(), 4u);

  // Here the root directory leads to the share name. Directory 10 is marked as root and has the
  // share C$; directory 11 lies on the same partition but is not a root and has no share, so the
  // partition appears once.
  std::string release6 =
      std::string("SELECT MANAGEDDISKPARTITIONS.ComputerName, ") +
      " MANAGEDDISKPARTITIONS.PartitionName, MANAGEDDISKPARTITIONS.DomainName, "
      "MANAGEDDISKPARTITIONS.ManagedDiskPartitionsId," +
      " MANAGEDDISKPARTITIONS.PartitionGroupId, SHAREINFO.ShareName , Directory.RootDir" +
      " FROM DIRECTORY INNER JOIN  MANAGEDDISKPARTITIONS INNER JOIN  PARTITIONGROUP ON" +
      " MANAGEDDISKPARTITIONS.PartitionGroupId = PARTITIONGROUP.PartitionGroupId ON" +
      " Directory.ManagedDiskPartitionsId = MANAGEDDISKPARTITIONS.ManagedDiskPartitionsId Inner "
      "Join" +
      " SHAREINFO ON  DIRECTORY.DirectoryId = SHAREINFO.DirectoryId LEFT OUTER JOIN" +
      " RMC_AGENTTYPE INNER JOIN MANAGEDCOMPUTERS ON" +
      " RMC_AGENTTYPE.AgentTypeId = MANAGEDCOMPUTERS.AgentTypeId  ON" +
      " MANAGEDDISKPARTITIONS.ComputerName = MANAGEDCOMPUTERS.ComputerName" +
      " WHERE (MANAGEDDISKPARTITIONS.ScanState <> 0) AND" +
      " (MANAGEDDISKPARTITIONS.ScanState <> 1) AND Directory.RootDir = 1";
  rows = query(release6);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][5], Variant("C$"));

  // The group's id has to be present in OBJECT, PERSISTENTOBJECT and PARTITIONGROUP for the inner
  // joins to return it, and its factory setting of 0 passes the <> 1 condition. The description is
  // stored as NULL and must be read back as NULL.
  run("INSERT INTO OBJECT VALUES (0xA1, 'Group A', NULL)");
  run("INSERT INTO PERSISTENTOBJECT VALUES (0xA1, 0)");
  std::string groups =
      std::string(
          "select OBJECT.ObjectId, OBJECT.Name, OBJECT.Description, "
          "PARTITIONGROUP.FileDataFileName ") +
      " FROM PARTITIONGROUP join OBJECT on PARTITIONGROUP.PartitionGroupId = OBJECT.ObjectId " +
      " join PERSISTENTOBJECT on PARTITIONGROUP.PartitionGroupId = "
      "PERSISTENTOBJECT.PersistentObjectId " +
      " where  PERSISTENTOBJECT.FactorySetting <> 1;";
  rows = query(groups);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0][2].isNull());
}

// Puts rows into the tables that hold copies of Velm's data and lets the procedure carry them over
// to Partition and PartitionGroup.
TEST_F(Catalogue, SynchronizationFillsTheCatalogueFromVelmCopies) {
  EXPECT_EQ(columns("SELECT * FROM VelmPartition")[1].definedSize, 2);
  run("INSERT INTO VelmPartition (ComputerName, PartitionName, DomainName, "
      "ManagedDiskPartitionsId, PartitionGroupId) VALUES ('SRV1', 'C:', 'CORP', 0x01, 0xA1)");
  // A partition named without its colon and with empty binary ids; the procedure must still carry
  // it over, and the name expected below is "D:".
  run("INSERT INTO VelmPartition (ComputerName, PartitionName, DomainName, "
      "ManagedDiskPartitionsId, PartitionGroupId) VALUES ('SRV1', 'D', 'CORP', 0x, 0x)");
  run("INSERT INTO VelmPartitionGroup (PartitionGroupId, Name, Description, FileDataFileName) "
      "VALUES(0xA1, 'O''Group','','')");
  EXPECT_EQ(failure("SynchronizeWithVelmData"), "");
  // The second run finds its rows already carried over. The two partitions expected below show
  // that it does not add them again.
  EXPECT_EQ(failure("SynchronizeWithVelmData"), "");
  EXPECT_EQ(text("select PartitionGroupName from PartitionGroup"), "O'Group");
  auto rows =
      query("select PartitionName, CSVFileName, Deleted from Partition order by PartitionId");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Variant("C:"));
  // The file name is made of the computer, the drive letter without its colon and a fixed ending.
  EXPECT_EQ(rows[0][1], Variant("SRV1_C_VELMFILEDATA.CSV"));
  EXPECT_EQ(rows[1][0], Variant("D:"));
  // PartitionName holds two characters, so the three of "C:\" are refused with an error rather
  // than cut short.
  EXPECT_EQ(
      failure("INSERT INTO VelmPartition (ComputerName, PartitionName) VALUES ('SRV1', 'C:\\')"),
      "String or binary data would be truncated.");
}

TEST_F(Catalogue, ProceduresWithParametersAndOutputs) {
  // One batch covers variables filled through OUTPUT and used in a later insert, arguments passed
  // by position, and a named argument after positional ones. The two index procedures add one
  // batch each, so the queue ends with three rows.
  EXPECT_EQ(
      failure("declare @n datetime declare @d datetime declare @t datetime declare @w integer "
              "Execute GetTodayDateTime @n output, @d output, @t output, @w output "
              "insert into BatchQueue values (1, 1, @d, @t, '', 0x01) "
              "Execute BuildIndexDeleteBatch 1, 0x01, @Style = 2 "
              "Execute BuildIndexCreateBatch 0, 0x01"),
      "");
  auto rows = query(
      "select BatchId, BatchTypeId, StartTime, Notes, PartitionGroupId from BatchQueue order by "
      "BatchId");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], Variant(std::int32_t{1}));
  EXPECT_EQ(rows[1][1], Variant(std::int32_t{6}));
  // The first argument of 1 asks for the duration check, and the note records it.
  EXPECT_EQ(rows[1][3], Variant("Delete indices (check duration)"));
  EXPECT_EQ(rows[2][1], Variant(std::int32_t{7}));
  EXPECT_EQ(rows[2][4].as<runtime::Bytes>().size(), 16u);
  // A date's serial counts days, with the time of day as its fraction. A serial equal to its floor
  // therefore has no time, which shows that @d was given the day without the hour.
  double start = rows[0][2].as<runtime::Date>().serial;
  EXPECT_EQ(start, std::floor(start));  // the date alone
  EXPECT_EQ(failure("Execute BuildIndexCreateBatch 0"),
            "Procedure or function 'BuildIndexCreateBatch' expects parameter '@PartitionGroupId', "
            "which was not supplied.");
  EXPECT_EQ(failure("EXEC NoSuchProc"), "Could not find stored procedure 'NoSuchProc'.");
}

TEST_F(Catalogue, JobQueueProcedureFillsTheQueueForScheduledGroups) {
  seedFiles();
  run("UPDATE Partition SET CSVFileLocation = '\\\\SRV1\\TarnData\\', CSVFileName = 'PART.CSV'");
  // This partition is in the scheduled group but marked as deleted, so it must receive no jobs. It
  // is added after the UPDATE and so has no CSV file name either.
  run("INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName, Deleted) VALUES "
      "(0x01, 'OLD', 'C:', 1)");
  ASSERT_EQ(failure(buildJobQueueText()), "");
  EXPECT_EQ(failure(buildJobQueueText()),
            "There is already an object named 'BuildJobQueue' in the database.");

  // Nothing scheduled: the procedure returns at once.
  run("CREATE TABLE ##TempPartitionGroupId (PartitionGroupId binary (16) NOT NULL)");
  // The procedure takes the groups to work on from the global temporary table, which therefore has
  // to exist before the call even when it is empty.
  EXPECT_EQ(failure("EXEC BuildJobQueue 1"), "");
  EXPECT_EQ(text("SELECT Count(*) FROM BatchQueue"), "0");

  run("INSERT INTO ##TempPartitionGroupId VALUES (0x01)");
  EXPECT_EQ(failure("EXEC BuildJobQueue @CheckDuration = 1"), "");
  auto batches = query("SELECT BatchId, BatchTypeId FROM BatchQueue ORDER BY BatchId");
  ASSERT_EQ(batches.size(), 6u);  // copy, index delete, purge, index delete, load, index create
  auto jobs = query(
      "SELECT JobTypeId, BatchId, CSVDestPath, StartTime, CheckDuration FROM JobQueue ORDER BY "
      "JobId");
  ASSERT_EQ(jobs.size(), 6u);  // three jobs for each of the two live partitions
  EXPECT_EQ(jobs[0][0], Variant(std::int32_t{2}));
  EXPECT_EQ(jobs[0][1], Variant(std::int32_t{1}));
  // The destination name is the computer, the first character of the partition name and the CSV
  // file name, so D: gives D and vol0 gives v.
  EXPECT_EQ(jobs[0][2], Variant("SRV1_D_PART.CSV"));
  EXPECT_EQ(jobs[1][2], Variant("NAS2_v_PART.CSV"));
  // The queued job still carries 1/1/1900 as its start time, while the last check below requires
  // the group's LastJobStartTime to have moved away from that date.
  EXPECT_EQ(runtime::formatDate(jobs[0][3].as<runtime::Date>()), "1/1/1900");
  EXPECT_EQ(jobs[0][4], Variant(true));
  EXPECT_EQ(jobs[2][0], Variant(std::int32_t{1}));
  EXPECT_EQ(jobs[4][0], Variant(std::int32_t{3}));
  EXPECT_NE(text("SELECT LastJobStartTime FROM PartitionGroup"), "1/1/1900");
}

TEST_F(Catalogue, ReportRowsAndDuplicateGroups) {
  seedFiles();
  // Differs from report.tmp in case and lies on the other partition. Grouping ignores case, so the
  // two form one group of 2, and HAVING drops README and plan with their single files.
  run("INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size) VALUES (2, '\\x\\', "
      "'REPORT', '.TMP', 100)");
  std::string stmt =
      std::string(
          " SELECT Count(*) as [File Count], FileSpec.filename + case when filespec.extension IS "
          "NULL then ' ' else filespec.extension end as [File Name], Avg(Size) as [Average Size]") +
      " FROM FileSpec Join Partition on FileSpec.PartitionId = Partition.PartitionId " +
      " Group By FileSpec.FileName, FileSpec.Extension" + " Having Count (*) > 1 " + " Order By " +
      "[File Count] DESC";
  auto rows = query(stmt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], Variant(std::int32_t{2}));
  // Whole numbers average to a whole number, a bigint's as a Double, as the size itself reads.
  EXPECT_EQ(rows[0][2], Variant(1048626.0));
  // The statement is full of quotes of its own, so it is escaped before it goes into the literal.
  // Reading it back equal to stmt shows that the escaping leaves no trace in the stored text.
  std::string insert =
      "INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES ('CORPjsmith03072001140509','" +
      runtime::sqlEscape(stmt) + "', GetDate(), '" + runtime::sqlEscape(" Select Count(*) ") + "')";
  EXPECT_EQ(run(insert), 1);
  EXPECT_EQ(text("SELECT SQL FROM REPORTS WHERE ID = 'CORPjsmith03072001140509'"), stmt);
  // A user signed in by principal name gives a long ID.
  std::string longId = std::string(64, 'j') + "@" + std::string(250, 'd') + "03072001140509";
  // The ID is 64 + 1 + 250 + 14 = 329 characters long. Finding it again by its full text shows
  // that it was stored whole.
  EXPECT_EQ(run("INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('" + longId +
                "', 'SELECT 1', GetDate())"),
            1);
  EXPECT_EQ(text("SELECT Count(*) FROM REPORTS WHERE ID = '" + longId + "'"), "1");
  EXPECT_EQ(run("INSERT INTO MANUALIMPORTFILES (FilePath, Computer, FileSystem) VALUES "
                "('\\\\srv\\drop\\SRV1_C_VELMFILEDATA.CSV', 'SRV1', 'C')"),
            1);
  // DateAdded was not named in the insert, so the comparison succeeds when the table itself fills
  // in a date.
  EXPECT_EQ(text("SELECT Count(*) FROM MANUALIMPORTFILES WHERE DateAdded > '1/1/2020'"), "1");
  std::string summary = std::string(
                            "SELECT Extension as [File Type], Count(*) as [File Count], Sum(Size) "
                            "as [Total Space Used], Avg(Size) as [Average Size] ") +
                        " FROM FileSpec " + " Group By Extension " + " ORDER BY " +
                        "[Total Space Used]" + " " + "ASC";
  EXPECT_EQ(query(summary).size(), 3u);  // .tmp in either case, .doc, none
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
