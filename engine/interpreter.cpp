/*
 * Runs T-SQL text on SQLite for a session. The text is first parsed whole for faults, then its
 * statements run in order, either from a compiled batch held by the cache or one at a time from a
 * reader. runOne sends a statement to its handler; queries and data changes go through the
 * rewriter's SQL, and variables, RETURN and the SET ROWCOUNT limit live in a Frame that each
 * procedure call gets anew. The row count, last identity, transaction depth and printed messages
 * belong to the interpreter and outlast a frame. A lone query is streamed; other results are
 * collected, and a failure after some of them is delivered behind them.
 */
#include "engine/interpreter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/runtime/conversions.h"
#include "engine/errors.h"
#include "engine/functions.h"
#include "engine/parser.h"
#include "engine/rewriter.h"

namespace tarn::ado::embedded {

using runtime::equalsNoCase;
using runtime::toLowerAscii;

namespace {

// The text of error 217 in execProcedure states this limit as a literal 32, so the two must change
// together.
constexpr int kMaxProcedureNesting = 32;

// The first word of a query or data statement, as messages name it.
std::string verbOf(const Statement& s) {
  if (const auto* change = s.as<node::DataChange>()) return change->verb;
  if (s.as<node::Query>() || s.as<node::SelectAssign>()) return "SELECT";
  return "";
}

// range.end is one past the statement's last token, so the token is at end - 1; an end of 0 means
// there is none, and subtracting would wrap around. The text goes with the SQL to prepare and
// step.
std::string lastTokenOf(const Batch& batch, const Statement& s) {
  std::size_t e = s.range.end;
  if (e == 0) return "";
  return tokenDisplay(batch.tokens[e - 1]);
}

// The values of an insert's literals as the rewriter binds them: a string as its text, 0x... as
// its bytes, a number (its sign with it) as an integer when it is one, else a float. False when
// one cannot be taken so.
bool literalsOf(std::span<const Token> tokens, std::vector<Literal>& out) {
  // n counts the literals taken so far and also names the next slot of out. Slots left from an
  // earlier call are overwritten rather than rebuilt, which keeps their string buffers, and the
  // resize at the end drops what is left over. After a false return, out is half filled and must
  // not be used.
  std::size_t n = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    if (t.kind != TokenKind::String && t.kind != TokenKind::Number && t.kind != TokenKind::Hex)
      continue;
    if (out.size() <= n) out.emplace_back();
    Literal& lit = out[n++];
    lit.i = 0;
    lit.d = 0;
    if (t.kind == TokenKind::String) {
      lit.type = Literal::Text;
      lit.text.assign(t.text);
    } else if (t.kind == TokenKind::Hex) {
      lit.type = Literal::Blob;
      // Two hex digits make a byte, so a text of odd length gets a leading zero: ABC is read as
      // 0ABC.
      auto bytes = runtime::parseHex(t.text.size() % 2 ? "0" + t.text : t.text);
      if (!bytes) return false;
      lit.text.assign(bytes->begin(), bytes->end());
    } else {
      // The minus is a token of its own, so it is looked up one token back. In "3 - 5" this also
      // yields -5; learnShape compares the outcome with what the rewriter bound, so a misread sign
      // only keeps the shape from being learned.
      const bool negative = k > 0 && tokens[k - 1].isOp("-");
      char buffer[64];
      // The two extra places are for the sign and the closing zero, so a number of up to 62
      // characters fits in the 64.
      if (t.text.size() + 2 > sizeof buffer) return false;
      std::size_t len = 0;
      if (negative) buffer[len++] = '-';
      std::memcpy(buffer + len, t.text.data(), t.text.size());
      len += t.text.size();
      buffer[len] = '\0';
      char* stop = nullptr;
      errno = 0;
      long long v = std::strtoll(buffer, &stop, 10);
      // strtoll must use up the whole text without overflow for the number to count as an integer.
      // 42 does; 12.5 stops at the point and 99999999999999999999 sets ERANGE, so both become
      // floats. errno is cleared beforehand because strtoll does not reset it on success.
      if (*stop == '\0' && errno == 0) {
        lit.type = Literal::Integer;
        lit.i = v;
      } else {
        lit.type = Literal::Real;
        lit.d = std::strtod(buffer, nullptr);
      }
      lit.text.clear();
    }
  }
  out.resize(n);
  return true;
}

bool sameLiterals(const std::vector<Literal>& a, const std::vector<Literal>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const Literal &x = a[k], &y = b[k];
    if (x.type != y.type) return false;
    switch (x.type) {
      case Literal::Integer:
        if (x.i != y.i) return false;
        break;
      case Literal::Real:
        // The bits are compared, not the values, so 0.0 and -0.0 count as different literals.
        if (std::memcmp(&x.d, &y.d, sizeof x.d) != 0) return false;
        break;
      default:
        if (x.text != y.text) return false;
    }
  }
  return true;
}

// One count in a batch's results: a run of equal counts (an insert per row) is held as one.
void addCount(std::vector<ResultData>& results, std::int64_t affected) {
  // Only the last result is looked at, so the order of results is kept: counts 1, 1, 1 become one
  // entry, while 1, 2, 1 stay three, and a rowset in between also ends a run.
  if (!results.empty()) {
    ResultData& last = results.back();
    if (!last.rowset && last.affected == affected) {
      ++last.repeat;
      return;
    }
  }
  ResultData r;
  r.affected = affected;
  results.push_back(std::move(r));
}

}  // namespace

