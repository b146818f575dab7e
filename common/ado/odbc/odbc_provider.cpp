// The ODBC provider over the unixODBC driver manager: one ODBC 3 environment for the process, a
// connection per session, a statement handle per executed text.
#include "common/ado/odbc/odbc_provider.h"

// clang-format off
#include <sql.h>
#include <sqlext.h>
#include <odbcinst.h>
// clang-format on

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

#include "common/runtime/conversions.h"
#include "common/runtime/passwords.h"

namespace tarn::ado::odbc {

namespace {

using runtime::Bytes;
using runtime::Date;

using code::kQueryTimeout;

// ---- diagnostics ------------------------------------------------------------------------------

// Some drivers report a refused login only as a generic 08001 "cannot connect" and keep the
// server's reason in the message (PostgreSQL's driver does). These are the servers' own words
// for a refused login; nothing else is read from message texts.
bool messageSaysLoginRefused(std::string_view message) {
  for (std::string_view words : {"password authentication failed", "Login failed for user",
                                 "authentication failed for user", "no pg_hba.conf entry"})
    if (message.find(words) != std::string_view::npos) return true;
  return false;
}

std::vector<ErrorRecord> diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, Phase phase) {
  std::vector<ErrorRecord> records;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::vector<SQLCHAR> message(1024);
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, message.data(),
                                 static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
      message.resize(static_cast<std::size_t>(length) + 1);
      rc = SQLGetDiagRec(handleType, handle, i, state, &native, message.data(),
                         static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    ErrorRecord r;
    r.sqlState = reinterpret_cast<const char*>(state);
    r.nativeError = native;
    // A driver may quote the connection string it was given.
    r.description = runtime::maskPasswords(reinterpret_cast<const char*>(message.data()));
    r.number = mapDiagnostic(r.sqlState, r.nativeError, phase);
    if (phase == Phase::Connect && r.sqlState.rfind("08", 0) == 0 &&
        messageSaysLoginRefused(r.description))
      r.number = code::kLoginRefused;
    r.source = "ODBC";
    records.push_back(std::move(r));
  }
  return records;
}

[[noreturn]] void fail(SQLSMALLINT handleType, SQLHANDLE handle, Phase phase,
                       const char* whatFailed) {
  std::vector<ErrorRecord> records = diagnostics(handleType, handle, phase);
  if (records.empty()) {
    ErrorRecord r;
    r.number = phase == Phase::Connect ? code::kUnspecified : code::kStatementError;
    r.description = std::string("The ODBC driver reported a failure of ") + whatFailed +
                    " without giving a reason.";
    r.source = "ODBC";
    records.push_back(r);
  }
  const std::int32_t number = mapFailure(records, phase);
  const std::string description = primaryRecord(records).description;
  throw DatabaseError(number, description, std::move(records));
}

bool ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The informational messages (class 01) of a call that returned SQL_SUCCESS_WITH_INFO.
std::vector<ErrorRecord> serverMessages(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::vector<ErrorRecord> messages;
  for (auto& r : diagnostics(handleType, handle, Phase::Statement))
    if (r.sqlState.rfind("01", 0) == 0) messages.push_back(std::move(r));
  return messages;
}

// An empty text (or one of blanks alone): a statement that runs nothing, as the server takes
// it; drivers refuse a text of length 0 instead.
class NoResults : public Results {
 public:
  bool hasRowset() const override { return false; }
  const std::vector<Column>& columns() const override { return columns_; }
  bool fetch(std::vector<Variant>&) override { return false; }
  std::int64_t rowsAffected() const override { return -1; }
  bool nextResult() override { return false; }

