// The object model over a provider session: Connection, Recordset, Fields, Field, Errors, and
// their member tables for late-bound callers.
#include "common/ado/ado.h"

#include <deque>

#include "common/ado/session_pool.h"
#include "common/runtime/conversions.h"

namespace tarn::ado {

namespace {

using runtime::RuntimeError;

// ADO's default timeout for a login.
constexpr int kConnectTimeout = 15;

// Callers rely on this not returning: code after a failed check goes on to dereference the
// session, index or row that the check was for.
[[noreturn]] void raiseAdo(std::int32_t number) {
  throw DatabaseError(number, adoErrorDescription(number));
}

// An optional late-bound argument: absent, or passed as Empty (a missing argument).
bool given(com::MemberTable::Args args, std::size_t i) {
  // An argument passed as Empty counts as absent, but an explicit 0 or empty text is a real value
  // and doesn't fall back to the default.
  return args.size() > i && !args[i].isEmpty();
}

std::int32_t longArg(com::MemberTable::Args args, std::size_t i, std::int32_t fallback) {
  return given(args, i) ? runtime::toLong(args[i]) : fallback;
}

// Gives null both when the value holds no object and when the object is of another class. Callers
// needn't tell these apart, because Recordset::Open rejects a null connection.
template <class T>
std::shared_ptr<T> objectArg(const Variant& v) {
  if (const auto* ref = v.getIf<runtime::ObjectRef>()) return std::dynamic_pointer_cast<T>(*ref);
  return nullptr;
}

// Records a failure in the connection's Errors before it travels on to the caller.
template <class F>
auto recordingErrors(Errors& errors, F&& f) -> decltype(f()) {
  // Only failures inside `f` are recorded. The state checks that callers make before it, such as
  // raising on a closed connection, leave the Errors list as it was. The exception is rethrown
  // with its own type, and exceptions of other types pass through unrecorded.
  try {
    return f();
  } catch (const DatabaseError& e) {
    // The provider's records replace the whole list, so messages of an earlier failure don't mix
    // with these.
    errors.set(e.records());
    throw;
  } catch (const RuntimeError& e) {
    // A runtime error carries no provider records, so a single entry is built from its number and
    // description, with native error 0 and the texts left empty.
    errors.set({ErrorRecord{e.number(), e.description(), "", 0, ""}});
    throw;
  }
}

bool noRecords(std::int32_t options) {
  // -1 means that no options were given. It has every bit set, so without the first test it would
  // look as if adExecuteNoRecords (128) were asked for. 129, which is 128 + 1, does count as
  // asking for it.
  return options != -1 && (options & adExecuteNoRecords);
}

// Runs text and moves to its first rowset, adding up the counts of the statements before it.
// With `drain`, reads every result to the end instead (so that a failing later statement of a
// batch is reported) and returns nothing.
std::unique_ptr<Results> runText(Session& session, const std::string& text,
                                 const ExecuteOptions& options, std::int64_t& affected,
                                 bool drain) {
  // -1 stands for "no statement reported a count", which differs from 0 rows changed. Counts of 3,
  // -1 and 2 add up to 5: the first real count starts from 0 and negative ones are skipped. If
  // each count is negative, the result stays -1.
  affected = -1;
  auto add = [&](std::int64_t n) {
    if (n >= 0) affected = (affected < 0 ? 0 : affected) + n;
  };
  std::unique_ptr<Results> results = session.executeWith(text, options);
  for (;;) {
    // The results are handed over still positioned on this rowset, so statements after it in the
    // batch haven't been read yet; the recordset does that through finish() when it runs out of
    // rows.
    if (results->hasRowset() && !drain) return results;
    if (!results->hasRowset()) add(results->rowsAffected());
    // Null tells the caller that the batch ended without a rowset to give, which leaves its
    // recordset closed. When draining, rowsets are stepped over here and add nothing to the count.
    if (!results->nextResult()) return nullptr;
  }
}

// Once a recordset has read its rowset to the end, the statements after it in the batch are run
// to their end too, so that a failure among them is reported rather than lost.
bool finish(Results& results) {
  while (results.nextResult()) {
  }
  // Always false, so that `fetch(row) || finish(results)` reads as "is there a row": when fetch
  // finds none, the rest of the batch runs and the answer is still no.
  return false;
}

}  // namespace

std::string adoErrorDescription(std::int32_t number) {
  switch (number) {
    case code::kItemNotFound:
      return "Item cannot be found in the collection corresponding to the requested name or "
             "ordinal.";
    case code::kNoCurrentRecord:
      return "Either BOF or EOF is True, or the current record has been deleted. Requested "
             "operation requires a current record.";
    case code::kObjectClosed:
      return "Operation is not allowed when the object is closed.";
    case code::kObjectOpen:
      return "Operation is not allowed when the object is open.";
    case code::kConnectionUnusable:
      return "The connection cannot be used to perform this operation. It is either closed or "
             "invalid in this context.";
    case code::kTransactionActive:
      return "Only one transaction can be active on this session.";
    case code::kNoTransaction:
      return "No transaction is active.";
    default:
      // Numbers that aren't ADO's own get the runtime's description.
      return runtime::errorDescription(number);
  }
}

// ---- Errors -------------------------------------------------------------------------------------

const ErrorRecord& Errors::Item(std::int32_t index) const {
  // The sign is tested before the cast, since a negative index would turn into a huge unsigned
  // one. The error raised here isn't recorded, so asking for a missing entry doesn't overwrite the
  // list being read.
  if (index < 0 || index >= Count()) raiseAdo(code::kItemNotFound);
  return records_[static_cast<std::size_t>(index)];
}

const com::MemberTable& Errors::memberTable() const {
  using Args = com::MemberTable::Args;
  // Built on the first call and shared by all objects of the class, so the handlers get the object
  // as an argument and must not capture one.
  static const com::MemberTable table =
      com::MemberTable::Builder<Errors>()
          .property(
              "Count", [](Errors& e) { return Variant(e.Count()); }, nullptr)
          .method("Item", 1, 1,
                  [](Errors& e, Args a) {
                    // The Error object holds its own copy of the record, so a page can keep it
                    // after the next statement clears or replaces the list.
                    return Variant(
                        runtime::ObjectRef(std::make_shared<Error>(e.Item(runtime::toLong(a[0])))));
                  })
          .method("", 1, 1,
                  [](Errors& e, Args a) {
                    return Variant(
                        runtime::ObjectRef(std::make_shared<Error>(e.Item(runtime::toLong(a[0])))));
                  })
          .method("Clear", 0, 0,
                  [](Errors& e, Args) {
                    e.clear();
                    return Variant();
                  })
          .build();
  return table;
}

const com::MemberTable& Error::memberTable() const {
  static const com::MemberTable table =
      com::MemberTable::Builder<Error>()
          .property(
              "Description", [](Error& e) { return Variant(e.record().description); }, nullptr)
          .property(
              "", [](Error& e) { return Variant(e.record().description); }, nullptr)
          .property(
              "Number", [](Error& e) { return Variant(e.record().number); }, nullptr)
          .property(
              "SQLState", [](Error& e) { return Variant(e.record().sqlState); }, nullptr)
          .property(
              "NativeError", [](Error& e) { return Variant(e.record().nativeError); }, nullptr)
          .property(
              "Source", [](Error& e) { return Variant(e.record().source); }, nullptr)
          .build();
  return table;
}

// ---- Connection ---------------------------------------------------------------------------------

Connection::Connection() : errors_(std::make_shared<Errors>()) {}

// A destructor must not throw, so failures of the rollback or of the return to the pool end here.
// The rollback comes first because a pooled session may serve another connection, which must not
// inherit an open transaction. If the rollback throws, the session isn't given to the pool but is
// destroyed with the member.
Connection::~Connection() {
  if (!session_) return;
  try {
    if (transactionLevel_ > 0) session_->rollback();
    closePooledSession(openedWith_, openedUser_, openedPassword_, std::move(session_));
  } catch (const std::exception&) {
    // A connection dropped without Close: the server ends the session (and any open
    // transaction) when the handle goes, so a failure here loses nothing.
  }
}

void Connection::Open(const std::string& connectionString, const std::string& user,
                      const std::string& password, std::int32_t /*options*/) {
  if (session_) raiseAdo(code::kObjectOpen);
  errors_->clear();
  recordingErrors(*errors_, [&] {
    // If this throws, `session_` stays null and the connection remains closed, with the values of
    // any earlier Open untouched.
    session_ = openPooledSession(connectionString, user, password, kConnectTimeout);
  });
  // Kept exactly as given, password included, because Close and the destructor must hand the pool
  // the same three values the session was opened with. The string without secrets that callers see
  // wouldn't do for that.
  openedWith_ = connectionString;
  openedUser_ = user;
  openedPassword_ = password;
  // Once open, the connection no longer shows the password it was given (as ADO does unless
  // Persist Security Info is True): pages and logs may print ConnectionString.
  connectionString_ = ConnectionString::parse(connectionString).withoutSecrets();
  transactionLevel_ = 0;
  try {
    // A timeout set while the connection was closed takes effect here, and it is set on each Open,
    // whichever session the pool gave.
    session_->setCommandTimeout(commandTimeout_);
  } catch (...) {
    // A session that refused its timeout is closed outright rather than returned to the pool. The
    // reset then makes State() report closed, so Open can be tried again.
    session_->close();
    session_.reset();
    throw;
  }
}

std::int32_t Connection::State() const {
  return session_ ? adStateOpen : adStateClosed;
}

void Connection::setCommandTimeout(std::int32_t seconds) {
  // Remembered even without a session, so that the next Open applies it.
  commandTimeout_ = seconds;
  if (session_) session_->setCommandTimeout(seconds);
}

Session& Connection::session() {
  if (!session_) raiseAdo(code::kObjectClosed);
  return *session_;
}

std::shared_ptr<Recordset> Connection::Execute(const std::string& text,
                                               std::int64_t* recordsAffected,
                                               std::int32_t options) {
  if (!session_) raiseAdo(code::kObjectClosed);
  errors_->clear();
  // A new recordset has the forward-only cursor type, so adopt() streams the rows instead of
  // reading them all. The caller gets this object even when there is no rowset; it is then closed,
  // not null.
  auto rs = std::make_shared<Recordset>();
  ExecuteOptions how;
  how.options = options;
  how.wantsRecordsAffected = recordsAffected != nullptr;
  std::int64_t affected = -1;
  recordingErrors(*errors_, [&] {
    std::unique_ptr<Results> results = runText(*session_, text, how, affected, noRecords(options));
    if (results) {
      rs->Source = text;
      // The lock gives null when no shared pointer holds this connection, for example one on the
      // stack. The recordset then has no ActiveConnection, which is why `errors_` is passed
      // separately: failures in a later MoveNext still reach this connection's Errors.
      rs->adopt(std::move(results), std::dynamic_pointer_cast<Connection>(weak_from_this().lock()),
                errors_);
    }
  });
  // Reached only on success, so after a failure the caller's variable keeps its old value. It
  // receives -1 when no statement reported a count.
  if (recordsAffected) *recordsAffected = affected;
  return rs;
}

std::int32_t Connection::BeginTrans() {
  if (!session_) raiseAdo(code::kObjectClosed);
  // Transactions don't nest: the level is either 0 or 1, and a second BeginTrans raises an error
  // before the provider is asked.
  if (transactionLevel_ > 0) raiseAdo(code::kTransactionActive);
  errors_->clear();
  recordingErrors(*errors_, [&] { session_->beginTransaction(); });
  // Set only after the provider has begun the transaction. If that fails, the level stays 0 and
  // Close won't try to roll back something that never started.
  transactionLevel_ = 1;
  return transactionLevel_;
}

void Connection::CommitTrans() {
  if (!session_) raiseAdo(code::kObjectClosed);
  if (transactionLevel_ == 0) raiseAdo(code::kNoTransaction);
  errors_->clear();
  // Whether the commit succeeds or not, the transaction is over: a failed commit leaves the
  // server to roll it back.
  transactionLevel_ = 0;
  recordingErrors(*errors_, [&] { session_->commit(); });
}

void Connection::RollbackTrans() {
  if (!session_) raiseAdo(code::kObjectClosed);
  if (transactionLevel_ == 0) raiseAdo(code::kNoTransaction);
  errors_->clear();
  // Cleared before the call, as in CommitTrans, so that a rollback that fails isn't tried a second
  // time by Close or the destructor.
  transactionLevel_ = 0;
  recordingErrors(*errors_, [&] { session_->rollback(); });
}

void Connection::check(const std::string& text) {
  if (!session_) raiseAdo(code::kObjectClosed);
  errors_->clear();
  recordingErrors(*errors_, [&] { session_->check(text); });
}

void Connection::Close() {
  if (!session_) raiseAdo(code::kObjectClosed);
  // Taking the session out of the member first makes the connection closed whatever happens next.
  // If the rollback throws, the local pointer destroys the session during unwinding, and it never
  // reaches the pool. Errors isn't cleared here, so messages from before remain readable unless
  // closing itself fails.
  std::unique_ptr<Session> session = std::move(session_);
  const bool inTransaction = transactionLevel_ > 0;
  transactionLevel_ = 0;
  // Work left uncommitted at Close is undone, never kept by accident.
  if (inTransaction) recordingErrors(*errors_, [&] { session->rollback(); });
  recordingErrors(*errors_, [&] {
    closePooledSession(openedWith_, openedUser_, openedPassword_, std::move(session));
  });
}

const com::MemberTable& Connection::memberTable() const {
  using Args = com::MemberTable::Args;
  static const com::MemberTable table =
      com::MemberTable::Builder<Connection>()
          .method("Open", 0, 4,
                  [](Connection& c, Args a) {
                    // Without an argument, Open uses the string assigned earlier through the
                    // ConnectionString property.
                    const std::string cs =
                        given(a, 0) ? runtime::toText(a[0]) : c.connectionString_;
                    c.Open(cs, given(a, 1) ? runtime::toText(a[1]) : "",
                           given(a, 2) ? runtime::toText(a[2]) : "", longArg(a, 3, -1));
                    return Variant();
                  })
          .property(
              "ConnectionString", [](Connection& c) { return Variant(c.connectionString_); },
              [](Connection& c, const Variant& v) {
                if (c.session_) raiseAdo(code::kObjectOpen);
                c.connectionString_ = runtime::toText(v);
              })
          .property(
              "State", [](Connection& c) { return Variant(c.State()); }, nullptr)
          .property(
              "CommandTimeout", [](Connection& c) { return Variant(c.CommandTimeout()); },
              [](Connection& c, const Variant& v) { c.setCommandTimeout(runtime::toLong(v)); })
          .method("Execute", 1, 3,
                  [](Connection& c, Args a) {
                    std::int64_t affected = -1;
                    const std::int32_t options = longArg(a, 2, -1);
                    // Records affected arrives by reference, when the caller passes it.
                    const bool wantsAffected = a.size() > 1;
                    auto rs = c.Execute(runtime::toText(a[0]), wantsAffected ? &affected : nullptr,
                                        options);
                    // Written back into the caller's own argument, and only after Execute has
                    // succeeded. A page sees -1 when no statement reported a count.
                    if (wantsAffected) a[1] = Variant(static_cast<std::int32_t>(affected));
                    // Late-bound callers who asked for no records get an empty object reference,
                    // whereas the C++ Execute returns a closed recordset.
                    if (noRecords(options)) return Variant(runtime::ObjectRef());
                    return Variant(runtime::ObjectRef(rs));
                  })
          .method("BeginTrans", 0, 0, [](Connection& c, Args) { return Variant(c.BeginTrans()); })
          .method("CommitTrans", 0, 0,
                  [](Connection& c, Args) {
                    c.CommitTrans();
                    return Variant();
                  })
          .method("RollbackTrans", 0, 0,
                  [](Connection& c, Args) {
                    c.RollbackTrans();
                    return Variant();
                  })
          .property(
              "Errors", [](Connection& c) { return Variant(runtime::ObjectRef(c.ErrorsObject())); },
              nullptr)
          .method("Close", 0, 0,
                  [](Connection& c, Args) {
                    c.Close();
                    return Variant();
                  })
          .build();
  return table;
}

// ---- Recordset ----------------------------------------------------------------------------------

struct Recordset::State_ {
  // Supplies the rows one at a time when `whole` is false. With `whole` set it has been read to
  // its end during adopt() and isn't fetched from again.
  std::unique_ptr<Results> results;
  std::vector<Column> columns;
  std::vector<Variant> row;
  // The defaults describe a closed recordset, so replacing the state with a new one is all it
  // takes to close it.
  bool open = false;
  bool eof = true;
  bool bof = true;
  // Static and keyset cursors read the whole rowset at once, so they can count it.
  bool whole = false;
  // The rows still ahead of the current one, which has been moved into `row`. Reading therefore
  // goes forward only, even for these cursors.
  std::deque<std::vector<Variant>> rows;
  // Taken before any row is moved out, so it stays the total. With 3 rows, `rows` holds 2 once the
  // first is current, while `count` remains 3.
  std::int32_t count = -1;
  std::shared_ptr<Errors> errors;  // the connection's, where a failure while reading shows
};

Recordset::Recordset() : state_(std::make_unique<State_>()) {}
Recordset::~Recordset() = default;

void Recordset::adopt(std::unique_ptr<Results> results, std::shared_ptr<Connection> connection,
                      std::shared_ptr<Errors> errors) {
  if (state_->open) raiseAdo(code::kObjectOpen);
  // The new state is built aside and installed on the last line. If reading fails on the way, the
  // recordset stays closed instead of being left half open.
  auto s = std::make_unique<State_>();
  s->errors = errors ? std::move(errors) : connection ? connection->ErrorsObject() : nullptr;
  s->columns = results->columns();
  s->results = std::move(results);
  s->open = true;
  // CursorType is read here, so it must be set before adopt() is called. Changing it on an open
  // recordset has no effect until the next Open.
  if (CursorType == 1 || CursorType == 3) {
    s->whole = true;
    std::vector<Variant> row;
    while (s->results->fetch(row)) s->rows.push_back(row);
    s->count = static_cast<std::int32_t>(s->rows.size());
    // With all rows in memory, the rest of the batch can run at once, so a failing later statement
    // makes the opening itself fail rather than a later MoveNext.
    finish(*s->results);
  }
  auto next = [&] {
    if (s->whole) {
      if (s->rows.empty()) return false;
      s->row = std::move(s->rows.front());
      s->rows.pop_front();
      return true;
    }
    return s->results->fetch(s->row) || finish(*s->results);
  };
  // Opening already moves to the first row. An empty rowset gives EOF and BOF both true, which is
  // how callers recognise it.
  s->eof = !next();
  s->bof = s->eof;
  // Without a connection, an ActiveConnection set before is kept.
  if (connection) ActiveConnection = std::move(connection);
  state_ = std::move(s);
}

void Recordset::Open(const std::string& source, std::shared_ptr<Connection> connection,
                     std::int32_t cursorType, std::int32_t lockType, std::int32_t options) {
  if (state_->open) raiseAdo(code::kObjectOpen);
  // A missing connection and a closed one raise the same error. This is also where a late-bound
  // argument of the wrong class ends up, since objectArg turned it into null.
  if (!connection || connection->State() != adStateOpen) raiseAdo(code::kConnectionUnusable);
  // The arguments are stored before anything runs, so they remain set as properties even if the
  // text fails. The cursor type has to be stored by now in any case, because adopt() reads it from
  // the member.
  Source = source;
  ActiveConnection = connection;
  CursorType = cursorType;
  LockType = lockType;
  Errors& errors = connection->errors();
  errors.clear();
  ExecuteOptions how;
  how.options = options;
  how.viaRecordset = true;
  how.cursorType = cursorType;
  std::int64_t affected = -1;
  recordingErrors(errors, [&] {
    std::unique_ptr<Results> results =
        runText(connection->session(), source, how, affected, noRecords(options));
    // A text that returns no rows leaves the recordset closed, as ADO does.
    if (results) adopt(std::move(results), connection);
  });
}

void Recordset::Open() {
  // The options aren't a property of the recordset, so this form passes -1, meaning none given.
  Open(Source, ActiveConnection, CursorType, LockType, -1);
}

std::int32_t Recordset::State() const {
  return state_->open ? adStateOpen : adStateClosed;
}

bool Recordset::EOF_() const {
  if (!state_->open) raiseAdo(code::kObjectClosed);
  return state_->eof;
}

bool Recordset::BOF() const {
  if (!state_->open) raiseAdo(code::kObjectClosed);
  return state_->bof;
}

void Recordset::MoveNext() {
  State_& s = *state_;
  if (!s.open) raiseAdo(code::kObjectClosed);
  // Moving past the last row is allowed once. With 2 rows, the first call makes the second row
  // current, the next sets EOF, and a further one raises this error.
  if (s.eof) raiseAdo(code::kNoCurrentRecord);
  s.bof = false;
  if (s.whole) {
    if (s.rows.empty()) {
      // `row` still holds the last row's values, but currentRow() refuses to give them out once
      // EOF is set.
      s.eof = true;
    } else {
      s.row = std::move(s.rows.front());
      s.rows.pop_front();
    }
    return;
  }
  auto fetch = [&] { return s.results->fetch(s.row) || finish(*s.results); };
  // If the fetch throws, the assignment doesn't happen and EOF stays false: a broken read isn't
  // mistaken for the normal end of the rowset. The failure is recorded in the connection's Errors
  // first.
  s.eof = s.errors ? !recordingErrors(*s.errors, fetch) : !fetch();
}

void Recordset::Close() {
  if (!state_->open) raiseAdo(code::kObjectClosed);
  // Drops the results before the recordset's own connection is closed on the next line, so that
  // they are gone by the time the session goes. Source, CursorType and the other public properties
  // keep their values.
  state_ = std::make_unique<State_>();
  ownConnection(nullptr);
}

void Recordset::ownConnection(std::shared_ptr<Connection> connection) {
  // The new connection is in place before the old one is closed, so an error from Close leaves the
  // recordset with the right owner. Passing the connection already owned closes nothing. The State
  // test is needed because a caller may have closed it through ActiveConnection, and closing twice
  // raises an error.
  std::shared_ptr<Connection> before = std::move(ownConnection_);
  ownConnection_ = std::move(connection);
  if (before && before != ownConnection_ && before->State() == adStateOpen) before->Close();
}

std::int32_t Recordset::RecordCount() const {
  if (!state_->open) raiseAdo(code::kObjectClosed);
  return state_->whole ? state_->count : -1;
}

std::shared_ptr<Fields> Recordset::FieldsObject() {
  // The recordset must itself be held by a shared pointer, or shared_from_this() throws. Fields,
  // and each Field made from it, then keep the recordset alive.
  return std::make_shared<Fields>(std::static_pointer_cast<Recordset>(shared_from_this()));
}

const std::vector<Column>& Recordset::columns() const {
  if (!state_->open) raiseAdo(code::kObjectClosed);
  return state_->columns;
}

std::optional<std::size_t> Recordset::columnIndex(const Variant& nameOrIndex) const {
  const auto& cols = columns();
  // Text is always taken as a name, so "2" looks for a column called 2 and not for the third
  // column. When two columns share a name the first one wins, and the other can be reached only by
  // its index.
  if (nameOrIndex.isText()) {
    const auto& name = nameOrIndex.as<std::string>();
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (runtime::equalsNoCase(cols[i].name, name)) return i;
    return std::nullopt;
  }
  if (!nameOrIndex.isNumeric()) return std::nullopt;
  const std::int32_t i = runtime::toLong(nameOrIndex);
  // Negative indexes are refused before the cast to an unsigned type, which would hide the sign.
  if (i < 0 || static_cast<std::size_t>(i) >= cols.size()) return std::nullopt;
  return static_cast<std::size_t>(i);
}

// The reference points into the recordset's own buffer, which MoveNext overwrites and Close
// destroys. Copy whatever must last longer.
const std::vector<Variant>& Recordset::currentRow() const {
  if (!state_->open) raiseAdo(code::kObjectClosed);
  if (state_->eof) raiseAdo(code::kNoCurrentRecord);
  return state_->row;
}

Variant Recordset::value(const Variant& nameOrIndex) {
  const auto index = columnIndex(nameOrIndex);
  // The column is looked up before the row, so an unknown name at EOF raises 3265 and not 3021.
  if (!index) raiseAdo(code::kItemNotFound);
  return currentRow()[*index];
}

const com::MemberTable& Recordset::memberTable() const {
  using Args = com::MemberTable::Args;
  // Captures nothing, and the handlers below hold it by copy: the table outlives this call, so a
  // reference to the local would dangle.
  auto field = [](Recordset& r, const Variant& x) {
    return Variant(runtime::ObjectRef(r.FieldsObject()->Item(x)));
  };
  static const com::MemberTable table =
      com::MemberTable::Builder<Recordset>()
          .method("Open", 0, 5,
                  [](Recordset& r, Args a) {
                    // Before anything is opened or let go: an open recordset keeps its connection.
                    if (r.State() == adStateOpen) raiseAdo(code::kObjectOpen);
                    const std::string source = given(a, 0) ? runtime::toText(a[0]) : r.Source;
                    std::shared_ptr<Connection> connection = r.ActiveConnection;
                    if (given(a, 1)) {
                      if (a[1].isText()) {
                        // A connection string: the recordset opens its own connection.
                        connection = std::make_shared<Connection>();
                        // Opened before the recordset takes ownership. If the login fails, the
                        // connection it owned until now is still in place.
                        connection->Open(a[1].as<std::string>());
                        r.ownConnection(connection);
                      } else {
                        // An object that isn't a Connection becomes null here and is refused by
                        // r.Open below.
                        connection = objectArg<Connection>(a[1]);
                        if (connection != r.ownConnection_) r.ownConnection(nullptr);
                      }
                    }
                    try {
                      // Arguments left out take the recordset's current properties, so a page may
                      // set CursorType or LockType first and then call Open with fewer arguments.
                      r.Open(source, connection, longArg(a, 2, r.CursorType),
                             longArg(a, 3, r.LockType), longArg(a, 4, -1));
                    } catch (...) {
                      // A connection opened only for this recordset goes with its failure.
                      if (connection == r.ownConnection_) r.ownConnection(nullptr);
                      throw;
                    }
                    return Variant();
                  })
          .property(
              "Source", [](Recordset& r) { return Variant(r.Source); },
              [](Recordset& r, const Variant& v) {
                if (r.State() == adStateOpen) raiseAdo(code::kObjectOpen);
                r.Source = runtime::toText(v);
              })
          .property(
              "ActiveConnection",
              [](Recordset& r) { return Variant(runtime::ObjectRef(r.ActiveConnection)); },
              [](Recordset& r, const Variant& v) {
                if (r.State() == adStateOpen) raiseAdo(code::kObjectOpen);
                if (v.isText()) {
                  auto c = std::make_shared<Connection>();
                  // Assigning a string logs in at once, not at the later Open, so a bad connection
                  // string fails on the assignment.
                  c->Open(v.as<std::string>());
                  r.ownConnection(c);
                  r.ActiveConnection = c;
                } else {
                  auto c = objectArg<Connection>(v);
                  // Assigning back the connection the recordset already owns must not close it.
                  // Any other object, or none, lets the owned one go.
                  if (c != r.ownConnection_) r.ownConnection(nullptr);
                  r.ActiveConnection = std::move(c);
                }
              })
          .property(
              "CursorType", [](Recordset& r) { return Variant(r.CursorType); },
              [](Recordset& r, const Variant& v) { r.CursorType = runtime::toLong(v); })
          .property(
              "LockType", [](Recordset& r) { return Variant(r.LockType); },
              [](Recordset& r, const Variant& v) { r.LockType = runtime::toLong(v); })
          .property(
              "State", [](Recordset& r) { return Variant(r.State()); }, nullptr)
          .property(
              "EOF", [](Recordset& r) { return Variant(r.EOF_()); }, nullptr)
          .property(
              "BOF", [](Recordset& r) { return Variant(r.BOF()); }, nullptr)
          .method("MoveNext", 0, 0,
                  [](Recordset& r, Args) {
                    r.MoveNext();
                    return Variant();
                  })
          .method("Close", 0, 0,
                  [](Recordset& r, Args) {
                    r.Close();
                    return Variant();
                  })
          .property(
              "RecordCount", [](Recordset& r) { return Variant(r.RecordCount()); }, nullptr)
          .method("Fields", 0, 1,
                  [field](Recordset& r, Args a) {
                    // Called without an argument, Fields gives the collection; with one, it goes
                    // straight to that Field, so rs.Fields("NAME") and rs.Fields.Item("NAME") mean
                    // the same.
                    if (a.empty()) return Variant(runtime::ObjectRef(r.FieldsObject()));
                    return field(r, a[0]);
                  })
          .method("", 1, 1, [field](Recordset& r, Args a) { return field(r, a[0]); })
          .method("Collect", 1, 1, [](Recordset& r, Args a) { return r.value(a[0]); })
          .build();
  return table;
}

// ---- Fields and Field ---------------------------------------------------------------------------

std::int32_t Fields::Count() const {
  // Raises an error when the recordset is closed, as columns() does, but works at EOF because it
  // needs no current row.
  return static_cast<std::int32_t>(owner_->columns().size());
}

std::shared_ptr<Field> Fields::Item(const Variant& nameOrIndex) const {
  const auto index = owner_->columnIndex(nameOrIndex);
  if (!index) raiseAdo(code::kItemNotFound);
  return std::make_shared<Field>(owner_, *index);
}

const com::MemberTable& Fields::memberTable() const {
  using Args = com::MemberTable::Args;
  static const com::MemberTable table =
      com::MemberTable::Builder<Fields>()
          .property(
              "Count", [](Fields& f) { return Variant(f.Count()); }, nullptr)
          .method("Item", 1, 1,
                  [](Fields& f, Args a) { return Variant(runtime::ObjectRef(f.Item(a[0]))); })
          .method("", 1, 1,
                  [](Fields& f, Args a) { return Variant(runtime::ObjectRef(f.Item(a[0]))); })
          .build();
  return table;
}

// Holds a column position and not a value, so a Field kept by a page follows the recordset and
// shows the new row after each MoveNext.
Field::Field(std::shared_ptr<Recordset> owner, std::size_t index)
    : owner_(std::move(owner)), index_(index) {}

Variant Field::Value() const {
  // currentRow() raises the errors for a closed recordset or a missing row. at() guards the index
  // itself, because the recordset may have been reopened with fewer columns since this Field was
  // made.
  return owner_->currentRow().at(index_);
}
std::string Field::Name() const {
  return owner_->columns().at(index_).name;
}
std::int32_t Field::DefinedSize() const {
  return owner_->columns().at(index_).definedSize;
}
ColumnType Field::type() const {
  return owner_->columns().at(index_).type;
}

const com::MemberTable& Field::memberTable() const {
  static const com::MemberTable table =
      com::MemberTable::Builder<Field>()
          .property(
              "Value", [](Field& f) { return f.Value(); }, nullptr)
          .property(
              "", [](Field& f) { return f.Value(); }, nullptr)
          .property(
              "Name", [](Field& f) { return Variant(f.Name()); }, nullptr)
          .property(
              "DefinedSize", [](Field& f) { return Variant(f.DefinedSize()); }, nullptr)
          .build();
  return table;
}

Variant fieldValue(const Variant& recordset, const Variant& nameOrIndex) {
  // Arguments are passed as a writable span, since a member may write to them, so the caller's
  // const value is copied first.
  Variant arg = nameOrIndex;
  // Both steps go by member name and not through the C++ classes, so any object that offers Fields
  // and Value in this way will do.
  const Variant field =
      com::invoke(recordset, "Fields", com::CallKind::Method, std::span<Variant>(&arg, 1));
  return com::invoke(field, "Value", com::CallKind::PropertyGet, {});
}

}  // namespace tarn::ado
