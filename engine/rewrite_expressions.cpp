#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/runtime/conversions.h"
#include "engine/date_parts.h"
#include "engine/dates.h"
#include "engine/errors.h"
#include "engine/function_names.h"
#include "engine/rewriter_internal.h"
#include "engine/text.h"

namespace tarn::ado::embedded {

using runtime::equalsNoCase;
using runtime::sqlLiteral;
using runtime::toLowerAscii;

namespace {

// A computed text compares as the server compares text (without regard to case and trailing
// blanks) also against another computed value; SQLite would compare such values byte by byte.
constexpr const char* kComputed = " COLLATE TSQL";

// SUBSTRING takes a text or a binary value and three arguments, as the server checks them.
void checkSubstring(const std::vector<ValueType>& args) {
  if (args.size() != 3)
    throw statementError(174, "The substring function requires 3 argument(s).", "42000");
  if (args[0] == ValueType::Null || args[0] == ValueType::Number)
    throw statementError(8116,
                         std::string("Argument data type ") +
                             (args[0] == ValueType::Null ? "NULL" : "int") +
                             " is invalid for argument 1 of substring function.",
                         "42000");
}

bool isComparison(const std::string& op) {
  return op == "=" || op == "<>" || op == "!=" || op == "<" || op == ">" || op == "<=" ||
         op == ">=";
}

std::string variableParam(std::string_view var) {
  // SQLite parameters are @name, spelled as written so that a message can name the variable so;
  // @@identity and friends become @__identity.
  if (var.size() > 1 && var[1] == '@') return "@__" + toLowerAscii(var.substr(2));
  return std::string(var);
}

}  // namespace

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
std::string Rewriter::emitOperand(const Expr& x, int parent, bool right, ValueType* type) {
  int own = sqlitePrecedence(x);
  if (own < parent || (own == parent && right && own < 12)) return "(" + emitExpr(x, type) + ")";
  return emitExpr(x, type);
}

std::string Rewriter::emitExpr(const Expr& x, ValueType* typeOut) {
  using K = Expr::Kind;
  using V = ValueType;
  V ignored = V::Unknown;
  V& type = typeOut ? *typeOut : ignored;
  type = V::Unknown;
  auto list = [&](std::size_t from, std::vector<V>* types = nullptr) {
    std::string out;
    for (std::size_t k = from; k < x.kids.size(); ++k) {
      V t = V::Unknown;
      out += (k > from ? ", " : "") + emitExpr(*x.kids[k], &t);
      if (types) types->push_back(t);
    }
    return out;
  };
  switch (x.kind) {
    case K::String:
      // Literals compare as the server compares text: without regard to case or trailing
      // blanks, also against computed values that carry no collation of their own.
      type = V::Text;
      return textLiteral(x.text) + kComputed;
    case K::Number:
      type = V::Number;
      return x.text;
    case K::Hex:
      type = V::Binary;
      return "X'" + (x.text.size() % 2 ? "0" + x.text : x.text) + "'";
    case K::Variable:
      return variableParam(x.text);
    case K::Null:
      type = V::Null;
      return "NULL";
    case K::Star:
      return "*";
    case K::Name: {
      // A dotted name: the dbo schema dropped, each part quoted.
      type = nameType(x);
      std::size_t first = x.parts.size() > 1 && equalsNoCase(x.parts[0], "dbo") ? 1 : 0;
      std::string name;
      for (std::size_t k = first; k < x.parts.size(); ++k)
        name += (k > first ? "." : "") + (x.parts[k] == "*" ? "*" : quoteName(x.parts[k]));
      return name;
    }
    case K::Call: {
      // SUBSTRING counts positions before the first and refuses a negative length, where
      // SQLite's substr would count from the end.
      std::string out(x.text == "substring" && x.kids.size() == 3 ? "tsql_substring"
                                                                  : sqliteFunctionOf(x.text));
      std::vector<V> args;
      out += "(" + list(0, &args);
      if (x.text == "substring") checkSubstring(args);
      if (x.text == "avg" && x.kids.size() == 1) out += sumRange(*x.kids[0]);
      out += std::string(")") + kComputed;
      type = callType(x.text, args);
      // A file's size summed or averaged is as much a bigint as the size: a real here too.
      if (bigintAggregate(x)) return "CAST(" + out + " AS REAL)";
      return out;
    }
    case K::Convert: {
      // To binary(n) and varbinary(n) tsql_fit converts by itself, from the value as it is: a
      // number's bytes go to the right of the width, a text's or a binary's to the left.
      std::string out = x.cast.fit >= 2 && x.kids.size() == 1
                            ? emitExpr(*x.kids[0])
                            : "tsql_convert(" + sqlLiteral(x.cast.name) + ", " + list(0) + ")";
      // convert(varchar(3), x) keeps three characters, char(n) and binary(n) are also padded: the
      // conversion cuts without complaint, unlike a value stored into a column.
      if (x.cast.fit >= 0)
        out = "tsql_fit(" + out + ", " + std::to_string(x.cast.width) + ", " +
              std::to_string(x.cast.fit) + ")";
      type = convertType(x.cast);
      return out + kComputed;
    }
    case K::DatePart:
      type = V::Number;
      return "tsql_datepart(" + textLiteral(x.text) + ", " + emitExpr(*x.kids[0]) + ")" + kComputed;
    case K::Quantified:
      return x.op + " " + emitExpr(*x.kids[0], &type);
    case K::Case: {
      std::string out = "CASE ";
      std::size_t k = 0;
      if (x.hasOperand) out += emitExpr(*x.kids[k++]) + " ";
      std::size_t whens = x.kids.size() - (x.hasElse ? 1 : 0);
      // Without ELSE a case that meets no WHEN is NULL.
      V result = V::Null;
      for (; k + 1 < whens + 1 && k < whens; k += 2) {
        V branch = V::Unknown;
        out += "WHEN " + emitExpr(*x.kids[k]) + " THEN " + emitExpr(*x.kids[k + 1], &branch) + " ";
        result = commonType(result, branch);
      }
      if (x.hasElse) {
        V branch = V::Unknown;
        out += "ELSE " + emitExpr(*x.kids.back(), &branch) + " ";
        result = commonType(result, branch);
      }
      type = result;
      return out + "END" + kComputed;
    }
    case K::Paren:
      if (x.kids.size() == 1) return "(" + emitExpr(*x.kids[0], &type) + ")";
      return "(" + list(0) + ")";
    case K::Subquery:
      if (x.bare) return select(*x.query, nullptr, nullptr, false);
      return "(" + select(*x.query, nullptr, nullptr, false) + ")";
    case K::Exists:
      type = V::Number;
      return "EXISTS (" + select(*x.query, nullptr, nullptr, false) + ")";
    case K::Unary: {
      // SQLite's unary + leaves its operand as it is; the other operators make a number.
      V operand = V::Unknown;
      std::string out = (x.op == "NOT" ? "NOT " : x.op + " ") +
                        emitOperand(*x.kids[0], sqlitePrecedence(x), false, &operand);
      type = x.op == "+" ? operand : V::Number;
      return out;
    }
    case K::Binary: {
      if (x.op == "+") return emitPlus(x, &type);
      if (isComparison(x.op)) {
        // A datetime compared with a text or a number compares with that value read as a date.
        // A date literal keeps the text collation, which compares it with the stored canonical
        // text as a point in time too: the datetime's own collation would let SQLite search an
        // index of the column instead of reading the table, and so return the rows of a
        // statement without ORDER BY in another order than it does.
        const int precedence = sqlitePrecedence(x);
        V left = V::Unknown, right = V::Unknown;
        std::string a = emitOperand(*x.kids[0], precedence, false, &left);
        std::string b = emitOperand(*x.kids[1], precedence, true, &right);
        if (left == V::Date) b = dateOperand(*x.kids[1], std::move(b), right);
        if (right == V::Date) a = dateOperand(*x.kids[0], std::move(a), left);
        // A bit compared with a text compares with the text read as a bit ('true', 'false',
        // a number).
        if (right == V::Text && isBitColumn(*x.kids[0])) b = "tsql_tobit(" + b + ")";
        if (left == V::Text && isBitColumn(*x.kids[1])) a = "tsql_tobit(" + a + ")";
        type = V::Number;
        return a + " " + x.op + " " + b;
      }
      // A chain of one operator leaning left (a OR b OR c ...) is written out in a loop, so that
      // its length costs no stack.
      std::vector<const Expr*> chain;
      const Expr* first = &x;
      while (first->kind == K::Binary && first->op == x.op) {
        chain.push_back(first);
        first = first->kids[0].get();
      }
      // SQLite's arithmetic, comparisons and logic give a number or NULL, whatever the operands.
      if (x.op != "^") type = V::Number;
      const bool arithmetic = x.op != "AND" && x.op != "OR";
      const bool dividing = x.op == "/" || x.op == "%";
      const int precedence = sqlitePrecedence(x);
      V acc = V::Unknown;
      std::string out = emitOperand(*first, precedence, false, &acc);
      // Binary values take part in arithmetic as the whole numbers their bytes make.
      if (arithmetic && acc == V::Binary) out = "tsql_binint(" + out + ")";
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        V right = V::Unknown;
        const Expr& operandExpr = *(*it)->kids[1];
        std::string operand = emitOperand(operandExpr, precedence, true, &right);
        if (x.op == "-" && acc == V::Date && right == V::Number) {
          // A datetime minus a number is that many days before it.
          out = "tsql_dateplus(" + out + ", -(" + operand + "))";
          continue;
        }
        if (dividing && !(operandExpr.kind == K::Number &&
                          std::strtod(operandExpr.text.c_str(), nullptr) != 0)) {
          // Dividing by zero is the server's error 8134, where SQLite gives NULL; a divisor
          // written as a number other than 0 needs no check.
          operand = "tsql_divisor(" + operand + ")";
        } else if (arithmetic && right == V::Binary) {
          operand = "tsql_binint(" + operand + ")";
        }
        acc = V::Number;
        out += " " + x.op + " " + operand;
      }
      if (acc == V::Date) type = V::Date;
      return out;
    }
    case K::IsNull:
      type = V::Number;
      return emitOperand(*x.kids[0], 5) + (x.negated ? " IS NOT NULL" : " IS NULL");
    case K::In: {
      type = V::Number;
      V operand = V::Unknown;
      std::string head =
          emitOperand(*x.kids[0], 5, false, &operand) + (x.negated ? " NOT IN (" : " IN (");
      if (x.query) return head + select(*x.query, nullptr, nullptr, false) + ")";
      if (operand != V::Date) return head + list(1) + ")";
      // A datetime in a list of texts: each text literal is read as a date, as in a comparison
      // (one that is no date is error 241, not a value that matches nothing).
      for (std::size_t k = 1; k < x.kids.size(); ++k) {
        V t = V::Unknown;
        std::string item = emitExpr(*x.kids[k], &t);
        head += (k > 1 ? ", " : "") +
                (x.kids[k]->kind == K::String ? dateOperand(*x.kids[k], std::move(item), t) : item);
      }
      return head + ")";
    }
    case K::Between: {
      type = V::Number;
      V operand = V::Unknown, low = V::Unknown, high = V::Unknown;
      std::string value = emitOperand(*x.kids[0], 5, false, &operand);
      std::string from = emitOperand(*x.kids[1], 5, false, &low);
      std::string to = emitOperand(*x.kids[2], 5, false, &high);
      if (operand == V::Date) {
        from = dateOperand(*x.kids[1], std::move(from), low);
        to = dateOperand(*x.kids[2], std::move(to), high);
      }
      return value + (x.negated ? " NOT BETWEEN " : " BETWEEN ") + from + " AND " + to;
    }
    case K::Like: {
      type = V::Number;
      std::string out = emitOperand(*x.kids[0], 5) + (x.negated ? " NOT LIKE " : " LIKE ") +
                        emitOperand(*x.kids[1], 6);
      if (x.kids.size() > 2) out += " ESCAPE " + emitOperand(*x.kids[2], 6);
      return out;
    }
  }
  return "NULL";
}

