// tarn-du: du over the catalogue: the files and bytes below each folder, or grouped by server,
// partition, owner, extension or year, largest first. Folder totals come from the roll-up table
// when it has been built (tarn-du --refresh), else they are summed from the catalogue there and
// then. The program's main() calls run(); the pieces are here so the tests can reach them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tarn::tools::du {

// Exit status: 0 when every answer was written; 1 when the catalogue cannot be opened or asked,
// a folder named is not in it, or the output cannot be written; 2 for a bad command line
// (before the catalogue is opened).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tarn::tools::du
