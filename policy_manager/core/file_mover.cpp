// The output list and the three passes over it: move the listed files, move them back, delete
// them. A single file's failure is logged and the pass goes on; nothing here may lose a file.
#include <algorithm>

#include "common/runtime/conversions.h"
#include "policy_manager/core/core_support.h"
#include "policy_manager/core/policy_manager.h"

namespace tarn::policy {

using runtime::RuntimeError;
namespace err = runtime::err;

bool splitListLine(std::string_view line, std::string& source, std::string& destination) {
  std::size_t separator = std::string_view::npos;
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    if (line[i] == ',' && line[i - 1] == '"' && line[i + 1] == '"') {
      separator = i;
      break;
    }
  }
  if (separator == std::string_view::npos) separator = line.find(',');
  if (separator == std::string_view::npos) return false;
  auto left = line.substr(0, separator);
  auto right = line.substr(separator + 1);
  if (left.size() < 2 || right.size() < 2) return false;
  source.assign(left.substr(1, left.size() - 2));
  destination.assign(right.substr(1, right.size() - 2));
  return true;
}

namespace {

void appendListField(std::string& line, const runtime::Variant& value) {
  if (value.isNull()) {
    line += "#NULL#";
    return;
  }
  line += '"';
  if (const auto* text = value.getIf<std::string>()) {
    line += *text;
  } else {
    line += runtime::toText(value);
  }
  line += '"';
}

}  // namespace

namespace detail {

// A name that is no file name here (52) is refused for its line alone: a list is data.
bool isLoggedLineFailure(std::int32_t number, bool deleting) {
  static const std::int32_t moveNumbers[] = {err::kBadFileNameOrNumber, err::kFileNotFound,
                                             err::kFileAlreadyOpen,     err::kFileAlreadyExists,
                                             err::kPermissionDenied,    err::kPathFileAccess,
                                             err::kPathNotFound,        err::kInvalidNull};
  static const std::int32_t deleteNumbers[] = {err::kBadFileNameOrNumber, err::kFileNotFound,
                                               err::kPermissionDenied,    err::kPathFileAccess,
                                               err::kPathNotFound,        err::kInvalidNull};
  if (deleting) return std::ranges::find(deleteNumbers, number) != std::end(deleteNumbers);
  return std::ranges::find(moveNumbers, number) != std::end(moveNumbers);
}

}  // namespace detail

bool PolicyManager::WriteData(ado::Recordset& rs, bool move, const std::string& listFile) {
  try {
    std::unique_ptr<platform::WritableFile> out;
    try {
      out = files_->openAppend(listFile, true);
    } catch (const RuntimeError& e) {
      if (e.number() != err::kPathNotFound) throw;
      auto answer = prompter_.show(listFile + " is not a valid path.  Do you want to create it?",
                                   "Invalid Output location", Icon::None, Buttons::YesNo);
      if (answer != Answer::Yes) return false;
      try {
        files_->createLocalFolder(platform::folderOf(listFile), true);
      } catch (const RuntimeError&) {
        return false;
      }
      out = files_->openAppend(listFile, true);
    }

    std::string pending;
    // The lines already read are in the list before any failure is reported.
    struct FlushOnFailure {
      platform::WritableFile& out;
      std::string& pending;
      ~FlushOnFailure() {
        if (pending.empty()) return;
        try {
          out.write(pending);
          out.close();
        } catch (const RuntimeError&) {
          // The failure being reported stands; the list keeps what reached it.
        }
      }
    } flushOnFailure{*out, pending};
    // The two columns are looked up once; a result without them fails as reading them does.
    const auto pathColumn = rs.columnIndex("FilePath");
    const auto destinationColumn = rs.columnIndex("Destination");
    if (!pathColumn || !destinationColumn) rs.value(!pathColumn ? "FilePath" : "Destination");
    std::string lineText;
    while (!rs.EOF_()) {
      try {
        const auto& row = rs.currentRow();
        lineText.clear();
        appendListField(lineText, row[*pathColumn]);
        lineText += ',';
        appendListField(lineText, row[*destinationColumn]);
        lineText += "\r\n";
        pending += lineText;
      } catch (const RuntimeError& e) {
        if (e.number() != ado::code::kNoCurrentRecord) throw;
      }
      if (pending.size() >= 65536) {
        std::string chunk;
        chunk.swap(pending);
        out->write(chunk);
      }
      try {
        rs.MoveNext();
      } catch (const RuntimeError& e) {
        if (e.number() != ado::code::kNoCurrentRecord) throw;
        // No row to move from: the rows are at their end.
        break;
      }
    }
    out->write(pending);
    pending.clear();
    // The list is the record of where every file went: it is on the disk before any move starts.
    out->sync();
    out->close();
    // And so is its name, when the list is new.
    runtime::passOver([&] {
      const auto folder = platform::folderOf(listFile);
      files_->fileSystem().syncDirectory(
          files_->localFile(folder.empty() ? std::string_view(".") : folder, true));
    });

    bool result = true;
    if (move && !MoveExisting(listFile)) result = false;
    return result;
  } catch (const RuntimeError& e) {
    report(e, "WriteData function");
    WriteLog(std::to_string(e.number()) + " : " + e.description() + ", WriteData function");
    return false;
  }
}

void PolicyManager::createDirPath(const std::string& folderPath) {
  // A folder that is no catalogue name (a Linux path, a relative one) has no level to create.
  try {
    platform::resolveCatalogueName(folderPath, files_->roots());
  } catch (const RuntimeError& e) {
    if (e.number() == err::kBadFileNameOrNumber) {
      WriteLog(std::to_string(e.number()) + " : " + e.description() + " - " + folderPath);
      return;
    }
  }
  auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  std::string built;
  std::string rest;
  if (folderPath.size() >= 2 && folderPath[1] == ':') {
    built = folderPath.substr(0, 3);
    rest = folderPath.size() > 3 ? folderPath.substr(3) : std::string();
  } else if (folderPath.size() >= 2 && folderPath[0] == '\\' && folderPath[1] == '\\') {
    built = "\\\\";
    rest = folderPath.substr(2);
  } else {
    rest = folderPath;
  }

  auto create = [&](const std::string& folder) {
    try {
      files_->createFolder(folder);
      return true;
    } catch (const RuntimeError& e) {
      switch (e.number()) {
        case err::kFileAlreadyExists:
        case err::kPermissionDenied:
          return true;
        case err::kBadFileNameOrNumber:
          WriteLog(std::to_string(e.number()) + " : " + e.description() + " - " + folder);
          return true;
        default:
          report(e, "createDirPath function, basDoStuff");
          return false;
      }
    }
  };

  bool first = true;
  for (;;) {
    auto pos = std::find_if(rest.begin(), rest.end(), isSeparator);
    if (pos == rest.end()) break;
    if (!first) built += '\\';
    first = false;
    built.append(rest.begin(), pos);
    rest.erase(rest.begin(), pos + 1);
    if (!create(built)) return;
  }
  create(built + "\\" + rest);
}

}  // namespace tarn::policy