// ---- the session's entry points ---------------------------------------------------------------

std::unique_ptr<Results> Interpreter::execute(std::string_view text) {
  // Messages belong to one execute call. They are cleared before anything runs, so that a failure
  // lists only what this batch printed.
  messages_.clear();
  try {
    return executeText(text);
  } catch (const DatabaseError& e) {
    throw withMessages(e);
  }
}

std::unique_ptr<Results> Interpreter::execute(TextSource& source) {
  messages_.clear();
  try {
    return executeSource(source);
  } catch (const DatabaseError& e) {
    throw withMessages(e);
  }
}

// The number and description stay those of the failure; only its record list grows, with the
// printed messages in front as state 01000 records and the error's own records after them.
DatabaseError Interpreter::withMessages(const DatabaseError& e) const {
  if (messages_.empty()) return e;
  std::vector<ErrorRecord> records;
  for (const auto& m : messages_)
    records.push_back({code::kStatementError, m, "01000", 0, kErrorSource});
  records.insert(records.end(), e.records().begin(), e.records().end());
  return DatabaseError(e.number(), e.description(), std::move(records));
}

std::unique_ptr<Results> Interpreter::executeText(std::string_view text) {
  catalog_.refreshGeneration();
  std::shared_ptr<CompiledBatch> compiled = cache_.kept(text);
  if (!compiled) {
    // A fault the parser finds anywhere in the batch stops it before anything runs.
    const std::size_t count = checkBatch(text);
    StatementReader reader(text);
    return executeByStatement(count, reader);
  }
  // compiled is held for the rest of the call, which keeps the statements referred to here alive
  // while they run.
  const StatementList& statements = compiled->batch->statements;
  // The common case, one query: its rows are read as they are fetched.
  if (statements.size() == 1 && statements[0].as<node::Query>()) {
    Frame frame;
    return streamQuery(*compiled, statements[0], frame);
  }
  std::vector<ResultData> results;
  Frame frame;
  // A failure in the third statement must not lose the results of the first two: they are returned
  // with the error attached. Changes already made are not undone here.
  try {
    run(*compiled, statements, frame, results);
  } catch (const DatabaseError& e) {
    return resultsBefore(std::move(results), e);
  }
  return std::make_unique<EmbeddedResults>(std::move(results));
}

// Checks without running: the whole text is parsed, then each top-level query is translated and
// prepared but not stepped. Other statements, and queries inside IF or BEGIN blocks, are only
// parsed.
void Interpreter::check(std::string_view text) {
  catalog_.refreshGeneration();
  checkBatch(text);
  StatementReader reader(text);
  while (std::unique_ptr<Batch> unit = reader.next()) {
    CompiledBatch c;
    c.batch = std::move(unit);
    const Statement& s = c.batch->statements[0];
    if (!s.as<node::Query>()) continue;
    const Translation& t = c.translation(s, catalog_, catalog_.generation());
    StmtHandle h;
    database_.prepare(h, t.sql, lastTokenOf(*c.batch, s), "SELECT");
  }
}

std::unique_ptr<Results> Interpreter::resultsBefore(std::vector<ResultData> results,
                                                    const DatabaseError& failure) {
  // Nothing came before: the failure is the batch's answer (execute adds what was printed).
  if (results.empty()) throw failure;
  // Raised after the results, when the caller has left execute: the messages printed before it
  // go with it now.
  return std::make_unique<EmbeddedResults>(std::move(results), withMessages(failure));
}

std::unique_ptr<Results> Interpreter::executeSource(TextSource& source) {
  // A text short enough for the translation cache is read into memory and takes the same path as a
  // string. A longer one is parsed once for faults and then read again statement by statement, so
  // its statements are not all held at once.
  if (source.size() <= TranslationCache::kMaxKeptText) {
    std::string text(source.size(), '\0');
    // The string is cut to the length read returned, so a short read leaves no zero bytes at its
    // end.
    text.resize(source.read(0, text.data(), text.size()));
    return executeText(text);
  }
  catalog_.refreshGeneration();
  const std::size_t count = checkBatch(source);
  StatementReader reader(source);
  return executeByStatement(count, reader);
}

std::unique_ptr<Results> Interpreter::executeByStatement(std::size_t count,
                                                         StatementReader& reader) {
  std::vector<ResultData> results;
  Frame frame;
  bool first = true;
  try {
    while (!frame.returned) {
      // A script of many like inserts is the case to speed up. The next insert is looked at as
      // bare tokens, and if its shape is known it runs without being parsed. When runShaped
      // returns false nothing has run and nothing is skipped, so reader.next() parses that same
      // insert.
      std::span<const Token> insert = reader.peekInsert();
      if (!insert.empty()) {
        if (runShaped(insert, frame, results)) {
          reader.skip(insert.size());
          first = false;
          continue;
        }
      }
      std::unique_ptr<Batch> unit = reader.next();
      if (!unit) break;
      CompiledBatch c;
      c.batch = std::move(unit);
      const Statement& s = c.batch->statements[0];
      // The common case, one query: its rows are read as they are fetched.
      if (first && count == 1 && s.as<node::Query>()) return streamQuery(c, s, frame);
      runOne(c, s, frame, results, first);
      first = false;
      // Learning comes after the run, so a statement that failed teaches nothing, and the
      // generation stored with the shape is the one in force after it.
      learnShape(c, s);
    }
  } catch (const DatabaseError& e) {
    return resultsBefore(std::move(results), e);
  }
  return std::make_unique<EmbeddedResults>(std::move(results));
}

