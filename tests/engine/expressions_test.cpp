// Expressions mean what T-SQL's precedence makes of them, whatever SQLite's own would: signs,
// '+' between texts and numbers, bitwise operators, the predicates and their NOT, CASE in both
// forms, subqueries and aggregates over DISTINCT values.
#include <sqlite3.h>

#include "tests/engine/engine_fixture.h"

namespace tarn::ado::embedded::testing {
namespace {

class Expressions : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    run("CREATE TABLE T ([Id] int IDENTITY (1, 1) NOT NULL, [Code] char (6) NULL, [Name] varchar "
        "(20) NULL, [Qty] int NULL)");
    run("INSERT INTO T (Code, Name, Qty) VALUES ('abc', 'Alpha', 3)");
    run("INSERT INTO T (Code, Name, Qty) VALUES ('abc', 'Beta', 4)");
  }
};

TEST_F(Expressions, KeepTheServersPrecedence) {
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT - -1, 1 - -1, -(2 + 3), 2 - 3 - 4, 2 * 3 + 4 * 5, 10 / 2 * 5", "1|2|-5|-5|26|25"},
      {"SELECT 'a' + 'b' + 'c', 1 + 2 + '3', 'x' + CAST(1 AS varchar(3))", "abc|6|x1"},
      {"SELECT 6 & 3 + 1, 6 | 1, ~0", "3|7|-1"},
      {"SELECT CASE Qty WHEN 3 THEN 'three' ELSE 'other' END, CASE WHEN Qty > 3 THEN 1 END FROM T "
       "ORDER BY Id",
       "three|Null; other|1"},
      {"SELECT Count(DISTINCT Code), Count(*) FROM T", "1|2"},
      {"SELECT Name FROM T WHERE Qty BETWEEN 3 AND 3 OR Qty NOT BETWEEN 1 AND 10", "Alpha"},
      {"SELECT Name FROM T WHERE Qty NOT IN (3) AND Name NOT LIKE 'x%' AND NOT Qty = 5", "Beta"},
      {"SELECT Name FROM T WHERE NOT Qty = 3 OR Qty = 3 AND Name = 'none'", "Beta"},
      {"SELECT Name FROM T WHERE EXISTS (SELECT * FROM T WHERE Qty = 4) AND Qty IN (SELECT Qty "
       "FROM "
       "T WHERE Qty > 3)",
       "Beta"},
      {"SELECT Name FROM T WHERE Qty !< 4 AND Qty !> 4", "Beta"},
      {"SELECT Name AS [n m], Qty q FROM T WHERE Name IS NOT NULL ORDER BY Qty DESC, Name",
       "Beta|4; Alpha|3"},
      {"SELECT Code, Count(*) AS c FROM T GROUP BY Code HAVING Count(*) > 1", "abc   |2"},
      {"SELECT (SELECT max(Qty) FROM T) + 1", "5"},
      {"SELECT dbo.T.Name FROM dbo.T WHERE Id = 1", "Alpha"},
      {"SELECT Name FROM T WHERE Name LIKE 'A!%' ESCAPE '!'", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
}

// SUBSTRING counts positions before the first as the server does (they give nothing) and refuses
// a negative length; it cuts texts by characters and blobs by bytes.
TEST_F(Expressions, SubstringCountsPositionsAsTheServerDoes) {
  EXPECT_EQ(
      rows("SELECT substring('abcdef', -1, 3), substring('abcdef', 0, 2), "
           "substring('abcdef', 5, 10), substring('abcdef', 7, 1), substring('abcdef', 2, 0)"),
      "a|a|ef||");
  EXPECT_EQ(rows("SELECT substring('Zürich', 2, 2), substring(Name, 2, 3), substring(Qty, 1, 1), "
                 "substring(NULL, 1, 1), substring('a', NULL, 1) FROM T WHERE Id = 1"),
            "ür|lph|3|Null|Null");
  EXPECT_EQ(rows("SELECT substring(0x01020304, 2, 2), substring(0x0102, -5, 3)"), "0203|");
  EXPECT_EQ(failure("SELECT substring('abcdef', 2, -1)"),
            "Invalid length parameter passed to the substring function.");
}

// A check that a connection works asks for the server's version: the engine names itself and the
// SQLite it runs on.
TEST_F(Expressions, TheVersionNamesTheEngineAndItsSQLite) {
  const std::string version =
      std::string("TarnEmbedded, the T-SQL engine of Tarn, on SQLite ") + sqlite3_libversion();
  EXPECT_EQ(rows("SELECT @@VERSION"), version);
  EXPECT_EQ(rows("SELECT SERVERPROPERTY('ProductVersion'), SERVERPROPERTY('productversion ')"),
            version + "|" + version);
  EXPECT_EQ(rows("SELECT SERVERPROPERTY('Collation'), SERVERPROPERTY(NULL)"), "Null|Null");
  EXPECT_EQ(rows("DECLARE @v varchar(200) SET @v = @@version SELECT LEFT(@v, 12)"), "TarnEmbedded");
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