// AVG of an int, smallint or tinyint column sums in an int, as the server does, and fails where
// that sum overflows (tsql_avg's second argument); of any other value in 64 bits.
std::string Rewriter::sumRange(const Expr& operand) {
  const TableInfo* owner = nullptr;
  const ColumnInfo* c = operand.kind == Expr::Kind::Name ? column(operand, &owner) : nullptr;
  if (!c || !owner->typed || !(c->type == "int" || c->type == "smallint" || c->type == "tinyint"))
    return "";
  return ", 'int'";
}

bool Rewriter::isBitColumn(const Expr& x) const {
  const TableInfo* owner = nullptr;
  const ColumnInfo* c = x.kind == Expr::Kind::Name ? column(x, &owner) : nullptr;
  return c && owner->typed && c->type == "bit";
}

// The other side of a comparison with a datetime, read as a date: a text literal now (a text
// that is no date is the server's error 241, never a comparison of texts that lets every row
// through), any other text or a number when the statement runs.
std::string Rewriter::dateOperand(const Expr& other, std::string sql, ValueType type) {
  if (other.kind == Expr::Kind::String) {
    std::optional<std::int64_t> ms;
    if (trimSpace(other.text).empty())
      ms = 2 * kDayMs;  // an empty text is 1 January 1900
    else if (auto parsed = parseDateMillis(other.text))
      ms = *parsed;
    if (!ms || !inDatetimeRange(*ms))
      throw statementError(
          241, "Conversion failed when converting date and/or time from character string.",
          "22007");
    return textLiteral(canonicalDate(*ms)) + kComputed;
  }
  if (type == ValueType::Text || type == ValueType::Number) return "tsql_todate(" + sql + ")";
  return sql;
}

