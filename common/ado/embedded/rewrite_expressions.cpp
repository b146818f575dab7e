#include <cerrno>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "common/ado/embedded/errors.h"
#include "common/ado/embedded/rewriter_internal.h"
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
  // SQLite parameters are @name; @@identity and friends become @__identity.
  if (var.size() > 1 && var[1] == '@') return "@__" + toLowerAscii(var.substr(2));
  return "@" + toLowerAscii(var.substr(1));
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
  std::vector<Item> items;
  for (std::size_t i = b; i < e; ++i) {
    const Token& t = t_[i];
    Item it;
    switch (t.kind) {
      case TokenKind::String:
        // Literals compare as the server compares text: without regard to case or trailing
        // blanks, also against computed values that carry no collation of their own.
        it.text = sqlLiteral(t.text) + " COLLATE TSQL";
        it.operand = true;
        break;
      case TokenKind::Hex:
        it.text = "X'" + (t.text.size() % 2 ? "0" + t.text : t.text) + "'";
        it.operand = true;
        break;
      case TokenKind::Number:
        it.text = t.text;
        it.operand = true;
        break;
      case TokenKind::Variable:
        it.text = variableParam(t.text);
        it.operand = true;
        break;
      case TokenKind::Op:
        if (t.isOp("(")) {
          std::size_t close = matchParen(i, e);
          it.text = "(" + emit(i + 1, close) + ")";
          it.operand = true;
          i = close;
        } else if (t.isOp("!<")) {
          it.text = ">=";
        } else if (t.isOp("!>")) {
          it.text = "<=";
        } else if (t.text.size() == 1 &&
                   std::string_view("+-*/%").find(t.text[0]) != std::string_view::npos) {
          it.text = t.text;
          it.op = t.text[0];
        } else {
          it.text = t.text;
        }
        break;
      case TokenKind::Word:
      case TokenKind::Name: {
        if (t.kind == TokenKind::Word && t.isWord("CASE")) {
          std::size_t close = matchCase(i, e);
          it.text = "CASE " + emit(i + 1, close) + " END" + kComputed;
          it.operand = true;
          i = close;
          break;
        }
        if (t.kind == TokenKind::Word && isKeyword(t) &&
            !(i + 1 < e && t_[i + 1].isOp("(") && (t.isWord("LEFT") || t.isWord("RIGHT")))) {
          it.text = toUpperAscii(t.text);
          it.operand = t.isWord("NULL");
          if (t.isWord("SELECT")) throw syntaxNear(t.text);
          // IS stands only before [NOT] NULL; SQLite's "a IS b" would compare two values.
          if (t.isWord("IS")) {
            std::size_t n = i + 1 < e && t_[i + 1].isWord("NOT") ? i + 2 : i + 1;
            if (n >= e || !t_[n].isWord("NULL"))
              throw syntaxNear(n < e ? tokenDisplay(t_[n]) : "IS");
          }
          break;
        }
        if (i + 1 < e && t_[i + 1].isOp("(")) {
          std::size_t close = matchParen(i + 1, e);
          it.text = functionCall(t, i + 2, close) + kComputed;
          it.operand = true;
          i = close;
          break;
        }
        // A dotted name: drop the dbo schema, quote each part.
        std::string name;
        std::size_t j = i;
        std::vector<std::string> parts;
        while (true) {
          if (t_[j].kind == TokenKind::Word || t_[j].kind == TokenKind::Name) {
            parts.push_back(t_[j].text);
          } else if (t_[j].isOp("*")) {
            parts.push_back("*");
          } else {
            break;
          }
          if (j + 2 < e + 1 && j + 1 < e && t_[j + 1].isOp(".") && j + 2 < e) {
            j += 2;
            continue;
          }
          break;
        }
        if (parts.size() > 1 && equalsNoCase(parts[0], "dbo")) parts.erase(parts.begin());
        for (std::size_t k = 0; k < parts.size(); ++k) {
          if (k) name += '.';
          name += parts[k] == "*" ? "*" : quoteName(parts[k]);
        }
        it.text = name;
        it.operand = true;
        i = j;
        break;
      }
      case TokenKind::End:
        continue;
    }
    items.push_back(std::move(it));
  }
  return joinPlus(items);
}

// '+' becomes tsql_plus(left, right): texts join, numbers add, decided on the values.
std::string Rewriter::joinPlus(std::vector<Item>& items) {
  std::vector<Item> out;
  auto isBinary = [](const std::vector<Item>& seq, std::size_t k) {
    return k > 0 && seq[k - 1].operand;
  };
  for (std::size_t k = 0; k < items.size(); ++k) {
    Item& it = items[k];
    if (it.op == '+' && !out.empty() && out.back().operand) {
      // Left: the additive run before it.
      std::size_t s = out.size();
      while (s > 0) {
        std::size_t p = s - 1;
        if (out[p].operand) {
          s = p;
          continue;
        }
        if (out[p].op && p > 0 &&
            (out[p].op != '+' && out[p].op != '-' ? true : isBinary(out, p))) {
          s = p;
          continue;
        }
        if ((out[p].op == '-' || out[p].op == '+') && (p == 0 || !out[p - 1].operand)) {
          s = p;  // a leading sign
        }
        break;
      }
      std::string left;
      for (std::size_t q = s; q < out.size(); ++q) left += (q > s ? " " : "") + out[q].text;
      out.resize(s);
      // Right: one term.
      std::string right;
      std::size_t r = k + 1;
      while (r < items.size() && (items[r].op == '-' || items[r].op == '+') && !items[r].operand) {
        right += items[r].text;
        ++r;
      }
      if (r >= items.size() || !items[r].operand) throw syntaxNear("+");
      right += items[r].text;
      ++r;
      while (r + 1 < items.size() &&
             (items[r].op == '*' || items[r].op == '/' || items[r].op == '%') &&
             items[r + 1].operand) {
        right += " " + items[r].text + " " + items[r + 1].text;
        r += 2;
      }
      Item joined;
      joined.text = "tsql_plus(" + left + ", " + right + ")" + kComputed;
      joined.operand = true;
      out.push_back(std::move(joined));
      k = r - 1;
      continue;
    }
    out.push_back(std::move(it));
  }
  std::string text;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) text += ' ';
    text += out[k].text;
  }
  return text;
}

std::string Rewriter::functionCall(const Token& nameTok, std::size_t b, std::size_t e) {
  std::string fn = toLowerAscii(nameTok.text);
  auto args = [&]() {
    std::vector<std::string> out;
    if (b == e) return out;
    for (Range r : splitCommas(b, e)) out.push_back(emit(r.begin, r.end));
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
                {sqlLiteral(t_[parts[0].begin].text), emit(parts[1].begin, parts[1].end)});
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
      {"objectproperty", "tsql_objectproperty"}};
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
    width = w.text;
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
