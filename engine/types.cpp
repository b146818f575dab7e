/*
 * Maps a declared T-SQL type to what is needed at each end of a value's life: the SQL that
 * converts it on storing, its SQLite column declaration, and the type and size reported when it
 * comes back. The mappings are chains of tests on the lower-case type name and have to agree with
 * each other: storedTypeOf may promise a kind of value only where storeConversion forces it. The
 * other helpers look up, reduce and quote names and check written widths.
 */
#include "engine/types.h"

#include <cerrno>
#include <cstdlib>

#include "common/runtime/conversions.h"
#include "engine/errors.h"
#include "engine/lexer.h"

namespace tarn::ado::embedded {

const ColumnInfo* TableInfo::find(std::string_view column) const {
  for (const auto& c : columns)
    if (runtime::equalsNoCase(c.name, column)) return &c;
  return nullptr;
}

ColumnType columnTypeOf(const ColumnInfo& c) {
  const std::string& t = c.type;
  if (t == "int") return ColumnType::Long;
  if (t == "smallint" || t == "tinyint") return ColumnType::Integer;
  // A bigint comes back as a double, so beyond 2^53 its lowest digits can be lost.
  if (t == "bigint" || t == "float" || t == "decimal" || t == "numeric" || t == "money" ||
      t == "smallmoney")
    return ColumnType::Double;
  if (t == "real") return ColumnType::Single;
  if (t == "bit") return ColumnType::Boolean;
  if (t == "datetime" || t == "smalldatetime" || t == "date") return ColumnType::Date;
  if (t == "binary" || t == "varbinary" || t == "image" || t == "uniqueidentifier")
    return ColumnType::Binary;
  return ColumnType::Text;
}

ValueType storedTypeOf(const TableInfo& table, const ColumnInfo& c) {
  if (!table.typed) return ValueType::Unknown;
  const std::string& t = c.type;
  // tsql_totext makes every value stored into char(n) and varchar(n) a text.
  if (t == "char" || t == "nchar" || t == "varchar" || t == "nvarchar")
    return c.width > 0 ? ValueType::Text : ValueType::Unknown;
  if (t == "int" || t == "smallint" || t == "tinyint" || t == "bigint" || t == "bit")
    return ValueType::Number;
  if (t == "datetime" || t == "smalldatetime" || t == "date") return ValueType::Date;
  // varbinary(max) is left out because storeConversion passes its values through unconverted.
  if (t == "binary" || (t == "varbinary" && c.width > 0)) return ValueType::Binary;
  return ValueType::Unknown;
}

std::int32_t definedSizeOf(const ColumnInfo& c) {
  const std::string& t = c.type;
  if (t == "int" || t == "real") return 4;
  if (t == "smallint") return 2;
  if (t == "tinyint") return 1;
  if (t == "bit") return 2;  // a truth value's size, as the ODBC route gives it
  if (t == "bigint" || t == "float" || t == "money" || t == "datetime") return 8;
  if (t == "smalldatetime") return 4;
  if (t == "date") return 3;
  if (t == "decimal" || t == "numeric") return 19;
  if (t == "uniqueidentifier") return 16;
  if (t == "text" || t == "ntext" || t == "image") return 2147483647;
  if (c.width == 0) return 2147483647;  // (max)
  return c.width;
}

std::string objectName(std::string_view reference) {
  auto tokens = tokenize(reference);
  std::string last;
  // Each word or name overwrites the one before, so of "[a].[dbo].[X]" only X is left. A reference
  // holding neither gives an empty string.
  for (const auto& t : tokens)
    if (t.kind == TokenKind::Word || t.kind == TokenKind::Name) last = t.text;
  return last;
}

bool isInternalName(std::string_view name) {
  auto startsWith = [&](std::string_view prefix) {
    return name.size() >= prefix.size() &&
           runtime::equalsNoCase(name.substr(0, prefix.size()), prefix);
  };
  return startsWith("__tarn_") || startsWith("sqlite_") || startsWith("pragma_");
}

std::string quoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // An embedded quote is doubled, as SQL requires: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::int32_t declaredWidth(const std::string& written, const std::string& type) {
  // strtoll sets errno on overflow but never clears it, so an error left by an earlier call would
  // otherwise refuse a good width.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(written.c_str(), &end, 10);
  if (errno != 0 || v > 8000 || v < 0 || (*end != '\0' && *end != '.'))
    throw statementError(131, "The size (" + written + ") given to the type '" + type +
                                  "' exceeds the maximum allowed for any data type (8000).");
  return static_cast<std::int32_t>(v);
}

std::string storeConversion(const ColumnInfo& c, const std::string& v, Fit fit) {
  const std::string& t = c.type;
  const bool cut = fit == Fit::Cut;
  if (t == "char" || t == "nchar" || t == "varchar" || t == "nvarchar") {
    if (c.width == 0) return v;
    // char(n) is stored padded with blanks to n, as the server keeps it.
    bool fixed = t == "char" || t == "nchar";
    // The third argument asks for padding and the fourth for cutting. char(5) gives
    // "tsql_totext(v, 5, 1)", or "tsql_totext(v, 5, 1, 1)" when cut; varchar(5) gives
    // "tsql_totext(v, 5)", and when cut has to write a 0 to hold the third place.
    return "tsql_totext(" + v + ", " + std::to_string(c.width) +
           (cut ? (fixed ? ", 1, 1)" : ", 0, 1)") : (fixed ? ", 1)" : ")"));
  }
  if (t == "int" || t == "smallint" || t == "tinyint" || t == "bigint")
    return "tsql_toint(" + v + ", '" + t + "')";
  if (t == "bit") return "tsql_tobit(" + v + ")";
  if (t == "real") return "tsql_toreal(" + v + ")";
  // Only smalldatetime and date pass their name on; a datetime is converted by the one-argument
  // form.
  if (t == "datetime" || t == "smalldatetime" || t == "date")
    return t == "datetime" ? "tsql_todate(" + v + ")" : "tsql_todate(" + v + ", '" + t + "')";
  if (t == "uniqueidentifier") return "tsql_toguid(" + v + ")";
  if (t == "binary")
    return "tsql_tobinary(" + v + ", " + std::to_string(c.width) + (cut ? ", 1)" : ")");
  if (t == "varbinary" && c.width > 0)
    return "tsql_tovarbinary(" + v + ", " + std::to_string(c.width) + (cut ? ", 1)" : ")");
  return v;
}

std::string sqliteColumnType(const ColumnInfo& c) {
  switch (columnTypeOf(c)) {
    case ColumnType::Text:
      return "TEXT COLLATE TSQL";
    case ColumnType::Date:
      return "TEXT COLLATE TSQLDATE";
    case ColumnType::Binary:
      return "BLOB";
    // INT rather than INTEGER: a primary key on one INTEGER column would become SQLite's row id,
    // which fills in a value for a NULL instead of refusing it.
    case ColumnType::Double:
    case ColumnType::Single:
      // A bigint counts as Double only on its way out. Declared INT, it stays a 64-bit integer in
      // SQLite, where REAL would round it beyond 2^53.
      return c.type == "bigint" ? "INT" : "REAL";
    default:
      return "INT";
  }
}

}  // namespace tarn::ado::embedded
