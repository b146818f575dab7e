// tarn-sql, the administrator's tool for running statements on any connection the access layer
// opens: tarn-sql [FORMAT] CONNECTION-STRING [STATEMENT | -f FILE], or a session at the terminal.
// The program's main() calls run(); the pieces are here so the tests can reach them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/ado/provider.h"

namespace tarn::tools {

// The script variables of -v NAME=VALUE, by upper-case name.
using Variables = std::map<std::string, std::string>;

// `text` with each $(NAME) replaced by the variable's value (names without regard to case);
// nothing, and `missing` the name, when a variable is not defined.
std::optional<std::string> withVariables(std::string_view text, const Variables& variables,
                                         std::string& missing);

// How many times a line "GO" or "GO N" runs the batch before it (any case, blanks around it
// allowed); 0 when the line is no such line.
int goCount(std::string_view line);
// A line "GO N" whose N is a whole number that cannot be a count (0, negative, past 2147483647):
// a script error, never a line of the batch.
bool badGoCount(std::string_view line);

// Reads a script batch by batch: batches end at lines that hold only GO or GO N (see goCount);
// batches holding nothing but blanks are left out, and so is a leading UTF-8 byte order mark. Holds
// one batch's text at a time, or none of it (see keepText), whatever the length of the script.
class BatchReader {
 public:
  // `keepText`: next() gives each batch's text; else only where it stands (see begin()), for a
  // script in a file that is read again from there.
  explicit BatchReader(std::istream& in, bool keepText = true) : in_(in), keep_(keepText) {}
  // The next batch into `batch`; false at the end of the script (or when reading failed: see
  // failed()).
  bool next(std::string& batch);
  // The bytes [begin(), end()) of the script are the text of the batch next() gave last.
  std::uint64_t begin() const { return begin_; }
  std::uint64_t end() const { return end_; }
  bool failed() const { return in_.bad(); }
  // The line (counted from 1) of a GO whose count cannot be, where next() stopped; else 0.
  std::size_t badGoLine() const { return badGoLine_; }
  // How many times the batch next() gave last is to run (GO N).
  int repeat() const { return repeat_; }
  // The lines of the script (counted from 1) holding the first and the last text of the batch
  // next() gave last.
  std::size_t firstLine() const { return firstLine_; }
  std::size_t lastLine() const { return lastLine_; }

 private:
  std::istream& in_;
  bool keep_;
  std::string line_;
  bool first_ = true;
  int repeat_ = 1;
  bool text_ = false;  // the batch holds more than blanks
  std::uint64_t offset_ = 0, begin_ = 0, end_ = 0;
  std::size_t lineNumber_ = 0, firstLine_ = 0, lastLine_ = 0, badGoLine_ = 0;
};

// A batch's text where it stands in the script's file (open as `fd`, found as `opened` when the
// script was opened), read again in parts as the database asks. A file that has changed since
// (its size or its modification time) raises DatabaseError rather than hand the database a text
// other than the one the batch was split from.
class ScriptPart : public ado::TextSource {
 public:
  ScriptPart(int fd, const struct stat& opened, std::uint64_t begin, std::uint64_t end)
      : fd_(fd), opened_(opened), begin_(begin), size_(end - begin) {}
  std::size_t size() const override { return static_cast<std::size_t>(size_); }
  std::size_t read(std::size_t offset, char* out, std::size_t n) override;

 private:
  int fd_;
  struct stat opened_;
  std::uint64_t begin_, size_;
};

// Which of the standard streams are terminals: input for a session, output for the table form.
struct Terminal {
  bool input = false;
  bool output = false;
};

// Runs the tool; `in` is read for "-f -" and for the connection string alone off a terminal.
// Exit status: 0 when every batch ran, 1 when one failed (its messages on `err` as
// "Msg NUMBER: DESCRIPTION"), the script cannot be read or `out` refuses what is written (the
// script stops there), 2 for a command line it cannot use. Rows are written to `out` as they are
// read.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, Terminal terminal = {});

}  // namespace tarn::tools
