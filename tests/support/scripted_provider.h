// A database provider for tests: records every statement sent (text, options, transaction state)
// and every connection opened, answers with scripted recordsets, and raises scripted failures at
// a given statement, on a matching text or at Open. Install it for a test with `install()`:
//
//   auto provider = tarn::test::ScriptedProvider::create();
//   auto guard = provider->install();                  // every Connection.Open now lands here
//   provider->onText("Select DISTINCT NAME from STORAGEPOLICY ORDER BY Name ASC")
//       .returns({{"NAME", ColumnType::Text, 128}}, {{"Policy A   "}, {Variant::null()}});
//   provider->failAt(3, -2147217900, "There is already an object named 'PK_STORAGEPOLICY'.");
//   provider->failOpen(-2147467259, "Data source name not found");
//   ... run the code under test ...
//   EXPECT_EQ(provider->texts(), (std::vector<std::string>{"...", "..."}));
//
// Rules are checked in the order they were added; the first that matches answers. failAt() takes
// precedence over text rules. A statement no rule matches runs cleanly with no rows (a count of 0),
// or goes to the pass-through provider when one is set. Used from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ado/provider.h"

namespace tarn::test {

using ado::Column;
using ado::ColumnType;
using ado::ErrorRecord;
using runtime::Variant;

using Row = std::vector<Variant>;

// One rowset or count that a scripted statement produces.
struct ScriptedResult {
  bool rowset = true;  // false: a statement that returns only a count
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::int64_t rowsAffected = -1;  // for a count-only result
  // Set: a later statement of the batch that fails when the reading reaches it.
  std::optional<std::pair<std::int32_t, std::string>> failure;
  // Set: reading past the last row fails with this, as a connection lost mid-way does.
  std::optional<std::pair<std::int32_t, std::string>> readFailure;

  static ScriptedResult rowsOf(std::vector<Column> columns, std::vector<Row> rows);
  static ScriptedResult count(std::int64_t rowsAffected);
  static ScriptedResult failing(std::int32_t number, std::string description);
  static ScriptedResult rowsThenFailing(std::vector<Column> columns, std::vector<Row> rows,
                                        std::int32_t number, std::string description);
};

// A failure to raise: the provider code, the description, and the Errors entries (one entry with
// the number and description when none are given).
struct ScriptedFailure {
  std::int32_t number = ado::code::kStatementError;
  std::string description;
  std::vector<ErrorRecord> records;

  ado::DatabaseError error() const;
};

// What the code under test sent.
struct RecordedStatement {
  int index = 0;              // 1-based, counted over every connection of the provider
  int session = 0;            // 1-based number of the connection (in order of Open)
  std::string text;           // exactly as sent
  std::int32_t options = -1;  // Execute's or Recordset.Open's options; 128 = no records
  bool viaRecordset = false;  // sent by Recordset.Open rather than Connection.Execute
  std::int32_t cursorType = 0;
  bool wantsRecordsAffected = false;
  bool inTransaction = false;  // a BeginTrans of that connection was open
  int commandTimeout = -1;     // the connection's command timeout when it was sent
};

struct RecordedOpen {
  std::string connectionString;
  std::string user;
  std::string password;
  int connectTimeout = 0;
  bool failed = false;
};

// The answer to statements that match one rule.
class Reply {
 public:
  // Serves one rowset (several calls, or results(), give a batch with several results).
  Reply& returns(std::vector<Column> columns, std::vector<Row> rows);
  // A count-only result: a statement that changed `rowsAffected` rows.
  Reply& affects(std::int64_t rowsAffected);
  // Every result of the statement, in order.
  Reply& results(std::vector<ScriptedResult> results);
  Reply& fails(std::int32_t number, std::string description, std::vector<ErrorRecord> records = {});
  // The rule answers only its first `n` matches; afterwards it is passed over.
  Reply& times(int n);
  Reply& once() { return times(1); }

  int matched() const { return matched_; }

