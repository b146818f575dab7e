#include "import/manual_import.h"

#include <array>

#include "common/ado/ado.h"
#include "common/com/object.h"
#include "common/runtime/conversions.h"
#include "common/runtime/error.h"

namespace tarn::ferrow {

using runtime::Variant;

bool isDataFileName(std::string_view name) {
  const std::string upper = runtime::toUpperAscii(name);
  return upper.find("VELMFILEDATA.CSV") != std::string::npos && upper.ends_with(".CSV");
}

DataFileParts splitDataFileName(std::string_view name) {
  const std::size_t first = name.find('_');
  if (first == std::string_view::npos) runtime::raise(runtime::err::kInvalidCall);
  const std::size_t second = name.find('_', first + 1);
  if (second == std::string_view::npos) runtime::raise(runtime::err::kInvalidCall);
  return {std::string(name.substr(0, first)),
          std::string(name.substr(first + 1, second - first - 1))};
}

std::string folderWithSeparator(std::string_view sDir) {
  // Blanks at the end of the last name are not part of the folder that is listed (Windows drops
  // them, and so do the path rules here), so they are left out of the stored path as well:
  // "D:\Import \" and "D:\Import " both give "D:\Import\" before the file name.
  const auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  std::string folder(sDir);
  std::size_t end = folder.size();
  while (end > 0 && isSeparator(folder[end - 1])) --end;
  std::size_t cut = end;
  while (cut > 0 && folder[cut - 1] == ' ') --cut;
  folder.erase(cut, end - cut);
  if (!folder.empty() && isSeparator(folder.back())) return folder;
  const std::size_t last = folder.find_last_of("\\/");
  const char separator = last == std::string::npos ? '\\' : folder[last];
  return folder + separator;
}

std::string insertStatement(const std::string& filePath, const DataFileParts& parts) {
  return "INSERT INTO MANUALIMPORTFILES (FilePath, Computer, FileSystem) VALUES (" +
         runtime::sqlLiteral(filePath) + ", " + runtime::sqlLiteral(parts.computer) + ", " +
         runtime::sqlLiteral(parts.fileSystem) + ")";
}

void registerDataFiles(platform::FileOperations& files, const Variant& conn,
                       const std::string& sDir) {
  const std::string folder = folderWithSeparator(sDir);
  for (const platform::DirectoryEntry& entry : files.listFolder(sDir)) {
    if (entry.name == "." || entry.name == "..") continue;
    if (entry.isHidden || !isDataFileName(entry.name) || entry.isDirectory) continue;
    const DataFileParts parts = splitDataFileName(entry.name);
    // The records-affected argument is left out (Empty), as the page's own calls leave it.
    std::array<Variant, 3> args{Variant(insertStatement(folder + entry.name, parts)), Variant(),
                                Variant(ado::adExecuteNoRecords)};
    com::invoke(conn, "Execute", com::CallKind::Method, args);
  }
}

}  // namespace tarn::ferrow
