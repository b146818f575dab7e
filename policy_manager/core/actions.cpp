// The main window's actions shared by the windows and tarn-policy: the viewer's text, the lists
// of several policies written into one file, and the preview of a pass over a list.
#include "policy_manager/core/actions.h"

#include "common/runtime/conversions.h"
#include "policy_manager/core/core_support.h"

namespace tarn::policy {

using runtime::RuntimeError;
namespace err = runtime::err;

std::string viewCriteriaText(PolicyManager& core, const std::vector<std::string>& names) {
  auto conn = core.openConnection();
  std::string text;
  try {
    for (const auto& name : names) {
      auto rs = conn->Execute(
          "SELECT STORAGEPOLICY.NAME, STORAGEPOLICY.DESTINATION, POLICYDEF.VALUE"
          " FROM STORAGEPOLICY INNER JOIN POLICYDEF ON STORAGEPOLICY.ID = POLICYDEF.POLICYID"
          " WHERE  NAME = '" +
          runtime::sqlEscape(detail::rtrim(name)) + "'");
      if (!rs->EOF_()) text += detail::trimmedText(*rs, "NAME") + ": \r\n";
      while (!rs->EOF_()) {
        auto value = rs->value("VALUE");
        // As the fixed-width column holds it: the viewer shows the padding too.
        text += (value.isNull() ? std::string() : runtime::toText(value)) + "\r\n";
        rs->MoveNext();
      }
      rs->Close();
    }
  } catch (const RuntimeError&) {
    runtime::passOver([&] { conn->Close(); });
    throw;
  }
  conn->Close();
  return text;
}

WriteOutcome writePolicyLists(PolicyManager& core, const std::vector<std::string>& names, bool move,
                              const std::string& listFile) {
  WriteOutcome outcome;
  std::shared_ptr<ado::Connection> conn;
  try {
    conn = core.openConnection();
    for (const auto& name : names) {
      auto rs = std::make_shared<ado::Recordset>();
      rs->Source = core.getQuery(detail::rtrim(name));
      rs->ActiveConnection = conn;
      rs->CursorType = ado::adOpenDynamic;
      // "nodata" (no criteria) and an empty text (getQuery failed) fail here, as the server
      // refuses them, and stop the work.
      rs->Open();
      outcome.written.push_back(core.WriteData(*rs, move, listFile));
      rs->Close();
      // A move that its stop check ended stops the work: the policies after it are not written.
      if (move && core.passStopped()) break;
    }
    conn->Close();
  } catch (const RuntimeError& e) {
    outcome.failure = e;
    if (conn) runtime::passOver([&] { conn->Close(); });
  }
  return outcome;
}

namespace {

// After the line that ends a pass: whether anything but blank lines is left unread.
bool anythingLeft(platform::LineReader& reader) {
  std::string next;
  while (reader.readLine(next)) {
    if (!next.empty()) return true;
  }
  return false;
}

}  // namespace

std::int64_t earlyEndLine(platform::FileOperations& files, const std::string& listFile) {
  auto reader = files.openText(listFile, true);
  std::string text, source, destination;
  for (std::int64_t number = 1; reader.readLine(text); ++number) {
    if (!splitListLine(text, source, destination)) return anythingLeft(reader) ? number : 0;
  }
  return 0;
}

PassPreview previewPass(platform::FileOperations& files, const std::string& listFile, PassKind kind,
                        const std::function<void(const PreviewLine&)>& onLine) {
  auto reader = files.openText(listFile, true);
  PassPreview totals;
  std::string text, source, destination;
  while (reader.readLine(text)) {
    PreviewLine line;
    line.number = ++totals.lines;
    line.line = text;
    line.splittable = splitListLine(text, source, destination);
    if (!line.splittable) {
      // The pass ends here; it is early when lines follow that the pass would never read.
      totals.endedEarly = anythingLeft(reader);
      if (onLine) onLine(line);
      break;
    }
    line.from = kind == PassKind::Undo ? destination : source;
    if (kind != PassKind::Delete) line.to = kind == PassKind::Undo ? source : destination;
    try {
      const auto fromFile = files.catalogueFile(line.from);
      line.fromPath = fromFile.full();
      auto from = files.fileSystem().status(fromFile);
      line.fromExists = from.exists && !from.isDirectory;
      line.size = line.fromExists ? from.size : 0;
      if (kind != PassKind::Delete) {
        const auto toFile = files.catalogueFile(line.to);
        line.toPath = toFile.full();
        const auto to = files.fileSystem().status(toFile);
        line.toExists = to.exists;
        // What the copy refuses before it starts: a folder in the way or a name of the source
        // for its own destination, and a read-only file, which is kept. (Another name of the
        // source in another folder, as a stopped move leaves it, is the copy done.)
        if (line.fromExists && to.exists) {
          const bool itself = to.device == from.device && to.inode == from.inode;
          if (to.isDirectory || (itself && line.toPath == line.fromPath))
            runtime::raise(err::kPathFileAccess);
          if (!itself && to.readOnly) runtime::raise(err::kPermissionDenied);
        }
      }
    } catch (const RuntimeError& e) {
      line.problem = runtime::errorText(e);
      line.fromExists = line.toExists = false;
      line.size = 0;
    }
    if (!line.problem.empty()) {
      ++totals.problems;
    } else if (line.fromExists) {
      ++totals.files;
      totals.bytes += line.size;
    } else {
      ++totals.missing;
    }
    if (onLine) onLine(line);
  }
  return totals;
}

}  // namespace tarn::policy
