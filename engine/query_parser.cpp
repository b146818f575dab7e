// The parser's queries: SELECT with its list, FROM with its joins, its clauses and set operators.
#include "engine/query_parser.h"

#include "common/runtime/conversions.h"
#include "engine/errors.h"
#include "engine/token_ranges.h"

namespace tarn::ado::embedded {

using runtime::toUpperAscii;

// Turns the tokens of a SELECT into a Select tree by recursive descent over half-open index ranges
// of t_. select() reads the quantifier, TOP and list, leaves FROM to from() and what follows to
// clauses(), and is entered again for derived tables and for the query after a set operator.
// Functions that take i by reference leave it just past what they read, and their callers compare
// it with the end to find leftover tokens. While log_ is set, tables and stored items are appended
// to it in reading order, which is the order a deferred refusal checks them in.
void QueryParser::note(Deferred::Step::Kind kind, std::string_view name, std::size_t count) {
  if (!log_) return;
  Deferred::Step step;
  step.kind = kind;
  step.name = name;
  step.count = count;
  log_->steps.push_back(std::move(step));
}

// Logs both readings of select item k, counted from 0, as one step, since which reading counts
// depends on the table. Without a log_ the step is dropped.
void QueryParser::noteStoredItem(std::size_t k, DeferredPtr asStored, DeferredPtr asSelected) {
  if (!log_) return;
  Deferred::Step step;
  step.kind = Deferred::Step::StoredItem;
  step.count = k;
  step.asStored = std::move(asStored);
  step.asSelected = std::move(asSelected);
  log_->steps.push_back(std::move(step));
}

// Reads names joined by dots and leaves i after them. The result views a token's text or the
// static view list, so it must not outlive the batch's tokens.
std::string_view QueryParser::objectRef(std::size_t& i, std::size_t e) const {
  std::vector<std::string_view> parts;
  while (i < e && (t_[i].kind == TokenKind::Word || t_[i].kind == TokenKind::Name)) {
    parts.push_back(t_[i].text);
    ++i;
    if (i < e && t_[i].isOp(".")) {
      ++i;
      continue;
    }
    break;
  }
  // With no name at i, the error shows the token found there, which may lie at e, outside the
  // range; the index is clamped to the last token.
  if (parts.empty()) throw syntaxNear(tokenDisplay(t_[i < t_.size() ? i : t_.size() - 1]));
  // database.owner.object names another database: never quietly this one.
  if (parts.size() > 2) throw unsupported("names of objects in another database");
  // The catalog views of the sys and INFORMATION_SCHEMA schemas keep their schema in their name.
  if (parts.size() == 2) {
    // A match returns the spelling of this list, whatever case the batch used: SYS.Objects gives
    // "sys.objects".
    static constexpr std::string_view kViews[] = {"sys.objects", "sys.tables", "sys.columns",
                                                  "INFORMATION_SCHEMA.TABLES",
                                                  "INFORMATION_SCHEMA.COLUMNS"};
    for (std::string_view view : kViews) {
      const std::size_t dot = view.find('.');
      if (runtime::equalsNoCase(parts[0], view.substr(0, dot)) &&
          runtime::equalsNoCase(parts[1], view.substr(dot + 1)))
        return view;
    }
  }
  // An owner is dropped, so dbo.T and T both give "T".
  return parts.back();
}

bool QueryParser::isClauseWord(const Token& t) const {
  return t.isWord("FROM") || t.isWord("WHERE") || t.isWord("GROUP") || t.isWord("HAVING") ||
         t.isWord("ORDER") || t.isWord("UNION") || t.isWord("EXCEPT") || t.isWord("INTERSECT") ||
         t.isWord("OPTION");
}

// Where the value of a select item ends: before its alias ("expr AS name" or "expr name").
std::size_t QueryParser::trailingAliasAt(Range r) const {
  // Returns the end of the value, not the alias's own index. "Price AS P" at tokens 0 to 2 gives
  // 1, while "COUNT(*) n" at tokens 0 to 4 gives 4.
  std::size_t end = r.end;
  // Two tokens are the least that can hold a value and an alias; a lone name is itself the value.
  if (end - r.begin >= 2 &&
      (t_[end - 1].kind == TokenKind::Name || t_[end - 1].kind == TokenKind::Word) &&
      !isKeyword(t_[end - 1])) {
    if (t_[end - 2].isWord("AS")) return end - 2;
    // Without AS, the last name is an alias only if the token before it can end a value: an
    // operand or ')'. After a dot it is the last part of a column reference, as in T.Name.
    if ((isOperandToken(t_[end - 2]) || t_[end - 2].isOp(")")) &&
        !(end - r.begin >= 3 && t_[end - 2].isOp(".")))
      return end - 1;
  }
  return end;
}

// The name of "name = expr" in a select list.
std::optional<std::string> QueryParser::leadingAlias(Range r) const {
  // Only the name is returned; the caller skips two tokens, the name and the '=', to reach the
  // value.
  if (r.end - r.begin < 2 || !t_[r.begin + 1].isOp("=")) return std::nullopt;
  const Token& t = t_[r.begin];
  if (t.kind == TokenKind::Name || (t.kind == TokenKind::Word && !isKeyword(t))) return t.text;
  return std::nullopt;
}

// A column as it stands in a table ("Name", "T.Name", "*", "T.*"): the server names it.
bool QueryParser::plainColumn(Range r) const {
  // Even offsets must hold names, or a star as the last token, and odd offsets must hold dots. An
  // alias therefore makes the answer false, as "Name n" has no dot at offset 1.
  for (std::size_t i = r.begin; i < r.end; ++i) {
    const Token& t = t_[i];
    bool part = (i - r.begin) % 2 == 0;
    if (part ? !(t.kind == TokenKind::Name || (t.kind == TokenKind::Word && !isKeyword(t)) ||
                 (t.isOp("*") && i + 1 == r.end))
             : !t.isOp("."))
      return false;
  }
  // An odd length rules out an empty range and a trailing dot: "T.Name" has 3 tokens and passes,
  // "T." has 2 and fails.
  return (r.end - r.begin) % 2 == 1;
}

void QueryParser::selectItem(Select& s, Range r, bool assign, bool stored, std::size_t k) {
  if (r.begin >= r.end) throw syntaxNear(",");
  SelectItem item;
  // In an assigning SELECT each item must have the form @v = expr; one that does not raises error
  // 141.
  if (assign) {
    if (t_[r.begin].kind != TokenKind::Variable || r.begin + 1 >= r.end ||
        !t_[r.begin + 1].isOp("="))
      throw statementError(141,
                           "A SELECT statement that assigns a value to a variable must not be "
                           "combined with data-retrieval operations.");
    item.assignTo = t_[r.begin].text;
    item.value = value(r.begin + 2, r.end);
  } else if (std::optional<std::string> alias = leadingAlias(r)) {
    // SELECT [File Count] = expr names the column, as "expr AS [File Count]" does.
    Range v{r.begin + 2, r.end};
    if (v.begin >= v.end) throw syntaxNear("=");
    item.leadingAlias = true;
    item.alias = std::move(alias);
    item.value = value(v.begin, v.end);
  } else {
    // The value, then its alias ("expr AS name" or "expr name").
    auto selected = [&] {
      // expr() moves j past the value, then an optional AS and name are taken. A token still left
      // in the range is a syntax error, so "a b c" is refused at c.
      item.value = complete([&] {
        std::size_t j = r.begin;
        ExprPtr x = expr(j, r.end);
        if (j < r.end) {
          if (t_[j].isWord("AS") && j + 1 < r.end) ++j;
          const Token& a = t_[j];
          if (a.kind == TokenKind::Name || (a.kind == TokenKind::Word && !isKeyword(a))) {
            item.alias = a.text;
            ++j;
          }
          if (j < r.end) throw syntaxNear(tokenDisplay(t_[j]));
        }
        return x;
      });
      // Tested on the whole range, alias included, so "Name AS n" is not a plain column.
      item.plainColumn = plainColumn(r);
    };
    // A star stands for the columns of its tables, each stored into its own column: it is read
    // only as a query's list, and the rewriter spreads it over the insert's columns.
    if (!stored || (plainColumn(r) && t_[r.end - 1].isOp("*"))) {
      selected();
    } else {
      // Stored into a column, the alias means nothing; which items are depends on the table.
      bool storedFailed, selectedFailed;
      // Reads the value with its alias cut off. A refusal is caught in the result and flagged, so
      // the second reading is still made.
      auto asStored = std::make_shared<const Deferred>(
          deferring([&] { item.stored = value(r.begin, trailingAliasAt(r)); }, storedFailed));
      // When a reading fails, the last step of its Deferred must carry the error: the throw below
      // dereferences it without a check.
      auto asSelected = std::make_shared<const Deferred>(deferring(selected, selectedFailed));
      if (storedFailed) item.storedFailure = asStored;
      if (selectedFailed) item.valueFailure = asSelected;
      // Logged before the throw below, so that the item's step is already in the log when both
      // readings are refused.
      noteStoredItem(k, asStored, asSelected);
      // Refused either way: nothing after it is read.
      if (storedFailed && selectedFailed) throw *asSelected->steps.back().error;
    }
  }
  s.items.push_back(std::move(item));
}

// b is the index of the SELECT word itself and e the end of its range. `assign` and `stored` apply
// to this query's own list, not to derived tables or queries after a set operator.
std::unique_ptr<Select> QueryParser::select(std::size_t b, std::size_t e, bool assign,
                                            bool stored) {
  // Lives until the return, so derived tables and later set-operator queries are read inside it: A
  // UNION B UNION C goes three levels deep.
  Nested level(nesting_);
  auto s = std::make_unique<Select>();
  std::size_t i = b + 1;
  if (i < e && (t_[i].isWord("DISTINCT") || t_[i].isWord("ALL"))) {
    s->quantifier = toUpperAscii(t_[i].text);
    ++i;
  }
  if (i < e && t_[i].isWord("TOP")) {
    ++i;
    // TOP takes a parenthesized expression or a single number or variable token. Of "TOP 10
    // PERCENT Name", 10 becomes the value, PERCENT sets the flag and the list starts at Name.
    if (i < e && t_[i].isOp("(")) {
      std::size_t close = matchParen(t_, i, e);
      s->top = value(i + 1, close);
      i = close + 1;
    } else if (i < e && (t_[i].kind == TokenKind::Number || t_[i].kind == TokenKind::Variable)) {
      s->top = value(i, i + 1);
      ++i;
    } else {
      throw syntaxNear(i < e ? tokenDisplay(t_[i]) : "TOP");
    }
    if (i < e && t_[i].isWord("PERCENT")) {
      s->topPercent = true;
      ++i;
    }
    if (i < e && t_[i].isWord("WITH")) throw unsupported("TOP ... WITH TIES");
  }
  // findTop returns its end bound when nothing matches, so without a clause word the list runs to
  // e and the steps below find nothing to read.
  std::size_t listEnd = findTop(t_, i, e, [this](const Token& t) { return isClauseWord(t); });
  if (findTop(t_, i, listEnd, [](const Token& t) { return t.isWord("INTO"); }) != listEnd)
    throw unsupported("SELECT ... INTO");
  auto items = splitCommas(t_, i, listEnd);
  for (std::size_t k = 0; k < items.size(); ++k) selectItem(*s, items[k], assign, stored, k);
  i = listEnd;
  if (i < e && t_[i].isWord("FROM")) {
    // FROM is left out of the words that end this range, so a second FROM stays inside it and
    // from() refuses it as a leftover token.
    std::size_t fromEnd = findTop(
        t_, i + 1, e, [this](const Token& t) { return isClauseWord(t) && !t.isWord("FROM"); });
    s->hasFrom = true;
    s->from = from(i + 1, fromEnd);
    i = fromEnd;
  }
  std::size_t unionAt = findTop(t_, i, e, [](const Token& t) {
    return t.isWord("UNION") || t.isWord("EXCEPT") || t.isWord("INTERSECT");
  });
  // The clauses of this query stop at the set operator. An ORDER BY after the last query of a
  // UNION is therefore stored in that last Select.
  if (i < unionAt) clauses(*s, i, unionAt);
  if (unionAt < e) {
    if (s->top) throw unsupported("TOP in a UNION");
    std::size_t next = unionAt + 1;
    s->setOperator = toUpperAscii(t_[unionAt].text);
    if (next < e && t_[next].isWord("ALL")) {
      s->setOperator += " ALL";
      ++next;
    }
    // The next query must begin right here with SELECT, so one in parentheses is refused, with the
    // set operator named in the error.
    if (next >= e || !t_[next].isWord("SELECT")) throw syntaxNear(tokenDisplay(t_[unionAt]));
    // The rest of the range goes to the next query, giving a chain linked to the right: in A UNION
    // B UNION ALL C, A holds "UNION" and B holds "UNION ALL".
    s->next = select(next, e, false, false);
  }
  return s;
}

void QueryParser::clauses(Select& s, std::size_t b, std::size_t e) {
  std::size_t i = b;
  // A clause reaches to the next clause word or to e. Their order and repetition are not checked;
  // they are kept as written.
  auto next = [&](std::size_t from) {
    return findTop(t_, from, e, [this](const Token& t) { return isClauseWord(t); });
  };
  // Checks that BY follows GROUP or ORDER, which lets the items start at i + 2. The error names
  // the token found instead, or the clause word at the end of the range.
  auto by = [&](const char* what) {
    if (i + 1 >= e || !t_[i + 1].isWord("BY"))
      throw syntaxNear(i + 1 < e ? tokenDisplay(t_[i + 1]) : what);
  };
  while (i < e) {
    const Token& t = t_[i];
    Clause c;
    if (t.isWord("WHERE") || t.isWord("HAVING")) {
      c.kind = t.isWord("WHERE") ? Clause::Kind::Where : Clause::Kind::Having;
      std::size_t end = next(i + 1);
      c.condition = value(i + 1, end);
      i = end;
    } else if (t.isWord("GROUP") || t.isWord("ORDER")) {
      bool order = t.isWord("ORDER");
      c.kind = order ? Clause::Kind::OrderBy : Clause::Kind::GroupBy;
      by(order ? "ORDER" : "GROUP");
      std::size_t end = next(i + 2);
      for (Range r : splitCommas(t_, i + 2, end)) {
        OrderItem item;
        // The direction word is cut from r, a copy, before the value is parsed: "Price DESC" gives
        // the value Price and the direction " DESC", leading space included. GROUP BY items keep
        // all their tokens.
        if (order && r.end > r.begin &&
            (t_[r.end - 1].isWord("ASC") || t_[r.end - 1].isWord("DESC")))
          item.direction = " " + toUpperAscii(t_[--r.end].text);
        item.value = value(r.begin, r.end);
        c.items.push_back(std::move(item));
      }
      i = end;
    } else {
      // OPTION (...) and whatever else SQLite could not run either.
      throw syntaxNear(t.kind == TokenKind::Word ? toUpperAscii(t.text) : tokenDisplay(t));
    }
    s.clauses.push_back(std::move(c));
  }
}

// OUTER is not a start, as it comes after LEFT, RIGHT or FULL; joinType() accepts it there.
bool QueryParser::isJoinStart(std::size_t i, std::size_t e) const {
  if (i >= e) return false;
  const Token& t = t_[i];
  return t.isWord("JOIN") || t.isWord("INNER") || t.isWord("LEFT") || t.isWord("RIGHT") ||
         t.isWord("FULL") || t.isWord("CROSS");
}

// Builds the type in upper case from the words as written: "left outer join" gives "LEFT OUTER
// JOIN" and a bare JOIN gives "JOIN". INNER is kept, so "INNER JOIN" and "JOIN" stay different
// strings.
std::string QueryParser::joinType(std::size_t& i, std::size_t e) {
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
  // t_[e - 1] exists because the caller has seen a join word before e.
  if (i >= e) throw syntaxNear(tokenDisplay(t_[e - 1]));
  ++i;  // JOIN
  return jt + "JOIN";
}

TableRef QueryParser::primary(std::size_t& i, std::size_t e) {
  TableRef ref;
  if (i >= e) throw syntaxNear("FROM");
  if (t_[i].isOp("(")) {
    std::size_t close = matchParen(t_, i, e);
    // SELECT straight after the '(' makes a derived table; otherwise the parentheses hold joins,
    // which must fill them exactly.
    if (i + 1 < close && t_[i + 1].isWord("SELECT")) {
      ref.kind = TableRef::Kind::Derived;
      ref.query = select(i + 1, close, false, false);
    } else {
      std::size_t j = i + 1;
      ref.kind = TableRef::Kind::Joined;
      ref.joined = std::make_unique<JoinedTable>(joinedRef(j, close));
      if (j != close) throw syntaxNear(tokenDisplay(t_[j]));
    }
    i = close + 1;
  } else {
    std::string_view name = objectRef(i, e);
    ref.name = name;
    ref.internal = isInternalName(name);
    // Logged as soon as it is read, so that a missing table is reported before a syntax error
    // further on.
    if (ref.internal) note(Deferred::Step::Table, name);
  }
  // Table hints.
  if (i + 1 < e && t_[i].isWord("WITH") && t_[i + 1].isOp("(")) i = matchParen(t_, i + 1, e) + 1;
  if (i < e && t_[i].isWord("AS")) ++i;
  // Words such as JOIN, ON and WHERE must count as keywords here, or "a JOIN b" would take JOIN as
  // the alias of a.
  if (i < e &&
      (t_[i].kind == TokenKind::Name || (t_[i].kind == TokenKind::Word && !isKeyword(t_[i])))) {
    ref.alias = t_[i].text;
    ++i;
  }
  return ref;
}

// In "a JOIN b JOIN c ON x ON y" the call for b reads c and takes ON x, then returns at the second
// ON, which joins a to that result. In "a JOIN b ON x JOIN c ON y" the call for b returns at once,
// and both joins land in one list.
JoinedTable QueryParser::joinedRef(std::size_t& i, std::size_t e) {
  Nested level(nesting_);
  JoinedTable out;
  out.first = primary(i, e);
  while (isJoinStart(i, e)) {
    JoinedTable::Join join;
    join.type = joinType(i, e);
    // A CROSS JOIN has no ON, so its right side is a single table. Reading it with joinedRef()
    // would draw the joins that follow into the right side.
    if (join.type == "CROSS JOIN") {
      join.right = std::make_unique<JoinedTable>();
      join.right->first = primary(i, e);
      out.joins.push_back(std::move(join));
      continue;
    }
    join.right = std::make_unique<JoinedTable>(joinedRef(i, e));
    // Named by the token where ON was due, never by the SQLite text made of the tokens so far.
    if (i >= e || !t_[i].isWord("ON")) throw syntaxNear(tokenDisplay(t_[i < e ? i : e - 1]));
    ++i;
    std::size_t condEnd = i;
    // Finds the condition's end before parsing it. Parentheses and CASE are stepped over whole, so
    // words inside them cannot end it. An ON stops it too, as it belongs to an enclosing join.
    while (condEnd < e) {
      const Token& t = t_[condEnd];
      if (t.isOp("(")) {
        condEnd = matchParen(t_, condEnd, e) + 1;
        continue;
      }
      if (t.isWord("CASE")) {
        condEnd = matchCase(t_, condEnd, e) + 1;
        continue;
      }
      if (t.isWord("ON") || t.isOp(",") || isJoinStart(condEnd, e)) break;
      ++condEnd;
    }
    if (condEnd == i) throw syntaxNear("ON");
    join.on = value(i, condEnd);
    i = condEnd;
    out.joins.push_back(std::move(join));
  }
  return out;
}

// Reads the comma-separated items of FROM. At least one is required, also after a comma, since
// primary() raises on an empty rest.
std::vector<JoinedTable> QueryParser::from(std::size_t b, std::size_t e) {
  std::vector<JoinedTable> out;
  std::size_t i = b;
  while (true) {
    out.push_back(joinedRef(i, e));
    if (i < e && t_[i].isOp(",")) {
      ++i;
      continue;
    }
    break;
  }
  // Tokens that neither continue a join nor start with a comma are refused here, at the first one
  // left over.
  if (i != e) throw syntaxNear(tokenDisplay(t_[i]));
  return out;
}

}  // namespace tarn::ado::embedded
