// What tarn-policy shows on standard error: the core's message boxes as "TITLE: TEXT", questions
// answered by flags, and the progress line of a pass on a terminal. One Console per run, so a
// message never lands in the middle of a progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/filesystem.h"
#include "policy_manager/core/actions.h"
#include "policy_manager/core/policy_manager.h"
#include "policy_manager/core/prompter.h"

namespace tarn::policy::cli {

// "512 B", "1.5 KB", "3.0 MB": sizes for people, in units of 1024.
std::string sizeText(std::uint64_t bytes);
// "0:42", "12:05", "1:02:03".
std::string durationText(std::chrono::seconds duration);
// The core's Windows texts with the line ends of this system: CR LF and a lone CR become LF.
std::string unixLineEnds(const std::string& text);

class Console {
 public:
  // `out` is flushed before every message, so the two streams keep their order on a terminal.
  Console(std::ostream& out, std::ostream& err, bool isTerminal)
      : out_(out), err_(err), terminal_(isTerminal) {}
  bool isTerminal() const { return terminal_; }
  // One message on a line of its own; CR LF inside the text become line ends.
  void message(const std::string& text);
  // Replaces the progress line (terminal only).
  void progress(const std::string& text);
  // Ends the progress line, if one is shown.
  void endProgress();

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool terminal_;
  bool progressShown_ = false;
};

// The core's message boxes on the console. A box with only an OK button is the core reporting a
// failure, and is counted; a question gets the answer the command line gave.
class ConsolePrompter : public Prompter {
 public:
  explicit ConsolePrompter(Console& console) : console_(console) {}
  Answer show(const std::string& text, const std::string& title, Icon icon,
              Buttons buttons) override;

  // The answer to the next questions, and the flag that gives Yes (named in the output).
  void answerQuestions(Answer answer, std::string flag) {
    answer_ = answer;
    flag_ = std::move(flag);
  }
  int failuresShown() const { return failures_; }

 private:
  Console& console_;
  Answer answer_ = Answer::No;
  std::string flag_;
  int failures_ = 0;
};

// Hears every pass of one command: keeps the last figures of the latest pass (a write with
// --move runs one pass per policy) and, on a terminal, shows files and bytes done, rate and
// time left. The totals come from a preview of the list as the pass begins.
class PassMonitor : public PassObserver {
 public:
  PassMonitor(Console& console, platform::FileOperations& files, std::string listFile,
              PassKind kind);
  void passBegins() override;
  void passProgress(const PassProgress& progress) override;
  // Ends the progress line.
  void finish();

  // The lines of the latest pass that were read but not handled: each was logged.
  std::int64_t failed() const { return last_.lines - last_.files; }
  std::int64_t filesDone() const { return last_.files; }

 private:
  void show(bool force);

  Console& console_;
  platform::FileOperations& files_;
  std::string listFile_;
  PassKind kind_;
  PassProgress last_;
  bool totalsKnown_ = false;
  bool begun_ = false;  // a pass began and has told of no line yet
  std::int64_t totalLines_ = 0;
  std::uint64_t totalBytes_ = 0;
  std::chrono::steady_clock::time_point start_, lastShown_;
};

}  // namespace tarn::policy::cli
