// The parser's half for definitions: declared types, CREATE TABLE / INDEX / PROCEDURE and
// ALTER TABLE ... ADD.
#include <cerrno>
#include <cstdlib>
#include <unordered_set>

#include "common/runtime/conversions.h"
#include "engine/errors.h"
#include "engine/parser_internal.h"

namespace tarn::ado::embedded {

using runtime::toLowerAscii;
using runtime::toUpperAscii;

// Reads a type from token i and leaves i just past it. It works on the caller's index and does not
// move p_, so callers pass a copy and assign it back.
ColumnInfo Parser::typeAt(std::size_t& i) {
  ColumnInfo c;
  const Token& t = at(i);
  if (t.kind != TokenKind::Word && t.kind != TokenKind::Name) throw syntaxNear(tokenDisplay(t));
  c.type = toLowerAscii(t.text);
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
        2715, "Column, parameter, or variable #1: Cannot find data type " + t.text + ".", "42000");
  if (c.type == "integer") c.type = "int";
  if (c.type == "sysname") {
    c.type = "nvarchar";
    c.width = 128;
  }
  if (at(i).isOp("(")) {
    // skipParen returns the index after the matching parenthesis. Only the first token inside is
    // read, and the rest is passed over: for decimal(10, 2) the 2 is not looked at.
    std::size_t close = skipParen(i) - 1;
    if (at(i + 1).kind == TokenKind::Number)
      c.width = declaredWidth(at(i + 1).text, c.type);
    else if (at(i + 1).isWord("max"))
      c.width = 0;
    else
      throw syntaxNear(tokenDisplay(at(i + 1)));
    // For these types the number is a precision and not a length, so no width is kept.
    if (c.type == "decimal" || c.type == "numeric" || c.type == "float") c.width = 0;
    i = close + 1;
  } else if (c.type == "char" || c.type == "nchar" || c.type == "binary" || c.type == "varchar" ||
             c.type == "nvarchar" || c.type == "varbinary") {
    c.width = 1;  // the server's default width
  }
  return c;
}

// Reads a parenthesised list of one or more column names. ASC and DESC are accepted and dropped,
// so the direction does not reach the index.
std::vector<std::string> Parser::nameList() {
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

// Loops because both clauses can follow each other, as in "ON [PRIMARY] TEXTIMAGE_ON [PRIMARY]".
// The names are checked for presence and then dropped.
void Parser::skipFilegroup() {
  while (at(p_).isWord("ON") || at(p_).isWord("TEXTIMAGE_ON")) {
    ++p_;
    if (at(p_).kind == TokenKind::Name || at(p_).kind == TokenKind::Word)
      ++p_;
    else
      fail();
  }
}

// Reads a table constraint from its PRIMARY or UNIQUE word on; the caller has already taken
// CONSTRAINT and the name. An empty name is allowed, and Definitions then derives one from the
// table. CLUSTERED and NONCLUSTERED have no effect.
ConstraintDef Parser::constraintAt(std::string name) {
  ConstraintDef c;
  c.name = std::move(name);
  if (acceptWord("PRIMARY")) {
    expectWord("KEY");
    c.primaryKey = true;
  } else if (acceptWord("UNIQUE")) {
    c.primaryKey = false;
  } else if (at(p_).isWord("FOREIGN") || at(p_).isWord("CHECK") || at(p_).isWord("DEFAULT")) {
    throw unsupported(toUpperAscii(at(p_).text) + " constraints");
  } else {
    fail();
  }
  if (!acceptWord("CLUSTERED")) acceptWord("NONCLUSTERED");
  c.columns = nameList();
  if (at(p_).isWord("WITH")) throw unsupported("index options");
  skipFilegroup();
  return c;
}

// Reads one column with its attributes in whatever order they come. It appends exactly one entry
// to both `columns` and `defaults`, an empty Expression when there is no default, so the two stay
// parallel. Keys declared on the column go to `constraints`, and identitySeed changes only when a
// seed is written.
void Parser::columnDef(std::vector<ColumnInfo>& columns, std::vector<Expression>& defaults,
                       std::vector<ConstraintDef>& constraints, std::int64_t& identitySeed) {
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
        // strtoll sets errno on overflow but does not clear it, hence the reset. The check on end
        // refuses a seed such as 1.5, and the range check one such as 3000000000, which does not
        // fit an int.
        errno = 0;
        char* end = nullptr;
        identitySeed = std::strtoll(at(p_).text.c_str(), &end, 10) * (neg ? -1 : 1);
        if (errno != 0 || *end != '\0' || identitySeed > INT32_MAX || identitySeed < INT32_MIN)
          throw statementError(
              8115, "Arithmetic overflow error converting expression to data type int.", "22003");
        ++p_;
        if (!acceptOp(",")) fail();
        // SQLite's AUTOINCREMENT counts in steps of one, so no other increment can be honoured.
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
      // Steps over CONSTRAINT and the name to stand on DEFAULT, which the next pass reads. The
      // default's name is not kept.
      p_ += 2;
    } else if (acceptWord("DEFAULT")) {
      std::size_t vb = p_;
      // Finds where the default ends without parsing it: a whole parenthesised group, or an
      // optional minus, one token and an optional argument list. So "-1" takes two tokens and
      // "getdate()" the word and its parentheses, leaving a following NOT NULL to the loop.
      if (at(p_).isOp("(")) {
        p_ = skipParen(p_);
      } else {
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
      // The same form as a table constraint, unnamed and over this one column, so Definitions
      // treats both alike.
      constraints.push_back({"", pk, {colName}});
    } else if (acceptWord("COLLATE")) {
      ++p_;
    } else if (at(p_).isWord("REFERENCES") || at(p_).isWord("CHECK") || at(p_).isWord("FOREIGN")) {
      throw unsupported(toUpperAscii(at(p_).text) + " constraints");
    } else {
      break;
    }
  }
  columns.push_back(c);
  defaults.push_back(def.empty() ? Expression{} : expression(def));
}

