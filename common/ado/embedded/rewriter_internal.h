// The rewriter's state over one statement, shared by its parts: expression_parser.cpp (tokens to
// the expression tree), rewrite_expressions.cpp (the tree, function calls and conversions to
// SQLite text) and rewrite_statements.cpp (SELECT with its FROM, joins and clauses, INSERT,
// UPDATE, DELETE). Private to the rewriter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/ado/embedded/errors.h"
#include "common/ado/embedded/expression.h"
#include "common/ado/embedded/rewriter.h"
#include "common/ado/embedded/token_ranges.h"

namespace tarn::ado::embedded {

class Rewriter {
 public:
  Rewriter(const Batch& batch, SchemaSource* schema)
      : b_(batch), t_(batch.tokens), schema_(schema) {}

  // ---- expressions (rewrite_expressions.cpp) ----
  std::string emit(std::size_t b, std::size_t e);

  // ---- statements (rewrite_statements.cpp) ----
  std::string statement(const Statement& s, std::vector<std::string>* assignVars);

  // INSERT ... VALUES literals go here as bound parameters when set.
  std::vector<Literal>* literals = nullptr;

 private:
  std::size_t matchParen(std::size_t open, std::size_t end) const {
    return embedded::matchParen(t_, open, end);
  }
  std::size_t matchCase(std::size_t start, std::size_t end) const {
    return embedded::matchCase(t_, start, end);
  }
  std::vector<Range> splitCommas(std::size_t b, std::size_t e) const {
    return embedded::splitCommas(t_, b, e);
  }
  template <class Pred>
  std::size_t findTop(std::size_t b, std::size_t e, Pred pred) const {
    return embedded::findTop(t_, b, e, pred);
  }

  // ---- expressions ----
  // A dotted object reference starting at i: [dbo].[X], dbo.X, X. Returns the table name.
  std::string objectRef(std::size_t& i, std::size_t e) const;
  std::string emitExpr(const Expr& x);
  std::string emitOperand(const Expr& x, int parent, bool right = false);
  // The WHERE, GROUP BY, HAVING and ORDER BY clauses of a query, in [b, e).
  std::string emitClauses(std::size_t b, std::size_t e);

  // ---- the expression tree (expression_parser.cpp) ----
  // The whole of [b, e) as one expression; a token left over is a syntax error.
  ExprPtr parseWhole(std::size_t b, std::size_t e);
  ExprPtr parseExpr(std::size_t& i, std::size_t e);
  ExprPtr parseAnd(std::size_t& i, std::size_t e);
  ExprPtr parseNot(std::size_t& i, std::size_t e);
  ExprPtr parsePredicate(std::size_t& i, std::size_t e);
  ExprPtr parseAdditive(std::size_t& i, std::size_t e);
  ExprPtr parseTerm(std::size_t& i, std::size_t e);
  ExprPtr parseUnary(std::size_t& i, std::size_t e);
  ExprPtr parsePrimary(std::size_t& i, std::size_t e);
  ExprPtr parseCase(std::size_t& i, std::size_t e);
  [[noreturn]] void missingOperand(std::size_t i, std::size_t e) const;

  // One level deeper while alive; past kMaxNesting the statement is refused.
  struct Nested {
    explicit Nested(int& level) : level_(level) {
      if (++level_ > kMaxNesting) {
        --level_;
        throw nestedTooDeeply();
      }
    }
    ~Nested() { --level_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

   private:
    int& level_;
  };
  int nesting_ = 0;
  std::string functionCall(const Token& nameTok, std::size_t b, std::size_t e);
  std::string fitted(const std::string& converted, const std::string& type, Range r) const;
  std::string typeNameOf(Range r) const;
  std::string valueSql(Range r);

  // ---- statements ----
  bool isClauseWord(const Token& t) const;
  std::size_t trailingAliasAt(Range r) const;
  std::optional<std::string> leadingAlias(Range r) const;
  bool plainColumn(Range r) const;
  std::string emitQuery(std::size_t b, std::size_t e, std::vector<std::string>* assignVars,
                        const std::vector<const ColumnInfo*>* targets);
  bool isJoinStart(std::size_t i, std::size_t e) const;
  std::string joinType(std::size_t& i, std::size_t e);
  std::string primary(std::size_t& i, std::size_t e, bool& isJoin);
  std::string joinedRef(std::size_t& i, std::size_t e, bool& isJoin);
  std::string emitFrom(std::size_t b, std::size_t e);
  const TableInfo& requireTable(const std::string& name);
  std::string insertStatement(std::size_t b, std::size_t e);
  std::string updateStatement(std::size_t b, std::size_t e);
  std::string deleteStatement(std::size_t b, std::size_t e);

  const Batch& b_;
  const std::vector<Token>& t_;
  SchemaSource* schema_;
  bool nameColumns_ = false;
};

}  // namespace tarn::ado::embedded
