// The scripted provider that later tests use to see the exact SQL sent and to reach failures.
#include "tests/support/scripted_provider.h"

#include <gtest/gtest.h>

#include "common/ado/ado.h"
#include "common/ado/odbc/odbc_provider.h"
#include "tests/common/ado/ado_test_support.h"

namespace tarn::test {
namespace {

using ado::Connection;

// Runs the ADO objects against a provider that answers from rules set by the test, then checks
// both sides: what the caller gets back and what the provider recorded. A test creates and
// installs the provider, holds the returned guard until it ends, and adds a rule before running
// the statement that the rule answers. Calls go through Connection or Recordset, and the
// statements, events, opens and open sessions are then read from the provider. Two tests also hand
// unscripted statements to real SQLite sessions.
TEST(ScriptedProvider, RecordsStatementsWithTheirOptions) {
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  auto conn = std::make_shared<Connection>();
  // Set before Open, so the connection has to carry the value into the session: TIMEOUT 0 is
  // expected straight after OPEN, and the recordset's statement must still report 0.
  conn->setCommandTimeout(0);
  conn->Open("DSN=VELMTARN");
  // The leading space has to survive. Both the recorded text and the event keep it, which is why
  // the expected event has two spaces after EXEC.
  conn->Execute(" CREATE TABLE x", nullptr, 128);
  std::int64_t affected = 0;
  conn->Execute("INSERT 1", &affected);
  conn->BeginTrans();
  auto rs = std::make_shared<ado::Recordset>();
  // The recordset borrows the open connection, so its statement falls inside the transaction begun
  // above. The last argument is expected back as the statement's cursorType.
  rs->Open("SELECT 2", conn, 2);
  conn->CommitTrans();
  conn->Close();

  EXPECT_EQ(provider->texts(),
            (std::vector<std::string>{" CREATE TABLE x", "INSERT 1", "SELECT 2"}));
  // Statements are indexed in execution order across both routes: 0 and 1 came from Execute, 2
  // from the recordset.
  const auto& s = provider->statements();
  EXPECT_EQ(s[0].options, 128);
  // Passing nullptr for the count means that no count is asked for; the INSERT passed an address,
  // so its flag is set.
  EXPECT_FALSE(s[0].wantsRecordsAffected);
  EXPECT_TRUE(s[1].wantsRecordsAffected);
  EXPECT_FALSE(s[1].inTransaction);
  EXPECT_TRUE(s[2].viaRecordset);
  EXPECT_EQ(s[2].cursorType, 2);
  EXPECT_TRUE(s[2].inTransaction);
  EXPECT_EQ(s[2].commandTimeout, 0);
  EXPECT_EQ(provider->events(), (std::vector<std::string>{
                                    "OPEN DSN=VELMTARN", "TIMEOUT 0", "EXEC  CREATE TABLE x",
                                    "EXEC INSERT 1", "BEGIN", "EXEC SELECT 2", "COMMIT", "CLOSE"}));
  ASSERT_EQ(provider->opens().size(), 1u);
  EXPECT_EQ(provider->opens()[0].user, "");
  EXPECT_EQ(provider->sessionsLeftOpen(), 0);
}

TEST(ScriptedProvider, ServesScriptedRowsAndCounts) {
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  // This rule matches the text given to Execute below and supplies one column and two rows, the
  // second holding null. The INSERT rule needs only a fragment, so it also answers the longer
  // statement run later.
  provider->onText("Select DISTINCT NAME from STORAGEPOLICY ORDER BY Name ASC")
      .returns({{"NAME", ColumnType::Text, 128}}, {{Variant("Policy A   ")}, {Variant::null()}});
  provider->onTextContaining("INSERT").affects(4);
  Connection conn;
  conn.Open("DSN=VELMTARN");
  auto rs = conn.Execute("Select DISTINCT NAME from STORAGEPOLICY ORDER BY Name ASC");
  // The lookup ignores case, since the column is scripted as NAME, and the three trailing blanks
  // of the value must not be trimmed.
  EXPECT_EQ(rs->value("name"), Variant("Policy A   "));
  EXPECT_EQ(rs->FieldsObject()->Item(Variant("NAME"))->DefinedSize(), 128);
  rs->MoveNext();
  EXPECT_TRUE(rs->value(0).isNull());
  // The second move steps past the last of the two rows, and that is what sets end of file.
  rs->MoveNext();
  EXPECT_TRUE(rs->EOF_());
  std::int64_t affected = 0;
  conn.Execute("INSERT INTO REPORTS ...", &affected, 128);
  EXPECT_EQ(affected, 4);
  // Unscripted: runs cleanly, no rows.
  EXPECT_EQ(conn.Execute("UPDATE y")->State(), ado::adStateClosed);
  EXPECT_EQ(provider->sessionsLeftOpen(), 1);  // not closed yet: a leak would show here
}

TEST(ScriptedProvider, AnOpenConnectionNoLongerShowsItsPassword) {
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  struct Case {
    std::string given;
    std::string shown;
  };
  // The braced password contains a semicolon, so cutting at the first one would leave "cret}" in
  // the shown string. The third case removes a password from the middle and keeps the braced
  // database name. The last keeps its password because Persist Security Info is True.
  const std::vector<Case> cases = {
      {"DSN=VELMTARN", "DSN=VELMTARN"},
      {"DSN=VELMTARN;UID=sa;PWD={se;cret}", "DSN=VELMTARN;UID=sa"},
      {"Driver=FreeTDS;Server=db1;Password=x;Database={a;b}",
       "Driver=FreeTDS;Server=db1;Database={a;b}"},
      {"DSN=V;PWD=x;Persist Security Info=True", "DSN=V;PWD=x;Persist Security Info=True"},
  };
  for (const auto& c : cases) {
    Connection conn;
    conn.Open(c.given);
    EXPECT_EQ(conn.ConnectionString(), c.shown);
    // The late-bound property must hide the password as well, not just the typed getter.
    EXPECT_EQ(conn.get("ConnectionString"), Variant(c.shown));
    EXPECT_EQ(provider->opens().back().connectionString, c.given);  // the provider had it all
  }
}

TEST(ScriptedProvider, RaisesScriptedFailuresWithTheirErrorsList) {
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  // The position counts executed statements and leaves out the Open: "one" succeeds as the first
  // and "two" fails as the second. The list supplies the entries of the connection's Errors
  // collection, separately from the description that is raised.
  provider->failAt(2, ado::code::kStatementError,
                   "There is already an object named 'PK_STORAGEPOLICY' in the database.",
                   {{ado::code::kStatementError, "first message", "42S01", 2714, ""},
                    {ado::code::kStatementError, "second message", "42000", 1750, ""}});
  provider->onText("SELECT once").once().fails(ado::code::kPermissionDenied, "denied");
  Connection conn;
  conn.Open("DSN=VELMTARN");
  conn.Execute("one");
  try {
    conn.Execute("two");
    FAIL();
  } catch (const runtime::RuntimeError& e) {
    // The literal pins the numeric value behind kStatementError, so a changed constant would be
    // noticed here.
    EXPECT_EQ(e.number(), -2147217900);
    EXPECT_EQ(e.description(),
              "There is already an object named 'PK_STORAGEPOLICY' in the database.");
  }
  // Asserted, not merely expected, because the next line reads index 1. Items count from zero, so
  // that is the second scripted entry.
  ASSERT_EQ(conn.errors().Count(), 2);
  EXPECT_EQ(conn.errors().Item(1).description, "second message");
  EXPECT_THROW(conn.Execute("SELECT once"), ado::DatabaseError);
  EXPECT_NO_THROW(conn.Execute("SELECT once"));  // the rule is used up
  // A statement that runs cleanly leaves the list empty, so entries from the earlier failures do
  // not linger.
  EXPECT_EQ(conn.errors().Count(), 0);
}

TEST(ScriptedProvider, AFailureLaterInTheBatchIsReportedWhenReadingEnds) {
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  // The results are served in order: two rows first, then a failure standing for the batch's
  // second statement.
  provider->onText("SELECT a; UPDATE b")
      .results({ScriptedResult::rowsOf({{"a", ColumnType::Long, 4}},
                                       {{Variant(std::int32_t{1})}, {Variant(std::int32_t{2})}}),
                ScriptedResult::failing(ado::code::kStatementError, "Invalid object name 'b'.")});
  auto conn = std::make_shared<Connection>();
  conn->Open("DSN=VELMTARN");
  // Execute succeeds because the first result has rows. The failure behind them is still to come.
  auto rs = conn->Execute("SELECT a; UPDATE b");
  rs->MoveNext();
  EXPECT_EQ(rs->value(0), Variant(std::int32_t{2}));
  try {
    // The cursor stands on the last row, so this move runs off the rows and on to the next result,
    // where the scripted failure is raised in place of a plain end of file.
    rs->MoveNext();
    FAIL() << "the failure of the batch's second statement was lost";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.description(), "Invalid object name 'b'.");
  }
  EXPECT_EQ(conn->errors().Count(), 1);
  // Executed without rows, the same batch fails at once.
  EXPECT_THROW(conn->Execute("SELECT a; UPDATE b", nullptr, 128), ado::DatabaseError);
}

TEST(ScriptedProvider, OpenFailuresReachTheCaller) {
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  // Opens have their own count: the first connection succeeds and the second is refused.
  provider->failOpenAt(2, ado::code::kLoginRefused, "Login failed for user 'CORP\\jsmith'.");
  Connection first;
  first.Open("DSN=VELMTARN");
  Connection second;
  try {
    second.Open("DSN=VELMTARN");
    FAIL();
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), -2147217843);
    EXPECT_EQ(e.description(), "Login failed for user 'CORP\\jsmith'.");
  }
  EXPECT_EQ(second.State(), ado::adStateClosed);
  // A refused open is still recorded, as entry 1 with its failed flag set, but it adds no session.
  // The one left open below belongs to the first connection.
  EXPECT_TRUE(provider->opens()[1].failed);
  EXPECT_EQ(provider->sessionsLeftOpen(), 1);
}