 private:
  std::vector<Column> columns_;
};

bool blank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// ---- environment ----------------------------------------------------------------------------

SQLHENV environment() {
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
      throw DatabaseError(code::kUnspecified, "The ODBC driver manager could not be started.");
    if (!ok(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                          0))) {
      // Freed before the failure travels on: the next Open tries again from the start.
      std::vector<ErrorRecord> records = diagnostics(SQL_HANDLE_ENV, h, Phase::Connect);
      SQLFreeHandle(SQL_HANDLE_ENV, h);
      if (records.empty())
        records.push_back(
            {code::kUnspecified, "The ODBC driver manager refused ODBC version 3.", "", 0, "ODBC"});
      const std::string description = primaryRecord(records).description;
      throw DatabaseError(code::kUnspecified, description, std::move(records));
    }
    return h;
  }();
  return env;
}

// ---- values ---------------------------------------------------------------------------------

ColumnType columnTypeOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return ColumnType::Binary;
    case SQL_BIT:
      return ColumnType::Boolean;
    case SQL_TINYINT:
    case SQL_SMALLINT:
      return ColumnType::Integer;
    case SQL_INTEGER:
      return ColumnType::Long;
    case SQL_REAL:
      return ColumnType::Single;
    // A bigint (a file's size) reads as a Double whatever its value, as on the embedded route:
    // one kind per column, and every size up to 2^53 exact.
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return ColumnType::Double;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
      return ColumnType::Date;
    default:  // character types, GUIDs and anything else a driver offers as text
      return ColumnType::Text;
  }
}

// The sizes the object model gives a column of each type, the same on both routes: a number's
// width in bytes (a bit's as a truth value, 2; a decimal's as its precision's room, 19).
std::int32_t definedSizeOf(ColumnType type, SQLSMALLINT sqlType, SQLULEN columnSize) {
  switch (sqlType) {
    case SQL_BIGINT:
      return 8;
    case SQL_TINYINT:
      return 1;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return 19;
    default:
      break;
  }
  switch (type) {
    case ColumnType::Text:
    case ColumnType::Binary:
      // Unbounded columns (varchar(max), text) report 0 or a huge size.
      if (columnSize == 0 || columnSize > static_cast<SQLULEN>(INT32_MAX)) return INT32_MAX;
      return static_cast<std::int32_t>(columnSize);
    case ColumnType::Integer:
    case ColumnType::Boolean:
      return 2;
    case ColumnType::Long:
    case ColumnType::Single:
      return 4;
    case ColumnType::Double:
    case ColumnType::Date:
      return 8;
  }
  return 0;
}

struct ColumnInfo {
  Column column;
  SQLSMALLINT sqlType = 0;
};

Date dateOf(int y, int mo, int d, int h, int mi, int s, double fraction) {
  if (y == 0 && mo == 0 && d == 0) {
    y = 1899;
    mo = 12;
    d = 30;
  }
  runtime::DateParts parts{y, mo, d, h, mi, s};
  Date date = runtime::makeDate(parts);
  if (fraction > 0) {
    // Whole seconds are what the runtime shows; keep the fraction in the serial all the same.
    const double dayFraction = fraction / 86400.0;
    date.serial += date.serial < 0 ? -dayFraction : dayFraction;
  }
  return date;
}

// ---- results ----------------------------------------------------------------------------------

struct BufferedResult {
  bool rowset = false;
  std::vector<ColumnInfo> columns;
  std::deque<std::vector<Variant>> rows;
  std::int64_t rowsAffected = -1;
  std::optional<DatabaseError> error;  // raised when this result is reached
};

class OdbcResults;

// What a session's results share with it: the connection handle and which results still hold a
// statement handle. SQL Server's drivers serve one active statement per connection, so before
// the session runs anything else, the results still being read are read to the end into memory.
struct SessionCore {
  SQLHDBC dbc = SQL_NULL_HDBC;
  OdbcResults* active = nullptr;
};

class OdbcResults : public Results {
 public:
  // Takes the statement handle only once it is described: when describing fails, the caller
  // still owns (and frees) it, and the session is never left pointing at results that do not
  // exist.
  // `messages`: what the server said (PRINT and the like) while the text started to run.
  OdbcResults(std::shared_ptr<SessionCore> core, SQLHSTMT stmt, std::vector<ErrorRecord> messages)
      : core_(std::move(core)), stmt_(stmt), messages_(std::move(messages)) {
    try {
      describe();
    } catch (...) {
      stmt_ = SQL_NULL_HSTMT;
      throw;
    }
    core_->active = this;
  }
  ~OdbcResults() override { release(); }

