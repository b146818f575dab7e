// The built-in functions that statements may call and the SQLite function each one runs as (the
// engine's own tsql_... functions or SQLite's). Read by the parser, which refuses any other name,
// and by the rewriter.
#pragma once

#include <string_view>

namespace tarn::ado::embedded {

// The SQLite function that runs the built-in function `lowerName`, or "" when there is none.
// convert, cast, datepart, year, month and day are written otherwise and are not listed.
std::string_view sqliteFunctionOf(std::string_view lowerName);

}  // namespace tarn::ado::embedded
