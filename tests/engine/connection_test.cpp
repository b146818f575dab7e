// The object model over the embedded route behaves as over ODBC: State, Errors after a failure
// and after a clean statement, records affected, transactions, RecordCount -1 and DefinedSize.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "common/ado/ado.h"
#include "tests/engine/engine_fixture.h"

namespace tarn::ado::embedded::testing {
namespace {

class EmbeddedConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    connectionString_ = "Provider=TarnEmbedded;Data Source=" + dir_ + "/catalogue.db";
    conn_ = std::make_shared<Connection>();
    conn_->Open(connectionString_ + ";Create=True");
    conn_->Execute(
        "CREATE TABLE [dbo].[REPORTS] ([ID] [varchar] (64) NOT NULL, [SQL] [text] NOT NULL, "
        "[CreateDate] [datetime] NOT NULL, [CountSQL] [text] NULL) ON [PRIMARY]",
        nullptr, adExecuteNoRecords);
  }
  void TearDown() override {
    if (conn_->State() == adStateOpen) conn_->Close();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, connectionString_;
  std::shared_ptr<Connection> conn_;
};

TEST_F(EmbeddedConnection, OpenExecuteAndRead) {
  EXPECT_EQ(conn_->State(), adStateOpen);
  std::int64_t affected = 0;
  conn_->Execute(
      "INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES ('CORPjsmith03072001140509',' "
      "Select 1', GetDate(), Null)",
      &affected, adExecuteNoRecords);
  EXPECT_EQ(affected, 1);
  EXPECT_EQ(conn_->errors().Count(), 0);
  auto rs = conn_->Execute("SELECT ID, CreateDate, CountSQL FROM REPORTS");
  EXPECT_EQ(rs->State(), adStateOpen);
  EXPECT_EQ(rs->RecordCount(), -1);
  ASSERT_FALSE(rs->EOF_());
  EXPECT_EQ(rs->value(Variant("id")), Variant("CORPjsmith03072001140509"));
  EXPECT_TRUE(rs->value(Variant(std::int32_t{1})).getIf<runtime::Date>() != nullptr);
  EXPECT_TRUE(rs->value(Variant("CountSQL")).isNull());
  EXPECT_EQ(rs->FieldsObject()->Item(Variant("ID"))->DefinedSize(), 64);
  rs->MoveNext();
  EXPECT_TRUE(rs->EOF_());
  rs->Close();

  auto empty = conn_->Execute("SELECT ID FROM REPORTS WHERE ID = 'none'");
  EXPECT_TRUE(empty->EOF_());
  EXPECT_TRUE(empty->BOF());
}

TEST_F(EmbeddedConnection, FailuresFillErrorsAndCleanStatementsEmptyThem) {
  try {
    conn_->Execute("DROP PROCEDURE GeneralReport");
    FAIL() << "no error";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), code::kStatementError);
  }
  ASSERT_EQ(conn_->errors().Count(), 1);
  EXPECT_EQ(conn_->errors().Item(0).description,
            "Cannot drop the procedure 'GeneralReport', because it does not exist or you do not "
            "have permission.");
  conn_->Execute("CREATE PROCEDURE [GeneralReport] AS  SET ROWCOUNT 5000;  Select ID From REPORTS",
                 nullptr, adExecuteNoRecords);
  EXPECT_EQ(conn_->errors().Count(), 0);
  auto rs = conn_->Execute("GeneralReport");
  EXPECT_TRUE(rs->EOF_());
}