  bool hasRowset() const override { return rowset_; }
  const std::vector<Column>& columns() const override { return columnList_; }
  std::int64_t rowsAffected() const override { return rowsAffected_; }

  bool fetch(std::vector<Variant>& row) override {
    if (abandoned_) closedUnderneath();
    if (!rowset_) return false;
    if (buffered_) {
      if (rows_.empty()) return false;
      row = std::move(rows_.front());
      rows_.pop_front();
      return true;
    }
    return fetchLive(row);
  }

  bool nextResult() override {
    if (abandoned_) closedUnderneath();
    if (buffered_) {
      if (pending_.empty()) return false;
      BufferedResult next = std::move(pending_.front());
      pending_.pop_front();
      if (next.error) {
        pending_.clear();
        rowset_ = false;
        throw *next.error;
      }
      adoptBuffered(std::move(next));
      return true;
    }
    const SQLRETURN rc = SQLMoreResults(stmt_);
    noteMessages(rc);
    if (rc == SQL_NO_DATA) {
      release();
      buffered_ = true;
      rowset_ = false;
      return false;
    }
    if (!ok(rc)) {
      rowset_ = false;
      failHere("reading the next result");
    }
    describe();
    return true;
  }

  // Reads what is left (this rowset and every later result) into memory and frees the statement.
  void bufferRest() {
    if (buffered_) return;
    std::vector<Variant> row;
    try {
      while (rowset_ && fetchLive(row)) rows_.push_back(std::move(row));
    } catch (const DatabaseError& e) {
      BufferedResult r;
      r.error = e;
      pending_.push_back(std::move(r));
      release();
      buffered_ = true;
      return;
    }
    // Keep the current result's description while the later ones are read.
    const bool rowset = rowset_;
    auto columns = columnInfo_;
    auto columnList = columnList_;
    const auto affected = rowsAffected_;
    auto rows = std::move(rows_);
    for (;;) {
      const SQLRETURN rc = SQLMoreResults(stmt_);
      noteMessages(rc);
      if (rc == SQL_NO_DATA) break;
      BufferedResult r;
      if (!ok(rc)) {
        try {
          failHere("reading the next result");
        } catch (const DatabaseError& e) {
          r.error = e;
        }
        pending_.push_back(std::move(r));
        break;
      }
      try {
        describe();
        r.rowset = rowset_;
        r.columns = columnInfo_;
        r.rowsAffected = rowsAffected_;
        while (rowset_ && fetchLive(row)) r.rows.push_back(std::move(row));
      } catch (const DatabaseError& e) {
        r = BufferedResult{};
        r.error = e;
        pending_.push_back(std::move(r));
        break;
      }
      pending_.push_back(std::move(r));
    }
    release();
    buffered_ = true;
    rowset_ = rowset;
    columnInfo_ = std::move(columns);
    columnList_ = std::move(columnList);
    rowsAffected_ = affected;
    rows_ = std::move(rows);
  }

  // The session is closing: nothing more can be read from the server. What was not read is
  // gone, so reading on says so instead of ending as if the result had no more rows.
  void abandon() {
    release();
    buffered_ = true;
    abandoned_ = true;
    rows_.clear();
    pending_.clear();
  }

 private:
  [[noreturn]] static void closedUnderneath() {
    throw DatabaseError(code::kObjectClosed, "Operation is not allowed when the object is closed.");
  }

  // A call that returned with information keeps the server's messages (class 01: PRINT,
  // "Changed database context"), so that a later failure of the same text lists them before
  // its own, in the order they came.
  void noteMessages(SQLRETURN rc) {
    if (rc != SQL_SUCCESS_WITH_INFO) return;
    for (auto& r : serverMessages(SQL_HANDLE_STMT, stmt_)) messages_.push_back(std::move(r));
  }

