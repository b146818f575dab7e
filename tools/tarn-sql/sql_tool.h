// tarn-sql, the administrator's tool for running statements on any connection the access layer
// opens: tarn-sql [--json] CONNECTION-STRING (STATEMENT | -f FILE). The program's main() calls
// run(); the pieces are here so the tests can reach them.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/variant.h"

namespace tarn::tools {

// Splits a script into batches at lines that hold only GO (any case, blanks around it allowed);
// batches holding nothing but blanks are left out, and so is a leading UTF-8 byte order mark.
std::vector<std::string> splitBatches(std::string_view script);

// One value in the tab-separated output: NULL, 0x and upper-case hex for bytes, dates as
// YYYY-MM-DD HH:MM:SS, numbers and truth values in the runtime's text form, and a tab, newline,
// carriage return or backslash inside a value as \t, \n, \r, \\.
std::string cellText(const runtime::Variant& value);

// Runs the tool. Exit status: 0 when every batch ran, 1 when one failed (its messages on `err`
// as "Msg NUMBER: DESCRIPTION"), 2 for a command line it cannot use.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tarn::tools