// What a batch printed before it failed comes first in Errors, in order, as the server's
// informational messages do; the error raised is the failure itself. A batch that runs cleanly
// leaves Errors empty, whatever it printed.
TEST_F(EmbeddedConnection, PrintedMessagesComeBeforeTheFailureInErrors) {
  conn_->Execute("DECLARE @n int SET @n = 3 PRINT 'files: ' + convert(varchar, @n) PRINT NULL",
                 nullptr, adExecuteNoRecords);
  EXPECT_EQ(conn_->errors().Count(), 0);
  try {
    conn_->Execute("PRINT 'starting the load' PRINT 42 SELECT * FROM FileSpecs");
    FAIL() << "no error";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), code::kStatementError);
    EXPECT_EQ(e.description(), "Invalid object name 'FileSpecs'.");
  }
  ASSERT_EQ(conn_->errors().Count(), 3);
  EXPECT_EQ(conn_->errors().Item(0).description, "starting the load");
  EXPECT_EQ(conn_->errors().Item(0).sqlState, "01000");
  EXPECT_EQ(conn_->errors().Item(1).description, "42");
  EXPECT_EQ(conn_->errors().Item(2).description, "Invalid object name 'FileSpecs'.");
  // Nothing printed by an earlier batch is carried into the next failure.
  EXPECT_THROW(conn_->Execute("SELECT * FROM FileSpecs"), runtime::RuntimeError);
  EXPECT_EQ(conn_->errors().Count(), 1);
  // PRINT needs something to print.
  EXPECT_THROW(conn_->Execute("PRINT"), runtime::RuntimeError);

  // A failure after a rowset comes once the rowset is read; what was printed before the failure,
  // before the rowset and after it, still comes first in Errors, in order.
  auto rs = conn_->Execute("PRINT 'first' SELECT 1 AS x PRINT 'second' SELECT * FROM FileSpecs");
  EXPECT_EQ(rs->value("x"), Variant(1));
  EXPECT_THROW(rs->MoveNext(), runtime::RuntimeError);
  ASSERT_EQ(conn_->errors().Count(), 3);
  EXPECT_EQ(conn_->errors().Item(0).description, "first");
  EXPECT_EQ(conn_->errors().Item(1).description, "second");
  EXPECT_EQ(conn_->errors().Item(2).description, "Invalid object name 'FileSpecs'.");
}

// A file whose text indexes follow the collation's older order (user version 0) has them rebuilt
// by an open that can write it. An open while another program writes the file does not wait for
// that program: it works with the indexes as they are, and a later open rebuilds them.
TEST_F(EmbeddedConnection, OlderTextIndexesAreRebuiltWithoutWaitingForAnotherWriter) {
  conn_->Execute("CREATE TABLE t (name varchar(20) NULL)", nullptr, adExecuteNoRecords);
  conn_->Execute("CREATE INDEX ix ON t (name)", nullptr, adExecuteNoRecords);
  conn_->Execute("INSERT INTO t VALUES ('ZOË')", nullptr, adExecuteNoRecords);
  conn_->Close();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/catalogue.db").c_str(), &other), SQLITE_OK);
  auto version = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(other, "PRAGMA user_version", -1, &st, nullptr);
    const int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  };
  ASSERT_EQ(
      sqlite3_exec(other, "PRAGMA user_version = 0; BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
      SQLITE_OK);
  auto opened = std::async(std::launch::async, [&] {
    Connection c;
    c.Open(connectionString_);
    return c.Execute("SELECT count(*) AS n FROM t WHERE name = 'zoë'")->value("n");
  });
  const bool waited = opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  EXPECT_FALSE(waited) << "the open waited for the other program's write";
  EXPECT_EQ(opened.get(), Variant(1));
  EXPECT_EQ(version(), 0);
  conn_->Open(connectionString_);
  EXPECT_EQ(version(), 1);
  EXPECT_EQ(conn_->Execute("SELECT count(*) AS n FROM t WHERE name = 'zoë'")->value("n"),
            Variant(1));
  sqlite3_close(other);
}

