// Runs a batch, kept parsed or read a statement at a time: its query and data statements through
// SQLite, its variables, IF, BEGIN ... END, RETURN, SET ROWCOUNT and NOCOUNT, its transactions,
// and the procedures it calls, each in a frame of its own. Collects what each statement hands
// back. Owned by the session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/catalog.h"
#include "engine/database.h"
#include "engine/definitions.h"
#include "engine/parser.h"
#include "engine/results.h"
#include "engine/translation_cache.h"
#include "engine/values.h"

namespace tarn::ado::embedded {

// The variables of a batch or of one procedure call.
struct Frame {
  std::map<std::string, SqlValue> vars;  // lower-case names with '@'
  std::map<std::string, ColumnInfo> types;
  std::int64_t rowcount = 0;
  bool returned = false;
  int depth = 0;
};

class Interpreter {
 public:
  Interpreter(Database& database, Catalog& catalog, TranslationCache& cache)
      : database_(database), catalog_(catalog), cache_(cache), definitions_(database, catalog) {}

  // Runs a text. A text that is a single query hands back its rows as they are fetched.
  std::unique_ptr<Results> execute(std::string_view text);
  // Runs the batch `source` holds, a long one read in parts.
  std::unique_ptr<Results> execute(TextSource& source);

  // Parses and rewrites `text` and has SQLite compile each query of it, running nothing: raises
  // what running it would raise on the way (a syntax error, an unknown table or column, a
  // statement nested too deeply). Other statements are parsed only.
  void check(std::string_view text);

  // The access layer's transaction: one at a time; COMMIT and ROLLBACK end it whole.
  void beginTransaction();
  void commit();
  void rollback();
  // What a batch leaves for the next one (SET NOCOUNT, @@IDENTITY, @@ROWCOUNT) back as a new
  // session has it, for a session that is used again.
  void resetSession() {
    lastIdentity_.reset();
    lastRowcount_ = 0;
    nocount_ = false;
  }

 private:
  // The results a batch gave before `failure` stopped it, the failure raised after them.
  std::unique_ptr<Results> resultsBefore(std::vector<ResultData> results,
                                         const DatabaseError& failure);
  std::unique_ptr<Results> executeText(std::string_view text);
  std::unique_ptr<Results> executeSource(TextSource& source);
  // `e` with the messages the batch printed before it failed listed first, as the server's
  // informational messages come before its error.
  DatabaseError withMessages(const DatabaseError& e) const;
  // A batch not kept whole: checked, then read, run and let go a statement at a time.
  std::unique_ptr<Results> executeByStatement(std::size_t count, StatementReader& reader);
  // The INSERT of `tokens` run from the shape of one seen before; false when unknown.
  bool runShaped(std::span<const Token> tokens, Frame& frame, std::vector<ResultData>& results);
  // Keeps the shape of a top-level INSERT ... VALUES that ran.
  void learnShape(CompiledBatch& c, const Statement& s);
  void shapeKey(std::span<const Token> tokens);
  void run(CompiledBatch& c, const StatementList& stmts, Frame& frame,
           std::vector<ResultData>& results);
  void runOne(CompiledBatch& c, const Statement& s, Frame& frame, std::vector<ResultData>& results,
              bool firstInBatch);
  std::unique_ptr<Results> streamQuery(CompiledBatch& c, const Statement& s, Frame& frame);
  void runSql(CompiledBatch& c, const Statement& s, Frame& frame, std::vector<ResultData>& results);
  void runData(const std::string& sql, const std::string& last, const std::string& verb,
               const std::vector<Literal>& literals, const std::string* insertInto, Frame& frame,
               std::vector<ResultData>& results);
  void recordIdentity(const std::string& table);
  void execProcedure(CompiledBatch& c, const node::Exec& s, Frame& caller,
                     std::vector<ResultData>& results);
  void spHelp(CompiledBatch& c, const node::Exec& s, Frame& frame,
              std::vector<ResultData>& results);

  void bindAll(sqlite3_stmt* st, Frame& frame, const std::vector<Literal>* literals = nullptr);
  // A variable holds values of its declared type: a datetime variable a stored datetime, a
  // binary(16) one exactly 16 bytes.
  void assign(Frame& frame, const std::string& name, SqlValue v);
  // Evaluates an expression with the frame's variables, converted to `type` when given (cut to
  // it as a variable takes a value, unless `fit` says a column's refusal).
  SqlValue evaluate(CompiledBatch& c, const Expression& expression, Frame& frame,
                    const ColumnInfo* type = nullptr, Fit fit = Fit::Cut);

  Database& database_;
  Catalog& catalog_;
  TranslationCache& cache_;
  Definitions definitions_;
  // BEGIN TRAN inside a transaction counts one level deeper (@@TRANCOUNT); COMMIT ends the
  // transaction at the outermost level, ROLLBACK at any.
  void beginNested();
  void commitNested();
  int tranCount();

  std::optional<std::int64_t> lastIdentity_;
  int trancount_ = 0;
  std::int64_t lastRowcount_ = 0;
  bool nocount_ = false;
  std::vector<std::string> messages_;  // what the running batch printed
  std::string key_;                // the shape being looked up
  std::vector<Literal> literals_;  // the values of the insert being run from its shape
};

}  // namespace tarn::ado::embedded
