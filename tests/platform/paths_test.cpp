#include "platform/paths.h"

#include <gtest/gtest.h>

#include "common/runtime/error.h"
#include "platform/hive.h"
#include "tests/support/memory_hive.h"

namespace tarn::platform {
namespace {

const PathRoots kRoots{"/srv/unc", "/srv/drives/"};

struct Case {
  const char* name;
  const char* expected;  // nullptr: refused
};

TEST(ResolvePath, MapsWindowsNamesBelowTheirRoots) {
  const Case cases[] = {
      {"\\\\FS01\\DATA\\Users\\x\\report.doc", "/srv/unc/FS01/DATA/Users/x/report.doc"},
      {"\\\\FS01\\C$\\Temp\\a.txt", "/srv/unc/FS01/C$/Temp/a.txt"},
      {"E:\\Archive\\Users\\x\\", "/srv/drives/E/Archive/Users/x"},
      {"e:\\Archive", "/srv/drives/E/Archive"},
      {"E:", "/srv/drives/E"},
      {"E:\\", "/srv/drives/E"},
      {"/var/lists/out.txt", "/var/lists/out.txt"},
      {"/srv/archive\\Users\\x\\file.txt", "/srv/archive/Users/x/file.txt"},
      // The blank the query writes for a missing extension is no part of the name.
      {"\\\\FS01\\DATA\\dir\\README ", "/srv/unc/FS01/DATA/dir/README"},
      {"E:\\dir\\file   ", "/srv/drives/E/dir/file"},
      {"E:\\dir \\", "/srv/drives/E/dir"},
      // Blanks inside a name stay.
      {"E:\\my dir\\a b.txt", "/srv/drives/E/my dir/a b.txt"},
      {"E:\\a\\.\\b\\\\c", "/srv/drives/E/a/b/c"},
      {"E:\\a\\b\\..\\c", "/srv/drives/E/a/c"},
      {"\\\\FS01\\DATA\\a\\..", "/srv/unc/FS01/DATA"},
      {"/a/../b", "/b"},
      {"\\\\FS01", "/srv/unc/FS01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolvePath(c.name, kRoots), c.expected);
  }
}

TEST(ResolvePath, RefusesNamesThatLeaveTheirRootOrMeanNothing) {
  const char* refused[] = {
      "E:\\..\\F\\secret",          // above the drive
      "E:\\a\\..\\..\\b",           // above the drive, later
      "\\\\FS01\\DATA\\..\\OTHER",  // above the share into another share
      "\\\\FS01\\..\\x",            // the share itself may not be ..
      "\\\\..\\DATA\\x",            // nor the server
      "\\\\\\DATA",                 // empty server name
      "/..",                        // above /
      "/a/../../etc/passwd",
      "E:relative",  // relative to a drive's current folder
      "relative\\file.txt",
      "NULL",  // what a line written from a null column leaves
      "",
  };
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    try {
      resolvePath(name, kRoots);
      ADD_FAILURE() << "accepted";
    } catch (const runtime::RuntimeError& e) {
      EXPECT_EQ(e.number(), 75);
      EXPECT_EQ(e.description(), "Path/File access error");
    }
  }
  EXPECT_THROW(resolvePath(std::string_view("E:\\a\0b", 6), kRoots), runtime::RuntimeError);
}

TEST(ResolveCatalogueName, TakesOnlyServerSharesAndDrivesBelowTheirRoots) {
  auto unc = resolveCatalogueName("\\\\FS01\\DATA\\dir\\a.txt", kRoots);
  EXPECT_EQ(unc.root, "/srv/unc/FS01/DATA");
  EXPECT_EQ(unc.below, "dir/a.txt");
  auto drive = resolveCatalogueName("e:\\Archive\\", kRoots);
  EXPECT_EQ(drive.root, "/srv/drives/E");
  EXPECT_EQ(drive.below, "Archive");
  EXPECT_THROW(resolveCatalogueName("E:\\..\\F\\x", kRoots), runtime::RuntimeError);
  for (const char* name : {"/tmp/x/v.txt", "relative\\v.txt", "v.txt", "NULL", "\\\\FS01\\\\d",
                           "\\\\..\\DATA\\x", "E:relative", ""}) {
    SCOPED_TRACE(name);
    try {
      resolveCatalogueName(name, kRoots);
      ADD_FAILURE() << "accepted";
    } catch (const runtime::RuntimeError& e) {
      EXPECT_EQ(e.number(), 52);
      EXPECT_EQ(e.description(), "Bad file name or number");
    }
  }
}

TEST(ResolvePath, RelativeNamesOnlyWhenAllowed) {
  EXPECT_EQ(resolvePath("lists\\out.txt", kRoots, true), "lists/out.txt");
  EXPECT_THROW(resolvePath("..\\out.txt", kRoots, true), runtime::RuntimeError);
}

TEST(ResolvePath, MarksServersAndRoots) {
  EXPECT_TRUE(resolveName("\\\\FS01", kRoots).isServer);
  EXPECT_TRUE(resolveName("\\\\FS01\\", kRoots).isServer);
  EXPECT_TRUE(resolveName("\\\\FS01\\DATA", kRoots).isRoot);
  EXPECT_TRUE(resolveName("E:\\", kRoots).isRoot);
  EXPECT_FALSE(resolveName("E:\\a", kRoots).isRoot);
  EXPECT_FALSE(resolveName("\\\\FS01\\DATA\\a", kRoots).isServer);
}

TEST(FolderOf, CutsAtTheLastSeparator) {
  EXPECT_EQ(folderOf("E:\\lists\\out.txt"), "E:\\lists");
  EXPECT_EQ(folderOf("/tmp/x/out.txt"), "/tmp/x");
  EXPECT_EQ(folderOf("out.txt"), "");
}

}  // namespace
}  // namespace tarn::platform

namespace tarn::platform {
namespace {

void setText(Hive& hive, const char* name, const std::string& text) {
  HiveKey key = 0;
  ASSERT_EQ(hive.openKey(kPathsKey, key_access::kAllValueRights, &key), HiveStatus::Success);
  ASSERT_EQ(
      hive.setValue(key, name, ValueKind::Sz, reinterpret_cast<const std::uint8_t*>(text.data()),
                    static_cast<std::uint32_t>(text.size())),
      HiveStatus::Success);
  hive.closeKey(key);
}

TEST(LoadPathRoots, ReadsTheHiveAndKeepsDefaultsForWhatIsMissing) {
  test::MemoryHive hive;
  EXPECT_EQ(loadPathRoots(hive).uncRoot, PathRoots{}.uncRoot);
  ASSERT_EQ(hive.createKey(kPathsKey), HiveStatus::Success);
  setText(hive, "UncRoot", "/mnt/servers");
  auto roots = loadPathRoots(hive);
  EXPECT_EQ(roots.uncRoot, "/mnt/servers");
  EXPECT_EQ(roots.driveRoot, PathRoots{}.driveRoot);
  setText(hive, "driveroot", "/mnt/drives");
  setText(hive, "UncRoot", "");
  roots = loadPathRoots(hive);
  EXPECT_EQ(roots.uncRoot, PathRoots{}.uncRoot);
  EXPECT_EQ(roots.driveRoot, "/mnt/drives");
}

}  // namespace
}  // namespace tarn::platform
