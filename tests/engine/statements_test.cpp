// The system's own statements, run on a real engine file: the policy tables' set-up, the policy
// store's writes, the policy query over seeded catalogue rows and the report procedures.
#include "tests/engine/engine_fixture.h"

namespace tarn::ado::embedded::testing {
namespace {

// The guard looks the table up in sysobjects and creates it only when no user table has that name,
// so the batch can run at each start. NAME and DESTINATION are fixed-length char columns: what is
// read back is padded with blanks to 128 and 256 characters.
const std::string kPolicyTable =
    std::string(
        " if not exists (select * from sysobjects where id = object_id(N'[dbo].[STORAGEPOLICY]') "
        "and OBJECTPROPERTY(id, N'IsUserTable') = 1)") +
    " CREATE TABLE [dbo].[STORAGEPOLICY] (" + " [ID] [binary] (10) NOT NULL ," +
    " [NAME] [char] (128) NOT NULL ," + " [DESTINATION] [Char](256)," +
    " [PRESERVEHIERARCHY] [bit] NOT NULL" + " ) ON [PRIMARY]";
// No key or foreign key is declared here, so one POLICYID may have several rows, one for each
// criterion of the policy.
const std::string kCriteriaTable =
    std::string(
        " if not exists (select * from sysobjects where id = object_id(N'[dbo].[POLICYDEF]') and "
        "OBJECTPROPERTY(id, N'IsUserTable') = 1)") +
    " CREATE TABLE [dbo].[POLICYDEF] (" + " [POLICYID] [binary] (10) NOT NULL ," +
    " [Value] [Char](256) NOT NULL " + " ) ON [PRIMARY]";
// Unlike the two CREATE TABLE batches this one has no existence guard, so a second run on the same
// file raises an error.
const std::string kPrimaryKey = std::string(" ALTER TABLE [dbo].[STORAGEPOLICY] WITH NOCHECK ADD") +
                                " CONSTRAINT [PK_STORAGEPOLICY] PRIMARY KEY  NONCLUSTERED" +
                                "  ([ID])  ON [PRIMARY]";

// Set-up is not automatic: each test calls setUpTables() first, because idText() and the
// statements under test need both tables.
class PolicyTables : public EngineTest {
 protected:
  // The key comes last because ALTER TABLE needs STORAGEPOLICY to exist. Call this once per file,
  // since the key cannot be added twice.
  void setUpTables() {
    run(kPolicyTable);
    run(kCriteriaTable);
    run(kPrimaryKey);
  }
  // Returns the ID as a 0x literal that can be appended to a statement unquoted, or an empty
  // string when no row has the name. The name goes between quotes as it stands, so the caller
  // doubles its apostrophes, as in O''Brien.
  std::string idText(const std::string& name) {
    auto rows = query("SELECT ID FROM STORAGEPOLICY WHERE NAME = '" + name + "'");
    if (rows.empty()) return "";
    return "0x" + runtime::hexText(rows[0][0].as<runtime::Bytes>());
  }
};

TEST_F(PolicyTables, StartUpCreatesTablesOnceAndTheKeyFailsTheSecondTime) {
  setUpTables();
  EXPECT_EQ(text("select count(*) from sysobjects where xtype = 'U'"), "2");
  // An empty text from failure() means the batch succeeded; here the guard found the table and
  // skipped the CREATE.
  EXPECT_EQ(failure(kPolicyTable), "");
  EXPECT_EQ(failure(kCriteriaTable), "");
  std::int32_t number = 0;
  EXPECT_EQ(failure(kPrimaryKey, &number),
            "Table 'STORAGEPOLICY' already has a primary key defined on it.");
  EXPECT_EQ(number, code::kStatementError);
  // failure() gave one message, while the exception carries two records: the cause first, then the
  // general one that follows it. The statement is run again to look at the second.
  try {
    run(kPrimaryKey);
  } catch (const DatabaseError& e) {
    ASSERT_EQ(e.records().size(), 2u);
    EXPECT_EQ(e.records()[1].description,
              "Could not create constraint or index. See previous errors.");
  }
  // The rejected key leaves the two tables as they were.
  EXPECT_EQ(text("select count(*) from sysobjects where xtype = 'U'"), "2");
}

TEST_F(PolicyTables, SaveUpdateAndDeleteByBinaryIdentity) {
  setUpTables();
  EXPECT_EQ(run("INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES "
                "(NewID(), 'O''Brien tmp', '\\\\srv\\share', 1)"),
            1);
  std::string id = idText("O''Brien tmp");
  ASSERT_EQ(id.size(), 22u);  // 0x and ten bytes: NewID() cut to the column
  // A new policy has no criteria yet, and a DELETE that matches nothing reports 0 rows instead of
  // failing.
  EXPECT_EQ(run("DELETE FROM POLICYDEF WHERE POLICYID = " + id), 0);
  EXPECT_EQ(
      run("INSERT INTO POLICYDEF (POLICYID, VALUE) VALUES(" + id + ", ' Extension  =  ''.tmp'' ')"),
      1);
  EXPECT_EQ(
      run("INSERT INTO POLICYDEF (POLICYID, VALUE) VALUES(" + id + ", ' Size  >=  2097152 ')"), 1);
  EXPECT_EQ(run("UPDATE STORAGEPOLICY SET NAME = 'O''Brien tmp',  DESTINATION = 'D:\\Old',  "
                "PRESERVEHIERARCHY = 0 WHERE ID = " +
                id),
            1);
  EXPECT_EQ(idText("O''Brien tmp"), id);

  // The join yields one row per criterion, hence two for this single policy. The name is given in
  // another case and without its padding, and must still match the char(128) value.
  auto rows =
      query(std::string("SELECT POLICYDEF.VALUE, STORAGEPOLICY.NAME, STORAGEPOLICY.DESTINATION, "
                        "STORAGEPOLICY.PRESERVEHIERARCHY") +
            " FROM STORAGEPOLICY INNER JOIN POLICYDEF ON STORAGEPOLICY.ID = POLICYDEF.POLICYID" +
            " WHERE STORAGEPOLICY.NAME = 'o''brien TMP'");
  ASSERT_EQ(rows.size(), 2u);
  // The doubled apostrophes are stored as single ones, which makes the text 22 characters long;
  // 234 blanks fill it up to 256.
  EXPECT_EQ(rows[0][0].as<std::string>(), " Extension  =  '.tmp' " + std::string(256 - 22, ' '));
  EXPECT_EQ(rows[0][1].as<std::string>().size(), 128u);
  EXPECT_EQ(rows[0][2].as<std::string>(), "D:\\Old" + std::string(250, ' '));
  EXPECT_EQ(rows[0][3], Variant(false));

  // With no foreign key between the tables, nothing cascades: the two criteria are deleted by a
  // statement of their own, before the policy.
  EXPECT_EQ(run("DELETE FROM POLICYDEF WHERE POLICYID = " + id), 2);
  EXPECT_EQ(run("DELETE FROM STORAGEPOLICY WHERE NAME = 'O''Brien tmp' AND ID = " + id), 1);
  EXPECT_EQ(text("Select DISTINCT NAME from STORAGEPOLICY ORDER BY Name ASC"), "<no row>");
}

TEST_F(PolicyTables, DeletingAnUnknownNameIsRejectedAsIncomplete) {
  setUpTables();
  // This is the statement that results when idText() finds no row and its empty string is
  // appended. It must fail as a syntax error, not run as a DELETE without a condition.
  EXPECT_EQ(failure("DELETE FROM POLICYDEF WHERE POLICYID = "), "Incorrect syntax near '='.");
  // A batch that is just one word is taken as a procedure call, so the error is about a missing
  // procedure, not about syntax.
  EXPECT_EQ(failure("nodata"), "Could not find stored procedure 'nodata'.");
}

TEST_F(PolicyTables, DistinctNamesCompareWithoutCaseAndTrailingBlanks) {
  setUpTables();
  run("INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES (NewID(), "
      "'beta', NULL, 0)");
  run("INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES (NewID(), "
      "'Alpha', NULL, 0)");
  run("INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES (NewID(), "
      "'ALPHA  ', NULL, 0)");
  auto rows = query("Select DISTINCT NAME from STORAGEPOLICY ORDER BY Name ASC");
  // Three rows give two names: 'Alpha' and 'ALPHA  ' count as equal, and 'beta', though inserted
  // first, sorts after them.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(runtime::toText(rows[0][0]).substr(0, 5), "Alpha");
  EXPECT_EQ(rows[1][0].as<std::string>().substr(0, 5), "beta ");
  EXPECT_EQ(text("SELECT count(*) FROM STORAGEPOLICY WHERE NAME = 'alpha'"), "2");
  // definedSize is the declared size of the column, 128 characters or 10 bytes, whatever the
  // stored values hold.
  EXPECT_EQ(columns("SELECT NAME, DESTINATION, ID FROM STORAGEPOLICY")[0].definedSize, 128);
  EXPECT_EQ(columns("SELECT NAME, DESTINATION, ID FROM STORAGEPOLICY")[2].definedSize, 10);
  EXPECT_EQ(columns("SELECT NAME, DESTINATION, ID FROM STORAGEPOLICY")[2].type, ColumnType::Binary);
}

// The server resolves the names of a procedure's body when it runs: a report procedure is
// created on a file without the catalogue tables and fails only when run.
TEST_F(EngineTest, ReportProceduresAreCreatedBeforeTheTablesTheyRead) {
  // Everything after AS belongs to the body, so SET ROWCOUNT takes effect when the procedure runs,
  // not when it is created. The CASE puts a blank in place of a NULL extension, because adding
  // NULL to the file name would make the whole fullpath NULL.
  const std::string generalReport =
      std::string("CREATE PROCEDURE [GeneralReport] AS ") + " SET ROWCOUNT 5000; " +
      " Select FileSpec.Size, Partition.ComputerName, Partition.PartitionName, FileSpec.DirName, " +
      " FileSpec.CreationTime, FileSpec.AccessTime, FileSpec.WriteTime," +
      " FileSpec.filename + case when filespec.extension IS NULL then ' ' else filespec.extension "
      "end as fullpath, FileSpec.Owner, " +
      " FileSpec.OwnerDomain From FileSpec join Partition on " +
      " FileSpec.PartitionId = Partition.PartitionId " +
      " WHERE  ComputerName LIKE 'SRV1'  AND (CreationTime > '03/06/2001 23:59:59' AND "
      "CreationTime < '03/08/2001') ORDER BY FileName ASC";
  // Files are grouped by name and extension, and HAVING drops groups of one. Two files a.txt of 10
  // and 30 bytes would give one row with FileCount 2 and AverageSize 20. The ORDER BY refers to
  // the count by its alias.
  const std::string duplicates =
      std::string("CREATE PROCEDURE [DuplicateFilesReport] AS  ") + " SET ROWCOUNT 5000; " +
      " SELECT Count(*) as FileCount, FileSpec.filename + case when filespec.extension IS NULL "
      "then ' ' else filespec.extension end as File_Name, Avg(Size) as AverageSize" +
      " FROM FileSpec Join Partition on FileSpec.PartitionId = Partition.PartitionId " +
      " Group By FileSpec.FileName, FileSpec.Extension Having Count (*) > 1  Order By FileCount "
      "DESC";
  EXPECT_EQ(failure(generalReport), "");
  EXPECT_EQ(failure(duplicates), "");
  // A procedure can be run by its bare name or with EXEC; both must reach the body and report the
  // first missing table.
  EXPECT_EQ(failure("GeneralReport"), "Invalid object name 'FileSpec'.");
  EXPECT_EQ(failure("EXEC DuplicateFilesReport"), "Invalid object name 'FileSpec'.");
}

// INSERT ... SELECT * stores each column of the star into the next column of the insert,
// converted to that column's type as a named column would be.
TEST_F(EngineTest, InsertSelectStarStoresEachColumnOfTheStar) {
  ASSERT_EQ(failure("CREATE TABLE V (a int, b varchar(5)); INSERT INTO V VALUES (7, 'xyz'); "
                    "CREATE TABLE W (a varchar(3), b char(4)); "
                    "CREATE TABLE I (id int IDENTITY(1,1), a int, b varchar(9))"),
            "");
  // The forms are a bare star, one qualified by table name, one by alias, one under TOP with a
  // schema name, and one side of a join. In the last, q.* must give only the two columns of q, not
  // all four of the join.
  for (const char* insert :
       {"INSERT INTO W SELECT * FROM V", "INSERT INTO W SELECT V.* FROM V",
        "INSERT INTO W SELECT x.* FROM V x", "INSERT INTO W SELECT TOP 1 * FROM dbo.V ORDER BY a",
        "INSERT INTO W SELECT q.* FROM V JOIN V q ON q.a = V.a"}) {
    SCOPED_TRACE(insert);
    // Emptying W each round leaves exactly one row for the SELECT below to read.
    ASSERT_EQ(failure("DELETE FROM W"), "");
    EXPECT_EQ(run(insert), 1);
    // char(4) pads the stored text; varchar(3) holds the number as its text.
    EXPECT_EQ(text("SELECT a + '|' + b + '|' FROM W"), "7|xyz |");
  }
  // A derived table's star is stored as it comes.
  EXPECT_EQ(run("INSERT INTO W SELECT * FROM (SELECT a, b FROM V) d"), 1);
  // The identity column id takes no value from the star, so V's two columns go to a and b. UNION
  // ALL keeps both identical rows, hence 2.
  EXPECT_EQ(run("INSERT INTO I SELECT * FROM V UNION ALL SELECT * FROM V"), 2);
  EXPECT_EQ(text("SELECT Count(*) FROM I WHERE a = 7 AND b = 'xyz'"), "2");
  // The star's columns counted against the insert's.
  EXPECT_EQ(failure("INSERT INTO W SELECT * FROM I"), "3 values for 2 columns");
  // The column list narrows the target to one column, while the star still brings two.
  EXPECT_EQ(failure("INSERT INTO W (a) SELECT * FROM V"), "2 values for 1 columns");
  // The star is expanded before counting: a plus the two columns of V makes three.
  EXPECT_EQ(failure("INSERT INTO W SELECT a, * FROM V"), "3 values for 2 columns");
  // One row is from the last round of the loop and one from the derived table; the rejected
  // inserts added none.
  EXPECT_EQ(text("SELECT Count(*) FROM W"), "2");
}

// UPDATE ... FROM names its target joined to other tables by the target's alias too.
TEST_F(EngineTest, UpdateFromATargetWithAnAliasJoinedToAnotherTable) {
  run("CREATE TABLE A ([Id] int NULL, [V] varchar (10) NULL)");
  run("CREATE TABLE B ([Id] int NULL, [W] varchar (10) NULL)");
  run("INSERT INTO A VALUES (1, 'a1') INSERT INTO A VALUES (2, 'a2') INSERT INTO B VALUES (2, "
      "'b2')");
  // The target is named A although FROM calls it t, and both must mean the same rows. Only Id 2
  // has a partner in B, so one row changes and a1 stays.
  EXPECT_EQ(run("UPDATE A SET V = B.W FROM A t JOIN B ON B.Id = t.Id"), 1);
  EXPECT_EQ(rows("SELECT V FROM A ORDER BY Id"), "a1; b2");
  // Here the target is given by its alias; 'x' is put before B's 'b2', giving xb2.
  EXPECT_EQ(run("UPDATE t SET V = 'x' + B.W FROM A AS t JOIN B ON B.Id = t.Id WHERE t.Id = 2"), 1);
  EXPECT_EQ(rows("SELECT V FROM A ORDER BY Id"), "a1; xb2");
}

// An administrator looks around a catalogue through the server's catalog views and sp_help.
TEST_F(EngineTest, CatalogViewsAndSpHelpShowTheTablesAndTheirColumns) {
  run("CREATE TABLE [dbo].[Shelf] ([Id] int IDENTITY (1, 1) NOT NULL, [Label] varchar (20) NULL, "
      "[Made] datetime NOT NULL, CONSTRAINT [PK_Shelf] PRIMARY KEY ([Id]))");
  run("CREATE PROCEDURE Count_Shelves AS SELECT count(*) FROM Shelf");
  // Ordering by object_id gives the order of creation: the table, the key declared inside it, then
  // the procedure.
  EXPECT_EQ(
      rows("SELECT name, type_desc FROM sys.objects ORDER BY object_id"),
      "Shelf|USER_TABLE; PK_Shelf|PRIMARY_KEY_CONSTRAINT; Count_Shelves|SQL_STORED_PROCEDURE");
  EXPECT_EQ(rows("SELECT t.name, c.name, c.column_id, c.max_length, c.is_nullable, c.is_identity "
                 "FROM sys.tables t JOIN sys.columns c ON c.object_id = t.object_id ORDER BY "
                 "c.column_id"),
            "Shelf|Id|1|4|0|1; Shelf|Label|2|20|1|0; Shelf|Made|3|8|0|0");
  EXPECT_EQ(rows("SELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE FROM INFORMATION_SCHEMA.TABLES"),
            "dbo|Shelf|BASE TABLE");
  // The view and the table name are written in lower case and must still be found. The maximum
  // length is NULL for columns that are not character types, shown as Null.
  EXPECT_EQ(rows("SELECT COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, IS_NULLABLE FROM "
                 "information_schema.columns WHERE TABLE_NAME = 'shelf' ORDER BY "
                 "ORDINAL_POSITION"),
            "Id|int|Null|NO; Label|varchar|20|YES; Made|datetime|Null|NO");
  EXPECT_EQ(rows("EXEC sp_help"),
            "Count_Shelves|dbo|stored procedure; PK_Shelf|dbo|primary key cns; Shelf|dbo|user "
            "table");
  // sp_help with a name returns more than one rowset, so the test steps through the result itself:
  // first the row describing the object, then, after nextResult(), one row per column.
  auto r = session_->execute("sp_help [dbo].[Shelf]");
  ASSERT_TRUE(r->hasRowset());
  std::vector<Variant> row;
  ASSERT_TRUE(r->fetch(row));
  EXPECT_EQ(row.at(2), Variant("user table"));
  ASSERT_TRUE(r->nextResult());
  std::string columns;
  while (r->fetch(row))
    columns += runtime::displayText(row.at(0)) + ":" + runtime::displayText(row.at(1)) + ":" +
               runtime::displayText(row.at(4)) + " ";
  // The last part of each entry is nullability: yes only for Label, the one column declared NULL.
  EXPECT_EQ(columns, "Id:int:no Label:varchar:yes Made:datetime:no ");
  // An unknown name raises an error instead of giving an empty rowset.
  EXPECT_EQ(failure("EXEC sp_help 'Nope'"),
            "The object 'Nope' does not exist in the database or is invalid for this operation.");
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
