// What the embedded engine knows of a table beyond SQLite's own schema: the declared T-SQL types
// (char(n), binary(n), datetime, bit...), identity columns and widths, and what follows from a
// declared type: how its values are stored in SQLite and how they come back. The rewriter reads it
// to convert stored values; the session reads it to type and pad the values it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ado/provider.h"

namespace tarn::ado::embedded {

// What a node's value is known to be before it runs, as SQLite holds it: Text and Date are
// always SQLite text (Date the canonical text of a datetime), Number an integer or a real,
// Binary a blob; each may also be NULL, and Null is never anything else. The rewriter decides
// it from literals, the declared types of the catalog's columns, conversions and functions of a
// known result, and writes a node of known operands natively (SQLite's || and + in place of
// '+' decided per row); Unknown keeps the decision for when the statement runs.
enum class ValueType { Unknown, Null, Text, Number, Date, Binary };

struct ColumnInfo {
  std::string name;
  std::string type;        // declared type, lower case: "char", "varchar", "int", "datetime", ...
  std::int32_t width = 0;  // declared width: characters or bytes; 0 when none or max
  bool identity = false;
  bool nullable = true;
};

struct TableInfo {
  std::string name;
  bool temporary = false;
  // The engine made the table and stores every value through its column's conversion, so that a
  // column holds only values of its declared type; a table or view made outside the engine has
  // types guessed from its SQLite declaration, and its columns may hold anything.
  bool typed = true;
  std::vector<ColumnInfo> columns;

  const ColumnInfo* find(std::string_view column) const;
};

// What a column's values are in SQLite, from its declared type and the conversion that stores
// them: Unknown where that conversion lets another kind of value through (float and real keep a
// text as given, varchar(max) a blob) or the table is not typed.
ValueType storedTypeOf(const TableInfo& table, const ColumnInfo& column);

// How values of a declared type come back through Results.
ColumnType columnTypeOf(const ColumnInfo& column);
std::int32_t definedSizeOf(const ColumnInfo& column);

// The tables the rewriter may look up; implemented by the session's catalog.
class SchemaSource {
 public:
  virtual ~SchemaSource() = default;
  // Nothing when the table is not known.
  virtual const TableInfo* table(std::string_view name) = 0;
};

// How a value too long for its place is met: refused, as a column refuses it ("String or binary
// data would be truncated."), or cut without complaint, as a variable or parameter takes it (and
// a column takes a new identifier, whose bytes past its width are dropped).
enum class Fit { Refuse, Cut };

// The conversion applied to a value stored into a place of this type (the value itself when
// none), e.g. "tsql_tobinary(" value ", 10)".
std::string storeConversion(const ColumnInfo& column, const std::string& valueSql,
                            Fit fit = Fit::Refuse);

// The width written in a type (varchar(20), convert(char(9), ...)): at most the server's 8000;
// a larger one, or one that is no whole number, is the server's error 131 (it never silently
// wraps into another width).
std::int32_t declaredWidth(const std::string& written, const std::string& type);

// The SQLite declaration of a column.
std::string sqliteColumnType(const ColumnInfo& column);

// The name a T-SQL object reference means: brackets and the dbo schema removed ("[dbo].[X]" ->
// "X").
std::string objectName(std::string_view reference);
// A name of the engine's own storage (its catalog tables, SQLite's schema and sequence tables,
// table-valued pragmas): never an object that statements may name.
bool isInternalName(std::string_view name);
// A name quoted for SQLite.
std::string quoteName(std::string_view name);

}  // namespace tarn::ado::embedded
