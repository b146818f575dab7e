// tarn-find: find's predicates over the catalogue instead of the disks, answered by one SELECT.
// The program's main() calls run(); the pieces are here so the tests can reach them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tarn::tools::find {

// Exit status: 0 when the answer was written (also when no file matched), 1 when the catalogue
// cannot be opened or asked, or the output or list cannot be written, 2 for a bad command line
// (before anything is opened).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tarn::tools::find
