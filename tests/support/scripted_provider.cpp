/*
 * Plays the part of a database for tests: statements run through a session are recorded, then
 * answered from a script of rules and failures. open() records the attempt and returns a session,
 * which hands its statements, with their transaction and timeout state, to run() in the provider.
 * run() tries the failures set by statement number, then the rules in the order they were added,
 * then the passed-through session if there is one, and otherwise reports zero rows affected.
 * Sessions and provider write to one event list, which shows opens, statements and transaction
 * steps in order.
 */
#include "tests/support/scripted_provider.h"

#include <deque>

namespace tarn::test {

namespace {

// The front of the deque is the current result and next_ its next row. The deque must never be
// empty, since the accessors read front() without a check.
class ScriptedResults : public ado::Results {
 public:
  explicit ScriptedResults(std::vector<ScriptedResult> results)
      : results_(results.begin(), results.end()) {
    if (results_.empty()) results_.push_back(ScriptedResult::count(0));
  }
  bool hasRowset() const override { return results_.front().rowset; }
  const std::vector<Column>& columns() const override { return results_.front().columns; }
  bool fetch(std::vector<Variant>& row) override {
    ScriptedResult& r = results_.front();
    // Must be tested before the plain end of rows below. With two scripted rows, two fetches
    // succeed and the third throws.
    if (r.rowset && next_ >= r.rows.size() && r.readFailure)
      throw ado::DatabaseError(r.readFailure->first, r.readFailure->second);
    if (!r.rowset || next_ >= r.rows.size()) return false;
    row = r.rows[next_++];
    // Fits the row to the columns: with three columns, a row scripted with one value comes out as
    // that value and two nulls, and surplus values are cut off.
    row.resize(r.columns.size(), Variant::null());
    return true;
  }
  std::int64_t rowsAffected() const override {
    return results_.front().rowset ? -1 : results_.front().rowsAffected;
  }
  bool nextResult() override {
    if (results_.size() <= 1) return false;
    results_.pop_front();
    next_ = 0;
    if (results_.front().failure) {
      // Copied, not bound by reference, because clear() destroys the result that holds them. The
      // -1 result put in its place keeps front() valid and, being the last one, makes the next
      // call return false, so nothing after the failed statement is reached.
      const auto [number, description] = *results_.front().failure;
      results_.clear();
      results_.push_back(ScriptedResult::count(-1));
      throw ado::DatabaseError(number, description);
    }
    return true;
  }

 private:
  std::deque<ScriptedResult> results_;
  std::size_t next_ = 0;
};

}  // namespace

// ---- values -------------------------------------------------------------------------------------

ScriptedResult ScriptedResult::rowsOf(std::vector<Column> columns, std::vector<Row> rows) {
  ScriptedResult r;
  r.rowset = true;
  r.columns = std::move(columns);
  r.rows = std::move(rows);
  return r;
}

ScriptedResult ScriptedResult::rowsThenFailing(std::vector<Column> columns, std::vector<Row> rows,
                                               std::int32_t number, std::string description) {
  ScriptedResult r = rowsOf(std::move(columns), std::move(rows));
  // Kept apart from failure, which is thrown before any row is read; fetch() throws this one once
  // the rows are used up.
  r.readFailure = std::make_pair(number, std::move(description));
  return r;
}

ScriptedResult ScriptedResult::count(std::int64_t rowsAffected) {
  ScriptedResult r;
  r.rowset = false;
  r.rowsAffected = rowsAffected;
  return r;
}

ScriptedResult ScriptedResult::failing(std::int32_t number, std::string description) {
  ScriptedResult r;
  r.rowset = false;
  r.failure = std::make_pair(number, std::move(description));
  return r;
}

ado::DatabaseError ScriptedFailure::error() const {
  return ado::DatabaseError(number, description, records);
}

// ---- Reply --------------------------------------------------------------------------------------

Reply& Reply::returns(std::vector<Column> columns, std::vector<Row> rows) {
  // Adds to the earlier results, so returns() followed by affects() scripts a batch of two.
  results_.push_back(ScriptedResult::rowsOf(std::move(columns), std::move(rows)));
  return *this;
}

Reply& Reply::affects(std::int64_t rowsAffected) {
  results_.push_back(ScriptedResult::count(rowsAffected));
  return *this;
}

Reply& Reply::results(std::vector<ScriptedResult> results) {
  for (auto& r : results) results_.push_back(std::move(r));
  return *this;
}

Reply& Reply::fails(std::int32_t number, std::string description,
                    std::vector<ErrorRecord> records) {
  // Fails the statement as a whole: run() throws this without looking at results added to the same
  // reply.
  failure_ = ScriptedFailure{number, std::move(description), std::move(records)};
  return *this;
}

Reply& Reply::times(int n) {
  // run() skips a rule at 0 and counts down only above 0. After times(2) the rule answers two
  // matching statements and the third goes on to later rules; a negative number sets no limit.
  remaining_ = n;
  return *this;
}

// ---- the session --------------------------------------------------------------------------------

class ScriptedSession : public ado::Session {
 public:
  ScriptedSession(std::shared_ptr<ScriptedProvider> provider, int number,
                  std::unique_ptr<ado::Session> inner)
      : provider_(std::move(provider)), number_(number), inner_(std::move(inner)) {}
  ~ScriptedSession() override {
    // close() has already lowered the count if it ran, so a session lowers it once either way.
    if (!closed_) --provider_->liveSessions_;
  }

