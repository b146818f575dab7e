// Batches read a statement at a time: a fault the parser finds anywhere stops the batch before
// anything runs, a statement that fails stops it where it stands, control flow and procedures
// whose text reaches far ahead read as they do in a short batch, inserts of one shape keep each
// its own values; and the kept batches stay within their bounds.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/parser.h"
#include "engine/translation_cache.h"
#include "tests/engine/engine_fixture.h"

namespace tarn::ado::embedded::testing {
namespace {

class Batches : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    run("CREATE TABLE Pad (n int NULL)");
  }
  // `count` inserts into Pad, longer than any batch the session keeps whole when count > 1600.
  static std::string pad(int count, int from = 0) {
    std::string out;
    for (int k = 0; k < count; ++k)
      out += "INSERT INTO Pad (n) VALUES (" + std::to_string(from + k) + ");\n";
    return out;
  }
  // Each row of the first rowset of `sql`, its values' texts joined by '|'.
  std::vector<std::string> lines(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : query(sql)) {
      std::string line;
      for (const auto& v : row) line += (line.empty() ? "" : "|") + runtime::displayText(v);
      out.push_back(line);
    }
    return out;
  }
  std::string padCount() { return text("SELECT Count(*) FROM Pad"); }
  // Every result of `sql`: "n" for a count, "[rows]" for a rowset.
  std::vector<std::string> results(const std::string& sql) {
    std::vector<std::string> out;
    auto r = session_->execute(sql);
    do {
      if (r->hasRowset()) {
        std::string rows = "[";
        std::vector<Variant> row;
        while (r->fetch(row))
          for (const auto& v : row) rows += runtime::displayText(v) + ";";
        out.push_back(rows + "]");
      } else {
        out.push_back(std::to_string(r->rowsAffected()));
      }
      for (const auto& m : r->messages()) out.back() += " '" + m + "'";
    } while (r->nextResult());
    return out;
  }
};

// PRINT hands its message back as a result of its own, in order with the others; the results of
// the statements before a failure come before it, as the server sends them.
TEST_F(Batches, PrintMessagesAndResultsBeforeAFailureComeInOrder) {
  EXPECT_EQ(
      results("PRINT 'first' INSERT INTO Pad (n) VALUES (1) PRINT 'n is ' + "
              "convert(varchar, 2) SELECT n FROM Pad PRINT NULL PRINT 3"),
      (std::vector<std::string>{"-1 'first'", "1", "-1 'n is 2'", "[1;]", "-1 ''", "-1 '3'"}));
  std::vector<std::string> before;
  std::string failure;
  try {
    auto r = session_->execute("SELECT 1 PRINT 'then' SELECT 1 / 0 SELECT 2");
    do {
      std::vector<Variant> row;
      while (r->hasRowset() && r->fetch(row)) before.push_back(runtime::displayText(row[0]));
      for (const auto& m : r->messages()) before.push_back(m);
    } while (r->nextResult());
  } catch (const DatabaseError& e) {
    failure = e.description();
  }
  EXPECT_EQ(before, (std::vector<std::string>{"1", "then"}));
  EXPECT_EQ(failure, "Divide by zero error encountered.");
  // @@ROWCOUNT: a plain assignment counts one row, SET of an option and PRINT none.
  EXPECT_EQ(results("INSERT INTO Pad (n) VALUES (5) SET NOCOUNT OFF SELECT @@ROWCOUNT"),
            (std::vector<std::string>{"1", "[0;]"}));
  EXPECT_EQ(results("DECLARE @v int SET @v = 1 SELECT @@ROWCOUNT PRINT 'x' SELECT @@ROWCOUNT"),
            (std::vector<std::string>{"[1;]", "-1 'x'", "[0;]"}));
}

TEST_F(Batches, AFaultAnywhereStopsTheBatchBeforeAnythingRuns) {
  struct Case {
    std::string tail;
    const char* message;
  } cases[] = {
      {"DECLARE x int", "Incorrect syntax near 'x'."},
      {"IF", "Incorrect syntax near 'IF'."},
      {"SELECT (1", "Incorrect syntax near '1'."},
      // A fault of the tokens comes before a fault of the statements standing before it.
      {"DECLARE x int SELECT 'never closed",
       "Unclosed quotation mark after the character string "
       "'never closed'."},
      {"SELECT 1 /* never closed", "Missing end comment mark '*/'."},
      {"CREATE PROCEDURE Late AS SELECT 1",
       "'CREATE/ALTER PROCEDURE' must be the first statement "
       "in a query batch."},
  };
  for (const Case& c : cases) {
    for (int count : {3, 3000}) {
      SCOPED_TRACE(c.tail + " after " + std::to_string(count));
      EXPECT_EQ(failure(pad(count) + c.tail), c.message);
      EXPECT_EQ(padCount(), "0");
      run("DELETE FROM Pad");
    }
  }
}

