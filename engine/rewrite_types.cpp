// What the rewriter knows of a value before the statement runs: the tables a SELECT, UPDATE or
// DELETE reads, which give its column names their declared types, and what literals,
// conversions and functions return. A type is decided only where it is certain; anything else is
// Unknown and keeps its decision for the run.
#include <exception>
#include <vector>

#include "common/runtime/conversions.h"
#include "engine/rewriter_internal.h"

namespace tarn::ado::embedded {

using runtime::equalsNoCase;

Rewriter::Scope::Scope(Rewriter& rewriter, const std::vector<JoinedTable>* from)
    : rewriter_(rewriter) {
  Tables tables;
  if (from)
    for (const auto& j : *from) rewriter.addTables(tables, j);
  rewriter.scopes_.push_back(std::move(tables));
}

Rewriter::Scope::Scope(Rewriter& rewriter, const std::string& table) : rewriter_(rewriter) {
  Tables tables;
  TableRef ref;
  ref.name = table;
  rewriter.addTables(tables, ref);
  rewriter.scopes_.push_back(std::move(tables));
}

void Rewriter::addTables(Tables& tables, const TableRef& ref) {
  if (ref.kind == TableRef::Kind::Joined) {
    addTables(tables, *ref.joined);
    return;
  }
  Tables::Entry entry;
  entry.name = ref.alias ? *ref.alias : ref.name;
  if (ref.kind == TableRef::Kind::Table && schema_) {
    // Only a help to the rewriting: a table that cannot be looked up now leaves its columns
    // unknown, and SQLite reports what is wrong with it when the statement is prepared.
    try {
      entry.info = schema_->table(ref.name);
    } catch (const std::exception&) {
      entry.info = nullptr;
    }
  }
  tables.entries.push_back(std::move(entry));
}

void Rewriter::addTables(Tables& tables, const JoinedTable& j) {
  addTables(tables, j.first);
  for (const auto& join : j.joins) addTables(tables, *join.right);
}

// A column of the innermost statement's tables, as SQLite resolves it there: qualified by the
// alias (or the name of a table without one), or unqualified and found in exactly one table
// while every table is known. A name of an outer query, an ambiguous one, or one that SQLite
// might take for a result column's alias is none.
const ColumnInfo* Rewriter::column(const Expr& x, const TableInfo** table) const {
  if (scopes_.empty()) return nullptr;
  std::size_t first = x.parts.size() > 1 && equalsNoCase(x.parts[0], "dbo") ? 1 : 0;
  std::size_t count = x.parts.size() - first;
  if (count == 0 || count > 2 || x.parts.back() == "*") return nullptr;
  const Tables& tables = scopes_.back();
  const std::string& name = x.parts.back();
  const TableInfo* owner = nullptr;
  const ColumnInfo* found = nullptr;
  if (count == 2) {
    const std::string& qualifier = x.parts[first];
    for (const auto& e : tables.entries) {
      if (!equalsNoCase(e.name, qualifier)) continue;
      if (owner || !e.info) return nullptr;
      owner = e.info;
    }
    if (!owner) return nullptr;
    found = owner->find(name);
  } else {
    for (const auto& e : tables.entries) {
      if (!e.info) return nullptr;
      if (const ColumnInfo* c = e.info->find(name)) {
        if (found) return nullptr;
        found = c;
        owner = e.info;
      }
    }
  }
  if (table) *table = owner;
  return found;
}

ValueType Rewriter::nameType(const Expr& x) const {
  const TableInfo* owner = nullptr;
  const ColumnInfo* found = column(x, &owner);
  return found ? storedTypeOf(*owner, *found) : ValueType::Unknown;
}

bool Rewriter::bigintAggregate(const Expr& call) const {
  const std::string& f = call.text;
  if ((f != "sum" && f != "avg" && f != "min" && f != "max") || call.kids.size() != 1 ||
      call.kids[0]->kind != Expr::Kind::Name)
    return false;
  const TableInfo* owner = nullptr;
  const ColumnInfo* found = column(*call.kids[0], &owner);
  return found && owner->typed && found->type == "bigint";
}

// Besides the values, SQLite tells the two ways of writing '+' apart in two ways. A name it
// cannot resolve inside tsql_plus's arguments lets it go on to the next and report the last one;
// inside || or + it stops at the first. And a value it makes once for the statement (one that
// reads no column) is made before the first row as an argument of tsql_plus, but only where a row
// first needs it as an operand of || or +: one whose making may fail (a function, a conversion,
// LIKE, a '+' decided per row) would fail on other statements (one that meets no row, a CASE
// branch not taken). A subquery is not worth the guess.
bool Rewriter::nativeOperand(const Expr& root) const {
  using K = Expr::Kind;
  bool readsRows = false, fallible = false;
  std::vector<const Expr*> todo{&root};
  while (!todo.empty()) {
    const Expr* x = todo.back();
    todo.pop_back();
    switch (x->kind) {
      case K::Name:
        if (!column(*x, nullptr)) return false;
        readsRows = true;
        break;
      case K::Star:
        readsRows = true;
        break;
      case K::Subquery:
      case K::Exists:
        return false;
      case K::In:
        if (x->query) return false;
        break;
      case K::Call:
      case K::Convert:
      case K::DatePart:
      case K::Like:
        fallible = true;
        break;
      case K::Binary:
        if (x->op == "+") fallible = true;
        break;
      default:
        break;
    }
    for (const auto& kid : x->kids) todo.push_back(kid.get());
  }
  return readsRows || !fallible;
}

ValueType commonType(ValueType a, ValueType b) {
  if (a == ValueType::Null) return b;
  if (b == ValueType::Null || a == b) return a;
  return ValueType::Unknown;
}

ValueType convertType(const CastType& cast) {
  const std::string& t = cast.name;
  if (t == "varchar" || t == "nvarchar" || t == "char" || t == "nchar" || t == "text" ||
      t == "ntext")
    return ValueType::Text;
  if (t == "datetime" || t == "smalldatetime" || t == "date") return ValueType::Date;
  if (t == "int" || t == "integer" || t == "bigint" || t == "smallint" || t == "tinyint" ||
      t == "bit" || t == "float" || t == "real" || t == "decimal" || t == "numeric" || t == "money")
    return ValueType::Number;
  if (t == "binary" || t == "varbinary" || t == "uniqueidentifier") return ValueType::Binary;
  return ValueType::Unknown;
}

// Each answer follows from how the function makes its result: SQLite's rtrim, upper and the
// like always give a text, tsql_left and tsql_right give the text of any value, min and max one
// of their arguments.
ValueType callType(const std::string& f, const std::vector<ValueType>& args) {
  using V = ValueType;
  auto textual = [](V v) { return v == V::Text || v == V::Date || v == V::Null; };
  if (f == "len" || f == "charindex" || f == "isdate" || f == "avg" || f == "count" || f == "sum" ||
      f == "abs" || f == "round" || f == "datediff")
    return V::Number;
  if (f == "dateadd") return V::Date;
  if (f == "left" || f == "right" || f == "rtrim" || f == "ltrim" || f == "upper" || f == "lower" ||
      f == "replicate" || f == "space" || f == "reverse")
    return V::Text;
  if (f == "getdate") return V::Date;
  if (f == "newid") return V::Binary;
  // substr of a blob is a blob, of anything else a text; replace with an empty pattern gives its
  // first argument back as it was.
  if (f == "substring" || f == "replace")
    return !args.empty() && (textual(args[0]) || (f == "substring" && args[0] == V::Number))
               ? V::Text
               : V::Unknown;
  if (f == "nullif") return args.empty() ? V::Unknown : args[0];
  if (f == "isnull" || f == "coalesce" || f == "min" || f == "max") {
    if (args.empty()) return V::Unknown;
    V t = args[0];
    for (std::size_t k = 1; k < args.size(); ++k) t = commonType(t, args[k]);
    return t;
  }
  return V::Unknown;
}

}  // namespace tarn::ado::embedded
