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
  EXPECT_EQ(rows("SELECT substring('Zürich', 2, 2), substring(Name, 2, 3), substring(Code, 1, 1), "
                 "substring(CAST(NULL AS varchar), 1, 1), substring('a', NULL, 1) FROM T WHERE "
                 "Id = 1"),
            "ür|lph|a|Null|Null");
  // A NULL or a number as the value, or another number of arguments, is refused where the
  // statement is read, as the server refuses it.
  EXPECT_EQ(failure("SELECT substring(NULL, 1, 1)"),
            "Argument data type NULL is invalid for argument 1 of substring function.");
  EXPECT_EQ(failure("SELECT substring(Qty, 1, 1) FROM T"),
            "Argument data type int is invalid for argument 1 of substring function.");
  EXPECT_EQ(failure("SELECT substring('abc', 1)"),
            "The substring function requires 3 argument(s).");
  EXPECT_EQ(rows("SELECT substring(0x01020304, 2, 2), substring(0x0102, -5, 3)"), "0203|");
  EXPECT_EQ(failure("SELECT substring('abcdef', 2, -1)"),
            "Invalid length parameter passed to the substring function.");
}

TEST_F(Expressions, TextFunctionsLikeAndArithmeticAsTheServerHasThem) {
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT REPLICATE(' abc ', 3) + '|', SPACE(2) + '|', REPLICATE('x', -1), SPACE(NULL)",
       " abc  abc  abc ||  ||Null|Null"},
      {"SELECT len(REPLICATE('ab', 5000)), len(SPACE(9000) + 'x')", "8000|8001"},
      // Cut at 8000 bytes, inside a repetition but never inside a character.
      {"SELECT len(REPLICATE('abc', 3000)), len(REPLICATE('aé', 3000))", "8000|5333"},
      {"SELECT reverse('Zürich'), reverse(12345678), reverse(NULL)", "hcirüZ|87654321|Null"},
      {"SELECT CHARINDEX('is', 'This is a string', 4), CHARINDEX('IS', 'This is', 0), "
       "CHARINDEX('x', 'This', 9)",
       "6|3|0"},
      // Ranges follow the collation's order (punctuation, digits, letters without case); an
      // unclosed '[' matches nothing; the value's trailing blanks need no match.
      {"SELECT CASE WHEN '=bc' LIKE '[0-a]bc' THEN 1 ELSE 0 END, CASE WHEN 'Abc' LIKE '[0-a]bc' "
       "THEN 1 ELSE 0 END, CASE WHEN '5' LIKE '[0-a]' THEN 1 ELSE 0 END",
       "0|1|1"},
      {"SELECT CASE WHEN 'a[b' LIKE 'a[%' THEN 1 ELSE 0 END, CASE WHEN 'a[b' LIKE 'a[[]%' THEN 1 "
       "ELSE 0 END, CASE WHEN 'a  ' LIKE 'a ' THEN 1 ELSE 0 END, CASE WHEN 'a  ' LIKE 'a' THEN 1 "
       "ELSE 0 END",
       "0|1|1|1"},
      // Binary operands of arithmetic are the whole numbers of their bytes.
      {"SELECT 0x1F * 10, 0x1F / 10, 2147483647 / 0x80000000, 12345 / CAST(12 AS varbinary(4)), "
       "CAST(123456 AS varbinary(4)) / 1234, 0x01 + 1",
       "310|3|0|1028|100|2"},
      {"SELECT 7 / 2, 7 % 3, 7.0 / 2, Qty / (Qty - 2) FROM T WHERE Id = 1", "3|1|3.5|3"},
      {"SELECT 1 AS one FROM T HAVING 1 > 2", ""},
      // TOP n PERCENT rounds the share of rows up.
      {"SELECT TOP 50 PERCENT Name FROM T ORDER BY Id", "Alpha"},
      {"SELECT TOP 51 PERCENT Name FROM T ORDER BY Id", "Alpha; Beta"},
      {"SELECT TOP 100.00 PERCENT Name FROM T ORDER BY Id", "Alpha; Beta"},
      {"SELECT TOP (0) PERCENT Name FROM T", ""},
      // A count with a fraction keeps its whole rows.
      {"SELECT TOP 1.9 Name FROM T ORDER BY Id", "Alpha"},
      {"SELECT TOP (0.5 + 1) Name FROM T ORDER BY Id", "Alpha"},
      {"SELECT count(*) FROM T WHERE Id > 5 HAVING count(*) = 0", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
  for (const char* division :
       {"SELECT 25 / 0", "SELECT 0x1F / 0", "SELECT 10 / 0x00", "SELECT 10 % 0",
        "SELECT Qty / (Qty - 3) FROM T", "SELECT 1.5 / 0.0"})
    EXPECT_EQ(failure(division), "Divide by zero error encountered.") << division;
  EXPECT_EQ(failure("SELECT LEFT('AbdefGhi', 2147483650)"),
            "Arithmetic overflow error converting expression to data type int.");
  run("CREATE TABLE A ([B] bigint NULL, [I] int NULL, [S] smallint NULL)");
  run("INSERT INTO A VALUES (9223372036854775807, 2147483647, 32767)");
  run("INSERT INTO A VALUES (9223372036854775807, 2147483647, 32767)");
  EXPECT_EQ(failure("SELECT AVG(B) FROM A"),
            "Arithmetic overflow error converting expression to data type bigint.");
  EXPECT_EQ(failure("SELECT AVG(I) FROM A"),
            "Arithmetic overflow error converting expression to data type int.");
  EXPECT_EQ(rows("SELECT AVG(S), AVG(CAST(I AS bigint)) FROM A"), "32767|2147483647");
  // A bit compared with a text reads the text as a bit.
  run("CREATE TABLE F ([Name] varchar (5) NULL, [Flag] bit NULL)");
  run("INSERT INTO F VALUES ('true', 1) INSERT INTO F VALUES ('false', 0)");
  EXPECT_EQ(rows("SELECT Name FROM F WHERE Flag = CAST('true' AS varchar(20))"), "true");
  EXPECT_EQ(rows("SELECT Name FROM F WHERE 'FALSE' = Flag"), "false");
  EXPECT_EQ(rows("SELECT Name FROM F WHERE Flag = Name"), "true; false");
}

