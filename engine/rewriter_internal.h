// The rewriter's walk over the parsed tree, shared by its parts: rewrite_expressions.cpp
// (expressions, function calls and conversions), rewrite_types.cpp (what the names, literals and
// functions of an expression are known to be) and rewrite_statements.cpp (SELECT with its FROM,
// joins and clauses, INSERT, UPDATE, DELETE, and the refusals kept by the parser). Private to the
// rewriter.
#pragma once

#include <string>
#include <vector>

#include "engine/ast.h"
#include "engine/rewriter.h"

namespace tarn::ado::embedded {

class Rewriter {
 public:
  explicit Rewriter(SchemaSource* schema) : schema_(schema) {}

  // ---- expressions (rewrite_expressions.cpp) ----
  // `type`, when given, receives what the value is known to be (rewrite_types.cpp).
  std::string emitExpr(const Expr& x, ValueType* type = nullptr);
  // A value of INSERT ... VALUES: a plain literal goes to `literals` when given.
  std::string valueSql(const Expr& x, std::vector<Literal>* literals);

  // ---- statements (rewrite_statements.cpp) ----
  // `assigned`: SELECT @v = ...; `targets`: the columns INSERT ... SELECT stores into;
  // `nameColumns`: the outermost list, which names the result's columns.
  std::string select(const Select& s, std::vector<std::string>* assigned,
                     const std::vector<const ColumnInfo*>* targets, bool nameColumns);
  // `limited`, when given, receives the statement limited to @__setrowcount rows (see
  // Translation), or "" when it cannot be.
  std::string insert(const Insert& n, std::vector<Literal>* literals, std::string* limited);
  std::string update(const Update& n, std::string* limited);
  std::string remove(const Delete& n, std::string* limited);
  // Makes the table checks noted before a refusal, then raises the refusal.
  void replay(const Deferred& d);

  // ---- the tables names mean (rewrite_types.cpp) ----
  // While one lives, the names of the expressions written are the columns of these tables.
  class Scope {
   public:
    Scope(Rewriter& rewriter, const std::vector<JoinedTable>* from);  // none: no table known
    Scope(Rewriter& rewriter, const std::string& table);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { rewriter_.scopes_.pop_back(); }

   private:
    Rewriter& rewriter_;
  };

 private:
  struct Tables {
    struct Entry {
      std::string name;                 // the alias, or the table's name when it has none
      const TableInfo* info = nullptr;  // none: a derived table or one the catalog does not know
    };
    std::vector<Entry> entries;
  };
  void addTables(Tables& tables, const TableRef& ref);
  void addTables(Tables& tables, const JoinedTable& j);
  const ColumnInfo* column(const Expr& name, const TableInfo** table) const;
  ValueType nameType(const Expr& name) const;
  // Whether `call` is sum, avg, min or max of one bigint column: a bigint on the server, which
  // reads as a Double whatever its value, never as a Long because it happens to fit.
  bool bigintAggregate(const Expr& call) const;
  // Whether '+' with this operand may be written as SQLite's || or + (rewrite_types.cpp).
  bool nativeOperand(const Expr& operand) const;

  std::string emitOperand(const Expr& x, int parent, bool right = false, ValueType* type = nullptr);
  std::string emitPlus(const Expr& x, ValueType* type);
  // Whether `x` names a bit column of a table the engine made.
  bool isBitColumn(const Expr& x) const;
  // The further argument of tsql_avg over `operand`: the range its sum keeps.
  std::string sumRange(const Expr& operand);
  // The other side of a comparison with a datetime, read as a date.
  std::string dateOperand(const Expr& other, std::string sql, ValueType type);
  std::string tableRef(const TableRef& ref);
  std::string joined(const JoinedTable& j);
  std::string from(const std::vector<JoinedTable>& list);

  const TableInfo& requireTable(const std::string& name);
  const ColumnInfo& insertColumn(const TableInfo& info, const std::string& name);
  const ColumnInfo& updateColumn(const TableInfo& info, const std::string& name);

  SchemaSource* schema_;
  std::vector<Tables> scopes_;
  bool numberLiterals_ = false;  // the literals lifted out are ?N, not :__litN
};

// What a call of a function returns, from what its arguments are.
ValueType callType(const std::string& lowerName, const std::vector<ValueType>& args);
// What convert() and cast() to this type return.
ValueType convertType(const CastType& cast);
// Both values together, as CASE's branches and coalesce's arguments: one type when both are of
// it or NULL.
ValueType commonType(ValueType a, ValueType b);

// The columns an INSERT without a column list stores into: all but the identity.
std::vector<const ColumnInfo*> storedColumns(const TableInfo& info);
// Whether the values of VALUES rows name a variable (or hold a subquery, which may).
bool mentionsVariable(const std::vector<std::vector<ExprPtr>>& rows);
// Whether a query's list holds an aggregate (count, sum, avg, min, max) outside its subqueries.
bool aggregates(const Select& s);
// How a value stored into a column meets a width it passes (see Fit).
Fit fitOf(const Expr& value);
// Refuses a row of VALUES with another number of values than columns.
void checkValueCount(std::size_t values, std::size_t columns);

}  // namespace tarn::ado::embedded
