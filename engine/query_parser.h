// The parser's half for what runs through SQLite: expressions with T-SQL's precedence (from the
// loosest: OR, AND, NOT, comparisons and the predicates IS, IN, BETWEEN and LIKE, then + - & | ^,
// then * / %, then the signs and ~) and function calls (expression_parser.cpp), SELECT with its
// list, FROM, joins and clauses (query_parser.cpp), INSERT, UPDATE and DELETE
// (data_change_parser.cpp). Each works on the tokens [b, e) of one statement or expression, whose
// end the statement parser has found. Private to the parser.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ast.h"
#include "engine/errors.h"

namespace tarn::ado::embedded {

class QueryParser {
 public:
  explicit QueryParser(const std::vector<Token>& tokens) : t_(tokens) {}

  // Runs `parse`, noting the table checks it passes; what it noted, with its refusal last when it
  // raised one (`failed` then says so).
  template <class F>
  Deferred deferring(F&& parse, bool& failed) {
    Deferred log;
    log.steps.reserve(8);
    Deferred* outer = log_;
    log_ = &log;
    failed = false;
    try {
      parse();
    } catch (const DatabaseError& e) {
      Deferred::Step step;
      step.error = std::make_shared<const DatabaseError>(e);
      log.steps.push_back(std::move(step));
      failed = true;
    }
    log_ = outer;
    return log;
  }
  // The refusal of `parse`, or nothing when it parsed.
  template <class F>
  DeferredPtr refusalOf(F&& parse) {
    bool failed;
    Deferred log = deferring(parse, failed);
    return failed ? std::make_shared<const Deferred>(std::move(log)) : nullptr;
  }

  // ---- expressions (expression_parser.cpp) ----
  // [b, e) as a value: a query standing alone (SELECT ...) or an expression, its subqueries
  // included.
  ExprPtr value(std::size_t b, std::size_t e);
  // The expression that `parse` reads, then its subqueries: a subquery is read once the
  // expression around it has been, so that a fault of the expression is the one named first.
  template <class F>
  ExprPtr complete(F&& parse) {
    std::vector<std::pair<Expr*, Range>> mine;
    auto* outer = pending_;
    pending_ = &mine;
    ExprPtr x;
    try {
      x = parse();
    } catch (...) {
      pending_ = outer;
      throw;
    }
    pending_ = outer;
    for (auto& [node, range] : mine) node->query = select(range.begin, range.end, false, false);
    return x;
  }
  // The whole of [b, e) as one expression; a token left over is a syntax error. Its subqueries
  // are left to the `complete` around it.
  ExprPtr whole(std::size_t b, std::size_t e);
  ExprPtr expr(std::size_t& i, std::size_t e);

  // ---- queries (query_parser.cpp) ----
  // SELECT ... in [b, e). `assign`: SELECT @v = ...; `stored`: the query of INSERT ... SELECT.
  std::unique_ptr<Select> select(std::size_t b, std::size_t e, bool assign, bool stored);
  // A dotted object reference starting at i: [dbo].[X], dbo.X, X. Returns the table name (the
  // text of its last token).
  std::string_view objectRef(std::size_t& i, std::size_t e) const;

  // ---- data changes (data_change_parser.cpp) ----
  Insert insert(std::size_t b, std::size_t e);
  Update update(std::size_t b, std::size_t e);
  Delete remove(std::size_t b, std::size_t e);

 private:
  // ---- expressions ----
  ExprPtr parseAnd(std::size_t& i, std::size_t e);
  ExprPtr parseNot(std::size_t& i, std::size_t e);
  ExprPtr parsePredicate(std::size_t& i, std::size_t e);
  ExprPtr parseAdditive(std::size_t& i, std::size_t e);
  ExprPtr parseTerm(std::size_t& i, std::size_t e);
  ExprPtr parseUnary(std::size_t& i, std::size_t e);
  ExprPtr parsePrimary(std::size_t& i, std::size_t e);
  ExprPtr parseCase(std::size_t& i, std::size_t e);
  ExprPtr functionCall(const Token& nameTok, std::size_t b, std::size_t e);
  void fitted(CastType& type, Range r) const;
  std::string typeNameOf(Range r) const;
  // The date part named in r, as the date functions take it; error 155 for a name that is none.
  std::string datePartAt(Range r, const std::string& function) const;
  [[noreturn]] void missingOperand(std::size_t i, std::size_t e) const;
  // The query of x in `query`, read by the `complete` around it.
  void later(Expr& x, Range query);

  // ---- queries ----
  bool isClauseWord(const Token& t) const;
  std::size_t trailingAliasAt(Range r) const;
  std::optional<std::string> leadingAlias(Range r) const;
  bool plainColumn(Range r) const;
  void selectItem(Select& s, Range r, bool assign, bool stored, std::size_t k);
  void clauses(Select& s, std::size_t b, std::size_t e);
  bool isJoinStart(std::size_t i, std::size_t e) const;
  std::string joinType(std::size_t& i, std::size_t e);
  TableRef primary(std::size_t& i, std::size_t e);
  JoinedTable joinedRef(std::size_t& i, std::size_t e);
  std::vector<JoinedTable> from(std::size_t b, std::size_t e);

  // A check against the tables, noted for a refusal further on.
  void note(Deferred::Step::Kind kind, std::string_view name, std::size_t count = 0);
  void noteStoredItem(std::size_t k, DeferredPtr asStored, DeferredPtr asSelected);

  const std::vector<Token>& t_;
  Deferred* log_ = nullptr;
  std::vector<std::pair<Expr*, Range>>* pending_ = nullptr;
  int nesting_ = 0;
};

}  // namespace tarn::ado::embedded
