// Registers the engine's SQL functions and collations on a connection; NewID(), SERVERPROPERTY
// and the version the engine reports.
#include "engine/functions.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>

#include "engine/function_support.h"

namespace tarn::ado::embedded {

namespace {

using sqlfn::resultText;
using sqlfn::textArg;

void fnNewId(sqlite3_context* ctx, int, sqlite3_value**) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  std::array<unsigned char, 16> b{};
  for (int k = 0; k < 2; ++k) {
    std::uint64_t r = gen();
    std::memcpy(b.data() + 8 * k, &r, 8);
  }
  b[7] = static_cast<unsigned char>((b[7] & 0x0F) | 0x40);  // version 4, as the server's ids
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  sqlite3_result_blob(ctx, b.data(), 16, SQLITE_TRANSIENT);
}

// SERVERPROPERTY('ProductVersion'): the engine and the SQLite it runs on; other properties are
// not known here (NULL, as the server answers a name it does not know).
void fnServerProperty(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string_view name = trimSpace(textArg(argv[0]));
  if (name.size() != 14 || textCompare(name, "ProductVersion") != 0)
    return sqlite3_result_null(ctx);
  resultText(ctx, engineVersion());
}

}  // namespace

std::string engineVersion() {
  return std::string("TarnEmbedded, the T-SQL engine of Tarn, on SQLite ") + sqlite3_libversion();
}

void failCall(sqlite3_context* ctx) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(ctx, "The function failed.", -1);
  }
}

void registerFunctions(sqlite3* db) {
  constexpr int kDet = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlfn::registerCollations(db);
  sqlfn::registerTextFunctions(db);
  sqlfn::registerNumberFunctions(db);
  sqlfn::registerDateFunctions(db);
  sqlfn::registerConversionFunctions(db);
  sqlite3_create_function(db, "tsql_newid", 0, SQLITE_UTF8, nullptr, guarded<fnNewId>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_serverproperty", 1, kDet, nullptr, guarded<fnServerProperty>,
                          nullptr, nullptr);
}

}  // namespace tarn::ado::embedded