// A decimal's DefinedSize is its precision's room, 19, as over ODBC.
TEST_F(EmbeddedConnection, ADecimalHasTheSizeOfItsKind) {
  conn_->Execute("CREATE TABLE n (d decimal(10,2) NULL, m numeric(18,0) NULL)", nullptr,
                 adExecuteNoRecords);
  conn_->Execute("INSERT INTO n VALUES (12.25, 5)", nullptr, adExecuteNoRecords);
  auto rs = conn_->Execute("SELECT d, m FROM n");
  EXPECT_EQ(rs->value("d"), Variant(12.25));
  for (const char* column : {"d", "m"})
    EXPECT_EQ(rs->FieldsObject()->Item(Variant(column))->DefinedSize(), 19) << column;
}

// Sum, average, least and greatest of a bigint column are bigints, as on the server: each reads
// as a Double whatever its value, as the column itself does. Counts and sums of an int stay Long.
TEST_F(EmbeddedConnection, AnAggregateOfABigintIsADoubleWhateverItsValue) {
  conn_->Execute("CREATE TABLE s (g varchar(5) NULL, Size bigint NULL, n int NULL)", nullptr,
                 adExecuteNoRecords);
  conn_->Execute(
      "INSERT INTO s VALUES ('small', 3, 1) INSERT INTO s VALUES ('small', 4, 2) "
      "INSERT INTO s VALUES ('large', 5000000000, 3)",
      nullptr, adExecuteNoRecords);
  auto rs = conn_->Execute(
      "SELECT g, Sum(Size) as [Total], Avg(s.Size) as [Average], Min(Size) as [Least], "
      "Max(Size) as [Greatest], Count(*) as [Files], Sum(n) as [Ns] FROM s Group By g "
      "Order By [Total]");
  const struct {
    const char* column;
    Variant small, large;
  } cases[] = {
      {"Total", Variant(7.0), Variant(5000000000.0)},
      {"Average", Variant(3.0), Variant(5000000000.0)},
      {"Least", Variant(3.0), Variant(5000000000.0)},
      {"Greatest", Variant(4.0), Variant(5000000000.0)},
      {"Files", Variant(std::int32_t{2}), Variant(std::int32_t{1})},
      {"Ns", Variant(std::int32_t{3}), Variant(std::int32_t{3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(rs->value(c.column), c.small);
    EXPECT_EQ(rs->FieldsObject()->Item(Variant(c.column))->DefinedSize(),
              c.small.kind() == runtime::Kind::Double ? 8 : 4);
  }
  rs->MoveNext();
  for (const auto& c : cases) EXPECT_EQ(rs->value(c.column), c.large) << c.column;
  rs->MoveNext();
  EXPECT_TRUE(rs->EOF_());
  // No rows: a null, as on the server.
  EXPECT_TRUE(conn_->Execute("SELECT Sum(Size) as t FROM s WHERE g = 'none'")->value("t").isNull());
}

// A statement waiting for another program's lock waits as long as the connection's
// CommandTimeout, then fails as a statement that ran out of time; with a longer timeout it gets
// the lock once the other program lets go.
TEST_F(EmbeddedConnection, ALockWaitFollowsTheCommandTimeout) {
  auto other = std::make_shared<Connection>();
  other->Open(connectionString_);
  other->BeginTrans();
  other->Execute("INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('held', 'x', GetDate())",
                 nullptr, adExecuteNoRecords);
  conn_->setCommandTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  try {
    conn_->Execute("INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('late', 'x', GetDate())",
                   nullptr, adExecuteNoRecords);
    ADD_FAILURE() << "the write did not wait for the lock";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), code::kQueryTimeout);
    EXPECT_EQ(e.description(), "Query timeout expired");
  }
  // It waited for the timeout, not for the default 30 seconds.
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(20));
  conn_->setCommandTimeout(30);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other->CommitTrans();
  });
  conn_->Execute("INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('next', 'x', GetDate())",
                 nullptr, adExecuteNoRecords);
  release.join();
  auto rs = conn_->Execute("SELECT Count(*) FROM REPORTS");
  EXPECT_EQ(rs->value(Variant(std::int32_t{0})), Variant(std::int32_t{2}));
}

