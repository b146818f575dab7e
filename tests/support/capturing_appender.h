// A log appender for tests: keeps every line a component logs with the file it was meant for, or
// refuses them all like a file that cannot be written. Install it with platform::ScopedLogAppender.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/error.h"
#include "platform/log_appender.h"

namespace tarn::test {

class CapturingAppender : public platform::LogAppender {
 public:
  void appendLine(const std::string& path, std::string_view text) override {
    if (readOnly) throw runtime::RuntimeError(70, "Permission denied");
    paths.push_back(path);
    lines.emplace_back(text);
  }
  bool readOnly = false;
  std::vector<std::string> paths;
  std::vector<std::string> lines;
};

}  // namespace tarn::test
