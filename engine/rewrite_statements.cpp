// The rewriter's statements: SELECT with its FROM, joins, clauses and set operators, INSERT,
// UPDATE and DELETE, each checked against the tables it names; and the refusals the parser kept.
#include <algorithm>
#include <optional>

#include "common/runtime/conversions.h"
#include "engine/errors.h"
#include "engine/rewriter_internal.h"

namespace tarn::ado::embedded {

std::vector<const ColumnInfo*> storedColumns(const TableInfo& info) {
  std::vector<const ColumnInfo*> cols;
  for (const auto& c : info.columns)
    if (!c.identity) cols.push_back(&c);
  return cols;
}

bool mentionsVariable(const std::vector<std::vector<ExprPtr>>& rows) {
  std::vector<const Expr*> todo;
  for (const auto& row : rows)
    for (const auto& value : row) todo.push_back(value.get());
  while (!todo.empty()) {
    const Expr* x = todo.back();
    todo.pop_back();
    // A subquery may name variables too: not worth the look.
    if (x->kind == Expr::Kind::Variable || x->query) return true;
    for (const auto& kid : x->kids) todo.push_back(kid.get());
  }
  return false;
}

bool aggregates(const Select& s) {
  std::vector<const Expr*> todo;
  for (const auto& item : s.items)
    if (item.value) todo.push_back(item.value.get());
  while (!todo.empty()) {
    const Expr* x = todo.back();
    todo.pop_back();
    if (x->kind == Expr::Kind::Call && (x->text == "count" || x->text == "sum" ||
                                        x->text == "avg" || x->text == "min" || x->text == "max"))
      return true;
    for (const auto& kid : x->kids) todo.push_back(kid.get());
  }
  return false;
}

Fit fitOf(const Expr& value) {
  // A new identifier converts to a binary column of any width: the bytes past it are dropped.
  return value.kind == Expr::Kind::Call && value.text == "newid" ? Fit::Cut : Fit::Refuse;
}

void checkValueCount(std::size_t values, std::size_t columns) {
  if (values == columns) return;
  throw statementError(
      values < columns ? 109 : 110,
      values < columns
          ? "There are more columns in the INSERT statement than values specified in the "
            "VALUES clause. The number of values in the VALUES clause must match the "
            "number of columns specified in the INSERT statement."
          : "There are fewer columns in the INSERT statement than values specified in the "
            "VALUES clause. The number of values in the VALUES clause must match the "
            "number of columns specified in the INSERT statement.");
}

const TableInfo& Rewriter::requireTable(const std::string& name) {
  const TableInfo* info = schema_ ? schema_->table(name) : nullptr;
  if (!info) throw statementError(208, "Invalid object name '" + name + "'.", "42S02");
  return *info;
}

const ColumnInfo& Rewriter::insertColumn(const TableInfo& info, const std::string& name) {
  const ColumnInfo* c = info.find(name);
  if (!c) throw statementError(207, "Invalid column name '" + name + "'.", "42S22");
  if (c->identity)
    throw statementError(544,
                         "Cannot insert explicit value for identity column in table '" + info.name +
                             "' when IDENTITY_INSERT is set to OFF.",
                         "23000");
  return *c;
}

const ColumnInfo& Rewriter::updateColumn(const TableInfo& info, const std::string& name) {
  const ColumnInfo* col = info.find(name);
  if (!col) throw statementError(207, "Invalid column name '" + name + "'.", "42S22");
  if (col->identity)
    throw statementError(8102, "Cannot update identity column '" + col->name + "'.");
  return *col;
}

void Rewriter::replay(const Deferred& d) {
  const TableInfo* target = nullptr;
  std::size_t listed = 0;
  auto columns = [&] { return listed ? listed : storedColumns(*target).size(); };
  for (const auto& step : d.steps) {
    switch (step.kind) {
      case Deferred::Step::Table:
        requireTable(std::string(step.name));
        break;
      case Deferred::Step::Target:
        target = &requireTable(std::string(step.name));
        break;
      case Deferred::Step::InsertColumn:
        insertColumn(*target, std::string(step.name));
        ++listed;
        break;
      case Deferred::Step::InsertCount:
        checkValueCount(step.count, columns());
        break;
      case Deferred::Step::UpdateColumn:
        updateColumn(*target, std::string(step.name));
        break;
      case Deferred::Step::StoredItem:
        replay(step.count < columns() ? *step.asStored : *step.asSelected);
        break;
      case Deferred::Step::Refusal:
        throw *step.error;
    }
  }
}

std::string Rewriter::select(const Select& s, std::vector<std::string>* assigned,
                             const std::vector<const ColumnInfo*>* targets, bool nameColumns) {
  std::string out = "SELECT ";
  if (!s.quantifier.empty()) out += s.quantifier + " ";
  std::string limit;
  if (s.top) {
    limit = emitExpr(*s.top);
    // A count written as digits alone goes to SQLite as it is; anything else is checked as the
    // server checks it (a NULL, a negative or a fraction of a row; a share beyond 100).
    const bool digits = s.top->kind == Expr::Kind::Number &&
                        s.top->text.find_first_not_of("0123456789") == std::string::npos &&
                        s.top->text.size() < 19;
    if (!digits || s.topPercent) limit = "tsql_toprows(" + limit + (s.topPercent ? ", 1)" : ", 0)");
  }
  // The names of the list and the clauses are columns of the tables of FROM.
  std::optional<Scope> scope(std::in_place, *this, s.hasFrom ? &s.from : nullptr);
  // The columns a star stands for, each named by its table: none when a table it covers is not
  // known (a derived one), as then neither their count nor their order is.
  auto isStar = [](const Expr& x) {
    return x.kind == Expr::Kind::Star ||
           (x.kind == Expr::Kind::Name && !x.parts.empty() && x.parts.back() == "*");
  };
  auto starColumns = [&](const Expr& x) {
    std::vector<ExprPtr> names;
    const std::string* table =
        x.kind == Expr::Kind::Name && x.parts.size() > 1 ? &x.parts[x.parts.size() - 2] : nullptr;
    for (const auto& entry : scopes_.back().entries) {
      if (table && !runtime::equalsNoCase(entry.name, *table)) continue;
      if (!entry.info) return std::vector<ExprPtr>{};
      for (const auto& column : entry.info->columns) {
        auto name = std::make_unique<Expr>();
        name->kind = Expr::Kind::Name;
        name->parts = {entry.name, column.name};
        names.push_back(std::move(name));
      }
    }
    return names;
  };
  // The column of `targets` the next item is stored into; past them once a star's columns are
  // not known.
  std::size_t position = 0;
  for (std::size_t k = 0; k < s.items.size(); ++k) {
    const SelectItem& item = s.items[k];
    if (k) out += ", ";
    if (targets && !item.stored && item.value && !item.valueFailure && item.assignTo.empty() &&
        !item.leadingAlias && isStar(*item.value)) {
      // INSERT ... SELECT *: each column of the star stored into the next column of the insert.
      const std::vector<ExprPtr> names = starColumns(*item.value);
      if (!names.empty()) {
        for (std::size_t j = 0; j < names.size(); ++j, ++position) {
          if (j) out += ", ";
          const std::string value = emitExpr(*names[j]);
          out += position < targets->size() ? storeConversion(*(*targets)[position], value) : value;
        }
        continue;
      }
      // The star of a derived table, whose columns are not known here: its values go in as they
      // come, and SQLite counts them.
      out += emitExpr(*item.value);
      position = targets->size();
      continue;
    }
    const bool stored = targets && position < targets->size();
    ++position;
    if (!item.assignTo.empty()) {
      if (assigned) assigned->push_back(item.assignTo);
      out += emitExpr(*item.value);
    } else if (item.leadingAlias) {
      // SELECT [File Count] = expr names the column, as "expr AS [File Count]" does.
      if (stored)
        out +=
            storeConversion(*(*targets)[position - 1], emitExpr(*item.value), fitOf(*item.value));
      else
        out += emitExpr(*item.value) + " AS " + quoteName(*item.alias);
    } else if (stored) {
      // The alias means nothing in an INSERT ... SELECT; convert the value itself.
      if (item.storedFailure) replay(*item.storedFailure);
      out +=
          storeConversion(*(*targets)[position - 1], emitExpr(*item.stored), fitOf(*item.stored));
    } else {
      if (item.valueFailure) replay(*item.valueFailure);
      out += emitExpr(*item.value);
      if (item.alias) {
        out += " AS " + quoteName(*item.alias);
      } else if (nameColumns && !item.plainColumn) {
        // A computed column without an alias has no name, as the server sends it; SQLite would
        // name it after its own text.
        out += " AS \"\"";
      }
    }
  }
  if (s.hasFrom) out += " FROM " + from(s.from);
  const bool grouped = std::any_of(s.clauses.begin(), s.clauses.end(),
                                   [](const Clause& c) { return c.kind == Clause::Kind::GroupBy; });
  for (const Clause& c : s.clauses) {
    switch (c.kind) {
      case Clause::Kind::Where:
        out += " WHERE " + emitExpr(*c.condition);
        break;
      case Clause::Kind::Having:
        // Without GROUP BY the rows are one group; SQLite sees one only where the list
        // aggregates.
        if (!grouped && !aggregates(s)) out += " GROUP BY NULL";
        out += " HAVING " + emitExpr(*c.condition);
        break;
      case Clause::Kind::GroupBy:
      case Clause::Kind::OrderBy: {
        // SQLite may read a name here as an alias of the list: no name has a known type.
        Scope aliases(*this, nullptr);
        out += c.kind == Clause::Kind::OrderBy ? " ORDER BY " : " GROUP BY ";
        for (std::size_t k = 0; k < c.items.size(); ++k)
          out += (k ? ", " : "") + emitExpr(*c.items[k].value) + c.items[k].direction;
        break;
      }
    }
  }
  scope.reset();
  if (s.next) out += " " + s.setOperator + " " + select(*s.next, nullptr, nullptr, false);
  if (!limit.empty() && s.topPercent) {
    // TOP n PERCENT: that share of the rows, rounded up, counted over the same query.
    const std::string share = "(SELECT count(*) * (" + limit + ") / 100.0 AS p FROM (" + out + "))";
    limit =
        "(SELECT CASE WHEN p <= 0 THEN 0 WHEN p = CAST(p AS INTEGER) THEN CAST(p AS INTEGER) "
        "ELSE CAST(p AS INTEGER) + 1 END FROM " +
        share + ")";
  }
  if (!limit.empty()) out += " LIMIT " + limit;
  return out;
}

std::string Rewriter::tableRef(const TableRef& ref) {
  std::string out;
  switch (ref.kind) {
    case TableRef::Kind::Table:
      if (ref.internal) requireTable(ref.name);
      out = quoteName(ref.name);
      break;
    case TableRef::Kind::Derived:
      out = "(" + select(*ref.query, nullptr, nullptr, false) + ")";
      break;
    case TableRef::Kind::Joined:
      out = "(" + joined(*ref.joined) + ")";
      break;
  }
  if (ref.alias) out += " AS " + quoteName(*ref.alias);
  return out;
}

std::string Rewriter::joined(const JoinedTable& j) {
  std::string out = tableRef(j.first);
  for (const auto& join : j.joins) {
    if (!join.on) {
      out += " " + join.type + " " + tableRef(join.right->first);
      continue;
    }
    std::string right = joined(*join.right);
    if (!join.right->joins.empty()) right = "(" + right + ")";
    out += " " + join.type + " " + right + " ON " + emitExpr(*join.on);
  }
  return out;
}

std::string Rewriter::from(const std::vector<JoinedTable>& list) {
  std::string out;
  for (std::size_t k = 0; k < list.size(); ++k) out += (k ? ", " : "") + joined(list[k]);
  return out;
}

std::string Rewriter::insert(const Insert& n, std::vector<Literal>* literals,
                             std::string* limited) {
  const TableInfo& info = requireTable(n.table);
  std::vector<const ColumnInfo*> cols;
  cols.reserve(n.columns.empty() ? info.columns.size() : n.columns.size());
  for (const auto& name : n.columns) cols.push_back(&insertColumn(info, name));
  if (n.columns.empty()) cols = storedColumns(info);
  if (n.defaultValues) return "INSERT INTO " + quoteName(info.name) + " DEFAULT VALUES";
  std::string out;
  out.reserve(64 + 48 * cols.size() * (n.rows.size() + 1));
  out += "INSERT INTO ";
  out += quoteName(info.name);
  out += " (";
  for (std::size_t k = 0; k < cols.size(); ++k) {
    if (k) out += ", ";
    out += quoteName(cols[k]->name);
  }
  out += ") ";
  if (!n.values) {
    const std::string query = select(*n.select, nullptr, &cols, false);
    if (limited) *limited = out + "SELECT * FROM (" + query + ") LIMIT @__setrowcount";
    return out + query;
  }
  out += "VALUES ";
  if (literals) literals->reserve(n.rows.size() * cols.size());
  // Without variables the literals are bare '?', which SQLite numbers and binds by number; a name
  // of its own for each would cost a search of all the names for each, when the statement is
  // prepared and when it is bound.
  numberLiterals_ = literals && !mentionsVariable(n.rows);
  for (std::size_t r = 0; r < n.rows.size(); ++r) {
    const auto& row = n.rows[r];
    checkValueCount(row.size(), cols.size());
    out += r ? ", (" : "(";
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (k) out += ", ";
      out += storeConversion(*cols[k], valueSql(*row[k], literals), fitOf(*row[k]));
    }
    out += ")";
  }
  return out;
}

