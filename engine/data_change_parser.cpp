// The parser's data changes: INSERT (a column list, VALUES rows, DEFAULT VALUES or a query),
// UPDATE (SET, FROM, WHERE) and DELETE (WHERE). The tables and columns they name are checked
// when they run, against the tables of that moment.
#include "common/runtime/conversions.h"
#include "engine/errors.h"
#include "engine/query_parser.h"
#include "engine/token_ranges.h"

namespace tarn::ado::embedded {

using runtime::equalsNoCase;

namespace {
// The rows one VALUES list may hold, as the server allows.
constexpr std::size_t kMaxValueRows = 1000;
}  // namespace

Insert QueryParser::insert(std::size_t b, std::size_t e) {
  Insert n;
  std::size_t i = b + 1;
  if (i < e && t_[i].isWord("INTO")) ++i;
  std::string_view table = objectRef(i, e);
  n.table = table;
  note(Deferred::Step::Target, table);
  if (i < e && t_[i].isOp("(") && !(i + 1 < e && t_[i + 1].isWord("SELECT"))) {
    std::size_t close = matchParen(t_, i, e);
    auto names = splitCommas(t_, i + 1, close);
    n.columns.reserve(names.size());
    for (Range r : names) {
      if (r.end != r.begin + 1) throw syntaxNear(r.begin < close ? tokenDisplay(t_[r.begin]) : ",");
      n.columns.push_back(t_[r.begin].text);
      note(Deferred::Step::InsertColumn, t_[r.begin].text);
    }
    i = close + 1;
  }
  if (i < e && t_[i].isWord("DEFAULT") && i + 1 < e && t_[i + 1].isWord("VALUES")) {
    n.defaultValues = true;
    return n;
  }
  if (i < e && t_[i].isWord("VALUES")) {
    n.values = true;
    ++i;
    while (i < e) {
      if (!t_[i].isOp("(")) throw syntaxNear(tokenDisplay(t_[i]));
      std::size_t close = matchParen(t_, i, e);
      auto values = splitCommas(t_, i + 1, close);
      note(Deferred::Step::InsertCount, "", values.size());
      std::vector<ExprPtr> row;
      row.reserve(values.size());
      for (Range v : values) {
        if (v.begin >= v.end) throw syntaxNear(",");
        row.push_back(value(v.begin, v.end));
      }
      n.rows.push_back(std::move(row));
      if (n.rows.size() > kMaxValueRows)
        throw statementError(10738,
                             "The number of row value expressions in the INSERT statement exceeds "
                             "the maximum allowed number of 1000 row values.",
                             "42000");
      i = close + 1;
      if (i < e && t_[i].isOp(","))
        ++i;
      else
        break;
    }
    if (i != e) throw syntaxNear(tokenDisplay(t_[i]));
    return n;
  }
  std::size_t q = i;
  if (q < e && t_[q].isOp("(")) {
    std::size_t close = matchParen(t_, q, e);
    if (close + 1 != e) throw syntaxNear(tokenDisplay(t_[close + 1]));
    ++q;
    e = close;
  }
  if (q < e && t_[q].isWord("SELECT")) {
    n.select = select(q, e, false, true);
    return n;
  }
  if (q < e && (t_[q].isWord("EXEC") || t_[q].isWord("EXECUTE")))
    throw unsupported("INSERT ... EXEC");
  throw syntaxNear(q < e ? tokenDisplay(t_[q]) : n.table);
}

Update QueryParser::update(std::size_t b, std::size_t e) {
  Update n;
  std::size_t i = b + 1;
  if (i < e && t_[i].isWord("TOP")) throw unsupported("UPDATE TOP");
  std::string_view table = objectRef(i, e);
  n.table = table;
  note(Deferred::Step::Target, table);
  if (i >= e || !t_[i].isWord("SET")) throw syntaxNear(i < e ? tokenDisplay(t_[i]) : n.table);
  ++i;
  std::size_t setEnd =
      findTop(t_, i, e, [](const Token& t) { return t.isWord("FROM") || t.isWord("WHERE"); });
  for (Range r : splitCommas(t_, i, setEnd)) {
    std::size_t eq = findTop(t_, r.begin, r.end, [](const Token& t) { return t.isOp("="); });
    if (eq == r.end || eq == r.begin)
      throw syntaxNear(r.begin < r.end ? tokenDisplay(t_[r.begin]) : "SET");
    const std::string& column = t_[eq - 1].text;  // the column, possibly qualified
    note(Deferred::Step::UpdateColumn, column);
    n.assignments.push_back({column, value(eq + 1, r.end)});
  }
  i = setEnd;
  if (i < e && t_[i].isWord("FROM")) {
    n.hasFrom = true;
    std::size_t fromEnd = findTop(t_, i + 1, e, [](const Token& t) { return t.isWord("WHERE"); });
    // UPDATE t ... FROM t JOIN x ON c: the target is the table being joined, so its own name
    // leaves the FROM list and the join conditions move to WHERE.
    std::size_t j = i + 1;
    std::string_view first = objectRef(j, fromEnd);
    // The target may carry an alias there, by which the statement may name it too.
    std::size_t k = j;
    std::optional<std::string_view> alias;
    if (k < fromEnd && t_[k].isWord("AS")) ++k;
    if (k < fromEnd && (t_[k].kind == TokenKind::Name || t_[k].kind == TokenKind::Word) &&
        !isJoinStart(k, fromEnd) && !isKeyword(t_[k]))
      alias = t_[k].text;
    if (equalsNoCase(first, n.table) || (alias && equalsNoCase(*alias, n.table))) {
      n.targetJoined = true;
      n.table = first;
      if (alias) {
        n.alias = std::string(*alias);
        j = k + 1;
      }
      if (j < fromEnd && !isJoinStart(j, fromEnd)) throw syntaxNear(tokenDisplay(t_[j]));
      while (j < fromEnd) {
        std::string jt = joinType(j, fromEnd);
        if (jt != "JOIN" && jt != "INNER JOIN") throw unsupported("outer joins in UPDATE ... FROM");
        n.sources.push_back(primary(j, fromEnd));
        if (j >= fromEnd || !t_[j].isWord("ON"))
          throw syntaxNear(j < fromEnd ? tokenDisplay(t_[j]) : "JOIN");
        ++j;
        std::size_t condEnd = j;
        while (condEnd < fromEnd && !isJoinStart(condEnd, fromEnd)) {
          if (t_[condEnd].isOp("(")) condEnd = matchParen(t_, condEnd, fromEnd);
          ++condEnd;
        }
        n.joinConditions.push_back(value(j, condEnd));
        j = condEnd;
      }
    } else {
      n.from = from(i + 1, fromEnd);
    }
    i = fromEnd;
  }
  if (i < e && t_[i].isWord("WHERE")) {
    n.where = value(i + 1, e);
    i = e;
  }
  if (i != e) throw syntaxNear(tokenDisplay(t_[i]));
  return n;
}

Delete QueryParser::remove(std::size_t b, std::size_t e) {
  Delete n;
  std::size_t i = b + 1;
  if (i < e && t_[i].isWord("TOP")) throw unsupported("DELETE TOP");
  if (i < e && t_[i].isWord("FROM")) ++i;
  std::string_view table = objectRef(i, e);
  n.table = table;
  note(Deferred::Step::Target, table);
  if (i < e && t_[i].isWord("FROM")) throw unsupported("DELETE ... FROM with a join");
  if (i < e) {
    if (!t_[i].isWord("WHERE")) throw syntaxNear(tokenDisplay(t_[i]));
    if (i + 1 >= e) throw syntaxNear("WHERE");
    n.where = value(i + 1, e);
  }
  return n;
}

}  // namespace tarn::ado::embedded