  std::unique_ptr<ado::Results> execute(std::string_view text) override {
    return executeWith(text, ado::ExecuteOptions{});
  }
  std::unique_ptr<ado::Results> executeWith(std::string_view text,
                                            const ado::ExecuteOptions& options) override {
    // Comes before run(), so a statement on a closed session is not recorded and takes no
    // statement number.
    requireOpen();
    return provider_->run(number_, text, options, inTransaction_, timeout_, inner_.get());
  }
  void beginTransaction() override {
    requireOpen();
    provider_->events_.push_back("BEGIN");
    if (provider_->beginFailure_) throw provider_->beginFailure_->error();
    if (inner_) inner_->beginTransaction();
    inTransaction_ = true;
  }
  void commit() override {
    requireOpen();
    provider_->events_.push_back("COMMIT");
    // Cleared before a failure can be thrown, so statements after a failed commit are recorded as
    // outside a transaction.
    inTransaction_ = false;
    if (provider_->commitFailure_) {
      // As a server does when a commit fails: the work is undone, not left pending in a
      // transaction that nobody will end.
      if (inner_) inner_->rollback();
      throw provider_->commitFailure_->error();
    }
    if (inner_) inner_->commit();
  }
  void rollback() override {
    requireOpen();
    provider_->events_.push_back("ROLLBACK");
    inTransaction_ = false;
    if (provider_->rollbackFailure_) {
      // The inner session is rolled back although a failure is reported, so its transaction does
      // not stay open.
      if (inner_) inner_->rollback();
      throw provider_->rollbackFailure_->error();
    }
    if (inner_) inner_->rollback();
  }
  void setCommandTimeout(int seconds) override {
    timeout_ = seconds;
    provider_->events_.push_back("TIMEOUT " + std::to_string(seconds));
    if (inner_) inner_->setCommandTimeout(seconds);
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    --provider_->liveSessions_;
    provider_->events_.push_back("CLOSE");
    if (inner_) inner_->close();
  }

 private:
  void requireOpen() const {
    if (closed_)
      throw ado::DatabaseError(ado::code::kObjectClosed,
                               "Operation is not allowed when the object is closed.");
  }

