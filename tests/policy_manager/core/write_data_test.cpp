#include <gtest/gtest.h>

#include <filesystem>

#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/policy_test_support.h"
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
  WriteDataTest()
      : provider(test::ScriptedProvider::create()),
        guard(provider->install()),
        core(prompter,
             std::make_shared<platform::FileOperations>(platform::linuxFileSystem(),
                                                        platform::PathRoots{}),
             PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")}) {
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
  std::filesystem::create_directories(tmp.file("out.txt"));  // a folder in the list's place
  EXPECT_FALSE(write(tmp.file("out.txt")));
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"75 : Path/File access error", "WriteData function",
                                 Icon::Information, Buttons::OK}}));
  EXPECT_EQ(readFile(tmp.file("Pallix.log")),
            "75 : Path/File access error, WriteData function\r\n");
}

TEST_F(WriteDataTest, TheRowsReadBeforeAFailureAreInTheList) {
  const std::vector<test::Column> columns{{"FilePath", ColumnType::Text, 0},
                                          {"Destination", ColumnType::Text, 0}};
  std::vector<test::Row> rows;
  // More than one write's worth, so that some lines are still held when the failure comes.
  for (int i = 0; i < 3000; ++i)
    rows.push_back({"\\\\FS01\\D$\\f" + std::to_string(i), "E:\\Archive\\f" + std::to_string(i)});
  provider->onText("lost").results(
      {test::ScriptedResult::rowsThenFailing(columns, rows, -2147467259, "Connection lost")});
  auto conn = std::make_shared<ado::Connection>();
  conn->Open("DSN=VELMTARN");
  auto rs = conn->Execute("lost");
  EXPECT_FALSE(core.WriteData(*rs, false, tmp.file("out.txt")));
  std::string expected;
  for (int i = 0; i < 3000; ++i)
    expected += "\"\\\\FS01\\D$\\f" + std::to_string(i) + "\",\"E:\\Archive\\f" +
                std::to_string(i) + "\"\r\n";
  EXPECT_TRUE(readFile(tmp.file("out.txt")) == expected);
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"-2147467259 : Connection lost", "WriteData function",
                                 Icon::Information, Buttons::OK}}));
  EXPECT_EQ(readFile(tmp.file("Pallix.log")),
            "-2147467259 : Connection lost, WriteData function\r\n");
}

TEST_F(WriteDataTest, NoCurrentRowIsPassedOver) {
  // The rows end with "no current row" instead of the end of the result: the list is complete.
  const std::vector<test::Column> columns{{"FilePath", ColumnType::Text, 0},
                                          {"Destination", ColumnType::Text, 0}};
  provider->onText("short").results({test::ScriptedResult::rowsThenFailing(
      columns, {{"\\\\FS01\\D$\\a", "E:\\a"}}, 3021,
      "Either BOF or EOF is True, or the current record has been deleted.")});
  auto conn = std::make_shared<ado::Connection>();
  conn->Open("DSN=VELMTARN");
  auto rs = conn->Execute("short");
  EXPECT_TRUE(core.WriteData(*rs, false, tmp.file("out.txt")));
  EXPECT_EQ(readFile(tmp.file("out.txt")), "\"\\\\FS01\\D$\\a\",\"E:\\a\"\r\n");
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(WriteDataTest, AMovePassThatFailsMakesTheResultFalse) {
  // The list is written, then its move pass cannot start: the list's folder is gone by then.
  struct Vanishing : platform::FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    std::unique_ptr<platform::ReadableFile> openRead(const platform::FsPath&) override {
      runtime::raise(runtime::err::kPathNotFound);
    }
  };
  RecordingPrompter boxes;
  PolicyManager moving(boxes,
                       std::make_shared<platform::FileOperations>(
                           std::make_shared<Vanishing>(platform::linuxFileSystem()),
                           platform::PathRoots{tmp.file("unc"), tmp.file("drives")}),
                       PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")});
  auto conn = std::make_shared<ado::Connection>();
  conn->Open("DSN=VELMTARN");
  auto rs = conn->Execute("files");
  EXPECT_FALSE(moving.WriteData(*rs, true, tmp.file("out.txt")));
  EXPECT_TRUE(exists(tmp.file("out.txt")));
  EXPECT_EQ(boxes.shown, (std::vector<Shown>{{"76 : Path not found", "MoveExisting function",
                                              Icon::Information, Buttons::OK}}));
}

}  // namespace
}  // namespace tarn::policy