// '+' joins texts and adds numbers. Where both operands are known texts it is SQLite's ||, where
// both are known numbers SQLite's +, which give what tsql_plus gives such values (NULL for a
// NULL operand; a sum past the 64-bit range as a double; NaN as NULL); elsewhere tsql_plus
// decides on the values. A chain leaning left ('a' + b + c ...) is written out in a loop, so
// that its length costs no stack.
std::string Rewriter::emitPlus(const Expr& x, ValueType* type) {
  using V = ValueType;
  enum class Step { Join, Add, Decide };
  std::vector<const Expr*> chain;
  const Expr* first = &x;
  while (first->kind == Expr::Kind::Binary && first->op == "+") {
    chain.push_back(first);
    first = first->kids[0].get();
  }
  std::reverse(chain.begin(), chain.end());  // innermost first
  auto text = [](V v) { return v == V::Text || v == V::Date || v == V::Null; };
  auto number = [](V v) { return v == V::Number || v == V::Null; };
  V left = V::Unknown;
  std::string head = emitExpr(*first, &left);
  const bool firstOperand = sqlitePrecedence(*first) >= 12;
  std::vector<Step> steps;
  std::vector<std::string> rights;
  steps.reserve(chain.size());
  rights.reserve(chain.size());
  for (const Expr* node : chain) {
    V right = V::Unknown;
    const Expr& operand = *node->kids[1];
    std::string sql = emitExpr(operand, &right);
    // A blob joined to a blob stays a blob in tsql_plus and becomes a text in ||.
    if ((left == V::Date && right == V::Number) || (left == V::Number && right == V::Date)) {
      // A datetime plus a number is that many days after it.
      steps.push_back(Step::Decide);
      left = V::Date;
    } else if ((node == chain.front() && !nativeOperand(*first)) || !nativeOperand(operand)) {
      steps.push_back(Step::Decide);
      left = V::Unknown;
    } else if (text(left) && text(right)) {
      steps.push_back(Step::Join);
      left = V::Text;
    } else if (number(left) && number(right)) {
      steps.push_back(Step::Add);
      left = V::Number;
    } else {
      steps.push_back(Step::Decide);
      left = V::Unknown;
    }
    if (steps.back() != Step::Decide && sqlitePrecedence(operand) < 12) sql = "(" + sql + ")";
    rights.push_back(std::move(sql));
  }
  if (steps.front() != Step::Decide && !firstOperand) head = "(" + head + ")";
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    out += *it == Step::Decide ? "tsql_plus(" : "(";
  out += head;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    out += steps[k] == Step::Decide ? ", " : (steps[k] == Step::Join ? " || " : " + ");
    out += rights[k];
    out += ")";
    out += kComputed;
  }
  *type = left;
  return out;
}

