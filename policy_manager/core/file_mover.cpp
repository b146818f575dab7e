// The output list and the three passes over it: move the listed files, move them back, delete
// them. A single file's failure is logged and the pass goes on; nothing here may lose a file.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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

std::string listField(const runtime::Variant& value) {
  if (value.isNull()) return "#NULL#";
  return "\"" + runtime::toText(value) + "\"";
}

bool isLoggedLineFailure(std::int32_t number, bool deleting) {
  static const std::int32_t moveNumbers[] = {
      err::kFileNotFound,   err::kFileAlreadyOpen, err::kFileAlreadyExists, err::kPermissionDenied,
      err::kPathFileAccess, err::kPathNotFound,    err::kInvalidNull};
  static const std::int32_t deleteNumbers[] = {err::kFileNotFound, err::kPermissionDenied,
                                               err::kPathFileAccess, err::kPathNotFound,
                                               err::kInvalidNull};
  if (deleting) return std::ranges::find(deleteNumbers, number) != std::end(deleteNumbers);
  return std::ranges::find(moveNumbers, number) != std::end(moveNumbers);
}

// A resolved path as a key for telling whether two names reach one file: the Windows names of
// the list compare without regard to case, and a share may well be case-insensitive.
std::string fileKey(std::string path) {
  for (char& c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return path;
}

// The size of a listed file for the progress figures; 0 when it cannot be told (the copy or the
// deletion then raises the line's own failure).
std::uint64_t sizeOf(platform::FileOperations& files, const std::string& name) {
  try {
    return files.fileSystem().status(files.resolve(name)).size;
  } catch (const RuntimeError&) {
    return 0;
  }
}

// The destination's folder: up to and including its last separator.
std::string folderWithSeparator(const std::string& path) {
  auto pos = path.find_last_of("\\/");
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

}  // namespace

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
        files_->createFolder(platform::folderOf(listFile), true);
      } catch (const RuntimeError&) {
        return false;
      }
      out = files_->openAppend(listFile, true);
    }

    std::string pending;
    while (!rs.EOF_()) {
      try {
        pending +=
            listField(rs.value("FilePath")) + "," + listField(rs.value("Destination")) + "\r\n";
      } catch (const RuntimeError& e) {
        if (e.number() != ado::code::kNoCurrentRecord) throw;
      }
      if (pending.size() >= 65536) {
        out->write(pending);
        pending.clear();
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
    // The list is the record of where every file went: it is on the disk before any move starts.
    out->sync();
    out->close();

    bool result = true;
    if (move && !MoveExisting(listFile)) result = false;
    return result;
  } catch (const RuntimeError& e) {
    report(e, "WriteData function");
    WriteLog(std::to_string(e.number()) + " : " + e.description() + ", WriteData function");
    return false;
  }
}

bool PolicyManager::MoveExisting(const std::string& listFile) {
  return runPass(listFile, Pass::Move);
}

bool PolicyManager::undoMove(const std::string& listFile) {
  return runPass(listFile, Pass::Undo);
}

bool PolicyManager::DeleteExisting(const std::string& listFile) {
  return runPass(listFile, Pass::Delete);
}

// What a move or undo pass knows of its list, so that a copy never replaces a file that the list
// still needs. A copy replaces its target; the target's old content is then gone for good. That
// is what the user asked for when the target is an older copy of the same file, but not when the
// target holds another listed file: a second file of the same name and folder from another
// server or partition (the query keeps the folders below the partition, not the server), or a
// file that another line of the list is to move.
class PolicyManager::TargetGuard {
 public:
  TargetGuard(platform::FileOperations& files, bool undo) : files_(files), undo_(undo) {}

  // Reads the list up to the line where the pass will end, noting every line's origin.
  void collectOrigins(const std::string& listFile) {
    auto reader = files_.openText(listFile, true);
    std::string line, source, destination;
    while (reader.readLine(line)) {
      if (!splitListLine(line, source, destination)) break;
      try {
        origins_.insert(fileKey(files_.resolve(undo_ ? destination : source)));
      } catch (const RuntimeError&) {
        // A name that cannot be resolved is no file; its own line fails when it comes.
      }
    }
  }