// Builds in key_ a key that is equal for inserts differing only in the values of their literals:
// VALUES (1, 'a') and VALUES (27, 'b') share one. Other tokens enter with their exact text, so a
// minus sign, a variable name or a change of letter case gives another key.
void Interpreter::shapeKey(std::span<const Token> tokens) {
  key_.clear();
  for (const Token& t : tokens) {
    key_ += static_cast<char>('a' + static_cast<int>(t.kind));
    switch (t.kind) {
      case TokenKind::String:
        key_ += t.national ? 'N' : ' ';
        break;
      case TokenKind::Number:
      case TokenKind::Hex:
        break;
      default: {
        // The length goes before the text so that neighbouring tokens cannot run together: without
        // it, some different token sequences could give the same key and run each other's SQL.
        const auto size = static_cast<std::uint32_t>(t.text.size());
        key_.append(reinterpret_cast<const char*>(&size), sizeof size);
        key_ += t.text;
      }
    }
  }
}

bool Interpreter::runShaped(std::span<const Token> tokens, Frame& frame,
                            std::vector<ResultData>& results) {
  shapeKey(tokens);
  // The shape is asked for with the current generation, because its SQL was translated against the
  // catalog as it stood then.
  const InsertShape* shape = cache_.shape(key_, catalog_.generation());
  if (!shape || !literalsOf(tokens, literals_)) return false;
  // The rows of a VALUES list are not cut down to the limit. With SET ROWCOUNT 2 a list of three
  // rows is refused, and a list of two runs as it is. runSql applies the same rule to parsed
  // inserts.
  if (frame.rowcount > 0 && shape->translation.valuesRows > frame.rowcount)
    throw unsupported("SET ROWCOUNT below the rows of a VALUES list");
  static const std::string verb = "INSERT";
  runData(shape->translation.sql, tokenDisplay(tokens.back()), verb, literals_, &shape->table,
          frame, results);
  return true;
}

// Keeps the translation of an insert with a VALUES list for runShaped. This only saves work, so a
// statement that does not qualify is passed over silently and goes on being parsed.
void Interpreter::learnShape(CompiledBatch& c, const Statement& s) {
  const auto* change = s.as<node::DataChange>();
  const auto* insert = change ? std::get_if<Insert>(&change->change) : nullptr;
  if (!insert || change->failure || !insert->values) return;
  const std::uint64_t generation = catalog_.generation();
  InsertShape shape;
  try {
    shape.translation = c.translation(s, catalog_, generation);
  } catch (const DatabaseError&) {
    return;
  }
  // Every literal of the statement must be one of the values bound, taken as its token says.
  const std::span<const Token> tokens(c.batch->tokens.data(), s.range.end);
  // If the rewriter had put a literal into the SQL text or changed its value, a later insert of
  // the same shape would run with the first one's value. So the literals read from the tokens must
  // equal the bound ones in number, order, type and value.
  if (!literalsOf(tokens, literals_) || !sameLiterals(literals_, shape.translation.literals))
    return;
  // The values belong to this one statement; runShaped supplies those of the insert at hand.
  shape.translation.literals.clear();
  shape.generation = generation;
  shape.table = insert->table;
  // The key must come from the same tokens that peekInsert hands to runShaped, or the shape is
  // stored but not found.
  shapeKey(tokens);
  cache_.learnShape(key_, std::move(shape));
}

void Interpreter::beginTransaction() {
  database_.requireOpen();
  database_.settle();
  if (database_.inTransaction())
    throw statementError(3902, "Only one transaction can be active on this session.", "HY000");
  // IMMEDIATE takes SQLite's write lock at once, so a conflict with another writer shows here and
  // not at the first change inside the transaction.
  database_.exec("BEGIN IMMEDIATE");
}

// SQLite knows only whether a transaction is open; trancount_ adds the depth. This brings the two
// into line before the depth is used: no transaction gives 0, and an open one not yet counted, as
// after a direct beginTransaction, gives 1.
int Interpreter::tranCount() {
  // The transaction may have ended without a COMMIT of ours (SQLite rolls back on some failures).
  if (!database_.inTransaction())
    trancount_ = 0;
  else if (trancount_ == 0)
    trancount_ = 1;
  return trancount_;
}

// Only the outermost BEGIN reaches SQLite. BEGIN, BEGIN, COMMIT, COMMIT takes the depth through 1,
// 2, 1, 0, and only the last COMMIT writes the transaction.
void Interpreter::beginNested() {
  if (tranCount() > 0) {
    ++trancount_;
    return;
  }
  beginTransaction();
  trancount_ = 1;
}

void Interpreter::commitNested() {
  // A depth of 0 also goes on to commit, which raises the error for a COMMIT without a BEGIN.
  if (tranCount() > 1) {
    --trancount_;
    return;
  }
  commit();
}

