// The parser's expressions: a range of tokens to an expression tree, with T-SQL's precedence,
// and the built-in functions' calls.
#include <algorithm>
#include <unordered_map>

#include "common/runtime/conversions.h"
#include "engine/date_parts.h"
#include "engine/errors.h"
#include "engine/function_names.h"
#include "engine/query_parser.h"
#include "engine/token_ranges.h"

namespace tarn::ado::embedded {

namespace {

ExprPtr makeExpr(Expr::Kind kind) {
  auto x = std::make_unique<Expr>();
  x->kind = kind;
  return x;
}

// The node's depth from its operands'; a tree deeper than SQLite takes is refused (a long chain of
// OR or '+' would otherwise be read back and written out recursively, one frame a level).
ExprPtr sized(ExprPtr x) {
  // Only kids count, so they must be attached before this runs: kids of depth 1 and 3 give 4. A
  // query held by the node adds nothing, which leaves a plain subquery at depth 1.
  for (const auto& kid : x->kids) x->depth = std::max(x->depth, kid->depth + 1);
  if (x->depth > kMaxExpressionDepth) throw nestedTooDeeply();
  return x;
}

// Takes over both operands. The callers pass the tree built so far as the left one, so a + b + c
// becomes (a + b) + c with depth 3, and each further link of a chain adds one level.
ExprPtr binary(std::string op, ExprPtr l, ExprPtr r) {
  auto x = makeExpr(Expr::Kind::Binary);
  x->op = std::move(op);
  x->kids.push_back(std::move(l));
  x->kids.push_back(std::move(r));
  return sized(std::move(x));
}

bool isComparison(const Token& t) {
  return t.isOp("=") || t.isOp("<") || t.isOp(">") || t.isOp("<=") || t.isOp(">=") ||
         t.isOp("<>") || t.isOp("!=") || t.isOp("!<") || t.isOp("!>");
}

}  // namespace

// Throws on every path; callers rely on that and read on without a check of their own. The range
// test comes first, so t_[i] is not read when i has reached e. For 1 + * 2 the stray token is '*',
// but the error names the '+' before it.
void QueryParser::missingOperand(std::size_t i, std::size_t e) const {
  // At the end: the server names what came last; after '+' it names the '+'.
  if (i >= e || t_[i].kind == TokenKind::End)
    throw syntaxNear(i > 0 ? tokenDisplay(t_[i - 1]) : "");
  if (i > 0 && t_[i - 1].isOp("+")) throw syntaxNear("+");
  throw syntaxNear(tokenDisplay(t_[i]));
}

// Reads from i up to e at most and leaves i on the first token it can't use, which the caller must
// check. Each level calls the next tighter one, so a OR b AND c becomes OR(a, AND(b, c)).
// Parentheses and CASE come back in through here, which is why nesting is counted at this point.
ExprPtr QueryParser::expr(std::size_t& i, std::size_t e) {
  Nested level(nesting_);
  ExprPtr left = parseAnd(i, e);
  while (i < e && t_[i].isWord("OR")) {
    ++i;
    left = binary("OR", std::move(left), parseAnd(i, e));
  }
  return left;
}

ExprPtr QueryParser::parseAnd(std::size_t& i, std::size_t e) {
  ExprPtr left = parseNot(i, e);
  while (i < e && t_[i].isWord("AND")) {
    ++i;
    left = binary("AND", std::move(left), parseNot(i, e));
  }
  return left;
}

ExprPtr QueryParser::parseNot(std::size_t& i, std::size_t e) {
  if (i < e && t_[i].isWord("NOT")) {
    // NOT calls itself without passing through expr(), so it has to count its own nesting. Its
    // operand is a whole predicate but ends before AND: NOT a = 1 AND b = 2 reads as (NOT (a = 1))
    // AND (b = 2).
    Nested level(nesting_);
    ++i;
    auto x = makeExpr(Expr::Kind::Unary);
    x->op = "NOT";
    x->kids.push_back(parseNot(i, e));
    return sized(std::move(x));
  }
  return parsePredicate(i, e);
}

// Each predicate found becomes the left operand of the next, so the loop reads them left to right.
// The other operands come from parseAdditive, which stops before comparisons, AND and OR; a = b +
// 1 therefore compares a with the whole sum.
ExprPtr QueryParser::parsePredicate(std::size_t& i, std::size_t e) {
  ExprPtr left = parseAdditive(i, e);
  while (i < e) {
    const Token& t = t_[i];
    if (isComparison(t)) {
      // "Not less than" and "not greater than" are turned into >= and <= here, so the tree never
      // carries !< or !>. The other comparisons keep the token's text.
      std::string op = t.isOp("!<") ? ">=" : t.isOp("!>") ? "<=" : t.text;
      ++i;
      left = binary(op, std::move(left), parseAdditive(i, e));
      continue;
    }
    bool negated = false;
    // The index of the operator word: i itself, or one further when a NOT belongs to IN, LIKE or
    // BETWEEN. Any other NOT is left unread, the loop ends, and whole() reports it as a leftover
    // token.
    std::size_t at = i;
    if (t.isWord("NOT") && i + 1 < e &&
        (t_[i + 1].isWord("IN") || t_[i + 1].isWord("LIKE") || t_[i + 1].isWord("BETWEEN"))) {
      negated = true;
      ++at;
    }
    const Token& w = t_[at];
    if (!negated && w.isWord("IS")) {
      // IS stands only before [NOT] NULL; SQLite's "a IS b" would compare two values.
      std::size_t n = at + 1 < e && t_[at + 1].isWord("NOT") ? at + 2 : at + 1;
      // n is where NULL has to stand, one or two tokens after IS. When the range ends first, as in
      // "a IS" or "a IS NOT", the error names IS.
      if (n >= e || !t_[n].isWord("NULL")) throw syntaxNear(n < e ? tokenDisplay(t_[n]) : "IS");
      auto x = makeExpr(Expr::Kind::IsNull);
      x->negated = n == at + 2;
      x->kids.push_back(std::move(left));
      left = sized(std::move(x));
      i = n + 1;
      continue;
    }
    if (w.isWord("IN")) {
      i = at + 1;
      if (i >= e || !t_[i].isOp("(")) missingOperand(i, e);
      std::size_t close = matchParen(t_, i, e);
      auto x = makeExpr(Expr::Kind::In);
      x->negated = negated;
      x->kids.push_back(std::move(left));
      // With a query the operand stays the only kid and the query goes to x->query; with a list
      // the items follow the operand as further kids. Readers of the node tell the two forms apart
      // that way.
      if (i + 1 < close && t_[i + 1].isWord("SELECT")) {
        later(*x, {i + 1, close});
      } else {
        for (Range r : splitCommas(t_, i + 1, close)) x->kids.push_back(whole(r.begin, r.end));
      }
      i = close + 1;
      left = sized(std::move(x));
      continue;
    }
    if (w.isWord("BETWEEN")) {
      i = at + 1;
      auto x = makeExpr(Expr::Kind::Between);
      x->negated = negated;
      x->kids.push_back(std::move(left));
      // The bounds are read below the level of AND, so the AND between them is left for the check
      // that follows. In a BETWEEN 1 AND 2 AND b = 3 the first AND separates the bounds and the
      // second is picked up by parseAnd.
      x->kids.push_back(parseAdditive(i, e));
      if (i >= e || !t_[i].isWord("AND")) missingOperand(i, e);
      ++i;
      x->kids.push_back(parseAdditive(i, e));
      left = sized(std::move(x));
      continue;
    }
    if (w.isWord("LIKE")) {
      i = at + 1;
      auto x = makeExpr(Expr::Kind::Like);
      x->negated = negated;
      x->kids.push_back(std::move(left));
      x->kids.push_back(parseAdditive(i, e));
      if (i < e && t_[i].isWord("ESCAPE")) {
        ++i;
        x->kids.push_back(parseAdditive(i, e));
      }
      left = sized(std::move(x));
      continue;
    }
    break;
  }
  return left;
}

// All five operators share one level and group from the left: 10 - 4 + 1 is (10 - 4) + 1, which is
// 7. Products are read first by parseTerm, so 1 + 2 * 3 adds 1 to the product.
ExprPtr QueryParser::parseAdditive(std::size_t& i, std::size_t e) {
  ExprPtr left = parseTerm(i, e);
  while (i < e && (t_[i].isOp("+") || t_[i].isOp("-") || t_[i].isOp("&") || t_[i].isOp("|") ||
                   t_[i].isOp("^"))) {
    std::string op = t_[i].text;
    ++i;
    left = binary(op, std::move(left), parseTerm(i, e));
  }
  return left;
}

ExprPtr QueryParser::parseTerm(std::size_t& i, std::size_t e) {
  ExprPtr left = parseUnary(i, e);
  while (i < e && (t_[i].isOp("*") || t_[i].isOp("/") || t_[i].isOp("%"))) {
    std::string op = t_[i].text;
    ++i;
    left = binary(op, std::move(left), parseUnary(i, e));
  }
  return left;
}

ExprPtr QueryParser::parseUnary(std::size_t& i, std::size_t e) {
  if (i < e && (t_[i].isOp("-") || t_[i].isOp("+") || t_[i].isOp("~"))) {
    // A run of signs such as - - - 1 recurses here without reaching expr(), so each sign counts as
    // a level. The sign stays a node of its own and binds tighter than '*': -2 * 3 is (-2) * 3.
    Nested level(nesting_);
    auto x = makeExpr(Expr::Kind::Unary);
    x->op = t_[i].text;
    ++i;
    x->kids.push_back(parseUnary(i, e));
    return sized(std::move(x));
  }
  return parsePrimary(i, e);
}

ExprPtr QueryParser::parsePrimary(std::size_t& i, std::size_t e) {
  if (i >= e) missingOperand(i, e);
  const Token& t = t_[i];
  switch (t.kind) {
    case TokenKind::String: {
      auto x = makeExpr(Expr::Kind::String);
      x->text = t.text;
      ++i;
      return x;
    }
    case TokenKind::Number:
    case TokenKind::Hex:
    case TokenKind::Variable: {
      auto x = makeExpr(t.kind == TokenKind::Number ? Expr::Kind::Number
                        : t.kind == TokenKind::Hex  ? Expr::Kind::Hex
                                                    : Expr::Kind::Variable);
      x->text = t.text;
      ++i;
      return x;
    }
    case TokenKind::Op: {
      if (t.isOp("(")) {
        std::size_t close = matchParen(t_, i, e);
        if (i + 1 == close) throw syntaxNear(")");
        ExprPtr x;
        if (t_[i + 1].isWord("SELECT")) {
          x = makeExpr(Expr::Kind::Subquery);
          later(*x, {i + 1, close});
        } else {
          x = makeExpr(Expr::Kind::Paren);
          // A list such as (1, 2) gives one kid for each item, while (a) gives a single kid. The
          // Paren node is kept in the tree, so the written grouping can still be seen.
          for (Range r : splitCommas(t_, i + 1, close)) x->kids.push_back(whole(r.begin, r.end));
        }
        i = close + 1;
        return sized(std::move(x));
      }
      // Count(*), SELECT *: a star standing alone.
      if (t.isOp("*") && i + 1 == e) {
        ++i;
        return makeExpr(Expr::Kind::Star);
      }
      // This throws, so control does not run on into the cases below.
      missingOperand(i, e);
    }
    case TokenKind::Word:
    case TokenKind::Name:
      break;
    case TokenKind::End:
      missingOperand(i, e);
  }
  if (t.kind == TokenKind::Word) {
    if (t.isWord("CASE")) return parseCase(i, e);
    if (t.isWord("NULL")) {
      ++i;
      return makeExpr(Expr::Kind::Null);
    }
    if (t.isWord("EXISTS")) {
      if (i + 1 >= e || !t_[i + 1].isOp("(")) missingOperand(i + 1, e);
      std::size_t close = matchParen(t_, i + 1, e);
      auto x = makeExpr(Expr::Kind::Exists);
      later(*x, {i + 2, close});
      i = close + 1;
      return x;
    }
    bool call = i + 1 < e && t_[i + 1].isOp("(");
    // LEFT and RIGHT are keywords that also name functions, so they pass only when '(' follows.
    // The test covers Word tokens alone; a Name token spelled like a keyword is still taken as a
    // name.
    if (isKeyword(t) && !(call && (t.isWord("LEFT") || t.isWord("RIGHT"))))
      throw syntaxNear(t.isWord("SELECT") ? t.text : runtime::toUpperAscii(t.text));
  }
  if (i + 1 < e && t_[i + 1].isOp("(")) {
    std::size_t close = matchParen(t_, i + 1, e);
    // A call counts as one level of the tree it stands in, as each of its arguments is a tree
    // of its own.
    ExprPtr x = functionCall(t, i + 2, close);
    i = close + 1;
    return x;
  }
  // schema.function(...): the same functions as without the schema, and only those.
  if (i + 3 < e && t_[i + 1].isOp(".") &&
      (t_[i + 2].kind == TokenKind::Word || t_[i + 2].kind == TokenKind::Name) &&
      t_[i + 3].isOp("(")) {
    std::size_t close = matchParen(t_, i + 3, e);
    // Only the function's name is handed on and the schema is dropped. Exactly one qualifier fits:
    // a.b.f(x) is read below as the name a.b.f, and whole() then refuses the '('.
    ExprPtr x = functionCall(t_[i + 2], i + 4, close);
    i = close + 1;
    return x;
  }
  // A dotted name, "*" as its last part.
  auto x = makeExpr(Expr::Kind::Name);
  x->parts.push_back(t.text);
  ++i;
  // A dot is consumed only together with the part after it. For "a." the loop stops on the dot,
  // which whole() then reports.
  while (i + 1 < e && t_[i].isOp(".")) {
    const Token& part = t_[i + 1];
    if (part.kind == TokenKind::Word || part.kind == TokenKind::Name) {
      x->parts.push_back(part.text);
      i += 2;
      continue;
    }
    if (part.isOp("*")) {
      x->parts.push_back("*");
      i += 2;
    }
    break;
  }
  return x;
}

// CASE [operand] WHEN a THEN b ... [ELSE c] END
ExprPtr QueryParser::parseCase(std::size_t& i, std::size_t e) {
  // Everything below is bounded by the matching END, so j must land exactly on it. A CASE inside
  // an operand or branch is read by its own call, which moves j past its own END.
  std::size_t end = matchCase(t_, i, e);
  auto x = makeExpr(Expr::Kind::Case);
  std::size_t j = i + 1;
  if (j < end && !t_[j].isWord("WHEN")) {
    x->hasOperand = true;
    x->kids.push_back(expr(j, end));
  }
  while (j < end && t_[j].isWord("WHEN")) {
    ++j;
    x->kids.push_back(expr(j, end));
    if (j >= end || !t_[j].isWord("THEN")) missingOperand(j, end);
    ++j;
    x->kids.push_back(expr(j, end));
  }
  if (j < end && t_[j].isWord("ELSE")) {
    ++j;
    x->hasElse = true;
    x->kids.push_back(expr(j, end));
  }
  // At least one WHEN ... THEN pair is required: two kids, or three with an operand. CASE x ELSE 1
  // END has only two kids, x and 1, and is refused, as is anything left over before END.
  if (j != end || x->kids.size() < (x->hasOperand ? 3u : 2u)) missingOperand(j, end);
  i = end + 1;
  return sized(std::move(x));
}

// Parses a range that must be one complete expression. expr() just stops at a token it can't use,
// so without the check below the 2 in "1 2" would be dropped silently.
ExprPtr QueryParser::whole(std::size_t b, std::size_t e) {
  std::size_t i = b;
  ExprPtr x = expr(i, e);
  if (i < e) throw syntaxNear(tokenDisplay(t_[i]));
  return x;
}

ExprPtr QueryParser::value(std::size_t b, std::size_t e) {
  if (b < e && t_[b].isWord("SELECT")) {
    auto x = makeExpr(Expr::Kind::Subquery);
    x->bare = true;
    x->query = select(b, e, false, false);
    return x;
  }
  // A literal alone, the common value of INSERT ... VALUES, is read without the climb through
  // every level of precedence (which would end at the same leaf).
  if (b + 1 == e && nesting_ < kMaxNesting) {
    const Token& t = t_[b];
    if (t.kind == TokenKind::String || t.kind == TokenKind::Number || t.kind == TokenKind::Hex ||
        t.kind == TokenKind::Variable) {
      auto x = makeExpr(t.kind == TokenKind::String   ? Expr::Kind::String
                        : t.kind == TokenKind::Number ? Expr::Kind::Number
                        : t.kind == TokenKind::Hex    ? Expr::Kind::Hex
                                                      : Expr::Kind::Variable);
      x->text = t.text;
      return x;
    }
  }
  return complete([&] { return whole(b, e); });
}

void QueryParser::later(Expr& x, Range query) {
  // While pending_ is set, the query is queued with the node's address and x.query stays null
  // until the queue is worked off. The node must stay alive until then; moving its ExprPtr is
  // harmless, as the node itself does not move.
  if (pending_)
    pending_->push_back({&x, query});
  else
    x.query = select(query.begin, query.end, false, false);
}

ExprPtr QueryParser::functionCall(const Token& nameTok, std::size_t b, std::size_t e) {
  std::string fn = runtime::toLowerAscii(nameTok.text);
  if (fn == "convert") {
    auto parts = splitCommas(t_, b, e);
    if (parts.size() < 2) throw syntaxNear(")");
    auto x = makeExpr(Expr::Kind::Convert);
    // The name has to be set before fitted() runs, as fitted() looks the type up by it.
    x->cast.name = typeNameOf(parts[0]);
    x->kids.push_back(value(parts[1].begin, parts[1].end));
    if (parts.size() > 2) x->kids.push_back(value(parts[2].begin, parts[2].end));
    fitted(x->cast, parts[0]);
    return x;
  }
  if (fn == "cast") {
    std::size_t as = findTop(t_, b, e, [](const Token& t) { return t.isWord("AS"); });
    if (as == e) throw syntaxNear(")");
    auto x = makeExpr(Expr::Kind::Convert);
    x->cast.name = typeNameOf({as + 1, e});
    x->kids.push_back(value(b, as));
    fitted(x->cast, {as + 1, e});
    return x;
  }
  if (fn == "datepart" || fn == "year" || fn == "month" || fn == "day") {
    auto x = makeExpr(Expr::Kind::DatePart);
    // year(d) becomes the same node as datepart(yy, d). The whole argument range is read as one
    // value, so a second argument fails at its comma.
    if (fn != "datepart") {
      x->text = fn == "year" ? "yy" : fn == "month" ? "mm" : "dd";
      x->kids.push_back(value(b, e));
      return x;
    }
    auto parts = splitCommas(t_, b, e);
    if (parts.size() != 2) throw syntaxNear(")");
    x->text = datePartAt(parts[0], "datepart");
    x->kids.push_back(value(parts[1].begin, parts[1].end));
    return x;
  }
  if (fn == "dateadd" || fn == "datediff") {
    // The part is a word, not a value: checked here, passed on under its own name.
    auto parts = b == e ? std::vector<Range>{} : splitCommas(t_, b, e);
    if (parts.size() != 3)
      throw statementError(174, "The " + fn + " function requires 3 argument(s).", "42000");
    auto x = makeExpr(Expr::Kind::Call);
    x->text = fn;
    // The part travels as a String node and is the first kid, so dateadd and datediff have three
    // kids like any call with three arguments.
    auto part = makeExpr(Expr::Kind::String);
    part->text = datePartAt(parts[0], fn);
    x->kids.push_back(std::move(part));
    x->kids.push_back(value(parts[1].begin, parts[1].end));
    x->kids.push_back(value(parts[2].begin, parts[2].end));
    return x;
  }
  if (sqliteFunctionOf(fn).empty())
    throw statementError(195, "'" + nameTok.text + "' is not a recognized built-in function name.",
                         "42000");
  auto x = makeExpr(Expr::Kind::Call);
  x->text = fn;
  // A call such as getdate() has no kids. Leaving here matters, since reading an empty range as a
  // value would fail for want of an operand.
  if (b == e) return x;
  for (Range r : splitCommas(t_, b, e)) {
    // Count(DISTINCT x)
    if (r.begin < r.end && (t_[r.begin].isWord("DISTINCT") || t_[r.begin].isWord("ALL"))) {
      auto q = makeExpr(Expr::Kind::Quantified);
      q->op = runtime::toUpperAscii(t_[r.begin].text);
      q->kids.push_back(value(r.begin + 1, r.end));
      x->kids.push_back(std::move(q));
    } else {
      x->kids.push_back(value(r.begin, r.end));
    }
  }
  return x;
}

// convert(varchar(3), x) keeps three characters, char(n) and binary(n) are also padded: the
// conversion cuts without complaint, unlike a value stored into a column.
void QueryParser::fitted(CastType& type, Range r) const {
  static const std::unordered_map<std::string, int> kKinds = {
      {"varchar", 0}, {"nvarchar", 0}, {"char", 1}, {"nchar", 1}, {"varbinary", 2}, {"binary", 3}};
  auto kind = kKinds.find(type.name);
  if (kind == kKinds.end()) return;
  if (r.begin + 1 < r.end && t_[r.begin + 1].isOp("(")) {
    if (r.begin + 3 >= r.end || !t_[r.begin + 3].isOp(")")) throw syntaxNear("(");
    const Token& w = t_[r.begin + 2];
    // Returning here leaves fit at -1, so varchar(max) is not cut at all, and the default width of
    // 30 has no effect.
    if (w.isWord("max")) return;
    if (w.kind != TokenKind::Number) throw syntaxNear(tokenDisplay(w));
    type.width = declaredWidth(w.text, type.name);
  }
  // Also reached when no width is written: convert(varchar, x) gets fit 0 and keeps the width of
  // 30.
  type.fit = kind->second;
}

std::string QueryParser::datePartAt(Range r, const std::string& function) const {
  const Token& t = t_[r.begin];
  std::optional<DatePart> part;
  // The part must be exactly one bare word or name; a quoted 'yy' is a String token and is
  // refused. The name returned comes from the DatePart value found, not from the spelling in the
  // statement.
  if (r.end == r.begin + 1 && (t.kind == TokenKind::Word || t.kind == TokenKind::Name))
    part = datePartNamed(t.text);
  if (!part)
    throw statementError(
        155, "'" + tokenDisplay(t) + "' is not a recognized " + function + " option.", "42000");
  return std::string(datePartName(*part));
}

std::string QueryParser::typeNameOf(Range r) const {
  if (r.begin >= r.end) throw syntaxNear(",");
  return runtime::toLowerAscii(t_[r.begin].text);
}

}  // namespace tarn::ado::embedded
