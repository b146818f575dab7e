// The SQL Server behaviour the embedded engine adds to SQLite: the text and date collations, LIKE
// with [a-c] sets, '+' that joins texts, GetDate(), NewID(), LEN, LEFT, RIGHT, convert with its
// date styles, and the conversions applied to values stored in typed columns. Registered on each
// connection by the session. The parts live by what they do: collations.cpp, text_functions.cpp,
// number_functions.cpp, date_functions.cpp and conversion_functions.cpp; this file's own
// functions.cpp registers them and holds NewID() and SERVERPROPERTY.
#pragma once

#include <string>

#include "engine/dates.h"
#include "engine/text.h"

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

namespace tarn::ado::embedded {

// Collation of text columns: without regard to ASCII case and to trailing blanks.
inline constexpr const char* kTextCollation = "TSQL";
// Collation of datetime columns: both sides read as dates ('03/06/2001 23:59:59' and the stored
// canonical text compare as points in time).
inline constexpr const char* kDateCollation = "TSQLDATE";

void registerFunctions(sqlite3* db);

// A function called by SQLite never lets an exception through SQLite's frames: a failure becomes
// the statement's error (out of memory as SQLite's own).
void failCall(sqlite3_context* ctx) noexcept;
template <void (*F)(sqlite3_context*, int, sqlite3_value**)>
void guarded(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
  try {
    F(ctx, argc, argv);
  } catch (...) {
    failCall(ctx);
  }
}

// What @@VERSION and SERVERPROPERTY('ProductVersion') answer: the engine and its SQLite version.
std::string engineVersion();

}  // namespace tarn::ado::embedded
