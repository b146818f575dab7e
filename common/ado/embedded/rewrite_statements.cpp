/*
 * Turns one parsed T-SQL statement into SQLite text by walking index ranges [b, e) of the batch's
 * tokens. rewriteStatement sets up a Rewriter, and statement() picks the emitter for a SELECT,
 * INSERT, UPDATE or DELETE; these locate the clause boundaries with findTop first, then emit the
 * pieces between them. Helpers that take i by reference move it past what they consumed, and their
 * callers treat a token left over as a syntax error. Subqueries, parenthesised sources and UNION
 * arms come back through emitQuery, so nesting_ and nameColumns_ are shared across the recursion.
 */
#include "common/ado/embedded/errors.h"
#include "common/ado/embedded/rewriter_internal.h"
#include "common/runtime/conversions.h"

namespace tarn::ado::embedded {

using runtime::equalsNoCase;
using runtime::toUpperAscii;

// These words end a select list, a FROM list or a clause. JOIN and ON are not among them, so a
// whole chain of joins stays inside the FROM range.
bool Rewriter::isClauseWord(const Token& t) const {
  return t.isWord("FROM") || t.isWord("WHERE") || t.isWord("GROUP") || t.isWord("HAVING") ||
         t.isWord("ORDER") || t.isWord("UNION") || t.isWord("EXCEPT") || t.isWord("INTERSECT") ||
         t.isWord("OPTION");
}

// Where the value of a select item ends: before its alias ("expr AS name" or "expr name").
std::size_t Rewriter::trailingAliasAt(Range r) const {
  std::size_t end = r.end;
  // Two tokens are the least that can hold a value and an alias, so a lone column name is kept as
  // the value. For "a + b total" the result is end - 1, for "a AS total" it is end - 2, which
  // drops the AS as well.
  if (end - r.begin >= 2 &&
      (t_[end - 1].kind == TokenKind::Name || t_[end - 1].kind == TokenKind::Word) &&
      !isKeyword(t_[end - 1])) {
    if (t_[end - 2].isWord("AS")) return end - 2;
    // "T.Name" also ends in a name, but the token before it is the dot, so the whole range is the
    // value.
    if ((isOperandToken(t_[end - 2]) || t_[end - 2].isOp(")")) &&
        !(end - r.begin >= 3 && t_[end - 2].isOp(".")))
      return end - 1;
  }
  return end;
}

// The name of "name = expr" in a select list.
std::optional<std::string> Rewriter::leadingAlias(Range r) const {
  // Looks at the second token alone, so the "=" in "T.A = 1" makes no alias. "x =" with nothing
  // after it still returns x; emitQuery then rejects the empty value.
  if (r.end - r.begin < 2 || !t_[r.begin + 1].isOp("=")) return std::nullopt;
  const Token& t = t_[r.begin];
  if (t.kind == TokenKind::Name || (t.kind == TokenKind::Word && !isKeyword(t))) return t.text;
  return std::nullopt;
}

// A column as it stands in a table ("Name", "T.Name", "*", "T.*"): the server names it.
bool Rewriter::plainColumn(Range r) const {
  for (std::size_t i = r.begin; i < r.end; ++i) {
    const Token& t = t_[i];
    // Even offsets must hold a name, or a "*" in last place, and odd offsets a dot: "T.*" is name,
    // dot, star.
    bool part = (i - r.begin) % 2 == 0;
    if (part ? !(t.kind == TokenKind::Name || (t.kind == TokenKind::Word && !isKeyword(t)) ||
                 (t.isOp("*") && i + 1 == r.end))
             : !t.isOp("."))
      return false;
  }
  // An odd length rules out an empty range and a trailing dot such as "T.".
  return (r.end - r.begin) % 2 == 1;
}

// b is the SELECT token. With assignVars each item must be "@v = expr", and the variable's name
// goes there; with targets the items are converted for the columns of an INSERT, matched by
// position. Both are null for a plain query.
std::string Rewriter::emitQuery(std::size_t b, std::size_t e, std::vector<std::string>* assignVars,
                                const std::vector<const ColumnInfo*>* targets) {
  Nested level(nesting_);
  // Only the outermost select list names the columns of the result.
  bool nameColumns = nameColumns_;
  // Cleared before anything nested is emitted, so that subqueries and later UNION arms add no
  // empty aliases of their own.
  nameColumns_ = false;
  std::size_t i = b + 1;
  std::string out = "SELECT ";
  if (i < e && (t_[i].isWord("DISTINCT") || t_[i].isWord("ALL"))) {
    out += toUpperAscii(t_[i].text) + " ";
    ++i;
  }
  // T-SQL gives the row limit at the front and SQLite at the end, so it is translated here and
  // held until the rest is written.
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
    // LIMIT counts rows and has no form for a percentage or for ties.
    if (i < e && t_[i].isWord("PERCENT")) throw unsupported("TOP ... PERCENT");
    if (i < e && t_[i].isWord("WITH")) throw unsupported("TOP ... WITH TIES");
  }
  std::size_t listEnd = findTop(i, e, [this](const Token& t) { return isClauseWord(t); });
  // findTop returns its end bound when nothing matches, so any other result means an INTO was
  // found.
  if (findTop(i, listEnd, [](const Token& t) { return t.isWord("INTO"); }) != listEnd)
    throw unsupported("SELECT ... INTO");
  auto items = splitCommas(i, listEnd);
  for (std::size_t k = 0; k < items.size(); ++k) {
    Range r = items[k];
    if (r.begin >= r.end) throw syntaxNear(",");
    if (k) out += ", ";
    if (assignVars) {
      // Checked per item, so "SELECT @a = 1, x" fails at its second item even though the first is
      // an assignment.
      if (t_[r.begin].kind != TokenKind::Variable || r.begin + 1 >= r.end ||
          !t_[r.begin + 1].isOp("="))
        throw statementError(141,
                             "A SELECT statement that assigns a value to a variable must not be "
                             "combined with data-retrieval operations.");
      assignVars->push_back(t_[r.begin].text);
      // The variable is left out of the SQL. Result columns and assignVars grow in step, so column
      // k belongs to variable k.
      out += emit(r.begin + 2, r.end);
    } else if (std::optional<std::string> alias = leadingAlias(r)) {
      // SELECT [File Count] = expr names the column, as "expr AS [File Count]" does.
      Range value{r.begin + 2, r.end};
      if (value.begin >= value.end) throw syntaxNear("=");
      // A target column makes the name irrelevant, so only the converted value is written. An item
      // past the last target is emitted as in a plain SELECT.
      if (targets && k < targets->size()) {
        out += storeConversion(*(*targets)[k], emit(value.begin, value.end));
      } else {
        out += emit(value.begin, value.end) + " AS " + quoteName(*alias);
      }
    } else if (targets && k < targets->size()) {
      // The alias means nothing in an INSERT ... SELECT; convert the value itself.
      out += storeConversion(*(*targets)[k], emit(r.begin, trailingAliasAt(r)));
    } else {
      // The value, then its alias ("expr AS name" or "expr name").
      std::size_t j = r.begin;
      // parseExpr moves j to the first token that is not part of the expression. What remains up
      // to r.end may be an alias and nothing more.
      ExprPtr value = parseExpr(j, r.end);
      std::optional<std::string> alias;
      if (j < r.end) {
        if (t_[j].isWord("AS") && j + 1 < r.end) ++j;
        const Token& a = t_[j];
        if (a.kind == TokenKind::Name || (a.kind == TokenKind::Word && !isKeyword(a))) {
          alias = a.text;
          ++j;
        }
        if (j < r.end) throw syntaxNear(tokenDisplay(t_[j]));
      }
      out += emitExpr(*value);
      if (alias) {
        out += " AS " + quoteName(*alias);
      } else if (nameColumns && !plainColumn(r)) {
        // A computed column without an alias has no name, as the server sends it; SQLite would
        // name it after its own text.
        out += " AS \"\"";
      }
    }
  }
  i = listEnd;
  if (i < e && t_[i].isWord("FROM")) {
    std::size_t fromEnd =
        findTop(i + 1, e, [this](const Token& t) { return isClauseWord(t) && !t.isWord("FROM"); });
    out += " FROM " + emitFrom(i + 1, fromEnd);
    i = fromEnd;
  }
  // The clauses up to the set operator belong to this arm; what follows it is the next arm's.
  std::size_t unionAt = findTop(i, e, [](const Token& t) {
    return t.isWord("UNION") || t.isWord("EXCEPT") || t.isWord("INTERSECT");
  });
  if (i < unionAt) out += emitClauses(i, unionAt);
  if (unionAt < e) {
    if (!limit.empty()) throw unsupported("TOP in a UNION");
    std::size_t next = unionAt + 1;
    out += " " + toUpperAscii(t_[unionAt].text);
    if (next < e && t_[next].isWord("ALL")) {
      out += " ALL";
      ++next;
    }
    if (next >= e || !t_[next].isWord("SELECT")) throw syntaxNear(tokenDisplay(t_[unionAt]));
    // The remaining arms are handled by recursion, one nesting level per arm, and written flat
    // without parentheses. A closing ORDER BY is emitted with the last arm, where SQLite applies
    // it to the whole compound.
    out += " " + emitQuery(next, e, nullptr, nullptr);
  }
  // Must come after ORDER BY, which emitClauses has already written.
  if (!limit.empty()) out += " LIMIT " + limit;
  return out;
}

