// The expression tree of a parsed statement: what a T-SQL expression means, parsed once with
// T-SQL's precedence, so that '+' between texts or numbers, IS before NULL, the collation of
// computed texts and the conversions are decided on nodes rather than on runs of tokens. Built by
// the parser; read by the rewriter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/lexer.h"

namespace tarn::ado::embedded {

struct Select;

// The target type of convert() and cast(), as written.
struct CastType {
  std::string name;         // lower case: "varchar", "int", ...
  int fit = -1;             // how the converted value is cut or padded to `width`: 0 varchar,
                            // 1 char, 2 varbinary, 3 binary; -1 not at all
  std::int32_t width = 30;  // the server's width when none is given
};

struct Expr {
  Expr();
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
    Name,        // parts: a dotted column or table reference, "*" as a last part
    Star,        // * alone (Count(*), SELECT *)
    Call,        // text: the function's name in lower case; kids: the arguments
    Convert,     // cast: the target type; kids: the value [, the style]
    DatePart,    // text: the part ("yy", ...); kids: the date
    Quantified,  // op: "DISTINCT" or "ALL" before an aggregate's argument; kids: the argument
    Case,        // kids: [operand] (when, then)... [else]; hasOperand, hasElse
    Paren,       // kids: one expression or a list
    Subquery,    // query; bare when it stands without parentheses (an argument SELECT ...)
    Exists,      // query
    Unary,       // op; kids: the operand
    Binary,      // op; kids: left, right
    IsNull,      // negated; kids: the operand
    In,          // negated; kids: the operand, then the list (or query)
    Between,     // negated; kids: the operand, low, high
    Like,        // negated; kids: the operand, the pattern [, the escape]
  };
  Kind kind = Kind::Null;
  std::string text;
  std::string op;  // "+", "-", "*", "/", "%", "&", "|", "^", "~", "=", "<>", "AND", "OR", "NOT"...
  std::vector<std::string> parts;
  std::vector<std::unique_ptr<Expr>> kids;
  std::unique_ptr<Select> query;  // Subquery, Exists, In over a query
  CastType cast;
  bool negated = false;
  bool hasOperand = false, hasElse = false;
  bool bare = false;
  int depth = 1;  // of the tree below and including this node
};

using ExprPtr = std::unique_ptr<Expr>;

}  // namespace tarn::ado::embedded