namespace {

// The rows of `table` a statement changes, limited: those of its condition `where` (" WHERE ...",
// or "" for all), at most @__setrowcount of them.
std::string limitedRows(const std::string& table, const std::string& where) {
  return " WHERE rowid IN (SELECT rowid FROM " + table + where + " LIMIT @__setrowcount)";
}

}  // namespace

std::string Rewriter::update(const Update& n, std::string* limited) {
  const TableInfo& info = requireTable(n.table);
  // With FROM, names may mean columns of other tables as well: none has a known type.
  Scope scope = n.hasFrom || n.targetJoined ? Scope(*this, nullptr) : Scope(*this, n.table);
  std::string out = "UPDATE " + quoteName(info.name) +
                    (n.alias ? " AS " + quoteName(*n.alias) : std::string()) + " SET ";
  for (std::size_t k = 0; k < n.assignments.size(); ++k) {
    const ColumnInfo& col = updateColumn(info, n.assignments[k].column);
    out += (k ? ", " : "") + quoteName(col.name) + " = " +
           storeConversion(col, emitExpr(*n.assignments[k].value), fitOf(*n.assignments[k].value));
  }
  std::string where;
  if (n.targetJoined) {
    // The tables joined to the target become the FROM list, their conditions part of WHERE.
    std::string sources;
    for (std::size_t k = 0; k < n.sources.size(); ++k) {
      sources += (k ? ", " : "") + tableRef(n.sources[k]);
      where += (k ? " AND " : "") + ("(" + emitExpr(*n.joinConditions[k]) + ")");
    }
    if (!sources.empty()) out += " FROM " + sources;
  } else if (n.hasFrom) {
    out += " FROM " + from(n.from);
  }
  if (n.where) where += (where.empty() ? "" : " AND ") + ("(" + emitExpr(*n.where) + ")");
  // With FROM the rows come of a join, which a list of the target's rows does not tell.
  if (limited)
    *limited =
        n.hasFrom || n.targetJoined
            ? std::string()
            : out + limitedRows(quoteName(info.name), where.empty() ? "" : " WHERE " + where);
  if (!where.empty()) out += " WHERE " + where;
  return out;
}

