#include "tools/tarn-du/folder_totals.h"

#include <map>

#include "common/runtime/conversions.h"
#include "tools/catalogue/catalogue_sql.h"

namespace tarn::tools::du {

namespace {

using runtime::Variant;

std::string textOf(const Variant& v) {
  const auto* text = v.getIf<std::string>();
  return text ? *text : std::string();
}

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct PartitionName {
  std::string server, prefix;  // prefix: \\SERVER\X$ or \\SERVER
};

}  // namespace

std::vector<std::string> folderComponents(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= name.size()) {
    const std::size_t end = std::min(name.find('\\', at), name.size());
    if (end > at) parts.emplace_back(name.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::optional<FolderPath> parseFolderPath(std::string_view text) {
  if (text.size() < 3 || text.substr(0, 2) != "\\\\" || text[2] == '\\') return std::nullopt;
  const auto parts = folderComponents(text);
  if (parts.empty()) return std::nullopt;
  for (const auto& p : parts)
    if (p == "." || p == ".." || p.find_first_of("*?\"") != std::string::npos) return std::nullopt;
  FolderPath path;
  path.server = parts.front();
  path.depth = static_cast<int>(parts.size());
  path.name = "\\";
  for (const auto& p : parts) path.name += "\\" + p;
  return path;
}

std::vector<FolderTotal> sumFolders(ado::Connection& connection, const std::string& server) {
  std::map<std::int32_t, PartitionName> partitions;
  {
    auto r = connection.session().execute(
        "SELECT PartitionId, ComputerName, PartitionName FROM Partition");
    std::vector<Variant> row;
    while (r->fetch(row)) {
      PartitionName p;
      p.server = withoutTrailingBlanks(textOf(row[1]));
      p.prefix = catalogue::uncName(p.server, textOf(row[2]), "", "", Variant(std::string()));
      partitions[runtime::toLong(row[0])] = p;
    }
  }
  std::string sql =
      "SELECT FileSpec.PartitionId, FileSpec.DirName, count(*), sum(FileSpec.Size) FROM FileSpec";
  if (!server.empty())
    sql +=
        " WHERE FileSpec.PartitionId IN (SELECT PartitionId FROM Partition WHERE "
        "ComputerName = " +
        runtime::sqlLiteral(server) + ")";
  sql += " GROUP BY FileSpec.PartitionId, FileSpec.DirName";
  // Folders compare as Windows names do: without regard to case. The first spelling met is kept.
  std::unordered_map<std::string, std::size_t> index;
  std::vector<FolderTotal> folders;
  auto r = connection.session().execute(sql);
  std::vector<Variant> row;
  std::string name, key;
  while (r->fetch(row)) {
    const auto p = partitions.find(runtime::toLong(row[0]));
    if (p == partitions.end()) continue;  // a file of no partition is under no server
    const std::int64_t files = static_cast<std::int64_t>(runtime::toDouble(row[2]));
    const double bytes = row[3].isNull() ? 0 : runtime::toDouble(row[3]);
    const auto parts = folderComponents(p->second.prefix + "\\" + textOf(row[1]));
    name = "\\";
    for (std::size_t depth = 1; depth <= parts.size(); ++depth) {
      name += "\\" + parts[depth - 1];
      key = runtime::toLowerAscii(name);
      auto [it, added] = index.try_emplace(key, folders.size());
      if (added) folders.push_back({name, static_cast<int>(depth), p->second.server, 0, 0});
      FolderTotal& f = folders[it->second];
      f.files += files;
      f.bytes += bytes;
    }
  }
  return folders;
}

std::optional<RollupState> rollupBuilt(ado::Connection& connection) {
  // The row of least depth is the whole catalogue's (depth 0) where one was stored.
  auto r = connection.session().execute(
      "IF EXISTS (SELECT * FROM sysobjects WHERE id = object_id(N'[dbo].[TarnFolderRollup]'))"
      " SELECT TOP 1 BuiltAt, Depth, Files FROM TarnFolderRollup ORDER BY Depth");
  std::vector<Variant> row;
  if (!r->hasRowset() || !r->fetch(row) || row.size() < 3 || row[0].isNull()) return std::nullopt;
  RollupState state;
  state.built = runtime::toDate(row[0]);
  if (runtime::toLong(row[1]) == 0)
    state.catalogueFiles = static_cast<std::int64_t>(runtime::toDouble(row[2]));
  return state;
}

std::int64_t catalogueFiles(ado::Connection& connection) {
  auto r = connection.session().execute("SELECT count(*) FROM FileSpec");
  std::vector<Variant> row;
  return r->fetch(row) ? static_cast<std::int64_t>(runtime::toDouble(row[0])) : 0;
}

void storeRollup(ado::Connection& connection, const std::vector<FolderTotal>& folders,
                 runtime::Date builtAt, std::int64_t files) {
  {
    // A catalogue set up before the roll-up existed: its script adds the table and keeps the rest.
    auto r = connection.session().execute(
        "SELECT count(*) FROM sysobjects WHERE id = object_id(N'[dbo].[TarnFolderRollup]')");
    std::vector<Variant> row;
    if (!r->fetch(row) || runtime::toDouble(row[0]) == 0)
      throw runtime::RuntimeError(ado::code::kStatementError,
                                  "the catalogue has no table TarnFolderRollup: run the catalogue "
                                  "script catalogue/catalogue.sql on it again, which adds it and "
                                  "leaves everything else as it is");
  }
  const std::string built = catalogue::sqlDate(builtAt);
  connection.BeginTrans();
  try {
    connection.Execute("DELETE FROM TarnFolderRollup", nullptr, ado::adExecuteNoRecords);
    // Many rows a statement: over ODBC each statement is a round trip to the server, and a
    // catalogue has tens of thousands of folders. SQL Server takes up to 1000 rows in a VALUES
    // list.
    constexpr std::size_t kRowsAStatement = 200;
    const std::string head =
        "INSERT INTO TarnFolderRollup (FolderName, ComputerName, Depth, Files, Bytes, BuiltAt) "
        "VALUES ";
    std::string sql;
    char number[32];
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const FolderTotal& f = folders[i];
      std::snprintf(number, sizeof number, "%.0f", f.bytes);
      sql += sql.empty() ? head + "(" : ", (";
      sql += runtime::sqlLiteral(f.name) + ", " + runtime::sqlLiteral(f.server) + ", " +
             std::to_string(f.depth) + ", " + std::to_string(f.files) + ", " + number + ", " +
             built + ")";
      if ((i + 1) % kRowsAStatement == 0 || i + 1 == folders.size()) {
        connection.Execute(sql, nullptr, ado::adExecuteNoRecords);
        sql.clear();
      }
    }
    // The whole catalogue: when it was looked at (also when it is empty) and how many files it
    // held, so that an answer can tell files catalogued since.
    connection.Execute(
        "INSERT INTO TarnFolderRollup (FolderName, ComputerName, Depth, Files, Bytes, BuiltAt) "
        "VALUES ('\\\\', '', 0, " +
            std::to_string(files) + ", 0, " + built + ")",
        nullptr, ado::adExecuteNoRecords);
    connection.CommitTrans();
  } catch (...) {
    runtime::passOver([&] { connection.RollbackTrans(); });
    throw;
  }
}

}  // namespace tarn::tools::du
