/*
 * Settles a failure in stages, and the first match returns. The result code comes first, since
 * locks, interrupts, refused writes and file damage need no reading of the message. Constraint
 * failures follow, told apart by extended code, and then the message text is tried, by its start
 * or by a phrase inside it. What nothing matches keeps SQLite's own words under a general number.
 * The stages share one copy of the connection's message, so the call must come before anything
 * else runs on that connection and replaces it.
 */
#include "engine/sqlite_errors.h"

#include <sqlite3.h>

#include <optional>
#include <string_view>

#include "engine/errors.h"

namespace tarn::ado::embedded {

DatabaseError translateSqliteError(sqlite3* db, int rc, const std::string& lastToken,
                                   const std::string& verb) {
  // Without a connection the message is empty: `rc` alone can decide, and a constraint failure
  // ends in the general error with no text.
  std::string msg = db ? sqlite3_errmsg(db) : "";
  // The message's rest after `prefix`, or nullopt when it starts otherwise. An empty rest still
  // counts as a match, which the kKnown loop needs for messages that equal their entry.
  auto after = [&](std::string_view prefix) -> std::optional<std::string> {
    if (msg.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return msg.substr(prefix.size());
  };
  // Drops qualifiers, as the server's text names the object alone: "main.Orders" gives "Orders",
  // and a name without a dot stays whole.
  auto lastPart = [](std::string s) {
    auto dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(dot + 1);
  };
  // BUSY is a lock held by another connection, LOCKED a conflict within this one or its shared
  // cache; callers see one lock timeout for both.
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    return DatabaseError(code::kStatementError, "Lock request time out period exceeded.",
                         {{code::kStatementError, "Lock request time out period exceeded.", "HYT00",
                           1222, kErrorSource}});
  if (rc == SQLITE_INTERRUPT)
    return DatabaseError(
        code::kQueryTimeout, "Query timeout expired",
        {{code::kQueryTimeout, "Query timeout expired", "HYT00", 0, kErrorSource}});
  if (rc == SQLITE_READONLY || rc == SQLITE_PERM || rc == SQLITE_AUTH) {
    std::string text = "Permission denied: the catalogue file cannot be written (" + msg + ").";
    return DatabaseError(code::kPermissionDenied, text,
                         {{code::kPermissionDenied, text, "42000", 229, kErrorSource}});
  }
  // Trouble with the file itself has no server number here, so SQLite's message goes out behind a
  // prefix.
  if (rc == SQLITE_CANTOPEN || rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT || rc == SQLITE_IOERR ||
      rc == SQLITE_FULL)
    return DatabaseError(code::kUnspecified, "[TarnEmbedded] " + msg);
  if (rc == SQLITE_CONSTRAINT) {
    // "NOT NULL constraint failed: T.c", "UNIQUE constraint failed: T.c, T.d": the code says
    // which, the message names the table and column.
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    // Without ": " the start is the message's size, which gives an empty name instead of substr
    // throwing.
    std::string names =
        msg.substr(msg.find(": ") == std::string::npos ? msg.size() : msg.find(": ") + 2);
    // "Orders.Total" splits at its first dot into table Orders and column Total. Any verb but the
    // exact text UPDATE, the empty default included, is worded as an INSERT.
    if (extended == SQLITE_CONSTRAINT_NOTNULL) {
      auto dot = names.find('.');
      std::string table = names.substr(0, dot),
                  column = dot == std::string::npos ? names : names.substr(dot + 1);
      return statementError(515,
                            "Cannot insert the value NULL into column '" + column + "', table '" +
                                table + "'; column does not allow nulls. " +
                                (verb == "UPDATE" ? "UPDATE" : "INSERT") + " fails.",
                            "23000");
    }
    // A key over several columns reads "T.c, T.d", so the first dot already ends the table's name.
    // Other kinds of constraint leave this block undecided and go on to the message tests.
    if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
      std::string table = names.substr(0, names.find('.'));
      return statementError(2627,
                            "Violation of PRIMARY KEY or UNIQUE constraint. Cannot insert "
                            "duplicate key in object 'dbo." +
                                table + "'.",
                            "23000");
    }
  }
  // The rest SQLite reports as a plain error: its message says what is wrong.
  if (auto n = after("no such table: ")) {
    std::string name = lastPart(*n);
    return statementError(208, "Invalid object name '" + name + "'.", "42S02");
  }
  if (auto n = after("no such column: "))
    return statementError(207, "Invalid column name '" + lastPart(*n) + "'.", "42S22");
  if (auto n = after("ambiguous column name: "))
    return statementError(209, "Ambiguous column name '" + lastPart(*n) + "'.", "42000");
  if (auto n = after("no such function: "))
    return statementError(195, "'" + *n + "' is not a recognized built-in function name.", "42000");
  if (auto n = after("near \"")) {
    // near "X": syntax error, where X is the translated token: a quoted name reads as written.
    std::string near = n->substr(0, n->rfind("\": "));
    // Takes off the outer quotes and makes each doubled quote inside one: "a""b" becomes a"b.
    if (near.size() >= 2 && near.front() == '"' && near.back() == '"') {
      std::string name;
      for (std::size_t k = 1; k + 1 < near.size(); ++k) {
        name += near[k];
        if (near[k] == '"' && near[k + 1] == '"') ++k;
      }
      near = name;
    }
    return syntaxNear(near);
  }
  // SQLite names no token when the text ends too early, so the caller's last token stands in.
  if (msg == "incomplete input") return syntaxNear(lastToken);
  if (msg.find("already exists") != std::string::npos) {
    // The name lies between the first blank and " already exists": "table Orders already exists"
    // gives Orders. Without such a gap the whole message serves as the name.
    auto q1 = msg.find(' ');
    auto q2 = msg.find(" already exists");
    std::string name = q1 != std::string::npos && q2 > q1 ? msg.substr(q1 + 1, q2 - q1 - 1) : msg;
    return statementError(2714, "There is already an object named '" + name + "' in the database.",
                          "42S01");
  }
  if (auto n = after(
          "SELECTs to the left and right of UNION do not have the same number of result columns"))
    return statementError(205,
                          "All queries combined using a UNION, INTERSECT or EXCEPT operator must "
                          "have an equal number of expressions in their target lists.");
  // 21 is the length of the phrase searched for, both blanks included; the two must change
  // together.
  if (auto pos = msg.find(" has no column named "); pos != std::string::npos)
    return statementError(207, "Invalid column name '" + msg.substr(pos + 21) + "'.", "42S22");
  if (msg.find("values were supplied") != std::string::npos)
    return statementError(
        213, "Column name or number of supplied values does not match table definition.", "21S01");
  // The engine's own functions word their failures as the server does; the server's number
  // and SQLSTATE go with them.
  struct Known {
    std::string_view start;
    int native;
    const char* sqlState;
  };
  // Entries are tested as prefixes, and those ending in a blank are followed by a type or function
  // name that varies. No entry begins another, so their order is free; a shorter, more general one
  // would have to stand after those it covers. The wording must match what the functions raise, as
  // fnLeftRight does with "Invalid length parameter passed to the ", or the error loses its number
  // and falls to 50000.
  static constexpr Known kKnown[] = {
      {"Arithmetic overflow error converting expression to data type ", 8115, "22003"},
      {"Adding a value to a 'datetime' column caused an overflow.", 517, "22008"},
      {"Divide by zero error encountered.", 8134, "22012"},
      {"String or binary data would be truncated.", 8152, "22001"},
      {"Conversion failed when converting date and/or time from character string.", 241, "22007"},
      {"Conversion failed when converting the ", 245, "22018"},
      {"Conversion failed when converting from a character string to uniqueidentifier.", 8169,
       "22018"},
      {"The conversion of a varchar data type to a ", 242, "22007"},
      {"Implicit conversion from data type ", 257, "42000"},
      {"Error converting data type ", 8114, "22018"},
      {"Invalid length parameter passed to the ", 537, "42000"},
      {"Invalid escape character specified in LIKE.", 506, "22019"},
      {"The datediff function resulted in an overflow.", 535, "22003"},
      {"The datepart ", 9810, "42000"},
      {"A TOP or FETCH clause contains an invalid value.", 1014, "42000"},
      {"Percent values must be between 0 and 100.", 1031, "42000"},
  };
  for (const Known& k : kKnown)
    if (after(k.start)) return statementError(k.native, msg, k.sqlState);
  // Here and in the next test the varying part comes before the fixed words, so they are searched
  // for anywhere in the message.
  if (msg.find(" is not a valid style number when converting ") != std::string::npos)
    return statementError(281, msg, "42000");
  if (msg.find(" is not a defined system type.") != std::string::npos)
    return statementError(243, msg, "42000");
  // "wrong number of arguments to function tsql_left()" is cut at the parenthesis to tsql_left and
  // reported as left.
  if (auto fn = after("wrong number of arguments to function ")) {
    // SQLite names its own function: the engine's carry the tsql_ prefix.
    std::string name = fn->substr(0, fn->find('('));
    if (name.rfind("tsql_", 0) == 0) name.erase(0, 5);
    return statementError(174, "The " + name + " function was given the wrong number of arguments.",
                          "42000");
  }
  return statementError(50000, msg, "HY000");
}

}  // namespace tarn::ado::embedded