  [[noreturn]] void failHere(const char* whatFailed) {
    try {
      fail(SQL_HANDLE_STMT, stmt_, Phase::Statement, whatFailed);
    } catch (const DatabaseError& e) {
      if (messages_.empty()) throw;
      std::vector<ErrorRecord> records = messages_;
      records.insert(records.end(), e.records().begin(), e.records().end());
      throw DatabaseError(e.number(), e.description(), std::move(records));
    }
  }

  void release() {
    if (stmt_ != SQL_NULL_HSTMT) {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
      stmt_ = SQL_NULL_HSTMT;
    }
    if (core_ && core_->active == this) core_->active = nullptr;
  }

  void adoptBuffered(BufferedResult r) {
    rowset_ = r.rowset;
    columnInfo_ = std::move(r.columns);
    columnList_.clear();
    for (const auto& c : columnInfo_) columnList_.push_back(c.column);
    rows_ = std::move(r.rows);
    rowsAffected_ = r.rowsAffected;
  }

  void describe() {
    SQLSMALLINT count = 0;
    if (!ok(SQLNumResultCols(stmt_, &count))) failHere("describing a result");
    columnInfo_.clear();
    columnList_.clear();
    rowsAffected_ = -1;
    rowset_ = count > 0;
    if (!rowset_) {
      SQLLEN n = -1;
      if (ok(SQLRowCount(stmt_, &n))) rowsAffected_ = n;
      return;
    }
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
      SQLCHAR name[512] = {};
      SQLSMALLINT nameLength = 0;
      SQLSMALLINT type = 0;
      SQLULEN size = 0;
      SQLSMALLINT digits = 0;
      SQLSMALLINT nullable = 0;
      if (!ok(SQLDescribeCol(stmt_, i, name, sizeof name, &nameLength, &type, &size, &digits,
                             &nullable)))
        failHere("describing a column");
      ColumnInfo info;
      info.sqlType = type;
      info.column.name = reinterpret_cast<const char*>(name);
      info.column.type = columnTypeOf(type);
      info.column.definedSize = definedSizeOf(info.column.type, type, size);
      columnList_.push_back(info.column);
      columnInfo_.push_back(std::move(info));
    }
  }

  bool fetchLive(std::vector<Variant>& row) {
    const SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) return false;
    if (!ok(rc)) failHere("reading a row");
    row.clear();
    row.reserve(columnInfo_.size());
    for (std::size_t i = 0; i < columnInfo_.size(); ++i)
      row.push_back(readValue(static_cast<SQLUSMALLINT>(i + 1), columnInfo_[i]));
    return true;
  }

  // Reads a character or binary value whole, in chunks: SQLGetData hands out what is left on
  // each call until SQL_NO_DATA.
  std::optional<std::string> readLong(SQLUSMALLINT column, SQLSMALLINT cType) {
    std::string value;
    char buffer[8192];
    const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
    bool any = false;
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(stmt_, column, cType, buffer, sizeof buffer, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!ok(rc)) failHere("reading a value");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      any = true;
      const SQLLEN room = static_cast<SQLLEN>(sizeof buffer) - terminator;
      SQLLEN got = (indicator == SQL_NO_TOTAL || indicator > room) ? room : indicator;
      // A driver converting to UTF-8 may stop short of the end of the buffer rather than split a
      // character, and ends the piece where its terminator is.
      if (cType == SQL_C_CHAR && got == room)
        got = static_cast<SQLLEN>(strnlen(buffer, static_cast<std::size_t>(room)));
      value.append(buffer, static_cast<std::size_t>(got));
      if (rc == SQL_SUCCESS) break;  // that was the last piece
    }
    if (!any) return std::string();
    return value;
  }

  template <class T>
  bool readFixed(SQLUSMALLINT column, SQLSMALLINT cType, T& out) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt_, column, cType, &out, sizeof out, &indicator);
    if (!ok(rc)) failHere("reading a value");
    return indicator != SQL_NULL_DATA;
  }

  Variant readValue(SQLUSMALLINT column, const ColumnInfo& info) {
    switch (info.column.type) {
      case ColumnType::Text: {
        auto text = readLong(column, SQL_C_CHAR);
        if (!text) return Variant::null();
        return Variant(std::move(*text));
      }
      case ColumnType::Binary: {
        auto bytes = readLong(column, SQL_C_BINARY);
        if (!bytes) return Variant::null();
        return Variant(Bytes(bytes->begin(), bytes->end()));
      }
      case ColumnType::Boolean: {
        unsigned char b = 0;
        if (!readFixed(column, SQL_C_BIT, b)) return Variant::null();
        return Variant(b != 0);
      }
      case ColumnType::Integer: {
        SQLINTEGER v = 0;
        if (!readFixed(column, SQL_C_SLONG, v)) return Variant::null();
        if (v >= INT16_MIN && v <= INT16_MAX) return Variant(static_cast<std::int16_t>(v));
        return Variant(static_cast<std::int32_t>(v));  // tinyint 128..255 on drivers that sign it
      }
      case ColumnType::Long: {
        SQLBIGINT v = 0;
        if (!readFixed(column, SQL_C_SBIGINT, v)) return Variant::null();
        if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<std::int32_t>(v));
        return Variant(static_cast<double>(v));
      }
      case ColumnType::Single: {
        float v = 0;
        if (!readFixed(column, SQL_C_FLOAT, v)) return Variant::null();
        return Variant(v);
      }
      case ColumnType::Double: {
        double v = 0;
        if (!readFixed(column, SQL_C_DOUBLE, v)) return Variant::null();
        return Variant(v);
      }
      case ColumnType::Date: {
        if (info.sqlType == SQL_TYPE_TIME || info.sqlType == SQL_TIME) {
          SQL_TIME_STRUCT t{};
          if (!readFixed(column, SQL_C_TYPE_TIME, t)) return Variant::null();
          return Variant(dateOf(0, 0, 0, t.hour, t.minute, t.second, 0));
        }
        if (info.sqlType == SQL_TYPE_DATE || info.sqlType == SQL_DATE) {
          SQL_DATE_STRUCT d{};
          if (!readFixed(column, SQL_C_TYPE_DATE, d)) return Variant::null();
          return Variant(dateOf(d.year, d.month, d.day, 0, 0, 0, 0));
        }
        SQL_TIMESTAMP_STRUCT ts{};
        if (!readFixed(column, SQL_C_TYPE_TIMESTAMP, ts)) return Variant::null();
        return Variant(
            dateOf(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction / 1e9));
      }
    }
    return Variant::null();
  }

  std::shared_ptr<SessionCore> core_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::vector<ErrorRecord> messages_;
  bool buffered_ = false;
  bool abandoned_ = false;
  bool rowset_ = false;
  std::vector<ColumnInfo> columnInfo_;
  std::vector<Column> columnList_;
  std::int64_t rowsAffected_ = -1;
  std::deque<std::vector<Variant>> rows_;
  std::deque<BufferedResult> pending_;
};

