// SQLite's failures worded and numbered as SQL Server words them, so that callers and logs see
// the same texts on either route. Decided by SQLite's result code and extended code; where SQLite
// has only a generic code (a missing table or column, a syntax error), its message names the
// object. Used by the session's parts.
#pragma once

#include <string>

#include "common/ado/provider.h"

struct sqlite3;

namespace tarn::ado::embedded {

// The failure `rc` (a primary result code) that the last call on `db` reported. `lastToken` is
// the statement's last token as written (for "incomplete input"), `verb` its first word.
DatabaseError translateSqliteError(sqlite3* db, int rc, const std::string& lastToken = "",
                                   const std::string& verb = "");

}  // namespace tarn::ado::embedded
