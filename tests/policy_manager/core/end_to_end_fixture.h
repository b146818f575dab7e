// The fixture of the end-to-end tests: the embedded engine behind "DSN=VELMTARN", a catalogue of
// scanned files and a temporary file tree standing in for the managed servers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime/conversions.h"
#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/policy_test_support.h"
#include "tests/support/temp_folder.h"

namespace tarn::policy::testing {

using runtime::Variant;
using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::TempFolder;
using tarn::test::writeFile;

// One data source for the whole program: VELMTARN on a database file that each test starts over.
struct DataSource {
  DataSource() {
    writeFile(dir.file("odbc.ini"),
              "[VELMTARN]\nDriver = TarnEmbedded\nDatabase = " + dir.file("catalogue.db") + "\n");
    ::setenv("ODBCINI", dir.file("odbc.ini").c_str(), 1);
  }
  TempFolder dir;
};

inline DataSource& dataSource() {
  static DataSource source;
  return source;
}

inline std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest()
      : core(prompter,
             std::make_shared<platform::FileOperations>(
                 platform::linuxFileSystem(),
                 platform::PathRoots{tmp.file("unc"), tmp.file("drives")}),
             PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")}) {
    // A fresh, empty catalogue for each test; the data source itself only opens existing files.
    const std::string file = dataSource().dir.file("catalogue.db");
    std::filesystem::remove(file);
    ado::Connection fresh;
    fresh.Open("Provider=TarnEmbedded;Data Source=" + file + ";Create=True");
    fresh.Close();
    std::filesystem::create_directories(tmp.file("unc/FS01/D$"));
    std::filesystem::create_directories(tmp.file("drives/E"));
  }