void Interpreter::commit() {
  database_.requireOpen();
  database_.settle();
  if (!database_.inTransaction())
    throw statementError(
        3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.", "25000");
  database_.exec("COMMIT");
  // Set after the COMMIT, so that an exception from it leaves the depth as it was.
  trancount_ = 0;
}

void Interpreter::rollback() {
  database_.requireOpen();
  database_.settle();
  if (!database_.inTransaction())
    throw statementError(
        3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.", "25000");
  // A rollback ends all nested levels at once, whatever the depth. Definitions made inside the
  // transaction are gone from the database too, so the catalog has to forget them.
  database_.exec("ROLLBACK");
  trancount_ = 0;
  catalog_.forgetRolledBackDefinitions();
}

// ---- control flow -------------------------------------------------------------------------

void Interpreter::run(CompiledBatch& c, const StatementList& stmts, Frame& frame,
                      std::vector<ResultData>& results) {
  // The address comparison tells the batch's own list from any other, so only its first statement
  // is marked as first in the batch, which createProcedure is told. A RETURN stops the loop
  // through the frame.
  for (std::size_t k = 0; k < stmts.size() && !frame.returned; ++k)
    runOne(c, stmts[k], frame, results, k == 0 && &stmts == &c.batch->statements);
}

void Interpreter::runOne(CompiledBatch& c, const Statement& s, Frame& frame,
                         std::vector<ResultData>& results, bool firstInBatch) {
  const Batch& batch = *c.batch;
  // Holds one overload for each kind of statement node; std::visit does not compile if a kind has
  // none. The references are those of the running statement, so a visitor must not outlive this
  // call.
  struct Visitor {
    Interpreter& in;
    CompiledBatch& c;
    const Batch& batch;
    const Statement& s;
    Frame& frame;
    std::vector<ResultData>& results;
    bool firstInBatch;

    void operator()(const node::Query&) { in.runSql(c, s, frame, results); }
    void operator()(const node::SelectAssign&) { in.runSql(c, s, frame, results); }
    void operator()(const node::DataChange&) { in.runSql(c, s, frame, results); }
    void operator()(const node::If& n) {
      const std::string& cond = c.expression(n.condition, in.catalog_, in.catalog_.generation());
      // A condition that is null falls to ELSE 0, so it takes the otherwise branch, or nothing if
      // there is none.
      std::string sql = "SELECT CASE WHEN " + cond + " THEN 1 ELSE 0 END";
      bool yes;
      {
        // The inner braces let go of the condition's statement before the branch runs, so that it
        // is not still open when the branch changes a table or ends a transaction.
        StmtHandle h;
        in.database_.prepare(h, sql, tokenDisplay(batch.tokens[n.condition.range.end - 1]));
        in.bindAll(h.st, frame);
        in.database_.step(h.st);
        yes = sqlite3_column_int(h.st, 0) != 0;
      }
      if (yes) return in.runOne(c, *n.then, frame, results, false);
      if (n.otherwise) return in.runOne(c, *n.otherwise, frame, results, false);
    }
    void operator()(const node::Block& n) {
      for (const auto& inner : n.body) {
        if (frame.returned) break;
        in.runOne(c, inner, frame, results, false);
      }
    }
    void operator()(const node::SetRowcount& n) {
      // The value is computed before lastRowcount_ is reset, so SET ROWCOUNT @@ROWCOUNT sees the
      // count of the statement before it.
      SqlValue v = in.evaluate(c, n.value, frame);
      in.lastRowcount_ = 0;
      // The bounds are those of the value after its fraction is dropped: 2147483647.9 passes and
      // becomes 2147483647, while 2147483648.0 is refused. Written as a negated range, the test
      // also refuses NaN, whose conversion to an integer is undefined.
      if (v.type == SQLITE_FLOAT && !(v.d > -2147483649.0 && v.d < 2147483648.0))
        throw statementError(
            8115, "Arithmetic overflow error converting expression to data type int.", "22003");
      frame.rowcount = v.type == SQLITE_INTEGER ? v.i : static_cast<std::int64_t>(v.d);
      // Zero stands for no limit; the places that apply the limit test for a count above 0.
      if (frame.rowcount < 0) frame.rowcount = 0;
    }
    void operator()(const node::Declare& n) {
      for (std::size_t k = 0; k < n.names.size(); ++k) {
        std::string key = toLowerAscii(n.names[k]);
        if (frame.vars.count(key))
          throw statementError(134, "The variable name '" + n.names[k] +
                                        "' has already been declared. Variable names must be "
                                        "unique within a query batch or stored procedure.");
        // The variable and its type are entered before the initial value is assigned, because
        // assign looks both up. Names are handled from left to right, so a later initial value can
        // use an earlier variable. Keys are lower case, which makes @A and @a the same name.
        frame.vars[key] = SqlValue{};
        frame.types[key] = n.types[k];
        if (k < n.values.size() && n.values[k])
          in.assign(frame, n.names[k], in.evaluate(c, *n.values[k], frame, &n.types[k]));
      }
    }
    void operator()(const node::SetVariable& n) {
      std::string key = toLowerAscii(n.name);
      auto t = frame.types.find(key);
      // An undeclared name has no type here, so the value is computed unconverted and assign then
      // raises error 137.
      SqlValue v = in.evaluate(c, n.value, frame, t == frame.types.end() ? nullptr : &t->second);
      in.assign(frame, n.name, std::move(v));
      in.lastRowcount_ = 1;  // a plain assignment counts one row, as the server counts it
    }
    void operator()(const node::Return&) { frame.returned = true; }
    // SET of an option, PRINT, BEGIN TRAN and COMMIT set @@ROWCOUNT to 0, as the server's do.
    void operator()(const node::SetOption& n) {
      // NOCOUNT is the one option with an effect here, on the counts runData reports; another
      // option only resets the row count.
      if (n.name == "NOCOUNT") in.nocount_ = !n.off;
      in.lastRowcount_ = 0;
    }
    void operator()(const node::NoOp&) {}
    void operator()(const node::Print& n) {
      // As the server prints it: the value as text, a null as an empty line. The message is a
      // result of its own, in its place among the batch's results, and is kept for a later
      // failure of the batch, whose records list it first.
      SqlValue v = in.evaluate(c, n.value, frame);
      std::string message = v.type == SQLITE_NULL      ? std::string()
                            : v.type == SQLITE_INTEGER ? std::to_string(v.i)
                            : v.type == SQLITE_FLOAT   ? runtime::toText(Variant(v.d))
                                                       : v.s;
      in.messages_.push_back(message);
      ResultData printed;
      printed.messages.push_back(std::move(message));
      results.push_back(std::move(printed));
      in.lastRowcount_ = 0;
    }
    void operator()(const node::BeginTran&) {
      in.beginNested();
      in.lastRowcount_ = 0;
    }
    void operator()(const node::CommitTran&) {
      in.commitNested();
      in.lastRowcount_ = 0;
    }
    void operator()(const node::RollbackTran&) { in.rollback(); }
    void operator()(const node::CreateTable& n) { in.definitions_.createTable(n); }
    void operator()(const node::CreateIndex& n) { in.definitions_.createIndex(n); }
    void operator()(const node::AddConstraint& n) { in.definitions_.addConstraint(n); }
    void operator()(const node::DropTables& n) { in.definitions_.dropTables(n); }
    void operator()(const node::AddColumns& n) {
      // The expression gets an empty frame, so one that names a variable of the batch fails as
      // undeclared.
      in.definitions_.addColumns(n, [this](const Expression& x, const ColumnInfo* type) {
        Frame none;
        return in.evaluate(c, x, none, type, Fit::Refuse);
      });
    }
    void operator()(const node::Truncate& n) { in.definitions_.truncateTable(n); }
    void operator()(const node::CreateProcedure&) {
      in.definitions_.createProcedure(batch, s, firstInBatch);
    }
    void operator()(const node::DropProcedures& n) { in.definitions_.dropProcedures(n); }
    void operator()(const node::Exec& n) { in.execProcedure(c, n, frame, results); }
  };
  std::visit(Visitor{*this, c, batch, s, frame, results, firstInBatch}, s.node);
}

// ---- queries and data statements ----------------------------------------------------------

void Interpreter::bindAll(sqlite3_stmt* st, Frame& frame, const std::vector<Literal>* literals) {
  // Gives values to the parameters the rewriter left in the SQL. There are three kinds, told apart
  // by name: literals, the server's @@ values written as @__name, and variables of the frame.
  int n = sqlite3_bind_parameter_count(st);
  for (int k = 1; k <= n; ++k) {
    const char* name = sqlite3_bind_parameter_name(st, k);
    // A literal as a bare '?' (the k-th), or named :__litk among variables.
    std::size_t idx = 0;
    if (!name)
      idx = static_cast<std::size_t>(k) - 1;
    else if (std::string_view(name).starts_with(":__lit"))
      idx = static_cast<std::size_t>(std::atoi(name + 6)) - 1;
    if (!name || std::string_view(name).starts_with(":__lit")) {
      // Only runData passes literals. A placeholder with no literal to match stays unbound, which
      // SQLite reads as null.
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
          // SQLITE_STATIC makes SQLite keep the pointer and not a copy, so the literals must stay
          // unchanged until the bindings are cleared; runData does that before it returns.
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
    // Tested before the frame's variables, so a name beginning with @__ is not looked up among
    // them.
    if (key.rfind("@__", 0) == 0) {
      SqlValue v;
      std::string what = key.substr(3);
      if (what == "identity") {
        if (lastIdentity_) {
          v.type = SQLITE_INTEGER;
          v.i = *lastIdentity_;
        }
      } else if (what == "rowcount") {
        v.type = SQLITE_INTEGER;
        v.i = lastRowcount_;
      } else if (what == "setrowcount") {
        v.type = SQLITE_INTEGER;
        v.i = frame.rowcount;
      } else if (what == "error") {
        v.type = SQLITE_INTEGER;
      } else if (what == "version") {
        v.type = SQLITE_TEXT;
        v.s = engineVersion();
      } else if (what == "trancount") {
        v.type = SQLITE_INTEGER;
        v.i = tranCount();
      } else {
        throw unsupported("the function @@" + what);
      }
      bindValue(st, k, v);
      continue;
    }
    auto it = frame.vars.find(toLowerAscii(key));
    if (it == frame.vars.end())
      throw statementError(137, "Must declare the scalar variable \"" + key + "\".", "42000");
    bindValue(st, k, it->second);
  }
}

std::unique_ptr<Results> Interpreter::streamQuery(CompiledBatch& c, const Statement& s,
                                                  Frame& frame) {
  const Translation& t = c.translation(s, catalog_, catalog_.generation());
  const std::string last = lastTokenOf(*c.batch, s);
  StmtHandle h;
  database_.prepare(h, t.sql, last, "SELECT");
  bindAll(h.st, frame);
  // The first step is taken here, so an error it meets is thrown from execute, and readersFor is
  // told whether there is a row to look at.
  int rc = database_.step(h.st, last, "SELECT");
  std::vector<Column> columns;
  auto readers = readersFor(h.st, columns, rc == SQLITE_ROW, catalog_);
  sqlite3_stmt* st = h.st;
  // The handle gives up the statement, which passes to the results object; left in the handle, it
  // would have two owners. The caller's batch and frame may then go out of scope while rows are
  // still being fetched.
  h.st = nullptr;
  return std::make_unique<EmbeddedResults>(database_.handle(), st, std::move(readers),
                                           std::move(columns), rc == SQLITE_ROW);
}

void Interpreter::runSql(CompiledBatch& c, const Statement& s, Frame& frame,
                         std::vector<ResultData>& results) {
  const Translation& t = c.translation(s, catalog_, catalog_.generation());
  const auto* change = s.as<node::DataChange>();
  if (change) {
    const auto* insert = std::get_if<Insert>(&change->change);
    const std::string* sql = &t.sql;
    // SET ROWCOUNT n: the statement changes n rows at most.
    if (frame.rowcount > 0 && t.valuesRows > frame.rowcount)
      throw unsupported("SET ROWCOUNT below the rows of a VALUES list");
    // A negative valuesRows means there is no VALUES list, so the limit has to be in the SQL: the
    // limited form is run in place of the plain one. An empty limited form means the rewriter has
    // none.
    if (frame.rowcount > 0 && t.valuesRows < 0) {
      if (t.limitedSql.empty()) throw unsupported("SET ROWCOUNT with UPDATE ... FROM");
      sql = &t.limitedSql;
    }
    return runData(*sql, lastTokenOf(*c.batch, s), change->verb, t.literals,
                   insert ? &insert->table : nullptr, frame, results);
  }
  const std::string last = lastTokenOf(*c.batch, s), verb = verbOf(s);
  StmtHandle h;
  database_.prepare(h, t.sql, last, verb);
  bindAll(h.st, frame);
  if (s.as<node::SelectAssign>()) {
    std::vector<std::string> names = t.assigned;
    std::int64_t count = 0;
    // The assignments are made for each row, so the last row read wins, and a query without rows
    // leaves the variables as they were. With SET ROWCOUNT 2 the loop ends after the second row's
    // values are assigned.
    while (database_.step(h.st, last, verb) == SQLITE_ROW) {
      ++count;
      for (std::size_t k = 0; k < names.size(); ++k)
        assign(frame, names[k], columnValue(h.st, static_cast<int>(k)));
      if (frame.rowcount > 0 && count >= frame.rowcount) break;
    }
    lastRowcount_ = count;
    return;
  }
  if (sqlite3_column_count(h.st) == 0)
    throw unsupported("a statement that is neither a query nor a data change");
  ResultData r;
  r.rowset = true;
  int rc = database_.step(h.st, last, verb);
  auto readers = readersFor(h.st, r.columns, rc == SQLITE_ROW, catalog_);
  while (rc == SQLITE_ROW) {
    std::vector<Variant> row(readers.size());
    for (std::size_t col = 0; col < readers.size(); ++col)
      row[col] = readValue(h.st, static_cast<int>(col), readers[col]);
    r.rows.push_back(std::move(row));
    // Tested after the row is stored and before the next step, so no row beyond the limit is
    // computed.
    if (frame.rowcount > 0 && static_cast<std::int64_t>(r.rows.size()) >= frame.rowcount) break;
    rc = database_.step(h.st, last, verb);
  }
  lastRowcount_ = static_cast<std::int64_t>(r.rows.size());
  results.push_back(std::move(r));
}

// INSERT, UPDATE and DELETE run on prepared statements kept by their text.
void Interpreter::runData(const std::string& sql, const std::string& last, const std::string& verb,
                          const std::vector<Literal>& literals, const std::string* insertInto,
                          Frame& frame, std::vector<ResultData>& results) {
  sqlite3_stmt* st = database_.preparedFor(sql, last, verb);
  // The statement stays in the store for its next use, so it must be reset however this call ends,
  // an exception included. Clearing the bindings also drops the pointers into the literals, which
  // change with the next insert.
  struct Reset {
    sqlite3_stmt* st;
    ~Reset() {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
  } reset{st};
  bindAll(st, frame, &literals);
  database_.step(st, last, verb);
  // Read right after the step, since a later change on the connection would replace the number.
  // lastRowcount_ must be set before recordIdentity, which tests it.
  const std::int64_t affected = sqlite3_changes(database_.db());
  lastRowcount_ = affected;
  if (insertInto) recordIdentity(*insertInto);
  // SET NOCOUNT ON: the statement's count is not reported.
  if (!nocount_) addCount(results, affected);
}

// @@identity: the last identity value this session inserted.
void Interpreter::recordIdentity(const std::string& table) {
  // An insert of no rows leaves SQLite's last rowid at that of an earlier insert, perhaps into
  // another table, so it must not be taken. A table without an identity column also leaves the
  // value alone.
  if (lastRowcount_ <= 0) return;
  if (const TableInfo* t = catalog_.table(table)) {
    for (const auto& col : t->columns)
      if (col.identity) lastIdentity_ = sqlite3_last_insert_rowid(database_.db());
  }
}

// ---- variables ------------------------------------------------------------------------------

void Interpreter::assign(Frame& frame, const std::string& name, SqlValue v) {
  std::string key = toLowerAscii(name);
  auto it = frame.vars.find(key);
  if (it == frame.vars.end())
    throw statementError(137, "Must declare the scalar variable \"" + name + "\".", "42000");
  auto type = frame.types.find(key);
  // The value is converted to the declared type by SQLite itself, with the expression
  // storeConversion builds. A null needs no conversion, and a variable without a recorded type
  // takes the value as it is.
  if (type != frame.types.end() && v.type != SQLITE_NULL) {
    std::string sql = "SELECT " + storeConversion(type->second, "?1", Fit::Cut);
    StmtHandle h;
    database_.prepare(h, sql);
    bindValue(h.st, 1, v);
    if (database_.step(h.st) != SQLITE_ROW) throw database_.error(SQLITE_MISUSE);
    v = columnValue(h.st, 0);
  }
  it->second = std::move(v);
}

SqlValue Interpreter::evaluate(CompiledBatch& c, const Expression& expression, Frame& frame,
                               const ColumnInfo* type, Fit fit) {
  const Batch& batch = *c.batch;
  // The expression's tokens belong to the batch in c, so both must come from the same compiled
  // batch. Its value is that of a one-row SELECT, wrapped in the conversion to type when one is
  // given.
  const Range range = expression.range;
  std::string expr = c.expression(expression, catalog_, catalog_.generation());
  if (type) expr = storeConversion(*type, expr, fit);
  StmtHandle h;
  database_.prepare(h, "SELECT " + expr,
                    range.end > 0 ? tokenDisplay(batch.tokens[range.end - 1]) : "");
  bindAll(h.st, frame);
  if (database_.step(h.st) != SQLITE_ROW) throw database_.error(SQLITE_MISUSE);
  return columnValue(h.st, 0);
}

// ---- procedures -----------------------------------------------------------------------------

void Interpreter::execProcedure(CompiledBatch& c, const node::Exec& s, Frame& caller,
                                std::vector<ResultData>& results) {
  // Tested before the catalog, so a stored procedure named sp_help is not reached from here.
  if (equalsNoCase(s.name, "sp_help")) return spHelp(c, s, caller, results);
  std::optional<std::string> text = catalog_.procedureText(s.name);
  if (!text)
    throw statementError(2812, "Could not find stored procedure '" + s.name + "'.", "42000");
  // A caller at depth 31 may still call, which makes depth 32; a caller at 32 is refused. Without
  // this, a procedure calling itself would use up the native stack.
  if (caller.depth + 1 > kMaxProcedureNesting)
    throw statementError(217,
                         "Maximum stored procedure, function, trigger, or view nesting level "
                         "exceeded (limit 32).");
  // The stored row holds the CREATE PROCEDURE text; anything else there is a damaged catalog.
  auto damaged = [&] {
    return statementError(50000,
                          "The stored definition of procedure '" + s.name +
                              "' is damaged: drop the procedure and create it again.",
                          "HY000");
  };
  // Held for the whole call: create and its parameters point into this batch, and the body may
  // drop the procedure or push it out of the cache while it runs.
  std::shared_ptr<CompiledBatch> def;
  try {
    def = cache_.compiled(*text);
  } catch (const DatabaseError&) {
    throw damaged();
  }
  const auto& stored = def->batch->statements;
  if (stored.size() != 1 || !stored[0].as<node::CreateProcedure>()) throw damaged();
  const auto& create = *stored[0].as<node::CreateProcedure>();
  std::shared_ptr<CompiledBatch> body = cache_.compiled(create.body);
  // The procedure gets its own variables and its own returned flag, so a RETURN in it does not
  // stop the caller. The caller's row limit is copied in but not back, so a SET ROWCOUNT in the
  // body ends with the call.
  Frame frame;
  frame.depth = caller.depth + 1;
  frame.rowcount = caller.rowcount;
  // Parameters: positional first, then by name.
  std::vector<const ExecArg*> given(create.params.size(), nullptr);
  std::size_t position = 0;
  for (const auto& a : s.args) {
    // The number of parameters serves as "not found". For parameters @a, @b, @c the call p 1, @c =
    // 3 fills places 0 and 2; place 1 stays null, and the loop below gives @b its default.
    std::size_t idx = create.params.size();
    if (a.paramName.empty()) {
      idx = position++;
      if (idx >= create.params.size())
        throw statementError(
            8144, "Procedure or function " + s.name + " has too many arguments specified.");
    } else {
      for (std::size_t k = 0; k < create.params.size(); ++k)
        if (equalsNoCase(create.params[k].name, a.paramName)) idx = k;
      if (idx == create.params.size())
        throw statementError(8145,
                             a.paramName + " is not a parameter for procedure " + s.name + ".");
    }
    given[idx] = &a;
  }
  for (std::size_t k = 0; k < create.params.size(); ++k) {
    const ParamDef& p = create.params[k];
    std::string key = toLowerAscii(p.name);
    frame.types[key] = p.type;
    const ExecArg* a = given[k];
    bool useDefault = !a || a->isDefault;
    if (useDefault) {
      if (!p.defaultValue)
        throw statementError(201, "Procedure or function '" + s.name + "' expects parameter '" +
                                      p.name + "', which was not supplied.");
      Frame empty;
      // A default was parsed with the definition, so it is evaluated against def and an empty
      // frame. An argument belongs to the calling batch and sees the caller's variables. Mixing
      // the two would read tokens of the wrong text.
      frame.vars[key] = evaluate(*def, *p.defaultValue, empty, &p.type);
    } else {
      frame.vars[key] = evaluate(c, a->value, caller, &p.type);
    }
  }
  run(*body, body->batch->statements, frame, results);
  // Values go back only when the body ends without an exception; a RETURN still gets here. Both
  // the call and the definition must mark the parameter as output, and assign converts the value
  // to the type of the caller's variable.
  for (std::size_t k = 0; k < create.params.size(); ++k) {
    const ExecArg* a = given[k];
    if (a && a->output && create.params[k].output && !a->outputVariable.empty())
      assign(caller, a->outputVariable, frame.vars[toLowerAscii(create.params[k].name)]);
  }
}

// sp_help: the objects of the database, or of one table its name and columns, as the server's
// procedure lists them.
void Interpreter::spHelp(CompiledBatch& c, const node::Exec& s, Frame& frame,
                         std::vector<ResultData>& results) {
  // Runs one listing query to its end and returns its rows as a result; name, when given, is bound
  // as ?1.
  auto rowset = [&](const std::string& sql, const SqlValue* name) {
    StmtHandle h;
    database_.prepare(h, sql);
    if (name) bindValue(h.st, 1, *name);
    ResultData r;
    r.rowset = true;
    int rc = database_.step(h.st);
    auto readers = readersFor(h.st, r.columns, rc == SQLITE_ROW, catalog_);
    for (; rc == SQLITE_ROW; rc = database_.step(h.st)) {
      std::vector<Variant> row(readers.size());
      for (std::size_t col = 0; col < readers.size(); ++col)
        row[col] = readValue(h.st, static_cast<int>(col), readers[col]);
      r.rows.push_back(std::move(row));
    }
    return r;
  };
  if (s.args.empty()) {
    results.push_back(rowset(
        "SELECT name AS Name, 'dbo' AS Owner, CASE xtype WHEN 'U' THEN 'user table' WHEN 'P' "
        "THEN 'stored procedure' WHEN 'PK' THEN 'primary key cns' WHEN 'UQ' THEN 'unique key cns' "
        "ELSE xtype END AS Object_type FROM __tarn_objects ORDER BY xtype, name",
        nullptr));
    return;
  }
  if (s.args.size() > 1 ||
      (!s.args[0].paramName.empty() && !equalsNoCase(s.args[0].paramName, "@objname")))
    throw statementError(8144, "Procedure or function sp_help has too many arguments specified.");
  // The name as a text, or written bare (sp_help Partition, sp_help dbo.Partition).
  const Expr* bare = s.args[0].value.tree.get();
  SqlValue name;
  // A bare name is taken from the syntax tree and not evaluated, since as an expression it would
  // be a column reference. The last part is used, so dbo.Partition looks for Partition.
  if (bare && bare->kind == Expr::Kind::Name && !bare->parts.empty()) {
    name.s = bare->parts.back();
  } else {
    name = evaluate(c, s.args[0].value, frame);
    if (name.type != SQLITE_TEXT)
      name.s = name.type == SQLITE_INTEGER ? std::to_string(name.i) : "";
    name.s = objectName(name.s);
  }
  // Set for both branches, as the bare name filled in only the text and a number was turned into
  // its digits; the queries below compare it with a name.
  name.type = SQLITE_TEXT;
  ResultData object = rowset(
      "SELECT name AS Name, 'dbo' AS Owner, CASE xtype WHEN 'U' THEN 'user table' WHEN 'P' THEN "
      "'stored procedure' ELSE xtype END AS Type, crdate AS Created_datetime FROM __tarn_objects "
      "WHERE name = ?1",
      &name);
  // Tested before anything is added to the results, so an unknown object gives the error alone and
  // no empty listing.
  if (object.rows.empty())
    throw statementError(15009,
                         "The object '" + name.s +
                             "' does not exist in the database or is invalid for this "
                             "operation.",
                         "42000");
  results.push_back(std::move(object));
  results.push_back(rowset(
      "SELECT c.name AS Column_name, c.type_name AS Type, 'no' AS Computed, max_length AS Length, "
      "CASE WHEN c.is_nullable THEN 'yes' ELSE 'no' END AS Nullable, CASE WHEN c.is_identity "
      "THEN 'yes' ELSE 'no' END AS [Identity] FROM \"sys.columns\" c JOIN __tarn_objects o ON "
      "o.id = c.object_id WHERE o.name = ?1 ORDER BY c.column_id",
      &name));
}

}  // namespace tarn::ado::embedded