std::string Rewriter::emitClauses(std::size_t b, std::size_t e) {
  std::string out;
  std::size_t i = b;
  // The end of the clause being read: the next clause word, or e for the last clause.
  auto next = [&](std::size_t from) {
    return findTop(from, e, [this](const Token& t) { return isClauseWord(t); });
  };
  auto by = [&](const char* what) {
    if (i + 1 >= e || !t_[i + 1].isWord("BY"))
      throw syntaxNear(i + 1 < e ? tokenDisplay(t_[i + 1]) : what);
  };
  while (i < e) {
    const Token& t = t_[i];
    if (t.isWord("WHERE") || t.isWord("HAVING")) {
      std::size_t end = next(i + 1);
      out += " " + toUpperAscii(t.text) + " " + emit(i + 1, end);
      i = end;
    } else if (t.isWord("GROUP") || t.isWord("ORDER")) {
      bool order = t.isWord("ORDER");
      by(order ? "ORDER" : "GROUP");
      std::size_t end = next(i + 2);
      out += order ? " ORDER BY " : " GROUP BY ";
      bool first = true;
      for (Range r : splitCommas(i + 2, end)) {
        std::string direction;
        // The direction is cut from the item before emit, which takes an expression, and put back
        // after it. "Name DESC" shrinks from two tokens to one, then gets " DESC" appended.
        if (order && r.end > r.begin &&
            (t_[r.end - 1].isWord("ASC") || t_[r.end - 1].isWord("DESC")))
          direction = " " + toUpperAscii(t_[--r.end].text);
        out += (first ? "" : ", ") + emit(r.begin, r.end) + direction;
        first = false;
      }
      i = end;
    } else {
      // OPTION (...) and whatever else SQLite could not run either.
      throw syntaxNear(t.kind == TokenKind::Word ? toUpperAscii(t.text) : tokenDisplay(t));
    }
  }
  return out;
}

