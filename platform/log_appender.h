// The appender behind the plain-text logs: each entry opens the file for appending (creating it
// when missing), writes one line ended by carriage return and line feed, and closes it again, so
// concurrent writers and readers see whole lines and nothing is ever truncated.
// A failure raises RuntimeError to the caller, who decides whether to report it or pass it over.
// Thread safety: appendLine may be called from any thread; one entry is one append-mode write.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/runtime/process_default.h"

namespace tarn::platform {

class LogAppender {
 public:
  virtual ~LogAppender() = default;
  // Appends `text` and "\r\n" to the file at `path`. The text is written byte for byte.
  // Raises RuntimeError: 76 "Path not found" when the folder is missing, 70 "Permission denied",
  // 61 "Disk full", 75 "Path/File access error" for anything else.
  virtual void appendLine(const std::string& path, std::string_view text) = 0;
};

// Writes to the real file system.
class FileLogAppender final : public LogAppender {
 public:
  void appendLine(const std::string& path, std::string_view text) override;
};

struct LogAppenderDefault {
  using Service = LogAppender;
  static constexpr const char* kName = "log appender";
  static std::shared_ptr<LogAppender> makeDefault();
};

// The process-wide appender: a FileLogAppender unless a ScopedLogAppender is active.
LogAppender& logAppender();

// Installs an appender for the lifetime of this object, then restores the previous one (tests
// inject failures or capture lines). One given by reference must outlive the scope.
using ScopedLogAppender = runtime::ProcessDefault<LogAppenderDefault>::Scoped;

// The text of one log entry as it is written: a carriage return, line feed or tab becomes \r, \n
// or \t and any other control character \xHH, so that a value taken from outside (a user name,
// a posted field, a file name) can neither split an entry nor forge another. Everything else,
// backslashes of Windows names included, stays as it is.
std::string logEntryText(std::string_view text);

// The one way entries reach a log: logAppender().appendLine(path, logEntryText(text)), with
// every password value in the text masked (runtime::maskPasswords).
void appendLogLine(const std::string& path, std::string_view text);

}  // namespace tarn::platform
