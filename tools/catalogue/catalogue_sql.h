// The catalogue as tarn-find and tarn-du ask it: the FROM clause over FileSpec and its partition,
// a file's catalogue name (in SQL for matching, in C++ for printing), globs as LIKE patterns, and
// the values a command line gives (sizes, ages in days, dates) read and written into SQL.
// Every value reaches SQL through runtime::sqlLiteral. Pure text work, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/runtime/variant.h"

namespace tarn::catalogue {

// A command line the tool cannot use, naming the argument: exit status 2, before any query.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every file with its partition. (Partitions without a group are files of the catalogue too.)
// Where the conditions name a few partitions (one server's), the files are best found
// through their partition's index; otherwise by reading FileSpec in its own order and looking up
// each file's partition, which on SQLite is several times faster than visiting every partition's
// files through the index. The unary + (no change to the value, on either server) keeps the
// index out of the join in that case.
std::string fromClause(bool fewPartitions);

// A file's name through its server: \\SERVER\X$\dir\file.ext for a drive partition (the form a
// list's source takes), \\SERVER\dir\file.ext for another.
extern const char* const kUncNameSql;
// A file's name on its partition: X:\dir\file.ext.
extern const char* const kDriveNameSql;
// The file's name and extension: file.ext.
extern const char* const kFileNameSql;

// The name of kUncNameSql from the row's columns (ComputerName as stored, padded or not).
// `missingExtension` stands where a file has no extension: "" to print, " " in a list line, as
// the policy's query writes it.
std::string uncName(std::string_view computer, std::string_view partition, std::string_view dir,
                    std::string_view file, const runtime::Variant& extension,
                    std::string_view missingExtension = "");

// A glob as a T-SQL LIKE pattern (not yet quoted): * any run of characters, ? one character,
// every other character itself, so [ % and _ are written [[] [%] [_].
std::string likePattern(std::string_view glob);

// A whole number of 0 or more in decimal, nothing else; nothing when the text is not one or
// does not fit.
std::optional<std::int64_t> wholeNumber(std::string_view text);

// [+-]N[ckMGT]: the size in units, rounded up to a whole number as find rounds it, more than,
// less than, or (without a sign) exactly N: -1M is an empty file alone, as in find. c or no
// letter is bytes, k 1024, M 1024^2, G, T.
struct SizeTest {
  char sign = 0;  // '+', '-' or 0
  std::int64_t units = 0;
  std::int64_t unitBytes = 1;
};
std::optional<SizeTest> parseSize(std::string_view text);
// The condition on `column` (a bytes column) that `test` makes.
std::string sizeCondition(std::string_view column, const SizeTest& test);

// [+-]DAYS: an age in whole days of 24 hours, as find's -mtime counts it: +N more than N, -N
// less than N, N exactly N.
struct AgeTest {
  char sign = 0;
  std::int64_t days = 0;
};
std::optional<AgeTest> parseAge(std::string_view text);
// The condition on the datetime `column` for `test`, with `now` the present moment. An age that
// reaches back past what a datetime column holds is a condition without a date.
std::string ageCondition(std::string_view column, const AgeTest& test, runtime::Date now);
// The datetime `column` later than `date`.
std::string newerCondition(std::string_view column, runtime::Date date);

// A date as a user writes one: yyyy-mm-dd or mm/dd/yyyy, with an optional time hh:mm[:ss].
std::optional<runtime::Date> parseUserDate(std::string_view text);
// A date as a SQL literal both servers read the same way, whatever the server's language and
// date format: 'yyyy-mm-ddThh:mm:ss'.
std::string sqlDate(runtime::Date date);

// A byte count for people, as du -h writes it: 512, 1.5K, 20M, 3.2G.
std::string humanSize(double bytes);

}  // namespace tarn::catalogue