// OUTER is not listed because it comes after LEFT, RIGHT or FULL; joinType accepts it there.
bool Rewriter::isJoinStart(std::size_t i, std::size_t e) const {
  if (i >= e) return false;
  const Token& t = t_[i];
  return t.isWord("JOIN") || t.isWord("INNER") || t.isWord("LEFT") || t.isWord("RIGHT") ||
         t.isWord("FULL") || t.isWord("CROSS");
}

// Gathers the words before JOIN in upper case and leaves i just past JOIN: "left outer join" gives
// "LEFT OUTER JOIN". The caller has already checked that a join starts at i.
std::string Rewriter::joinType(std::size_t& i, std::size_t e) {
  std::string jt;
  while (i < e && !t_[i].isWord("JOIN")) {
    if (t_[i].isWord("INNER") || t_[i].isWord("LEFT") || t_[i].isWord("RIGHT") ||
        t_[i].isWord("FULL") || t_[i].isWord("OUTER") || t_[i].isWord("CROSS")) {
      jt += toUpperAscii(t_[i].text) + " ";
      ++i;
    } else {
      throw syntaxNear(tokenDisplay(t_[i]));
    }
  }
  if (i >= e) throw syntaxNear(tokenDisplay(t_[e - 1]));
  ++i;  // JOIN
  return jt + "JOIN";
}