// Text compares without regard to case beyond ASCII too, as the server's case-blind collations
// do, in comparisons, LIKE, grouping, ordering and through an index.
TEST_F(Expressions, CaseBlindBeyondAscii) {
  EXPECT_EQ(rows("SELECT CASE WHEN 'ZOË' = 'zoë' THEN 1 ELSE 0 END, CASE WHEN N'ÉTÉ  ' = N'été' "
                 "THEN 1 ELSE 0 END, CASE WHEN 'ŁÓDŹ' = 'łódź' THEN 1 ELSE 0 END, CASE WHEN "
                 "'ΑΘΗΝΑ' = 'αθηνα' THEN 1 ELSE 0 END, CASE WHEN 'МОСКВА' = 'москва' THEN 1 ELSE 0 "
                 "END"),
            "1|1|1|1|1");
  EXPECT_EQ(rows("SELECT CASE WHEN 'zoë' = 'zoe' THEN 1 ELSE 0 END, CASE WHEN 'ab' < 'Ä' THEN 1 "
                 "ELSE 0 END, CASE WHEN 'Straße' = 'STRASSE' THEN 1 ELSE 0 END"),
            "0|1|0");
  run("CREATE TABLE U ([Name] varchar (20) NULL)");
  run("CREATE INDEX UN ON U (Name)");
  run("INSERT INTO U VALUES ('Zoë') INSERT INTO U VALUES ('ZOË') INSERT INTO U VALUES ('zoe')");
  EXPECT_EQ(rows("SELECT count(*) FROM U WHERE Name = 'zoË'"), "2");
  EXPECT_EQ(rows("SELECT count(*) FROM U GROUP BY Name ORDER BY count(*)"), "1; 2");
  // A policy's criterion on a name: the letters, a set and an escaped letter fold alike.
  EXPECT_EQ(rows("SELECT count(*) FROM U WHERE Name LIKE 'zo%ë'"), "2");
  const char* likes[] = {"'ZOË' LIKE 'zoë'", "'ŁÓDŹ.txt' LIKE 'łódź%'", "'ΑΘΗΝΑ' LIKE 'αθ_να'",
                         "'ZOË' LIKE 'zo[éë]'", "'Ë%' LIKE 'ë!%' ESCAPE '!'"};
  for (const char* like : likes)
    EXPECT_EQ(rows(std::string("SELECT CASE WHEN ") + like + " THEN 1 ELSE 0 END"), "1") << like;
  EXPECT_EQ(rows("SELECT CASE WHEN 'zoë' LIKE 'zoe' THEN 1 ELSE 0 END, CASE WHEN 'ZOË' LIKE "
                 "'zo[^ë]' THEN 1 ELSE 0 END"),
            "0|0");
  // UPPER and LOWER change the letters that compare alike; other characters stay as they are.
  EXPECT_EQ(
      rows("SELECT UPPER('zoë ÿ łódź αθηνα ёж straße 日本'), LOWER('ÅNGSTRÖM Ÿ ŁÓDŹ МОСКВА')"),
      "ZOË Ÿ ŁÓDŹ ΑΘΗΝΑ ЁЖ STRAßE 日本|ångström ÿ łódź москва");
  EXPECT_EQ(
      rows("SELECT CHARINDEX('Ë', 'zoë'), CHARINDEX('ź', 'ŁÓDŹ ŁÓDŹ', 5), CHARINDEX('e', 'zoë')"),
      "3|9|0");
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
