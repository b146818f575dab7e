// Every error the engine can raise, frozen with its number and text: each refusal of a construct
// it does not run, each syntax error exit and each server error it imitates, plus a few answers of
// its own. Each case runs on its own copy of one small catalogue, so no case sees another's work.
#include <pthread.h>
#include <sqlite3.h>

#include <filesystem>

#include "tests/engine/engine_fixture.h"

namespace tarn::ado::embedded::testing {
namespace {

// Runs SQL texts against private copies of one small database and compares what comes back with
// frozen numbers and messages. outcomeOf() flattens a whole batch, successful or failed, into an
// Outcome, so one pair of comparisons serves refusals and answers alike. The fixture builds the
// catalogue file once per test and closes it; copy() then duplicates that file and opens a session
// on the duplicate. Two tests walk tables of cases this way, one damages a stored procedure
// through plain SQLite first, and one runs very deep texts on a thread with a small stack. The
// expected values depend on the exact rows of the catalogue.
struct Outcome {
  std::int32_t number = 0;  // the server's native number; the provider code when there is none
  std::string text;         // the messages in order, or what came back
};

// What a text gives: every message of its failure joined by new lines, or each result as [rows]
// (values joined by '|', rows by "; ") or (rows affected), results joined by " / ".
Outcome outcomeOf(Session& session, const std::string& sql) {
  // The number stays 0 unless a DatabaseError is caught, so 0 stands for success throughout the
  // tests, and a case expecting an answer must carry it.
  Outcome out;
  try {
    // A failure can surface here, while rows are fetched or when moving to the next result. All
    // three calls sit inside the try block, so an error met late in a batch is recorded in the
    // same way as one raised at once.
    auto r = session.execute(sql);
    do {
      // Each finished result adds at least its brackets, even "[]" for a rowset without rows, so
      // text that is not empty means that a result came before and needs the separator. Three
      // results give, for example, "[2] / [1] / [0]".
      if (!out.text.empty()) out.text += " / ";
      if (r->hasRowset()) {
        std::string rows;
        std::vector<Variant> row;
        // The rows gather in a local string and join the outcome after the last fetch. If a fetch
        // throws, the rows of that rowset are dropped while the results completed before it stay
        // in the text.
        while (r->fetch(row)) {
          if (!rows.empty()) rows += "; ";
          for (std::size_t k = 0; k < row.size(); ++k)
            rows += (k ? "|" : "") + runtime::displayText(row[k]);
        }
        out.text += "[" + rows + "]";
      } else {
        // Statements without a rowset show their count in round brackets, which keeps them apart
        // from a rowset holding the same number: "(1) / [1]" is one row changed, followed by a
        // query that returned the value 1.
        out.text += "(" + std::to_string(r->rowsAffected()) + ")";
      }
    } while (r->nextResult());
  } catch (const DatabaseError& e) {
    // The first record decides the number even when several messages follow. Its native number
    // wins when it is not zero; otherwise the provider's code from the exception is taken, so a
    // failure without a server number can still be told from another by its code.
    out.number = e.records()[0].nativeError != 0 ? e.records()[0].nativeError : e.number();
    // Messages are appended to whatever text the earlier results left, with a new line between
    // them. A batch that returns 0 from a SELECT and then fails at COMMIT therefore reads "[0]", a
    // new line and the message. An index on a column that does not exist gives two lines, both
    // under the number of the first, 1911.
    for (const auto& record : e.records())
      out.text += (out.text.empty() ? "" : "\n") + record.description;
  }
  return out;
}

// Statements run in this order, since the inserts need their tables. The contents are chosen for
// the cases: T has two rows with the same Code, so a unique constraint on it must fail, and its
// next identity value is 3. K has one row with key 1 for the duplicate key case. P has a required,
// a defaulted and an output parameter, Deep calls itself to reach the nesting limit, and R holds
// the narrower and wider number types. P's definition is also used by its position, index 5, so a
// new entry belongs after it.
const char* const kCatalogue[] = {
    ("CREATE TABLE T ([Id] int IDENTITY (1, 1) NOT NULL, [Code] char (6) NULL, [Name] varchar "
     "(20) NULL, [Bin] binary (4) NULL, [When] datetime NULL, [Qty] int NULL, [Flag] bit NULL)"),
    "INSERT INTO T (Code, Name, Qty) VALUES ('abc', 'Alpha', 3)",
    "INSERT INTO T (Code, Name, Qty) VALUES ('abc', 'Beta', 4)",
    "CREATE TABLE K ([A] int NOT NULL, [B] varchar (10) NULL, CONSTRAINT [PK_K] PRIMARY KEY ([A]))",
    "INSERT INTO K (A, B) VALUES (1, 'one')",
    "CREATE PROCEDURE P @a int, @b varchar (10) = 'x', @o int OUTPUT AS SELECT @o = @a",
    "CREATE PROCEDURE Deep AS EXEC Deep",
    "CREATE TABLE R ([S] smallint NULL, [B] tinyint NULL, [G] bigint NULL, [V] real NULL)",
};

// One batch and its expected outcome. A number of 0 means that the batch must succeed, and the
// text is then the bracketed form built by outcomeOf() instead of an error message.
struct Case {
  // The whole string goes to one execute() call, so it may hold several statements that share
  // variables and settings such as ROWCOUNT.
  const char* sql;
  std::int32_t number;
  const char* text;
};

// Grouped by the part of the language they exercise, with accepted neighbours beside refusals to
// fix where the border lies: 40000 overflows a smallint, while -32768 is stored. Statements that
// return nothing, such as DECLARE, SET or BEGIN TRAN, leave no trace in the text. In "SET ROWCOUNT
// 1 UPDATE T SET Qty = 9 SELECT count(*) FROM T WHERE Qty = 9" the limit lets one of the two rows
// change, giving "(1)", and the count then finds that row, giving "[1]". TOP 50 PERCENT of two
// rows is one row, the one with the lowest Qty, hence "[3]". New cases can go anywhere, because
// none sees the work of another.
const Case kCases[] = {
    // lexer
    {"SELECT 'abc", 105, "Unclosed quotation mark after the character string 'abc'."},
    {"SELECT [abc", 105, "Unclosed quotation mark after the character string 'abc'."},
    {"SELECT \"abc", 105, "Unclosed quotation mark after the character string 'abc'."},
    {"SELECT /* open /* nested */ still", 113, "Missing end comment mark '*/'."},
    {"SELECT 0x12g", 102, "Incorrect syntax near '0x12g'."},
    {"SELECT 1 ? 2", 102, "Incorrect syntax near '?'."},
    {"SELECT 1 $ 2", 102, "Incorrect syntax near '$'."},
    // names and parentheses
    {"INSERT INTO (Qty) VALUES (1)", 102, "Incorrect syntax near '('."},
    {"SELECT * FROM VELMDB.dbo.SERVERCONFIG", 40000,
     "The embedded engine does not support names of objects in another database."},
    {"SELECT (1", 102, "Incorrect syntax near '1'."},
    {"SELECT 1)", 102, "Incorrect syntax near ')'."},
    {"SELECT CASE WHEN 1 = 1 THEN 1", 102, "Incorrect syntax near 'CASE'."},
    {"SELECT (1 SELECT 2)", 102, "Incorrect syntax near 'SELECT'."},
    {"SELECT * FROM T WHERE Qty IS 3", 102, "Incorrect syntax near '3'."},
    {"SELECT * FROM T WHERE Qty IS", 102, "Incorrect syntax near 'IS'."},
    {"SELECT * FROM T WHERE Qty IS NOT 3", 102, "Incorrect syntax near '3'."},
    {"SELECT 'a' +", 102, "Incorrect syntax near '+'."},
    {"SELECT 1 + * 2", 102, "Incorrect syntax near '+'."},
    // functions
    {"SELECT convert(int)", 102, "Incorrect syntax near ')'."},
    {"SELECT convert(, 1)", 102, "Incorrect syntax near ','."},
    {"SELECT cast(1)", 102, "Incorrect syntax near ')'."},
    {"SELECT cast(1 AS)", 102, "Incorrect syntax near ','."},
    {"SELECT datepart(yy)", 102, "Incorrect syntax near ')'."},
    {"SELECT Frobnicate(1)", 195, "'Frobnicate' is not a recognized built-in function name."},
    // with a schema name, the same functions and no others (SQLite's own stay out of reach)
    {"SELECT dbo.Frobnicate(1)", 195, "'Frobnicate' is not a recognized built-in function name."},
    {"SELECT dbo.randomblob(4)", 195, "'randomblob' is not a recognized built-in function name."},
    {"SELECT [dbo].[printf]('%d', 1)", 195, "'printf' is not a recognized built-in function name."},
    {"SELECT dbo.fts3_tokenizer('simple')", 195,
     "'fts3_tokenizer' is not a recognized built-in function name."},
    {"SELECT dbo.tsql_plus(1, 2)", 195, "'tsql_plus' is not a recognized built-in function name."},
    {"SELECT tsql_len('abc')", 195, "'tsql_len' is not a recognized built-in function name."},
    {"SELECT dbo.len('abc'), dbo.Upper('x')", 0, "[3|X]"},
    // widths of conversions, as in declarations
    {"SELECT convert(char(41e308), 'a')", 131,
     "The size (41e308) given to the type 'char' exceeds the maximum allowed for any data type "
     "(8000)."},
    {"SELECT cast('a' AS binary(1e18))", 131,
     "The size (1e18) given to the type 'binary' exceeds the maximum allowed for any data type "
     "(8000)."},
    {"SELECT convert(varchar(2000000000), 'a')", 131,
     "The size (2000000000) given to the type 'varchar' exceeds the maximum allowed for any data "
     "type (8000)."},
    {"SELECT len(convert(char(8000), 'a') + 'b')", 0, "[8001]"},
    // numbers out of an integer type's range
    {"INSERT INTO T (Qty) VALUES (1e23)", 8115,
     "Arithmetic overflow error converting expression to data type int."},
    {"INSERT INTO T (Qty) VALUES (2147483648)", 8115,
     "Arithmetic overflow error converting expression to data type int."},
    {"UPDATE T SET Qty = -2147483649", 8115,
     "Arithmetic overflow error converting expression to data type int."},
    {"INSERT INTO T (Qty) VALUES ('99999999999')", 8115,
     "Arithmetic overflow error converting expression to data type int."},
    {"INSERT INTO R (S) VALUES (40000)", 8115,
     "Arithmetic overflow error converting expression to data type smallint."},
    {"INSERT INTO R (B) VALUES (300)", 8115,
     "Arithmetic overflow error converting expression to data type tinyint."},
    {"INSERT INTO R (B) VALUES (-1)", 8115,
     "Arithmetic overflow error converting expression to data type tinyint."},
    {"INSERT INTO R (G) VALUES (1e23)", 8115,
     "Arithmetic overflow error converting expression to data type bigint."},
    {"INSERT INTO R (V) VALUES (1e300)", 8115,
     "Arithmetic overflow error converting expression to data type real."},
    {"INSERT INTO R (S, B, G, V) VALUES (-32768, 255, -9223372036854775808, 1e38) "
     "SELECT S, B, G, V FROM R",
     0, "(1) / [-32768|255|-9.22337203685478E+18|1E+38]"},
    {"SELECT cast(40000 AS smallint)", 8115,
     "Arithmetic overflow error converting expression to data type smallint."},
    {"SELECT cast(300 AS tinyint)", 8115,
     "Arithmetic overflow error converting expression to data type tinyint."},
    {"SELECT convert(tinyint, -1)", 8115,
     "Arithmetic overflow error converting expression to data type tinyint."},
    {"SELECT cast(1e23 AS bigint)", 8115,
     "Arithmetic overflow error converting expression to data type bigint."},
    {"SELECT cast(1e300 * 1e300 AS int)", 8115,
     "Arithmetic overflow error converting expression to data type int."},
    {"SELECT cast(2147483647 AS int), cast(-2147483648 AS int), cast(-32768 AS smallint), "
     "cast(255 AS tinyint), cast(-2.9 AS int)",
     0, "[2147483647|-2147483648|-32768|255|-2]"},
    {"INSERT INTO T ([When]) VALUES (1e10)", 8115,
     "Arithmetic overflow error converting expression to data type datetime."},
    {"SELECT getdate() + 1e300", 517, "Adding a value to a 'datetime' column caused an overflow."},
    {"SET ROWCOUNT 1e30", 8115,
     "Arithmetic overflow error converting expression to data type int."},
    {"SELECT 9223372036854775807 + 1", 0, "[9.22337203685478E+18]"},
    {"SELECT convert(varchar(3, 1), 'abcdef')", 102, "Incorrect syntax near '('."},
    {"SELECT convert(varchar(x), 'abcdef')", 102, "Incorrect syntax near 'x'."},
    {"SELECT convert(varchar(max), 'abcdef')", 0, "[abcdef]"},
    {"SELECT convert(frob, 1)", 243, "Type frob is not a defined system type."},
    {"SELECT convert(float, 'x')", 8114, "Error converting data type varchar to float."},
    {"SELECT convert(varchar, getdate(), 7)", 281,
     "7 is not a valid style number when converting from datetime to a character string."},
    {"SELECT convert(datetime, 'not a date')", 241,
     "Conversion failed when converting date and/or time from character string."},
    {"SELECT datepart(qx, getdate())", 155, "'qx' is not a recognized datepart option."},
    {"SELECT datepart(yy, 'not a date')", 241,
     "Conversion failed when converting date and/or time from character string."},
    {"SELECT LEFT('abc', -1)", 537, "Invalid length parameter passed to the left function."},
    {"SELECT RIGHT('abc', -1)", 537, "Invalid length parameter passed to the right function."},
    {"SELECT 'a' + 1", 245,
     "Conversion failed when converting the varchar value 'a' to data type int."},
    {"SELECT CASE WHEN 'a' LIKE 'a' ESCAPE 'xy' THEN 1 END", 506,
     "Invalid escape character specified in LIKE."},
    {"SELECT abs(1, 2)", 174, "The abs function was given the wrong number of arguments."},
    // '+' of known texts or numbers fails as '+' decided per row does: a value made once for the
    // statement is made before the first row, and of two names that are no column the later is
    // reported
    {"SELECT convert(int, 'x') + Qty FROM T WHERE Id = 0", 245,
     "Conversion failed when converting the varchar value 'x' to data type int."},
    {"DECLARE @s varchar(5) SET @s = 'x' SELECT Name + convert(varchar(2), convert(int, @s)) "
     "FROM T WHERE Id = 0",
     245, "Conversion failed when converting the varchar value 'x' to data type int."},
    {"SELECT CASE WHEN Id < 0 THEN convert(datetime, 'soon') + [When] END FROM T", 241,
     "Conversion failed when converting date and/or time from character string."},
    {"SELECT (Nope / 2) + 2 + Gone FROM T", 207, "Invalid column name 'Gone'."},
    {"SELECT 'x' + right(Nope, 3) + '12' + Gone FROM T", 207, "Invalid column name 'Gone'."},
    {"SELECT left(Name, 1) + left(Code, 1) + Qty FROM T a JOIN T b ON a.Id = b.Id", 209,
     "Ambiguous column name 'Qty'."},
    // SUBSTRING counts a NUL as a character and cuts an empty binary to an empty binary (SQLite's
    // substr stopped at the NUL and gave NULL)
    {"SELECT len(substring(convert(varchar(4), 0x41004243), 2, 3)), substring(0x, 1, 1)", 0,
     "[3|]"},
    // queries
    {"SELECT TOP 'a' * FROM T", 102, "Incorrect syntax near 'a'."},
    {"SELECT TOP", 102, "Incorrect syntax near 'TOP'."},
    {"SELECT TOP 50 PERCENT Qty FROM T ORDER BY Qty", 0, "[3]"},
    {"SELECT TOP 1 WITH TIES * FROM T ORDER BY Qty", 40000,
     "The embedded engine does not support TOP ... WITH TIES."},
    {"SELECT * INTO Copy FROM T", 40000, "The embedded engine does not support SELECT ... INTO."},
    {"SELECT 1,, 2", 102, "Incorrect syntax near ','."},
    {"DECLARE @v int SELECT @v = 1, 2", 141,
     "A SELECT statement that assigns a value to a variable must not be combined with "
     "data-retrieval operations."},
    {"DECLARE @v int SELECT 2, @v = 1", 0, "[2|Null]"},
    {"SELECT x = FROM T", 102, "Incorrect syntax near '='."},
    {"SELECT 1 UNION 2", 102, "Incorrect syntax near 'UNION'."},
    {"SELECT 1 UNION SELECT 1, 2", 205,
     "All queries combined using a UNION, INTERSECT or EXCEPT operator must have an equal number "
     "of expressions in their target lists."},
    {"SELECT TOP 1 1 UNION SELECT 2", 40000,
     "The embedded engine does not support TOP in a UNION."},
    {"SELECT * FROM T LEFT x JOIN K ON 1 = 1", 102, "Incorrect syntax near 'x'."},
    {"SELECT * FROM T LEFT", 102, "Incorrect syntax near 'LEFT'."},
    {"SELECT * FROM", 102, "Incorrect syntax near 'FROM'."},
    {"SELECT * FROM (T x y)", 102, "Incorrect syntax near 'y'."},
    {"SELECT * FROM T JOIN K", 102, "Incorrect syntax near 'K'."},
    {"SELECT * FROM T JOIN K AS [x y]", 102, "Incorrect syntax near 'x y'."},
    {"SELECT * FROM (T JOIN K)", 102, "Incorrect syntax near 'K'."},
    {"SELECT * FROM T JOIN K ON", 102, "Incorrect syntax near 'ON'."},
    {"SELECT * FROM T x y", 102, "Incorrect syntax near 'y'."},
    {"SELECT * FROM Nope", 208, "Invalid object name 'Nope'."},
    // the engine's own storage is no object of statements
    {"SELECT * FROM __tarn_objects", 208, "Invalid object name '__tarn_objects'."},
    {"SELECT * FROM sqlite_master", 208, "Invalid object name 'sqlite_master'."},
    {"SELECT * FROM main.sqlite_schema", 208, "Invalid object name 'sqlite_schema'."},
    {"SELECT * FROM T WHERE Id IN (SELECT seq FROM [sqlite_sequence])", 208,
     "Invalid object name 'sqlite_sequence'."},
    {"SELECT * FROM pragma_database_list", 208, "Invalid object name 'pragma_database_list'."},
    {"SELECT * FROM T JOIN __tarn_columns c ON 1 = 1", 208,
     "Invalid object name '__tarn_columns'."},
    {"INSERT INTO __tarn_objects (name, xtype) VALUES ('Q', 'P')", 208,
     "Invalid object name '__tarn_objects'."},
    {"UPDATE __tarn_objects SET body = NULL", 208, "Invalid object name '__tarn_objects'."},
    {"DELETE FROM sqlite_sequence", 208, "Invalid object name 'sqlite_sequence'."},
    {"TRUNCATE TABLE __tarn_columns", 4701,
     "Cannot find the object \"__tarn_columns\" because it does not exist or you do not have "
     "permissions."},
    {"DROP TABLE __tarn_objects", 3701,
     "Cannot drop the table '__tarn_objects', because it does not exist or you do not have "
     "permission."},
    {"SELECT name FROM sysobjects WHERE xtype = 'P' ORDER BY name", 0, "[Deep; P]"},
    {"SELECT Nope FROM T", 207, "Invalid column name 'Nope'."},
    {"SELECT T.Nope FROM T", 207, "Invalid column name 'Nope'."},
    {"SELECT Id FROM T JOIN T AS t2 ON 1 = 1", 209, "Ambiguous column name 'Id'."},
    {"SELECT * FROM T WHERE", 102, "Incorrect syntax near 'WHERE'."},
    {"SELECT * FROM T WHERE Id = = 1", 102, "Incorrect syntax near '='."},
    {"SELECT * FROM T ORDER", 102, "Incorrect syntax near 'ORDER'."},
    {"SELECT * FROM T ORDER Id", 102, "Incorrect syntax near 'Id'."},
    {"SELECT 1 WHERE 1 = 1 OPTION (MAXDOP 1)", 102, "Incorrect syntax near 'OPTION'."},
    {"SELECT Name FROM T WHERE Qty > ALL (SELECT 1)", 102, "Incorrect syntax near 'ALL'."},
    {"SELECT Code x [y\"z] FROM T", 102, "Incorrect syntax near 'y\"z'."},
    // INSERT
    {"INSERT INTO Nope VALUES (1)", 208, "Invalid object name 'Nope'."},
    {"INSERT INTO #Nope VALUES (1)", 208, "Invalid object name '#Nope'."},
    {"INSERT INTO T (Code Name) VALUES (1)", 102, "Incorrect syntax near 'Code'."},
    {"INSERT INTO T (Code,) VALUES (1, 2)", 102, "Incorrect syntax near ','."},
    {"INSERT INTO T (Nope) VALUES (1)", 207, "Invalid column name 'Nope'."},
    {"INSERT INTO T (Id, Code) VALUES (9, 'z')", 544,
     "Cannot insert explicit value for identity column in table 'T' when IDENTITY_INSERT is set to "
     "OFF."},
    {"INSERT INTO T (Qty) VALUES 1", 102, "Incorrect syntax near '1'."},
    {"INSERT INTO T (Qty, Name) VALUES (1)", 109,
     "There are more columns in the INSERT statement than values specified in the VALUES clause. "
     "The number of values in the VALUES clause must match the number of columns specified in the "
     "INSERT statement."},
    {"INSERT INTO T (Qty) VALUES (1, 2)", 110,
     "There are fewer columns in the INSERT statement than values specified in the VALUES clause. "
     "The number of values in the VALUES clause must match the number of columns specified in the "
     "INSERT statement."},
    {"INSERT INTO T (Qty, Name) VALUES (1, )", 102, "Incorrect syntax near ','."},
    {"INSERT INTO T (Qty) VALUES (1) x", 102, "Incorrect syntax near 'x'."},
    {"INSERT INTO T (Qty) (SELECT 1) x", 102, "Incorrect syntax near 'x'."},
    {"INSERT INTO T (Qty) EXEC P 1", 102, "Incorrect syntax near 'T'."},
    {"INSERT INTO T (Qty) 5", 102, "Incorrect syntax near '5'."},
    {"INSERT INTO T", 102, "Incorrect syntax near 'T'."},
    {"INSERT INTO T (Qty) SELECT 1, 2", 50000, "2 values for 1 columns"},
    {"INSERT INTO T SELECT 1", 50000, "1 values for 6 columns"},
    {"INSERT INTO T (Qty) VALUES ('many')", 245,
     "Conversion failed when converting the varchar value 'many' to data type int."},
    {"INSERT INTO T (Name) VALUES ('this text is far too long')", 8152,
     "String or binary data would be truncated."},
    {"INSERT INTO T ([When]) VALUES ('not a date')", 241,
     "Conversion failed when converting date and/or time from character string."},
    {"INSERT INTO T ([When]) VALUES (0x01)", 257,
     "Implicit conversion from data type varbinary to datetime is not allowed. Use the CONVERT "
     "function to run this query."},
    {"INSERT INTO T (Flag) VALUES ('maybe')", 245,
     "Conversion failed when converting the varchar value 'maybe' to data type bit."},
    {"INSERT INTO K (B) VALUES ('x')", 515,
     "Cannot insert the value NULL into column 'A', table 'K'; column does not allow nulls. INSERT "
     "fails."},
    {"INSERT INTO K VALUES (1, 'dup')", 2627,
     "Violation of PRIMARY KEY or UNIQUE constraint. Cannot insert duplicate key in object "
     "'dbo.K'."},
    // UPDATE
    {"UPDATE TOP (1) T SET Qty = 1", 40000, "The embedded engine does not support UPDATE TOP."},
    {"UPDATE T x", 102, "Incorrect syntax near 'x'."},
    {"UPDATE T", 102, "Incorrect syntax near 'T'."},
    {"UPDATE T SET Qty", 102, "Incorrect syntax near 'Qty'."},
    {"UPDATE T SET = 1", 102, "Incorrect syntax near '='."},
    {"UPDATE T SET Nope = 1", 207, "Invalid column name 'Nope'."},
    {"UPDATE T SET Id = 1", 8102, "Cannot update identity column 'Id'."},
    {"UPDATE T SET Qty = 1 FROM T x", 0, "(2)"},
    {"UPDATE x SET Qty = K.A FROM T AS x JOIN K ON K.A = x.Qty WHERE x.Id = 1", 0, "(0)"},
    {"UPDATE T SET Qty = 1 FROM T x y", 102, "Incorrect syntax near 'y'."},
    {"UPDATE T SET Qty = 1 FROM T LEFT JOIN K ON K.A = T.Id", 40000,
     "The embedded engine does not support outer joins in UPDATE ... FROM."},
    {"UPDATE T SET Qty = 1 FROM T JOIN K", 102, "Incorrect syntax near 'JOIN'."},
    {"UPDATE K SET A = NULL", 515,
     "Cannot insert the value NULL into column 'A', table 'K'; column does not allow nulls. UPDATE "
     "fails."},
    {"UPDATE Nope SET a = 1", 208, "Invalid object name 'Nope'."},
    // DELETE
    {"DELETE TOP (1) FROM T", 40000, "The embedded engine does not support DELETE TOP."},
    {"DELETE T FROM T JOIN K ON 1 = 1", 40000,
     "The embedded engine does not support DELETE ... FROM with a join."},
    {"DELETE FROM T x", 102, "Incorrect syntax near 'x'."},
    {"DELETE FROM T WHERE", 102, "Incorrect syntax near 'WHERE'."},
    {"DELETE FROM Nope", 208, "Invalid object name 'Nope'."},
    // batches and control flow
    {"IF 1 = 1", 102, "Incorrect syntax near '1'."},
    {"IF SELECT 1", 102, "Incorrect syntax near 'SELECT'."},
    {"BEGIN SELECT 1", 102, "Incorrect syntax near '1'."},
    {"COMMIT", 3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {"ROLLBACK", 3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {"COMMIT TRANSACTION", 3902,
     "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {"BEGIN TRAN BEGIN TRAN SELECT @@trancount COMMIT SELECT @@trancount COMMIT SELECT "
     "@@trancount",
     0, "[2] / [1] / [0]"},
    {"BEGIN TRAN BEGIN TRAN ROLLBACK SELECT @@trancount COMMIT", 3902,
     "[0]\nThe COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {"DROP VIEW v", 102, "Incorrect syntax near 'VIEW'."},
    {"DROP TABLE 5", 102, "Incorrect syntax near '5'."},
    {"EXEC @v", 40000, "The embedded engine does not support EXEC @variable."},
    {"EXEC ('SELECT 1')", 40000, "The embedded engine does not support EXEC (text)."},
    {"SET ROWCOUNT 'a'", 102, "Incorrect syntax near 'a'."},
    {"SET ROWCOUNT 1 DELETE FROM T", 0, "(1)"},
    {"SET ROWCOUNT 1 UPDATE T SET Qty = 9 SELECT count(*) FROM T WHERE Qty = 9", 0, "(1) / [1]"},
    {"SET ROWCOUNT 1 INSERT INTO T (Qty) SELECT Qty FROM T", 0, "(1)"},
    {"SET ROWCOUNT 1 INSERT INTO T (Qty) VALUES (1)", 0, "(1)"},
    {"SET ROWCOUNT 1 INSERT INTO T (Qty) VALUES (1), (2)", 40000,
     "The embedded engine does not support SET ROWCOUNT below the rows of a VALUES list."},
    {"SET ROWCOUNT 1 UPDATE T SET Qty = 1 FROM K WHERE K.A = T.Id", 40000,
     "The embedded engine does not support SET ROWCOUNT with UPDATE ... FROM."},
    {"SET @v 1", 102, "Incorrect syntax near '1'."},
    {"SET @v =", 102, "Incorrect syntax near '='."},
    {"SET @v = 1", 137, "Must declare the scalar variable \"@v\"."},
    {"SET DATEFORMAT dmy", 40000,
     "The embedded engine does not support a date format other than mdy."},
    {"SET FOO ON", 40000, "The embedded engine does not support SET FOO."},
    {"DECLARE x int", 102, "Incorrect syntax near 'x'."},
    {"DECLARE @c CURSOR", 40000, "The embedded engine does not support DECLARE ... CURSOR."},
    {"DECLARE @t TABLE (a int)", 40000, "The embedded engine does not support DECLARE ... TABLE."},
    {"DECLARE @a 5", 102, "Incorrect syntax near '5'."},
    {"DECLARE @a frob", 2715, "Column, parameter, or variable #1: Cannot find data type frob."},
    {"DECLARE @a varchar(x)", 102, "Incorrect syntax near 'x'."},
    {"DECLARE @a varchar(9000)", 131,
     "The size (9000) given to the type 'varchar' exceeds the maximum allowed for any data type "
     "(8000)."},
    {"DECLARE @a int DECLARE @A int", 134,
     "The variable name '@A' has already been declared. Variable names must be unique within a "
     "query batch or stored procedure."},
    {"TRUNCATE T", 102, "Incorrect syntax near 'T'."},
    {"TRUNCATE TABLE Nope", 4701,
     "Cannot find the object \"Nope\" because it does not exist or you do not have permissions."},
    {"WHILE 1 = 1 SELECT 1", 40000, "The embedded engine does not support the WHILE statement."},
    {"USE master", 40000, "The embedded engine does not support the USE statement."},
    {"GRANT SELECT ON T TO public", 40000,
     "The embedded engine does not support the GRANT statement."},
    {"RAISERROR ('x', 16, 1)", 40000,
     "The embedded engine does not support the RAISERROR statement."},
    {"FROM T", 102, "Incorrect syntax near 'FROM'."},
    {"SELECT 1; nodata", 102, "Incorrect syntax near 'nodata'."},
    {"SELECT @nope", 137, "Must declare the scalar variable \"@nope\"."},
    {"DECLARE @Known int SELECT @KNOWN, @Nope", 137, "Must declare the scalar variable \"@Nope\"."},
    {"SELECT @@servername", 40000,
     "The embedded engine does not support the function @@servername."},
    {"SELECT @@spid", 40000, "The embedded engine does not support the function @@spid."},
    // definitions
    {"CREATE INDEX ix ON T Qty", 102, "Incorrect syntax near 'Qty'."},
    {"CREATE INDEX ix ON T (5)", 102, "Incorrect syntax near '5'."},
    {"CREATE INDEX ix ON T (Qty", 102, "Incorrect syntax near 'Qty'."},
    {"CREATE INDEX ix ON T (Qty) WITH FILLFACTOR = 90", 40000,
     "The embedded engine does not support index options."},
    {"CREATE INDEX ix ON Nope (a)", 1088,
     "Cannot find the object \"Nope\" because it does not exist or you do not have permissions."},
    {"CREATE INDEX ix ON T (Nope)", 1911,
     "Column name 'Nope' does not exist in the target table or view.\nCould not create constraint "
     "or index. See previous errors."},
    {"CREATE INDEX PK_K ON T (Qty)", 2714,
     "There is already an object named 'PK_K' in the database."},
    {"CREATE TABLE X (a int) ON", 102, "Incorrect syntax near 'ON'."},
    {"CREATE TABLE X (a int, CHECK (a > 0))", 40000,
     "The embedded engine does not support CHECK constraints."},
    {"CREATE TABLE X (a int, FOREIGN KEY (a) REFERENCES K (A))", 40000,
     "The embedded engine does not support FOREIGN constraints."},
    {"CREATE TABLE X (a int REFERENCES K (A))", 40000,
     "The embedded engine does not support REFERENCES constraints."},
    {"CREATE TABLE X (a int, CONSTRAINT c FOO (a))", 102, "Incorrect syntax near 'FOO'."},
    {"CREATE TABLE X (5 int)", 102, "Incorrect syntax near '5'."},
    {"CREATE TABLE X (a int IDENTITY (x, 1))", 102, "Incorrect syntax near 'x'."},
    {"CREATE TABLE X (a int IDENTITY (99999999999, 1))", 8115,
     "Arithmetic overflow error converting expression to data type int."},
    {"CREATE TABLE X (a int IDENTITY (1 1))", 102, "Incorrect syntax near '1'."},
    {"CREATE TABLE X (a int IDENTITY (1, 2))", 40000,
     "The embedded engine does not support an identity increment other than 1."},
    {"CREATE TABLE X (a int IDENTITY (1, 1)", 102, "Incorrect syntax near ')'."},
    {"CREATE TABLE X (a int NOT 5)", 102, "Incorrect syntax near '5'."},
    {"CREATE TABLE X a int", 102, "Incorrect syntax near 'a'."},
    {"CREATE TABLE X (a int b int)", 102, "Incorrect syntax near 'b'."},
    {"CREATE TABLE X (a int, A int)", 2705,
     "Column names in each table must be unique. Column name 'A' in table 'X' is specified more "
     "than once."},
    {"CREATE TABLE X (a int IDENTITY, b int IDENTITY)", 2744,
     "Multiple identity columns specified for table 'X'. Only one identity column per table is "
     "allowed."},
    {"CREATE TABLE X (a int PRIMARY KEY, b int, PRIMARY KEY (b))", 8110,
     "Cannot add multiple PRIMARY KEY constraints to table 'X'."},
    {"CREATE TABLE X (a int, PRIMARY KEY (c))", 1911,
     "Column name 'c' does not exist in the target table or view."},
    {"CREATE TABLE X (a int, CONSTRAINT PK_K PRIMARY KEY (a))", 2714,
     "There is already an object named 'PK_K' in the database."},
    {"CREATE TABLE X (a varchar (99999999999) NULL)", 131,
     "The size (99999999999) given to the type 'varchar' exceeds the maximum allowed for any data "
     "type (8000)."},
    {"CREATE TABLE [dbo].[T] (a int)", 2714,
     "There is already an object named 'T' in the database."},
    {"CREATE TABLE #Tmp (a int) CREATE TABLE #Tmp (a int)", 2714,
     "There is already an object named '#Tmp' in the database."},
    {"CREATE VIEW V AS SELECT 1", 40000, "The embedded engine does not support CREATE VIEW."},
    {"CREATE PROCEDURE Q (@a int AS SELECT 1", 102, "Incorrect syntax near 'AS'."},
    {"CREATE PROCEDURE Q WITH RECOMPILE AS SELECT 1", 40000,
     "The embedded engine does not support procedure options."},
    {"CREATE PROCEDURE Q SELECT 1", 102, "Incorrect syntax near 'SELECT'."},
    {"CREATE PROCEDURE Q @a int =", 102, "Incorrect syntax near '='."},
    {"CREATE PROCEDURE P AS SELECT 1", 2714,
     "There is already an object named 'P' in the database."},
    {"CREATE PROCEDURE Q AS SELECT 'x", 105,
     "Unclosed quotation mark after the character string 'x'."},
    {"SELECT 1 CREATE PROCEDURE Q AS SELECT 1", 111,
     "'CREATE/ALTER PROCEDURE' must be the first statement in a query batch."},
    {"ALTER PROCEDURE P AS SELECT 1", 102, "Incorrect syntax near 'PROCEDURE'."},
    {"ALTER TABLE T WITH FOO ADD z int NULL", 102, "Incorrect syntax near 'FOO'."},
    {"ALTER TABLE T DROP COLUMN Qty", 102, "Incorrect syntax near 'DROP'."},
    {"ALTER TABLE T ADD z int PRIMARY KEY", 40000,
     "The embedded engine does not support constraints on an added column."},
    {"ALTER TABLE T ADD CONSTRAINT 5 PRIMARY KEY (Id)", 102, "Incorrect syntax near '5'."},
    {"ALTER TABLE T ADD CONSTRAINT c DEFAULT 1 FOR Qty", 40000,
     "The embedded engine does not support DEFAULT constraints."},
    {"ALTER TABLE T ADD CONSTRAINT c FOO (Qty)", 102, "Incorrect syntax near 'FOO'."},
    {"ALTER TABLE K ADD CONSTRAINT u UNIQUE (B) WITH FILLFACTOR = 90", 40000,
     "The embedded engine does not support index options."},
    {"ALTER TABLE Nope ADD CONSTRAINT pk PRIMARY KEY (a)", 4902,
     "Cannot find the object \"Nope\" because it does not exist or you do not have permissions."},
    {"CREATE TABLE #Tmp (a int NULL) ALTER TABLE #Tmp ADD CONSTRAINT pk PRIMARY KEY (a)", 4902,
     "Cannot find the object \"#Tmp\" because it does not exist or you do not have permissions."},
    {"ALTER TABLE K ADD CONSTRAINT pk2 PRIMARY KEY (A)", 1779,
     "Table 'K' already has a primary key defined on it.\nCould not create constraint or index. "
     "See previous errors."},
    {"ALTER TABLE T ADD CONSTRAINT PK_K UNIQUE (Qty)", 2714,
     "There is already an object named 'PK_K' in the database.\nCould not create constraint or "
     "index. See previous errors."},
    {"ALTER TABLE T ADD CONSTRAINT pk PRIMARY KEY (Qty)", 8111,
     "Cannot define PRIMARY KEY constraint on nullable column in table 'T'.\nCould not create "
     "constraint or index. See previous errors."},
    {"ALTER TABLE T ADD CONSTRAINT pk PRIMARY KEY (Nope)", 1911,
     "Column name 'Nope' does not exist in the target table or view.\nCould not create constraint "
     "or index. See previous errors."},
    {"ALTER TABLE T ADD CONSTRAINT uq UNIQUE (Code)", 1505,
     "The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the "
     "object name 'dbo.T'.\nCould not create constraint or index. See previous errors."},
    {"ALTER TABLE Nope ADD z int NULL", 4902,
     "Cannot find the object \"Nope\" because it does not exist or you do not have permissions."},
    {"ALTER TABLE T ADD z int IDENTITY", 40000,
     "The embedded engine does not support adding an identity column."},
    {"ALTER TABLE T ADD Qty int NULL", 2705,
     "Column names in each table must be unique. Column name 'Qty' in table 'T' is specified more "
     "than once."},
    {"ALTER TABLE T ADD z int NOT NULL", 4901,
     "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT "
     "definition specified, or the column being added is an identity or timestamp column, or "
     "alternatively if none of the previous conditions are satisfied the table must be empty to "
     "allow addition of this column. Column 'z' cannot be added to non-empty table 'T' because it "
     "does not satisfy these conditions."},
    {"ALTER TABLE T ADD z datetime NULL DEFAULT GetDate()", 40000,
     "The embedded engine does not support a default that differs from row to row on an added "
     "column."},
    {"ALTER TABLE T ADD z varchar (36) NULL DEFAULT NewID()", 40000,
     "The embedded engine does not support a default that differs from row to row on an added "
     "column."},
    {"ALTER TABLE T ADD z varchar (30) NULL DEFAULT Convert(varchar (30), dbo.GetDate())", 40000,
     "The embedded engine does not support a default that differs from row to row on an added "
     "column."},
    {"DROP TABLE Nope", 3701,
     "Cannot drop the table 'Nope', because it does not exist or you do not have permission."},
    {"DROP TABLE #Nope", 3701,
     "Cannot drop the table '#Nope', because it does not exist or you do not have permission."},
    {"DROP PROCEDURE Nope", 3701,
     "Cannot drop the procedure 'Nope', because it does not exist or you do not have permission."},
    // procedures
    {"EXEC Nope", 2812, "Could not find stored procedure 'Nope'."},
    {"Nope", 2812, "Could not find stored procedure 'Nope'."},
    {"EXEC Deep", 217,
     "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32)."},
    {"EXEC P 1, 'b', @o OUTPUT, 4", 8144,
     "Procedure or function P has too many arguments specified."},
    {"EXEC P @z = 1", 8145, "@z is not a parameter for procedure P."},
    {"EXEC P @b = 'x'", 201,
     "Procedure or function 'P' expects parameter '@a', which was not supplied."},
    {"EXEC P , 1", 102, "Incorrect syntax near ','."},
    {"EXEC P @a = OUTPUT", 102, "Incorrect syntax near 'OUTPUT'."},
    {"EXEC P 1, DEFAULT, @nope OUTPUT", 137, "Must declare the scalar variable \"@nope\"."},
    // the server's numbers of the engine's own checks
    {"SELECT 25 / 0", 8134, "Divide by zero error encountered."},
    {"SELECT TOP 101 PERCENT Id FROM T", 1031, "Percent values must be between 0 and 100."},
    {"SELECT TOP (NULL) Id FROM T", 1014, "A TOP or FETCH clause contains an invalid value."},
    {"SELECT TOP 9999999999999999999 Id FROM T", 8115,
     "Arithmetic overflow error converting expression to data type bigint."},
    {"SELECT Id FROM T WHERE [When] < 'garbage'", 241,
     "Conversion failed when converting date and/or time from character string."},
    {"SELECT CAST('9999-12-31 23:59:59.999' AS datetime)", 242,
     "The conversion of a varchar data type to a datetime data type resulted in an out-of-range "
     "value."},
    {"SELECT dateadd(year, 9000, '2000-01-01')", 517,
     "Adding a value to a 'datetime' column caused an overflow."},
    {"SELECT dateadd(fortnight, 1, '2000-01-01')", 155,
     "'fortnight' is not a recognized dateadd option."},
    {"DECLARE @b binary(2) SET @b = 'ab'", 257,
     "Implicit conversion from data type varchar to binary is not allowed. Use the CONVERT "
     "function to run this query."},
    {"SELECT substring(NULL, 1, 2)", 8116,
     "Argument data type NULL is invalid for argument 1 of substring function."},
    {"SELECT CAST('nope' AS uniqueidentifier)", 8169,
     "Conversion failed when converting from a character string to uniqueidentifier."},
    // what the session answers itself
    {"DECLARE @v int SET @v = Nope", 207, "Invalid column name 'Nope'."},
    {"DECLARE @v int SET @v = 'many'", 245,
     "Conversion failed when converting the varchar value 'many' to data type int."},
    {"IF Nope = 1 SELECT 1", 207, "Invalid column name 'Nope'."},
    {"IF EXISTS (SELECT * FROM Nope) SELECT 1", 208, "Invalid object name 'Nope'."},
    {"SELECT @@identity", 0, "[Null]"},
    {"DECLARE @Ab int SET @ab = 4 SELECT @AB + @ab, @aB", 0, "[8|4]"},
    {"INSERT INTO T (Code, Qty) VALUES ('new', 9) SELECT @@identity, @@rowcount", 0, "(1) / [3|1]"},
    {"BEGIN TRAN SELECT @@trancount, @@error", 0, "[1|0]"},
    {"DECLARE @o int EXEC P 5, DEFAULT, @o OUTPUT SELECT @o", 0, "[5]"},
    {"INSERT INTO T (Qty) (EXEC P 1)", 40000,
     "The embedded engine does not support INSERT ... EXEC."},
    {"SELECT * FROM T WITH (NOLOCK) WHERE Id = 0", 0, "[]"},
};

// Replaces the open session of the base fixture with a closed template file. Tests here take their
// sessions from copy(); the inherited helpers such as run() and query() go through session_, which
// is null once SetUp() has finished, so they cannot be used in these tests.
class FrozenErrors : public EngineTest {
 protected:
  // The base must run first, because it makes the directory and opens the session on which the
  // catalogue is built. Its TearDown() still fits afterwards: resetting an empty session pointer
  // does nothing, and removing the directory takes the template and every copy along.
  void SetUp() override {
    EngineTest::SetUp();
    // A failing statement ends SetUp() at once, and the test framework then skips the test body.
    // Without this, one broken definition would show up as hundreds of mismatches in cases that
    // merely depend on it.
    for (const char* sql : kCatalogue) ASSERT_EQ(outcomeOf(*session_, sql).number, 0) << sql;
    // The database is closed before anything copies its file. A copy taken from a database in use
    // could miss changes that still sit in a journal beside it or in the memory of the connection.
    session_->close();
    session_.reset();
  }
  // A session on a fresh copy of the catalogue.
  std::unique_ptr<Session> copy(int k) {
    // The number makes the name, so each call within one test needs its own k: copy_file() without
    // options throws when the target exists. Different tests may start again from 0, because each
    // has its own directory.
    std::string file = dir_ + "/case" + std::to_string(k) + ".db";
    std::filesystem::copy_file(file_, file);
    // The session owns nothing of the file itself; the copy stays on disk until TearDown() removes
    // the directory.
    return openDatabase(file, OpenMode::Existing);
  }
};

// Each case runs in a session of its own and is followed by a plain count on K in that same
// session. The count shows that the session survived the case, whether it was refused, succeeded
// or left a transaction open. It relies on no case dropping K.
TEST_F(FrozenErrors, EveryErrorKeepsItsNumberAndText) {
  // Serves purely to give the copies different names; the order of the cases has no influence on
  // their outcome.
  int k = 0;
  for (const Case& c : kCases) {
    // A new copy per case matters beyond the data. Cases leave temporary tables, a ROWCOUNT limit
    // or an open transaction in their session, as "BEGIN TRAN SELECT @@trancount, @@error" does,
    // and those would change the next outcome. The session is released at the end of each turn of
    // the loop, before the directory is removed.
    auto session = copy(k++);
    Outcome got = outcomeOf(*session, c.sql);
    // Number and text are compared separately, and with checks that do not stop the test, so one
    // run lists all mismatches, each with the SQL that caused it.
    EXPECT_EQ(got.number, c.number) << c.sql;
    // The comparison is exact, down to punctuation and the case of names. "DECLARE @a int DECLARE
    // @A int" must report '@A', the spelling of the second declaration, and not that of the first.
    EXPECT_EQ(got.text, c.text) << c.sql;
    // A failed statement leaves the session usable.
    EXPECT_EQ(outcomeOf(*session, "SELECT Count(*) FROM K").number, 0) << c.sql;
  }
}

// A refusal found while reading a statement is raised when that statement runs, after the checks
// of the tables that stand before it: what ran before it stays done, a branch not taken is never
// refused, and a subquery's fault comes after the fault of the expression around it.
TEST_F(FrozenErrors, RefusalsComeInTheOrderOfTheText) {
  // Most of these texts hold two faults, and the expected number shows which one is reported. In
  // "INSERT INTO Nope VALUES (1 +)" the missing table wins with 208 over the unfinished sum. K has
  // two columns, so "(1), (2 +)" fails on the first row, which is one value short, with 109 before
  // the second row's syntax counts. In the IF EXISTS case the empty WHERE inside the subquery
  // gives way to the stray word Code outside it. The two branches that are not taken contain
  // faults of their own and still yield "[2]".
  const Case cases[] = {
      {"INSERT INTO Nope VALUES (1 +)", 208, "Invalid object name 'Nope'."},
      {"INSERT INTO T (Nope, Code) VALUES (1 +, 2)", 207, "Invalid column name 'Nope'."},
      {"INSERT INTO K VALUES (1), (2 +)", 109,
       "There are more columns in the INSERT statement than values specified in the VALUES "
       "clause. The number of values in the VALUES clause must match the number of columns "
       "specified in the INSERT statement."},
      {"UPDATE T SET Id = 1 +", 8102, "Cannot update identity column 'Id'."},
      {"SELECT * FROM sqlite_master WHERE 1 +", 208, "Invalid object name 'sqlite_master'."},
      {"IF 1 = 0 SELECT 1 + ELSE SELECT 2", 0, "[2]"},
      {"IF 1 = 0 SELECT nosuch(1) ELSE SELECT 2", 0, "[2]"},
      {"IF EXISTS (SELECT * FROM T WHERE) = 1 Code SELECT 1", 102, "Incorrect syntax near 'Code'."},
      // A value stored into a column is read up to an alias, which CASE ... END cannot have.
      {"INSERT INTO K SELECT 9, CASE WHEN 1 = 1 THEN 'a' END x", 102, "Incorrect syntax near 'x'."},
      {"INSERT INTO K SELECT 9, CASE WHEN 1 = 1 THEN 'a' END", 0, "(1)"},
  };
  // Numbering starts from 0 again, which cannot clash with the other tests because the directory
  // is new for each test.
  int k = 0;
  for (const Case& c : cases) {
    auto session = copy(k++);
    // Runs the batch as one text, which is what makes the order visible: sent separately, the
    // statements could not show which fault is reported first.
    Outcome got = outcomeOf(*session, c.sql);
    EXPECT_EQ(got.number, c.number) << c.sql;
    EXPECT_EQ(got.text, c.text) << c.sql;
  }
  // This copy outlives the loop, because the next two checks must share a session and its file:
  // the second looks for the row that the first left behind.
  auto session = copy(k++);
  // The batch fails as a whole with the syntax number 102, caused by the unfinished sum in its
  // second statement. The insert before it has already run by then. Key 7 is free in the
  // catalogue, so the insert itself has no reason to fail.
  EXPECT_EQ(outcomeOf(*session, "INSERT INTO K (A, B) VALUES (7, 'x') SELECT 1 +").number, 102);
  // The catalogue's K holds just key 1, so finding 'x' under key 7 proves that the insert ran and
  // was kept although the batch ended in an error. Had the text been refused before running, or
  // the batch undone, the answer would be "[]".
  EXPECT_EQ(outcomeOf(*session, "SELECT B FROM K WHERE A = 7").text, "[x]");
}

// A procedure whose stored row was damaged outside the engine (its text gone, empty or no
// procedure at all) is refused with a clear error and can be dropped and made again.
TEST_F(FrozenErrors, ADamagedProcedureRowIsAClearError) {
  // One message serves all kinds of damage: the caller learns what to do about the procedure, not
  // which check found the fault.
  const char* damaged =
      "The stored definition of procedure 'P' is damaged: drop the procedure and create it again.";
  // These are SQL expressions, pasted unquoted into the UPDATE below, so each brings its own
  // quotes. The doubled quote in the fourth stores a definition that ends in an unclosed string.
  // The fifth is a valid statement with the right name but defines a table, so matching the name
  // alone would not catch it. The last stores text made of a single NUL byte, which differs from
  // both the empty text and NULL.
  const char* bodies[] = {"NULL",
                          "''",
                          "'SELECT 1'",
                          "'CREATE PROCEDURE P AS SELECT ''x'",
                          "'CREATE TABLE P (a int)'",
                          "CAST(X'00' AS TEXT)"};
  // Numbers the files of this test. They are named apart from those of copy(), because the damage
  // must be done before an engine session opens the file.
  int k = 0;
  for (const char* body : bodies) {
    std::string file = dir_ + "/damaged" + std::to_string(k++) + ".db";
    // Each kind of damage starts from the intact catalogue, so dropping and creating P again in
    // one round cannot help the next.
    std::filesystem::copy_file(file_, file);
    // The row is changed through SQLite directly, since the engine does not let statements reach
    // its own tables: an UPDATE of __tarn_objects through a session fails with 208, as one of the
    // frozen cases shows.
    sqlite3* db = nullptr;
    // Nothing below can work without an open database, so this check ends the test, whereas the
    // later ones let the remaining bodies run.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Matching the type as well as the name confines the change to the procedure P; the row of
    // Deep keeps its definition.
    std::string damage = std::string("UPDATE __tarn_objects SET body = ") + body +
                         " WHERE name = 'P' AND xtype = 'P'";
    // Success here means that the SQL was valid and ran, not that it changed a row, because an
    // UPDATE that matches nothing also returns SQLITE_OK. The call of P further down closes that
    // gap: with an intact row it would succeed with number 0 instead of failing.
    EXPECT_EQ(sqlite3_exec(db, damage.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << body;
    // Closed before the engine opens the file, so no second connection holds a lock on it and the
    // session reads the changed row from disk.
    sqlite3_close(db);
    auto session = openDatabase(file, OpenMode::Existing);
    // The arguments are the right ones for P as it was defined, with an output variable of the
    // matching type. The refusal can therefore come from the stored definition alone and not from
    // the way it is called.
    Outcome got = outcomeOf(*session, "DECLARE @o int EXEC P 1, 'b', @o OUTPUT");
    // The number is as much a part of the frozen behaviour as the message, and differs from the
    // 2812 given for a procedure that does not exist: the damaged one is still known by name.
    EXPECT_EQ(got.number, 50000) << body;
    EXPECT_EQ(got.text, damaged) << body;
    // Dropping must work without a readable definition, otherwise the advice in the message could
    // not be followed and the name would stay taken.
    EXPECT_EQ(outcomeOf(*session, "DROP PROCEDURE P").number, 0) << body;
    // Index 5 of the catalogue is the definition of P. Creating it would fail with 2714 if the
    // drop had left the old row in place, so this also checks that the name is free again.
    EXPECT_EQ(outcomeOf(*session, kCatalogue[5]).number, 0) << body;
    // A full call shows that the new definition is the one in use: 7 goes in as @a, the body
    // assigns it to @o, and the SELECT returns it. The call and the assignment give no result of
    // their own, so the text is just "[7]".
    EXPECT_EQ(outcomeOf(*session, "DECLARE @o int EXEC P 7, 'b', @o OUTPUT SELECT @o").text, "[7]")
        << body;
  }
}

// Text nested past what a worker thread's stack holds is refused with the server's error, also on a
// thread with a small stack; a little less deep still runs.
TEST_F(FrozenErrors, NestingPastTheStackIsRefused) {
  // Joins n copies without a separator, so a keyword has to bring its own blank: repeat("NOT ", 2)
  // gives "NOT NOT ". With n at 0 the result is empty.
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
  };
  // Puts the operator between the terms, so n terms get n - 1 operators: chain("'a'", " + ", 3)
  // gives "'a' + 'a' + 'a'". The first term is always there, so an n of 0 gives the same text as
  // 1.
  auto chain = [](const std::string& term, const std::string& op, int n) {
    std::string out = term;
    for (int k = 1; k < n; ++k) out += op + term;
    return out;
  };
  // The same message is expected whichever construct goes too deep, so it is written once and
  // shared by the refused cases.
  const char* deep =
      "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up "
      "into smaller queries.";
  // Hides the Case of the surrounding namespace within this test. The texts are put together at
  // run time, so they must be owned strings; the plain pointers of the other struct would point
  // into temporaries that are gone once the list is built.
  struct Case {
    std::string sql;
    std::int32_t number;
    std::string text;
  };
  // Eight refusals, each nesting by another route: parentheses, OR, '+', NOT, signs, BEGIN blocks,
  // IF and subqueries. The long chains count as well, although they have no parentheses. The blank
  // in "- " is needed, because two signs side by side would start a comment. The last three texts
  // are of modest depth and must run, which keeps the limit from being set so low that ordinary
  // statements fail: 50 parentheses, 400 terms joined by OR and 60 blocks each return 1.
  const std::vector<Case> cases = {
      {"SELECT " + repeat("(", 100000) + "1" + repeat(")", 100000), 191, deep},
      {"SELECT 1 WHERE " + chain("1 = 1", " OR ", 200000), 191, deep},
      {"SELECT " + chain("'a'", " + ", 200000), 191, deep},
      {"SELECT 1 WHERE " + repeat("NOT ", 100000) + "1 = 1", 191, deep},
      {"SELECT " + repeat("- ", 100000) + "1", 191, deep},
      {repeat("BEGIN ", 100000) + "SELECT 1" + repeat(" END", 100000), 191, deep},
      {repeat("IF 1 = 1 ", 100000) + "SELECT 1", 191, deep},
      {"SELECT * FROM K WHERE A IN " + repeat("(SELECT A FROM K WHERE A IN ", 50000) + "(1)" +
           repeat(")", 50000),
       191, deep},
      {"SELECT " + repeat("(", 50) + "1" + repeat(")", 50), 0, "[1]"},
      {"SELECT 1 WHERE " + chain("1 = 1", " OR ", 400), 0, "[1]"},
      {repeat("BEGIN ", 60) + "SELECT 1" + repeat(" END", 60), 0, "[1]"},
  };
  // Opened on this thread but used by the worker alone until the join, so two threads never use
  // the session at the same time. It is the one copy this test takes, so the number 0 is free.
  auto session = copy(0);
  // Given its full size before the thread starts, so the worker fills existing elements and the
  // vector never has to grow while it is shared.
  std::vector<Outcome> got(cases.size());
  // A thread with a stack of 1 MB, less than a web server's worker is given.
  pthread_attr_t attr;
  // Each step of the thread's setup is a fatal check: with default attributes the test would run
  // on whatever stack the platform gives and would no longer show what it is meant to show.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 1 << 20 is 1048576 bytes. The refusal has to come from the engine's own limit while stack is
  // still left; a real overflow would end the whole test program instead of failing one check.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
  // A thread function takes a single pointer, so the three things it needs travel together. They
  // are borrowed from this test's local variables, which stay alive because the thread is joined
  // before the function goes on.
  struct Work {
    Session* session;
    const std::vector<Case>* cases;
    std::vector<Outcome>* got;
  } work{session.get(), &cases, &got};
  pthread_t thread;
  // The lambda captures nothing, which is what lets it convert to the plain function pointer that
  // pthread_create() expects; its data arrives through the argument instead.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* w = static_cast<Work*>(arg);
                  // The worker records outcomes and leaves the comparing to the main thread.
                  // outcomeOf() turns a DatabaseError into a value, so a refusal does not leave
                  // the thread function as an exception, which would end the program. All texts
                  // share one session, so the three that must run also show that it still works
                  // after eight refusals.
                  for (std::size_t k = 0; k < w->cases->size(); ++k)
                    (*w->got)[k] = outcomeOf(*w->session, (*w->cases)[k].sql);
                  return nullptr;
                },
                &work),
            0);
  // The results may be read from here on: the join makes the worker's writes visible to this
  // thread and ends its use of the session and of the local variables.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  // The attributes matter just for creating the thread, so they can be released now without any
  // effect on it.
  pthread_attr_destroy(&attr);
  // Both vectors have the same length and order, so an outcome is matched with its case by
  // position.
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // The failure note is cut to 60 characters, because the refused texts run to hundreds of
    // thousands. The start is enough to tell the constructs apart, but a refused and an accepted
    // case of the same construct can look alike there; the expected number then shows which one it
    // is.
    EXPECT_EQ(got[k].number, cases[k].number) << cases[k].sql.substr(0, 60);
    // For the three accepted texts this compares the row as well, so a text that ran but lost its
    // value on the way through the nested levels would also be noticed.
    EXPECT_EQ(got[k].text, cases[k].text) << cases[k].sql.substr(0, 60);
  }
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
