// What the compatibility layer promises beyond plain SQLite, one construct at a time: literals and
// bracketed names are never rewritten, '+' joins texts, LIKE matches as the server does, typed
// columns store and read back as declared, and failures read like the server's.
#include <functional>
#include <future>
#include <thread>

#include "platform/clock.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/doubles.h"

namespace tarn::ado::embedded::testing {
namespace {

// Gives each test a table T with the same two rows, Ids 1 and 2, on which the expected counts and
// identity values below are based. The helpers taken from EngineTest turn results into plain
// values: text gives one value, with "Null" for NULL, rows joins the values of a row with '|', and
// failure gives the error's description or an empty string when the statement succeeds.
class Semantics : public EngineTest {
 protected:
  // The base set-up comes first because nothing in this class opens the session the statements run
  // on. The database must not hold a T yet, or the CREATE TABLE would be refused.
  void SetUp() override {
    EngineTest::SetUp();
    // The columns cover fixed and variable text, fixed and variable binary, date, bit and integer,
    // so that padding, cutting and reading back can be checked per type. The name [x + y] holds a
    // '+' that must not be taken for the operator.
    run("CREATE TABLE T ([Id] int IDENTITY (1, 1) NOT NULL, [Code] char (6) NULL, [Name] varchar "
        "(20) NULL,"
        " [Bin] binary (4) NULL, [VarBin] varbinary (3) NULL, [When] datetime NULL, [Flag] bit "
        "NULL, [Qty] int NULL,"
        " [x + y] varchar (10) NULL) ON [PRIMARY]");
    // The two Codes differ in case and trailing blanks yet compare equal, which is why conditions
    // on 'abc' or 'ABC' count 2 rows. The quantities 3 and 5 give the average 4, and the second
    // row's NULL Name shows how NULL passes through expressions.
    run("INSERT INTO T (Code, Name, Qty) VALUES ('abc', 'Alpha', 3)");
    // INTO is left out here on purpose of coverage: both spellings of INSERT have to work.
    run("INSERT T (Code, Name, Qty) VALUES ('ABC  ', NULL, 5)");
  }
};

TEST_F(Semantics, LiteralsNamesAndCommentsAreNeverRewritten) {
  // Whether '+' adds or joins depends on the operands: 'a' + 'b' joins, '1' + 2 is 3 because one
  // side is a number, and 'a' + NULL is NULL. A comment after "--" ends at the line break, so
  // "SELECT 1 -- + 'x'" followed by "+ 1" on the next line is 2. Words and signs inside quotes or
  // brackets must come back unchanged.
  struct Case {
    const char* sql;
    // Compared as displayed text, so spacing counts. Date style 109 pads day and hour to two
    // places, hence the double blanks in "Mar  7 2001  2:05:09:000PM". Code shows its stored
    // padding in "abc   |Alpha", although LEN leaves trailing blanks out and gives 3.
    const char* expected;
  } cases[] = {
      {"SELECT 'a + b -- c'", "a + b -- c"},
      {"SELECT 'it''s [dbo].[X] /* not */'", "it's [dbo].[X] /* not */"},
      {"SELECT N'0x0102 TOP 1'", "0x0102 TOP 1"},
      {"SELECT 1 -- + 'x'\n + 1", "2"},
      {"SELECT /* outer /* inner */ still */ 'kept'", "kept"},
      {"SELECT [x + y] FROM [dbo].[T] WHERE Id = 1", "Null"},
      {"SELECT \"Name\" FROM T WHERE Id = 1", "Alpha"},
      {"SELECT 'a' + 'b' + 'c'", "abc"},
      {"SELECT 'a' + NULL", "Null"},
      {"SELECT Name + '!' FROM T WHERE Id = 2", "Null"},
      {"SELECT Code + '|' + Name FROM T WHERE Id = 1", "abc   |Alpha"},
      {"SELECT LEN(Code) FROM T WHERE Id = 1", "3"},
      {"SELECT 10 - 2 + 3", "11"},
      {"SELECT 1 + 2 * 3", "7"},
      {"SELECT '1' + 2", "3"},
      {"SELECT -1 + Qty FROM T WHERE Id = 1", "2"},
      {"SELECT LEN('ab  ')", "2"},
      {"SELECT LEFT('abc', 2) + RIGHT('abc', 1)", "abc"},
      {"SELECT RTRIM('a  ') + 'b'", "ab"},
      {"SELECT substring('abc', 2, 1)", "b"},
      {"SELECT convert(varchar, convert(datetime, '3/7/2001 14:05:09'), 109)",
       "Mar  7 2001  2:05:09:000PM"},
      {"SELECT convert(varchar, convert(datetime, '2001-03-07 09:05:00'), 109)",
       "Mar  7 2001  9:05:00:000AM"},
      {"SELECT convert(varchar, convert(datetime, '12/25/1999'), 101)", "12/25/1999"},
      {"SELECT Avg(Qty) FROM T", "4"},
      {"SELECT Count(*) FROM T WHERE Code = 'ABC'", "2"},
      {"SELECT Count(*) FROM T WHERE Code IN ('abc  ')", "2"},
      {"SELECT datalength FROM (SELECT 1 AS datalength) AS d", "1"},
      {"SELECT Count(*) FROM T WHERE RTRIM(Code) + '' = 'ABC'", "2"},
      {"SELECT Count(*) FROM T WHERE Qty = '3'", "1"},
      {"SELECT Count(*) FROM (SELECT 'a' AS v UNION SELECT 'A ') AS u", "1"},
      {"SELECT Count(*) FROM (SELECT 'a' AS v UNION ALL SELECT 'A') AS u", "2"},
      {"SELECT CASE WHEN 'abc' = 'ABC  ' THEN 1 ELSE 0 END", "1"},
      {"SELECT CASE WHEN 'abc' < 'ABD' THEN 1 ELSE 0 END", "1"},
      {"SELECT Count(*) FROM T WHERE RTRIM(Code) = UPPER(RTRIM(Code))", "2"},
      {"SELECT Count(*) FROM T WHERE Code + '' = UPPER(Code) + '   '", "2"},
      {"SELECT Count(*) FROM T WHERE CASE WHEN Id = 1 THEN LEFT(Name, 1) END = LOWER('A')", "1"},
      {"SELECT 'END; ELSE GO' + ' BEGIN ] [x'", "END; ELSE GO BEGIN ] [x"},
      {"SELECT [x + y] FROM T WHERE 'CASE' = 'case' AND Id = 1 -- END", "Null"},
      {"SELECT convert(varchar(3), 'abcdef')", "abc"},
      {"SELECT cast('ab' AS char(4)) + '|'", "ab  |"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.sql), c.expected) << c.sql;
}

// Matching ignores case, reads bracketed sets and ranges, and takes '%' or '_' inside brackets
// literally: "a[%]b" matches "a%b" but not "axb". The accented cases check that '_' stands for one
// character and not one byte, since "é" takes two bytes in UTF-8 and must still fail against "__".
TEST_F(Semantics, LikeMatchesAsTheServerDoes) {
  struct Case {
    const char* value;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"abc", "a%", true},        {"ABC", "a_c", true},
      {"b", "[a-c]", true},       {"d", "[a-c]", false},
      {"d", "[^a-c]", true},      {"a%b", "a[%]b", true},
      {"axb", "a[%]b", false},    {"report.doc", "%.DOC", true},
      {"abc", "ab", false},       {"abc", "%b%", true},
      {"D:", "%:", true},         {"x_y", "x[_]y", true},
      {"Résumé", "R_sum_", true}, {"é", "__", false},
      {"é", "[é]", true},         {"é", "[^é]", false},
      {"aé", "%_", true},         {"é", "_%_", false},
  };
  for (const auto& c : cases) {
    // Value and pattern are put between single quotes as they are, so an entry of the table that
    // holds a quote itself would have to double it.
    std::string sql = std::string("SELECT CASE WHEN '") + c.value + "' LIKE '" + c.pattern +
                      "' THEN 1 ELSE 0 END";
    EXPECT_EQ(text(sql), c.matches ? "1" : "0") << c.value << " LIKE " << c.pattern;
  }
  // The stored Codes are padded to six characters, yet the pattern 'abc' without trailing blanks
  // matches both, whatever their case.
  EXPECT_EQ(text("SELECT Count(*) FROM T WHERE Code LIKE 'abc'"), "2");
  // The missing blank before the literal is intended, as LIKE'a%' has to be read too. 'Alpha'
  // matches the pattern and is excluded, and the NULL Name is neither like nor unlike it, so the
  // count is 0.
  EXPECT_EQ(text("SELECT Count(*) FROM T WHERE Name NOT LIKE'a%'"), "0");
}

TEST_F(Semantics, TypedColumnsStoreAndReadAsDeclared) {
  // Each value needs a conversion on the way in: the two bytes for the four-byte column are filled
  // with zeros on the right, the text becomes a date, and the 5 for the bit column becomes true.
  run("UPDATE T SET Bin = 0x0102, VarBin = 0x010203, [When] = '03/07/2001 2:05 PM', Flag = 5 "
      "WHERE Id = 1");
  // The other ends of the range: a binary value of exactly the declared length, and 0x, which is
  // an empty value and not NULL.
  run("UPDATE T SET Bin = 0x01020304, VarBin = 0x WHERE Id = 2");
  // A longer value is refused, as the server refuses it, and nothing of the row changes.
  for (const char* longer : {"Bin = 0x0102030405", "VarBin = 0x01020304"})
    EXPECT_EQ(failure(std::string("UPDATE T SET Name = 'x', ") + longer + " WHERE Id = 2"),
              "String or binary data would be truncated.")
        << longer;
  // ORDER BY Id fixes which row is which, since the checks below address them by index.
  auto rows = query("SELECT Code, Name, Bin, VarBin, [When], Flag, Id FROM T ORDER BY Id");
  // ASSERT ends the test here if the count is wrong, before the indexing below could reach past
  // the end.
  ASSERT_EQ(rows.size(), 2u);
  // char (6) reads back padded to its full length, while the varchar beside it comes back without
  // padding.
  EXPECT_EQ(rows[0][0], Variant("abc   "));
  EXPECT_EQ(rows[0][1], Variant("Alpha"));
  EXPECT_EQ(rows[0][2], Variant(runtime::Bytes{1, 2, 0, 0}));
  EXPECT_EQ(rows[0][3], Variant(runtime::Bytes{1, 2, 3}));
  EXPECT_EQ(runtime::formatDate(rows[0][4].as<runtime::Date>()), "3/7/2001 2:05:00 PM");
  EXPECT_EQ(rows[0][5], Variant(true));
  // Variant is compared with a 32-bit integer because that is the type an int column has to
  // deliver.
  EXPECT_EQ(rows[0][6], Variant(std::int32_t{1}));
  EXPECT_EQ(rows[1][0], Variant("ABC   "));
  EXPECT_EQ(rows[1][2], Variant(runtime::Bytes{1, 2, 3, 4}));
  EXPECT_EQ(rows[1][3], Variant(runtime::Bytes{}));
  EXPECT_TRUE(rows[1][4].isNull());

  // Grouping by the seven columns lets Count(*) stand beside them and also checks that declared
  // types and sizes survive a GROUP BY.
  auto cols = columns(
      "SELECT Code, Name, Bin, VarBin, [When], Flag, Id, Count(*) AS n FROM T GROUP BY Code, Name, "
      "Bin, VarBin, [When], Flag, Id");
  // Text and binary columns report their declared length, and the others a fixed size per type: 8
  // for a date, 2 for a bit, 4 for an int. The computed count is described like an int column.
  std::vector<std::pair<ColumnType, std::int32_t>> expected = {
      {ColumnType::Text, 6},   {ColumnType::Text, 20}, {ColumnType::Binary, 4},
      {ColumnType::Binary, 3}, {ColumnType::Date, 8},  {ColumnType::Boolean, 2},
      {ColumnType::Long, 4},   {ColumnType::Long, 4}};
  ASSERT_EQ(cols.size(), expected.size());
  for (std::size_t k = 0; k < cols.size(); ++k) {
    EXPECT_EQ(cols[k].type, expected[k].first) << cols[k].name;
    EXPECT_EQ(cols[k].definedSize, expected[k].second) << cols[k].name;
  }
  EXPECT_EQ(cols[0].name, "Code");
  EXPECT_EQ(cols[7].name, "n");
  // Unaliased expressions have an empty name, not the text of the expression.
  EXPECT_EQ(columns("SELECT Count(*), 1, Name + '' FROM T")[0].name, "");
  EXPECT_EQ(columns("SELECT [x + y], Id AS [File Count] FROM T")[1].name, "File Count");
  // Both literals are read as dates despite their different spelling. The stored 2:05 PM lies
  // between midnight and 23:59:59 of the same day, and the row whose [When] is NULL does not
  // count.
  EXPECT_EQ(
      text("SELECT Count(*) FROM T WHERE [When] > '3/7/2001' AND [When] < '03/07/2001 23:59:59'"),
      "1");
  // With the clock held at 14:05:09 the result of GetDate can be compared exactly. Locals are
  // destroyed in reverse order, so the scope that installs the clock ends before the clock itself
  // goes.
  test::FixedClock fixed(platform::serialFromCivil(2001, 3, 7, 14, 5, 9));
  platform::ScopedClock scoped(fixed);
  auto now = query("SELECT GetDate(), NewID()");
  ASSERT_TRUE(now[0][0].getIf<runtime::Date>() != nullptr);
  EXPECT_EQ(runtime::formatDate(now[0][0].as<runtime::Date>()), "3/7/2001 2:05:09 PM");
  EXPECT_EQ(text("SELECT convert(varchar, GetDate(), 109)"), "Mar  7 2001  2:05:09:000PM");
  // NewID differs on each call, so the check is on its size of 16 bytes and not on its value.
  EXPECT_EQ(now[0][1].as<runtime::Bytes>().size(), 16u);
}

// A plain column keeps its own name without table or schema, an alias wins in each of its
// spellings, and an expression without one has an empty name. In a quoted alias a doubled quote
// stands for one, so the source """hi""" style of doubling comes back as say "hi".
TEST_F(Semantics, ColumnsAreNamedAsTheServerNamesThem) {
  struct Case {
    const char* sql;
    const char* name;
  } cases[] = {
      {"SELECT Code FROM T", "Code"},
      {"SELECT [dbo].[T].Name FROM T", "Name"},
      {"SELECT 'x' AS [Count(*)] FROM T", "Count(*)"},
      {"SELECT Qty [it's] FROM T", "it's"},
      {"SELECT Qty AS \"say \"\"hi\"\"\" FROM T", "say \"hi\""},
      {"SELECT [File Count] = Qty + 1 FROM T", "File Count"},
      {"SELECT Count(*) FROM T", ""},
      {"SELECT 5 FROM T", ""},
      {"SELECT Name + '' FROM T", ""},
  };
  // at(0) throws when a query reports no columns, so such a failure shows up as an exception and
  // not as a read past the end.
  for (const auto& c : cases) EXPECT_EQ(columns(c.sql).at(0).name, c.name) << c.sql;
  // "name = value" names the column; it is no comparison.
  EXPECT_EQ(text("SELECT [File Count] = Qty + 1 FROM T WHERE Id = 1"), "4");
}

TEST_F(Semantics, BatchesControlFlowAndResults) {
  // Three statements, one of them not set off by a semicolon, must come back as three results in
  // order. The UPDATE touches one row because only the row just inserted has a NULL Qty.
  auto r = session_->execute(
      "INSERT INTO T (Code) VALUES ('x'); UPDATE T SET Qty = 1 WHERE Qty IS NULL SELECT Code FROM "
      "T WHERE Id = 3");
  // A result without a rowset still carries its row count; nextResult is needed to get from there
  // to the rows of the SELECT.
  EXPECT_FALSE(r->hasRowset());
  EXPECT_EQ(r->rowsAffected(), 1);
  ASSERT_TRUE(r->nextResult());
  EXPECT_EQ(r->rowsAffected(), 1);
  ASSERT_TRUE(r->nextResult());
  ASSERT_TRUE(r->hasRowset());
  std::vector<Variant> row;
  ASSERT_TRUE(r->fetch(row));
  EXPECT_EQ(row[0], Variant("x     "));
  EXPECT_FALSE(r->fetch(row));
  // After the third result there must be no further one, so neither the separators nor the
  // statement boundaries leave empty results behind.
  EXPECT_FALSE(r->nextResult());

  // Relies on the row 'x' inserted above. The condition holds here, and the negated form that
  // follows therefore has to take its ELSE branch.
  EXPECT_EQ(text("IF EXISTS (SELECT * FROM T WHERE Code = 'x') SELECT 'yes' ELSE SELECT 'no'"),
            "yes");
  EXPECT_EQ(text("if not exists (select * from T where Code = 'x') select 'yes' else begin select "
                 "'no' end"),
            "no");
  // IF governs one statement. The second SELECT lies outside it and runs although 1 = 2 is false.
  EXPECT_EQ(text("IF 1 = 2 SELECT 'a' SELECT 'b'"), "b");
  // Words of the control statements inside literals and bracketed names are only text.
  EXPECT_EQ(failure("CREATE PROCEDURE [If; GO] AS IF EXISTS (SELECT * FROM T WHERE Name = 'ELSE') "
                    "SELECT 'END' ELSE BEGIN SELECT [x + y] AS [END ELSE], 'BEGIN; GO' FROM T END"),
            "");
  // Runs the procedure to show that its body was stored and divided correctly, not merely
  // accepted: the bracketed alias and the literal come back letter for letter.
  auto hostile = session_->execute("EXEC [If; GO]");
  ASSERT_TRUE(hostile->hasRowset());
  EXPECT_EQ(hostile->columns().at(0).name, "END ELSE");
  ASSERT_TRUE(hostile->fetch(row));
  EXPECT_EQ(row.at(1), Variant("BEGIN; GO"));
  // The highest Id is 3 by now, and that row was inserted without a Name.
  EXPECT_EQ(text("SELECT TOP 1 Name FROM T ORDER BY Id DESC"), "Null");
  // The inner TOP 2 picks Ids 3 and 2 going down, the outer query lists them going up, so the
  // first value is 2. Each TOP has to stay with its own SELECT and its own ORDER BY.
  EXPECT_EQ(text("SELECT TOP (2) Id FROM T WHERE Id IN (SELECT TOP 2 Id FROM T ORDER BY Id DESC) "
                 "ORDER BY Id"),
            "2");
  // Grouping follows the same comparison as '=': 'abc' and 'ABC' form one group of two, and 'x' is
  // dropped by HAVING.
  EXPECT_EQ(query("SELECT Code, Count(*) FROM T GROUP BY Code HAVING Count(*) > 1").size(), 1u);
  EXPECT_EQ(text("declare @n int set @n = 2 select Name from T where Id = @n - 1"), "Alpha");
  // A SELECT that assigns returns no rows, so the value read is that of the second SELECT.
  EXPECT_EQ(text("declare @n int select @n = Qty from T where Id = 2 select @n"), "5");
  EXPECT_EQ(text("declare @d datetime select @d = '3/7/2001' select convert(varchar, @d, 109)"),
            "Mar  7 2001 12:00:00:000AM");
  // The variable's type fills the single byte with zeros on the right, as a binary column does.
  auto bytes = query("declare @b binary(4) select @b = 0x01 select @b");
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(bytes[0][0], Variant(runtime::Bytes{1, 0, 0, 0}));
  // Ids 1 to 3 are taken, so the new row gets 4.
  EXPECT_EQ(text("INSERT INTO T (Code) VALUES ('y') SELECT @@identity"), "4");
  // With NOCOUNT on, the INSERT reports -1 in place of a row count.
  auto quiet =
      session_->execute("SET NOCOUNT ON INSERT INTO T (Code) VALUES ('z') SET NOCOUNT OFF");
  EXPECT_FALSE(quiet->hasRowset());
  EXPECT_EQ(quiet->rowsAffected(), -1);
  // Gets a count again because the batch before it ended with NOCOUNT OFF. The row stored as 'z'
  // is found by 'Z'.
  EXPECT_EQ(run("UPDATE T SET Qty = 7 WHERE Code = 'Z'"), 1);
  EXPECT_EQ(failure("INSERT INTO T (Nope) VALUES (1)"), "Invalid column name 'Nope'.");
}

// DECLARE gives a variable its value with its type; a variable takes a value too long for its
// type cut without complaint, where a column refuses it.
TEST_F(Semantics, DeclareWithAValueAndVariablesCutWhatIsTooLong) {
  // A char or varchar declared without a length holds one character, so 'aaaaaa' becomes "a". The
  // binary (3) variable keeps 0x616263 of its five bytes, and the substring from byte 2 is
  // therefore 6263. A variable without a value starts as NULL.
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"DECLARE @p NVARCHAR(134) = ';1' SELECT LEFT(@p, LEN(@p) - 1)", ";"},
      {"declare @v varchar(20) = 'aBcd' + upper('x'), @w varchar(20) = 'xy' + upper('y'), @n int "
       "select @v, @w, @n",
       "aBcdX|xyY|Null"},
      {"DECLARE @i int = 12345678; SELECT LTRIM(@i)", "12345678"},
      {"declare @c char = 'aaaaaa'; select @c", "a"},
      {"declare @c char(4) = 'ab'; select '[' + @c + ']'", "[ab  ]"},
      {"declare @v varchar = 'a[bc' select @v", "a"},
      {"declare @d datetime = '2001-03-07', @e int = (SELECT 2 + 3) select year(@d), @e", "2001|5"},
      {"DECLARE @b BINARY(3) = 0x6162636465 SELECT substring(@b, 2, 2)", "6263"},
      {"declare @vb varbinary(10) = NULL select len(@vb)", "Null"},
      {"DECLARE @p varchar(3) SET @p = 'abcdef' SELECT @p", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
  // Style 1 writes and expects the 0x prefix, style 2 does without it, and with no style the bytes
  // become characters: 0x41 and 0x42 give "AB". The expected text ends in '|' because the last
  // value is empty.
  EXPECT_EQ(rows("SELECT CONVERT(varchar(10), 0x4142, 1), CONVERT(varchar(10), 0x4142, 2), "
                 "CONVERT(varchar(10), 0x4142), CONVERT(varbinary(4), '0x4142', 1), "
                 "CONVERT(varbinary(4), '4142', 2), CONVERT(varbinary(4), '0x', 1)"),
            "0x4142|4142|AB|4142|4142|");
  // Style 1 refuses digits without the prefix instead of reading them as style 2 would.
  EXPECT_EQ(failure("SELECT CONVERT(varbinary(4), '4142', 1)"),
            "Error converting data type varchar to varbinary.");
  // Numbers go in from the right and lose their high bytes: 65536 is 0x00010000, whose last two
  // bytes are 0000. Binary values are filled on the right instead. The uniqueidentifier stores its
  // first three groups with their bytes reversed, so 6F9619FF becomes FF19966F, while the rest
  // keeps its order.
  EXPECT_EQ(rows("SELECT CAST(1 AS binary(4)), CAST(65536 AS varbinary(2)), CAST(0x0102 AS "
                 "binary(4)), CAST('6F9619FF-8B86-D011-B42D-00C04FC964FF' AS uniqueidentifier)"),
            "00000001|0000|01020000|FF19966F868B11D0B42D00C04FC964FF");
  // The text must be converted explicitly before it goes into a binary variable, and the message
  // names varchar even though the value was cast to char.
  EXPECT_EQ(failure("DECLARE @a binary(10); SET @a = CAST('21' AS char(10)); SELECT @a"),
            "Implicit conversion from data type varchar to binary is not allowed. Use the CONVERT "
            "function to run this query.");
  // The contrast to the cut variables above: seven characters do not fit char (6), and the column
  // refuses them.
  EXPECT_EQ(failure("INSERT INTO T (Code) VALUES ('abcdefg')"),
            "String or binary data would be truncated.");
  // A later variable of the same DECLARE may use an earlier one. The empty string means that the
  // batch ran without an error.
  EXPECT_EQ(failure("DECLARE @x int = 1, @x2 int = @x + 1 SELECT @x2"), "");
}

// Variables and literals mixed in one VALUES list each keep their own value, whatever their order,
// also inside a procedure and on the statement's second run.
TEST_F(Semantics, InsertValuesMixingVariablesAndLiteralsKeepEachValue) {
  // The variable stands first, in the middle and beside a second literal, so a value bound to the
  // wrong place would land in another column and show up in the rows read back.
  const char* insert =
      "declare @q int set @q = 2 declare @n varchar(20) set @n = 'var' "
      "INSERT INTO T (Qty, Code, Name) VALUES (@q, 'lit', 'after') "
      "INSERT INTO T (Code, Qty, Name) VALUES ('lit', @q, 'after') "
      "INSERT INTO T (Code, Name, Qty) VALUES ('lit', @n, 7)";
  // The second round sends the identical text again, which must not reuse values or positions
  // wrongly.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Clears the rows of the round before, so that each round finds exactly three.
    run("DELETE FROM T WHERE Code = 'lit'");
    session_->execute(insert);
    // Identity values grow with each insert, so ordering by Id gives the rows in the order of the
    // three statements.
    auto rows = query("SELECT Code, Name, Qty FROM T WHERE Code = 'lit' ORDER BY Id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<Variant>{"lit   ", "after", std::int32_t{2}}));
    EXPECT_EQ(rows[1], (std::vector<Variant>{"lit   ", "after", std::int32_t{2}}));
    EXPECT_EQ(rows[2], (std::vector<Variant>{"lit   ", "var", std::int32_t{7}}));
  }
  // The same mix with a procedure parameter in place of a variable; an empty failure text means
  // the procedure was created.
  ASSERT_EQ(failure("CREATE PROCEDURE Put @s int AS INSERT INTO T (Qty, Code) VALUES (@s, 'proc')"),
            "");
  session_->execute("EXEC Put 9");
  EXPECT_EQ(text("SELECT Code FROM T WHERE Qty = 9"), "proc  ");
}

// One VALUES list holds up to 1000 rows, as the server allows; each keeps its values, whether
// the literals go alone or beside variables and subqueries, also on a second run of the shape.
TEST_F(Semantics, InsertOfManyRowsKeepsEveryValueUpToTheServersLimit) {
  // Builds one INSERT whose last row takes `extra` as its Code. For example values(2, "@v") ends
  // in VALUES (0, 'n0', 'c'), (1, 'n1', @v).
  auto values = [](int rows, const std::string& extra) {
    std::string sql = "INSERT INTO T (Qty, Name, Code) VALUES ";
    for (int k = 0; k < rows; ++k)
      sql += (k ? ", (" : "(") + std::to_string(k) + ", 'n" + std::to_string(k) + "', " +
             (k == rows - 1 ? extra : std::string("'c'")) + ")";
    return sql;
  };
  // The plain literal is listed twice so that the second pass repeats the same text. The other two
  // put a variable and a subquery in the last row.
  for (const std::string extra : {"'c'", "'c'", "@v", "(SELECT 'c')"}) {
    SCOPED_TRACE(extra);
    run("DELETE FROM T");
    // The variable is declared in each pass, used or not, so the batches differ only in that last
    // Code.
    session_->execute("DECLARE @v char(6) SET @v = 'c' " + values(1000, extra));
    // 0 to 999 add up to 499500, and the filter on Code also checks the last row, whose value came
    // from `extra`. The smallest and largest names, compared as text, are n0 and n999.
    EXPECT_EQ(rows("SELECT count(*), sum(Qty), min(Name), max(Name) FROM T WHERE Code = 'c'"),
              "1000|499500|n0|n999");
    // A row from the middle, where a shift between rows would show even if the totals were right.
    EXPECT_EQ(rows("SELECT Name FROM T WHERE Qty = 517"), "n517");
  }
  // One row over the limit is refused.
  EXPECT_EQ(failure(values(1001, "'c'")),
            "The number of row value expressions in the INSERT statement exceeds the maximum "
            "allowed number of 1000 row values.");
}

TEST_F(Semantics, FailuresReadLikeTheServersAndAreStatementErrors) {
  // Messages are compared in full, including the name or token they quote. The cases range from
  // unknown objects and syntax to conversions and sizes, and include constructs the engine refuses
  // under its own wording, such as WHILE and SELECT ... INTO.
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"SELECT * FROM Nope", "Invalid object name 'Nope'."},
      {"INSERT INTO Nope VALUES (1)", "Invalid object name 'Nope'."},
      {"SELECT Nope FROM T", "Invalid column name 'Nope'."},
      {"SELECT T.Nope FROM T", "Invalid column name 'Nope'."},
      {"SELECT * FROM T WHERE", "Incorrect syntax near 'WHERE'."},
      {"SELECT * FROM T WHERE Id = = 1", "Incorrect syntax near '='."},
      {"SELECT * FROM T WHERE Qty IS 3", "Incorrect syntax near '3'."},
      {"CREATE TABLE Big (a varchar (99999999999) NULL)",
       "The size (99999999999) given to the type 'varchar' exceeds the maximum allowed for any "
       "data type (8000)."},
      {"DECLARE @a varchar(9000)",
       "The size (9000) given to the type 'varchar' exceeds the maximum allowed for any data type "
       "(8000)."},
      {"CREATE TABLE Big (a int IDENTITY (99999999999, 1) NOT NULL)",
       "Arithmetic overflow error converting expression to data type int."},
      {"SELECT Code x [y\"z] FROM T", "Incorrect syntax near 'y\"z'."},
      {"CREATE TABLE [dbo].[T] (a int)", "There is already an object named 'T' in the database."},
      {"EXEC Missing", "Could not find stored procedure 'Missing'."},
      {"Missing", "Could not find stored procedure 'Missing'."},
      {"DROP PROCEDURE Missing",
       "Cannot drop the procedure 'Missing', because it does not exist or you do not have "
       "permission."},
      {"DROP TABLE Missing",
       "Cannot drop the table 'Missing', because it does not exist or you do not have permission."},
      {"SELECT 'abc", "Unclosed quotation mark after the character string 'abc'."},
      {"INSERT INTO T (Qty) VALUES ('many')",
       "Conversion failed when converting the varchar value 'many' to data type int."},
      {"INSERT INTO T (Name) VALUES ('this text is far too long')",
       "String or binary data would be truncated."},
      {"INSERT INTO T ([When]) VALUES ('not a date')",
       "Conversion failed when converting date and/or time from character string."},
      {"INSERT INTO T (Id, Code) VALUES (9, 'z')",
       "Cannot insert explicit value for identity column in table 'T' when IDENTITY_INSERT is set "
       "to OFF."},
      {"SELECT @nope", "Must declare the scalar variable \"@nope\"."},
      {"SELECT Frobnicate(1)", "'Frobnicate' is not a recognized built-in function name."},
      {"SELECT * INTO Copy FROM T", "The embedded engine does not support SELECT ... INTO."},
      {"WHILE 1 = 1 SELECT 1", "The embedded engine does not support the WHILE statement."},
      {"SELECT * FROM VELMDB.dbo.SERVERCONFIG",
       "The embedded engine does not support names of objects in another database."},
      {"SELECT 1 CREATE PROCEDURE P AS SELECT 1",
       "'CREATE/ALTER PROCEDURE' must be the first statement in a query batch."},
  };
  for (const auto& c : cases) {
    // Set to 0 for each case so that a number left over from the case before cannot pass the
    // check.
    std::int32_t number = 0;
    EXPECT_EQ(failure(c.sql, &number), c.message) << c.sql;
    EXPECT_EQ(number, code::kStatementError) << c.sql;
  }
  // Nothing of a failed statement stays behind.
  EXPECT_EQ(text("SELECT Count(*) FROM T"), "2");
}

