// The embedded engine's collations and functions as a loadable extension of the sqlite3 shell,
// so that catalogue_bench's baseline runs the very SQLite statement the engine runs, on the same
// file (whose text columns carry the engine's collation), without the engine around it.
#include <sqlite3.h>

#include "engine/functions.h"

extern "C" int sqlite3_extension_init(sqlite3* db, char**, const void*) {
  tarn::ado::embedded::registerFunctions(db);
  return SQLITE_OK;
}