std::string Rewriter::remove(const Delete& n, std::string* limited) {
  const TableInfo& info = requireTable(n.table);
  Scope scope(*this, n.table);
  std::string out = "DELETE FROM " + quoteName(info.name);
  const std::string where = n.where ? " WHERE " + emitExpr(*n.where) : "";
  if (limited) *limited = out + limitedRows(quoteName(info.name), where);
  return out + where;
}

Translation rewriteStatement(const Statement& statement, SchemaSource& schema) {
  Translation out;
  Rewriter rewriter(&schema);
  if (const auto* q = statement.as<node::Query>()) {
    if (q->failure) rewriter.replay(*q->failure);
    out.sql = q->select ? rewriter.select(*q->select, nullptr, nullptr, true)
                        : rewriter.emitExpr(*q->parenthesized);
  } else if (const auto* a = statement.as<node::SelectAssign>()) {
    if (a->failure) rewriter.replay(*a->failure);
    out.sql = rewriter.select(*a->select, &out.assigned, nullptr, false);
  } else if (const auto* d = statement.as<node::DataChange>()) {
    if (d->failure) rewriter.replay(*d->failure);
    if (const auto* n = std::get_if<Insert>(&d->change)) {
      // Inserts differing only in their values share one prepared statement.
      out.sql = rewriter.insert(*n, &out.literals, &out.limitedSql);
      if (n->values) out.valuesRows = static_cast<std::int64_t>(n->rows.size());
    } else if (const auto* n = std::get_if<Update>(&d->change)) {
      out.sql = rewriter.update(*n, &out.limitedSql);
    } else {
      out.sql = rewriter.remove(std::get<Delete>(d->change), &out.limitedSql);
    }
  }
  return out;
}

}  // namespace tarn::ado::embedded