 private:
  friend class ScriptedProvider;
  std::function<bool(const RecordedStatement&)> match_;
  std::vector<ScriptedResult> results_;
  std::optional<ScriptedFailure> failure_;
  int remaining_ = -1;  // -1: no limit
  int matched_ = 0;
};

class ScriptedProvider : public ado::Provider,
                         public std::enable_shared_from_this<ScriptedProvider> {
 public:
  static std::shared_ptr<ScriptedProvider> create();

  // Routes every openSession (every Connection.Open) here while the guard lives.
  [[nodiscard]] std::unique_ptr<ado::ScopedProviderOverride> install();

  // ---- scripting ---------------------------------------------------------------------------
  Reply& onText(std::string exactText);           // the whole text, byte for byte
  Reply& onTextContaining(std::string fragment);  // any text holding `fragment`
  Reply& onMatch(std::function<bool(const RecordedStatement&)> predicate);
  Reply& onStatement(int n);  // the Nth statement sent (1-based)
  // Raise a failure at the Nth statement sent (1-based), or on a matching text.
  void failAt(int n, std::int32_t number, std::string description,
              std::vector<ErrorRecord> records = {});
  void failOnText(std::string exactText, std::int32_t number, std::string description,
                  std::vector<ErrorRecord> records = {});
  // Open fails: every Open, or only the Nth (1-based).
  void failOpen(std::int32_t number, std::string description,
                std::vector<ErrorRecord> records = {});
  void failOpenAt(int n, std::int32_t number, std::string description,
                  std::vector<ErrorRecord> records = {});
  // BeginTrans, CommitTrans or RollbackTrans fail (for the transaction paths of callers). A
  // failed commit or rollback undoes the work in a pass-through session, as a server does.
  void failBegin(std::int32_t number, std::string description);
  void failCommit(std::int32_t number, std::string description);
  void failRollback(std::int32_t number, std::string description);
  // Statements no rule answers go to a real session of `provider` (for example the embedded
  // engine), opened with the same connection string; scripted rules still win.
  void passThrough(std::shared_ptr<ado::Provider> provider);

  // ---- what was sent -----------------------------------------------------------------------
  const std::vector<RecordedStatement>& statements() const { return statements_; }
  std::vector<std::string> texts() const;
  const std::vector<RecordedOpen>& opens() const { return opens_; }
  // Everything in order: "OPEN <connection string>", "EXEC <text>", "BEGIN", "COMMIT",
  // "ROLLBACK", "CLOSE", "TIMEOUT <seconds>".
  const std::vector<std::string>& events() const { return events_; }
  int sessionsOpened() const { return static_cast<int>(opens_.size()); }
  // Sessions opened successfully and still alive, neither closed nor destroyed: a connection
  // kept past the call that opened it shows here. (A Connection destroyed without Close closes
  // its session, so this does not tell Close from the destructor; events() does not either.)
  int sessionsLeftOpen() const { return liveSessions_; }
  void clearRecords();

  // ado::Provider
  std::unique_ptr<ado::Session> open(const ado::ConnectionString& cs, const std::string& user,
                                     const std::string& password, int connectTimeout) override;

 private:
  friend class ScriptedSession;
  ScriptedProvider() = default;
  std::unique_ptr<ado::Results> run(int session, std::string_view text,
                                    const ado::ExecuteOptions& options, bool inTransaction,
                                    int commandTimeout, ado::Session* passThroughSession);
  Reply& addRule(std::function<bool(const RecordedStatement&)> match);

  std::vector<std::unique_ptr<Reply>> rules_;
  std::vector<std::pair<int, ScriptedFailure>> failAt_;
  std::vector<std::pair<int, ScriptedFailure>> openFailures_;  // 0: every open
  std::optional<ScriptedFailure> beginFailure_;
  std::optional<ScriptedFailure> commitFailure_;
  std::optional<ScriptedFailure> rollbackFailure_;
  std::shared_ptr<ado::Provider> passThrough_;
  std::vector<RecordedStatement> statements_;
  std::vector<RecordedOpen> opens_;
  std::vector<std::string> events_;
  int liveSessions_ = 0;
};

}  // namespace tarn::test