// Reads one source: a subquery, a parenthesised join or a table, each with an optional alias.
// isJoin comes back false in all three cases, since a join read here keeps its own parentheses.
std::string Rewriter::primary(std::size_t& i, std::size_t e, bool& isJoin) {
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
      // The inner join must end exactly at the closing parenthesis; a comma inside, for instance,
      // stops it early.
      if (j != close) throw syntaxNear(tokenDisplay(t_[j]));
      isJoin = false;  // already enclosed
    }
    i = close + 1;
  } else {
    std::string table = objectRef(i, e);
    if (isInternalName(table)) requireTable(table);
    out = quoteName(table);
  }
  // Table hints.
  if (i + 1 < e && t_[i].isWord("WITH") && t_[i + 1].isOp("(")) i = matchParen(i + 1, e) + 1;
  if (i < e && t_[i].isWord("AS")) ++i;
  // A keyword here is not an alias and is left for the caller to interpret.
  if (i < e &&
      (t_[i].kind == TokenKind::Name || (t_[i].kind == TokenKind::Word && !isKeyword(t_[i])))) {
    out += " AS " + quoteName(t_[i].text);
    ++i;
  }
  return out;
}

// a JOIN b JOIN c ON x ON y means a JOIN (b JOIN c ON x) ON y: the right side of a join is
// itself a joined table when another JOIN follows before its ON.
std::string Rewriter::joinedRef(std::size_t& i, std::size_t e, bool& isJoin) {
  Nested level(nesting_);
  bool leftJoin = false;
  std::string left = primary(i, e, leftJoin);
  isJoin = leftJoin;
  while (isJoinStart(i, e)) {
    std::string jt = joinType(i, e);
    // A cross join has no ON, so its right side is a single source and later joins attach to the
    // combined left side.
    if (jt == "CROSS JOIN") {
      bool dummy;
      left += " CROSS JOIN " + primary(i, e, dummy);
      isJoin = true;
      continue;
    }
    bool rightJoin = false;
    // For "a JOIN b ON x JOIN c ON y" this returns just b, because an ON follows it, and the loop
    // then adds c. For "a JOIN b JOIN c ON x ON y" it returns "b JOIN c ON x" with rightJoin set.
    std::string right = joinedRef(i, e, rightJoin);
    // Named by the token where ON was due, never by the SQLite text made of the tokens so far.
    if (i >= e || !t_[i].isWord("ON")) throw syntaxNear(tokenDisplay(t_[i < e ? i : e - 1]));
    ++i;
    std::size_t condEnd = i;
    while (condEnd < e) {
      const Token& t = t_[condEnd];
      // Parentheses are jumped as a whole, so an ON, comma or JOIN inside a subquery does not end
      // the condition.
      if (t.isOp("(")) {
        condEnd = matchParen(condEnd, e) + 1;
        continue;
      }
      if (t.isWord("CASE")) {
        condEnd = matchCase(condEnd, e) + 1;
        continue;
      }
      // A second ON ends the condition because it belongs to the enclosing join, one recursion
      // level up.
      if (t.isWord("ON") || t.isOp(",") || isJoinStart(condEnd, e)) break;
      ++condEnd;
    }
    if (condEnd == i) throw syntaxNear("ON");
    std::string cond = emit(i, condEnd);
    i = condEnd;
    // Without the parentheses SQLite would group the joins from the left and change which ON goes
    // with which pair.
    left += " " + jt + " " + (rightJoin ? "(" + right + ")" : right) + " ON " + cond;
    isJoin = true;
  }
  return left;
}