// Called with p_ on CREATE; the next words choose between procedure, table and index. Another kind
// of object is refused as unsupported, with its word in the message.
Statement Parser::createStatement(std::size_t start) {
  ++p_;
  if (acceptWord("PROCEDURE") || acceptWord("PROC")) {
    node::CreateProcedure n;
    n.name = refAt(p_);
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
        // A parameter's default is one token with an optional minus: "@n int = -1" gives a range
        // of two tokens.
        std::size_t vb = p_;
        if (at(p_).isOp("-")) ++p_;
        if (atEnd()) fail();
        ++p_;
        prm.defaultValue = expression({vb, p_});
      }
      if (acceptWord("OUTPUT") || acceptWord("OUT")) prm.output = true;
      n.params.push_back(std::move(prm));
      if (!acceptOp(",")) break;
    }
    if (paren && !acceptOp(")")) fail();
    if (at(p_).isWord("WITH")) throw unsupported("procedure options");
    expectWord("AS");
    // The body is kept as raw text from the token after AS. Token offsets count from textBase,
    // which is subtracted to index into the batch's text.
    n.body = std::string(b_.text.substr(at(p_).offset - b_.textBase));
    p_ = lastIndex();  // the rest of the batch is the body
    return make(start, std::move(n));
  }
  if (acceptWord("TABLE")) {
    node::CreateTable n;
    n.name = refAt(p_);
    if (!acceptOp("(")) fail();
    while (true) {
      // The first word tells a table constraint from a column, and the two may be mixed in one
      // list.
      if (at(p_).isWord("CONSTRAINT") || at(p_).isWord("PRIMARY") || at(p_).isWord("UNIQUE") ||
          at(p_).isWord("FOREIGN") || at(p_).isWord("CHECK")) {
        std::string cname;
        if (acceptWord("CONSTRAINT")) {
          cname = at(p_).text;
          ++p_;
        }
        n.constraints.push_back(constraintAt(cname));
      } else {
        columnDef(n.columns, n.defaults, n.constraints, n.identitySeed);
      }
      if (acceptOp(",")) continue;
      if (acceptOp(")")) break;
      fail();
    }
    skipFilegroup();
    return make(start, std::move(n));
  }
  bool unique = acceptWord("UNIQUE");
  if (!acceptWord("CLUSTERED")) acceptWord("NONCLUSTERED");
  if (acceptWord("INDEX")) {
    node::CreateIndex n;
    n.unique = unique;
    n.name = at(p_).text;
    ++p_;
    expectWord("ON");
    n.table = refAt(p_);
    n.columns = nameList();
    if (at(p_).isWord("WITH")) throw unsupported("index options");
    skipFilegroup();
    return make(start, std::move(n));
  }
  throw unsupported("CREATE " + at(p_).text);
}

Statement Parser::alterStatement(std::size_t start) {
  ++p_;
  expectWord("TABLE");
  std::string table = refAt(p_);
  if (acceptWord("WITH")) {
    // WITH CHECK and WITH NOCHECK are both accepted, and the choice is not passed on.
    if (!acceptWord("NOCHECK")) expectWord("CHECK");
  }
  expectWord("ADD");
  if (!at(p_).isWord("CONSTRAINT") && !at(p_).isWord("PRIMARY") && !at(p_).isWord("UNIQUE")) {
    node::AddColumns n;
    n.table = table;
    // columnDef needs somewhere to put keys and a seed. Keys found here are refused below, and the
    // seed is not used, since Definitions refuses an added identity column.
    std::vector<ConstraintDef> constraints;
    std::int64_t seed = 1;
    do {
      columnDef(n.columns, n.defaults, constraints, seed);
    } while (acceptOp(","));
    if (!constraints.empty()) throw unsupported("constraints on an added column");
    return make(start, std::move(n));
  }
  std::string cname;
  if (acceptWord("CONSTRAINT")) {
    if (at(p_).kind != TokenKind::Word && at(p_).kind != TokenKind::Name) fail();
    cname = at(p_).text;
    ++p_;
  }
  node::AddConstraint n;
  n.table = table;
  n.constraint = constraintAt(cname);
  return make(start, std::move(n));
}

}  // namespace tarn::ado::embedded