TEST_F(Batches, AStatementThatFailsStopsTheBatchWhereItStands) {
  for (int count : {3, 3000}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(failure(pad(count) + "INSERT INTO Missing (n) VALUES (1)\n" + pad(count, count)),
              "Invalid object name 'Missing'.");
    EXPECT_EQ(padCount(), std::to_string(count));
    // A failure of SQLite itself (a value that does not fit) stops it the same way.
    EXPECT_EQ(failure(pad(count, count) + "INSERT INTO Pad (n) VALUES ('x')\n" + pad(5)),
              "Conversion failed when converting the varchar value 'x' to data type int.");
    EXPECT_EQ(padCount(), std::to_string(2 * count));
    run("DELETE FROM Pad");
  }
}

TEST_F(Batches, StatementsReachingFarAheadReadAsInAShortBatch) {
  // An ELSE far after its IF, a block of many statements, a statement of many tokens.
  std::string longThen = "IF 1 = 0 BEGIN " + pad(300) + " END ELSE INSERT INTO Pad (n) VALUES (-1)";
  EXPECT_EQ(failure(longThen), "");
  EXPECT_EQ(query("SELECT n FROM Pad"), (Rows{{std::int32_t{-1}}}));
  std::string rows = "INSERT INTO Pad (n) VALUES (0)";
  for (int k = 1; k < 400; ++k) rows += ", (" + std::to_string(k) + ")";
  auto counts = results("SET NOCOUNT OFF " + rows + " SELECT Count(*) FROM Pad");
  EXPECT_EQ(counts, (std::vector<std::string>{"400", "[401;]"}));

  // A procedure's body is the rest of the batch, however long.
  std::string body = pad(2000, 10000);
  ASSERT_EQ(failure("CREATE PROCEDURE Fill AS\n" + body), "");
  run("DELETE FROM Pad");
  session_->execute("EXEC Fill");
  EXPECT_EQ(padCount(), "2000");
  EXPECT_EQ(text("SELECT Max(n) FROM Pad"), "11999");
  EXPECT_EQ(text("SELECT Count(*) FROM sysobjects WHERE name = 'Fill'"), "1");
}

// A batch's text where it is kept, read in parts; `failAt`: reading from there fails.
class StringSource : public TextSource {
 public:
  explicit StringSource(std::string text, std::size_t failAt = std::string::npos)
      : text_(std::move(text)), failAt_(failAt) {}
  std::size_t size() const override { return text_.size(); }
  std::size_t read(std::size_t offset, char* out, std::size_t n) override {
    if (offset + n > failAt_) throw DatabaseError(code::kUnspecified, "cannot read the script");
    const std::string_view part = std::string_view(text_).substr(offset, n);
    std::copy(part.begin(), part.end(), out);
    ++reads;
    return part.size();
  }
  int reads = 0;

 private:
  std::string text_;
  std::size_t failAt_;
};