std::string Rewriter::emitFrom(std::size_t b, std::size_t e) {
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

const TableInfo& Rewriter::requireTable(const std::string& name) {
  // A null schema_ counts as an unknown table.
  const TableInfo* info = schema_ ? schema_->table(name) : nullptr;
  if (!info) throw statementError(208, "Invalid object name '" + name + "'.", "42S02");
  return *info;
}

// Settles the column list first, then writes one of three sources: DEFAULT VALUES, rows of VALUES,
// or a query. cols holds pointers into the schema's table entry and pairs with the values by
// position.
std::string Rewriter::insertStatement(std::size_t b, std::size_t e) {
  std::size_t i = b + 1;
  if (i < e && t_[i].isWord("INTO")) ++i;
  std::string table = objectRef(i, e);
  const TableInfo& info = requireTable(table);
  std::vector<const ColumnInfo*> cols;
  // A parenthesis followed by SELECT opens the source query, not a column list.
  if (i < e && t_[i].isOp("(") && !(i + 1 < e && t_[i + 1].isWord("SELECT"))) {
    std::size_t close = matchParen(i, e);
    for (Range r : splitCommas(i + 1, close)) {
      // A column must be exactly one token, so empty and qualified names are rejected.
      if (r.end != r.begin + 1) throw syntaxNear(r.begin < close ? tokenDisplay(t_[r.begin]) : ",");
      const ColumnInfo* c = info.find(t_[r.begin].text);
      if (!c) throw statementError(207, "Invalid column name '" + t_[r.begin].text + "'.", "42S22");
      if (c->identity)
        throw statementError(544,
                             "Cannot insert explicit value for identity column in table '" +
                                 info.name + "' when IDENTITY_INSERT is set to OFF.",
                             "23000");
      cols.push_back(c);
    }
    i = close + 1;
  } else {
    // Without a list, T-SQL expects values for all columns except the identity one.
    for (const auto& c : info.columns)
      if (!c.identity) cols.push_back(&c);
  }
  // The columns are written out even when the source omitted them; otherwise SQLite would expect a
  // value for the identity column too.
  std::string head = "INSERT INTO " + quoteName(info.name) + " (";
  for (std::size_t k = 0; k < cols.size(); ++k) head += (k ? ", " : "") + quoteName(cols[k]->name);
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
      // Checked for each row before the loop below indexes cols[k]. With three columns, two values
      // raise 109 and four raise 110.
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
    // The parenthesised query must be the last thing in the statement. e then shrinks to its
    // closing parenthesis, so emitQuery does not see it.
    if (close + 1 != e) throw syntaxNear(tokenDisplay(t_[close + 1]));
    ++q;
    e = close;
  }
  if (q < e && t_[q].isWord("SELECT")) {
    return head + emitQuery(q, e, nullptr, &cols);
  }
  if (q < e && (t_[q].isWord("EXEC") || t_[q].isWord("EXECUTE")))
    throw unsupported("INSERT ... EXEC");
  throw syntaxNear(q < e ? tokenDisplay(t_[q]) : table);
}