TEST(ScriptedProvider, PassesUnscriptedStatementsToARealSession) {
  // Declared first and therefore destroyed last, after the connection that uses the database file
  // inside it.
  TempFolder folder;
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  provider->passThrough(ado::odbc::provider());
  // The scripted rule takes precedence over the real session. Selecting this text for real would
  // give "scripted", so the "s" expected below shows which side answered.
  provider->onText("SELECT 'scripted'").returns({{"x", ColumnType::Text, 10}}, {{Variant("s")}});
  Connection conn;
  conn.Open("Driver=SQLite3;Database=" + folder.file("p.db"));
  conn.Execute("create table t (a integer)", nullptr, 128);
  conn.Execute("insert into t values (41)", nullptr, 128);
  // The stored 41 plus 1 gives 42, which takes a real engine to compute, as no rule covers this
  // text.
  EXPECT_EQ(conn.Execute("select a + 1 from t")->value(0), Variant(std::int32_t{42}));
  EXPECT_EQ(conn.Execute("SELECT 'scripted'")->value(0), Variant("s"));
  // The record covers both kinds: create, insert and select were passed through, and the fourth
  // was scripted.
  EXPECT_EQ(provider->statements().size(), 4u);
  conn.Close();
}

}  // namespace
}  // namespace tarn::test

