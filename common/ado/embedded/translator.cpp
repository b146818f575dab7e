#include "common/ado/embedded/translator.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "common/ado/embedded/errors.h"

namespace tarn::ado::embedded {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Words that stay keywords in the translated text; every other bare word is a name and is quoted.
// Upper-cases a short word into `buf` for a set lookup; empty when too long to be a keyword.
std::string_view upperWord(std::string_view w, char (&buf)[32]) {
  if (w.size() >= sizeof buf) return {};
  for (std::size_t i = 0; i < w.size(); ++i)
    buf[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[i])));
  return {buf, w.size()};
}

const std::unordered_set<std::string_view>& keywords() {
  static const std::unordered_set<std::string_view> k = {
      "SELECT",   "FROM",    "WHERE",       "AND",        "OR",           "NOT",      "NULL",
      "IS",       "IN",      "LIKE",        "BETWEEN",    "EXISTS",       "AS",       "ON",
      "JOIN",     "INNER",   "LEFT",        "RIGHT",      "OUTER",        "FULL",     "CROSS",
      "GROUP",    "BY",      "ORDER",       "HAVING",     "ASC",          "DESC",     "DISTINCT",
      "ALL",      "UNION",   "EXCEPT",      "INTERSECT",  "CASE",         "WHEN",     "THEN",
      "ELSE",     "END",     "INSERT",      "INTO",       "VALUES",       "UPDATE",   "SET",
      "DELETE",   "TOP",     "PERCENT",     "ESCAPE",     "COLLATE",      "DEFAULT",  "ANY",
      "SOME",     "WITH",    "OPTION",      "FOR",        "TIES",         "CREATE",   "DROP",
      "ALTER",    "TABLE",   "PROCEDURE",   "PROC",       "IF",           "BEGIN",    "EXEC",
      "EXECUTE",  "DECLARE", "RETURN",      "PRINT",      "TRUNCATE",     "WHILE",    "COMMIT",
      "ROLLBACK", "TRAN",    "TRANSACTION", "OUTPUT",     "OUT",          "INDEX",    "UNIQUE",
      "PRIMARY",  "KEY",     "CONSTRAINT",  "CLUSTERED",  "NONCLUSTERED", "IDENTITY", "CHECK",
      "NOCHECK",  "ADD",     "FOREIGN",     "REFERENCES", "GOTO",         "USE",      "GRANT",
      "REVOKE",   "DENY",    "RAISERROR",   "FETCH",      "OPEN",         "CLOSE",    "DEALLOCATE",
      "CURSOR",   "VIEW"};
  return k;
}

bool isKeyword(const Token& t) {
  return t.kind == TokenKind::Word && keywords().count(upper(t.text));
}

// Words that begin a new statement wherever they stand outside parentheses.
bool startsStatementAlways(const Token& t) {
  static const std::unordered_set<std::string_view> k = {
      "INSERT",   "UPDATE", "DELETE",    "CREATE",   "DROP",    "ALTER",  "IF",
      "ELSE",     "BEGIN",  "EXEC",      "EXECUTE",  "DECLARE", "RETURN", "PRINT",
      "TRUNCATE", "WHILE",  "COMMIT",    "ROLLBACK", "GOTO",    "USE",    "GRANT",
      "REVOKE",   "DENY",   "RAISERROR", "FETCH",    "OPEN",    "CLOSE",  "DEALLOCATE"};
  if (t.kind != TokenKind::Word) return false;
  char buf[32];
  return k.count(upperWord(t.text, buf)) > 0;
}

bool isOperandToken(const Token& t) {
  switch (t.kind) {
    case TokenKind::Name:
    case TokenKind::String:
    case TokenKind::Number:
    case TokenKind::Hex:
    case TokenKind::Variable:
      return true;
    case TokenKind::Word:
      return !isKeyword(t) || t.isWord("NULL");
    default:
      return false;
  }
}

// A computed text compares as the server compares text (without regard to case and trailing
// blanks) also against another computed value; SQLite would compare such values byte by byte.
constexpr const char* kComputed = " COLLATE TSQL";

