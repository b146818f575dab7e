#include "tools/tarn-sql/interactive.h"

#include <editline/readline.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string_view>

#include "common/runtime/conversions.h"
#include "tools/tarn-sql/sql_tool.h"

namespace tarn::tools {

namespace {

constexpr const char* kSessionHelp =
    "Type T-SQL; a line holding only GO runs what was typed (GO N runs it N times).\n"
    "  :reset         drop what was typed since the last GO\n"
    "  :help          these lines\n"
    "  :quit, exit    end the session (so does Ctrl-D)\n";

class EditedLines : public LineSource {
 public:
  EditedLines() {
    // The line editor takes characters beyond ASCII only in a locale of their encoding: without
    // one it drops them, and 'Zoë' typed would run as 'Zo'. Texts here are UTF-8, so a locale
    // that knows no such characters (C, POSIX) is taken as UTF-8.
    if (!std::setlocale(LC_CTYPE, "") || std::string_view(nl_langinfo(CODESET)) == "ANSI_X3.4-1968")
      std::setlocale(LC_CTYPE, "C.UTF-8");
    rl_readline_name = "tarn-sql";
    using_history();
  }
  bool read(const std::string& prompt, std::string& line) override {
    char* got = readline(prompt.c_str());
    if (!got) return false;
    line = got;
    std::free(got);
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
    return true;
  }
};

std::string_view trimmedLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

}  // namespace

std::unique_ptr<LineSource> terminalLines() {
  return std::make_unique<EditedLines>();
}

int interactiveSession(LineSource& lines, const std::function<int(const std::string&)>& runBatch,
                       std::ostream& out, std::ostream& err) {
  std::string batch, line;
  int number = 1;
  while (lines.read(std::to_string(number) + "> ", line)) {
    const std::string_view command = trimmedLine(line);
    if (command == ":quit" || command == ":exit" ||
        ((runtime::equalsNoCase(command, "exit") || runtime::equalsNoCase(command, "quit")) &&
         batch.empty()))
      break;
    if (command == ":help") {
      out << kSessionHelp;
      out.flush();
      continue;
    }
    if (command == ":reset") {
      batch.clear();
      number = 1;
      continue;
    }
    if (badGoCount(line)) {
      err << "GO takes a count from 1 to 2147483647; nothing was run (:reset drops what was "
             "typed)\n";
      err.flush();
      continue;
    }
    if (const int times = goCount(line)) {
      if (batch.find_first_not_of(" \t\r\n") != std::string::npos) {
        for (int k = 0; k < times; ++k) {
          const int failed = runBatch(batch);
          if (failed == 2) return 1;  // the output is gone: nothing more can be shown
          if (failed) break;
        }
      }
      batch.clear();
      number = 1;
      continue;
    }
    batch += line;
    batch += '\n';
    ++number;
  }
  err.flush();
  return 0;
}

}  // namespace tarn::tools
