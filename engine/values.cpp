/*
 * Moves values between SQLite statements and the engine. columnValue and bindValue carry a value
 * over with its SQLite type, sqlLiteralOf writes it as SQL text, and readValue turns a column of
 * the current row into a Variant. readersFor comes before readValue: it matches result columns to
 * their declared types and returns the readers that steer the conversion. A column without a
 * usable declared type is described from the current row, if there is one, but read by the type of
 * each value.
 */
#include "engine/values.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/runtime/conversions.h"
#include "engine/functions.h"

namespace tarn::ado::embedded {

using runtime::Bytes;
using runtime::Date;

SqlValue columnValue(sqlite3_stmt* st, int col) {
  SqlValue v;
  // The type code tells which member holds the value: i, d, or s for both text and blob. For a
  // NULL none of them is set.
  v.type = sqlite3_column_type(st, col);
  switch (v.type) {
    case SQLITE_INTEGER:
      v.i = sqlite3_column_int64(st, col);
      break;
    case SQLITE_FLOAT:
      v.d = sqlite3_column_double(st, col);
      break;
    case SQLITE_TEXT:
      v.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                 static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
      break;
    case SQLITE_BLOB:
      v.s.assign(static_cast<const char*>(sqlite3_column_blob(st, col)),
                 static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
      break;
    default:
      break;
  }
  return v;
}

void bindValue(sqlite3_stmt* st, int idx, const SqlValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER:
      sqlite3_bind_int64(st, idx, v.i);
      break;
    case SQLITE_FLOAT:
      sqlite3_bind_double(st, idx, v.d);
      break;
    case SQLITE_TEXT:
      // SQLITE_TRANSIENT makes SQLite take its own copy, so v may be gone before the statement is
      // stepped.
      sqlite3_bind_text(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      break;
    case SQLITE_BLOB:
      // data() is not null even for an empty string, so an empty blob is bound as a blob of length
      // zero; a null pointer would bind NULL.
      sqlite3_bind_blob(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      break;
    default:
      sqlite3_bind_null(st, idx);
  }
}

std::string sqlLiteralOf(const SqlValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER:
      return std::to_string(v.i);
    case SQLITE_FLOAT: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", v.d);
      return buf;
    }
    case SQLITE_TEXT:
      return textLiteral(v.s);
    case SQLITE_BLOB:
      return "X'" + runtime::hexText(runtime::Bytes(v.s.begin(), v.s.end())) + "'";
    default:
      return "NULL";
  }
}

Variant readValue(sqlite3_stmt* st, int col, const Reader& r) {
  // The type is taken before any text or blob is fetched, since SQLite leaves it undefined once a
  // fetch has converted the value.
  int t = sqlite3_column_type(st, col);
  if (t == SQLITE_NULL) return Variant::null();
  auto text = [&]() {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                       static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
  };
  auto blob = [&]() {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, col));
    return Bytes(p, p + sqlite3_column_bytes(st, col));
  };
  auto integer = [&]() -> Variant {
    sqlite3_int64 v = sqlite3_column_int64(st, col);
    // An integer outside 32 bits becomes a double: 2147483648 comes back as 2147483648.0.
    if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<std::int32_t>(v));
    return Variant(static_cast<double>(v));
  };
  if (!r.known) {
    switch (t) {
      case SQLITE_INTEGER:
        return integer();
      case SQLITE_FLOAT:
        return Variant(sqlite3_column_double(st, col));
      case SQLITE_BLOB:
        return Variant(blob());
      default: {
        std::string s = text();
        // Tests for the shape of "2024-01-31 10:20:30.123" before parsing. A text that has the
        // shape but does not parse stays text.
        if (s.size() == 23 && s[4] == '-' && s[10] == ' ' && s[19] == '.') {
          if (auto ms = parseDateMillis(s)) return Variant(Date{millisToSerial(*ms)});
        }
        return Variant(std::move(s));
      }
    }
  }
  switch (r.type) {
    case ColumnType::Text: {
      if (t == SQLITE_INTEGER || t == SQLITE_FLOAT || t == SQLITE_TEXT) {
        std::string s = text();
        if (r.pad) {
          // The width counts characters, not bytes: in a char(5), "é" takes two bytes but is one
          // code point and gets four blanks. A longer text is left uncut.
          std::size_t n = codePointCount(s);
          if (n < static_cast<std::size_t>(r.width))
            s.append(static_cast<std::size_t>(r.width) - n, ' ');
        }
        return Variant(std::move(s));
      }
      Bytes b = blob();
      return Variant(std::string(b.begin(), b.end()));
    }
    case ColumnType::Long:
      if (t == SQLITE_INTEGER) return integer();
      if (t == SQLITE_FLOAT) return Variant(sqlite3_column_double(st, col));
      return Variant(text());
    case ColumnType::Integer: {
      if (t != SQLITE_INTEGER) return Variant(text());
      sqlite3_int64 v = sqlite3_column_int64(st, col);
      // A value too large for 16 bits is widened, not wrapped: 40000 comes back as a 32-bit
      // integer.
      if (v >= INT16_MIN && v <= INT16_MAX) return Variant(static_cast<std::int16_t>(v));
      return integer();
    }
    case ColumnType::Double:
      if (t == SQLITE_TEXT) return Variant(text());
      return Variant(sqlite3_column_double(st, col));
    case ColumnType::Single: {
      if (t == SQLITE_TEXT) return Variant(text());
      // A file written elsewhere may hold more than a real does: that reads as the double.
      double d = sqlite3_column_double(st, col);
      if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return Variant(d);
      return Variant(static_cast<float>(d));
    }
    case ColumnType::Boolean:
      if (t == SQLITE_TEXT) return Variant(text());
      return Variant(sqlite3_column_int64(st, col) != 0);
    case ColumnType::Date: {
      if (t == SQLITE_TEXT) {
        std::string s = text();
        // A text that is no date is handed back as it stands, so one bad value does not fail the
        // whole read.
        if (auto ms = parseDateMillis(s)) return Variant(Date{millisToSerial(*ms)});
        return Variant(std::move(s));
      }
      // A value that is not text is taken as a number of days and shifted by two, so 0 gives the
      // serial 2.
      return Variant(Date{sqlite3_column_double(st, col) + 2});
    }
    case ColumnType::Binary:
      if (t == SQLITE_BLOB) return Variant(blob());
      {
        // A number here yields the bytes of its decimal text, since SQLite converts it when text
        // is asked for.
        std::string s = text();
        return Variant(Bytes(s.begin(), s.end()));
      }
  }
  return Variant::null();
}

