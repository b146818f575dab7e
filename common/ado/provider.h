// What a database provider offers the object model: a session per connection that runs
// statement texts and hands back forward-only results. Providers: ODBC (odbc/), the embedded
// engine (embedded/), and the scripted provider of the tests. A session is used from one thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/error.h"
#include "common/runtime/process_default.h"
#include "common/runtime/variant.h"

namespace tarn::ado {

using runtime::Variant;

// The provider codes that callers test, as signed 32-bit numbers.
namespace code {
// 0x80004005: the data source is missing or unusable.
inline constexpr std::int32_t kUnspecified = -2147467259;
// 0x80040E4D: the server refused the login.
inline constexpr std::int32_t kLoginRefused = -2147217843;
// 0x80040E09: permission for the statement was refused.
inline constexpr std::int32_t kPermissionDenied = -2147217911;
// 0x80040E14: any other statement error.
inline constexpr std::int32_t kStatementError = -2147217900;
// 0x80040E31: "Query timeout expired".
inline constexpr std::int32_t kQueryTimeout = -2147217871;
// "Item cannot be found in the collection corresponding to the requested name or ordinal."
inline constexpr std::int32_t kItemNotFound = 3265;
// "Either BOF or EOF is True, or the current record has been deleted. Requested operation
// requires a current record."
inline constexpr std::int32_t kNoCurrentRecord = 3021;
// "Operation is not allowed when the object is closed."
inline constexpr std::int32_t kObjectClosed = 3704;
// "Operation is not allowed when the object is open."
inline constexpr std::int32_t kObjectOpen = 3705;
// "The connection cannot be used to perform this operation. It is either closed or invalid in
// this context."
inline constexpr std::int32_t kConnectionUnusable = 3709;
// 0x8004D013: a second BeginTrans; 0x8004D00E: CommitTrans or RollbackTrans without one.
inline constexpr std::int32_t kTransactionActive = -2147168237;
inline constexpr std::int32_t kNoTransaction = -2147168242;
}  // namespace code

// One entry of a connection's Errors list: what the server or driver said.
struct ErrorRecord {
  std::int32_t number = code::kUnspecified;
  std::string description;
  std::string sqlState;
  std::int32_t nativeError = 0;
  std::string source;
};

// A failure of the provider: the provider code and first message, plus every message in order.
class DatabaseError : public runtime::RuntimeError {
 public:
  DatabaseError(std::int32_t number, std::string description, std::vector<ErrorRecord> records = {})
      : RuntimeError(number, description), records_(std::move(records)) {
    if (records_.empty()) records_.push_back({number, this->description(), "", 0, ""});
  }
  const std::vector<ErrorRecord>& records() const { return records_; }