// ---- session ----------------------------------------------------------------------------------

class OdbcSession : public Session {
 public:
  explicit OdbcSession(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}
  ~OdbcSession() override {
    try {
      close();
    } catch (const std::exception&) {
      // Closing while unwinding: the handles are freed regardless.
    }
  }

  std::unique_ptr<Results> execute(std::string_view text) override {
    requireOpen();
    settle();
    if (blank(text)) return std::make_unique<NoResults>();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, core_->dbc, &stmt)))
      fail(SQL_HANDLE_DBC, core_->dbc, Phase::Statement, "preparing a statement");
    struct Guard {
      SQLHSTMT& h;
      ~Guard() {
        if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
      }
    } guard{stmt};
    if (timeout_ > 0)
      SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout_)), 0);
    std::string owned(text);
    const SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(owned.data()),
                                       static_cast<SQLINTEGER>(owned.size()));
    // SQL_NO_DATA: a searched UPDATE or DELETE that touched no row; still a result.
    if (!ok(rc) && rc != SQL_NO_DATA) fail(SQL_HANDLE_STMT, stmt, Phase::Statement, "a statement");
    std::vector<ErrorRecord> messages;
    if (rc == SQL_SUCCESS_WITH_INFO) messages = serverMessages(SQL_HANDLE_STMT, stmt);
    auto results = std::make_unique<OdbcResults>(core_, stmt, std::move(messages));
    stmt = SQL_NULL_HSTMT;  // the results own it now
    return results;
  }

  void beginTransaction() override {
    requireOpen();
    settle();
    if (!ok(SQLSetConnectAttr(core_->dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER)))
      fail(SQL_HANDLE_DBC, core_->dbc, Phase::Statement, "starting a transaction");
  }
  void commit() override { endTransaction(SQL_COMMIT); }
  void rollback() override { endTransaction(SQL_ROLLBACK); }

  void setCommandTimeout(int seconds) override { timeout_ = seconds < 0 ? 0 : seconds; }

  void close() override {
    if (!core_ || core_->dbc == SQL_NULL_HDBC) return;
    if (core_->active) core_->active->abandon();
    if (!ok(SQLDisconnect(core_->dbc))) {
      // Drivers refuse to disconnect in the middle of a transaction (25000), which would leave
      // the connection, its locks and its handle behind: undo the work, then disconnect.
      SQLEndTran(SQL_HANDLE_DBC, core_->dbc, SQL_ROLLBACK);
      SQLDisconnect(core_->dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, core_->dbc);
    core_->dbc = SQL_NULL_HDBC;
  }

 private:
  void requireOpen() const {
    if (!core_ || core_->dbc == SQL_NULL_HDBC)
      throw DatabaseError(code::kObjectClosed,
                          "Operation is not allowed when the object is closed.");
  }
  void settle() {
    if (core_->active) core_->active->bufferRest();
  }
  void endTransaction(SQLSMALLINT how) {
    requireOpen();
    settle();
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, core_->dbc, how);
    if (!ok(rc)) {
      std::optional<DatabaseError> failure;
      try {
        fail(SQL_HANDLE_DBC, core_->dbc, Phase::Statement,
             how == SQL_COMMIT ? "committing" : "rolling back");
      } catch (const DatabaseError& e) {
        failure = e;
      }
      // The transaction is over either way: undo what did not commit, and go back to
      // committing each statement, so that later work is never left waiting for a commit.
      if (how == SQL_COMMIT) SQLEndTran(SQL_HANDLE_DBC, core_->dbc, SQL_ROLLBACK);
      autocommit();
      throw *failure;
    }
    autocommit();
  }
  void autocommit() {
    SQLSetConnectAttr(core_->dbc, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
  }

  std::shared_ptr<SessionCore> core_;
  int timeout_ = 0;
};

