// The object model over the ODBC provider, through the unixODBC driver manager and the SQLite
// ODBC driver ("SQLite3" in odbcinst.ini), with a data source in the tests' own odbc.ini.
#include <gtest/gtest.h>

#include "common/ado/ado.h"
#include "common/ado/odbc/odbc_provider.h"
#include "common/runtime/conversions.h"
#include "tests/common/ado/ado_test_support.h"

namespace tarn::ado {
namespace {

using runtime::Bytes;
using runtime::Kind;
using runtime::RuntimeError;

const char* const k3265 =
    "Item cannot be found in the collection corresponding to the requested name or ordinal.";
const char* const k3021 =
    "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
    "requires a current record.";
const char* const k3704 = "Operation is not allowed when the object is closed.";

class SqliteOdbc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempFolder();
    test::useOdbcIni(*folder_,
                     "[TARNTEST]\nDriver=SQLite3\nDatabase=" + folder_->file("dsn.db") + "\n");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    connectionString_ = "Driver=SQLite3;Database=" + folder_->file(name + ".db");
    conn_ = std::make_shared<Connection>();
    conn_->Open(connectionString_);
  }
  void TearDown() override {
    if (conn_->State() == adStateOpen) conn_->Close();
  }

  void exec(const std::string& sql) { conn_->Execute(sql, nullptr, adExecuteNoRecords); }

  static test::TempFolder* folder_;
  std::string connectionString_;
  std::shared_ptr<Connection> conn_;
};

test::TempFolder* SqliteOdbc::folder_ = nullptr;

template <class F>
RuntimeError raised(F&& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e;
  }
  ADD_FAILURE() << "nothing was raised";
  return RuntimeError(0, "");
}

TEST_F(SqliteOdbc, OpensThroughTheDataSourceAndCloses) {
  Connection c;
  EXPECT_EQ(c.State(), adStateClosed);
  c.Open("DSN=TARNTEST", "", "");
  EXPECT_EQ(c.State(), adStateOpen);
  auto rs = c.Execute("select 1 + 1");
  EXPECT_EQ(rs->value(0), Variant(std::int32_t{2}));
  c.Close();
  EXPECT_EQ(c.State(), adStateClosed);

  for (auto action : std::vector<std::function<void()>>{
           [&] { c.Execute("select 1"); }, [&] { c.Close(); }, [&] { c.BeginTrans(); }}) {
    const RuntimeError e = raised(action);
    EXPECT_EQ(e.number(), 3704);
    EXPECT_EQ(e.description(), k3704);
  }
}

TEST_F(SqliteOdbc, MissingDataSourceIsReportedAsUnusable) {
  Connection c;
  const RuntimeError e = raised([&] { c.Open("DSN=NO_SUCH_SOURCE"); });
  EXPECT_EQ(e.number(), -2147467259);
  EXPECT_EQ(c.State(), adStateClosed);
  ASSERT_GE(c.errors().Count(), 1);
  EXPECT_EQ(c.errors().Item(0).description, e.description());
  EXPECT_NE(e.description().find("Data source name not found"), std::string::npos)
      << e.description();
}

TEST_F(SqliteOdbc, ExecuteReportsRecordsAffected) {
  exec("create table t (a integer, b varchar(20))");
  std::int64_t affected = -99;
  auto rs = conn_->Execute(
      "insert into t select 1, 'x' union all select 2, 'y' union all "
      "select 3, 'z'",
      &affected, adExecuteNoRecords);
  EXPECT_EQ(affected, 3);
  EXPECT_EQ(rs->State(), adStateClosed);
  conn_->Execute("update t set b = 'w' where a >= 2", &affected);
  EXPECT_EQ(affected, 2);
  conn_->Execute("delete from t where a = 99", &affected);
  EXPECT_EQ(affected, 0);

  // Late-bound, records affected comes back through the argument.
  std::vector<Variant> args{Variant("delete from t where a = 1"), Variant(), Variant(128)};
  const Variant result = conn_->invoke("Execute", com::CallKind::Method, args);
  EXPECT_EQ(args[1], Variant(std::int32_t{1}));
  EXPECT_TRUE(result.isObject());
}

