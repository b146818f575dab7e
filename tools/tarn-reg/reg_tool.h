// tarn-reg, the administrator's editor for the settings hive: add keys, set, query and delete
// values. Called by tarn-reg's main and by its tests, one command at a time.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tarn::regtool {

// Runs one command line (without the program name). Results go to `out`, messages to `err`.
// Returns the exit status: 0 done, 1 a missing key or value, a bad value, or a hive that cannot
// be read or written, 2 a command line that is not understood. main() writes `out` to standard
// output and makes a write that fails status 1.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tarn::regtool