// A value for an ODBC connection string, braced when it holds a separator.
std::string attributeValue(const std::string& value) {
  if (value.find_first_of(";{}=") == std::string::npos) return value;
  std::string out = "{";
  for (char c : value) {
    out.push_back(c);
    if (c == '}') out.push_back('}');
  }
  out.push_back('}');
  return out;
}

class OdbcProvider : public Provider {
 public:
  std::unique_ptr<Session> open(const ConnectionString& cs, const std::string& user,
                                const std::string& password, int connectTimeout) override {
    SQLHENV env = environment();
    auto core = std::make_shared<SessionCore>();
    if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &core->dbc)))
      fail(SQL_HANDLE_ENV, env, Phase::Connect, "allocating a connection");
    if (connectTimeout > 0)
      SQLSetConnectAttr(core->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connectTimeout)),
                        SQL_IS_UINTEGER);
    // The user and password of Open take the place of any in the string, as ADO's do.
    std::string text = cs.text;
    if (!user.empty() || !password.empty()) {
      text.clear();
      for (const auto& [k, v] : cs.pairs()) {
        if (runtime::equalsNoCase(k, "UID") || runtime::equalsNoCase(k, "PWD") ||
            runtime::equalsNoCase(k, "User ID") || runtime::equalsNoCase(k, "Password"))
          continue;
        text += k + "=" + attributeValue(v) + ";";
      }
      text += "UID=" + attributeValue(user) + ";PWD=" + attributeValue(password) + ";";
    }
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(
        core->dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
        static_cast<SQLSMALLINT>(text.size()), out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    // The text held a password: it is not kept anywhere past this point.
    std::fill(text.begin(), text.end(), '\0');
    if (!ok(rc)) {
      std::vector<ErrorRecord> records = diagnostics(SQL_HANDLE_DBC, core->dbc, Phase::Connect);
      SQLFreeHandle(SQL_HANDLE_DBC, core->dbc);
      core->dbc = SQL_NULL_HDBC;
      if (records.empty())
        records.push_back(
            {code::kUnspecified, "The data source could not be reached.", "", 0, "ODBC"});
      const std::int32_t number = mapFailure(records, Phase::Connect);
      const std::string description = primaryRecord(records).description;
      throw DatabaseError(number, description, std::move(records));
    }
    std::memset(out, 0, sizeof out);
    return std::make_unique<OdbcSession>(std::move(core));
  }
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::shared_ptr<Provider> provider() {
  static const std::shared_ptr<Provider> instance = std::make_shared<OdbcProvider>();
  return instance;
}