// Read in parts, a long batch runs as it runs whole: tokens and comments across the parts, a
// procedure's body reaching its end, and the faults found before anything runs.
TEST_F(Batches, ALongBatchReadInPartsRunsAsAWholeOne) {
  const std::string longText(300000, 'x');
  const std::string pads = "BEGIN TRAN\n" + pad(12000);
  StringSource source(pads + "/* " + longText + " */ INSERT INTO Pad (n) VALUES (LEN('" + longText +
                      "'))\nCOMMIT\n");
  auto r = session_->executeSource(source);
  EXPECT_GT(source.reads, 4);  // the check and the run, each in several parts
  EXPECT_EQ(padCount(), "12001");
  EXPECT_EQ(text("SELECT Max(n) FROM Pad"), "300000");
  run("DELETE FROM Pad");

  struct Case {
    std::string tail;
    const char* message;
  } faults[] = {
      {"DECLARE x int", "Incorrect syntax near 'x'."},
      {"DECLARE x int SELECT 'never closed " + longText,
       "Unclosed quotation mark after the character string 'never closed "},
      {"SELECT 1 /* never closed " + longText, "Missing end comment mark '*/'."},
  };
  for (const Case& c : faults) {
    SCOPED_TRACE(c.tail.substr(0, 40));
    StringSource failing(pads + c.tail);
    try {
      session_->executeSource(failing);
      ADD_FAILURE() << "ran";
    } catch (const DatabaseError& e) {
      EXPECT_TRUE(e.description().starts_with(c.message)) << e.description();
    }
    EXPECT_EQ(padCount(), "0");
  }
  // A text that cannot be read stops the batch before anything runs.
  StringSource unreadable(pads + "COMMIT", 400000);
  EXPECT_THROW(session_->executeSource(unreadable), DatabaseError);
  EXPECT_EQ(padCount(), "0");
  session_->execute("IF @@trancount > 0 ROLLBACK");

  // A procedure's body is the rest of the batch, however many parts it takes.
  StringSource procedure("CREATE PROCEDURE Fill AS\n" + pad(12000) +
                         "SELECT Count(*) FROM Pad -- " + longText);
  session_->executeSource(procedure);
  session_->execute("BEGIN TRAN EXEC Fill COMMIT");
  EXPECT_EQ(padCount(), "12000");
  // A short text read from a source runs as the same text sent.
  StringSource small("SELECT Count(*) FROM Pad");
  auto rows = session_->executeSource(small);
  std::vector<Variant> row;
  ASSERT_TRUE(rows->fetch(row));
  EXPECT_EQ(runtime::displayText(row.at(0)), "12000");
}

TEST_F(Batches, EveryStatementReportsItsOwnCount) {
  auto counts = results(pad(2000) + "UPDATE Pad SET n = n WHERE n < 10\n" + pad(2) +
                        "SELECT Count(*) FROM Pad WHERE n < 2");
  ASSERT_EQ(counts.size(), 2004u);
  EXPECT_EQ(counts[0], "1");
  EXPECT_EQ(counts[1999], "1");
  EXPECT_EQ(counts[2000], "10");
  EXPECT_EQ(counts[2001], "1");
  EXPECT_EQ(counts[2003], "[4;]");
  // Sent again (kept whole, when small) the batch reports the same.
  const std::string small = pad(3) + "SELECT Count(*) FROM Pad";
  auto first = results(small), second = results(small), third = results(small);
  EXPECT_EQ(first, (std::vector<std::string>{"1", "1", "1", "[2005;]"}));
  EXPECT_EQ(second, (std::vector<std::string>{"1", "1", "1", "[2008;]"}));
  EXPECT_EQ(third, (std::vector<std::string>{"1", "1", "1", "[2011;]"}));
}

// Inserts differing only in their values share one rewriting; each still stores its own values,
// taken as the server takes them, and a table changed under them is met anew.
TEST_F(Batches, InsertsOfOneShapeKeepEachTheirValues) {
  run("CREATE TABLE S (i int NULL, b bigint NULL, f float NULL, v varchar(20) NULL, "
      "d datetime NULL, x varbinary(4) NULL)");
  const char* insert = "INSERT INTO S (i, b, f, v, d, x) VALUES ";
  std::string batch;
  for (const char* values :
       {"(1, 2, 1.5, 'a', '2001-03-07', 0x01)",
        "(2, 3000000000, 2e3, 'it''s', '3/7/2001 14:05', 0x1)",
        "(3, -4, .5, N'n', 'Mar 7 2001', 0x)", "(-4, -9223372036854775808, -2.5, '', NULL, 0x0a0B)",
        "(-5, -6, -7, '-8', '20010307', 0xABCDEF)"})
    batch += std::string(insert) + values + "\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    run("DELETE FROM S");
    EXPECT_EQ(results(batch), (std::vector<std::string>(5, "1")));
    EXPECT_EQ(
        lines("SELECT i, b, f, v, convert(varchar, d, 120), x FROM S ORDER BY abs(i)"),
        (std::vector<std::string>{
            "1|2|1.5|a|2001-03-07 00:00:00|01", "2|3000000000|2000|it's|2001-03-07 14:05:00|01",
            "3|-4|0.5|n|2001-03-07 00:00:00|", "-4|-9.22337203685478E+18|-2.5||Null|0A0B",
            "-5|-6|-7|-8|2001-03-07 00:00:00|ABCDEF"}));
  }
  // The same shape after the table changed: the table's absence, or the new columns' conversions.
  const std::string one = std::string(insert) + "(1, 2, 3, 'a', '2001-03-07', 0x01)\n";
  const std::string table =
      "CREATE TABLE S (i int NULL, b bigint NULL, f float NULL, v varchar(20) NULL, "
      "d datetime NULL, x varbinary(4) NULL)\n";
  EXPECT_EQ(failure(one + "DROP TABLE S\n" + one), "Invalid object name 'S'.");
  EXPECT_EQ(failure(table + one +
                    "DROP TABLE S CREATE TABLE S (i varchar(3) NULL, "
                    "b varchar(3) NULL, f varchar(3) NULL, v int NULL, "
                    "d varchar(30) NULL, x varchar(3) NULL)\n" +
                    std::string(insert) + "(10, 20, 30, '40', '2001-03-07', 0x41)"),
            "");
  EXPECT_EQ(lines("SELECT i, v, d FROM S"), (std::vector<std::string>{"10|40|2001-03-07"}));
  // What the statement would refuse, the shape refuses too.
  run("DROP TABLE S");
  run(table);
  EXPECT_EQ(failure(one + "SET ROWCOUNT 1\n" + one), "");
  EXPECT_EQ(
      failure("SET ROWCOUNT 0 " + one + std::string(insert) + "(1, 2, 3, 'a', 'not a date', 0x01)"),
      "Conversion failed when converting date and/or time from character string.");
}

