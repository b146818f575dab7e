// tarn-du's command line, read and checked before the catalogue is opened: a bad argument
// raises catalogue::UsageError naming it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tarn-du/folder_totals.h"

namespace tarn::tools::du {

enum class Grouping { Folders, Server, Partition, Owner, Extension, Year };

struct DuRequest {
  bool help = false;
  std::string connection = "DSN=VELMTARN";
  std::vector<FolderPath> paths;  // none: the whole catalogue
  std::optional<int> depth;       // below each path; none: every level
  Grouping grouping = Grouping::Folders;
  bool human = false;
  bool json = false;
  std::optional<std::int64_t> top;
  bool refresh = false;
  bool refreshOnly = false;  // --refresh with nothing else to answer
};

DuRequest parseDuRequest(const std::vector<std::string>& args);

extern const char* const kDuHelp;

}  // namespace tarn::tools::du
