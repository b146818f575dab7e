// The walk behind AddFiles: which entries of a folder are scan data files, how their names split
// into computer and file system, and the MANUALIMPORTFILES row of each. Used by cInterface.
#pragma once

#include <string>
#include <string_view>

#include "common/runtime/variant.h"
#include "platform/filesystem.h"

namespace tarn::ferrow {

// Whether an entry name is a data file's: in upper case it holds "VELMFILEDATA.CSV" and ends with
// ".CSV" (so SRV1_C_VELMFILEDATA.CSV, srv2_d_velmfiledata.csv).
bool isDataFileName(std::string_view name);

// COMPUTER_FILESYSTEM_REST: the text before the first "_" and the text between it and the next.
// A name with fewer than two "_" raises 5 "Invalid procedure call or argument".
struct DataFileParts {
  std::string computer;
  std::string fileSystem;
};
DataFileParts splitDataFileName(std::string_view name);

// sDir as the page gave it, less the blanks that end its last name (the folder listed has none),
// with a separator added when it has none at its end: the one it already uses, a backslash when
// it uses none ("D:" gives "D:\").
std::string folderWithSeparator(std::string_view sDir);

// The INSERT of one data file's row, every value through the quoting helper.
std::string insertStatement(const std::string& filePath, const DataFileParts& parts);

// Lists sDir through `files` and inserts each data file's row by calling conn.Execute by name
// (option 128, no rows returned). Raises the first failure; rows inserted before it stay.
void registerDataFiles(platform::FileOperations& files, const runtime::Variant& conn,
                       const std::string& sDir);

}  // namespace tarn::ferrow
