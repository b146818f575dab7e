// The parser's cursor over a batch's tokens, shared by its two halves: parser.cpp (statements,
// control flow, procedures' calls) and definitions_parser.cpp (types, tables, indexes,
// constraints, procedures' definitions). Private to the parser.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ast.h"

namespace tarn::ado::embedded {

// Raised when the parser looks past the tokens read so far of a batch read a statement at a
// time: the statement is parsed again with more of them.
struct NeedMoreTokens {};

class Parser {
 public:
  // `complete`: the batch's tokens end with its End token; else the last token stands for what
  // has not been read yet, and reaching it raises NeedMoreTokens. `checkOnly`: the statements'
  // queries, data changes and expressions are not parsed, only the statements around them (whose
  // faults are the ones raised before a batch runs).
  // `base`: the statement's tokens start there, its indexes counted from it; only for checking or
  // for finding a data statement's end, as the query parser counts from the first token.
  explicit Parser(Batch& batch, bool complete = true, bool checkOnly = false, std::size_t base = 0)
      : b_(batch), t_(batch.tokens), complete_(complete), checkOnly_(checkOnly), base_(base) {}

  StatementList statements();
  // One statement at the cursor; `firstInBatch`: nothing stands before it in the batch.
  Statement statement(bool firstInBatch);
  // The cursor: the token the next statement starts at.
  std::size_t position() const { return p_; }
  bool atEnd() const { return at(p_).kind == TokenKind::End; }
  // The end of the INSERT, UPDATE or DELETE at the cursor, as statement() finds it.
  std::size_t dataStatementEnd() const;
  // How many statements were made, nested ones included: their ids are below it.
  std::size_t count() const { return nextId_; }
  // How many Expressions were made: their ids are below it.
  std::size_t expressionCount() const { return nextExpressionId_; }

 private:
  // ---- the cursor (parser.cpp) ----
  const Token& at(std::size_t i) const {
    if (base_ + i + 1 >= t_.size()) {
      if (!complete_) throw NeedMoreTokens{};
      return t_.back();
    }
    return t_[base_ + i];
  }
  // The index of the End token, once every token has been read.
  std::size_t lastIndex() const {
    if (!complete_) throw NeedMoreTokens{};
    return t_.size() - 1 - base_;
  }
  [[noreturn]] void fail() const;
  void expectWord(std::string_view w);
  bool acceptWord(std::string_view w);
  bool acceptOp(std::string_view op);
  // Just after the ')' closing the '(' at i.
  std::size_t skipParen(std::size_t i) const;
  // The end of an expression or data statement starting at `start`: the next word at depth 0
  // that begins another statement, or ';'.
  std::size_t statementEnd(std::size_t start, bool expressionOnly) const;
  // The last part of a dotted object reference at i.
  std::string refAt(std::size_t& i) const;

  // ---- statements (parser.cpp) ----
  Statement make(std::size_t begin, StatementNode node);
  Statement execStatement(std::size_t begin);
  Statement setStatement(std::size_t begin);
  // The query or data change in [begin, end).
  StatementNode queryOrChange(std::size_t begin, std::size_t end);
  // The expression in r, parsed now; a refusal is kept for when it is worked out.
  Expression expression(Range r);

  // ---- definitions (definitions_parser.cpp) ----
  ColumnInfo typeAt(std::size_t& i);
  std::vector<std::string> nameList();
  void skipFilegroup();
  ConstraintDef constraintAt(std::string name);
  // One column definition of CREATE TABLE or ALTER TABLE ... ADD.
  void columnDef(std::vector<ColumnInfo>& columns, std::vector<Expression>& defaults,
                 std::vector<ConstraintDef>& constraints, std::int64_t& identitySeed);
  Statement createStatement(std::size_t begin);
  Statement alterStatement(std::size_t begin);

  Batch& b_;
  const std::vector<Token>& t_;
  std::size_t p_ = 0;
  std::size_t nextId_ = 0;
  std::size_t nextExpressionId_ = 0;
  int nesting_ = 0;
  bool complete_ = true;
  bool checkOnly_ = false;
  std::size_t base_ = 0;
};

}  // namespace tarn::ado::embedded