// A value of INSERT ... VALUES that is a plain literal travels as a bound parameter, so that
// inserts differing only in their values share one prepared statement.
std::string Rewriter::valueSql(const Expr& x, std::vector<Literal>* literals) {
  if (!literals) return emitExpr(x);
  using K = Expr::Kind;
  const Expr* v = &x;
  bool negative = false;
  if (x.kind == K::Unary && x.op == "-" && x.kids[0]->kind == K::Number) {
    negative = true;
    v = x.kids[0].get();
  }
  Literal lit;
  if (v->kind == K::String) {
    lit.type = Literal::Text;
    lit.text = v->text;
  } else if (v->kind == K::Hex) {
    lit.type = Literal::Blob;
    runtime::Bytes bytes = *runtime::parseHex(v->text.size() % 2 ? "0" + v->text : v->text);
    lit.text.assign(bytes.begin(), bytes.end());
  } else if (v->kind == K::Number) {
    std::string digits = (negative ? "-" : "") + v->text;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(digits.c_str(), &end, 10);
    if (*end == '\0' && errno == 0) {
      lit.type = Literal::Integer;
      lit.i = n;
    } else {
      lit.type = Literal::Real;
      lit.d = std::strtod(digits.c_str(), nullptr);
    }
  } else {
    return emitExpr(x);
  }
  literals->push_back(std::move(lit));
  // Named where the statement names variables too: a numbered parameter after a variable would
  // share the variable's slot, since SQLite numbers a named parameter after the highest number
  // so far. Else a bare '?', which SQLite numbers in the order of the text, as they were lifted.
  return numberLiterals_ ? std::string("?") : ":__lit" + std::to_string(literals->size());
}

std::string rewriteExpression(const Expression& expression, SchemaSource& schema) {
  Rewriter rewriter(&schema);
  if (expression.failure) rewriter.replay(*expression.failure);
  return rewriter.emitExpr(*expression.tree);
}

}  // namespace tarn::ado::embedded
