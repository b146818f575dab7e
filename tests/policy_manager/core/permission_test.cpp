// A real permission failure, as a user without rights meets it: a listed file whose folder that
// user may not change is copied, cannot be deleted (70, logged) and stays in both places as two
// files, while the file beside it in a folder of the user's own is moved (copied to a file of its
// own, then deleted).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/policy_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace tarn::policy {
namespace {

using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::TempFolder;
using tarn::test::writeFile;

void giveTo(const std::string& path, const tarn::test::UnprivilegedUser& user) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0) << path;
  }
}

TEST(PermissionTest, AFolderTheUserMayNotChangeKeepsItsFileAndTheFailureIsLogged) {
  TempFolder tmp;
  const auto user = tarn::test::unprivilegedUser();
  ::chmod(tmp.path().c_str(), 0755);
  writeFile(tmp.file("unc/FS01/DATA/theirs/a.txt"), "A");  // the superuser's folder
  writeFile(tmp.file("unc/FS01/DATA/mine/b.txt"), "B");
  writeFile(tmp.file("unc/FS01/DATA/theirs/c.txt"), "C");  // the user's file in that folder
  std::filesystem::create_directories(tmp.file("drives/E"));
  std::filesystem::create_directories(tmp.file("logs"));
  writeFile(tmp.file("list.txt"),
            "\"\\\\FS01\\DATA\\theirs\\a.txt\",\"E:\\out\\a.txt\"\r\n"
            "\"\\\\FS01\\DATA\\mine\\b.txt\",\"E:\\out\\b.txt\"\r\n"
            "\"\\\\FS01\\DATA\\theirs\\c.txt\",\"E:\\out\\c.txt\"\r\n");
  for (const char* own : {"unc/FS01/DATA/mine", "unc/FS01/DATA/mine/b.txt",
                          "unc/FS01/DATA/theirs/c.txt", "drives/E", "logs"})
    giveTo(tmp.file(own), user);
  struct stat before {};
  ASSERT_EQ(::stat(tmp.file("unc/FS01/DATA/mine/b.txt").c_str(), &before), 0);

  const int status = tarn::test::runUnprivileged([&] {
    testing::RecordingPrompter prompter;
    PolicyManager core(
        prompter,
        std::make_shared<platform::FileOperations>(
            platform::linuxFileSystem(), platform::PathRoots{tmp.file("unc"), tmp.file("drives")}),
        PolicyManagerSettings{"DSN=VELMTARN", tmp.file("logs/Pallix.log")});
    const bool ok = core.MoveExisting(tmp.file("list.txt"));
    return (ok ? 1 : 0) + 2 * static_cast<int>(core.filesProcessed()) +
           (prompter.shown.empty() ? 0 : 64);
  });
  EXPECT_EQ(status, 1 + 2 * 1);  // true, one file moved, no message
  EXPECT_EQ(readFile(tmp.file("unc/FS01/DATA/theirs/a.txt")), "A");
  EXPECT_EQ(readFile(tmp.file("drives/E/out/a.txt")), "A");
  EXPECT_FALSE(exists(tmp.file("unc/FS01/DATA/mine/b.txt")));
  EXPECT_EQ(readFile(tmp.file("drives/E/out/b.txt")), "B");
  struct stat after {};
  ASSERT_EQ(::stat(tmp.file("drives/E/out/b.txt").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(readFile(tmp.file("unc/FS01/DATA/theirs/c.txt")), "C");
  EXPECT_EQ(readFile(tmp.file("drives/E/out/c.txt")), "C");
  for (const char* name : {"a.txt", "c.txt"}) {
    EXPECT_FALSE(std::filesystem::equivalent(tmp.file("unc/FS01/DATA/theirs/") + name,
                                             tmp.file("drives/E/out/") + name));
  }
  EXPECT_EQ(readFile(tmp.file("logs/Pallix.log")),
            "70 : Permission denied, \\\\FS01\\DATA\\theirs\\a.txt -> E:\\out\\a.txt\r\n"
            "70 : Permission denied, \\\\FS01\\DATA\\theirs\\c.txt -> E:\\out\\c.txt\r\n");
}

}  // namespace
}  // namespace tarn::policy
