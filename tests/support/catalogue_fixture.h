// A small embedded catalogue for the suites of the tools that ask it (tarn-find, tarn-du, the
// policy preview and the console's policies page): the catalogue script loaded into a new file,
// then the partitions and files a test names. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "tests/support/sql_script.h"
#include "tests/support/temp_folder.h"

namespace tarn::test {

struct CataloguePartition {
  int id;  // the identity it gets: partitions are added in the order of their ids, from 1
  std::string computer, name;
  std::string group;  // "" for a partition of no group
};

struct CatalogueFile {
  int partition;
  std::string dir, name;
  std::string extension;  // "" for none (NULL)
  std::int64_t size;
  std::string owner, domain;
  std::string written;  // yyyy-mm-dd hh:mm:ss, "" for NULL
};

inline std::string catalogueScript() {
  const char* source = std::getenv("TARN_SOURCE_DIR");
  return std::string(source ? source : ".") + "/catalogue/catalogue.sql";
}

// A catalogue file in `folder` with the tables of the catalogue script and the rows given.
class CatalogueFixture {
 public:
  CatalogueFixture(const TempFolder& folder, const std::vector<CataloguePartition>& partitions,
                   const std::vector<CatalogueFile>& files,
                   const std::string& name = "catalogue.db")
      : path_(folder.file(name)) {
    ado::Connection db;
    db.Open("Provider=TarnEmbedded;Data Source=" + path_ + ";Create=True");
    runScript(db, catalogueScript());
    std::vector<std::string> groups;
    for (const auto& p : partitions) {
      std::string groupId = "NULL";
      if (!p.group.empty()) {
        std::size_t g = 0;
        while (g < groups.size() && groups[g] != p.group) ++g;
        if (g == groups.size()) {
          groups.push_back(p.group);
          db.Execute(
              "INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName) VALUES (0x0" +
                  std::to_string(g + 1) + ", " + runtime::sqlLiteral(p.group) + ")",
              nullptr, ado::adExecuteNoRecords);
        }
        groupId = "0x0" + std::to_string(g + 1);
      }
      db.Execute("INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName) VALUES (" +
                     groupId + ", " + runtime::sqlLiteral(p.computer) + ", " +
                     runtime::sqlLiteral(p.name) + ")",
                 nullptr, ado::adExecuteNoRecords);
    }
    db.BeginTrans();
    for (const auto& f : files) {
      auto text = [](const std::string& v) {
        return v.empty() ? std::string("NULL") : runtime::sqlLiteral(v);
      };
      db.Execute(
          "INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner, "
          "OwnerDomain, WriteTime, AccessTime, CreationTime) VALUES (" +
              std::to_string(f.partition) + ", " + runtime::sqlLiteral(f.dir) + ", " +
              runtime::sqlLiteral(f.name) + ", " + text(f.extension) + ", " +
              std::to_string(f.size) + ", " + text(f.owner) + ", " + text(f.domain) + ", " +
              text(f.written) + ", " + text(f.written) + ", " + text(f.written) + ")",
          nullptr, ado::adExecuteNoRecords);
    }
    db.CommitTrans();
    db.Close();
  }

  const std::string& path() const { return path_; }
  std::string connection() const { return "Provider=TarnEmbedded;Data Source=" + path_; }

 private:
  std::string path_;
};

}  // namespace tarn::test