TEST_F(Batches, InsertsOfOneShapeFollowTheIdentityAndVariables) {
  run("CREATE TABLE Ident (Id int IDENTITY (5, 1) NOT NULL, Name varchar(10) NULL, Qty int NULL)");
  std::string batch = "DECLARE @q int SET @q = 7\n";
  for (int k = 0; k < 4; ++k)
    batch += "INSERT INTO Ident (Qty, Name) VALUES (@q, 'n" + std::to_string(k) + "')\n";
  batch += "SELECT @@identity";
  EXPECT_EQ(text(batch), "8");
  EXPECT_EQ(lines("SELECT Id, Name, Qty FROM Ident WHERE Id = 8"),
            (std::vector<std::string>{"8|n3|7"}));
  // The variable of a known shape must be declared in the batch that runs it.
  EXPECT_EQ(failure("INSERT INTO Ident (Qty, Name) VALUES (@q, 'x')"),
            "Must declare the scalar variable \"@q\".");
}

// What the whole batch parses to, or the fault it raises: "Msg N: text", else one line per
// statement (its kind, how many tokens, statements and expressions it holds).
std::string wholeParse(std::string_view text) {
  try {
    auto batch = parseBatch(text);
    std::string out;
    std::size_t ids = 0;
    for (const auto& s : batch->statements) {
      out += std::to_string(s.node.index()) + " " + std::to_string(s.range.end - s.range.begin) +
             " " + std::to_string(s.id + 1 - ids) + "\n";
      ids = s.id + 1;
    }
    return out;
  } catch (const DatabaseError& e) {
    return "Msg " + std::to_string(e.records().at(0).number) + ": " + e.description();
  }
}

std::string byStatement(std::string_view text) {
  try {
    const std::size_t count = checkBatch(text);
    StatementReader reader(text);
    std::string out;
    std::size_t read = 0;
    while (auto unit = reader.next()) {
      const Statement& s = unit->statements.at(0);
      if (unit->statements.size() != 1 || s.range.begin != 0 ||
          unit->tokens.back().kind != TokenKind::End || unit->tokens.size() != s.range.end + 1)
        return "a statement read wrongly";
      out += std::to_string(s.node.index()) + " " + std::to_string(s.range.end) + " " +
             std::to_string(unit->statementCount) + "\n";
      ++read;
    }
    if (read != count) return "counted " + std::to_string(count) + ", read " + std::to_string(read);
    return out;
  } catch (const DatabaseError& e) {
    return "Msg " + std::to_string(e.records().at(0).number) + ": " + e.description();
  }
}