// Resizes `columns` to the result's width and returns one reader for each, at the same index. With
// hasRow set, the statement must be standing on a row, because the values there are inspected.
std::vector<Reader> readersFor(sqlite3_stmt* st, std::vector<Column>& columns, bool hasRow,
                               SchemaSource& schema) {
  int n = sqlite3_column_count(st);
  std::vector<Reader> readers(static_cast<std::size_t>(n));
  columns.resize(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    Column& col = columns[static_cast<std::size_t>(c)];
    Reader& r = readers[static_cast<std::size_t>(c)];
    const char* name = sqlite3_column_name(st, c);
    // The rewriter names every column as the server does (a computed one without an alias
    // has an empty name).
    col.name = name ? name : "";
    // SQLite reports the real table and column behind any alias, and null for a computed column,
    // which therefore has no declared type to look up.
    const char* tbl = sqlite3_column_table_name(st, c);
    const char* origin = sqlite3_column_origin_name(st, c);
    const ColumnInfo* info = nullptr;
    if (tbl && origin && std::strncmp(tbl, "__tarn_", 7) != 0) {
      if (const TableInfo* t = schema.table(tbl)) info = t->find(origin);
    }
    // A sql_variant column has no single type. columnTypeOf would call it Text, so it is left
    // unknown and each value is read by its own type.
    if (info && info->type != "sql_variant") {
      r.known = true;
      r.type = columnTypeOf(*info);
      r.width = info->width;
      r.pad = (info->type == "char" || info->type == "nchar") && info->width > 0;
      col.type = r.type;
      col.definedSize = definedSizeOf(*info);
      continue;
    }
    // This settles only the reported type. The reader stays unknown, so a column reported as Long
    // from this row can still deliver a double or a text in a later one.
    int t = hasRow ? sqlite3_column_type(st, c) : SQLITE_TEXT;
    switch (t) {
      case SQLITE_INTEGER:
        col.type = ColumnType::Long;
        col.definedSize = 4;
        break;
      case SQLITE_FLOAT:
        col.type = ColumnType::Double;
        col.definedSize = 8;
        break;
      case SQLITE_BLOB:
        col.type = ColumnType::Binary;
        col.definedSize = 8000;
        break;
      // A NULL in the current row also ends up here and is reported as Text.
      default: {
        col.type = ColumnType::Text;
        col.definedSize = 8000;
        if (hasRow && t == SQLITE_TEXT) {
          const char* s = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          std::string_view v(s, static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
          // The same test as in readValue, so that a column reported as Date delivers this value
          // as a Date as well.
          if (v.size() == 23 && v[4] == '-' && v[10] == ' ' && v[19] == '.' && parseDateMillis(v)) {
            col.type = ColumnType::Date;
            col.definedSize = 8;
          }
        }
      }
    }
  }
  return readers;
}

}  // namespace tarn::ado::embedded
