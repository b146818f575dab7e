/*
 * Checks how WriteData turns a recordset into lines of a list file, and what it reports when the
 * file cannot be opened. A scripted provider answers the query with fixed rows, so no database
 * takes part and null values can be placed at will. The fixture installs the provider before a
 * connection is opened, and write() then runs the query and hands its recordset to WriteData
 * without the move flag. The tests read the results from the list, the log and the prompter.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy/policy_test_support.h"
#include "tests/support/scripted_provider.h"
#include "tests/support/temp_folder.h"

namespace tarn::policy {
namespace {

using runtime::Variant;
using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::TempFolder;
using test::ColumnType;
using testing::RecordingPrompter;
using testing::Shown;

class WriteDataTest : public ::testing::Test {
 protected:
  // The guard is declared after the provider and so is destroyed before it; the override ends
  // while the provider still exists.
  WriteDataTest()
      : provider(test::ScriptedProvider::create()),
        guard(provider->install()),
        core(prompter,
             std::make_shared<platform::FileOperations>(platform::linuxFileSystem(),
                                                        platform::PathRoots{}),
             PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")}) {
    // One complete row, one without a source and one without a destination.
    provider->onText("files").returns(
        {{"FilePath", ColumnType::Text, 0}, {"Destination", ColumnType::Text, 0}},
        {{"\\\\FS01\\D$\\a.txt", "E:\\Archive\\a.txt"},
         {Variant::null(), "E:\\Archive\\b.txt"},
         {"\\\\FS01\\D$\\c", Variant::null()}});
  }
  bool write(const std::string& listFile) {
    auto conn = std::make_shared<ado::Connection>();
    conn->Open("DSN=VELMTARN");
    auto rs = conn->Execute("files");
    return core.WriteData(*rs, false, listFile);
  }

  TempFolder tmp;
  std::shared_ptr<test::ScriptedProvider> provider;
  std::unique_ptr<ado::ScopedProviderOverride> guard;
  RecordingPrompter prompter;
  PolicyManager core;
};

TEST_F(WriteDataTest, WritesOneQuotedLinePerRowAndNullsBare) {
  // The line already in the file has to stay first, since WriteData appends. A null is written as
  // #NULL# without quotes, which sets it apart from a text.
  tarn::test::writeFile(tmp.file("out.txt"), "\"kept\",\"line\"\r\n");
  EXPECT_TRUE(write(tmp.file("out.txt")));
  EXPECT_EQ(readFile(tmp.file("out.txt")),
            "\"kept\",\"line\"\r\n"
            "\"\\\\FS01\\D$\\a.txt\",\"E:\\Archive\\a.txt\"\r\n"
            "#NULL#,\"E:\\Archive\\b.txt\"\r\n"
            "\"\\\\FS01\\D$\\c\",#NULL#\r\n");
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(WriteDataTest, AListThatCannotBeOpenedIsReportedAndLogged) {
  // Opening a folder for writing fails with error 75, reported once on screen and once in the log.
  std::filesystem::create_directories(tmp.file("out.txt"));  // a folder in the list's place
  EXPECT_FALSE(write(tmp.file("out.txt")));
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"75 : Path/File access error", "WriteData function",
                                 Icon::Information, Buttons::OK}}));
  EXPECT_EQ(readFile(tmp.file("Pallix.log")),
            "75 : Path/File access error, WriteData function\r\n");
}

}  // namespace
}  // namespace tarn::policy