  std::shared_ptr<ado::Connection> connect() {
    auto conn = std::make_shared<ado::Connection>();
    conn->Open("DSN=VELMTARN");
    return conn;
  }
  void run(const std::string& sql) {
    auto conn = connect();
    conn->Execute(sql, nullptr, ado::adExecuteNoRecords);
    conn->Close();
  }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto conn = connect();
    auto rs = conn->Execute(sql);
    std::vector<std::vector<std::string>> out;
    while (!rs->EOF_()) {
      std::vector<std::string> row;
      for (std::int32_t i = 0; i < rs->FieldsObject()->Count(); ++i) {
        auto v = rs->value(Variant(i));
        row.push_back(v.getIf<runtime::Bytes>() ? runtime::hexText(v.as<runtime::Bytes>())
                                                : runtime::displayText(v));
      }
      out.push_back(row);
      rs->MoveNext();
    }
    conn->Close();
    return out;
  }

  // The catalogue tables the query reads, with files on FS01 (drive D: and a partition that is
  // no drive) and the files themselves in the temporary tree.
  void catalogue() {
    loadCatalogueScript();
    run("INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName) VALUES (0x01, 'Gold')");
    run("INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName) VALUES (0x01, "
        "'FS01', 'D:')");
    run("INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName) VALUES (0x01, "
        "'FS01', 'DATA')");
    const struct {
      int partition;
      const char* dir;
      const char* name;
      const char* extension;  // nullptr: none
      double size;
      const char* owner;
    } files[] = {
        {1, "\\logs\\", "app", ".log", 1048576, "O'Brien"},
        {1, "\\logs\\", "README", nullptr, 10, "O'Brien"},
        {1, "\\x,y\\", "c", ".log", 0, "O'Brien"},
        {1, "\\logs\\", "huge", ".log", 2097152, "O'Brien"},  // too big
        {1, "\\logs\\", "theirs", ".log", 5, "Other"},        // someone else's
        {2, "\\d\\", "f", ".log", 5, "O'Brien"},              // on a partition that is no drive
    };
    for (const auto& f : files) {
      run("INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner) VALUES (" +
          std::to_string(f.partition) + ", " + runtime::sqlLiteral(f.dir) + ", " +
          runtime::sqlLiteral(f.name) + ", " +
          (f.extension ? runtime::sqlLiteral(f.extension) : std::string("NULL")) + ", " +
          std::to_string(static_cast<long long>(f.size)) + ", " + runtime::sqlLiteral(f.owner) +
          ")");
      if (f.partition == 1) {
        std::string rel = std::string(f.dir).substr(1);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        writeFile(tmp.file("unc/FS01/D$/" + rel + f.name + (f.extension ? f.extension : "")),
                  std::string("content of ") + f.name);
      }
    }
  }

  // The catalogue's own schema script, batch by batch (a line "GO" ends a batch).
  void loadCatalogueScript() {
    const char* sourceDir = std::getenv("TARN_SOURCE_DIR");
    if (!sourceDir || !*sourceDir) sourceDir = TARN_SOURCE_FALLBACK;
    std::istringstream in(readFile(std::string(sourceDir) + "/catalogue/catalogue.sql"));
    std::string line, batch;
    auto flush = [&] {
      if (batch.find_first_not_of(" \r\n\t") != std::string::npos) run(batch);
      batch.clear();
    };
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (runtime::equalsNoCase(line, "GO")) {
        flush();
      } else {
        batch += line + "\n";
      }
    }
    flush();
  }

  std::string src(const std::string& rest) { return tmp.file("unc/FS01/D$/" + rest); }
  std::string dst(const std::string& rest) { return tmp.file("drives/E/Archive/" + rest); }
  std::string log() {
    return exists(tmp.file("Pallix.log")) ? readFile(tmp.file("Pallix.log")) : "";
  }

  // Runs a policy's query into the list as the main window does.
  bool writeList(const std::string& policy, bool move, const std::string& listFile) {
    auto conn = connect();
    auto rs = std::make_shared<ado::Recordset>();
    rs->Source = core.getQuery(policy);
    rs->ActiveConnection = conn;
    rs->CursorType = ado::adOpenDynamic;
    rs->Open();
    bool ok = core.WriteData(*rs, move, listFile);
    rs->Close();
    conn->Close();
    return ok;
  }

  // A list's lines in their order: each source below \\FS01\D$ as a path of the tree
  // ("logs/app.log"), any other source as the list has it, and the file's size in the tree (at
  // its source, or at `destination` once moved there).
  struct Listed {
    std::string file;
    std::uintmax_t size = 0;
  };
  std::vector<Listed> listed(const std::string& listFile,
                             const std::string& destination = "drives/E/Archive/") {
    std::vector<Listed> out;
    std::istringstream in(readFile(listFile));
    std::string line;
    const std::string onD = "\"\\\\FS01\\D$\\";
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      Listed entry;
      if (line.rfind(onD, 0) == 0) {
        std::string rel = line.substr(onD.size(), line.find('"', onD.size()) - onD.size());
        while (!rel.empty() && rel.back() == ' ') rel.pop_back();
        std::replace(rel.begin(), rel.end(), '\\', '/');
        entry.file = rel;
        std::error_code none;
        for (const std::string& at : {src(rel), tmp.file(destination + rel)})
          if (exists(at)) {
            entry.size = std::filesystem::file_size(at, none);
            break;
          }
      } else {
        entry.file = line.substr(1, line.find('"', 1) - 1);
      }
      out.push_back(entry);
    }
    return out;
  }
  // The order the policy's query gives its files now, from a list of its own written outside
  // the tree and the lists folder, and gone again.
  std::vector<Listed> queryOrder(const std::string& policy) {
    const std::string file = tmp.file("query-order.txt");
    EXPECT_TRUE(writeList(policy, false, file));
    auto order = listed(file);
    std::filesystem::remove(file);
    return order;
  }
  static std::vector<std::string> filesOf(const std::vector<Listed>& entries) {
    std::vector<std::string> files;
    for (const auto& e : entries) files.push_back(e.file);
    return files;
  }

  DataSource& source = dataSource();
  TempFolder tmp;
  RecordingPrompter prompter;
  PolicyManager core;
  ListDouble list;
};

}  // namespace tarn::policy::testing