 private:
  std::vector<ErrorRecord> records_;
};

// How a column's values arrive (the Variant kind of a non-null value).
enum class ColumnType { Text, Integer, Long, Single, Double, Boolean, Date, Binary };

struct Column {
  std::string name;
  ColumnType type = ColumnType::Text;
  std::int32_t definedSize = 0;  // declared width: characters for text, bytes for binary
};

// The results of one executed text, statement by statement. Starts on the first result.
class Results {
 public:
  virtual ~Results() = default;
  // True when the current result has rows (even zero of them) rather than only a count.
  virtual bool hasRowset() const = 0;
  virtual const std::vector<Column>& columns() const = 0;
  // Reads the next row of the current rowset into `row` (one Variant per column, Null for NULL).
  // False at its end. Raises DatabaseError.
  virtual bool fetch(std::vector<Variant>& row) = 0;
  // Rows inserted, updated or deleted by the current result's statement; -1 when not reported.
  virtual std::int64_t rowsAffected() const = 0;
  // Moves to the next statement's result; false when there is none. Raises DatabaseError.
  virtual bool nextResult() = 0;
  // The informational messages of the current result (PRINT's), in the order they were sent.
  virtual std::vector<std::string> messages() const { return {}; }
};

// How the caller asked for a text to run. Providers that have no use for it ignore it; the
// scripted provider of the tests records it.
struct ExecuteOptions {
  std::int32_t options = -1;  // Execute's or Recordset.Open's options (128: run without rows)
  bool viaRecordset = false;  // Recordset.Open rather than Connection.Execute
  std::int32_t cursorType = 0;
  bool wantsRecordsAffected = false;
};

// The text of a long batch where it is kept (a script's file), read in parts as often as needed.
class TextSource {
 public:
  virtual ~TextSource() = default;
  virtual std::size_t size() const = 0;
  // Up to `n` bytes from `offset` into `out`: `n` of them unless the text ends first. Raises
  // DatabaseError when the text cannot be read.
  virtual std::size_t read(std::size_t offset, char* out, std::size_t n) = 0;
};

class Session {
 public:
  virtual ~Session() = default;
  // Runs a statement or batch. Raises DatabaseError (with every message of the failure).
  virtual std::unique_ptr<Results> execute(std::string_view text) = 0;
  // Runs the batch `source` holds. A provider that can read a batch in parts holds only some of
  // its text at a time; by default the whole of it is read first.
  virtual std::unique_ptr<Results> executeSource(TextSource& source) {
    std::string text(source.size(), '\0');
    text.resize(source.read(0, text.data(), text.size()));
    return execute(text);
  }
  // The object model calls this form; by default the options are of no concern to the provider.
  virtual std::unique_ptr<Results> executeWith(std::string_view text, const ExecuteOptions&) {
    return execute(text);
  }
  virtual void beginTransaction() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  // Seconds a statement may run; 0 means no limit.
  virtual void setCommandTimeout(int seconds) = 0;
  virtual void close() = 0;
  // For a pool of open sessions (common/ado/session_pool.h): true when the session was made as a
  // newly opened one on the same data would be (no transaction open, no temporary table, no
  // result still reading, none of the last user's settings, the schema as it is now, the same
  // database file); false when it cannot be, and it is then closed. A provider that cannot tell
  // says false, and its sessions are never kept.
  virtual bool resetForReuse() { return false; }
  // Raises DatabaseError, running nothing, when the provider can tell that `text` cannot run (it
  // does not compile: a syntax error, a statement nested too deeply). A provider that cannot tell
  // does nothing.
  virtual void check(std::string_view /*text*/) {}
};

// The key=value pairs of a connection string; keys compare without regard to case, a value may be
// braced ({...}) to hold ';'. Keeps the order and spelling of the original.
class ConnectionString {
 public:
  static ConnectionString parse(std::string_view text);
  std::string get(std::string_view key) const;  // "" when absent
  bool has(std::string_view key) const;
  // The string without its password (PWD, Password), as a connection shows it once open unless
  // "Persist Security Info=True" asks to keep it.
  std::string withoutSecrets() const;
  // The string as messages, pages and logs show it: without its password whatever Persist
  // Security Info says (that setting is about the open connection's own string, not about text
  // a person or a file gets to see).
  std::string shown() const;
  // The string without the pairs of `keys`, every value written so that it reads back as it is.
  std::string without(std::initializer_list<std::string_view> keys) const;
  // A value as it is written in a connection string: braced when it holds ';', '{' or '}'.
  static std::string quoted(std::string_view value);
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
  std::string text;  // the original

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Opens a session. Raises DatabaseError: kUnspecified for a missing or unusable data source,
  // kLoginRefused for a refused login.
  virtual std::unique_ptr<Session> open(const ConnectionString& cs, const std::string& user,
                                        const std::string& password, int connectTimeout) = 0;
};

// Chooses the provider for a connection string:
//   Provider=TarnEmbedded;Data Source=FILE  -> the embedded engine on FILE, which must exist
//               unless the string also says Create=True (also after DSN=NAME);
//   DSN=NAME -> the ODBC configuration's NAME; a data source whose Driver is TarnEmbedded opens
//               its Database in the embedded engine, any other goes to the ODBC driver manager
//               with the credentials file's user and password for NAME (credentials.h) unless
//               the string or Open gives its own;
//   anything else -> an ODBC connection string.
// Tests install an override that takes every connection (see ScopedProviderOverride).
std::unique_ptr<Session> openSession(const std::string& connectionString, const std::string& user,
                                     const std::string& password, int connectTimeout);

// A provider installed for the process in place of the choice above; none by default.
struct ProviderOverride {
  using Service = Provider;
  static constexpr const char* kName = "database provider";
};

// While alive, every openSession goes to the provider given (tests: the scripted provider); then
// the one installed before is back. Scopes nest.
using ScopedProviderOverride = runtime::ProcessDefault<ProviderOverride>::Scoped;

}  // namespace tarn::ado
