#include <cerrno>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "common/ado/embedded/errors.h"
#include "common/ado/embedded/rewriter_internal.h"
#include "common/ado/embedded/text.h"
#include "common/runtime/conversions.h"

namespace tarn::ado::embedded {

using runtime::equalsNoCase;
using runtime::sqlLiteral;
using runtime::toLowerAscii;
using runtime::toUpperAscii;

namespace {

// A computed text compares as the server compares text (without regard to case and trailing
// blanks) also against another computed value; SQLite would compare such values byte by byte.
constexpr const char* kComputed = " COLLATE TSQL";

std::string variableParam(std::string_view var) {
  // SQLite parameters are @name, spelled as written so that a message can name the variable so;
  // @@identity and friends become @__identity.
  if (var.size() > 1 && var[1] == '@') return "@__" + toLowerAscii(var.substr(2));
  return std::string(var);
}

}  // namespace

// A dotted object reference starting at i: [dbo].[X], dbo.X, X. Returns the table name.
std::string Rewriter::objectRef(std::size_t& i, std::size_t e) const {
  std::vector<std::string> parts;
  while (i < e && (t_[i].kind == TokenKind::Word || t_[i].kind == TokenKind::Name)) {
    parts.push_back(t_[i].text);
    ++i;
    if (i < e && t_[i].isOp(".")) {
      ++i;
      continue;
    }
    break;
  }
  if (parts.empty()) throw syntaxNear(tokenDisplay(t_[i < t_.size() ? i : t_.size() - 1]));
  // database.owner.object names another database: never quietly this one.
  if (parts.size() > 2) throw unsupported("names of objects in another database");
  return parts.back();
}

std::string Rewriter::emit(std::size_t b, std::size_t e) {
  if (b < e && t_[b].isWord("SELECT")) return emitQuery(b, e, nullptr, nullptr);
  return emitExpr(*parseWhole(b, e));
}

namespace {

// How tightly SQLite binds what a node is written as (higher binds tighter); a node written as a
// function call, a literal or a name is a single operand.
int sqlitePrecedence(const Expr& x) {
  using K = Expr::Kind;
  switch (x.kind) {
    case K::Unary:
      return x.op == "NOT" ? 3 : 11;
    case K::IsNull:
    case K::In:
    case K::Between:
    case K::Like:
      return 4;
    case K::Binary:
      if (x.op == "OR") return 1;
      if (x.op == "AND") return 2;
      if (x.op == "=" || x.op == "<>" || x.op == "!=") return 4;
      if (x.op == "<" || x.op == ">" || x.op == "<=" || x.op == ">=") return 5;
      if (x.op == "&" || x.op == "|" || x.op == "^") return 7;
      if (x.op == "-") return 8;
      if (x.op == "*" || x.op == "/" || x.op == "%") return 9;
      return 12;  // '+' is written as a call
    default:
      return 12;
  }
}

}  // namespace

// An operand of a node binding as tightly as `parent`: in parentheses where SQLite's own
// precedence would group the text otherwise than the tree does, and only there (a long chain of
// OR stays flat, as SQLite's parser needs it).
std::string Rewriter::emitOperand(const Expr& x, int parent, bool right) {
  int own = sqlitePrecedence(x);
  if (own < parent || (own == parent && right && own < 12)) return "(" + emitExpr(x) + ")";
  return emitExpr(x);
}

std::string Rewriter::emitExpr(const Expr& x) {
  using K = Expr::Kind;
  auto list = [&](std::size_t from) {
    std::string out;
    for (std::size_t k = from; k < x.kids.size(); ++k)
      out += (k > from ? ", " : "") + emitExpr(*x.kids[k]);
    return out;
  };
  switch (x.kind) {
    case K::String:
      // Literals compare as the server compares text: without regard to case or trailing
      // blanks, also against computed values that carry no collation of their own.
      return textLiteral(x.text) + kComputed;
    case K::Number:
      return x.text;
    case K::Hex:
      return "X'" + (x.text.size() % 2 ? "0" + x.text : x.text) + "'";
    case K::Variable:
      return variableParam(x.text);
    case K::Null:
      return "NULL";
    case K::Star:
      return "*";
    case K::Name: {
      // A dotted name: the dbo schema dropped, each part quoted.
      std::size_t first = x.parts.size() > 1 && equalsNoCase(x.parts[0], "dbo") ? 1 : 0;
      std::string name;
      for (std::size_t k = first; k < x.parts.size(); ++k)
        name += (k > first ? "." : "") + (x.parts[k] == "*" ? "*" : quoteName(x.parts[k]));
      return name;
    }
    case K::Call:
      return x.text + kComputed;
    case K::Case: {
      std::string out = "CASE ";
      std::size_t k = 0;
      if (x.hasOperand) out += emitExpr(*x.kids[k++]) + " ";
      std::size_t whens = x.kids.size() - (x.hasElse ? 1 : 0);
      for (; k + 1 < whens + 1 && k < whens; k += 2)
        out += "WHEN " + emitExpr(*x.kids[k]) + " THEN " + emitExpr(*x.kids[k + 1]) + " ";
      if (x.hasElse) out += "ELSE " + emitExpr(*x.kids.back()) + " ";
      return out + "END" + kComputed;
    }
    case K::Paren:
      return "(" + list(0) + ")";
    case K::Subquery:
      return "(" + emitQuery(x.range.begin, x.range.end, nullptr, nullptr) + ")";
    case K::Exists:
      return "EXISTS (" + emitQuery(x.range.begin, x.range.end, nullptr, nullptr) + ")";
    case K::Unary:
      return (x.op == "NOT" ? "NOT " : x.op + " ") + emitOperand(*x.kids[0], sqlitePrecedence(x));
    case K::Binary: {
      // A chain of one operator leaning left (a OR b OR c ..., 'a' + b + c ...) is written out in
      // a loop, so that its length costs no stack.
      std::vector<const Expr*> chain;
      const Expr* first = &x;
      while (first->kind == K::Binary && first->op == x.op) {
        chain.push_back(first);
        first = first->kids[0].get();
      }
      if (x.op == "+") {
        // '+' joins texts and adds numbers, decided on the values.
        std::string out;
        for (std::size_t k = 0; k < chain.size(); ++k) out += "tsql_plus(";
        out += emitExpr(*first);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
          out += ", " + emitExpr(*(*it)->kids[1]) + ")" + kComputed;
        return out;
      }
      const int precedence = sqlitePrecedence(x);
      std::string out = emitOperand(*first, precedence);
      for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        out += " " + x.op + " " + emitOperand(*(*it)->kids[1], precedence, true);
      return out;
    }
    case K::IsNull:
      return emitOperand(*x.kids[0], 5) + (x.negated ? " IS NOT NULL" : " IS NULL");
    case K::In: {
      std::string head = emitOperand(*x.kids[0], 5) + (x.negated ? " NOT IN (" : " IN (");
      if (x.kids.size() == 1)
        return head + emitQuery(x.range.begin, x.range.end, nullptr, nullptr) + ")";
      return head + list(1) + ")";
    }
    case K::Between:
      return emitOperand(*x.kids[0], 5) + (x.negated ? " NOT BETWEEN " : " BETWEEN ") +
             emitOperand(*x.kids[1], 5) + " AND " + emitOperand(*x.kids[2], 5);
    case K::Like: {
      std::string out = emitOperand(*x.kids[0], 5) + (x.negated ? " NOT LIKE " : " LIKE ") +
                        emitOperand(*x.kids[1], 6);
      if (x.kids.size() > 2) out += " ESCAPE " + emitOperand(*x.kids[2], 6);
      return out;
    }
  }
  return "NULL";
}

std::string Rewriter::functionCall(const Token& nameTok, std::size_t b, std::size_t e) {
  std::string fn = toLowerAscii(nameTok.text);
  auto args = [&]() {
    std::vector<std::string> out;
    if (b == e) return out;
    for (Range r : splitCommas(b, e)) {
      // Count(DISTINCT x)
      if (r.begin < r.end && (t_[r.begin].isWord("DISTINCT") || t_[r.begin].isWord("ALL")))
        out.push_back(toUpperAscii(t_[r.begin].text) + " " + emit(r.begin + 1, r.end));
      else
        out.push_back(emit(r.begin, r.end));
    }
    return out;
  };
  auto call = [&](const std::string& name, const std::vector<std::string>& a) {
    std::string s = name + "(";
    for (std::size_t k = 0; k < a.size(); ++k) s += (k ? ", " : "") + a[k];
    return s + ")";
  };
  if (fn == "convert") {
    auto parts = splitCommas(b, e);
    if (parts.size() < 2) throw syntaxNear(")");
    std::string type = typeNameOf(parts[0]);
    std::vector<std::string> a{sqlLiteral(type), emit(parts[1].begin, parts[1].end)};
    if (parts.size() > 2) a.push_back(emit(parts[2].begin, parts[2].end));
    return fitted(call("tsql_convert", a), type, parts[0]);
  }
  if (fn == "cast") {
    std::size_t as = findTop(b, e, [](const Token& t) { return t.isWord("AS"); });
    if (as == e) throw syntaxNear(")");
    std::string type = typeNameOf({as + 1, e});
    return fitted(call("tsql_convert", {sqlLiteral(type), emit(b, as)}), type, {as + 1, e});
  }
  if (fn == "datepart" || fn == "year" || fn == "month" || fn == "day") {
    if (fn != "datepart")
      return call("tsql_datepart", {sqlLiteral(fn == "year"    ? "yy"
                                               : fn == "month" ? "mm"
                                                               : "dd"),
                                    emit(b, e)});
    auto parts = splitCommas(b, e);
    if (parts.size() != 2) throw syntaxNear(")");
    return call("tsql_datepart",
                {textLiteral(t_[parts[0].begin].text), emit(parts[1].begin, parts[1].end)});
  }
  static const std::unordered_map<std::string, std::string> kMap = {
      {"getdate", "tsql_getdate"},
      {"newid", "tsql_newid"},
      {"len", "tsql_len"},
      {"left", "tsql_left"},
      {"right", "tsql_right"},
      {"avg", "tsql_avg"},
      {"isnull", "ifnull"},
      {"charindex", "tsql_charindex"},
      {"substring", "substr"},
      {"isdate", "tsql_isdate"},
      {"object_id", "tsql_object_id"},
      {"objectproperty", "tsql_objectproperty"},
      {"serverproperty", "tsql_serverproperty"}};
  static const std::unordered_set<std::string> kNative = {
      "rtrim",  "ltrim", "upper", "lower", "replace", "abs", "coalesce",
      "nullif", "round", "count", "sum",   "min",     "max"};
  auto m = kMap.find(fn);
  if (m != kMap.end()) return call(m->second, args());
  if (kNative.count(fn)) return call(fn, args());
  throw statementError(195, "'" + nameTok.text + "' is not a recognized built-in function name.",
                       "42000");
}

// convert(varchar(3), x) keeps three characters, char(n) and binary(n) are also padded: the
// conversion cuts without complaint, unlike a value stored into a column.
std::string Rewriter::fitted(const std::string& converted, const std::string& type, Range r) const {
  static const std::unordered_map<std::string, int> kKinds = {
      {"varchar", 0}, {"nvarchar", 0}, {"char", 1}, {"nchar", 1}, {"varbinary", 2}, {"binary", 3}};
  auto kind = kKinds.find(type);
  if (kind == kKinds.end()) return converted;
  std::string width = "30";  // the server's width when none is given
  if (r.begin + 1 < r.end && t_[r.begin + 1].isOp("(")) {
    if (r.begin + 3 >= r.end || !t_[r.begin + 3].isOp(")")) throw syntaxNear("(");
    const Token& w = t_[r.begin + 2];
    if (w.isWord("max")) return converted;
    if (w.kind != TokenKind::Number) throw syntaxNear(tokenDisplay(w));
    width = std::to_string(declaredWidth(w.text, type));
  }
  return "tsql_fit(" + converted + ", " + width + ", " + std::to_string(kind->second) + ")";
}

std::string Rewriter::typeNameOf(Range r) const {
  if (r.begin >= r.end) throw syntaxNear(",");
  return toLowerAscii(t_[r.begin].text);
}

// A value of INSERT ... VALUES that is a plain literal travels as a bound parameter, so that
// inserts differing only in their values share one prepared statement.
std::string Rewriter::valueSql(Range r) {
  if (literals) {
    std::size_t i = r.begin;
    bool negative = false;
    if (r.end - r.begin == 2 && t_[i].isOp("-") && t_[i + 1].kind == TokenKind::Number) {
      negative = true;
      ++i;
    }
    if (i + 1 == r.end) {
      const Token& t = t_[i];
      Literal lit;
      bool take = true;
      if (t.kind == TokenKind::String) {
        lit.type = Literal::Text;
        lit.text = t.text;
      } else if (t.kind == TokenKind::Hex) {
        lit.type = Literal::Blob;
        runtime::Bytes bytes = *runtime::parseHex(t.text.size() % 2 ? "0" + t.text : t.text);
        lit.text.assign(bytes.begin(), bytes.end());
      } else if (t.kind == TokenKind::Number) {
        std::string digits = (negative ? "-" : "") + t.text;
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(digits.c_str(), &end, 10);
        if (*end == '\0' && errno == 0) {
          lit.type = Literal::Integer;
          lit.i = v;
        } else {
          lit.type = Literal::Real;
          lit.d = std::strtod(digits.c_str(), nullptr);
        }
      } else {
        take = false;
      }
      if (take) {
        literals->push_back(std::move(lit));
        // Named, not "?N": a numbered parameter after a variable would share the variable's
        // slot, since SQLite numbers a named parameter after the highest number so far.
        return ":__lit" + std::to_string(literals->size());
      }
    }
  }
  return emit(r.begin, r.end);
}

std::string rewriteExpression(const Batch& batch, Range range, SchemaSource& schema) {
  Rewriter rewriter(batch, &schema);
  return rewriter.emit(range.begin, range.end);
}

}  // namespace tarn::ado::embedded
