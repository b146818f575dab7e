// The plain-text log appender: created when missing, appended one CR LF line per entry, never
// truncated, whole lines under concurrent writers, and failures raised to the caller.
#include "platform/log_appender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "common/runtime/error.h"
#include "tests/support/temp_folder.h"

namespace {

using tarn::runtime::RuntimeError;
using tarn::test::exists;
using tarn::test::readFile;

class LogAppender : public ::testing::Test {
 protected:
  static std::string failure(const std::string& path) {
    try {
      tarn::platform::appendLogLine(path, "entry");
    } catch (const RuntimeError& e) {
      return std::to_string(e.number()) + " " + e.description();
    }
    return "";
  }
  tarn::test::TempFolder folder_;
};

TEST_F(LogAppender, CreatesTheFileAndAppendsOneLinePerEntry) {
  const std::string log = folder_.file("Pallix.log");
  tarn::platform::appendLogLine(log, "first entry");
  EXPECT_EQ(readFile(log), "first entry\r\n");
  tarn::platform::appendLogLine(log, "");
  tarn::platform::appendLogLine(log, "\"quoted\" caf\xC3\xA9");
  EXPECT_EQ(readFile(log), "first entry\r\n\r\n\"quoted\" caf\xC3\xA9\r\n");
}

TEST_F(LogAppender, ControlCharactersInAnEntryAreWrittenEscapedSoOneEntryStaysOneLine) {
  const std::string log = folder_.file("TarnReports_log.log");
  tarn::platform::appendLogLine(log, "CORP\\jsmith\r\n12/22/2026 forged\tx\x1B[2J\x7F");
  tarn::platform::appendLogLine(log, "\\\\SRV1\\C$\\dir\\caf\xC3\xA9 \"x\".txt");
  EXPECT_EQ(readFile(log),
            "CORP\\jsmith\\r\\n12/22/2026 forged\\tx\\x1B[2J\\x7F\r\n"
            "\\\\SRV1\\C$\\dir\\caf\xC3\xA9 \"x\".txt\r\n");
  EXPECT_EQ(tarn::platform::logEntryText(std::string_view("a\0b", 3)), "a\\x00b");
}

// A failure logged with the connection string it quotes keeps the password out of the log.
TEST_F(LogAppender, APasswordInAnEntryIsMasked) {
  const std::string log = folder_.file("SynchLog.log");
  tarn::platform::appendLogLine(log, "-2147467259 : cannot open DSN=VELMDB;UID=u;PWD={a;b}");
  tarn::platform::appendLogLine(log, "Password = 'x y'\r\nnext");
  EXPECT_EQ(readFile(log),
            "-2147467259 : cannot open DSN=VELMDB;UID=u;PWD=***\r\n"
            "Password = ***\\r\\nnext\r\n");
}

TEST_F(LogAppender, KeepsWhatWasThere) {
  const std::string log = folder_.file("SynchLog.log");
  std::ofstream(log, std::ios::binary) << "old line\r\nno line end";
  tarn::platform::appendLogLine(log, "new");
  EXPECT_EQ(readFile(log), "old line\r\nno line endnew\r\n");
}

TEST_F(LogAppender, ConcurrentWritersLeaveWholeLines) {
  const std::string log = folder_.file("TarnReports_log.log");
  const std::string line(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) tarn::platform::appendLogLine(log, line);
    });
  for (auto& t : threads) t.join();
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += line + "\r\n";
  EXPECT_EQ(readFile(log), expected);
}

TEST_F(LogAppender, FailuresRaiseTheRuntimesErrors) {
  EXPECT_EQ(failure(folder_.file("missing/folder/x.log")), "76 Path not found");
  EXPECT_EQ(failure(""), "76 Path not found");
  EXPECT_EQ(failure(folder_.path()), "75 Path/File access error");  // a folder, not a file
  std::ofstream(folder_.file("file")) << "";
  EXPECT_EQ(failure(folder_.file("file/x.log")), "76 Path not found");
  if (::geteuid() != 0) {  // the superuser writes anywhere
    const std::string locked = folder_.file("locked");
    ::mkdir(locked.c_str(), 0500);
    EXPECT_EQ(failure(locked + "/x.log"), "70 Permission denied");
  }
  if (::access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(failure("/dev/full"), "61 Disk full");
  }
}

TEST_F(LogAppender, AScopedAppenderTakesTheEntries) {
  struct Capture : tarn::platform::LogAppender {
    void appendLine(const std::string& path, std::string_view text) override {
      lines.push_back(path + "|" + std::string(text));
    }
    std::vector<std::string> lines;
  } capture;
  {
    tarn::platform::ScopedLogAppender scope(capture);
    tarn::platform::appendLogLine(folder_.file("a.log"), "one");
  }
  tarn::platform::appendLogLine(folder_.file("b.log"), "two");
  EXPECT_EQ(capture.lines, std::vector<std::string>{folder_.file("a.log|one")});
  EXPECT_FALSE(exists(folder_.file("a.log")));
  EXPECT_EQ(readFile(folder_.file("b.log")), "two\r\n");
}

}  // namespace