TEST_F(EmbeddedConnection, TransactionsGroupWritesAllOrNone) {
  conn_->BeginTrans();
  conn_->Execute("INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('a', 'x', GetDate())", nullptr,
                 adExecuteNoRecords);
  conn_->RollbackTrans();
  conn_->BeginTrans();
  conn_->Execute("INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('b', 'x', GetDate())", nullptr,
                 adExecuteNoRecords);
  conn_->CommitTrans();
  auto rs = conn_->Execute("SELECT Count(*) FROM REPORTS");
  EXPECT_EQ(rs->value(Variant(std::int32_t{0})), Variant(std::int32_t{1}));
}

TEST_F(EmbeddedConnection, AnOdbcDataSourceWhoseDriverIsTheEngineOpensItsFile) {
  std::string ini = dir_ + "/odbc.ini";
  {
    std::ofstream out(ini);
    out << "[TARNTEST]\nDriver = TarnEmbedded\nDatabase = " << dir_ << "/catalogue.db\n";
  }
  const char* before = std::getenv("ODBCINI");
  std::string saved = before ? before : "";
  setenv("ODBCINI", ini.c_str(), 1);
  auto viaDsn = std::make_shared<Connection>();
  std::string failure;
  try {
    viaDsn->Open("DSN=TARNTEST");
    conn_->Execute("INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('d', 'x', GetDate())",
                   nullptr, adExecuteNoRecords);
    auto rs = viaDsn->Execute("SELECT ID FROM REPORTS");
    EXPECT_EQ(rs->value(Variant(std::int32_t{0})), Variant("d"));
  } catch (const runtime::RuntimeError& e) {
    failure = e.description();
  }
  if (before)
    setenv("ODBCINI", saved.c_str(), 1);
  else
    unsetenv("ODBCINI");
  EXPECT_EQ(failure, "");
}

TEST_F(EmbeddedConnection, AFileThatCannotBeOpenedReportsTheUnspecifiedCode) {
  auto other = std::make_shared<Connection>();
  try {
    other->Open("Provider=TarnEmbedded;Data Source=" + dir_ + "/no/such/folder/x.db");
    FAIL() << "opened";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), code::kUnspecified);
  }
  EXPECT_NE(other->State(), adStateOpen);
  EXPECT_GE(other->errors().Count(), 1);
}

TEST_F(EmbeddedConnection, AReadOnlyFileRefusesWritesWithThePermissionCode) {
  conn_->Close();
  std::string file = dir_ + "/catalogue.db";
  // Fold the write-ahead log into the file so that the read-only copy is complete.
  {
    auto s = openDatabase(file, OpenMode::Existing);
    s->execute("SELECT 1");
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Permission bits do not stop root: the write is tried as an unprivileged user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    if (::access(file.c_str(), R_OK) != 0 || ::access(file.c_str(), W_OK) == 0) ::_exit(11);
    try {
      auto ro = std::make_shared<Connection>();
      ro->Open(connectionString_);
      ro->Execute("INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('c', 'x', GetDate())", nullptr,
                  adExecuteNoRecords);
      ::_exit(12);  // written
    } catch (const runtime::RuntimeError& e) {
      ::_exit(e.number() == code::kPermissionDenied || e.number() == code::kUnspecified ? 0 : 13);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A check compiles what it is given and runs none of it; what could never run is raised.
TEST_F(EmbeddedConnection, CheckCompilesAndRunsNothing) {
  conn_->check(
      "INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('x', 'y', GetDate()) "
      "SELECT ID FROM REPORTS WHERE ID LIKE 'x%'");
  EXPECT_TRUE(conn_->Execute("SELECT ID FROM REPORTS")->EOF_());
  for (const char* never : {"SELECT ID FROM REPORTS WHERE", "SELECT Nothing FROM REPORTS",
                            "SELECT ID FROM NoSuchTable"}) {
    EXPECT_THROW(conn_->check(never), DatabaseError) << never;
    EXPECT_GT(conn_->errors().Count(), 0) << never;
  }
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
