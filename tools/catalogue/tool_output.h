// What tarn-find and tarn-du print, gathered into large blocks and checked: a full disk or a
// closed pipe ends the run (exit status 1) instead of passing for a complete answer. Memory stays
// at one block whatever the number of rows. Used from one thread.
#pragma once

#include <ostream>
#include <string>

namespace tarn::catalogue {

// Raised once the output has refused what was written; the caller stops and says so.
struct OutputFailed {
  int error = 0;  // errno of the failed write
};

class ToolOutput {
 public:
  explicit ToolOutput(std::ostream& out) : out_(out) { buffer_.reserve(kBlock + 4096); }
  // The text being gathered; call rowDone() after each row.
  std::string& text() { return buffer_; }
  // Hands the block on once it is full. Raises OutputFailed once writing failed.
  void rowDone() {
    if (buffer_.size() >= kBlock) flush();
  }
  // Hands on everything gathered. Raises OutputFailed when it cannot be written.
  void flush();

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::ostream& out_;
  std::string buffer_;
};

// The text of an errno for "cannot write the output: ...".
std::string errorName(int error);

}  // namespace tarn::catalogue