TEST_F(Semantics, FilesThatCannotBeOpenedAreUnspecifiedFailures) {
  // The first path lies in a directory that does not exist, which Create must not make up for, and
  // the second is itself a directory.
  for (std::string bad : {dir_ + "/missing/dir/x.db", dir_}) {
    try {
      openDatabase(bad, OpenMode::Create);
      ADD_FAILURE() << bad;
    } catch (const DatabaseError& e) {
      // A file that cannot be opened is told apart by number from a failed statement, which
      // reports kStatementError.
      EXPECT_EQ(e.number(), code::kUnspecified);
    }
  }
  // A file with content that is no database, to be opened as an existing one. It is closed before
  // the attempt so that the buffered text has reached the file.
  std::FILE* f = std::fopen((dir_ + "/junk.db").c_str(), "wb");
  std::fputs("this is not a database file at all, but it is long enough to be read as one......",
             f);
  std::fclose(f);
  try {
    openDatabase(dir_ + "/junk.db", OpenMode::Existing);
    ADD_FAILURE();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.number(), code::kUnspecified);
  }
}

TEST_F(Semantics, TransactionsAndTheTranslationCacheFollowChanges) {
  // The same insert is first rolled back and then committed: the count stays at 2 after the one
  // and is 3 after the other.
  session_->beginTransaction();
  run("INSERT INTO T (Code) VALUES ('t')");
  session_->rollback();
  EXPECT_EQ(text("SELECT Count(*) FROM T"), "2");
  session_->beginTransaction();
  run("INSERT INTO T (Code) VALUES ('t')");
  session_->commit();
  EXPECT_EQ(text("SELECT Count(*) FROM T"), "3");
  // A table created in a transaction that is rolled back is not known afterwards.
  session_->beginTransaction();
  // An ordinary and a temporary table are both created inside the transaction, since the engine's
  // knowledge of either must go with the rollback.
  run("CREATE TABLE Gone (a int NULL)");
  run("CREATE TABLE #Gone (a int NULL)");
  // The same text is run again after the rollback. It succeeds here, so a translation kept from
  // this run must not be used then.
  run("INSERT INTO Gone VALUES (1)");
  session_->rollback();
  EXPECT_EQ(failure("INSERT INTO Gone VALUES (1)"), "Invalid object name 'Gone'.");
  EXPECT_EQ(failure("INSERT INTO #Gone VALUES (1)"), "Invalid object name '#Gone'.");
  // The name is free again after the rollback, which an entry left behind for the table would
  // prevent.
  EXPECT_EQ(failure("CREATE TABLE Gone (a int NULL)"), "");

  run("INSERT INTO Gone VALUES (7)");
  // The table already holds a row, so that row has to take a value for each new column: NULL for
  // [When], and for the NOT NULL Code its default, padded to four characters.
  EXPECT_EQ(
      failure("ALTER TABLE Gone ADD [When] datetime NULL, Code char (4) NOT NULL DEFAULT ('x')"),
      "");
  auto rows = query("SELECT a, [When], Code FROM Gone");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0][1].isNull());
  EXPECT_EQ(rows[0][2], Variant("x   "));
  // A text that only reads like a call is a constant default.
  EXPECT_EQ(failure("ALTER TABLE Gone ADD Note varchar (20) NULL DEFAULT 'tsql_getdate()'"), "");
  EXPECT_EQ(text("SELECT Note FROM Gone"), "tsql_getdate()");
  // Code was added by the ALTER above, so a column added later counts in the check for duplicates
  // as well.
  EXPECT_EQ(failure("ALTER TABLE Gone ADD Code int NULL"),
            "Column names in each table must be unique. Column name 'Code' in table 'Gone' is "
            "specified more than once.");
  // Emptying the table this way also restarts the identity, so the next row gets Id 1.
  run("TRUNCATE TABLE T");
  EXPECT_EQ(text("INSERT INTO T (Code) VALUES ('n') SELECT Id FROM T"), "1");

  // The same text after the table changed shape is translated again.
  run("CREATE TABLE U (a int NULL, b char (3) NULL)");
  run("INSERT INTO U VALUES (1, 'x')");
  run("DROP TABLE U");
  run("CREATE TABLE U (b char (3) NULL, a int IDENTITY (1, 1) NOT NULL, c varchar (3) NULL)");
  // In the first shape of U the 1 went to a and 'x' to b. Now b comes first and a is the identity
  // column, which a list of plain values skips, so the 1 goes to b as text and 'x' to c. A
  // translation kept from before would put them wrongly.
  EXPECT_EQ(failure("INSERT INTO U VALUES (1, 'x')"), "");
  EXPECT_EQ(text("SELECT c FROM U WHERE b = '1' AND a = 1"), "x");
}