namespace tarn::test {
namespace {

TEST(ScriptedProvider, ABatchWhoseFirstStatementFailsFailsAtOnce) {
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  provider->onText("UPDATE b; SELECT a")
      .results({ScriptedResult::failing(ado::code::kStatementError, "Invalid object name 'b'."),
                ScriptedResult::rowsOf({{"a", ColumnType::Long, 4}}, {{Variant(1)}})});
  Connection conn;
  conn.Open("DSN=VELMTARN");
  // The failure has to surface with either option value. The rule is not limited to one use, so it
  // answers both passes.
  for (std::int32_t options : {-1, 128}) {
    try {
      conn.Execute("UPDATE b; SELECT a", nullptr, options);
      FAIL() << "the failing first statement ran cleanly (options " << options << ")";
    } catch (const runtime::RuntimeError& e) {
      EXPECT_EQ(e.number(), -2147217900);
      EXPECT_EQ(e.description(), "Invalid object name 'b'.");
    }
    // Still one on the second pass: each failure replaces the list of the one before instead of
    // adding to it.
    ASSERT_EQ(conn.errors().Count(), 1);
    EXPECT_EQ(conn.errors().Item(0).description, "Invalid object name 'b'.");
  }
}

TEST(ScriptedProvider, TransactionFailuresUndoThePassedThroughWork) {
  TempFolder folder;
  const std::string cs = "Driver=SQLite3;Database=" + folder.file("t.db");
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  provider->passThrough(ado::odbc::provider());
  Connection conn;
  conn.Open(cs);
  conn.Execute("create table t (a integer)", nullptr, 128);

  // The scripted failure must also undo the real transaction. Row 1 is inserted inside it and has
  // to vanish when the commit throws.
  provider->failCommit(-2147467259, "Communication link failure");
  conn.BeginTrans();
  conn.Execute("insert into t values (1)", nullptr, 128);
  EXPECT_THROW(conn.CommitTrans(), ado::DatabaseError);
  // Nothing of the failed transaction stays, and later work is committed as it runs.
  conn.Execute("insert into t values (2)", nullptr, 128);
  {
    // A second connection sees committed rows only, so it shows that row 2 was not left in a
    // transaction still open on the first.
    Connection other;
    other.Open(cs);
    // Column 1 is the sum. It is 2 when row 2 alone remains, and would be 3 had row 1 survived the
    // failed commit.
    EXPECT_EQ(other.Execute("select count(*), sum(a) from t")->value(1), Variant(2));
    other.Close();
  }

  provider->failRollback(-2147467259, "Communication link failure");
  conn.BeginTrans();
  conn.Execute("insert into t values (3)", nullptr, 128);
  // The rollback reports a failure, yet its work is undone all the same: the sum stays 2 instead
  // of becoming 5.
  EXPECT_THROW(conn.RollbackTrans(), ado::DatabaseError);
  EXPECT_EQ(conn.Execute("select sum(a) from t")->value(0), Variant(2));

  provider->failBegin(-2147168237, "Only one transaction can be active on this session.");
  try {
    conn.BeginTrans();
    FAIL() << "BeginTrans went through";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), -2147168237);
  }
  EXPECT_EQ(conn.errors().Count(), 1);
  // The attempt is recorded even though it failed, so BEGIN is the latest event.
  EXPECT_EQ(provider->events().back(), "BEGIN");
  conn.Close();
}

}  // namespace
}  // namespace tarn::test