TEST_F(SqliteOdbc, FieldsKeepTheirKindsNullsAndWidths) {
  exec(
      "create table v (i integer, s smallint, t varchar(20), c char(10), b blob, d datetime, "
      "dd date, f double, n numeric(10,2), bt bit, big bigint, nn varchar(5))");
  exec(
      "insert into v values (7, 3, 'text', 'ab', x'00FF10', '2001-03-07 14:05:09', "
      "'2001-03-07', 2.5, 12.25, 1, 5000000000, NULL)");
  auto rs = conn_->Execute("select * from v");
  ASSERT_FALSE(rs->EOF_());
  EXPECT_EQ(rs->value("i"), Variant(std::int32_t{7}));
  EXPECT_EQ(rs->value("s"), Variant(std::int16_t{3}));
  EXPECT_EQ(rs->value("T"), Variant("text"));  // names without regard to case
  EXPECT_EQ(rs->value(4), Variant(Bytes{0x00, 0xFF, 0x10}));
  EXPECT_EQ(rs->value("d").kind(), Kind::Date);
  EXPECT_EQ(runtime::formatDate(rs->value("d").as<runtime::Date>()), "3/7/2001 2:05:09 PM");
  EXPECT_EQ(runtime::formatDate(rs->value("dd").as<runtime::Date>()), "3/7/2001");
  EXPECT_EQ(rs->value("f"), Variant(2.5));
  EXPECT_EQ(rs->value("n"), Variant(12.25));
  EXPECT_EQ(rs->value("bt"), Variant(true));
  EXPECT_EQ(rs->value("big"), Variant(5000000000.0));
  EXPECT_TRUE(rs->value("nn").isNull());

  auto fields = rs->FieldsObject();
  EXPECT_EQ(fields->Count(), 12);
  EXPECT_EQ(fields->Item(Variant("t"))->DefinedSize(), 20);
  EXPECT_EQ(fields->Item(Variant("c"))->DefinedSize(), 10);
  EXPECT_EQ(fields->Item(Variant(std::int32_t{2}))->Name(), "t");
  EXPECT_EQ(fields->Item(Variant("i"))->DefinedSize(), 4);
  EXPECT_EQ(fields->Item(Variant("big"))->DefinedSize(), 8);

  rs->MoveNext();
  EXPECT_TRUE(rs->EOF_());
}