// Read a statement at a time, a batch parses to what it parses to whole, or fails as it does:
// the fuzzers' inputs, and statements long enough to be read in several goes.
TEST(StatementReading, ReadsWhatTheWholeBatchParsesTo) {
  std::vector<std::string> texts = {
      "",
      ";;;",
      "SELECT 1; SELECT 2;; INSERT INTO T VALUES (1) UPDATE T SET a = 1 DELETE T",
      "IF 1 = 1 SELECT 1 ELSE SELECT 2 SELECT 3",
      "IF 1 = 1 BEGIN SELECT 1 IF 2 = 2 SELECT 2 ELSE BEGIN SELECT 3 END END ELSE SELECT 4",
      "BEGIN TRAN INSERT T VALUES (1) COMMIT TRAN BEGIN TRANSACTION x ROLLBACK",
      "DECLARE @a int, @b varchar(10) SET @a = 1 SELECT @b = 'x' PRINT @a RETURN",
      "Proc1 1, @x = 2, @y OUTPUT",
      "EXEC Proc1 DEFAULT, 'a' SELECT 1",
      "CREATE PROCEDURE P @a int = 1 AS SELECT @a IF @a = 1 SELECT 2",
      "CREATE TABLE T (a int NULL, b varchar (10) NOT NULL DEFAULT ('x')) CREATE INDEX I ON T (a)",
      "ALTER TABLE T ADD c int NULL DROP TABLE T, U TRUNCATE TABLE V",
      "SET NOCOUNT ON SET ROWCOUNT 5 SET DATEFORMAT mdy",
      "SELECT CASE WHEN 1 = 1 THEN 'END' ELSE 'x' END FROM T WHERE a IN (SELECT 1 UNION SELECT 2)",
      "SELECT 1 SELECT (",
      "SELECT 1 IF",
      "SELECT 'a' ELSE",
      "BEGIN SELECT 1",
      "SELECT 1 END",
      "SELECT 1 DECLARE @x CURSOR",
      "SELECT 1 SET DATEFORMAT dmy",
      "SELECT 1 FETCH NEXT",
      "SELECT 1 ) SELECT 'unclosed",
      "SELECT 1 /* unclosed",
      "SELECT [unclosed",
      "SELECT 1 SELECT 0x12G",
      "SELECT 1 SELECT ?",
  };
  // Statements and control flow longer than the tokens first read ahead.
  std::string values = "INSERT INTO T VALUES (0)";
  for (int k = 1; k < 300; ++k) values += ", (" + std::to_string(k) + ")";
  std::string block = "IF 1 = 1 BEGIN";
  for (int k = 0; k < 100; ++k) block += " SELECT " + std::to_string(k);
  block += " END";
  texts.push_back(values + " " + values);
  texts.push_back(block + " ELSE " + block + " " + values);
  texts.push_back(block + " " + block + " SELECT (1");
  texts.push_back("CREATE PROCEDURE Long AS " + block + " " + values);
  texts.push_back(values + " CREATE PROCEDURE Late AS SELECT 1");
  texts.push_back(values + " SELECT 1 ELSE " + values);
  std::string deep;
  for (int k = 0; k < 70; ++k) deep += "IF 1 = 1 ";
  texts.push_back(values + " " + deep + "SELECT 1");
  const std::filesystem::path corpus =
      std::filesystem::path(TARN_SOURCE_FALLBACK) / "tests/fuzz/corpus/fuzz_parser";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    texts.push_back(text.str());
  }
  ASSERT_GT(texts.size(), 40u);
  std::size_t faults = 0;
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 200));
    const std::string whole = wholeParse(text);
    EXPECT_EQ(byStatement(text), whole);
    if (whole.starts_with("Msg ")) ++faults;
  }
  EXPECT_GT(faults, 12u);
  EXPECT_LT(faults, texts.size() - 12);
}

TEST(TranslationCacheBounds, KeptBatchesStayWithinTheirBytes) {
  TranslationCache cache;
  // A long text is never kept, however often it is sent.
  const std::string longText(TranslationCache::kMaxKeptText + 1, ' ');
  EXPECT_EQ(cache.kept(longText + "SELECT 1"), nullptr);
  EXPECT_EQ(cache.kept(longText + "SELECT 1"), nullptr);
  EXPECT_EQ(cache.keptCount(), 0u);
  // A short one is kept from its second time on, and then the same.
  EXPECT_EQ(cache.kept("SELECT 1"), nullptr);
  auto kept = cache.kept("SELECT 1");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(cache.kept("SELECT 1"), kept);
  // Many texts near the longest kept, each sent twice: what is held stays within its bound.
  std::size_t most = 0;
  for (int k = 0; k < 300; ++k) {
    std::string batch;
    while (batch.size() + 64 < TranslationCache::kMaxKeptText)
      batch += "INSERT INTO Pad (n) VALUES (" + std::to_string(k) + ");\n";
    cache.kept(batch);
    ASSERT_NE(cache.kept(batch), nullptr);
    most = std::max(most, cache.heldBytes());
    EXPECT_LE(cache.heldBytes(), TranslationCache::kMaxHeldBytes);
    EXPECT_LE(cache.keptCount(), TranslationCache::kMaxKept);
  }
  EXPECT_GT(most, TranslationCache::kMaxHeldBytes / 2);  // it was filled, and emptied
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
