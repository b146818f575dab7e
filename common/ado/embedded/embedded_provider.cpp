// The embedded session: one SQLite connection per Session, the engine's catalog of declared types
// and procedures inside the file, and the interpreter for the control statements of a batch.
#include "common/ado/embedded/embedded_provider.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/ado/embedded/errors.h"
#include "common/ado/embedded/functions.h"
#include "common/ado/embedded/translator.h"

namespace tarn::ado::embedded {

namespace {

using runtime::Bytes;
using runtime::Date;

constexpr std::int32_t kTimeoutCode = code::kQueryTimeout;
// A batch runs at depth 0 and a procedure at its caller's depth plus one, so depth 32 still runs
// and a call made from there is refused by execProcedure. The limit also keeps a procedure that
// calls itself from using up the program's stack.
constexpr int kMaxNesting = 32;

// The engine's own catalog: declared types, constraints and procedures of the file.
constexpr const char* kCatalogDdl = R"(
CREATE TABLE IF NOT EXISTS __tarn_objects (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  xtype TEXT NOT NULL,
  parent TEXT COLLATE NOCASE,
  body TEXT,
  crdate TEXT);
CREATE TABLE IF NOT EXISTS __tarn_columns (
  tbl TEXT NOT NULL COLLATE NOCASE,
  ord INTEGER NOT NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  width INTEGER NOT NULL,
  is_identity INTEGER NOT NULL,
  is_nullable INTEGER NOT NULL,
  PRIMARY KEY (tbl, ord));
CREATE VIEW IF NOT EXISTS sysobjects AS
  SELECT name, id, xtype, xtype AS type, 1 AS uid,
         (SELECT p.id FROM __tarn_objects p WHERE p.name = o.parent) AS parent_obj, crdate
  FROM __tarn_objects o;
CREATE VIEW IF NOT EXISTS sysindexes AS
  SELECT i.name AS name, (SELECT o.id FROM __tarn_objects o WHERE o.name = i.tbl_name) AS id
  FROM sqlite_master i WHERE i.type = 'index' AND i.name NOT LIKE 'sqlite%';
)";

// A value held by a T-SQL variable.
struct SqlValue {
  // One of SQLite's type codes; it says which of the fields below holds the value. The others keep
  // their defaults, so type must be looked at first: a NULL also has i == 0 and an empty s.
  int type = SQLITE_NULL;
  sqlite3_int64 i = 0;
  double d = 0;
  std::string s;  // text or blob bytes
};

// Copies the value out, because SQLite's text and blob pointers last only until the statement is
// stepped, reset or finalized. The length comes from sqlite3_column_bytes, so zero bytes inside a
// value are kept.
SqlValue columnValue(sqlite3_stmt* st, int col) {
  SqlValue v;
  v.type = sqlite3_column_type(st, col);
  switch (v.type) {
    case SQLITE_INTEGER:
      v.i = sqlite3_column_int64(st, col);
      break;
    case SQLITE_FLOAT:
      v.d = sqlite3_column_double(st, col);
      break;
    case SQLITE_TEXT:
      v.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                 static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
      break;
    case SQLITE_BLOB:
      v.s.assign(static_cast<const char*>(sqlite3_column_blob(st, col)),
                 static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
      break;
    default:
      break;
  }
  return v;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so v may go away once this returns. An empty text
// is bound as an empty text and not as NULL, since data() of a std::string is not null. idx counts
// from 1.
void bindValue(sqlite3_stmt* st, int idx, const SqlValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER:
      sqlite3_bind_int64(st, idx, v.i);
      break;
    case SQLITE_FLOAT:
      sqlite3_bind_double(st, idx, v.d);
      break;
    case SQLITE_TEXT:
      sqlite3_bind_text(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      break;
    case SQLITE_BLOB:
      sqlite3_bind_blob(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      break;
    default:
      sqlite3_bind_null(st, idx);
  }
}

// Owns one prepared statement and finalizes it on leaving the scope, also by an exception. Code
// that hands the statement on sets st to nullptr, and finalizing nullptr does nothing. Copying is
// off, since two owners would finalize the same statement twice.
struct StmtHandle {
  sqlite3_stmt* st = nullptr;
  StmtHandle() = default;
  StmtHandle(const StmtHandle&) = delete;
  StmtHandle& operator=(const StmtHandle&) = delete;
  ~StmtHandle() { sqlite3_finalize(st); }
};

// How one result column reads back.
struct Reader {
  // False for a computed column or one without a usable declaration. readValue then goes by the
  // type of each stored value and does not look at the other fields.
  bool known = false;
  ColumnType type = ColumnType::Text;
  bool pad = false;  // char(n): padded with blanks to n
  std::int32_t width = 0;
};

// Counts UTF-8 characters by leaving out the continuation bytes, which have the form 10xxxxxx. "é"
// is the two bytes C3 A9: C3 counts, A9 does not, which gives 1.
std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Turns one stored value into the Variant the caller sees. With a known Reader the declared type
// decides, and text found in a numeric column is handed back as text rather than refused; without
// one the stored type decides. NULL is settled first and is the same for both.
Variant readValue(sqlite3_stmt* st, int col, const Reader& r) {
  int t = sqlite3_column_type(st, col);
  if (t == SQLITE_NULL) return Variant::null();
  auto text = [&]() {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                       static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
  };
  auto blob = [&]() {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, col));
    return Bytes(p, p + sqlite3_column_bytes(st, col));
  };
  // Integers outside 32 bits go out as double: 2147483647 stays an int32, 2147483648 becomes
  // 2147483648.0. A double holds whole numbers exactly up to 2^53, so larger ones may lose their
  // last digits.
  auto integer = [&]() -> Variant {
    sqlite3_int64 v = sqlite3_column_int64(st, col);
    if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<std::int32_t>(v));
    return Variant(static_cast<double>(v));
  };
  if (!r.known) {
    switch (t) {
      case SQLITE_INTEGER:
        return integer();
      case SQLITE_FLOAT:
        return Variant(sqlite3_column_double(st, col));
      case SQLITE_BLOB:
        return Variant(blob());
      default: {
        std::string s = text();
        // The shape of a stored datetime such as 2024-03-01 09:30:00.000: 23 characters with '-'
        // at 4, ' ' at 10 and '.' at 19. The cheap test spares other texts the parse. A text that
        // has the shape but does not parse stays text.
        if (s.size() == 23 && s[4] == '-' && s[10] == ' ' && s[19] == '.') {
          if (auto ms = parseDateMillis(s)) return Variant(Date{millisToSerial(*ms)});
        }
        return Variant(std::move(s));
      }
    }
  }
  switch (r.type) {
    case ColumnType::Text: {
      if (t == SQLITE_INTEGER || t == SQLITE_FLOAT || t == SQLITE_TEXT) {
        std::string s = text();
        // The width counts characters, not bytes: "é" in a char(3) column is one character in two
        // bytes, gets two blanks and comes back as four bytes. A value at or over the width is
        // left as it is.
        if (r.pad) {
          std::size_t n = codePointCount(s);
          if (n < static_cast<std::size_t>(r.width))
            s.append(static_cast<std::size_t>(r.width) - n, ' ');
        }
        return Variant(std::move(s));
      }
      Bytes b = blob();
      return Variant(std::string(b.begin(), b.end()));
    }
    case ColumnType::Long:
      if (t == SQLITE_INTEGER) return integer();
      if (t == SQLITE_FLOAT) return Variant(sqlite3_column_double(st, col));
      return Variant(text());
    case ColumnType::Integer: {
      if (t != SQLITE_INTEGER) return Variant(text());
      sqlite3_int64 v = sqlite3_column_int64(st, col);
      // A value too large for 16 bits widens instead of wrapping: 32767 is an int16, 32768 goes
      // through integer() and becomes an int32.
      if (v >= INT16_MIN && v <= INT16_MAX) return Variant(static_cast<std::int16_t>(v));
      return integer();
    }
    case ColumnType::Double:
      if (t == SQLITE_TEXT) return Variant(text());
      return Variant(sqlite3_column_double(st, col));
    case ColumnType::Single:
      if (t == SQLITE_TEXT) return Variant(text());
      return Variant(static_cast<float>(sqlite3_column_double(st, col)));
    case ColumnType::Boolean:
      if (t == SQLITE_TEXT) return Variant(text());
      return Variant(sqlite3_column_int64(st, col) != 0);
    case ColumnType::Date: {
      // Text that does not parse as a date is returned unchanged, so a value that came into the
      // column some other way can still be read.
      if (t == SQLITE_TEXT) {
        std::string s = text();
        if (auto ms = parseDateMillis(s)) return Variant(Date{millisToSerial(*ms)});
        return Variant(std::move(s));
      }
      // A number in a date column counts days from a zero that lies two days after the zero of
      // Date: 0 becomes 2 and 10.5 becomes 12.5, the fraction being the time of day.
      return Variant(Date{sqlite3_column_double(st, col) + 2});
    }
    case ColumnType::Binary:
      if (t == SQLITE_BLOB) return Variant(blob());
      {
        std::string s = text();
        return Variant(Bytes(s.begin(), s.end()));
      }
  }
  return Variant::null();
}

// A failure SQLite reported, worded as the server words it.
DatabaseError mapSqliteError(sqlite3* db, int rc, const std::string& lastToken,
                             const std::string& verb) {
  // The message is read at once, since a later call on the connection may replace it; callers
  // therefore map an error before they finalize the statement. The result code is looked at first
  // and the wording after it, because missing names and syntax errors all arrive as plain
  // SQLITE_ERROR and differ in their text alone.
  std::string msg = db ? sqlite3_errmsg(db) : "";
  auto after = [&](std::string_view prefix) -> std::optional<std::string> {
    if (msg.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return msg.substr(prefix.size());
  };
  // Keeps what follows the last dot: "main.orders" becomes "orders", and a name without a dot
  // stays whole.
  auto lastPart = [](std::string s) {
    auto dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(dot + 1);
  };
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    return DatabaseError(code::kStatementError, "Lock request time out period exceeded.",
                         {{code::kStatementError, "Lock request time out period exceeded.", "HYT00",
                           1222, kErrorSource}});
  if (rc == SQLITE_INTERRUPT)
    return DatabaseError(kTimeoutCode, "Query timeout expired",
                         {{kTimeoutCode, "Query timeout expired", "HYT00", 0, kErrorSource}});
  if (rc == SQLITE_READONLY || rc == SQLITE_PERM || rc == SQLITE_AUTH) {
    std::string text = "Permission denied: the catalogue file cannot be written (" + msg + ").";
    return DatabaseError(code::kPermissionDenied, text,
                         {{code::kPermissionDenied, text, "42000", 229, kErrorSource}});
  }
  if (rc == SQLITE_CANTOPEN || rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT || rc == SQLITE_IOERR ||
      rc == SQLITE_FULL)
    return DatabaseError(code::kUnspecified, "[TarnEmbedded] " + msg);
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
    // SQLite puts the token inside quotes of its own, so a quoted name still has its quotes here.
    // They are taken off and a doubled quote inside becomes one: the token "a""b" reads as a"b.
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
  // SQLite names no token when the text ends too early, so the last token of the statement, given
  // by the caller, takes its place.
  if (msg == "incomplete input") return syntaxNear(lastToken);
  if (auto n = after("NOT NULL constraint failed: ")) {
    // The message ends in table.column: "orders.id" gives the table orders and the column id.
    auto dot = n->find('.');
    std::string table = n->substr(0, dot),
                column = dot == std::string::npos ? *n : n->substr(dot + 1);
    return statementError(515,
                          "Cannot insert the value NULL into column '" + column + "', table '" +
                              table + "'; column does not allow nulls. " +
                              (verb == "UPDATE" ? "UPDATE" : "INSERT") + " fails.",
                          "23000");
  }
  if (auto n = after("UNIQUE constraint failed: ")) {
    // For a key of several columns SQLite lists them all, as in "orders.id, orders.line"; the text
    // before the first dot is the table in either case.
    std::string table = n->substr(0, n->find('.'));
    return statementError(2627,
                          "Violation of PRIMARY KEY or UNIQUE constraint. Cannot insert "
                          "duplicate key in object 'dbo." +
                              table + "'.",
                          "23000");
  }
  if (msg.find("already exists") != std::string::npos) {
    // Takes what stands between the first space and " already exists". In "table orders already
    // exists" the space is at 5 and the tail starts at 12, which leaves the six characters from 6
    // on: orders. A message without that shape is used whole.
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
  // The phrase searched for is 21 characters long, so the column name begins at pos + 21.
  if (auto pos = msg.find(" has no column named "); pos != std::string::npos)
    return statementError(207, "Invalid column name '" + msg.substr(pos + 21) + "'.", "42S22");
  if (msg.find("values were supplied") != std::string::npos)
    return statementError(
        213, "Column name or number of supplied values does not match table definition.", "21S01");
  // A failure not recognized above keeps SQLite's own words, so it is still reported, only not as
  // the server would word it.
  return statementError(50000, msg, "HY000");
}

struct ResultData {
  // Tells a query from a data change. A query fills columns and rows and leaves affected at -1; a
  // data change sets affected and has no columns.
  bool rowset = false;
  std::vector<Column> columns;
  std::vector<std::vector<Variant>> rows;
  std::int64_t affected = -1;
};

class EmbeddedResults;

// The open SQLite connection, shared by the session and the results it handed out, and which of
// those results is still reading from a statement of its own.
struct Connection {
  sqlite3* db = nullptr;
  // Not an owner. A result enters itself here when it starts to stream and takes itself out in
  // release, which its destructor calls, so the pointer does not outlive the result.
  EmbeddedResults* active = nullptr;
  ~Connection() {
    // sqlite3_close_v2 puts off the real close until statements still open on the connection are
    // finalized, where sqlite3_close would refuse to close at all.
    if (db) sqlite3_close_v2(db);
  }
};

class EmbeddedResults : public Results {
 public:
  // A batch that produced nothing still gets one entry, with no rowset and affected at -1, so that
  // results_[current_] exists from the start.
  EmbeddedResults(std::vector<ResultData> results) : results_(std::move(results)) {
    if (results_.empty()) results_.emplace_back();
  }
  // A single query read as it is fetched; the first row has been stepped already.
  EmbeddedResults(std::shared_ptr<Connection> conn, sqlite3_stmt* st, std::vector<Reader> readers,
                  std::vector<Column> columns, bool hasRow)
      : conn_(std::move(conn)), stream_(st), readers_(std::move(readers)), pending_(hasRow) {
    ResultData r;
    r.rowset = true;
    r.columns = std::move(columns);
    results_.push_back(std::move(r));
    // Marks this result as the one that streams. execute has called settle before, so no other
    // result is still reading when the mark is set.
    conn_->active = this;
  }
  ~EmbeddedResults() override { release(); }

  bool hasRowset() const override { return results_[current_].rowset; }
  const std::vector<Column>& columns() const override { return results_[current_].columns; }
  bool fetch(std::vector<Variant>& row) override {
    // The streamed query is result 0 and is read from stream_ until it ends, fails or is buffered;
    // after that the rows in memory serve. Live rows do not move row_, so it is still 0 after
    // bufferRest and the buffered rows begin right where the caller stopped.
    if (stream_ && current_ == 0) return fetchLive(row);
    auto& r = results_[current_];
    if (row_ >= r.rows.size()) {
      if (failure_ && current_ == 0) {
        // The failure is moved out and cleared before the throw, so it is raised once; the next
        // fetch finds no rows and returns false.
        DatabaseError e = std::move(*failure_);
        failure_.reset();
        throw e;
      }
      return false;
    }
    // The row is moved out of the buffer, not copied, so a stored row can be handed out one time.
    row = std::move(r.rows[row_++]);
    return true;
  }
  std::int64_t rowsAffected() const override { return results_[current_].affected; }
  bool nextResult() override {
    // Going on gives up the rest of the current result: unread live rows go with their statement,
    // and a failure kept for the buffered ones is dropped with them.
    release();
    failure_.reset();
    if (current_ + 1 >= results_.size()) return false;
    ++current_;
    row_ = 0;
    return true;
  }

  // The session is about to run something else. A statement still being read keeps its read
  // transaction, and with it a snapshot that other sessions' commits have left behind: a write
  // from that snapshot cannot wait its turn and fails at once. So what is left is read into
  // memory now, exactly as it would have been fetched, and the statement is let go.
  void bufferRest() {
    if (!stream_) return;
    // fetchLive lets the statement go both at its end and on failure, so whichever way the loop
    // below ends, stream_ is null and the connection has no active result.
    auto& rows = results_[0].rows;
    std::vector<Variant> row;
    try {
      while (fetchLive(row)) rows.push_back(std::move(row));
    } catch (const DatabaseError& e) {
      // Raised when the caller reaches it, after the rows read before it.
      failure_ = e;
    }
  }

 private:
  // A row that has been stepped already (pending_) is read without another step. Stepping first
  // would lose the first row, which streamQuery had to fetch to learn the column types.
  bool fetchLive(std::vector<Variant>& row) {
    if (!pending_) {
      int rc = sqlite3_step(stream_);
      if (rc == SQLITE_DONE) {
        release();
        return false;
      }
      if (rc != SQLITE_ROW) {
        // Mapped before release, because finalizing the statement may replace the message that the
        // mapping reads.
        DatabaseError e = mapSqliteError(
            conn_->db, rc == SQLITE_ERROR ? sqlite3_errcode(conn_->db) : rc, "", "SELECT");
        release();
        throw e;
      }
    }
    pending_ = false;
    // The size is set on each call, because bufferRest moves the vector away after each row and
    // hands it back empty.
    row.resize(readers_.size());
    for (std::size_t c = 0; c < readers_.size(); ++c)
      row[c] = readValue(stream_, static_cast<int>(c), readers_[c]);
    return true;
  }

  void release() {
    if (!stream_) return;
    sqlite3_finalize(stream_);
    stream_ = nullptr;
    if (conn_->active == this) conn_->active = nullptr;
  }

  std::vector<ResultData> results_;
  std::size_t current_ = 0, row_ = 0;
  std::shared_ptr<Connection> conn_;
  sqlite3_stmt* stream_ = nullptr;
  std::vector<Reader> readers_;
  bool pending_ = false;
  std::optional<DatabaseError> failure_;  // what stopped the buffered rows of the first result
};

// The variables and settings of one running batch or procedure. A procedure call gets a new one,
// so the body does not see the caller's variables and its RETURN ends that body alone.
// execProcedure hands depth and rowcount down; changes to them do not come back up.
struct Frame {
  std::map<std::string, SqlValue> vars;  // lower-case names with '@'
  std::map<std::string, ColumnInfo> types;
  std::int64_t rowcount = 0;
  bool returned = false;
  int depth = 0;
};

// Gives the form used as key for variables and tables. The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which the bytes of non-ASCII text can be.
std::string lowerText(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Runs batches on one SQLite connection. execute compiles the text, translates its statements for
// the current generation of the schema and runs them; as SchemaSource the session also answers the
// translator's questions about tables through table(). A new batch or a change of transaction
// calls settle first, which moves a result still streaming into memory.
class EmbeddedSession : public Session, public SchemaSource {
 public:
  explicit EmbeddedSession(const std::string& file) : conn_(std::make_shared<Connection>()) {
    int rc =
        sqlite3_open_v2(file.c_str(), &conn_->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually gives back a handle even when the open fails, so the message can be read from
    // it; without a handle there was no memory for one. conn_ is built by now and closes the
    // handle as the exception leaves the constructor.
    if (rc != SQLITE_OK) {
      std::string msg = conn_->db ? sqlite3_errmsg(conn_->db) : "out of memory";
      throw DatabaseError(code::kUnspecified,
                          "[TarnEmbedded] Cannot open the database file '" + file + "': " + msg);
    }
    db_ = conn_->db;
    // With extended codes off a failure arrives as its basic code, SQLITE_BUSY rather than
    // SQLITE_BUSY_SNAPSHOT for one, and so matches the comparisons in mapSqliteError.
    sqlite3_extended_result_codes(db_, 0);
    // A double-quoted word is always a name, never a string that SQLite guesses at.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // Several pages or programs may use the file at once: wait for each other's writes.
    sqlite3_busy_timeout(db_, 30000);
    registerFunctions(db_);
    // registerFunctions is given the connection alone; these two query the session's catalog and
    // so get the session as their user data.
    sqlite3_create_function(db_, "tsql_object_id", 1, SQLITE_UTF8, this, fnObjectId, nullptr,
                            nullptr);
    sqlite3_create_function(db_, "tsql_objectproperty", 2, SQLITE_UTF8, this, fnObjectProperty,
                            nullptr, nullptr);
    // onProgress is asked after about every 10000 instructions of SQLite's virtual machine. When
    // it returns 1 the statement stops with SQLITE_INTERRUPT, which mapSqliteError turns into the
    // timeout error. Waiting for a lock runs no such instructions and is bounded by the busy
    // timeout instead.
    sqlite3_progress_handler(db_, 10000, onProgress, this);
    char* err = nullptr;
    // A statement reported as committed must survive a power cut too, as it would on the server:
    // the write-ahead log is synced at every commit.
    rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                      &err);
    sqlite3_free(err);
    err = nullptr;
    // The catalog is created with IF NOT EXISTS, so an existing one is left as it is. A file that
    // is not a database shows itself here rather than at the open, because SQLite does not read
    // the file until it is first used.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, kCatalogDdl, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw DatabaseError(code::kUnspecified, "[TarnEmbedded] The file '" + file +
                                                  "' cannot be used as a database: " + msg);
    }
  }

  // prepared_ holds plain pointers, which the map's own destructor would not finalize.
  ~EmbeddedSession() override { clearPrepared(); }

  // ---- Session ------------------------------------------------------------------------------

  std::unique_ptr<Results> execute(std::string_view text) override {
    requireOpen();
    // Comes before the deadline is set, so the time to read an earlier result to its end is not
    // charged to this batch.
    settle();
    deadline_ = timeout_ > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(timeout_)
                             : std::chrono::steady_clock::time_point::max();
    // Clears the deadline on leaving, by an exception too. Otherwise a commit or a catalog read
    // started later could be interrupted by a deadline already past. The remaining rows of a
    // streamed query are fetched after this point and so run without a deadline.
    struct ClearDeadline {
      EmbeddedSession* s;
      ~ClearDeadline() { s->deadline_ = std::chrono::steady_clock::time_point::max(); }
    } clear{this};
    // Has to come before any translation: it may empty tables_ and change the generation that
    // sqlOf compares with.
    refreshGeneration();
    std::shared_ptr<Batch> batch = compiled(text);
    // The common case, one query: its rows are read as they are fetched.
    if (batch->statements.size() == 1 && batch->statements[0]->kind == Stmt::Kind::Sql &&
        batch->statements[0]->query) {
      Frame frame;
      return streamQuery(*batch, *batch->statements[0], frame);
    }
    // Results are collected whole and returned at the end. When a statement fails, the exception
    // leaves here and the results before it are not returned, though their changes stay in the
    // file unless a transaction is rolled back.
    std::vector<ResultData> results;
    Frame frame;
    run(*batch, batch->statements, frame, results);
    return std::make_unique<EmbeddedResults>(std::move(results));
  }

  void beginTransaction() override {
    requireOpen();
    settle();
    // Autocommit is on while no transaction is open, so zero means that one is running already;
    // SQLite does not nest BEGIN.
    if (!sqlite3_get_autocommit(db_))
      throw statementError(3902, "Only one transaction can be active on this session.", "HY000");
    // IMMEDIATE takes the write lock now and waits for it up to the busy timeout. A plain BEGIN
    // would take it at the first write, when a snapshot already read from can make that write fail
    // without waiting.
    exec("BEGIN IMMEDIATE");
  }
  void commit() override {
    requireOpen();
    settle();
    if (sqlite3_get_autocommit(db_))
      throw statementError(
          3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.", "25000");
    exec("COMMIT");
  }
  void rollback() override {
    requireOpen();
    settle();
    if (sqlite3_get_autocommit(db_))
      throw statementError(
          3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.",
          "25000");
    exec("ROLLBACK");
    forgetRolledBackDefinitions();
  }
  // A statement waits for another program's lock as long as it may run at all.
  void setCommandTimeout(int seconds) override {
    // The next execute turns this into its deadline. 5 seconds also sets a lock wait of 5000 ms;
    // zero or less means no deadline and a wait of up to 600000 ms, ten minutes.
    timeout_ = seconds;
    if (db_) sqlite3_busy_timeout(db_, seconds > 0 ? seconds * 1000 : 600000);
  }
  void close() override {
    if (!db_) return;
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // The kept statements are finalized while the connection is still there. A result that is
    // still streaming has its own share in conn_, so the connection itself closes when that result
    // goes too.
    clearPrepared();
    schemaStmt_.reset();
    db_ = nullptr;
    conn_.reset();
  }

  // ---- SchemaSource -------------------------------------------------------------------------

  const TableInfo* table(std::string_view name) override {
    // Finds a declaration without regard to case. Names with '#' are looked up among this
    // session's temporary tables, others in tables_, then in the engine's catalog, then in
    // SQLite's own declaration; nullptr means that there is no such table. A pointer into tables_
    // goes stale when refreshGeneration or schemaChanged clears it, so callers copy what they
    // still need after a change of the schema.
    std::string key = lowerText(name);
    if (!key.empty() && key[0] == '#') {
      auto it = temp_.find(key);
      return it == temp_.end() ? nullptr : &it->second;
    }
    auto it = tables_.find(key);
    // An entry without columns records that the name was not found, which spares a missing table
    // the same lookups until the cache is next cleared.
    if (it != tables_.end()) return it->second.columns.empty() ? nullptr : &it->second;
    TableInfo info;
    {
      StmtHandle h;
      prepare(h,
              "SELECT name, type, width, is_identity, is_nullable FROM __tarn_columns WHERE tbl = "
              "?1 ORDER BY ord");
      sqlite3_bind_text(h.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      while (rowFound(h.st)) {
        ColumnInfo c;
        c.name = reinterpret_cast<const char*>(sqlite3_column_text(h.st, 0));
        c.type = reinterpret_cast<const char*>(sqlite3_column_text(h.st, 1));
        c.width = sqlite3_column_int(h.st, 2);
        c.identity = sqlite3_column_int(h.st, 3) != 0;
        c.nullable = sqlite3_column_int(h.st, 4) != 0;
        info.columns.push_back(std::move(c));
      }
    }
    if (!info.columns.empty()) {
      StmtHandle h;
      prepare(h, "SELECT name FROM __tarn_objects WHERE name = ?1");
      sqlite3_bind_text(h.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      // The name as it was created, whatever case the caller used; messages and generated SQL take
      // it from here.
      info.name = rowFound(h.st) ? reinterpret_cast<const char*>(sqlite3_column_text(h.st, 0))
                                 : std::string(name);
    } else {
      // A view or a table made outside the engine: its SQLite declaration.
      StmtHandle h;
      // For an unknown name this returns no rows. The columns then stay empty, which makes the
      // entry stored below the one that means not found.
      prepare(h, "SELECT name, type, \"notnull\" FROM pragma_table_info(?1)");
      sqlite3_bind_text(h.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      while (rowFound(h.st)) {
        ColumnInfo c;
        c.name = reinterpret_cast<const char*>(sqlite3_column_text(h.st, 0));
        // The declared type is matched by the parts it contains: "INTEGER" gives bigint, "REAL"
        // float and "TEXT" varchar. No type at all, as for a computed column of a view, gives
        // sql_variant, which readersFor leaves to the type of each value.
        std::string t = lowerText(reinterpret_cast<const char*>(sqlite3_column_text(h.st, 1)));
        c.type = t.find("int") != std::string::npos    ? "bigint"
                 : t.find("blob") != std::string::npos ? "varbinary"
                 : t.find("real") != std::string::npos ? "float"
                 : t.empty()                           ? "sql_variant"
                                                       : "varchar";
        c.nullable = sqlite3_column_int(h.st, 2) == 0;
        info.columns.push_back(std::move(c));
      }
      info.name = std::string(name);
    }
    auto& slot = tables_[key];
    slot = std::move(info);
    return slot.columns.empty() ? nullptr : &slot;
  }

 private:
  // ---- plumbing -----------------------------------------------------------------------------

  // Results still reading from a statement of this session are read to their end first, so
  // that what runs next starts from the file as it is now and waits for other writers in turn.
  void settle() {
    if (conn_->active) conn_->active->bufferRest();
  }

  void requireOpen() const {
    if (!db_)
      throw DatabaseError(code::kObjectClosed,
                          "Operation is not allowed when the object is closed.");
  }

  static int onProgress(void* self) {
    auto* s = static_cast<EmbeddedSession*>(self);
    return std::chrono::steady_clock::now() > s->deadline_ ? 1 : 0;
  }

  // For the session's own statements, which have no batch token to name in an error; prepareStmt
  // does the same for the statements of a batch.
  void prepare(StmtHandle& h, const std::string& sql) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &h.st, nullptr) !=
        SQLITE_OK)
      throw mapError(sqlite3_errcode(db_), "");
  }

  // The text sqlite3_exec hands back is freed unread, because mapError takes the message from the
  // connection.
  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) throw mapError(rc, "");
  }

  // Another program may change a table of the file; its schema version is read again when the
  // last look is older than a moment (reading it takes a lock of its own, too dear for each
  // statement). This session's own changes are seen at once (schemaChanged).
  void refreshGeneration(bool force = false) {
    auto now = std::chrono::steady_clock::now();
    if (!force && schemaStmt_ && now - lastSchemaCheck_ < std::chrono::milliseconds(250)) return;
    lastSchemaCheck_ = now;
    if (!schemaStmt_) {
      schemaStmt_ = std::make_unique<StmtHandle>();
      prepare(*schemaStmt_, "PRAGMA schema_version");
    }
    sqlite3_reset(schemaStmt_->st);
    std::uint64_t version = 0;
    if (sqlite3_step(schemaStmt_->st) == SQLITE_ROW)
      version = static_cast<std::uint64_t>(sqlite3_column_int64(schemaStmt_->st, 0));
    // This second reset ends the read that the step began. Left open, it would hold the connection
    // to the file as it was at this moment.
    sqlite3_reset(schemaStmt_->st);
    // Two counters in one number: version 5 and tempGeneration_ 3 give 5 * 1048576 ^ 3 = 5242883.
    // The shift keeps the low 20 bits free for this session's own changes, so a step of either
    // counter shows.
    std::uint64_t gen = (version << 20) ^ tempGeneration_;
    if (gen != generation_) {
      // A new generation_ makes sqlOf translate a statement again when it next meets it. tables_
      // has to go at the same moment, or that translation would be made from the old declarations.
      generation_ = gen;
      tables_.clear();
    }
  }

  void schemaChanged() {
    tables_.clear();
    // Counted up even when the file's schema version stays the same, as it does for temporary
    // tables. Without it sqlOf would go on using translations made for the former set of tables.
    ++tempGeneration_;
    refreshGeneration(true);
  }

  // A text is kept compiled from the second time it is sent: one-off statements (an insert with
  // its own values) would only push the repeated ones out.
  std::shared_ptr<Batch> compiled(std::string_view text) {
    // The first sending leaves only a hash in seen_, the second is parsed again and kept, and from
    // the third on the batch comes from cache_. Two texts with the same hash merely get one of
    // them kept a sending early, since cache_ compares the text itself. When parseBatch raises,
    // nothing is noted.
    auto it = cache_.find(text);
    if (it != cache_.end()) return it->second;
    std::shared_ptr<Batch> batch = parseBatch(text);
    std::size_t h = std::hash<std::string_view>{}(text);
    if (seen_.count(h)) {
      // A full cache is emptied at one stroke rather than entry by entry. Batches in use stay
      // alive, because the code that runs them holds a shared_ptr of its own.
      if (cache_.size() >= 256) cache_.clear();
      cache_.emplace(std::string(text), batch);
    } else {
      if (seen_.size() >= 4096) seen_.clear();
      seen_.insert(h);
    }
    return batch;
  }

  DatabaseError mapError(int rc, const std::string& lastToken, const std::string& verb = "") {
    return mapSqliteError(db_, rc, lastToken, verb);
  }

  std::string lastTokenOf(const Batch& batch, const Stmt& s) const {
    // The end is one past the last token, so the last one is at end - 1; an end of 0 has no token
    // to show.
    std::size_t e = s.range.end;
    if (e == 0) return "";
    return tokenDisplay(batch.tokens[e - 1]);
  }

  // ---- running statements -------------------------------------------------------------------

  const std::string& sqlOf(const Batch& batch, const Stmt& s) {
    // The translation is kept in the statement and made again when the generation has moved, since
    // it rests on the declarations that table() gave. For an INSERT the literals go to s.literals,
    // from where runData binds them, so inserts that differ in their values alone can share one
    // prepared statement.
    if (s.translatedFor != generation_) {
      s.literals.clear();
      s.sql = translateStatement(
          batch, s, *this, &s.assigned,
          s.kind == Stmt::Kind::Sql && s.verb == "INSERT" ? &s.literals : nullptr);
      s.translatedFor = generation_;
    }
    return s.sql;
  }

  // Fills the parameters by name. Numbered ones such as ?1 take the statement's literals, names
  // that begin with @__ the session's own values, and the rest the variables of the frame. The @__
  // names must be dealt with before the lookup in vars, which would report them as undeclared.
  void bindAll(sqlite3_stmt* st, Frame& frame, const std::vector<Literal>* literals = nullptr) {
    int n = sqlite3_bind_parameter_count(st);
    for (int k = 1; k <= n; ++k) {
      const char* name = sqlite3_bind_parameter_name(st, k);
      if (!name) continue;
      if (name[0] == '?') {
        // The numbers count from 1 and the list from 0, so ?3 is literal 2. A number without a
        // literal is passed over and stays NULL, SQLite's value for a parameter that was not
        // bound.
        std::size_t idx = static_cast<std::size_t>(std::atoi(name + 1)) - 1;
        if (!literals || idx >= literals->size()) continue;
        const Literal& lit = (*literals)[idx];
        switch (lit.type) {
          case Literal::Integer:
            sqlite3_bind_int64(st, k, lit.i);
            break;
          case Literal::Real:
            sqlite3_bind_double(st, k, lit.d);
            break;
          case Literal::Text:
            // With SQLITE_STATIC SQLite reads the bytes in place instead of copying them. They
            // belong to the statement's literals, and runData clears the bindings again before it
            // returns.
            sqlite3_bind_text(st, k, lit.text.data(), static_cast<int>(lit.text.size()),
                              SQLITE_STATIC);
            break;
          case Literal::Blob:
            sqlite3_bind_blob(st, k, lit.text.data(), static_cast<int>(lit.text.size()),
                              SQLITE_STATIC);
            break;
        }
        continue;
      }
      std::string key = name;
      if (key.rfind("@__", 0) == 0) {
        SqlValue v;
        std::string what = key.substr(3);
        if (what == "identity") {
          // v starts as NULL, so @@identity reads NULL until this session has inserted into a
          // table with an identity column.
          if (lastIdentity_) {
            v.type = SQLITE_INTEGER;
            v.i = *lastIdentity_;
          }
        } else if (what == "rowcount") {
          v.type = SQLITE_INTEGER;
          v.i = lastRowcount_;
        } else if (what == "error") {
          // i keeps its 0, so @@error reads 0 wherever it is used: a failing statement raises an
          // exception and ends the batch, and none after it could ask.
          v.type = SQLITE_INTEGER;
        } else if (what == "trancount") {
          v.type = SQLITE_INTEGER;
          v.i = sqlite3_get_autocommit(db_) ? 0 : 1;
        } else {
          throw unsupported("the function @@" + what);
        }
        bindValue(st, k, v);
        continue;
      }
      // The name is looked up as it stands in the SQL while the keys of vars are in lower case, so
      // the translated text must carry variables in lower case.
      auto it = frame.vars.find(key);
      if (it == frame.vars.end())
        throw statementError(137, "Must declare the scalar variable \"" + key + "\".", "42000");
      bindValue(st, k, it->second);
    }
  }

  void prepareStmt(StmtHandle& h, const std::string& sql, const Batch& batch, const Stmt& s) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &h.st, nullptr) !=
        SQLITE_OK)
      throw mapError(sqlite3_errcode(db_), lastTokenOf(batch, s), s.verb);
  }

  // Works out for each column how to read it (Reader) and how to describe it to the caller
  // (Column). A column that comes straight from a declared table takes both from its declaration.
  // Any other is described by its value in the first row, and its Reader stays unknown, so that
  // later values are read by their own types.
  std::vector<Reader> readersFor(sqlite3_stmt* st, std::vector<Column>& columns, bool hasRow) {
    int n = sqlite3_column_count(st);
    std::vector<Reader> readers(static_cast<std::size_t>(n));
    columns.resize(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
      Column& col = columns[static_cast<std::size_t>(c)];
      Reader& r = readers[static_cast<std::size_t>(c)];
      const char* name = sqlite3_column_name(st, c);
      // The translator names every column as the server does (a computed one without an alias
      // has an empty name).
      col.name = name ? name : "";
      // SQLite reports the table and column a result column comes from, also through an alias or a
      // view, and null for an expression. Columns of the engine's own catalog are left to the type
      // of their values.
      const char* tbl = sqlite3_column_table_name(st, c);
      const char* origin = sqlite3_column_origin_name(st, c);
      const ColumnInfo* info = nullptr;
      if (tbl && origin && std::strncmp(tbl, "__tarn_", 7) != 0) {
        if (const TableInfo* t = table(tbl)) info = t->find(origin);
      }
      if (info && info->type != "sql_variant") {
        r.known = true;
        r.type = columnTypeOf(*info);
        r.width = info->width;
        // Of the declared types char and nchar alone are padded on reading; a width of 0 or less
        // turns the padding off.
        r.pad = (info->type == "char" || info->type == "nchar") && info->width > 0;
        col.type = r.type;
        col.definedSize = definedSizeOf(*info);
        continue;
      }
      // Without a row there is no value to go by, and such a column is described as text of size
      // 8000. A NULL in the first row leads to the same description.
      int t = hasRow ? sqlite3_column_type(st, c) : SQLITE_TEXT;
      switch (t) {
        case SQLITE_INTEGER:
          col.type = ColumnType::Long;
          col.definedSize = 4;
          break;
        case SQLITE_FLOAT:
          col.type = ColumnType::Double;
          col.definedSize = 8;
          break;
        case SQLITE_BLOB:
          col.type = ColumnType::Binary;
          col.definedSize = 8000;
          break;
        default: {
          col.type = ColumnType::Text;
          col.definedSize = 8000;
          if (hasRow && t == SQLITE_TEXT) {
            const char* s = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            std::string_view v(s, static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
            // The same test as in readValue. The two must stay alike, or a column described as a
            // date would hand out text in its first row.
            if (v.size() == 23 && v[4] == '-' && v[10] == ' ' && v[19] == '.' &&
                parseDateMillis(v)) {
              col.type = ColumnType::Date;
              col.definedSize = 8;
            }
          }
        }
      }
    }
    return readers;
  }

  std::unique_ptr<Results> streamQuery(const Batch& batch, const Stmt& s, Frame& frame) {
    const std::string& sql = sqlOf(batch, s);
    StmtHandle h;
    prepareStmt(h, sql, batch, s);
    bindAll(h.st, frame);
    // The first step is taken here and not at the first fetch, so that a failure comes out of
    // execute and readersFor has a row to look at. The result gets that row as pending.
    int rc = sqlite3_step(h.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      throw mapError(rc == SQLITE_ERROR ? sqlite3_errcode(db_) : rc, lastTokenOf(batch, s), s.verb);
    std::vector<Column> columns;
    auto readers = readersFor(h.st, columns, rc == SQLITE_ROW);
    sqlite3_stmt* st = h.st;
    // The statement passes to the result, so h must let go of it or it would be finalized on
    // return.
    h.st = nullptr;
    return std::make_unique<EmbeddedResults>(conn_, st, std::move(readers), std::move(columns),
                                             rc == SQLITE_ROW);
  }

  int stepChecked(sqlite3_stmt* st, const Batch& batch, const Stmt& s) {
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      int code = rc == SQLITE_ERROR ? sqlite3_errcode(db_) : rc;
      throw mapError(code, lastTokenOf(batch, s), s.verb);
    }
    return rc;
  }

  void runSql(const Batch& batch, const Stmt& s, Frame& frame, std::vector<ResultData>& results) {
    const std::string& sql = sqlOf(batch, s);
    // Refused rather than ignored: without this the statement would change more rows than the
    // limit in force allows.
    if (frame.rowcount > 0 && !s.query && s.kind == Stmt::Kind::Sql)
      throw unsupported("SET ROWCOUNT with " + s.verb + " statements");
    if (s.kind == Stmt::Kind::Sql && !s.query) return runData(batch, s, sql, frame, results);
    StmtHandle h;
    prepareStmt(h, sql, batch, s);
    bindAll(h.st, frame);
    if (s.kind == Stmt::Kind::SelectAssign) {
      std::vector<std::string> names = s.assigned;
      int rc;
      std::int64_t count = 0;
      // Each row is assigned in turn, so the last one read wins, and with no rows the variables
      // keep their values. Under SET ROWCOUNT 2 the loop ends after the second row.
      while ((rc = stepChecked(h.st, batch, s)) == SQLITE_ROW) {
        ++count;
        for (std::size_t k = 0; k < names.size(); ++k)
          assign(frame, names[k], columnValue(h.st, static_cast<int>(k)));
        if (frame.rowcount > 0 && count >= frame.rowcount) break;
      }
      lastRowcount_ = count;
      return;
    }
    if (sqlite3_column_count(h.st) > 0) {
      ResultData r;
      r.rowset = true;
      // One step comes before readersFor, because a column without a declaration is described by
      // its value in the first row.
      int rc = stepChecked(h.st, batch, s);
      auto readers = readersFor(h.st, r.columns, rc == SQLITE_ROW);
      while (rc == SQLITE_ROW) {
        std::vector<Variant> row(readers.size());
        for (std::size_t c = 0; c < readers.size(); ++c)
          row[c] = readValue(h.st, static_cast<int>(c), readers[c]);
        r.rows.push_back(std::move(row));
        // Tested after the row is stored and before the next step, so a limit of 2 stores two rows
        // and does not step to a third. Zero means no limit.
        if (frame.rowcount > 0 && static_cast<std::int64_t>(r.rows.size()) >= frame.rowcount) break;
        rc = stepChecked(h.st, batch, s);
      }
      lastRowcount_ = static_cast<std::int64_t>(r.rows.size());
      results.push_back(std::move(r));
      return;
    }
    throw unsupported("a statement that is neither a query nor a data change");
  }

  // INSERT, UPDATE and DELETE: their prepared statements are kept by text, so that repeated
  // shapes (an insert per row) skip SQLite's parser.
  void runData(const Batch& batch, const Stmt& s, const std::string& sql, Frame& frame,
               std::vector<ResultData>& results) {
    sqlite3_stmt* st = nullptr;
    // The key is the translated SQL. A kept statement can outlive a change of the schema, because
    // SQLite prepares statements from sqlite3_prepare_v2 again by itself when it steps them.
    auto it = prepared_.find(sql);
    if (it != prepared_.end()) {
      st = it->second;
    } else {
      StmtHandle h;
      prepareStmt(h, sql, batch, s);
      // Emptied before the new statement goes in, so that the one about to run is not finalized
      // with the others.
      if (prepared_.size() >= 64) clearPrepared();
      st = h.st;
      h.st = nullptr;
      prepared_.emplace(sql, st);
    }
    // Runs on failure too. The reset ends the statement so that it holds no lock until its next
    // use, and clearing the bindings drops the pointers to literals that were bound in place.
    struct Reset {
      sqlite3_stmt* st;
      ~Reset() {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
      }
    } reset{st};
    bindAll(st, frame, &s.literals);
    stepChecked(st, batch, s);
    ResultData r;
    r.affected = sqlite3_changes(db_);
    // Set under SET NOCOUNT ON as well: @@rowcount goes on working, and only the entry in results
    // is left out.
    lastRowcount_ = r.affected;
    recordIdentity(batch, s);
    // SET NOCOUNT ON: the statement's count is not reported.
    if (!nocount_) results.push_back(std::move(r));
  }

  void recordIdentity(const Batch& batch, const Stmt& s) {
    // An INSERT that added no row leaves @@identity as it was; SQLite's last rowid would still be
    // that of an earlier insert.
    if (lastRowcount_ <= 0) return;
    if (s.verb == "INSERT") {
      // @@identity: the last identity value this session inserted.
      std::size_t i = s.range.begin + 1;
      if (batch.tokens[i].isWord("INTO")) ++i;
      std::string tname;
      // Walks a dotted name and keeps its last part: for INSERT INTO dbo.orders, tname is first
      // dbo, then the '.' moves i on by two tokens and tname becomes orders.
      while (batch.tokens[i].kind == TokenKind::Word || batch.tokens[i].kind == TokenKind::Name) {
        tname = batch.tokens[i].text;
        if (!batch.tokens[i + 1].isOp(".")) break;
        i += 2;
      }
      // An identity column is created as INTEGER PRIMARY KEY, which in SQLite is the rowid itself,
      // so the last rowid is the identity value. For a table without one the rowid means nothing
      // to the batch and lastIdentity_ stays.
      if (const TableInfo* t = table(tname)) {
        for (const auto& c : t->columns)
          if (c.identity) lastIdentity_ = sqlite3_last_insert_rowid(db_);
      }
    }
  }

  // Tables created inside a transaction that was rolled back are gone again.
  void forgetRolledBackDefinitions() {
    // Compares temp_ with the temporary tables SQLite still has. erase returns the next entry, so
    // the iterator is moved on in the other branch alone.
    for (auto it = temp_.begin(); it != temp_.end();) {
      StmtHandle h;
      prepare(h, "SELECT 1 FROM sqlite_temp_master WHERE type = 'table' AND name = ?1");
      sqlite3_bind_text(h.st, 1, it->second.name.data(), static_cast<int>(it->second.name.size()),
                        SQLITE_TRANSIENT);
      if (rowFound(h.st))
        ++it;
      else
        it = temp_.erase(it);
    }
    schemaChanged();
  }

  void clearPrepared() {
    for (auto& [text, st] : prepared_) sqlite3_finalize(st);
    prepared_.clear();
  }

  // A variable holds values of its declared type: a datetime variable a stored datetime, a
  // binary(16) one exactly 16 bytes.
  void assign(Frame& frame, const std::string& name, SqlValue v) {
    // The value goes through a SELECT with the same storeConversion that a column default gets, so
    // a variable holds what a column of its type would. NULL skips the conversion, and a name that
    // was not declared is refused.
    std::string key = lowerText(name);
    auto it = frame.vars.find(key);
    if (it == frame.vars.end())
      throw statementError(137, "Must declare the scalar variable \"" + name + "\".", "42000");
    auto type = frame.types.find(key);
    if (type != frame.types.end() && v.type != SQLITE_NULL) {
      std::string sql = "SELECT " + storeConversion(type->second, "?1");
      StmtHandle h;
      prepare(h, sql);
      bindValue(h.st, 1, v);
      int rc = sqlite3_step(h.st);
      if (rc != SQLITE_ROW) throw mapError(rc == SQLITE_ERROR ? sqlite3_errcode(db_) : rc, "");
      v = columnValue(h.st, 0);
    }
    it->second = std::move(v);
  }

  // Evaluates an expression with the frame's variables; `conversion` applies a declared type.
  SqlValue evaluate(const Batch& batch, Range range, Frame& frame,
                    const ColumnInfo* type = nullptr) {
    // The expression runs as a SELECT of one row, so SQLite does the arithmetic and calls the
    // functions. columnValue copies the value out before h finalizes the statement.
    std::string expr = translateExpression(batch, range, *this);
    if (type) expr = storeConversion(*type, expr);
    StmtHandle h;
    std::string sql = "SELECT " + expr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &h.st, nullptr) != SQLITE_OK)
      throw mapError(sqlite3_errcode(db_),
                     range.end > 0 ? tokenDisplay(batch.tokens[range.end - 1]) : "");
    bindAll(h.st, frame);
    int rc = sqlite3_step(h.st);
    if (rc != SQLITE_ROW) throw mapError(rc == SQLITE_ERROR ? sqlite3_errcode(db_) : rc, "");
    return columnValue(h.st, 0);
  }

  void run(const Batch& batch, const std::vector<std::unique_ptr<Stmt>>& stmts, Frame& frame,
           std::vector<ResultData>& results) {
    // A RETURN ends the list through frame.returned. First in the batch is index 0 of the batch's
    // own list; statements inside an IF or a block get false from runOne, and createProcedure
    // refuses them for it.
    for (std::size_t k = 0; k < stmts.size() && !frame.returned; ++k)
      runOne(batch, *stmts[k], frame, results, k == 0 && &stmts == &batch.statements);
  }

  void runOne(const Batch& batch, const Stmt& s, Frame& frame, std::vector<ResultData>& results,
              bool firstInBatch) {
    switch (s.kind) {
      case Stmt::Kind::Sql:
      case Stmt::Kind::SelectAssign:
        return runSql(batch, s, frame, results);
      case Stmt::Kind::If: {
        std::string cond = translateExpression(batch, s.cond, *this);
        // A condition that comes out as NULL counts as not met: CASE then takes its ELSE and gives
        // 0, so a comparison with NULL leads to the ELSE branch.
        std::string sql = "SELECT CASE WHEN " + cond + " THEN 1 ELSE 0 END";
        StmtHandle h;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &h.st, nullptr) != SQLITE_OK)
          throw mapError(sqlite3_errcode(db_), tokenDisplay(batch.tokens[s.cond.end - 1]));
        bindAll(h.st, frame);
        int rc = sqlite3_step(h.st);
        if (rc != SQLITE_ROW) throw mapError(rc == SQLITE_ERROR ? sqlite3_errcode(db_) : rc, "");
        bool yes = sqlite3_column_int(h.st, 0) != 0;
        // Finalized before the branch runs and not at the end of the scope: a SELECT still open
        // would make a DROP TABLE in the branch fail as locked and would hold on to an older
        // snapshot of the file.
        sqlite3_finalize(h.st);
        h.st = nullptr;
        if (yes) return runOne(batch, *s.thenStmt, frame, results, false);
        if (s.elseStmt) return runOne(batch, *s.elseStmt, frame, results, false);
        return;
      }
      case Stmt::Kind::Block:
        for (const auto& inner : s.body) {
          // The flag stays set after a RETURN, so the lists around this block stop as well.
          if (frame.returned) break;
          runOne(batch, *inner, frame, results, false);
        }
        return;
      case Stmt::Kind::SetRowcount: {
        SqlValue v = evaluate(batch, s.cond, frame);
        // A fraction is cut off, so 2.9 gives 2. NULL and text leave d at 0, which lifts the
        // limit, as a negative number does on the next line.
        frame.rowcount = v.type == SQLITE_INTEGER ? v.i : static_cast<std::int64_t>(v.d);
        if (frame.rowcount < 0) frame.rowcount = 0;
        return;
      }
      case Stmt::Kind::Declare:
        for (std::size_t k = 0; k < s.names.size(); ++k) {
          // Compared in lower case, so @Id and @ID are one variable and the second declaration is
          // refused. A new variable starts as NULL.
          std::string key = lowerText(s.names[k]);
          if (frame.vars.count(key))
            throw statementError(134, "The variable name '" + s.names[k] +
                                          "' has already been declared. Variable names must be "
                                          "unique within a query batch or stored procedure.");
          frame.vars[key] = SqlValue{};
          frame.types[key] = s.varTypes[k];
        }
        return;
      case Stmt::Kind::SetVar: {
        std::string key = lowerText(s.name);
        auto t = frame.types.find(key);
        SqlValue v = evaluate(batch, s.cond, frame, t == frame.types.end() ? nullptr : &t->second);
        return assign(frame, s.name, std::move(v));
      }
      case Stmt::Kind::Return:
        frame.returned = true;
        return;
      case Stmt::Kind::NoOp:
        // A setting of the session and not of the frame, so it lasts beyond the batch or procedure
        // that made it.
        if (s.name == "NOCOUNT") nocount_ = !s.negate;
        return;
      case Stmt::Kind::BeginTran:
        // Transaction statements in a batch go through the same methods that the program calls,
        // with the same checks for a transaction that is or is not open.
        return beginTransaction();
      case Stmt::Kind::CommitTran:
        return commit();
      case Stmt::Kind::RollbackTran:
        return rollback();
      case Stmt::Kind::CreateTable:
        return createTable(batch, s);
      case Stmt::Kind::CreateIndex:
        return createIndex(s);
      case Stmt::Kind::AddConstraint:
        return addConstraint(s);
      case Stmt::Kind::DropTable:
        return dropTables(s);
      case Stmt::Kind::AddColumns:
        return addColumns(batch, s);
      case Stmt::Kind::Truncate:
        return truncateTable(s);
      case Stmt::Kind::CreateProc:
        return createProcedure(batch, s, firstInBatch);
      case Stmt::Kind::DropProc:
        return dropProcedures(s);
      case Stmt::Kind::Exec:
        return execProcedure(batch, s, frame, results);
    }
  }

  // ---- definitions --------------------------------------------------------------------------

  bool objectExists(const std::string& name) {
    // Looks in two places: the catalog for procedures and constraints, which may have no entry of
    // that name in SQLite, and sqlite_master for indexes and for tables and views made outside the
    // engine. Temporary tables are in neither; createTable looks in temp_ for them.
    StmtHandle h;
    prepare(h,
            "SELECT 1 FROM __tarn_objects WHERE name = ?1 UNION ALL SELECT 1 FROM sqlite_master "
            "WHERE name = ?1 COLLATE NOCASE");
    sqlite3_bind_text(h.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    return rowFound(h.st);
  }

  // Whether a lookup found a row; a failure to read is raised, never taken for "no".
  bool rowFound(sqlite3_stmt* st) {
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw mapError(sqlite3_errcode(db_), "");
    return rc == SQLITE_ROW;
  }

  // Adds the catalog row of a table, constraint or procedure; an empty parent or body is stored as
  // NULL. The name column is unique without regard to case, so the insert itself settles a name
  // that was still free when objectExists looked.
  void insertObject(const std::string& name, const std::string& xtype, const std::string& parent,
                    const std::string& body) {
    StmtHandle h;
    prepare(h,
            "INSERT INTO __tarn_objects (name, xtype, parent, body, crdate) VALUES (?1, ?2, ?3, "
            "?4, tsql_getdate())");
    sqlite3_bind_text(h.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(h.st, 2, xtype.data(), static_cast<int>(xtype.size()), SQLITE_TRANSIENT);
    if (parent.empty())
      sqlite3_bind_null(h.st, 3);
    else
      sqlite3_bind_text(h.st, 3, parent.data(), static_cast<int>(parent.size()), SQLITE_TRANSIENT);
    if (body.empty())
      sqlite3_bind_null(h.st, 4);
    else
      sqlite3_bind_text(h.st, 4, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(h.st);
    // Another program created the same name a moment ago.
    if (rc == SQLITE_CONSTRAINT) throw alreadyExists(name);
    if (rc != SQLITE_DONE) throw mapError(sqlite3_errcode(db_), "");
  }

  // Runs `work` as one unit: all of it takes effect or none.
  // Outside a transaction the write lock is taken at once, so that two programs changing the
  // schema wait for each other instead of failing half-way.
  template <class F>
  void atomically(F work) {
    // Within a transaction of the caller a savepoint is used, since SQLite does not nest BEGIN; a
    // failure then undoes this work and leaves the caller's earlier changes alone. The opening
    // statement stands outside the try, because when it fails there is nothing to undo.
    bool own = sqlite3_get_autocommit(db_) != 0;
    exec(own ? "BEGIN IMMEDIATE" : "SAVEPOINT tarn_ddl");
    try {
      work();
      exec(own ? "COMMIT" : "RELEASE tarn_ddl");
    } catch (...) {
      // ROLLBACK TO undoes the work but leaves the savepoint open, so a RELEASE has to follow. The
      // result is not looked at, so that the error that began it all is the one the caller gets.
      sqlite3_exec(db_, own ? "ROLLBACK" : "ROLLBACK TO tarn_ddl; RELEASE tarn_ddl", nullptr,
                   nullptr, nullptr);
      // Needed after a failure too, because declarations looked up during the work may describe
      // tables that are now undone.
      schemaChanged();
      throw;
    }
    schemaChanged();
  }

  static DatabaseError alreadyExists(const std::string& name) {
    return statementError(2714, "There is already an object named '" + name + "' in the database.",
                          "42S01");
  }

  void createTable(const Batch& batch, const Stmt& s) {
    // Builds the text of one CREATE TABLE and checks columns, identity and constraints on the way,
    // so that mistakes in them are raised before the file is changed. A table whose name starts
    // with '#' is then noted in temp_; any other is created and entered in the catalog as one
    // unit.
    bool temp = !s.name.empty() && s.name[0] == '#';
    if (temp ? temp_.count(lowerText(s.name)) > 0 : objectExists(s.name))
      throw alreadyExists(s.name);
    const ColumnInfo* identity = nullptr;
    std::string ddl =
        std::string("CREATE ") + (temp ? "TEMP " : "") + "TABLE " + quoteName(s.name) + " (";
    for (std::size_t k = 0; k < s.columns.size(); ++k) {
      const ColumnInfo& c = s.columns[k];
      for (std::size_t j = 0; j < k; ++j)
        if (sameName(s.columns[j].name, c.name))
          throw statementError(2705, "Column names in each table must be unique. Column name '" +
                                         c.name + "' in table '" + s.name +
                                         "' is specified more than once.");
      if (k) ddl += ", ";
      ddl += quoteName(c.name) + " ";
      if (c.identity) {
        if (identity)
          throw statementError(2744, "Multiple identity columns specified for table '" + s.name +
                                         "'. Only one identity column per table is allowed.");
        identity = &c;
        // SQLite accepts AUTOINCREMENT in this form alone, and with it does not give out the
        // number of a deleted row again. The column is thereby the table's primary key, whatever
        // the constraints say. The continue skips NOT NULL and a default for it.
        ddl += "INTEGER PRIMARY KEY AUTOINCREMENT";
        continue;
      }
      ddl += sqliteColumnType(c);
      if (!c.nullable) ddl += " NOT NULL";
      // A range whose end is not past its begin stands for a column without a default.
      if (k < s.defaults.size() && s.defaults[k].end > s.defaults[k].begin)
        ddl += " DEFAULT (" + storeConversion(c, translateExpression(batch, s.defaults[k], *this)) +
               ")";
    }
    std::vector<std::pair<std::string, std::string>> constraintObjects;
    bool havePk = false;
    for (const auto& con : s.constraints) {
      if (con.primaryKey) {
        if (havePk)
          throw statementError(
              8110, "Cannot add multiple PRIMARY KEY constraints to table '" + s.name + "'.");
        havePk = true;
      }
      std::string cols;
      for (const auto& col : con.columns) {
        const ColumnInfo* found = nullptr;
        for (const auto& c : s.columns)
          if (sameName(c.name, col)) found = &c;
        if (!found)
          throw statementError(
              1911, "Column name '" + col + "' does not exist in the target table or view.");
        cols += (cols.empty() ? "" : ", ") + quoteName(found->name);
      }
      // A key on the identity column alone adds nothing, since INTEGER PRIMARY KEY is unique
      // already. Next to an identity column a primary key over other columns is written as UNIQUE,
      // because SQLite allows one primary key to a table; the catalog still lists it as PK.
      bool onIdentity =
          identity && con.columns.size() == 1 && sameName(con.columns[0], identity->name);
      if (!onIdentity)
        ddl += std::string(", ") + (con.primaryKey && !identity ? "PRIMARY KEY" : "UNIQUE") + " (" +
               cols + ")";
      // The catalog gets the constraint even when the DDL has no clause for it, so that it can be
      // found by name. An unnamed primary key of the table orders is called PK__orders.
      std::string cname =
          con.name.empty() ? std::string(con.primaryKey ? "PK__" : "UQ__") + s.name : con.name;
      constraintObjects.emplace_back(cname, con.primaryKey ? "PK" : "UQ");
    }
    ddl += ")";
    if (temp) {
      exec(ddl);
      TableInfo info;
      info.name = s.name;
      info.temporary = true;
      info.columns = s.columns;
      // A temporary table belongs to this connection, so its declaration stays in memory; the
      // catalog in the file is read by other sessions too.
      temp_[lowerText(s.name)] = std::move(info);
      schemaChanged();
      return;
    }
    atomically([&] {
      // Checked inside the unit, where the write lock is normally held already, so another program
      // cannot take the name between this test and the insert.
      for (const auto& [cname, kind] : constraintObjects)
        if (objectExists(cname)) throw alreadyExists(cname);
      exec(ddl);
      insertObject(s.name, "U", "", "");
      for (const auto& [cname, kind] : constraintObjects) insertObject(cname, kind, s.name, "");
      StmtHandle h;
      prepare(h,
              "INSERT INTO __tarn_columns (tbl, ord, name, type, width, is_identity, is_nullable) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      for (std::size_t k = 0; k < s.columns.size(); ++k) {
        const ColumnInfo& c = s.columns[k];
        // A statement that has been stepped takes new bindings only after a reset. On the first
        // round the reset does nothing.
        sqlite3_reset(h.st);
        // Stored in lower case, the form that table() searches with.
        std::string key = lowerText(s.name);
        sqlite3_bind_text(h.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(h.st, 2, static_cast<int>(k));
        sqlite3_bind_text(h.st, 3, c.name.data(), static_cast<int>(c.name.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(h.st, 4, c.type.data(), static_cast<int>(c.type.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(h.st, 5, c.width);
        sqlite3_bind_int(h.st, 6, c.identity ? 1 : 0);
        sqlite3_bind_int(h.st, 7, c.nullable ? 1 : 0);
        if (sqlite3_step(h.st) != SQLITE_DONE) throw mapError(sqlite3_errcode(db_), "");
      }
      if (identity && s.identitySeed != 1) {
        StmtHandle seq;
        // AUTOINCREMENT gives out one more than the number kept here: a seed of 1000 is stored as
        // 999 and the first row gets 1000. SQLite makes sqlite_sequence along with the first such
        // table, so this has to follow the DDL.
        prepare(seq, "INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)");
        sqlite3_bind_text(seq.st, 1, s.name.data(), static_cast<int>(s.name.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(seq.st, 2, s.identitySeed - 1);
        if (sqlite3_step(seq.st) != SQLITE_DONE) throw mapError(sqlite3_errcode(db_), "");
      }
    });
  }

  std::string indexColumns(const TableInfo& t, const std::vector<std::string>& cols,
                           bool requireNotNull, const std::string& whatFor) {
    // Builds the quoted column list with the names as declared, not as the statement spells them.
    // Its errors carry two entries, the cause and then whatFor, which says what could not be made
    // because of it.
    std::string out;
    for (const auto& col : cols) {
      const ColumnInfo* c = t.find(col);
      if (!c) {
        throw DatabaseError(
            code::kStatementError,
            "Column name '" + col + "' does not exist in the target table or view.",
            {{code::kStatementError,
              "Column name '" + col + "' does not exist in the target table or view.", "42000",
              1911, kErrorSource},
             {code::kStatementError, whatFor, "42000", 1750, kErrorSource}});
      }
      // An identity column passes even when it is declared nullable, because its INTEGER PRIMARY
      // KEY cannot hold NULL.
      if (requireNotNull && c->nullable && !c->identity) {
        std::string m =
            "Cannot define PRIMARY KEY constraint on nullable column in table '" + t.name + "'.";
        throw DatabaseError(code::kStatementError, m,
                            {{code::kStatementError, m, "42000", 8111, kErrorSource},
                             {code::kStatementError, whatFor, "42000", 1750, kErrorSource}});
      }
      out += (out.empty() ? "" : ", ") + quoteName(c->name);
    }
    return out;
  }

  void createIndex(const Stmt& s) {
    // The index gets no row in __tarn_objects: sysindexes and objectExists find it in
    // sqlite_master. t points into the cache and is last used for the CREATE INDEX text, before
    // atomically clears that cache.
    const TableInfo* t = table(s.table);
    if (!t)
      throw statementError(1088,
                           "Cannot find the object \"" + s.table +
                               "\" because it does not exist or you do not have permissions.",
                           "42S02");
    std::string cols = indexColumns(*t, s.constraint.columns, false,
                                    "Could not create constraint or index. See previous errors.");
    if (objectExists(s.name)) throw alreadyExists(s.name);
    atomically([&] {
      exec(std::string("CREATE ") + (s.unique ? "UNIQUE " : "") + "INDEX " + quoteName(s.name) +
           " ON " + quoteName(t->name) + " (" + cols + ")");
    });
  }

  void addConstraint(const Stmt& s) {
    const char* couldNot = "Could not create constraint or index. See previous errors.";
    auto withFollowUp = [&](int native, const std::string& m) {
      return DatabaseError(code::kStatementError, m,
                           {{code::kStatementError, m, "42000", native, kErrorSource},
                            {code::kStatementError, couldNot, "42000", 1750, kErrorSource}});
    };
    // SQLite cannot add a key to an existing table, so either kind of constraint becomes a unique
    // index under the constraint's name. The catalog row written with it is what marks it as PK or
    // UQ and ties it to its table.
    const TableInfo* t = table(s.table);
    if (!t || t->temporary)
      throw statementError(4902,
                           "Cannot find the object \"" + s.table +
                               "\" because it does not exist or you do not have permissions.",
                           "42S02");
    std::string tableName = t->name;
    const ConstraintDef& con = s.constraint;
    std::string cname =
        con.name.empty() ? std::string(con.primaryKey ? "PK__" : "UQ__") + tableName : con.name;
    if (con.primaryKey) {
      // The catalog is asked, because there a primary key stands under its table whether SQLite
      // holds it as a key, a unique clause or an index.
      StmtHandle h;
      prepare(h, "SELECT 1 FROM __tarn_objects WHERE parent = ?1 AND xtype = 'PK'");
      sqlite3_bind_text(h.st, 1, tableName.data(), static_cast<int>(tableName.size()),
                        SQLITE_TRANSIENT);
      if (rowFound(h.st))
        throw withFollowUp(1779,
                           "Table '" + tableName + "' already has a primary key defined on it.");
    }
    if (objectExists(cname))
      throw withFollowUp(2714, "There is already an object named '" + cname + "' in the database.");
    std::string cols = indexColumns(*t, con.columns, con.primaryKey, couldNot);
    atomically([&] {
      std::string sql = "CREATE UNIQUE INDEX " + quoteName(cname) + " ON " + quoteName(tableName) +
                        " (" + cols + ")";
      char* err = nullptr;
      // Run directly and not through exec, because SQLITE_CONSTRAINT means something else here:
      // rows already in the table have equal keys. exec would word it as a failed insert.
      int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
      sqlite3_free(err);
      if (rc != SQLITE_OK) {
        if (rc == SQLITE_CONSTRAINT)
          throw withFollowUp(1505,
                             "The CREATE UNIQUE INDEX statement terminated because a duplicate key "
                             "was found for the object name 'dbo." +
                                 tableName + "'.");
        throw mapError(rc, "");
      }
      insertObject(cname, con.primaryKey ? "PK" : "UQ", tableName, "");
    });
  }

  void addColumns(const Batch& batch, const Stmt& s) {
    const TableInfo* t = table(s.table);
    if (!t || t->temporary)
      throw statementError(4902,
                           "Cannot find the object \"" + s.table +
                               "\" because it does not exist or you do not have permissions.",
                           "42S02");
    // A copy, because atomically clears the cache that t points into, and because it grows: each
    // new column is added to it, so two new columns of the same name in one statement are caught.
    // The columns are all checked before the first is added.
    TableInfo info = *t;
    for (std::size_t k = 0; k < s.columns.size(); ++k) {
      const ColumnInfo& c = s.columns[k];
      if (c.identity) throw unsupported("adding an identity column");
      if (info.find(c.name))
        throw statementError(2705, "Column names in each table must be unique. Column name '" +
                                       c.name + "' in table '" + info.name +
                                       "' is specified more than once.");
      bool hasDefault = s.defaults[k].end > s.defaults[k].begin;
      // Rows already there need a value in the new column, so NOT NULL asks for a default. The
      // table is not looked at, so an empty one is refused as well.
      if (!c.nullable && !hasDefault)
        throw statementError(
            4901,
            "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT "
            "definition specified, or the column being added is an identity or timestamp column, "
            "or alternatively if none of the previous conditions are satisfied the table must be "
            "empty to allow addition of this column. Column '" +
                c.name + "' cannot be added to non-empty table '" + info.name +
                "' because it does not satisfy these conditions.");
      info.columns.push_back(c);
    }
    atomically([&] {
      for (std::size_t k = 0; k < s.columns.size(); ++k) {
        const ColumnInfo& c = s.columns[k];
        std::string ddl = "ALTER TABLE " + quoteName(info.name) + " ADD COLUMN " +
                          quoteName(c.name) + " " + sqliteColumnType(c);
        if (s.defaults[k].end > s.defaults[k].begin) {
          // SQLite adds a column only with a constant default: the value is worked out now.
          std::string expr = translateExpression(batch, s.defaults[k], *this);
          if (expr.find("tsql_getdate") != std::string::npos ||
              expr.find("tsql_newid") != std::string::npos)
            throw unsupported("a default that differs from row to row on an added column");
          // With an empty frame a default that names a variable is refused as undeclared. Passing
          // &c gives the value the stored form of the column's type before it is written as a
          // literal.
          Frame none;
          ddl += " DEFAULT " + sqlLiteralOf(evaluate(batch, s.defaults[k], none, &c));
        }
        if (!c.nullable) ddl += " NOT NULL";
        exec(ddl);
        StmtHandle h;
        // The next place is worked out within the insert: places 0 to 3 give a maximum of 3 and
        // the new column gets 4. When several columns are added, each insert sees the row of the
        // one before.
        prepare(
            h,
            "INSERT INTO __tarn_columns (tbl, ord, name, type, width, is_identity, is_nullable) "
            "SELECT ?1, coalesce(max(ord), -1) + 1, ?2, ?3, ?4, 0, ?5 FROM __tarn_columns WHERE "
            "tbl = ?1");
        std::string key = lowerText(info.name);
        sqlite3_bind_text(h.st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(h.st, 2, c.name.data(), static_cast<int>(c.name.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(h.st, 3, c.type.data(), static_cast<int>(c.type.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(h.st, 4, c.width);
        sqlite3_bind_int(h.st, 5, c.nullable ? 1 : 0);
        if (sqlite3_step(h.st) != SQLITE_DONE) throw mapError(sqlite3_errcode(db_), "");
      }
    });
  }

  // Writes a value so that SQLite reads it back from the SQL text, for a DEFAULT clause, which
  // does not take parameters.
  static std::string sqlLiteralOf(const SqlValue& v) {
    switch (v.type) {
      case SQLITE_INTEGER:
        return std::to_string(v.i);
      case SQLITE_FLOAT: {
        char buf[40];
        // 17 significant digits are enough to read the same double back: 0.1 is written as
        // 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", v.d);
        return buf;
      }
      case SQLITE_TEXT: {
        std::string out = "'";
        // A quote inside is doubled, or it would end the literal: O'Neil becomes 'O''Neil'.
        for (char ch : v.s) out += ch == '\'' ? std::string("''") : std::string(1, ch);
        return out + "'";
      }
      case SQLITE_BLOB: {
        static const char* hex = "0123456789ABCDEF";
        std::string out = "X'";
        for (unsigned char ch : v.s) {
          // High half first: the byte 0x1F splits into 1 and 15 and is written as 1F.
          out += hex[ch >> 4];
          out += hex[ch & 15];
        }
        return out + "'";
      }
      default:
        return "NULL";
    }
  }

  // TRUNCATE TABLE: every row goes and the identity starts again from its seed.
  void truncateTable(const Stmt& s) {
    const TableInfo* t = table(s.table);
    if (!t)
      throw statementError(4701,
                           "Cannot find the object \"" + s.table +
                               "\" because it does not exist or you do not have permissions.",
                           "42S02");
    // Copied out of the declaration, so that the work below does not depend on a pointer into the
    // cache.
    std::string name = t->name;
    bool temp = t->temporary;
    atomically([&] {
      exec("DELETE FROM " + quoteName(name));
      if (!temp) {
        StmtHandle h;
        prepare(h, "DELETE FROM sqlite_sequence WHERE name = ?1");
        sqlite3_bind_text(h.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(h.st) != SQLITE_DONE) throw mapError(sqlite3_errcode(db_), "");
      }
    });
  }

  void dropTables(const Stmt& s) {
    // Each table is a unit of its own. Outside a transaction, tables dropped before a name that
    // fails stay dropped.
    for (const auto& name : s.names) {
      std::string key = lowerText(name);
      if (!key.empty() && key[0] == '#') {
        if (!temp_.count(key))
          throw statementError(3701,
                               "Cannot drop the table '" + name +
                                   "', because it does not exist or you do not have permission.");
        // The temp. prefix keeps the statement to this connection's temporary tables, so it cannot
        // reach a table of the file.
        exec("DROP TABLE temp." + quoteName(name));
        temp_.erase(key);
        schemaChanged();
        continue;
      }
      const TableInfo* t = table(name);
      if (!t)
        throw statementError(3701,
                             "Cannot drop the table '" + name +
                                 "', because it does not exist or you do not have permission.");
      std::string tableName = t->name;
      atomically([&] {
        exec("DROP TABLE " + quoteName(tableName));
        StmtHandle a, b;
        // The constraints go along through their parent; left behind, their names would count as
        // taken. SQLite drops the table's indexes together with the table.
        prepare(a, "DELETE FROM __tarn_objects WHERE (name = ?1 AND xtype = 'U') OR parent = ?1");
        sqlite3_bind_text(a.st, 1, tableName.data(), static_cast<int>(tableName.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(a.st) != SQLITE_DONE) throw mapError(sqlite3_errcode(db_), "");
        prepare(b, "DELETE FROM __tarn_columns WHERE tbl = ?1");
        sqlite3_bind_text(b.st, 1, tableName.data(), static_cast<int>(tableName.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(b.st) != SQLITE_DONE) throw mapError(sqlite3_errcode(db_), "");
      });
    }
  }

  void createProcedure(const Batch& batch, const Stmt& s, bool firstInBatch) {
    if (!firstInBatch)
      throw statementError(
          111, "'CREATE/ALTER PROCEDURE' must be the first statement in a query batch.");
    // The body must parse now; the tables it names may come later.
    parseBatch(s.procBody);
    if (objectExists(s.name)) throw alreadyExists(s.name);
    // Kept from the CREATE token to the end of the batch, so what stands before it, a comment for
    // instance, is left out. execProcedure parses this text again and counts on CREATE being its
    // first statement.
    std::string text = batch.text.substr(batch.tokens[s.range.begin].offset);
    // A single insert takes effect whole or not at all and changes no table declaration, so
    // neither atomically nor schemaChanged is called.
    insertObject(s.name, "P", "", text);
  }

  void dropProcedures(const Stmt& s) {
    for (const auto& name : s.names) {
      StmtHandle h;
      prepare(h, "DELETE FROM __tarn_objects WHERE name = ?1 AND xtype = 'P'");
      sqlite3_bind_text(h.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(h.st) != SQLITE_DONE) throw mapError(sqlite3_errcode(db_), "");
      // No row deleted means that the name is unknown or belongs to something other than a
      // procedure. Those named earlier in the list have been deleted by then.
      if (sqlite3_changes(db_) == 0)
        throw statementError(3701,
                             "Cannot drop the procedure '" + name +
                                 "', because it does not exist or you do not have permission.");
    }
  }

  void execProcedure(const Batch& batch, const Stmt& s, Frame& caller,
                     std::vector<ResultData>& results) {
    // The text is read from the catalog on each call, so a procedure that another program has
    // replaced is seen at once; compiled then finds the parsed form by that text. The inner block
    // finalizes the lookup before the body runs.
    std::string text;
    {
      StmtHandle h;
      prepare(h, "SELECT body FROM __tarn_objects WHERE name = ?1 AND xtype = 'P'");
      sqlite3_bind_text(h.st, 1, s.name.data(), static_cast<int>(s.name.size()), SQLITE_TRANSIENT);
      int rc = sqlite3_step(h.st);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw mapError(sqlite3_errcode(db_), "");
      if (rc != SQLITE_ROW)
        throw statementError(2812, "Could not find stored procedure '" + s.name + "'.", "42000");
      text = reinterpret_cast<const char*>(sqlite3_column_text(h.st, 0));
    }
    if (caller.depth + 1 > kMaxNesting)
      throw statementError(217,
                           "Maximum stored procedure, function, trigger, or view nesting level "
                           "exceeded (limit 32).");
    // def supplies the parameters and their defaults, body the statements. Both are held here
    // until the call ends, since a nested call may empty cache_ meanwhile.
    std::shared_ptr<Batch> def = compiled(text);
    const Stmt& create = *def->statements.at(0);
    std::shared_ptr<Batch> body = compiled(create.procBody);
    Frame frame;
    frame.depth = caller.depth + 1;
    frame.rowcount = caller.rowcount;
    // Parameters: positional first, then by name.
    std::vector<const ExecArg*> given(create.params.size(), nullptr);
    // given has a place for each parameter, nullptr where nothing was passed. With the parameters
    // @a, @b and @c, the call p 1, @c = 3 fills places 0 and 2 and leaves @b to its default. When
    // two arguments name the same parameter, the later one counts.
    std::size_t position = 0;
    for (const auto& a : s.args) {
      std::size_t idx = create.params.size();
      if (a.paramName.empty()) {
        idx = position++;
        if (idx >= create.params.size())
          throw statementError(
              8144, "Procedure or function " + s.name + " has too many arguments specified.");
      } else {
        for (std::size_t k = 0; k < create.params.size(); ++k)
          if (sameName(create.params[k].name, a.paramName)) idx = k;
        if (idx == create.params.size())
          throw statementError(8145,
                               a.paramName + " is not a parameter for procedure " + s.name + ".");
      }
      given[idx] = &a;
    }
    for (std::size_t k = 0; k < create.params.size(); ++k) {
      const ParamDef& p = create.params[k];
      std::string key = lowerText(p.name);
      frame.types[key] = p.type;
      const ExecArg* a = given[k];
      // An argument that is the single word DEFAULT counts as not given.
      bool useDefault = !a || (a->value.end == a->value.begin + 1 &&
                               batch.tokens[a->value.begin].isWord("DEFAULT"));
      if (useDefault) {
        if (!p.defaultValue)
          throw statementError(201, "Procedure or function '" + s.name + "' expects parameter '" +
                                        p.name + "', which was not supplied.");
        Frame empty;
        // A default is part of the definition: its tokens are in def and it sees no variables. An
        // argument's tokens are in the calling batch, and it is worked out with the caller's
        // variables. Both are converted to the parameter's type.
        frame.vars[key] = evaluate(*def, *p.defaultValue, empty, &p.type);
      } else {
        frame.vars[key] = evaluate(batch, a->value, caller, &p.type);
      }
    }
    run(*body, body->statements, frame, results);
    // Values go back after the body, also when it ended by RETURN, but not when it raised an
    // error. OUTPUT has to stand in the definition and in the call, and the argument must be one
    // variable; assign then converts to the type that variable has in the caller.
    for (std::size_t k = 0; k < create.params.size(); ++k) {
      const ExecArg* a = given[k];
      if (a && a->output && create.params[k].output) {
        const Token& target = batch.tokens[a->value.begin];
        if (target.kind == TokenKind::Variable && a->value.end == a->value.begin + 1)
          assign(caller, target.text, frame.vars[lowerText(create.params[k].name)]);
      }
    }
  }

  // ---- functions that read the catalog ----------------------------------------------------------

  static void fnObjectId(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* self = static_cast<EmbeddedSession*>(sqlite3_user_data(ctx));
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string name;
    try {
      // An exception must not pass through SQLite's C code, so a name that objectName refuses
      // gives NULL, the same answer as for an object that does not exist.
      name = objectName(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    } catch (const DatabaseError&) {
      return sqlite3_result_null(ctx);
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(self->db_, "SELECT id FROM __tarn_objects WHERE name = ?1", -1, &st,
                           nullptr) != SQLITE_OK)
      return sqlite3_result_error_code(ctx, sqlite3_errcode(self->db_));
    sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
      sqlite3_result_int64(ctx, sqlite3_column_int64(st, 0));
    else if (rc == SQLITE_DONE)
      sqlite3_result_null(ctx);
    else  // a catalog that cannot be read is not an object that does not exist
      sqlite3_result_error_code(ctx, sqlite3_errcode(self->db_));
    sqlite3_finalize(st);
  }

  static void fnObjectProperty(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* self = static_cast<EmbeddedSession*>(sqlite3_user_data(ctx));
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string prop = lowerText(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])));
    // Three properties are known; any other gives NULL. For these, 1 means that the object is of
    // that kind, 0 that it is of another kind and NULL that no object has the id.
    const char* want = prop == "isusertable"    ? "U"
                       : prop == "isprocedure"  ? "P"
                       : prop == "isprimarykey" ? "PK"
                                                : nullptr;
    if (!want) return sqlite3_result_null(ctx);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(self->db_, "SELECT xtype FROM __tarn_objects WHERE id = ?1", -1, &st,
                           nullptr) != SQLITE_OK)
      return sqlite3_result_error_code(ctx, sqlite3_errcode(self->db_));
    sqlite3_bind_int64(st, 1, sqlite3_value_int64(argv[0]));
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
      sqlite3_result_int(
          ctx, std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), want) == 0
                   ? 1
                   : 0);
    else if (rc == SQLITE_DONE)
      sqlite3_result_null(ctx);
    else
      sqlite3_result_error_code(ctx, sqlite3_errcode(self->db_));
    sqlite3_finalize(st);
  }

  // Declared first and so destroyed last, after schemaStmt_ has finalized its statement.
  std::shared_ptr<Connection> conn_;
  // The same handle as conn_->db. Null marks the session as closed, which is what requireOpen
  // tests.
  sqlite3* db_ = nullptr;
  int timeout_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::unique_ptr<StmtHandle> schemaStmt_;
  std::chrono::steady_clock::time_point lastSchemaCheck_;
  // Starts with all bits set, a value that an ordinary schema version does not produce, so the
  // first look at the file counts as a change.
  std::uint64_t generation_ = ~0ULL;
  std::uint64_t tempGeneration_ = 0;
  // Declarations read from the file, by lower-case name; an entry without columns means not found.
  // It can be cleared at any time and filled again, unlike temp_, which holds the only record of
  // the declared types of temporary tables.
  std::unordered_map<std::string, TableInfo> tables_;
  std::unordered_map<std::string, TableInfo> temp_;
  struct TextHash {
    using is_transparent = void;
    // Together with equal_to<> this lets cache_.find take a string_view without building a string
    // first. Equal texts hash alike as string and as string_view, which such a lookup depends on.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<Batch>, TextHash, std::equal_to<>> cache_;
  std::unordered_set<std::size_t> seen_;
  std::unordered_map<std::string, sqlite3_stmt*> prepared_;
  std::optional<std::int64_t> lastIdentity_;
  std::int64_t lastRowcount_ = 0;
  bool nocount_ = false;
};

}  // namespace

// The file is created when it does not exist. A failure raises DatabaseError from the constructor,
// so the caller does not get a session that is half set up.
std::unique_ptr<Session> openDatabase(const std::string& file) {
  return std::make_unique<EmbeddedSession>(file);
}

}  // namespace tarn::ado::embedded