  // Keeps the provider alive as long as the session, whose destructor still writes to it.
  std::shared_ptr<ScriptedProvider> provider_;
  int number_;
  std::unique_ptr<ado::Session> inner_;
  bool closed_ = false;
  bool inTransaction_ = false;
  int timeout_ = -1;
};

// ---- the provider -------------------------------------------------------------------------------

std::shared_ptr<ScriptedProvider> ScriptedProvider::create() {
  // A shared_ptr must own the provider, because install() and open() call shared_from_this(),
  // which throws without one.
  return std::shared_ptr<ScriptedProvider>(new ScriptedProvider());
}

std::unique_ptr<ado::ScopedProviderOverride> ScriptedProvider::install() {
  return std::make_unique<ado::ScopedProviderOverride>(shared_from_this());
}

Reply& ScriptedProvider::addRule(std::function<bool(const RecordedStatement&)> match) {
  // Each reply has its own allocation, so the reference returned for chaining stays valid when
  // later rules make rules_ grow.
  rules_.push_back(std::make_unique<Reply>());
  rules_.back()->match_ = std::move(match);
  return *rules_.back();
}

Reply& ScriptedProvider::onText(std::string exactText) {
  return addRule([t = std::move(exactText)](const RecordedStatement& s) { return s.text == t; });
}

Reply& ScriptedProvider::onTextContaining(std::string fragment) {
  return addRule([f = std::move(fragment)](const RecordedStatement& s) {
    return s.text.find(f) != std::string::npos;
  });
}

Reply& ScriptedProvider::onMatch(std::function<bool(const RecordedStatement&)> predicate) {
  return addRule(std::move(predicate));
}

Reply& ScriptedProvider::onStatement(int n) {
  // The index runs from 1 over all sessions together and starts again after clearRecords().
  return addRule([n](const RecordedStatement& s) { return s.index == n; });
}

void ScriptedProvider::failAt(int n, std::int32_t number, std::string description,
                              std::vector<ErrorRecord> records) {
  failAt_.emplace_back(n, ScriptedFailure{number, std::move(description), std::move(records)});
}

void ScriptedProvider::failOnText(std::string exactText, std::int32_t number,
                                  std::string description, std::vector<ErrorRecord> records) {
  onText(std::move(exactText)).fails(number, std::move(description), std::move(records));
}

void ScriptedProvider::failOpen(std::int32_t number, std::string description,
                                std::vector<ErrorRecord> records) {
  // The number 0 stands for every open, as real attempts are numbered from 1.
  openFailures_.emplace_back(0,
                             ScriptedFailure{number, std::move(description), std::move(records)});
}

void ScriptedProvider::failOpenAt(int n, std::int32_t number, std::string description,
                                  std::vector<ErrorRecord> records) {
  // Failed attempts count too: with n = 2 and nothing else scripted, the first open succeeds, the
  // second fails and the third succeeds.
  openFailures_.emplace_back(n,
                             ScriptedFailure{number, std::move(description), std::move(records)});
}

void ScriptedProvider::failBegin(std::int32_t number, std::string description) {
  beginFailure_ = ScriptedFailure{number, std::move(description), {}};
}

void ScriptedProvider::failCommit(std::int32_t number, std::string description) {
  commitFailure_ = ScriptedFailure{number, std::move(description), {}};
}

void ScriptedProvider::failRollback(std::int32_t number, std::string description) {
  rollbackFailure_ = ScriptedFailure{number, std::move(description), {}};
}

void ScriptedProvider::passThrough(std::shared_ptr<ado::Provider> provider) {
  passThrough_ = std::move(provider);
}

std::vector<std::string> ScriptedProvider::texts() const {
  std::vector<std::string> out;
  out.reserve(statements_.size());
  for (const auto& s : statements_) out.push_back(s.text);
  return out;
}

// Rules, scripted failures and the count of live sessions stay. Statement and open numbers come
// from the sizes of these lists, so they start at 1 again and a failure set for statement 1 can
// strike once more.
void ScriptedProvider::clearRecords() {
  statements_.clear();
  opens_.clear();
  events_.clear();
}

std::unique_ptr<ado::Session> ScriptedProvider::open(const ado::ConnectionString& cs,
                                                     const std::string& user,
                                                     const std::string& password,
                                                     int connectTimeout) {
  // Recorded before anything can fail, so a refused attempt is listed and takes a number too.
  opens_.push_back(RecordedOpen{cs.text, user, password, connectTimeout, false});
  events_.push_back("OPEN " + cs.text);
  const int number = static_cast<int>(opens_.size());
  for (const auto& [n, failure] : openFailures_) {
    if (n == 0 || n == number) {
      opens_.back().failed = true;
      throw failure.error();
    }
  }
  std::unique_ptr<ado::Session> inner;
  if (passThrough_) {
    try {
      inner = passThrough_->open(cs, user, password, connectTimeout);
    } catch (...) {
      opens_.back().failed = true;
      throw;
    }
  }
  // Raised only when neither the script nor the passed-through provider refused the open.
  ++liveSessions_;
  return std::make_unique<ScriptedSession>(shared_from_this(), number, std::move(inner));
}

std::unique_ptr<ado::Results> ScriptedProvider::run(int session, std::string_view text,
                                                    const ado::ExecuteOptions& options,
                                                    bool inTransaction, int commandTimeout,
                                                    ado::Session* passThroughSession) {
  RecordedStatement s;
  s.index = static_cast<int>(statements_.size()) + 1;
  s.session = session;
  s.text = std::string(text);
  s.options = options.options;
  s.viaRecordset = options.viaRecordset;
  s.cursorType = options.cursorType;
  s.wantsRecordsAffected = options.wantsRecordsAffected;
  s.inTransaction = inTransaction;
  s.commandTimeout = commandTimeout;
  statements_.push_back(s);
  events_.push_back("EXEC " + s.text);

  // The statement is already recorded, so tests also see one that fails. Throwing here leaves the
  // rules' times() counts untouched.
  for (const auto& [n, failure] : failAt_)
    if (n == s.index) throw failure.error();
  for (auto& rule : rules_) {
    if (rule->remaining_ == 0 || !rule->match_(s)) continue;
    // Counted before the failure is thrown, so a rule with fails() and times(1) fails one
    // statement and lets the next one through.
    ++rule->matched_;
    if (rule->remaining_ > 0) --rule->remaining_;
    if (rule->failure_) throw rule->failure_->error();
    // A batch whose first statement fails fails at once, as a server reports it.
    if (!rule->results_.empty() && rule->results_.front().failure) {
      const auto& [number, description] = *rule->results_.front().failure;
      throw ado::DatabaseError(number, description);
    }
    // Hands over a copy of the results, so the rule can answer again from its first one.
    return std::make_unique<ScriptedResults>(rule->results_);
  }
  if (passThroughSession) return passThroughSession->executeWith(text, options);
  // The empty list becomes a single result with 0 rows affected, so a statement nobody scripted
  // succeeds.
  return std::make_unique<ScriptedResults>(std::vector<ScriptedResult>{});
}

}  // namespace tarn::test