TEST_F(SqliteOdbc, LongValuesAndUtf8TextArriveWhole) {
  exec("create table big (b blob, t text)");
  Bytes bytes(100000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "Grüße, Łódź ";
  exec("insert into big values (x'" + runtime::hexText(bytes) + "', '" + text + "')");
  auto rs = conn_->Execute("select b, t, length(t) from big");
  EXPECT_EQ(rs->value("b"), Variant(bytes));
  EXPECT_EQ(rs->value("t"), Variant(text));
}

TEST_F(SqliteOdbc, AdoErrorsForMissingFieldsAndRecords) {
  auto rs = conn_->Execute("select 1 as one where 1 = 0");
  EXPECT_TRUE(rs->EOF_());
  EXPECT_TRUE(rs->BOF());
  struct Case {
    const char* what;
    std::function<void()> action;
    std::int32_t number;
    const char* description;
  };
  const std::vector<Case> cases = {
      {"value at EOF", [&] { rs->value("one"); }, 3021, k3021},
      {"MoveNext at EOF", [&] { rs->MoveNext(); }, 3021, k3021},
      {"unknown name", [&] { rs->value("two"); }, 3265, k3265},
      {"index past the end", [&] { rs->FieldsObject()->Item(Variant(std::int32_t{1})); }, 3265,
       k3265},
      {"late-bound field", [&] { rs->call("Fields", {Variant("nope")}); }, 3265, k3265},
  };
  for (const auto& c : cases) {
    const RuntimeError e = raised(c.action);
    EXPECT_EQ(e.number(), c.number) << c.what;
    EXPECT_EQ(e.description(), c.description) << c.what;
  }
  rs->Close();
  EXPECT_EQ(raised([&] { rs->EOF_(); }).number(), 3704);
}

TEST_F(SqliteOdbc, ErrorsHoldTheFailureAndEmptyAfterACleanStatement) {
  const RuntimeError e = raised([&] { conn_->Execute("select * from no_such_table"); });
  EXPECT_EQ(e.number(), -2147217900);
  ASSERT_EQ(conn_->errors().Count(), 1);
  EXPECT_EQ(conn_->errors().Item(0).description, e.description());
  EXPECT_NE(e.description().find("no such table: no_such_table"), std::string::npos);
  EXPECT_EQ(conn_->errors().Item(0).number, -2147217900);

  // Late-bound, as a component reads it.
  const Variant errors = conn_->get("Errors");
  EXPECT_EQ(com::invoke(errors, "Count", com::CallKind::PropertyGet, {}), Variant(std::int32_t{1}));
  std::vector<Variant> zero{Variant(std::int32_t{0})};
  const Variant first = com::invoke(errors, "Item", com::CallKind::Method, zero);
  EXPECT_EQ(com::invoke(first, "Description", com::CallKind::PropertyGet, {}),
            Variant(e.description()));

  conn_->Execute("select 1");
  EXPECT_EQ(conn_->errors().Count(), 0);
}

TEST_F(SqliteOdbc, RollbackUndoesAndCommitKeeps) {
  exec("create table p (a integer)");
  EXPECT_EQ(conn_->BeginTrans(), 1);
  EXPECT_EQ(raised([&] { conn_->BeginTrans(); }).number(), -2147168237);
  exec("insert into p values (1)");
  exec("insert into p values (2)");
  conn_->RollbackTrans();
  EXPECT_EQ(conn_->Execute("select count(*) from p")->value(0), Variant(std::int32_t{0}));

  conn_->BeginTrans();
  exec("insert into p values (3)");
  conn_->CommitTrans();
  // Work left open at Close is undone, never kept by accident.
  conn_->BeginTrans();
  exec("insert into p values (4)");
  conn_->Close();
  conn_->Open(connectionString_);
  EXPECT_EQ(conn_->Execute("select sum(a), count(*) from p")->value(0), Variant(std::int32_t{3}));
  EXPECT_EQ(raised([&] { conn_->CommitTrans(); }).number(), -2147168242);
}

TEST_F(SqliteOdbc, RecordCountIsKnownOnlyForStaticCursors) {
  exec("create table r (a integer)");
  exec("insert into r values (1)");
  exec("insert into r values (2)");
  EXPECT_EQ(conn_->Execute("select a from r")->RecordCount(), -1);

  auto rs = std::make_shared<Recordset>();
  rs->Open("select a from r order by a", conn_, 3);
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(rs->value(0), Variant(std::int32_t{1}));
  rs->MoveNext();
  EXPECT_EQ(rs->value(0), Variant(std::int32_t{2}));
  rs->MoveNext();
  EXPECT_TRUE(rs->EOF_());
}

TEST_F(SqliteOdbc, LateBoundRecordsetReadsLikeAPage) {
  exec("create table s (NAME char(8), n integer)");
  exec("insert into s values ('one', 1)");
  exec("insert into s values ('two', 2)");
  // Open() after setting Source, ActiveConnection and CursorType.
  auto rs = std::make_shared<Recordset>();
  rs->let("Source", Variant("select NAME, n from s order by n"));
  rs->let("ActiveConnection", Variant(runtime::ObjectRef(conn_)));
  rs->let("CursorType", Variant(std::int32_t{2}));
  rs->call("Open");
  const Variant target{runtime::ObjectRef(rs)};

  std::vector<std::string> seen;
  while (!runtime::toBool(rs->get("EOF"))) {
    std::vector<Variant> byName{Variant("name")};
    const Variant field = rs->invoke("", com::CallKind::Method, byName);  // rs("name")
    const Variant fields = rs->get("Fields");
    std::vector<Variant> index{Variant(std::int32_t{1})};
    const Variant second = com::invoke(fields, "Item", com::CallKind::Method, index);
    seen.push_back(
        runtime::toText(com::invoke(field, "Value", com::CallKind::PropertyGet, {})) + "/" +
        runtime::toText(com::invoke(second, "", com::CallKind::PropertyGet, {})) + "/" +
        runtime::toText(fieldValue(target, Variant("N"))) + "/" +
        runtime::toText(com::invoke(field, "DefinedSize", com::CallKind::PropertyGet, {})));
    rs->call("MoveNext");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one/1/1/8", "two/2/2/8"}));
  rs->call("Close");
  EXPECT_EQ(rs->get("State"), Variant(std::int32_t{0}));
}

TEST_F(SqliteOdbc, AnOpenRecordsetSurvivesFurtherStatementsOnItsConnection) {
  // SQL Server's drivers allow one active statement per connection: the rest of a recordset is
  // kept in memory when the connection runs something else, and reading goes on unharmed.
  exec("create table q (a integer)");
  for (int i = 1; i <= 5; ++i) exec("insert into q values (" + std::to_string(i) + ")");
  auto rs = conn_->Execute("select a from q order by a");
  EXPECT_EQ(rs->value(0), Variant(std::int32_t{1}));
  exec("insert into q values (6)");
  std::vector<std::int32_t> rest;
  for (rs->MoveNext(); !rs->EOF_(); rs->MoveNext()) rest.push_back(rs->value(0).as<std::int32_t>());
  EXPECT_EQ(rest, (std::vector<std::int32_t>{2, 3, 4, 5}));
}

TEST_F(SqliteOdbc, ASessionClosedInsideATransactionUndoesItAndLetsGo) {
  exec("create table w (a integer)");
  conn_->Close();
  {
    const std::unique_ptr<Session> session =
        odbc::provider()->open(ConnectionString::parse(connectionString_), "", "", 15);
    session->beginTransaction();
    session->execute("insert into w values (1)");
    session->close();  // no commit or rollback first
  }
  // Had the disconnect been refused, the handle would still hold the file's write lock (and a
  // writer would wait for it: a second is plenty).
  conn_->Open(connectionString_ + ";Timeout=1000");
  exec("insert into w values (2)");
  EXPECT_EQ(conn_->Execute("select count(*), sum(a) from w")->value(1), Variant(std::int32_t{2}));
}

TEST_F(SqliteOdbc, ARecordsetWhoseConnectionClosedDoesNotPassForRead) {
  exec("create table z (a integer)");
  for (int i = 1; i <= 3; ++i) exec("insert into z values (" + std::to_string(i) + ")");
  auto rs = conn_->Execute("select a from z order by a");
  EXPECT_EQ(rs->value(0), Variant(std::int32_t{1}));
  conn_->Close();
  // The rows not yet read are gone with the connection: reading on must not end quietly as if
  // there were no more.
  const RuntimeError e = raised([&] { rs->MoveNext(); });
  EXPECT_EQ(e.number(), 3704);
  EXPECT_EQ(e.description(), k3704);
}

}  // namespace
}  // namespace tarn::ado
