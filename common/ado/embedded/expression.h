// The expression tree of the rewriter: what a T-SQL expression means, parsed with T-SQL's
// precedence, so that '+' between texts or numbers, IS before NULL, the collation of computed
// texts and the conversions are decided on nodes rather than on runs of tokens. Built and read by
// the rewriter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/ado/embedded/ast.h"

namespace tarn::ado::embedded {

struct Expr {
  Expr() = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  // Takes the tree apart in a loop: a long chain would otherwise be destroyed one frame a node.
  ~Expr();

  enum class Kind {
    String,    // text: the value
    Number,    // text: as written
    Hex,       // text: the digits
    Variable,  // text: as written, @name or @@name
    Null,
    Name,      // parts: a dotted column or table reference, "*" as a last part
    Star,      // * alone (Count(*), SELECT *)
    Call,      // text: the function call, already rewritten
    Case,      // kids: [operand] (when, then)... [else]; hasOperand, hasElse
    Paren,     // kids: one expression or a list
    Subquery,  // range: the query inside the parentheses
    Exists,    // range: the query
    Unary,     // op; kids: the operand
    Binary,    // op; kids: left, right
    IsNull,    // negated; kids: the operand
    In,        // negated; kids: the operand, then the list (or range: a query)
    Between,   // negated; kids: the operand, low, high
    Like,      // negated; kids: the operand, the pattern [, the escape]
  };
  Kind kind = Kind::Null;
  std::string text;
  std::string op;  // "+", "-", "*", "/", "%", "&", "|", "^", "~", "=", "<>", "AND", "OR", "NOT"...
  std::vector<std::string> parts;
  std::vector<std::unique_ptr<Expr>> kids;
  Range range;
  bool negated = false;
  bool hasOperand = false, hasElse = false;
  int depth = 1;  // of the tree below and including this node
};

using ExprPtr = std::unique_ptr<Expr>;

inline Expr::~Expr() {
  std::vector<ExprPtr> pending;
  for (auto& kid : kids) pending.push_back(std::move(kid));
  kids.clear();
  while (!pending.empty()) {
    ExprPtr node = std::move(pending.back());
    pending.pop_back();
    for (auto& kid : node->kids) pending.push_back(std::move(kid));
    node->kids.clear();
  }
}

}  // namespace tarn::ado::embedded