std::int32_t mapDiagnostic(std::string_view sqlState, std::int32_t nativeError, Phase phase) {
  // SQL Server's own numbers say the most, whatever state a driver wraps them in.
  switch (nativeError) {
    case 18456:  // Login failed for user
    case 18452:  // login from an untrusted domain
    case 18470:  // account disabled
    case 18486:  // account locked out
    case 18487:  // password expired
    case 18488:  // password must be changed
      return code::kLoginRefused;
    case 229:  // The %ls permission was denied on the object
    case 230:  // The %ls permission was denied on the column
    case 262:  // %ls permission denied in database
    case 300:  // %ls permission was denied on object
      if (startsWith(sqlState, "42") || sqlState.empty()) return code::kPermissionDenied;
      break;
    default:
      break;
  }
  if (sqlState == "28000" || sqlState == "28P01") return code::kLoginRefused;
  if (sqlState == "42501") return code::kPermissionDenied;
  // HYT00 is ODBC's own; PostgreSQL's driver passes on the server's 57014 (statement cancelled,
  // which the statement timeout it sets for SQL_ATTR_QUERY_TIMEOUT does).
  if (sqlState == "HYT00" || sqlState == "HYT01" || sqlState == "57014")
    return phase == Phase::Connect ? code::kUnspecified : kQueryTimeout;
  if (startsWith(sqlState, "08") || startsWith(sqlState, "IM")) return code::kUnspecified;
  return phase == Phase::Connect ? code::kUnspecified : code::kStatementError;
}

std::int32_t mapFailure(const std::vector<ErrorRecord>& records, Phase phase) {
  for (const auto& r : records)
    if (r.number == code::kLoginRefused) return r.number;
  for (const auto& r : records)
    if (r.number == code::kPermissionDenied) return r.number;
  if (records.empty()) return phase == Phase::Connect ? code::kUnspecified : code::kStatementError;
  return primaryRecord(records).number;
}

const ErrorRecord& primaryRecord(const std::vector<ErrorRecord>& records) {
  // Class 01 is a warning (a PRINT, "Changed database context", a truncated message): it may
  // come first in the list without being the reason for the failure.
  for (const auto& r : records)
    if (r.sqlState.rfind("01", 0) != 0) return r;
  return records.front();
}

std::string dataSourceValue(const std::string& dataSource, const std::string& key) {
  // Guarded: odbcinst keeps its configuration in process-wide state.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<char> buffer(4096);
  const int n = SQLGetPrivateProfileString(dataSource.c_str(), key.c_str(), "", buffer.data(),
                                           static_cast<int>(buffer.size()), "odbc.ini");
  if (n <= 0) return "";
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

}  // namespace tarn::ado::odbc
