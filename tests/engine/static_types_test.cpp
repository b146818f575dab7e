// The rewriter writes '+' natively where it knows its operands' types (|| between texts, +
// between numbers) and leaves the decision to tsql_plus elsewhere. Both paths must give the same
// values, kinds and messages: each expression runs once on the table itself and once on a derived
// table of all its rows, whose columns' types the rewriter does not know (SQLite keeps their
// collations).
#include <map>
#include <regex>

#include "engine/parser.h"
#include "engine/rewriter.h"
#include "tests/engine/engine_fixture.h"

namespace tarn::ado::embedded::testing {
namespace {

// The tables the rewriter sees, without a file.
class FixedSchema : public SchemaSource {
 public:
  FixedSchema() {
    TableInfo t;
    t.name = "T";
    t.columns = {{"Name", "varchar", 20}, {"Code", "char", 6},   {"Memo", "varchar", 0},
                 {"Qty", "int", 0},       {"Price", "float", 0}, {"When", "datetime", 0}};
    tables_["t"] = t;
    TableInfo u = t;
    u.name = "U";
    tables_["u"] = u;
    TableInfo outside = t;
    outside.name = "Outside";
    outside.typed = false;
    tables_["outside"] = outside;
  }
  const TableInfo* table(std::string_view name) override {
    auto it = tables_.find(runtime::toLowerAscii(name));
    return it == tables_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, TableInfo> tables_;
};

std::string translate(const std::string& sql) {
  FixedSchema schema;
  auto batch = parseBatch(sql);
  return rewriteStatement(batch->statements.at(0), schema).sql;
}

TEST(StaticTypes, PlusIsDecidedWhereTheOperandsAreKnown) {
  struct Case {
    const char* sql;
    int joins, adds, decided;  // ||, + and tsql_plus in the translation
  } cases[] = {
      {"SELECT Name + 'x' + Code FROM T", 2, 0, 0},
      {"SELECT Qty + 1 + len(Name) FROM T", 0, 2, 0},
      {"SELECT t.Name + u.Code FROM T t JOIN U u ON t.Qty = u.Qty", 1, 0, 0},
      {"SELECT rtrim(Code) + CASE WHEN Qty > 1 THEN left(Name, 1) ELSE '' END FROM T", 1, 0, 0},
      {"SELECT convert(varchar(5), Qty) + Name, coalesce(Name, ' ') + NULL FROM T", 2, 0, 0},
      // A date and a number, a text and a number, and texts of unknown kind are decided per row.
      {"SELECT [When] + 1, Name + Qty, Memo + 'x', Price + 1 FROM T", 0, 0, 4},
      // Outer, ambiguous and outside names, variables and subqueries are not known.
      {"SELECT Name + 'x' FROM T JOIN U ON T.Qty = U.Qty", 0, 0, 1},
      {"SELECT Name + 'x' FROM Outside", 0, 0, 1},
      {"SELECT Name + 'x' FROM (SELECT * FROM T) AS T", 0, 0, 1},
      {"SELECT (SELECT T.Name + 'x' FROM U) FROM T", 0, 0, 1},
      {"SELECT @v + 'x', (SELECT 'a') + 'b'", 0, 0, 2},
      {"SELECT Name FROM T ORDER BY Name + 'x'", 0, 0, 1},
      // The decision follows the chain: the text joins, the number after it is decided.
      {"SELECT Name + 'x' + Qty FROM T", 1, 0, 1},
      {"UPDATE T SET Name = Name + 'x' WHERE Qty + 1 > 2", 1, 1, 0},
      {"DELETE FROM T WHERE Name + 'x' = 'ax'", 1, 0, 0},
      // Values made once for the statement stay native where making them cannot fail; names
      // that are no column and subqueries keep the decision for the run.
      {"SELECT Name + 'x' + 'y', Qty + 1 + 2, -Qty + (2 * 3) FROM T", 2, 3, 0},
      {"SELECT convert(varchar(2), @v) + Name, Qty + abs(-1), 'a' + left('b', 1) FROM T", 0, 0, 3},
      {"SELECT left(Nope, 1) + Name, Qty + len(T.Gone) FROM T", 0, 0, 2},
      {"SELECT Name + (SELECT max(Name) FROM U) FROM T", 0, 0, 1},
  };
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    std::string sql = translate(c.sql);
    // The + of SQLite's own between operands, apart from the + inside literals and tsql_plus.
    std::string plain = std::regex_replace(sql, std::regex("'[^']*'"), "''");
    EXPECT_EQ(count(sql, "||"), c.joins) << c.sql << "\n" << sql;
    EXPECT_EQ(count(plain, " + "), c.adds) << c.sql << "\n" << sql;
    EXPECT_EQ(count(sql, "tsql_plus("), c.decided) << c.sql << "\n" << sql;
  }
}

// A datetime compared with a literal, even one that reads as a date, keeps the text collation on
// the literal: with the datetime's own, SQLite would search an index of the column and return
// the rows of a statement without ORDER BY in the index's order instead of the table's.
TEST(StaticTypes, ADateLiteralComparedWithADatetimeKeepsTheTextCollation) {
  const char* cases[] = {
      "SELECT 1 FROM T WHERE [When] >= '3/6/2001' AND '2001-03-07' > [When]",
      "SELECT 1 FROM T WHERE [When] BETWEEN '1/1/2001' AND '12/31/2001'",
      "SELECT 1 FROM T WHERE [When] IN ('1/1/2001', '2001-01-02')",
      "SELECT 1 FROM T WHERE [When] = 'Jan 2 2001' OR Name = '1/1/2001' OR (SELECT [When]) = "
      "'1/1/2001'",
  };
  for (const char* c : cases) {
    std::string sql = translate(c);
    EXPECT_EQ(sql.find("TSQLDATE"), std::string::npos) << c << "\n" << sql;
  }
}

class StaticAndRunTime : public EngineTest {
 protected:
  static constexpr const char* kTyped = " FROM V";
  static constexpr const char* kUntyped = " FROM (SELECT * FROM V) AS V";
  void SetUp() override {
    EngineTest::SetUp();
    run("CREATE TABLE V ([Id] int NOT NULL, [A] varchar (40) NULL, [B] varchar (40) NULL, [C] "
        "char (5) NULL, [I] int NULL, [J] bigint NULL, [K] smallint NULL, [F] bit NULL, [D] "
        "datetime NULL)");
    // NULLs, empty texts, blanks, texts that are not ASCII or hold a date, numbers near the
    // limits of their types.
    const char* rows[] = {
        "1, 'abc', 'Def', 'x', 1, 2, 3, 1, '2001-03-06 23:59:59'",
        "2, NULL, 'b', NULL, NULL, NULL, NULL, NULL, NULL",
        "3, '', '  ', '', 0, 0, 0, 0, '1753-01-01'",
        "4, 'Zürich  ', 'été', 'ñ', 2147483647, 9223372036854775807, 32767, 1, '9999-12-31'",
        "5, '2001-03-06 23:59:59.000', '12', ' a ', -2147483648, -9223372036854775808, -32768, "
        "0, '2001-03-06'",
        "6, '日本', '1e5', 'abcde', -1, 9223372036854775806, 1, 1, '1900-01-01'",
    };
    for (const char* r : rows)
      run(std::string("INSERT INTO V (Id, A, B, C, I, J, K, F, D) VALUES (") + r + ")");
  }
  // Every row's values with their kinds, or the failure's message.
  std::string outcome(const std::string& sql) {
    try {
      std::string out;
      for (const auto& row : query(sql)) {
        for (const auto& v : row)
          out += std::string(runtime::typeName(v.kind())) + ":" + runtime::displayText(v) + "|";
        out += "\n";
      }
      return out;
    } catch (const DatabaseError& e) {
      return "error " + std::to_string(e.number()) + ": " + e.description();
    }
  }
};

TEST_F(StaticAndRunTime, GiveTheSameValuesKindsAndMessages) {
  const char* expressions[] = {
      "A + B",
      "A + C + B",
      "C + 'x' + A",
      "'[' + A + ']'",
      "A + NULL",
      "rtrim(C) + left(A, 2) + right(B, 1)",
      "CASE WHEN I > 0 THEN A ELSE B END + '.'",
      "coalesce(A, '-') + convert(varchar(3), I)",
      "I + K",
      "J + I",
      "J + 1",
      "J + J",
      "I + 1.5",
      "F + I + len(A)",
      "I + NULL",
      "-I + 2147483647",
      "K * 2 + I / 3",
      "D + 1",
      "D + A",
      "A + I",
      "B + I",
      "convert(datetime, D) + ' '",
      // A value made once for the statement that fails: before the first row, also where no row
      // or branch needs it.
      "CASE WHEN Id < 0 THEN convert(datetime, 'soon') + D END",
      "CASE WHEN Id < 0 THEN convert(int, 'x') + I END",
      "CASE WHEN Id < 0 THEN A + left(convert(varchar(2), convert(int, 'x')), 1) END",
  };
  for (const char* e : expressions) {
    for (const char* where : {"", " WHERE Id IN (1, 3, 4, 6)", " WHERE Id = 5"}) {
      std::string tail = std::string(where) + " ORDER BY Id";
      EXPECT_EQ(outcome(std::string("SELECT ") + e + kTyped + tail),
                outcome(std::string("SELECT ") + e + kUntyped + tail))
          << e << where;
    }
    // A computed value compares with a text under the same collation either way; a datetime
    // known as one refuses a text that is no date (see DateComparedWithATextThatIsNoDate).
    for (const char* than : {"'b'", "'ABC'", "'2001-03-06 23:59:59'"}) {
      if (std::string_view(e) == "D + 1" && std::string_view(than) != "'2001-03-06 23:59:59'")
        continue;
      std::string condition = std::string(" WHERE ") + e + " >= " + than + " ORDER BY Id";
      EXPECT_EQ(outcome(std::string("SELECT Id") + kTyped + condition),
                outcome(std::string("SELECT Id") + kUntyped + condition))
          << e << " >= " << than;
    }
  }
}

// UPDATE and DELETE name their table's columns as SELECT does: what they store and the rows they
// remove are those of the run-time decision, which an UPDATE with a FROM list keeps (its names
// may be columns of other tables) and a DELETE through a derived table of its rows.
TEST_F(StaticAndRunTime, UpdateAndDeleteDecideAsSelectDoes) {
  run("CREATE TABLE W ([Id] int NOT NULL, [A] varchar (40) NULL, [B] varchar (40) NULL, [C] "
      "char (5) NULL, [I] int NULL, [J] bigint NULL, [K] smallint NULL, [F] bit NULL, [D] "
      "datetime NULL)");
  run("INSERT INTO W SELECT Id, A, B, C, I, J, K, F, D FROM V");
  run("CREATE TABLE One ([One] int NULL)");
  run("INSERT INTO One (One) VALUES (1)");
  const char* set = " SET B = C + '/' + A, K = K + F, D = D + 1";
  const char* where = " A + '' = A AND I + K < 100000";
  run(std::string("UPDATE W") + set + " WHERE" + where);
  run(std::string("UPDATE V") + set + " FROM One WHERE" + where);
  EXPECT_EQ(outcome("SELECT * FROM W ORDER BY Id"), outcome("SELECT * FROM V ORDER BY Id"));
  const char* condition = "C + A = 'x    abc' OR I + J = 3 OR A + B = '日本'";
  run(std::string("DELETE FROM W WHERE ") + condition);
  run(std::string("DELETE FROM V WHERE Id IN (SELECT Id") + kUntyped + " WHERE " + condition + ")");
  EXPECT_EQ(outcome("SELECT * FROM W ORDER BY Id"), outcome("SELECT * FROM V ORDER BY Id"));
}

TEST_F(StaticAndRunTime, DateComparisonsDecideTheSameRows) {
  const char* conditions[] = {
      "D >= '2001-03-06'",
      "D = '3/6/2001 23:59:59'",
      "D < '2001-03-06 23:59:59.000'",
      "'Jan 1 1900' <= D",
      "D <> '12/31/9999'",
      "D BETWEEN '1/1/1900' AND '2001-03-06 12:00'",
      "D NOT BETWEEN '1753-01-01' AND '1/1/1900'",
      "D IN ('1753-01-01', '9999-12-31 00:00:00.000')",
      "D NOT IN ('1753-01-01', 'Mar 6 2001')",
  };
  // With an index of the datetime, the rows of a statement without ORDER BY come in the same
  // order as well.
  run("CREATE INDEX VD ON V (D)");
  for (const char* c : conditions) {
    for (const char* order : {" ORDER BY Id", ""}) {
      std::string condition = std::string(" WHERE ") + c + order;
      EXPECT_EQ(outcome(std::string("SELECT Id") + kTyped + condition),
                outcome(std::string("SELECT Id") + kUntyped + condition))
          << c << order;
    }
  }
}

// A datetime column compared with a text reads the text as a date, as the server does: one that
// is no date fails the statement (error 241) rather than compare as a text and let every row
// through (a criterion "Modified Date < garbage" would select every file), and an empty text is
// 1 January 1900.
TEST_F(StaticAndRunTime, DateComparedWithATextThatIsNoDate) {
  for (const char* c :
       {"D > 'garbage'", "D NOT BETWEEN '1753-01-01' AND 'z'", "'x' = D", "D + 1 >= 'b'",
        "D < '2001-02-30'", "D IN ('2001-01-01', 'garbage')", "D NOT IN ('nope')"}) {
    EXPECT_EQ(failure(std::string("SELECT Id FROM V WHERE ") + c),
              "Conversion failed when converting date and/or time from character string.")
        << c;
  }
  EXPECT_EQ(outcome("SELECT Id FROM V WHERE D <= '' ORDER BY Id"), "Long:3|\nLong:6|\n");
  EXPECT_EQ(outcome("SELECT Id FROM V WHERE D >= ' ' AND D < '1900-01-02' ORDER BY Id"),
            "Long:6|\n");
  EXPECT_EQ(outcome("SELECT Id FROM V WHERE D IN ('', '2200-01-01') ORDER BY Id"), "Long:6|\n");
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
