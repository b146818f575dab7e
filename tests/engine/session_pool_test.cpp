// Connections of a host that keeps sessions open between them: a session is taken again only by
// the same connection string, never by two connections at once, and only as a new one would be:
// nothing of its last user's settings, temporary tables or transaction, the schema as another
// connection left it, and the file the string names now.
#include "common/ado/session_pool.h"

#include <cstdio>
#include <filesystem>

#include "common/ado/ado.h"
#include "tests/engine/engine_fixture.h"

namespace tarn::ado::embedded::testing {
namespace {

class PooledConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    file_ = dir_ + "/catalogue.db";
    cs_ = "Provider=TarnEmbedded;Data Source=" + file_;
    const ScopedSessionPool none(nullptr);
    Connection setup;
    setup.Open(cs_ + ";Create=True");
    setup.Execute("CREATE TABLE T (ID int IDENTITY (1, 1) NOT NULL, Name varchar (20) NULL)",
                  nullptr, adExecuteNoRecords);
    setup.Close();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<Connection> open() {
    auto c = std::make_shared<Connection>();
    c->Open(cs_);
    return c;
  }
  static Variant first(Connection& c, const std::string& query) {
    auto rs = c.Execute(query);
    return rs->EOF_() ? Variant() : rs->value(Variant(std::int32_t{0}));
  }

  std::string dir_, file_, cs_;
  std::shared_ptr<SessionPool> pool_ = std::make_shared<SessionPool>();
  ScopedSessionPool scope_{pool_};
};

TEST_F(PooledConnections, ASessionIsTakenAgainAsANewOneWouldBe) {
  {
    auto c = open();
    c->Execute("SET NOCOUNT ON INSERT INTO T (Name) VALUES ('a')", nullptr, adExecuteNoRecords);
    EXPECT_EQ(first(*c, "SELECT @@IDENTITY"), Variant(std::int32_t{1}));
    c->Close();
  }
  EXPECT_EQ(pool_->idle(), 1u);
  auto again = open();
  EXPECT_EQ(pool_->reused(), 1u);
  EXPECT_EQ(pool_->idle(), 0u) << "a session kept belongs to one connection at a time";
  EXPECT_TRUE(first(*again, "SELECT @@IDENTITY").isNull()) << "no identity of the last user";
  std::int64_t affected = 0;
  auto rs = again->Execute("UPDATE T SET Name = 'b'", &affected);
  EXPECT_EQ(affected, 1) << "NOCOUNT is off again";

  // A second connection while the first is open gets a session of its own.
  auto other = open();
  EXPECT_EQ(pool_->reused(), 1u);
  again->Close();
  other->Close();
  EXPECT_EQ(pool_->idle(), 2u);
}

TEST_F(PooledConnections, WhatTheLastUserLeftOpenIsNeverHandedOn) {
  const struct {
    const char* leaves;
    const char* probe;  // fails on a new session
  } cases[] = {
      {"CREATE TABLE #mine (X int NULL)", "SELECT X FROM #mine"},
      {"BEGIN TRANSACTION INSERT INTO T (Name) VALUES ('uncommitted')", "COMMIT TRANSACTION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaves);
    auto conn = open();
    conn->Execute(c.leaves, nullptr, adExecuteNoRecords);
    conn->Close();
    EXPECT_EQ(pool_->idle(), 0u);
    auto fresh = open();
    EXPECT_THROW(fresh->Execute(c.probe, nullptr, adExecuteNoRecords), DatabaseError);
    EXPECT_EQ(first(*fresh, "SELECT Count(*) FROM T WHERE Name = 'uncommitted'"),
              Variant(std::int32_t{0}));
    fresh->Close();
  }
  // A recordset still open when its connection closes keeps the session from the pool.
  auto conn = open();
  auto rs = conn->Execute("SELECT Name FROM T");
  conn->Close();
  EXPECT_EQ(pool_->idle(), 0u);
}

TEST_F(PooledConnections, TheSchemaAndTheFileAreTheOnesThereNow) {
  open()->Close();
  ASSERT_EQ(pool_->idle(), 1u);
  // Another program changes the table.
  {
    const ScopedSessionPool none(nullptr);
    Connection elsewhere;
    elsewhere.Open(cs_);
    elsewhere.Execute("DROP TABLE T", nullptr, adExecuteNoRecords);
    elsewhere.Execute("CREATE TABLE T (Other varchar (5) NULL)", nullptr, adExecuteNoRecords);
    elsewhere.Execute("INSERT INTO T (Other) VALUES ('new')", nullptr, adExecuteNoRecords);
    elsewhere.Close();
  }
  auto c = open();
  EXPECT_EQ(pool_->reused(), 1u);
  EXPECT_EQ(first(*c, "SELECT Other FROM T"), Variant("new"));
  c->Close();

  // A new file put in the old one's place (the old one and its journal removed first, as a
  // restore does: SQLite would take a journal left there for the new file's) is opened afresh.
  {
    const ScopedSessionPool none(nullptr);
    Connection made;
    made.Open("Provider=TarnEmbedded;Data Source=" + dir_ + "/next.db;Create=True");
    made.Execute("CREATE TABLE U (X int NULL)", nullptr, adExecuteNoRecords);
    made.Close();
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_ + suffix);
  ASSERT_EQ(std::rename((dir_ + "/next.db").c_str(), file_.c_str()), 0);
  auto replaced = open();
  EXPECT_EQ(pool_->reused(), 1u);
  EXPECT_EQ(first(*replaced, "SELECT Count(*) FROM U"), Variant(std::int32_t{0}));
  replaced->Close();
  std::filesystem::remove(file_);
  EXPECT_THROW(open(), DatabaseError) << "a file gone is not served from the pool";
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