namespace tarn::test {
namespace {

TEST(ScriptedProvider, LateBoundExecuteAsksForRecordsAffectedOnlyWhenPassed) {
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  provider->onTextContaining("INSERT").affects(3);
  auto conn = std::make_shared<Connection>();
  conn->Open("DSN=VELMTARN");
  std::vector<Variant> textOnly{Variant("INSERT INTO REPORTS VALUES (1)")};
  conn->invoke("Execute", com::CallKind::Method, textOnly);
  // The second argument is an empty slot for the count. Its presence is what asks for one, and the
  // call writes the result back into this vector.
  std::vector<Variant> withCount{Variant("INSERT INTO REPORTS VALUES (2)"), Variant(),
                                 Variant(128)};
  conn->invoke("Execute", com::CallKind::Method, withCount);
  EXPECT_EQ(withCount[1], Variant(3));
  ASSERT_EQ(provider->statements().size(), 2u);
  EXPECT_FALSE(provider->statements()[0].wantsRecordsAffected);
  EXPECT_TRUE(provider->statements()[1].wantsRecordsAffected);
  EXPECT_EQ(provider->statements()[1].options, 128);
}

}  // namespace
}  // namespace tarn::test

namespace tarn::test {
namespace {

TEST(ScriptedProvider, AFailureWhileReadingShowsInErrorsOfAConnectionOnTheStack) {
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  provider->onText("SELECT a; UPDATE b")
      .results({ScriptedResult::rowsOf({{"a", ColumnType::Long, 4}}, {{Variant(1)}}),
                ScriptedResult::failing(ado::code::kStatementError, "Invalid object name 'b'.")});
  Connection conn;  // not held by a shared pointer, as a routine's own connection often is
  conn.Open("DSN=VELMTARN");
  auto rs = conn.Execute("SELECT a; UPDATE b");
  // The error has not been reached yet: Execute stopped at the rows of the first result.
  EXPECT_EQ(conn.errors().Count(), 0);
  // There is a single row, so the first move already runs past it and meets the failure. The entry
  // must then appear in the list of the connection that ran the batch.
  EXPECT_THROW(rs->MoveNext(), ado::DatabaseError);
  ASSERT_EQ(conn.errors().Count(), 1);
  EXPECT_EQ(conn.errors().Item(0).description, "Invalid object name 'b'.");
}

}  // namespace
}  // namespace tarn::test

namespace tarn::test {
namespace {

TEST(ScriptedProvider, ARecordsetOpenedOnAConnectionStringClosesItsOwnConnection) {
  auto provider = ScriptedProvider::create();
  auto guard = provider->install();
  provider->onText("SELECT a").returns({{"a", ColumnType::Long, 4}}, {{Variant(1)}});
  provider->onText("SELECT missing").fails(ado::code::kStatementError, "Invalid column name.");
  auto rs = std::make_shared<ado::Recordset>();
  // With a string in place of a connection, the recordset opens a session of its own and has to
  // end it on Close.
  rs->call("Open", {Variant("SELECT a"), Variant("DSN=VELMTARN")});
  EXPECT_EQ(rs->value(0), Variant(1));
  EXPECT_EQ(provider->sessionsLeftOpen(), 1);
  rs->call("Close");
  EXPECT_EQ(provider->sessionsLeftOpen(), 0);
  EXPECT_EQ(provider->events().back(), "CLOSE");

  // Nor is it left open when the statement fails.
  EXPECT_THROW(rs->call("Open", {Variant("SELECT missing"), Variant("DSN=VELMTARN")}),
               ado::DatabaseError);
  EXPECT_EQ(provider->sessionsLeftOpen(), 0);

  // A connection the caller handed over is the caller's: Close leaves it open.
  auto conn = std::make_shared<Connection>();
  conn->Open("DSN=VELMTARN");
  // The same recordset is reused, this time with a connection object. It must not treat this one
  // as its own after having owned one earlier.
  rs->call("Open", {Variant("SELECT a"), Variant(runtime::ObjectRef(conn))});
  rs->call("Close");
  EXPECT_EQ(conn->State(), ado::adStateOpen);
  EXPECT_EQ(provider->sessionsLeftOpen(), 1);
}

}  // namespace
}  // namespace tarn::test
