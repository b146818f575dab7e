// The main window's actions that both faces of the policy manager run, the windows and
// tarn-policy: the text that View Policy Criteria shows, writing the lists of several policies
// into one file, and a look at what a pass over a list would do, without doing it.
// Used from the thread that runs the core; each call opens and closes its own connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/error.h"
#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"

namespace tarn::policy {

// The criteria of the named policies as the viewer shows them: for each policy that has
// criteria, its name, ": " and CR LF, then every criterion as its fixed-width column holds it
// (trailing blanks included) and CR LF. A policy without criteria adds nothing. Raises
// RuntimeError when the database fails.
std::string viewCriteriaText(PolicyManager& core, const std::vector<std::string>& names);

// What writing the lists of several policies came to.
struct WriteOutcome {
  // WriteData's result for each policy processed, in the order given.
  std::vector<bool> written;
  // The failure that stopped the work (a policy whose query cannot be opened, a policy without
  // criteria among them); the policies after it were not processed. A move stopped by the pass's
  // stop check ends the work too, without a failure: `written` then holds fewer policies.
  std::optional<runtime::RuntimeError> failure;

  bool anyWritten() const {
    for (bool w : written)
      if (w) return true;
    return false;
  }
};

// Writes the named policies' files into one list, in the order given, on one connection: each
// policy's query (getQuery) is opened with a dynamic cursor and handed to WriteData with the move
// flag. With `move`, each WriteData moves from the whole list right after writing its lines.
WriteOutcome writePolicyLists(PolicyManager& core, const std::vector<std::string>& names, bool move,
                              const std::string& listFile);

enum class PassKind { Move, Undo, Delete };

// One line of a list as a pass would meet it.
struct PreviewLine {
  std::int64_t number = 0;  // 1 for the first line
  std::string line;         // as read
  bool splittable = false;  // false: the pass ends at this line
  // The file the pass takes (the listed source; for an undo the listed destination) and where it
  // goes (empty for a deletion), as written in the list and as resolved on this machine.
  std::string from, to;
  std::string fromPath, toPath;
  // Why a name cannot be resolved or looked at, or the copy would be refused ("number :
  // description"), as the pass would fail on it; empty when neither.
  std::string problem;
  bool fromExists = false;
  bool toExists = false;  // a file already there, which the pass would replace
  std::uint64_t size = 0;
};

struct PassPreview {
  std::int64_t lines = 0;     // lines the pass would read, the one that ends it included
  std::int64_t files = 0;     // files that are there to be handled
  std::uint64_t bytes = 0;    // their size
  std::int64_t missing = 0;   // lines whose file is not there
  std::int64_t problems = 0;  // lines whose names are refused (outside the roots, not a Windows
                              // name) or cannot be looked at, or whose copy would be refused
                              // (a read-only file or a folder where it would go)
  // A line that cannot be split ends the pass, and lines with something in them follow it,
  // which the pass never reads. Blank lines after it hold nothing to handle.
  bool endedEarly = false;
};

// Reads the list as the pass of `kind` would and tells `onLine` of every line, changing nothing
// and writing no log entry. Raises RuntimeError when the list cannot be opened or read.
PassPreview previewPass(platform::FileOperations& files, const std::string& listFile, PassKind kind,
                        const std::function<void(const PreviewLine&)>& onLine = {});

// The number of the line at which a pass over the list would end early (PassPreview::endedEarly),
// or 0 when the pass would read the whole list; read without looking at any listed file. Raises
// RuntimeError when the list cannot be opened or read.
std::int64_t earlyEndLine(platform::FileOperations& files, const std::string& listFile);

}  // namespace tarn::policy
