// tarn-find's command line: the predicates in find's manner, combined with -and, -or, -not and
// parentheses into one WHERE clause, and the output asked for. Everything is checked here, before
// any connection is opened: a bad argument raises catalogue::UsageError naming it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/variant.h"

namespace tarn::tools::find {

enum class OutputForm { Names, NullSeparated, Json, Long, List };

struct FindRequest {
  bool help = false;
  std::string connection = "DSN=VELMTARN";
  std::string where;           // the condition over fromClause()'s tables; empty for every file
  bool fewPartitions = false;  // the condition holds only for the files of one server
  std::optional<std::int64_t> limit;
  std::string orderBy;  // an ORDER BY list, or empty for the database's own order
  OutputForm form = OutputForm::Names;
  std::string listFile;     // --list, as given
  std::string destination;  // --destination, with its closing backslash
  bool keepStructure = false;
};

// Reads the arguments after the program's name; `now` is the present moment the ages count
// from. Raises catalogue::UsageError.
FindRequest parseFindRequest(const std::vector<std::string>& args, runtime::Date now);

// The whole SELECT for `request`.
std::string findStatement(const FindRequest& request);

}  // namespace tarn::tools::find
