// Values as the engine moves them between SQLite and its callers: the value a T-SQL variable
// holds, reading one from a result column and binding one to a parameter, and how each column of
// a result reads back as the declared type of the column it comes from (a char(n) padded to n, a
// datetime as a date). Used by the session's parts.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ado/provider.h"
#include "engine/types.h"

namespace tarn::ado::embedded {

// A value held by a T-SQL variable.
struct SqlValue {
  int type = SQLITE_NULL;
  sqlite3_int64 i = 0;
  double d = 0;
  std::string s;  // text or blob bytes
};

SqlValue columnValue(sqlite3_stmt* st, int col);
void bindValue(sqlite3_stmt* st, int idx, const SqlValue& v);
// The value as an SQLite literal (for a column default worked out in advance).
std::string sqlLiteralOf(const SqlValue& v);

// How one result column reads back.
struct Reader {
  bool known = false;
  ColumnType type = ColumnType::Text;
  bool pad = false;  // char(n): padded with blanks to n
  std::int32_t width = 0;
};

Variant readValue(sqlite3_stmt* st, int col, const Reader& r);
// The columns of a stepped statement and how each reads back: a column taken from a table of
// the catalog as its declared type, any other by the first row's value.
std::vector<Reader> readersFor(sqlite3_stmt* st, std::vector<Column>& columns, bool hasRow,
                               SchemaSource& schema);

}  // namespace tarn::ado::embedded