std::string Rewriter::updateStatement(std::size_t b, std::size_t e) {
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
    // The first "=" separates column from value; later ones stay in the value, as in a CASE
    // comparison.
    std::size_t eq = findTop(r.begin, r.end, [](const Token& t) { return t.isOp("="); });
    if (eq == r.end || eq == r.begin)
      throw syntaxNear(r.begin < r.end ? tokenDisplay(t_[r.begin]) : "SET");
    // In "T.Name = 1" the "=" is at offset 3 and the column at 2. The qualifier is dropped because
    // SQLite's SET takes a bare column name.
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
    // "UPDATE T ... FROM T JOIN X ON c WHERE w" becomes UPDATE T ... FROM X WHERE (c) AND (w).
    // Leaving T in the list would join the table to itself.
    if (equalsNoCase(first, info.name)) {
      if (j < fromEnd && !isJoinStart(j, fromEnd))
        throw unsupported("an alias for the table being updated");
      std::vector<std::string> sources, conds;
      while (j < fromEnd) {
        std::string jt = joinType(j, fromEnd);
        // Moving a condition to WHERE keeps the meaning of inner joins only; an outer join also
        // keeps rows that fail it.
        if (jt != "JOIN" && jt != "INNER JOIN") throw unsupported("outer joins in UPDATE ... FROM");
        bool nested;
        sources.push_back(primary(j, fromEnd, nested));
        if (j >= fromEnd || !t_[j].isWord("ON"))
          throw syntaxNear(j < fromEnd ? tokenDisplay(t_[j]) : "JOIN");
        ++j;
        std::size_t condEnd = j;
        while (condEnd < fromEnd && !isJoinStart(condEnd, fromEnd)) {
          // Lands on the closing parenthesis, and the increment below steps past it.
          if (t_[condEnd].isOp("(")) condEnd = matchParen(condEnd, fromEnd);
          ++condEnd;
        }
        // The parentheses keep an OR inside one condition from mixing with the ANDs that join
        // them.
        conds.push_back("(" + emit(j, condEnd) + ")");
        j = condEnd;
      }
      if (!sources.empty()) {
        out += " FROM ";
        for (std::size_t k = 0; k < sources.size(); ++k) out += (k ? ", " : "") + sources[k];
      }
      for (const auto& c : conds) where += (where.empty() ? "" : " AND ") + c;
    } else {
      // The target is not the first source, so the list is kept whole and the WHERE clause ties it
      // to the target.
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

std::string Rewriter::deleteStatement(std::size_t b, std::size_t e) {
  std::size_t i = b + 1;
  if (i < e && t_[i].isWord("TOP")) throw unsupported("DELETE TOP");
  if (i < e && t_[i].isWord("FROM")) ++i;
  std::string table = objectRef(i, e);
  const TableInfo& info = requireTable(table);
  // The first FROM is optional and already skipped, so another one here introduces a join.
  if (i < e && t_[i].isWord("FROM")) throw unsupported("DELETE ... FROM with a join");
  std::string out = "DELETE FROM " + quoteName(info.name);
  if (i < e) {
    if (!t_[i].isWord("WHERE")) throw syntaxNear(tokenDisplay(t_[i]));
    if (i + 1 >= e) throw syntaxNear("WHERE");
    out += " WHERE " + emit(i + 1, e);
  }
  return out;
}

std::string Rewriter::statement(const Statement& s, std::vector<std::string>* assignVars) {
  std::size_t b = s.range.begin, e = s.range.end;
  // Tested before the head token, because an assignment also starts with SELECT.
  if (s.as<node::SelectAssign>()) return emitQuery(b, e, assignVars, nullptr);
  const Token& head = t_[b];
  if (head.isWord("SELECT")) {
    // Set for a top-level SELECT alone; the queries inside INSERT and assignments return no named
    // columns to a caller.
    nameColumns_ = true;
    return emitQuery(b, e, nullptr, nullptr);
  }
  if (head.isWord("INSERT")) return insertStatement(b, e);
  if (head.isWord("UPDATE")) return updateStatement(b, e);
  if (head.isWord("DELETE")) return deleteStatement(b, e);
  if (head.isOp("(")) return emit(b, e);
  throw syntaxNear(tokenDisplay(head));
}

Translation rewriteStatement(const Batch& batch, const Statement& statement, SchemaSource& schema) {
  Translation out;
  Rewriter rewriter(batch, &schema);
  // Inserts differing only in their values share one prepared statement.
  const auto* change = statement.as<node::DataChange>();
  // Set before statement() runs, since the values are collected while the SQL is written.
  if (change && change->verb == "INSERT") rewriter.literals = &out.literals;
  out.sql =
      rewriter.statement(statement, statement.as<node::SelectAssign>() ? &out.assigned : nullptr);
  return out;
}

}  // namespace tarn::ado::embedded