TEST_F(Semantics, AWriterWaitsForAnotherSessionsTransaction) {
  // A second session on the same file, so that the two compete for it as separate connections do.
  auto other = openDatabase(file_, OpenMode::Existing);
  session_->beginTransaction();
  run("INSERT INTO T (Code) VALUES ('a')");
  // Starts as a text that is neither success nor a database error, so the final check also fails
  // if the thread never got through its statement.
  std::string otherFailure = "not run";
  // The exception is caught inside the thread because one that leaves a thread's function ends the
  // whole program.
  std::thread writer([&] {
    try {
      other->execute("INSERT INTO T (Code) VALUES ('b')");
      otherFailure = "";
    } catch (const DatabaseError& e) {
      otherFailure = e.description();
    }
  });
  // Gives the writer time to reach its INSERT and start waiting while the transaction is still
  // open.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Two rows from the set-up and this session's own uncommitted one; the other session's row is
  // not there yet.
  EXPECT_EQ(text("SELECT Count(*) FROM T"), "3");
  session_->commit();
  // Joining comes before reading otherFailure, which the thread writes without a lock.
  writer.join();
  EXPECT_EQ(otherFailure, "");
  EXPECT_EQ(text("SELECT Count(*) FROM T"), "4");
}

// Text holding NUL characters is stored, compared and returned whole: in literals, variables and
// the body of a procedure.
TEST_F(Semantics, TextWithNulCharactersStaysWhole) {
  // The length is given because a string built from the literal alone would end at the NUL.
  const std::string nul("a\0b", 3);
  run("INSERT INTO T (Name) VALUES ('" + nul + "')");
  // The variable's value is four characters long, 'x' and the three of `nul`, so varchar (10) does
  // not cut it.
  run("DECLARE @v varchar (10) SET @v = 'x" + nul + "' UPDATE T SET [x + y] = @v WHERE Name = '" +
      nul + "'");
  // The second condition matters: a comparison that stopped at the NUL would see "a" on both sides
  // and drop the row.
  auto rows = query("SELECT Name, LEN(Name), [x + y], 'c" + nul + "' FROM T WHERE Name = '" + nul +
                    "' AND Name <> 'a'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(runtime::displayText(rows[0][0]), nul);
  EXPECT_EQ(runtime::displayText(rows[0][1]), "3");
  EXPECT_EQ(runtime::displayText(rows[0][2]), "x" + nul);
  EXPECT_EQ(runtime::displayText(rows[0][3]), "c" + nul);
  // The same from the other side: 'a' alone must not find the longer text.
  EXPECT_EQ(text("SELECT Count(*) FROM T WHERE Name = 'a'"), "0");
  // A second statement follows the literal, so a body cut off at the NUL would lose it.
  run("CREATE PROCEDURE WithNul AS SELECT 'p" + nul + "' SELECT 'after'");
  auto r = session_->execute("EXEC WithNul");
  std::vector<Variant> row;
  ASSERT_TRUE(r->fetch(row));
  EXPECT_EQ(runtime::displayText(row[0]), "p" + nul);
  ASSERT_TRUE(r->nextResult());
  ASSERT_TRUE(r->fetch(row));
  EXPECT_EQ(runtime::displayText(row[0]), "after");
}

// A page walks a recordset and changes rows as it goes, while another page writes the same file.
class OpenRecordset : public Semantics {
 protected:
  // W gets 500 rows, Id 0 to 499 with v ten times the Id, so each value read later can be computed
  // from its row number. There are enough rows that a walk which has fetched one is still far from
  // its end.
  void SetUp() override {
    Semantics::SetUp();
    run("CREATE TABLE W (Id int NOT NULL, v int NULL)");
    std::string values = "INSERT INTO W (Id, v) VALUES (0, 0)";
    for (int k = 1; k < 500; ++k)
      values += ", (" + std::to_string(k) + ", " + std::to_string(k * 10) + ")";
    run(values);
  }
  // Reads what is left of `r` and checks it is W as it stood when `r` was opened, from row
  // `from` on; `withOthers`: opened once the other session had added its row 500.
  static void expectOriginalRows(Results& r, int from, bool withOthers = false) {
    std::vector<Variant> row;
    // Ids are consecutive, so one counter serves as expected Id, as source of the expected v and
    // as the final row count.
    int k = from;
    while (r.fetch(row)) {
      ASSERT_EQ(row.size(), 2u);
      EXPECT_EQ(row[0], Variant(std::int32_t{k})) << "row " << k;
      // Row 3 must read 30 even after a write has set it to -1. Id 500 is the other session's row,
      // inserted with v 0.
      EXPECT_EQ(row[1], Variant(std::int32_t{k < 500 ? k * 10 : 0})) << "row " << k;
      ++k;
    }
    // The counter stops one past the last Id read, so 500 means that row 499 was the last and 501
    // that the other session's row came too. This also catches a walk that ends early.
    EXPECT_EQ(k, withOthers ? 501 : 500);
  }
};

TEST_F(OpenRecordset, WritesOnTheSameSessionAfterAnotherSessionCommittedSucceed) {
  struct Case {
    const char* what;
    const char* thirdAfter;  // v of Id 3 once the write is done
    // Does its work on the session that holds the open walk; a DatabaseError thrown from it is
    // caught in the loop below.
    std::function<void(Session&)> write;
  } cases[] = {
      {"UPDATE", "-1", [](Session& s) { s.execute("UPDATE W SET v = -1 WHERE Id = 3"); }},
      {"INSERT", "30", [](Session& s) { s.execute("INSERT INTO W (Id, v) VALUES (-1, -1)"); }},
      {"batch", "-1", [](Session& s) { s.execute("UPDATE W SET v = -1 WHERE Id = 3 SELECT 1"); }},
      {"a query, then an UPDATE", "-1",
       [](Session& s) {
         // This second query opens after the other session's commit and before the UPDATE, so it
         // has to show row 500 and still the old v of row 3, while the outer walk must not show
         // row 500.
         auto second = s.execute("SELECT Id, v FROM W ORDER BY Id");
         std::vector<Variant> row;
         ASSERT_TRUE(second->fetch(row));
         s.execute("UPDATE W SET v = -1 WHERE Id = 3");
         expectOriginalRows(*second, 1, true);
       }},
      {"a transaction", "-1",
       [](Session& s) {
         s.beginTransaction();
         s.execute("UPDATE W SET v = -1 WHERE Id = 3");
         s.commit();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away the row -1 of the INSERT case and the row 500 that each pass adds; with v of Id 3
    // set back next, every pass starts from the rows of SetUp.
    run("DELETE FROM W WHERE Id < 0 OR Id >= 500");
    run("UPDATE W SET v = 30 WHERE Id = 3");
    // Fetching one row leaves the query open and in progress, which is the state the write has to
    // cope with.
    auto walk = session_->execute("SELECT Id, v FROM W ORDER BY Id");
    std::vector<Variant> row;
    ASSERT_TRUE(walk->fetch(row));
    EXPECT_EQ(row[0], Variant(std::int32_t{0}));
    auto other = openDatabase(file_, OpenMode::Existing);
    // Commits while the walk is open, so the walk now stands on an older state of the file than
    // the newest.
    other->execute("INSERT INTO W (Id, v) VALUES (500, 0)");
    std::string failure;
    try {
      c.write(*session_);
    } catch (const DatabaseError& e) {
      failure = e.description();
    }
    EXPECT_EQ(failure, "");
    // Row 0 has been fetched already, so the rest starts at 1. Neither the other session's row nor
    // this session's write may appear in it.
    expectOriginalRows(*walk, 1);
    // The next statement sees both sessions' work.
    EXPECT_EQ(text("SELECT Count(*) FROM W WHERE Id = 500"), "1");
    // Only the INSERT case expects 30 here, as it leaves row 3 alone.
    EXPECT_EQ(text("SELECT v FROM W WHERE Id = 3"), c.thirdAfter);
  }
}

TEST_F(OpenRecordset, ARowThatFailsIsReportedWhereItWouldHaveBeenRead) {
  // Txt holds numbers as text except in row 3, so converting it fails partway through the result
  // and not at its start.
  run("CREATE TABLE S (Id int NOT NULL, Txt varchar (8) NULL)");
  run("INSERT INTO S (Id, Txt) VALUES (1, '10'), (2, '20'), (3, 'many'), (4, '40')");
  auto walk = session_->execute("SELECT Id, convert(int, Txt) FROM S");
  std::vector<Variant> row;
  ASSERT_TRUE(walk->fetch(row));
  // Changes the very row that will fail, while the walk stands before it. The walk must neither
  // fail early because of the write nor pick up the new '30'.
  session_->execute("UPDATE S SET Txt = '30' WHERE Id = 3");
  // Row 2 is still delivered; the error belongs to the row after it.
  ASSERT_TRUE(walk->fetch(row));
  EXPECT_EQ(row[1], Variant(std::int32_t{20}));
  try {
    walk->fetch(row);
    ADD_FAILURE() << "no failure";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.description(),
              "Conversion failed when converting the varchar value 'many' to data type int.");
  }
  // The failure ends the walk, so row 4 is not delivered.
  EXPECT_FALSE(walk->fetch(row));
  // A new query reads the updated text and converts it without an error.
  EXPECT_EQ(text("SELECT convert(int, Txt) FROM S WHERE Id = 3"), "30");
}

TEST_F(OpenRecordset, AWriteWaitsForAnotherSessionsTransactionInsteadOfFailing) {
  auto walk = session_->execute("SELECT Id, v FROM W ORDER BY Id");
  std::vector<Variant> row;
  ASSERT_TRUE(walk->fetch(row));
  auto other = openDatabase(file_, OpenMode::Existing);
  // Makes the order certain: the UPDATE below starts only once the other session has written
  // inside its open transaction.
  std::promise<void> locked;
  // Setting a promise twice throws, so the handler sets it only if the normal path has not. It
  // must be set one way or the other, or the wait below would never end when the writer fails
  // early.
  bool signalled = false;
  std::string otherFailure;
  std::thread writer([&] {
    try {
      other->beginTransaction();
      other->execute("INSERT INTO W (Id, v) VALUES (500, 0)");
      signalled = true;
      locked.set_value();
      // Keeps the transaction open for a while, so the UPDATE meets it and has to wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      other->commit();
    } catch (const DatabaseError& e) {
      otherFailure = e.description();
      if (!signalled) locked.set_value();
    }
  });
  locked.get_future().wait();
  std::string failure;
  try {
    // Two rows are changed, 499 and the other session's 500, which shows that the UPDATE went
    // ahead after that commit and saw its row.
    EXPECT_EQ(session_->execute("UPDATE W SET v = -1 WHERE Id >= 499")->rowsAffected(), 2);
  } catch (const DatabaseError& e) {
    failure = e.description();
  }
  // After the join otherFailure can be read without a lock, and the thread no longer uses the
  // locals it captured by reference.
  writer.join();
  EXPECT_EQ(otherFailure, "");
  EXPECT_EQ(failure, "");
  // The walk opened before both writes, so it still ends at row 499 with v 4990.
  expectOriginalRows(*walk, 1);
}

TEST_F(Semantics, SessionsDefiningTablesAtOnceWaitForEachOther) {
  // One slot per thread, so the threads store their failures without sharing an element.
  std::vector<std::string> failures(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs; the failures are
    // captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      try {
        // Each thread opens its own session, so the table definitions compete across connections.
        auto s = openDatabase(file_, OpenMode::Existing);
        for (int k = 0; k < 10; ++k) {
          // Names run from C0_0 to C2_9, so no two threads create the same table, and each fits
          // the char (6) Code it is also stored in.
          std::string name = "C" + std::to_string(t) + "_" + std::to_string(k);
          s->execute("CREATE TABLE " + name +
                     " (a int IDENTITY (1, 1) NOT NULL, b varchar (8) NULL)");
          s->execute("INSERT INTO " + name + " (b) VALUES ('x') INSERT INTO T (Code) VALUES ('" +
                     name + "')");
        }
      } catch (const DatabaseError& e) {
        failures[static_cast<std::size_t>(t)] = e.description();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // 30 tables from the three threads and T itself.
  EXPECT_EQ(text("SELECT Count(*) FROM sysobjects WHERE xtype = 'U'"), "31");
  // One row for each of the 30 tables on top of the two from the set-up.
  EXPECT_EQ(text("SELECT Count(*) FROM T"), "32");
}

TEST_F(Semantics, ALongStatementStopsAtTheCommandTimeout) {
  run("CREATE TABLE N (v int NULL)");
  // 200 rows joined with themselves four times give 200 to the fourth power, 1.6 billion
  // combinations, so the count cannot finish before the limit while the data stays small.
  std::string values = "INSERT INTO N (v) VALUES (0)";
  for (int k = 1; k < 200; ++k) values += ", (" + std::to_string(k) + ")";
  run(values);
  session_->setCommandTimeout(1);
  try {
    session_->execute("SELECT Count(*) FROM N a, N b, N c, N d");
    ADD_FAILURE() << "no timeout";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.description(), "Query timeout expired");
  }
  // Puts the limit back before the last query, which shows that the session can still be used
  // after a statement was stopped.
  session_->setCommandTimeout(0);
  EXPECT_EQ(text("SELECT Count(*) FROM N"), "200");
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
