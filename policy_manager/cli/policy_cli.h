// tarn-policy, the policy manager's core for scheduled and scripted runs: list, show, save and
// remove policies, write their lists, and move, restore or delete the listed files. The core's
// questions are answered by flags, its message boxes go to standard error, nothing waits for a
// keyboard. main() calls run(); the pieces are here so the tests can reach them.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace tarn::policy::cli {

// Exit statuses.
inline constexpr int kDone = 0;    // ran to the end, every line handled
inline constexpr int kFailed = 1;  // the pass itself failed, or a policy could not be
                                   // found, saved or written
inline constexpr int kBadCommandLine = 2;
inline constexpr int kSomeFilesFailed = 3;  // ran to the end, some files failed (see the log)
inline constexpr int kStoppedEarly = 4;     // a run stopped at a cap, its window's end or on
                                            // request; running it again continues it

// What the program runs against. main() takes the defaults; tests give their own.
struct Environment {
  std::ostream& out;
  std::ostream& err;
  // Progress is shown on standard error only when it is a terminal.
  bool errIsTerminal = false;
  // The log; empty: where the core puts it (Pallix.log beside the program).
  std::string logPath;
  // The file operations; null: the machine's file system under the roots in the hive.
  std::shared_ptr<platform::FileOperations> files;
};

int run(const std::vector<std::string>& args, Environment& env);

}  // namespace tarn::policy::cli