std::string stringLiteral(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string variableParam(std::string_view var) {
  // SQLite parameters are @name; @@identity and friends become @__identity.
  if (var.size() > 1 && var[1] == '@') return "@__" + lower(var.substr(2));
  return "@" + lower(var.substr(1));
}

class Translator {
 public:
  Translator(const Batch& batch, SchemaSource* schema)
      : b_(batch), t_(batch.tokens), schema_(schema) {}

  const Token& tok(std::size_t i) const { return t_[i]; }

  std::size_t matchParen(std::size_t open, std::size_t end) const {
    int depth = 0;
    for (std::size_t i = open; i < end; ++i) {
      if (t_[i].isOp("("))
        ++depth;
      else if (t_[i].isOp(")")) {
        if (--depth == 0) return i;
      }
    }
    throw syntaxNear(tokenDisplay(t_[open]));
  }

  std::size_t matchCase(std::size_t start, std::size_t end) const {
    int depth = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (t_[i].isWord("CASE"))
        ++depth;
      else if (t_[i].isWord("END")) {
        if (--depth == 0) return i;
      } else if (t_[i].isOp("(")) {
        i = matchParen(i, end);
      }
    }
    throw syntaxNear("CASE");
  }

  // Splits [b, e) at commas outside parentheses and CASE.
  std::vector<Range> splitCommas(std::size_t b, std::size_t e) const {
    std::vector<Range> out;
    std::size_t start = b;
    for (std::size_t i = b; i < e; ++i) {
      if (t_[i].isOp("("))
        i = matchParen(i, e);
      else if (t_[i].isWord("CASE"))
        i = matchCase(i, e);
      else if (t_[i].isOp(",")) {
        out.push_back({start, i});
        start = i + 1;
      }
    }
    out.push_back({start, e});
    return out;
  }

  // First token in [b, e) outside parentheses matching pred, or e.
  template <class Pred>
  std::size_t findTop(std::size_t b, std::size_t e, Pred pred) const {
    for (std::size_t i = b; i < e; ++i) {
      if (t_[i].isOp("(")) {
        i = matchParen(i, e);
        continue;
      }
      if (t_[i].isWord("CASE")) {
        i = matchCase(i, e);
        continue;
      }
      if (pred(t_[i])) return i;
    }
    return e;
  }

  // A dotted object reference starting at i: [dbo].[X], dbo.X, X. Returns the table name.
  std::string objectRef(std::size_t& i, std::size_t e) const {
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

  // ---- expressions --------------------------------------------------------------------------

  struct Item {
    std::string text;
    bool operand = false;
    char op = 0;  // '+', '-', '*', '/', '%' for arithmetic operators
  };

  std::string emit(std::size_t b, std::size_t e) {
    if (b < e && t_[b].isWord("SELECT")) return emitQuery(b, e, nullptr, nullptr);
    std::vector<Item> items;
    for (std::size_t i = b; i < e; ++i) {
      const Token& t = t_[i];
      Item it;
      switch (t.kind) {
        case TokenKind::String:
          // Literals compare as the server compares text: without regard to case or trailing
          // blanks, also against computed values that carry no collation of their own.
          it.text = stringLiteral(t.text) + " COLLATE TSQL";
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
            it.text = upper(t.text);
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
          if (parts.size() > 1 && sameName(parts[0], "dbo")) parts.erase(parts.begin());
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
  static std::string joinPlus(std::vector<Item>& items) {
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
        while (r < items.size() && (items[r].op == '-' || items[r].op == '+') &&
               !items[r].operand) {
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

  std::string functionCall(const Token& nameTok, std::size_t b, std::size_t e) {
    std::string fn = lower(nameTok.text);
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
      std::vector<std::string> a{stringLiteral(type), emit(parts[1].begin, parts[1].end)};
      if (parts.size() > 2) a.push_back(emit(parts[2].begin, parts[2].end));
      return fitted(call("tsql_convert", a), type, parts[0]);
    }
    if (fn == "cast") {
      std::size_t as = findTop(b, e, [](const Token& t) { return t.isWord("AS"); });
      if (as == e) throw syntaxNear(")");
      std::string type = typeNameOf({as + 1, e});
      return fitted(call("tsql_convert", {stringLiteral(type), emit(b, as)}), type, {as + 1, e});
    }
    if (fn == "datepart" || fn == "year" || fn == "month" || fn == "day") {
      if (fn != "datepart")
        return call("tsql_datepart", {stringLiteral(fn == "year"    ? "yy"
                                                    : fn == "month" ? "mm"
                                                                    : "dd"),
                                      emit(b, e)});
      auto parts = splitCommas(b, e);
      if (parts.size() != 2) throw syntaxNear(")");
      return call("tsql_datepart",
                  {stringLiteral(t_[parts[0].begin].text), emit(parts[1].begin, parts[1].end)});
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
  std::string fitted(const std::string& converted, const std::string& type, Range r) const {
    static const std::unordered_map<std::string, int> kKinds = {{"varchar", 0},   {"nvarchar", 0},
                                                                {"char", 1},      {"nchar", 1},
                                                                {"varbinary", 2}, {"binary", 3}};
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

  std::string typeNameOf(Range r) const {
    if (r.begin >= r.end) throw syntaxNear(",");
    return lower(t_[r.begin].text);
  }

  // ---- queries ------------------------------------------------------------------------------

  struct SelectList {
    std::vector<std::string>* assignVars = nullptr;      // SELECT @v = expr
    const std::vector<std::string>* wrappers = nullptr;  // INSERT ... SELECT conversions
  };

  bool isClauseWord(const Token& t) const {
    return t.isWord("FROM") || t.isWord("WHERE") || t.isWord("GROUP") || t.isWord("HAVING") ||
           t.isWord("ORDER") || t.isWord("UNION") || t.isWord("EXCEPT") || t.isWord("INTERSECT") ||
           t.isWord("OPTION");
  }

  // Where the value of a select item ends: before its alias ("expr AS name" or "expr name").
  std::size_t trailingAliasAt(Range r) const {
    std::size_t end = r.end;
    if (end - r.begin >= 2 &&
        (t_[end - 1].kind == TokenKind::Name || t_[end - 1].kind == TokenKind::Word) &&
        !isKeyword(t_[end - 1])) {
      if (t_[end - 2].isWord("AS")) return end - 2;
      if ((isOperandToken(t_[end - 2]) || t_[end - 2].isOp(")")) &&
          !(end - r.begin >= 3 && t_[end - 2].isOp(".")))
        return end - 1;
    }
    return end;
  }

  // The name of "name = expr" in a select list.
  std::optional<std::string> leadingAlias(Range r) const {
    if (r.end - r.begin < 2 || !t_[r.begin + 1].isOp("=")) return std::nullopt;
    const Token& t = t_[r.begin];
    if (t.kind == TokenKind::Name || (t.kind == TokenKind::Word && !isKeyword(t))) return t.text;
    return std::nullopt;
  }

  // A column as it stands in a table ("Name", "T.Name", "*", "T.*"): the server names it.
  bool plainColumn(Range r) const {
    for (std::size_t i = r.begin; i < r.end; ++i) {
      const Token& t = t_[i];
      bool part = (i - r.begin) % 2 == 0;
      if (part ? !(t.kind == TokenKind::Name || (t.kind == TokenKind::Word && !isKeyword(t)) ||
                   (t.isOp("*") && i + 1 == r.end))
               : !t.isOp("."))
        return false;
    }
    return (r.end - r.begin) % 2 == 1;
  }

  std::string emitQuery(std::size_t b, std::size_t e, std::vector<std::string>* assignVars,
                        const std::vector<std::string>* wrappers) {
    // Only the outermost select list names the columns of the result.
    bool nameColumns = nameColumns_;
    nameColumns_ = false;
    std::size_t i = b + 1;
    std::string out = "SELECT ";
    if (i < e && (t_[i].isWord("DISTINCT") || t_[i].isWord("ALL"))) {
      out += upper(t_[i].text) + " ";
      ++i;
    }
    std::string limit;
    if (i < e && t_[i].isWord("TOP")) {
      ++i;
      if (i < e && t_[i].isOp("(")) {
        std::size_t close = matchParen(i, e);
        limit = emit(i + 1, close);
        i = close + 1;
      } else if (i < e && (t_[i].kind == TokenKind::Number || t_[i].kind == TokenKind::Variable)) {
        limit = emit(i, i + 1);
        ++i;
      } else {
        throw syntaxNear(i < e ? tokenDisplay(t_[i]) : "TOP");
      }
      if (i < e && t_[i].isWord("PERCENT")) throw unsupported("TOP ... PERCENT");
      if (i < e && t_[i].isWord("WITH")) throw unsupported("TOP ... WITH TIES");
    }
    std::size_t listEnd = findTop(i, e, [this](const Token& t) { return isClauseWord(t); });
    if (findTop(i, listEnd, [](const Token& t) { return t.isWord("INTO"); }) != listEnd)
      throw unsupported("SELECT ... INTO");
    auto items = splitCommas(i, listEnd);
    for (std::size_t k = 0; k < items.size(); ++k) {
      Range r = items[k];
      if (r.begin >= r.end) throw syntaxNear(",");
      if (k) out += ", ";
      if (assignVars) {
        if (t_[r.begin].kind != TokenKind::Variable || r.begin + 1 >= r.end ||
            !t_[r.begin + 1].isOp("="))
          throw statementError(141,
                               "A SELECT statement that assigns a value to a variable must not be "
                               "combined with data-retrieval operations.");
        assignVars->push_back(t_[r.begin].text);
        out += emit(r.begin + 2, r.end);
      } else if (std::optional<std::string> alias = leadingAlias(r)) {
        // SELECT [File Count] = expr names the column, as "expr AS [File Count]" does.
        Range value{r.begin + 2, r.end};
        if (value.begin >= value.end) throw syntaxNear("=");
        if (wrappers && k < wrappers->size() && !(*wrappers)[k].empty()) {
          std::string w = (*wrappers)[k];
          out += w.replace(w.find('\x01'), 1, emit(value.begin, value.end));
        } else {
          out += emit(value.begin, value.end) + " AS " + quoteName(*alias);
        }
      } else if (wrappers && k < wrappers->size() && !(*wrappers)[k].empty()) {
        // The alias means nothing in an INSERT ... SELECT; convert the value itself.
        std::string w = (*wrappers)[k];
        out += w.replace(w.find('\x01'), 1, emit(r.begin, trailingAliasAt(r)));
      } else {
        out += emit(r.begin, r.end);
        // A computed column without an alias has no name, as the server sends it; SQLite would
        // name it after its own text.
        if (nameColumns && trailingAliasAt(r) == r.end && !plainColumn(r)) out += " AS \"\"";
      }
    }
    i = listEnd;
    if (i < e && t_[i].isWord("FROM")) {
      std::size_t fromEnd = findTop(
          i + 1, e, [this](const Token& t) { return isClauseWord(t) && !t.isWord("FROM"); });
      out += " FROM " + emitFrom(i + 1, fromEnd);
      i = fromEnd;
    }
    std::size_t unionAt = findTop(i, e, [](const Token& t) {
      return t.isWord("UNION") || t.isWord("EXCEPT") || t.isWord("INTERSECT");
    });
    if (i < unionAt) out += " " + emit(i, unionAt);
    if (unionAt < e) {
      if (!limit.empty()) throw unsupported("TOP in a UNION");
      std::size_t next = unionAt + 1;
      out += " " + upper(t_[unionAt].text);
      if (next < e && t_[next].isWord("ALL")) {
        out += " ALL";
        ++next;
      }
      if (next >= e || !t_[next].isWord("SELECT")) throw syntaxNear(tokenDisplay(t_[unionAt]));
      out += " " + emitQuery(next, e, nullptr, nullptr);
    }
    if (!limit.empty()) out += " LIMIT " + limit;
    return out;
  }

  bool isJoinStart(std::size_t i, std::size_t e) const {
    if (i >= e) return false;
    const Token& t = t_[i];
    return t.isWord("JOIN") || t.isWord("INNER") || t.isWord("LEFT") || t.isWord("RIGHT") ||
           t.isWord("FULL") || t.isWord("CROSS");
  }

  std::string joinType(std::size_t& i, std::size_t e) {
    std::string jt;
    while (i < e && !t_[i].isWord("JOIN")) {
      if (t_[i].isWord("INNER") || t_[i].isWord("LEFT") || t_[i].isWord("RIGHT") ||
          t_[i].isWord("FULL") || t_[i].isWord("OUTER") || t_[i].isWord("CROSS")) {
        jt += upper(t_[i].text) + " ";
        ++i;
      } else {
        throw syntaxNear(tokenDisplay(t_[i]));
      }
    }
    if (i >= e) throw syntaxNear(jt);
    ++i;  // JOIN
    return jt + "JOIN";
  }

  std::string primary(std::size_t& i, std::size_t e, bool& isJoin) {
    isJoin = false;
    std::string out;
    if (i >= e) throw syntaxNear("FROM");
    if (t_[i].isOp("(")) {
      std::size_t close = matchParen(i, e);
      if (i + 1 < close && t_[i + 1].isWord("SELECT")) {
        out = "(" + emitQuery(i + 1, close, nullptr, nullptr) + ")";
      } else {
        std::size_t j = i + 1;
        out = "(" + joinedRef(j, close, isJoin) + ")";
        if (j != close) throw syntaxNear(tokenDisplay(t_[j]));
        isJoin = false;  // already enclosed
      }
      i = close + 1;
    } else {
      std::string table = objectRef(i, e);
      out = quoteName(table);
      tables_.push_back(table);
    }
    // Table hints.
    if (i + 1 < e && t_[i].isWord("WITH") && t_[i + 1].isOp("(")) i = matchParen(i + 1, e) + 1;
    if (i < e && t_[i].isWord("AS")) ++i;
    if (i < e &&
        (t_[i].kind == TokenKind::Name || (t_[i].kind == TokenKind::Word && !isKeyword(t_[i])))) {
      out += " AS " + quoteName(t_[i].text);
      ++i;
    }
    return out;
  }

  // a JOIN b JOIN c ON x ON y means a JOIN (b JOIN c ON x) ON y: the right side of a join is
  // itself a joined table when another JOIN follows before its ON.
  std::string joinedRef(std::size_t& i, std::size_t e, bool& isJoin) {
    bool leftJoin = false;
    std::string left = primary(i, e, leftJoin);
    isJoin = leftJoin;
    while (isJoinStart(i, e)) {
      std::string jt = joinType(i, e);
      if (jt == "CROSS JOIN") {
        bool dummy;
        left += " CROSS JOIN " + primary(i, e, dummy);
        isJoin = true;
        continue;
      }
      bool rightJoin = false;
      std::string right = joinedRef(i, e, rightJoin);
      if (i >= e || !t_[i].isWord("ON")) throw syntaxNear(i < e ? tokenDisplay(t_[i]) : right);
      ++i;
      std::size_t condEnd = i;
      while (condEnd < e) {
        const Token& t = t_[condEnd];
        if (t.isOp("(")) {
          condEnd = matchParen(condEnd, e) + 1;
          continue;
        }
        if (t.isWord("CASE")) {
          condEnd = matchCase(condEnd, e) + 1;
          continue;
        }
        if (t.isWord("ON") || t.isOp(",") || isJoinStart(condEnd, e)) break;
        ++condEnd;
      }
      if (condEnd == i) throw syntaxNear("ON");
      std::string cond = emit(i, condEnd);
      i = condEnd;
      left += " " + jt + " " + (rightJoin ? "(" + right + ")" : right) + " ON " + cond;
      isJoin = true;
    }
    return left;
  }

  std::string emitFrom(std::size_t b, std::size_t e) {
    std::string out;
    std::size_t i = b;
    while (true) {
      bool isJoin;
      out += joinedRef(i, e, isJoin);
      if (i < e && t_[i].isOp(",")) {
        out += ", ";
        ++i;
        continue;
      }
      break;
    }
    if (i != e) throw syntaxNear(tokenDisplay(t_[i]));
    return out;
  }

  // ---- data statements ----------------------------------------------------------------------

  const TableInfo& requireTable(const std::string& name) {
    const TableInfo* info = schema_ ? schema_->table(name) : nullptr;
    if (!info) throw statementError(208, "Invalid object name '" + name + "'.", "42S02");
    return *info;
  }

  std::string insertStatement(std::size_t b, std::size_t e) {
    std::size_t i = b + 1;
    if (i < e && t_[i].isWord("INTO")) ++i;
    std::string table = objectRef(i, e);
    const TableInfo& info = requireTable(table);
    std::vector<const ColumnInfo*> cols;
    if (i < e && t_[i].isOp("(") && !(i + 1 < e && t_[i + 1].isWord("SELECT"))) {
      std::size_t close = matchParen(i, e);
      for (Range r : splitCommas(i + 1, close)) {
        if (r.end != r.begin + 1)
          throw syntaxNear(r.begin < close ? tokenDisplay(t_[r.begin]) : ",");
        const ColumnInfo* c = info.find(t_[r.begin].text);
        if (!c)
          throw statementError(207, "Invalid column name '" + t_[r.begin].text + "'.", "42S22");
        if (c->identity)
          throw statementError(544,
                               "Cannot insert explicit value for identity column in table '" +
                                   info.name + "' when IDENTITY_INSERT is set to OFF.",
                               "23000");
        cols.push_back(c);
      }
      i = close + 1;
    } else {
      for (const auto& c : info.columns)
        if (!c.identity) cols.push_back(&c);
    }
    std::string head = "INSERT INTO " + quoteName(info.name) + " (";
    for (std::size_t k = 0; k < cols.size(); ++k)
      head += (k ? ", " : "") + quoteName(cols[k]->name);
    head += ") ";
    if (i < e && t_[i].isWord("DEFAULT") && i + 1 < e && t_[i + 1].isWord("VALUES"))
      return "INSERT INTO " + quoteName(info.name) + " DEFAULT VALUES";
    if (i < e && t_[i].isWord("VALUES")) {
      ++i;
      std::string out = head + "VALUES ";
      bool first = true;
      while (i < e) {
        if (!t_[i].isOp("(")) throw syntaxNear(tokenDisplay(t_[i]));
        std::size_t close = matchParen(i, e);
        auto values = splitCommas(i + 1, close);
        if (values.size() != cols.size())
          throw statementError(
              values.size() < cols.size() ? 109 : 110,
              values.size() < cols.size()
                  ? "There are more columns in the INSERT statement than values specified in the "
                    "VALUES clause. The number of values in the VALUES clause must match the "
                    "number of columns specified in the INSERT statement."
                  : "There are fewer columns in the INSERT statement than values specified in the "
                    "VALUES clause. The number of values in the VALUES clause must match the "
                    "number of columns specified in the INSERT statement.");
        out += first ? "(" : ", (";
        first = false;
        for (std::size_t k = 0; k < values.size(); ++k) {
          if (values[k].begin >= values[k].end) throw syntaxNear(",");
          if (k) out += ", ";
          out += storeConversion(*cols[k], valueSql(values[k]));
        }
        out += ")";
        i = close + 1;
        if (i < e && t_[i].isOp(","))
          ++i;
        else
          break;
      }
      if (i != e) throw syntaxNear(tokenDisplay(t_[i]));
      return out;
    }
    std::size_t q = i;
    if (q < e && t_[q].isOp("(")) {
      std::size_t close = matchParen(q, e);
      if (close + 1 != e) throw syntaxNear(tokenDisplay(t_[close + 1]));
      ++q;
      e = close;
    }
    if (q < e && t_[q].isWord("SELECT")) {
      std::vector<std::string> wrappers;
      for (const auto* c : cols) wrappers.push_back(storeConversion(*c, "\x01"));
      return head + emitQuery(q, e, nullptr, &wrappers);
    }
    if (q < e && (t_[q].isWord("EXEC") || t_[q].isWord("EXECUTE")))
      throw unsupported("INSERT ... EXEC");
    throw syntaxNear(q < e ? tokenDisplay(t_[q]) : table);
  }

  std::string updateStatement(std::size_t b, std::size_t e) {
    std::size_t i = b + 1;
    if (i < e && t_[i].isWord("TOP")) throw unsupported("UPDATE TOP");
    std::string table = objectRef(i, e);
    const TableInfo& info = requireTable(table);
    if (i >= e || !t_[i].isWord("SET")) throw syntaxNear(i < e ? tokenDisplay(t_[i]) : table);
    ++i;
    std::size_t setEnd =
        findTop(i, e, [](const Token& t) { return t.isWord("FROM") || t.isWord("WHERE"); });
    std::string out = "UPDATE " + quoteName(info.name) + " SET ";
    bool first = true;
    for (Range r : splitCommas(i, setEnd)) {
      std::size_t eq = findTop(r.begin, r.end, [](const Token& t) { return t.isOp("="); });
      if (eq == r.end || eq == r.begin)
        throw syntaxNear(r.begin < r.end ? tokenDisplay(t_[r.begin]) : "SET");
      std::size_t c = eq - 1;  // the column, possibly qualified
      const ColumnInfo* col = info.find(t_[c].text);
      if (!col) throw statementError(207, "Invalid column name '" + t_[c].text + "'.", "42S22");
      if (col->identity)
        throw statementError(8102, "Cannot update identity column '" + col->name + "'.");
      out += (first ? "" : ", ") + quoteName(col->name) + " = " +
             storeConversion(*col, emit(eq + 1, r.end));
      first = false;
    }
    i = setEnd;
    std::string where;
    if (i < e && t_[i].isWord("FROM")) {
      std::size_t fromEnd = findTop(i + 1, e, [](const Token& t) { return t.isWord("WHERE"); });
      // UPDATE t ... FROM t JOIN x ON c: the target is the table being joined, so its own name
      // leaves the FROM list and the join conditions move to WHERE.
      std::size_t j = i + 1;
      std::string first = objectRef(j, fromEnd);
      if (sameName(first, info.name)) {
        if (j < fromEnd && !isJoinStart(j, fromEnd))
          throw unsupported("an alias for the table being updated");
        std::vector<std::string> sources, conds;
        while (j < fromEnd) {
          std::string jt = joinType(j, fromEnd);
          if (jt != "JOIN" && jt != "INNER JOIN")
            throw unsupported("outer joins in UPDATE ... FROM");
          bool nested;
          sources.push_back(primary(j, fromEnd, nested));
          if (j >= fromEnd || !t_[j].isWord("ON"))
            throw syntaxNear(j < fromEnd ? tokenDisplay(t_[j]) : "JOIN");
          ++j;
          std::size_t condEnd = j;
          while (condEnd < fromEnd && !isJoinStart(condEnd, fromEnd)) {
            if (t_[condEnd].isOp("(")) condEnd = matchParen(condEnd, fromEnd);
            ++condEnd;
          }
          conds.push_back("(" + emit(j, condEnd) + ")");
          j = condEnd;
        }
        if (!sources.empty()) {
          out += " FROM ";
          for (std::size_t k = 0; k < sources.size(); ++k) out += (k ? ", " : "") + sources[k];
        }
        for (const auto& c : conds) where += (where.empty() ? "" : " AND ") + c;
      } else {
        out += " FROM " + emitFrom(i + 1, fromEnd);
      }
      i = fromEnd;
    }
    if (i < e && t_[i].isWord("WHERE")) {
      std::string w = "(" + emit(i + 1, e) + ")";
      where += (where.empty() ? "" : " AND ") + w;
      i = e;
    }
    if (i != e) throw syntaxNear(tokenDisplay(t_[i]));
    if (!where.empty()) out += " WHERE " + where;
    return out;
  }

  std::string deleteStatement(std::size_t b, std::size_t e) {
    std::size_t i = b + 1;
    if (i < e && t_[i].isWord("TOP")) throw unsupported("DELETE TOP");
    if (i < e && t_[i].isWord("FROM")) ++i;
    std::string table = objectRef(i, e);
    const TableInfo& info = requireTable(table);
    if (i < e && t_[i].isWord("FROM")) throw unsupported("DELETE ... FROM with a join");
    std::string out = "DELETE FROM " + quoteName(info.name);
    if (i < e) {
      if (!t_[i].isWord("WHERE")) throw syntaxNear(tokenDisplay(t_[i]));
      if (i + 1 >= e) throw syntaxNear("WHERE");
      out += " WHERE " + emit(i + 1, e);
    }
    return out;
  }

  std::string statement(const Stmt& s, std::vector<std::string>* assignVars) {
    std::size_t b = s.range.begin, e = s.range.end;
    if (s.kind == Stmt::Kind::SelectAssign) return emitQuery(b, e, assignVars, nullptr);
    const Token& head = t_[b];
    if (head.isWord("SELECT")) {
      nameColumns_ = true;
      return emitQuery(b, e, nullptr, nullptr);
    }
    if (head.isWord("INSERT")) return insertStatement(b, e);
    if (head.isWord("UPDATE")) return updateStatement(b, e);
    if (head.isWord("DELETE")) return deleteStatement(b, e);
    if (head.isOp("(")) return emit(b, e);
    throw syntaxNear(tokenDisplay(head));
  }

 private:
  const Batch& b_;
  const std::vector<Token>& t_;
  SchemaSource* schema_;
  std::vector<std::string> tables_;
  bool nameColumns_ = false;

 public:
  std::vector<Literal>* literals = nullptr;

 private:
  // A value of INSERT ... VALUES that is a plain literal travels as a bound parameter, so that
  // inserts differing only in their values share one prepared statement.
  std::string valueSql(Range r) {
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
          std::string digits = t.text.size() % 2 ? "0" + t.text : t.text;
          for (std::size_t k = 0; k < digits.size(); k += 2)
            lit.text += static_cast<char>(std::stoi(digits.substr(k, 2), nullptr, 16));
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
          return "?" + std::to_string(literals->size());
        }
      }
    }
    return emit(r.begin, r.end);
  }
};

// ---- parsing the batch --------------------------------------------------------------------

class Parser {
 public:
  explicit Parser(Batch& batch) : b_(batch), t_(batch.tokens) {}

  const Token& at(std::size_t i) const { return t_[std::min(i, t_.size() - 1)]; }
  bool atEnd() const { return at(p_).kind == TokenKind::End; }

  [[noreturn]] void fail() const {
    const Token& t = at(p_);
    if (t.kind == TokenKind::End) {
      throw syntaxNear(p_ > 0 ? tokenDisplay(t_[p_ - 1]) : "");
    }
    throw syntaxNear(tokenDisplay(t));
  }

  void expectWord(std::string_view w) {
    if (!at(p_).isWord(w)) fail();
    ++p_;
  }
  bool acceptWord(std::string_view w) {
    if (at(p_).isWord(w)) {
      ++p_;
      return true;
    }
    return false;
  }
  bool acceptOp(std::string_view op) {
    if (at(p_).isOp(op)) {
      ++p_;
      return true;
    }
    return false;
  }

  std::size_t skipParen(std::size_t i) const {
    int depth = 0;
    for (; i < t_.size(); ++i) {
      if (t_[i].isOp("("))
        ++depth;
      else if (t_[i].isOp(")") && --depth == 0)
        return i + 1;
      else if (t_[i].kind == TokenKind::End)
        break;
    }
    throw syntaxNear(tokenDisplay(t_[i > 0 ? i - 1 : 0]));
  }

  // The end of an expression or data statement starting at `start`: the next word at depth 0
  // that begins another statement, or ';'.
  std::size_t statementEnd(std::size_t start, bool expressionOnly) const {
    const Token& head = t_[start];
    bool insert = head.isWord("INSERT"), update = head.isWord("UPDATE");
    bool seenSelect = head.isWord("SELECT"), seenSet = false, seenValues = false;
    int caseDepth = 0;
    std::size_t i = expressionOnly ? start : start + 1;
    for (; i < t_.size(); ++i) {
      const Token& t = t_[i];
      if (t.kind == TokenKind::End) return i;
      if (t.isOp("(")) {
        i = skipParen(i) - 1;
        continue;
      }
      if (t.isOp(")")) throw syntaxNear(")");
      if (t.isWord("CASE")) {
        ++caseDepth;
        continue;
      }
      if (t.isWord("END")) {
        if (caseDepth > 0) {
          --caseDepth;
          continue;
        }
        return i;
      }
      if (caseDepth > 0) continue;  // WHEN ... THEN ... ELSE belong to the CASE
      if (t.isWord("VALUES")) seenValues = true;
      if (t.isOp(";")) return i;
      if (startsStatementAlways(t)) return i;
      if (t.isWord("SELECT")) {
        const Token& prev = t_[i - 1];
        if (prev.isWord("UNION") || prev.isWord("ALL") || prev.isWord("EXCEPT") ||
            prev.isWord("INTERSECT"))
          continue;
        if (insert && !seenSelect && !seenValues && !expressionOnly) {
          seenSelect = true;
          continue;
        }
        return i;
      }
      if (t.isWord("SET")) {
        if (update && !seenSet && !expressionOnly) {
          seenSet = true;
          continue;
        }
        return i;
      }
      if (expressionOnly && (t.isWord("WITH") && false)) return i;
    }
    return i;
  }

  std::vector<std::unique_ptr<Stmt>> statements() {
    std::vector<std::unique_ptr<Stmt>> out;
    bool first = true;
    while (!atEnd()) {
      if (acceptOp(";")) continue;
      out.push_back(statement(first));
      first = false;
    }
    return out;
  }

  // The declared width of a type: at most the server's 8000 (a larger one never silently
  // wraps into another width).
  static std::int32_t widthOf(const Token& t, const std::string& type) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.text.c_str(), &end, 10);
    if (errno != 0 || v > 8000 || v < 0 || (*end != '\0' && *end != '.'))
      throw statementError(131, "The size (" + t.text + ") given to the type '" + type +
                                    "' exceeds the maximum allowed for any data type (8000).");
    return static_cast<std::int32_t>(v);
  }

  ColumnInfo typeAt(std::size_t& i) {
    ColumnInfo c;
    const Token& t = at(i);
    if (t.kind != TokenKind::Word && t.kind != TokenKind::Name) throw syntaxNear(tokenDisplay(t));
    c.type = lower(t.text);
    ++i;
    if (c.type == "national" || c.type == "double") {  // national char varying, double precision
      ++i;
    }
    static const std::unordered_set<std::string> known = {
        "char",    "nchar",     "varchar", "nvarchar",         "text",     "ntext",         "int",
        "integer", "smallint",  "tinyint", "bigint",           "bit",      "float",         "real",
        "decimal", "numeric",   "money",   "smallmoney",       "datetime", "smalldatetime", "date",
        "binary",  "varbinary", "image",   "uniqueidentifier", "sysname"};
    if (!known.count(c.type))
      throw statementError(
          2715, "Column, parameter, or variable #1: Cannot find data type " + t.text + ".",
          "42000");
    if (c.type == "integer") c.type = "int";
    if (c.type == "sysname") {
      c.type = "nvarchar";
      c.width = 128;
    }
    if (at(i).isOp("(")) {
      std::size_t close = skipParen(i) - 1;
      if (at(i + 1).kind == TokenKind::Number)
        c.width = widthOf(at(i + 1), c.type);
      else if (at(i + 1).isWord("max"))
        c.width = 0;
      else
        throw syntaxNear(tokenDisplay(at(i + 1)));
      if (c.type == "decimal" || c.type == "numeric" || c.type == "float") c.width = 0;
      i = close + 1;
    } else if (c.type == "char" || c.type == "nchar" || c.type == "binary" || c.type == "varchar" ||
               c.type == "nvarchar" || c.type == "varbinary") {
      c.width = 1;  // the server's default width
    }
    return c;
  }

  std::unique_ptr<Stmt> statement(bool firstInBatch) {
    auto s = std::make_unique<Stmt>();
    std::size_t start = p_;
    s->range.begin = start;
    const Token& t = at(p_);
    auto finish = [&](std::size_t end) {
      s->range.end = end;
      p_ = end;
      return std::move(s);
    };
    if (t.isWord("SELECT") || t.isWord("INSERT") || t.isWord("UPDATE") || t.isWord("DELETE") ||
        (t.isOp("(") && at(p_ + 1).isWord("SELECT"))) {
      std::size_t end = statementEnd(p_, false);
      s->kind = Stmt::Kind::Sql;
      s->verb = t.isOp("(") ? "SELECT" : upper(t.text);
      s->query = s->verb == "SELECT";
      if (s->query && at(p_ + 1).kind == TokenKind::Variable && at(p_ + 2).isOp("=")) {
        s->kind = Stmt::Kind::SelectAssign;
        s->query = false;
      }
      if (t.isWord("INSERT") && at(p_ + 1).kind != TokenKind::End) {
        // INSERT t SELECT ... / INSERT INTO t VALUES: keep the whole statement.
      }
      return finish(end);
    }
    if (t.isWord("IF")) {
      ++p_;
      s->kind = Stmt::Kind::If;
      std::size_t condStart = p_;
      std::size_t condEnd = statementEnd(condStart, true);
      if (condEnd == condStart) fail();
      // IF [NOT] EXISTS (query): run as a condition query.
      s->cond = {condStart, condEnd};
      p_ = condEnd;
      if (atEnd()) fail();
      s->thenStmt = statement(false);
      while (acceptOp(";")) {
      }
      if (acceptWord("ELSE")) s->elseStmt = statement(false);
      s->range.end = p_;
      return s;
    }
    if (t.isWord("BEGIN")) {
      ++p_;
      if (acceptWord("TRAN") || acceptWord("TRANSACTION")) {
        s->kind = Stmt::Kind::BeginTran;
        if (at(p_).kind == TokenKind::Word && !startsStatementAlways(at(p_)) &&
            !at(p_).isWord("SELECT") && !at(p_).isWord("SET"))
          ++p_;
        return finish(p_);
      }
      s->kind = Stmt::Kind::Block;
      while (!at(p_).isWord("END")) {
        if (atEnd()) fail();
        if (acceptOp(";")) continue;
        s->body.push_back(statement(false));
      }
      ++p_;
      return finish(p_);
    }
    if (t.isWord("COMMIT") || t.isWord("ROLLBACK")) {
      s->kind = t.isWord("COMMIT") ? Stmt::Kind::CommitTran : Stmt::Kind::RollbackTran;
      ++p_;
      if (acceptWord("TRAN") || acceptWord("TRANSACTION") || acceptWord("WORK")) {
        if (at(p_).kind == TokenKind::Word && !isKeyword(at(p_))) ++p_;
      }
      return finish(p_);
    }
    if (t.isWord("CREATE")) return createStatement(std::move(s));
    if (t.isWord("DROP")) {
      ++p_;
      bool proc = acceptWord("PROCEDURE") || acceptWord("PROC");
      if (!proc) expectWord("TABLE");
      s->kind = proc ? Stmt::Kind::DropProc : Stmt::Kind::DropTable;
      do {
        std::size_t i = p_;
        s->names.push_back(refAt(i));
        p_ = i;
      } while (acceptOp(","));
      return finish(p_);
    }
    if (t.isWord("ALTER")) return alterStatement(std::move(s));
    if (t.isWord("EXEC") || t.isWord("EXECUTE")) {
      ++p_;
      return execStatement(std::move(s));
    }
    if (t.isWord("SET")) {
      ++p_;
      const Token& what = at(p_);
      if (what.isWord("ROWCOUNT")) {
        ++p_;
        s->kind = Stmt::Kind::SetRowcount;
        s->cond = {p_, p_ + 1};
        if (at(p_).kind != TokenKind::Number && at(p_).kind != TokenKind::Variable) fail();
        return finish(p_ + 1);
      }
      if (what.kind == TokenKind::Variable) {
        s->kind = Stmt::Kind::SetVar;
        s->name = what.text;
        p_ += 1;
        if (!acceptOp("=")) fail();
        std::size_t end = statementEnd(p_, true);
        s->cond = {p_, end};
        if (end == p_) fail();
        return finish(end);
      }
      static const std::unordered_set<std::string> options = {
          "NOCOUNT",       "ANSI_NULLS", "QUOTED_IDENTIFIER",       "ANSI_PADDING",
          "ANSI_WARNINGS", "ARITHABORT", "CONCAT_NULL_YIELDS_NULL", "XACT_ABORT",
          "DATEFORMAT",    "LANGUAGE"};
      if (what.kind == TokenKind::Word && options.count(upper(what.text))) {
        s->kind = Stmt::Kind::NoOp;
        s->name = upper(what.text);
        s->negate = at(p_ + 1).isWord("OFF");
        std::size_t i = p_ + 1;
        if (at(i).kind == TokenKind::Word || at(i).kind == TokenKind::Name) ++i;
        if (upper(what.text) == "DATEFORMAT" && !at(i - 1).isWord("mdy"))
          throw unsupported("a date format other than mdy");
        return finish(i);
      }
      throw unsupported("SET " + what.text);
    }
    if (t.isWord("DECLARE")) {
      ++p_;
      s->kind = Stmt::Kind::Declare;
      do {
        if (at(p_).kind != TokenKind::Variable) fail();
        s->names.push_back(at(p_).text);
        ++p_;
        acceptWord("AS");
        if (at(p_).isWord("CURSOR") || at(p_).isWord("TABLE"))
          throw unsupported("DECLARE ... " + at(p_).text);
        std::size_t i = p_;
        s->varTypes.push_back(typeAt(i));
        p_ = i;
      } while (acceptOp(","));
      return finish(p_);
    }
    if (t.isWord("RETURN")) {
      ++p_;
      s->kind = Stmt::Kind::Return;
      std::size_t end = statementEnd(p_, true);
      s->cond = {p_, end};
      return finish(end);
    }
    if (t.isWord("TRUNCATE")) {
      ++p_;
      expectWord("TABLE");
      s->kind = Stmt::Kind::Truncate;
      s->table = refAt(p_);
      return finish(p_);
    }
    if (t.isWord("PRINT")) {
      s->kind = Stmt::Kind::NoOp;
      return finish(statementEnd(p_ + 1, true));
    }
    if (firstInBatch && (t.kind == TokenKind::Name || (t.kind == TokenKind::Word && !isKeyword(t))))
      return execStatement(std::move(s));  // a procedure's name alone runs it
    if (t.kind == TokenKind::Word && startsStatementAlways(t))
      throw unsupported("the " + upper(t.text) + " statement");
    fail();
  }

  std::string refAt(std::size_t& i) const {
    std::vector<std::string> parts;
    while (at(i).kind == TokenKind::Word || at(i).kind == TokenKind::Name) {
      parts.push_back(at(i).text);
      ++i;
      if (at(i).isOp(".")) {
        ++i;
        continue;
      }
      break;
    }
    if (parts.empty()) throw syntaxNear(tokenDisplay(at(i)));
    return parts.back();
  }

  std::unique_ptr<Stmt> execStatement(std::unique_ptr<Stmt> s) {
    s->kind = Stmt::Kind::Exec;
    if (at(p_).kind == TokenKind::Variable) throw unsupported("EXEC @variable");
    if (at(p_).isOp("(")) throw unsupported("EXEC (text)");
    s->name = refAt(p_);
    std::size_t end = statementEnd(p_, true);
    if (p_ < end) {
      Translator tr(b_, nullptr);
      for (Range r : tr.splitCommas(p_, end)) {
        ExecArg a;
        std::size_t i = r.begin;
        if (i >= r.end) fail();
        if (at(i).kind == TokenKind::Variable && i + 1 < r.end && at(i + 1).isOp("=")) {
          a.paramName = at(i).text;
          i += 2;
        }
        std::size_t ve = r.end;
        if (ve > i && (at(ve - 1).isWord("OUTPUT") || at(ve - 1).isWord("OUT"))) {
          a.output = true;
          --ve;
        }
        if (ve <= i) throw syntaxNear(tokenDisplay(at(i)));
        a.value = {i, ve};
        s->args.push_back(a);
      }
    }
    s->range.end = end;
    p_ = end;
    return s;
  }

  std::vector<std::string> nameList() {
    std::vector<std::string> cols;
    if (!acceptOp("(")) fail();
    do {
      if (at(p_).kind != TokenKind::Word && at(p_).kind != TokenKind::Name) fail();
      cols.push_back(at(p_).text);
      ++p_;
      if (!acceptWord("ASC")) acceptWord("DESC");
    } while (acceptOp(","));
    if (!acceptOp(")")) fail();
    return cols;
  }

  void skipFilegroup() {
    while (at(p_).isWord("ON") || at(p_).isWord("TEXTIMAGE_ON")) {
      ++p_;
      if (at(p_).kind == TokenKind::Name || at(p_).kind == TokenKind::Word)
        ++p_;
      else
        fail();
    }
  }

  ConstraintDef constraintAt(std::string name) {
    ConstraintDef c;
    c.name = std::move(name);
    if (acceptWord("PRIMARY")) {
      expectWord("KEY");
      c.primaryKey = true;
    } else if (acceptWord("UNIQUE")) {
      c.primaryKey = false;
    } else if (at(p_).isWord("FOREIGN") || at(p_).isWord("CHECK") || at(p_).isWord("DEFAULT")) {
      throw unsupported(upper(at(p_).text) + " constraints");
    } else {
      fail();
    }
    if (!acceptWord("CLUSTERED")) acceptWord("NONCLUSTERED");
    c.columns = nameList();
    if (at(p_).isWord("WITH")) throw unsupported("index options");
    skipFilegroup();
    return c;
  }

  // One column definition of CREATE TABLE or ALTER TABLE ... ADD.
  void columnDef(Stmt& st) {
    Stmt* s = &st;
    if (at(p_).kind != TokenKind::Word && at(p_).kind != TokenKind::Name) fail();
    std::string colName = at(p_).text;
    ++p_;
    std::size_t i = p_;
    ColumnInfo c = typeAt(i);
    p_ = i;
    c.name = colName;
    Range def{0, 0};
    while (true) {
      if (acceptWord("IDENTITY")) {
        c.identity = true;
        c.nullable = false;
        if (acceptOp("(")) {
          bool neg = acceptOp("-");
          if (at(p_).kind != TokenKind::Number) fail();
          errno = 0;
          char* end = nullptr;
          s->identitySeed = std::strtoll(at(p_).text.c_str(), &end, 10) * (neg ? -1 : 1);
          if (errno != 0 || *end != '\0' || s->identitySeed > INT32_MAX ||
              s->identitySeed < INT32_MIN)
            throw statementError(8115,
                                 "Arithmetic overflow error converting expression to data type "
                                 "int.",
                                 "22003");
          ++p_;
          if (!acceptOp(",")) fail();
          if (at(p_).kind != TokenKind::Number || at(p_).text != "1")
            throw unsupported("an identity increment other than 1");
          ++p_;
          if (!acceptOp(")")) fail();
        }
      } else if (acceptWord("NOT")) {
        expectWord("NULL");
        c.nullable = false;
      } else if (acceptWord("NULL")) {
        c.nullable = true;
      } else if (at(p_).isWord("CONSTRAINT") && at(p_ + 2).isWord("DEFAULT")) {
        p_ += 2;
      } else if (acceptWord("DEFAULT")) {
        std::size_t vb = p_;
        if (at(p_).isOp("("))
          p_ = skipParen(p_);
        else {
          if (at(p_).isOp("-")) ++p_;
          ++p_;
          if (at(p_).isOp("(")) p_ = skipParen(p_);
        }
        def = {vb, p_};
      } else if (at(p_).isWord("PRIMARY") || at(p_).isWord("UNIQUE")) {
        bool pk = acceptWord("PRIMARY");
        if (pk)
          expectWord("KEY");
        else
          ++p_;
        if (!acceptWord("CLUSTERED")) acceptWord("NONCLUSTERED");
        s->constraints.push_back({"", pk, {colName}});
      } else if (acceptWord("COLLATE")) {
        ++p_;
      } else if (at(p_).isWord("REFERENCES") || at(p_).isWord("CHECK") ||
                 at(p_).isWord("FOREIGN")) {
        throw unsupported(upper(at(p_).text) + " constraints");
      } else {
        break;
      }
    }
    s->columns.push_back(c);
    s->defaults.push_back(def);
  }

  std::unique_ptr<Stmt> createStatement(std::unique_ptr<Stmt> s) {
    ++p_;
    if (acceptWord("PROCEDURE") || acceptWord("PROC")) {
      s->kind = Stmt::Kind::CreateProc;
      s->name = refAt(p_);
      bool paren = acceptOp("(");
      while (at(p_).kind == TokenKind::Variable) {
        ParamDef prm;
        prm.name = at(p_).text;
        ++p_;
        acceptWord("AS");
        std::size_t i = p_;
        prm.type = typeAt(i);
        p_ = i;
        if (acceptOp("=")) {
          std::size_t vb = p_;
          if (at(p_).isOp("-")) ++p_;
          if (atEnd()) fail();
          ++p_;
          prm.defaultValue = Range{vb, p_};
        }
        if (acceptWord("OUTPUT") || acceptWord("OUT")) prm.output = true;
        s->params.push_back(prm);
        if (!acceptOp(",")) break;
      }
      if (paren && !acceptOp(")")) fail();
      if (at(p_).isWord("WITH")) throw unsupported("procedure options");
      expectWord("AS");
      s->procBody = b_.text.substr(at(p_).offset);
      p_ = t_.size() - 1;  // the rest of the batch is the body
      s->range.end = p_;
      return s;
    }
    if (acceptWord("TABLE")) {
      s->kind = Stmt::Kind::CreateTable;
      s->name = refAt(p_);
      if (!acceptOp("(")) fail();
      while (true) {
        if (at(p_).isWord("CONSTRAINT") || at(p_).isWord("PRIMARY") || at(p_).isWord("UNIQUE") ||
            at(p_).isWord("FOREIGN") || at(p_).isWord("CHECK")) {
          std::string cname;
          if (acceptWord("CONSTRAINT")) {
            cname = at(p_).text;
            ++p_;
          }
          s->constraints.push_back(constraintAt(cname));
        } else {
          columnDef(*s);
        }
        if (acceptOp(",")) continue;
        if (acceptOp(")")) break;
        fail();
      }
      skipFilegroup();
      return finishAt(std::move(s));
    }
    bool unique = acceptWord("UNIQUE");
    if (!acceptWord("CLUSTERED")) acceptWord("NONCLUSTERED");
    if (acceptWord("INDEX")) {
      s->kind = Stmt::Kind::CreateIndex;
      s->unique = unique;
      s->name = at(p_).text;
      ++p_;
      expectWord("ON");
      s->table = refAt(p_);
      s->constraint.columns = nameList();
      if (at(p_).isWord("WITH")) throw unsupported("index options");
      skipFilegroup();
      return finishAt(std::move(s));
    }
    throw unsupported("CREATE " + at(p_).text);
  }

  std::unique_ptr<Stmt> finishAt(std::unique_ptr<Stmt> s) {
    s->range.end = p_;
    return s;
  }

  std::unique_ptr<Stmt> alterStatement(std::unique_ptr<Stmt> s) {
    ++p_;
    expectWord("TABLE");
    s->table = refAt(p_);
    if (acceptWord("WITH")) {
      if (!acceptWord("NOCHECK")) expectWord("CHECK");
    }
    expectWord("ADD");
    if (!at(p_).isWord("CONSTRAINT") && !at(p_).isWord("PRIMARY") && !at(p_).isWord("UNIQUE")) {
      s->kind = Stmt::Kind::AddColumns;
      do {
        columnDef(*s);
      } while (acceptOp(","));
      if (!s->constraints.empty()) throw unsupported("constraints on an added column");
      return finishAt(std::move(s));
    }
    std::string cname;
    if (acceptWord("CONSTRAINT")) {
      if (at(p_).kind != TokenKind::Word && at(p_).kind != TokenKind::Name) fail();
      cname = at(p_).text;
      ++p_;
    }
    s->kind = Stmt::Kind::AddConstraint;
    s->constraint = constraintAt(cname);
    return finishAt(std::move(s));
  }

 private:
  Batch& b_;
  const std::vector<Token>& t_;
  std::size_t p_ = 0;
};

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

const ColumnInfo* TableInfo::find(std::string_view column) const {
  for (const auto& c : columns)
    if (sameName(c.name, column)) return &c;
  return nullptr;
}

ColumnType columnTypeOf(const ColumnInfo& c) {
  const std::string& t = c.type;
  if (t == "int") return ColumnType::Long;
  if (t == "smallint" || t == "tinyint") return ColumnType::Integer;
  if (t == "bigint" || t == "float" || t == "decimal" || t == "numeric" || t == "money" ||
      t == "smallmoney")
    return ColumnType::Double;
  if (t == "real") return ColumnType::Single;
  if (t == "bit") return ColumnType::Boolean;
  if (t == "datetime" || t == "smalldatetime" || t == "date") return ColumnType::Date;
  if (t == "binary" || t == "varbinary" || t == "image" || t == "uniqueidentifier")
    return ColumnType::Binary;
  return ColumnType::Text;
}

std::int32_t definedSizeOf(const ColumnInfo& c) {
  const std::string& t = c.type;
  if (t == "int" || t == "real") return 4;
  if (t == "smallint") return 2;
  if (t == "tinyint" || t == "bit") return 1;
  if (t == "bigint" || t == "float" || t == "money" || t == "datetime") return 8;
  if (t == "smalldatetime") return 4;
  if (t == "date") return 3;
  if (t == "decimal" || t == "numeric") return 19;
  if (t == "uniqueidentifier") return 16;
  if (t == "text" || t == "ntext" || t == "image") return 2147483647;
  if (c.width == 0) return 2147483647;  // (max)
  return c.width;
}

std::string objectName(std::string_view reference) {
  auto tokens = tokenize(reference);
  std::string last;
  for (const auto& t : tokens)
    if (t.kind == TokenKind::Word || t.kind == TokenKind::Name) last = t.text;
  return last;
}

std::string quoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string storeConversion(const ColumnInfo& c, const std::string& v) {
  const std::string& t = c.type;
  if (t == "char" || t == "nchar" || t == "varchar" || t == "nvarchar") {
    if (c.width == 0) return v;
    // char(n) is stored padded with blanks to n, as the server keeps it.
    bool fixed = t == "char" || t == "nchar";
    return "tsql_totext(" + v + ", " + std::to_string(c.width) + (fixed ? ", 1)" : ")");
  }
  if (t == "int" || t == "smallint" || t == "tinyint" || t == "bigint")
    return "tsql_toint(" + v + ")";
  if (t == "bit") return "tsql_tobit(" + v + ")";
  if (t == "datetime" || t == "smalldatetime" || t == "date") return "tsql_todate(" + v + ")";
  if (t == "binary") return "tsql_tobinary(" + v + ", " + std::to_string(c.width) + ")";
  if (t == "varbinary" && c.width > 0)
    return "tsql_tovarbinary(" + v + ", " + std::to_string(c.width) + ")";
  return v;
}

std::string sqliteColumnType(const ColumnInfo& c) {
  switch (columnTypeOf(c)) {
    case ColumnType::Text:
      return "TEXT COLLATE TSQL";
    case ColumnType::Date:
      return "TEXT COLLATE TSQLDATE";
    case ColumnType::Binary:
      return "BLOB";
    // INT rather than INTEGER: a primary key on one INTEGER column would become SQLite's row id,
    // which fills in a value for a NULL instead of refusing it.
    case ColumnType::Double:
    case ColumnType::Single:
      return c.type == "bigint" ? "INT" : "REAL";
    default:
      return "INT";
  }
}

std::unique_ptr<Batch> parseBatch(std::string_view text) {
  auto batch = std::make_unique<Batch>();
  batch->text = std::string(text);
  batch->tokens = tokenize(batch->text);
  Parser parser(*batch);
  batch->statements = parser.statements();
  return batch;
}

std::string translateStatement(const Batch& batch, const Stmt& stmt, SchemaSource& schema,
                               std::vector<std::string>* assignVars,
                               std::vector<Literal>* literals) {
  Translator tr(batch, &schema);
  tr.literals = literals;
  std::vector<std::string> vars;
  std::string sql = tr.statement(stmt, stmt.kind == Stmt::Kind::SelectAssign ? &vars : nullptr);
  if (assignVars) *assignVars = std::move(vars);
  return sql;
}

std::string translateExpression(const Batch& batch, Range range, SchemaSource& schema) {
  Translator tr(batch, &schema);
  return tr.emit(range.begin, range.end);
}

}  // namespace tarn::ado::embedded
