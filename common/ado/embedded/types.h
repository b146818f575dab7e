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
  std::vector<ColumnInfo> columns;

  const ColumnInfo* find(std::string_view column) const;
};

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

// The conversion applied to a value stored into a column of this type (the value itself when
// none), e.g. "tsql_tobinary(" value ", 10)".
std::string storeConversion(const ColumnInfo& column, const std::string& valueSql);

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
