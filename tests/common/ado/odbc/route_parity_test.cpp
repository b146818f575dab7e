// The two routes answer alike: the same table read through the ODBC driver manager (SQLite's
// ODBC driver) and through the embedded engine gives each column type one kind and one
// DefinedSize, and an empty statement runs nothing on either. (This driver reports a decimal
// as a double; the decimal's size is checked on the PostgreSQL server and the embedded engine.)
#include <gtest/gtest.h>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "tests/common/ado/ado_test_support.h"

namespace tarn::ado {
namespace {

using runtime::Kind;

class RouteParity : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string route = GetParam();
    const std::string file = folder_.file("parity.db");
    conn_ = std::make_shared<Connection>();
    conn_->Open(route == "odbc" ? "Driver=SQLite3;Database=" + file
                                : "Provider=TarnEmbedded;Data Source=" + file + ";Create=True");
  }
  void TearDown() override {
    if (conn_->State() == adStateOpen) conn_->Close();
  }

  test::TempFolder folder_;
  std::shared_ptr<Connection> conn_;
};

TEST_P(RouteParity, EachColumnTypeHasOneKindAndOneSize) {
  conn_->Execute(
      "CREATE TABLE k (bt bit NULL, ti tinyint NULL, sm smallint NULL, i int NULL, "
      "big bigint NULL, f float NULL, d datetime NULL, v varchar(30) NULL)",
      nullptr, adExecuteNoRecords);
  // A bigint that fits 32 bits is read as the one that does not: a file's size is one kind.
  conn_->Execute("INSERT INTO k VALUES (1, 200, 3, 7, 42, 2.5, '2001-03-07 14:05:09', 'x')",
                 nullptr, adExecuteNoRecords);
  conn_->Execute("INSERT INTO k VALUES (0, 0, 0, 0, 5000000000, 0, '2001-03-08 00:00:00', 'y')",
                 nullptr, adExecuteNoRecords);
  const struct {
    const char* column;
    Kind kind;
    std::int32_t size;
  } cases[] = {
      {"bt", Kind::Boolean, 2}, {"ti", Kind::Integer, 1}, {"sm", Kind::Integer, 2},
      {"i", Kind::Long, 4},     {"big", Kind::Double, 8}, {"f", Kind::Double, 8},
      {"d", Kind::Date, 8},     {"v", Kind::Text, 30},
  };
  auto rs = conn_->Execute("SELECT bt, ti, sm, i, big, f, d, v FROM k ORDER BY v");
  for (int row = 0; row < 2; ++row) {
    ASSERT_FALSE(rs->EOF_());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.column);
      EXPECT_EQ(rs->value(c.column).kind(), c.kind) << row;
      EXPECT_EQ(rs->FieldsObject()->Item(Variant(c.column))->DefinedSize(), c.size);
    }
    rs->MoveNext();
  }
  EXPECT_TRUE(rs->EOF_());
}

// An empty text runs nothing and hands back a closed recordset, as a statement without rows
// does: reading it is 3704 on both routes, never a driver's complaint about the length.
TEST_P(RouteParity, AnEmptyStatementRunsNothing) {
  for (const char* text : {"", "  \r\n\t"}) {
    auto rs = conn_->Execute(text);
    EXPECT_EQ(rs->State(), adStateClosed);
    try {
      rs->EOF_();
      FAIL() << "an empty statement gave rows";
    } catch (const runtime::RuntimeError& e) {
      EXPECT_EQ(e.number(), 3704);
    }
    conn_->Execute(text, nullptr, adExecuteNoRecords);
    EXPECT_EQ(conn_->errors().Count(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(BothRoutes, RouteParity, ::testing::Values("odbc", "embedded"));

}  // namespace
}  // namespace tarn::ado
