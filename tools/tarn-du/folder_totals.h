// The files and bytes below every folder of the catalogue, summed as du sums them (a folder
// counts everything in its subfolders too), and the roll-up table that keeps them: made by
// tarn-du --refresh, read by tarn-du. A folder is named as the files below it are,
// \\SERVER\X$\dir\dir, without a closing backslash; a server alone is \\SERVER.
// Used from one thread; each call works on the connection it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ado/ado.h"
#include "common/runtime/variant.h"

namespace tarn::tools::du {

struct FolderTotal {
  std::string name;
  int depth = 0;  // 1 for a server, 2 for a partition, 3 for a folder at its top, ...
  std::string server;
  std::int64_t files = 0;
  double bytes = 0;
};

// A folder named on the command line: \\SERVER, \\SERVER\X$ or \\SERVER\X$\dir..., a closing
// backslash or not. Nothing when the text has no such form.
struct FolderPath {
  std::string name;  // as printed: \\SERVER\X$\dir
  std::string server;
  int depth = 0;
};
std::optional<FolderPath> parseFolderPath(std::string_view text);

// The components of a folder name, servers and partitions included (empty ones left out).
std::vector<std::string> folderComponents(std::string_view name);

// Every folder's totals, summed in memory from the catalogue's count of files in each folder
// (one grouped query), for the files of `server` alone when it is given.
std::vector<FolderTotal> sumFolders(ado::Connection& connection,
                                    const std::string& server = std::string());

// The roll-up table's name; the catalogue script creates it.
inline constexpr const char* kRollupTable = "TarnFolderRollup";

// When the roll-up was last built, and how many files the catalogue held then (its row of depth
// 0, \\, keeps that count; -1 for a roll-up without one).
struct RollupState {
  runtime::Date built;
  std::int64_t catalogueFiles = -1;
};
// The roll-up's state, or nothing when it has never been built (the table is missing or
// empty). Raises DatabaseError.
std::optional<RollupState> rollupBuilt(ado::Connection& connection);

// The files of the catalogue, counted from FileSpec's smallest index: a scan or an import since
// the roll-up was built changes it.
std::int64_t catalogueFiles(ado::Connection& connection);

// Replaces the roll-up's rows with `folders` and the row of the whole catalogue, which keeps
// `files` (the catalogue's count when it was summed), in one transaction, stamped with `builtAt`.
void storeRollup(ado::Connection& connection, const std::vector<FolderTotal>& folders,
                 runtime::Date builtAt, std::int64_t files);

}  // namespace tarn::tools::du