  // Raises 58 when copying `from` over `to` would replace a file that the list still needs.
  // Names the pass cannot resolve raise the copy's own 75.
  void check(const std::string& fromName, const std::string& toName) {
    const std::string from = files_.resolve(fromName);
    const std::string to = files_.resolve(toName);
    const std::string fromKey = fileKey(from), toKey = fileKey(to);
    // The first line that names a target is the one whose file may go there.
    auto [claim, first] = claims_.try_emplace(toKey, fromKey);
    const bool otherFileThere = !first && claim->second != fromKey;
    const bool targetIsListed = toKey != fromKey && origins_.contains(toKey);
    if (!otherFileThere && !targetIsListed) return;
    // Nothing to protect when the target is not there; and a missing origin is the copy's 53.
    auto& fs = files_.fileSystem();
    if (fs.status(from).exists && fs.status(to).exists) runtime::raise(err::kFileAlreadyExists);
  }

 private:
  platform::FileOperations& files_;
  bool undo_;
  std::unordered_set<std::string> origins_;
  std::unordered_map<std::string, std::string> claims_;
};

bool PolicyManager::runPass(const std::string& listFile, Pass pass) {
  const char* title = pass == Pass::Move   ? "MoveExisting function"
                      : pass == Pass::Undo ? "undoMove function"
                                           : "DeleteExisting function";
  try {
    auto reader = files_->openText(listFile, true);
    filesProcessed_ = 0;
    std::int64_t count = 0;
    TargetGuard guard(*files_, pass == Pass::Undo);
    if (pass != Pass::Delete) guard.collectOrigins(listFile);
    PassProgress progress;
    std::string line, source, destination;
    while (reader.readLine(line)) {
      source.clear();
      destination.clear();
      ++progress.lines;
      std::uint64_t size = 0;
      try {
        if (!splitListLine(line, source, destination)) runtime::raise(err::kInvalidCall);
        switch (pass) {
          case Pass::Move:
            createDirPath(folderWithSeparator(destination));
            guard.check(source, destination);
            size = sizeOf(*files_, source);
            // The source goes only once its copy is complete under the destination's name.
            files_->copyFile(source, destination);
            files_->deleteFile(source);
            break;
          case Pass::Undo:
            guard.check(destination, source);
            size = sizeOf(*files_, destination);
            files_->copyFile(destination, source);
            files_->deleteFile(destination);
            break;
          case Pass::Delete:
            size = sizeOf(*files_, source);
            files_->deleteFile(source);
            break;
        }
        ++count;
        progress.files = count;
        progress.bytes += size;
      } catch (const RuntimeError& e) {
        if (e.number() == err::kInvalidCall) break;  // a line that cannot be split ends the pass
        if (!isLoggedLineFailure(e.number(), pass == Pass::Delete)) throw;
        if (pass == Pass::Delete) {
          WriteLog("DeleteExisting - " + std::to_string(e.number()) + ": " + e.description() +
                   ", " + source);
        } else {
          WriteLog(std::to_string(e.number()) + " : " + e.description() + ", " + source + " -> " +
                   destination);
        }
      }
      if (observer_ != nullptr) observer_->passProgress(progress);
    }
    filesProcessed_ = count;
    return true;
  } catch (const RuntimeError& e) {
    report(e, title);
    return false;
  }
}

void PolicyManager::createDirPath(const std::string& folderPath) {
  auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  std::string built;
  std::string rest;
  if (folderPath.size() >= 2 && folderPath[1] == ':') {
    built = folderPath.substr(0, 3);
    rest = folderPath.size() > 3 ? folderPath.substr(3) : std::string();
  } else if (folderPath.size() >= 2 && folderPath[0] == '\\' && folderPath[1] == '\\') {
    built = "\\\\";
    rest = folderPath.substr(2);
  } else if (!folderPath.empty() && folderPath[0] == '/') {
    // A Linux destination folder: its root is "/".
    built = "/";
    rest = folderPath.substr(1);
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
