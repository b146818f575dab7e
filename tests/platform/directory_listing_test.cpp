// Folder listings: every entry with whether it is a folder and whether it is hidden, and the
// failures of a folder that cannot be listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/runtime/error.h"
#include "platform/filesystem.h"
#include "tests/support/temp_folder.h"

namespace tarn::platform {
namespace {

using tarn::test::TempFolder;
using tarn::test::writeFile;

TEST(DirectoryListing, GivesEveryEntryWithItsAttributes) {
  TempFolder dir;
  writeFile(dir.file("plain.txt"), "x");
  writeFile(dir.file(".hidden"), "x");
  writeFile(dir.file("sub/inside"), "x");
  // No folder is made beforehand, so this relies on writeFile making sub and .hiddensub on the way
  // to the files.
  writeFile(dir.file(".hiddensub/inside"), "x");
  // The folder flag follows a link to its target: tosub counts as a folder, while dangling, whose
  // target does not exist, is still listed but as no folder.
  std::filesystem::create_directory_symlink(dir.file("sub"), dir.file("tosub"));
  std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling"));

  std::map<std::string, std::pair<bool, bool>> seen;  // name -> (folder, hidden)
  for (const DirectoryEntry& e : linuxFileSystem()->listDirectory(dir.path())) {
    // A name given twice would vanish in the map, so the failed emplace is what reports it.
    EXPECT_TRUE(seen.emplace(e.name, std::pair{e.isDirectory, e.isHidden}).second) << e.name;
  }
  // A leading dot makes an entry hidden, which takes in "." and ".." too.
  const std::map<std::string, std::pair<bool, bool>> expected = {
      {".", {true, true}},        {"..", {true, true}},         {"plain.txt", {false, false}},
      {".hidden", {false, true}}, {"sub", {true, false}},       {".hiddensub", {true, true}},
      {"tosub", {true, false}},   {"dangling", {false, false}},
  };
  EXPECT_EQ(seen, expected);

  // The operations layer lists Windows names below their roots.
  PathRoots roots;
  roots.driveRoot = dir.file("drives");
  writeFile(dir.file("drives/D/Import/a.csv"), "x");
  FileOperations ops(linuxFileSystem(), roots);
  std::vector<std::string> names;
  for (const DirectoryEntry& e : ops.listFolder("D:\\Import\\")) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.csv"}));
}

TEST(DirectoryListing, AFolderThatIsMissingOrAFileIsPathNotFound) {
  TempFolder dir;
  writeFile(dir.file("file"), "x");
  // The last path fails one level higher than the first, yet must give the same number.
  for (const std::string& path : {dir.file("missing"), dir.file("file"), dir.file("missing/sub")}) {
    SCOPED_TRACE(path);
    try {
      linuxFileSystem()->listDirectory(path);
      // ADD_FAILURE does not leave the test, so the remaining paths are still tried.
      ADD_FAILURE() << "no error raised";
    } catch (const runtime::RuntimeError& e) {
      EXPECT_EQ(e.number(), runtime::err::kPathNotFound);
    }
  }
}

}  // namespace
}  // namespace tarn::platform
