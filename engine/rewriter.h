// Rewrites the parsed query and data statements of a batch, and the expressions of its control
// statements, into SQLite text: names quoted, text compared as the server compares it, '+' decided
// on its operands' types where the catalogue's declared types tell them and on their values
// otherwise, values stored into typed columns converted to their declared type.
// Checks the tables and columns named against the schema of the moment. Used by the translation
// cache and the session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ast.h"
#include "engine/types.h"

namespace tarn::ado::embedded {

// A literal value lifted out of a statement and bound as :__litN.
struct Literal {
  enum Type { Integer, Real, Text, Blob } type = Text;
  std::int64_t i = 0;
  double d = 0;
  std::string text;  // text or bytes
};

struct Translation {
  std::string sql;
  // Under SET ROWCOUNT n: the statement changing at most @__setrowcount rows ("" when it cannot
  // be limited so), and the rows of its VALUES list (-1 for none).
  std::string limitedSql;
  std::int64_t valuesRows = -1;
  std::vector<std::string> assigned;  // SELECT @v = ...: the variables, in column order
  std::vector<Literal> literals;  // INSERT ... VALUES: the values bound as :__lit1, :__lit2, ...
};

// The SQLite text of a Query, SelectAssign or DataChange statement. Raises DatabaseError for a
// syntax error, a construct the engine does not run or a table or column that does not exist.
Translation rewriteStatement(const Statement& statement, SchemaSource& schema);
// SQLite text of an expression (IF conditions, SET values, arguments, defaults).
std::string rewriteExpression(const Expression& expression, SchemaSource& schema);

}  // namespace tarn::ado::embedded
