// How tarn-sql writes what a batch hands back: tab-separated (values escaped, or raw), CSV, JSON,
// or on a terminal an aligned table; the server's messages (PRINT) go to standard error in their
// place among the results. Used by the tool's run() and its interactive session.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/ado/provider.h"

namespace tarn::tools {

enum class Format {
  Tsv,    // a line of names, a line per row, tabs between; \t \n \r \\ escaped
  Raw,    // the same, values written as they are
  Csv,    // RFC 4180: a field with a comma, quote or line break in quotes, quotes doubled
  Json,   // {"results": [{"columns": [...], "rows": [[{"type": T, "value": X}, ...]]}]}
  Table,  // columns aligned under their names, then the row count
};

// Raised while printing once the output refuses what is written (a full disk, a closed pipe): the
// rest of the script does not run, as its results could not be shown.
struct OutputFailed {};

// What is written, gathered into large blocks: a row costs no call of the stream of its own.
class Sink {
 public:
  explicit Sink(std::ostream& out) : out_(out) { buffer_.reserve(kBlock + 4096); }
  ~Sink() { flush(); }
  std::string& text() { return buffer_; }
  // After each row: hands the block on once it is full; raises OutputFailed once writing failed.
  void rowDone() {
    if (buffer_.size() >= kBlock) flush();
    if (error_) throw OutputFailed{};
  }
  // Hands on what is gathered; a failure is kept (see error()), never raised, so that a database
  // failure being reported is not replaced by it.
  void flush();
  // The errno of the write that failed, or 0 while everything was written.
  int error() const { return error_; }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::ostream& out_;
  std::string buffer_;
  int error_ = 0;
};

// The results of the batches, written as they arrive; in JSON one object whose "results" list is
// opened before the first batch and closed after the last. Messages go to `messages` at once,
// after what came before them.
class Printer {
 public:
  Printer(std::ostream& out, std::ostream& messages, Format format);

  // Prints every result of `r`, each row as it is fetched (a table's once its rowset is read).
  // Raises what fetching raises, after handing on what came before.
  void print(ado::Results& r);
  // The end of the output; a JSON object is closed also after a failure. The errno of a write
  // that failed, else 0.
  int finish();
  // How many messages print() has shown since the last call: a failure's records list them again
  // before its errors, and they are not shown twice.
  std::size_t takeShown() { return std::exchange(shown_, 0); }

 private:
  void printAll(ado::Results& r);
  void rowset(ado::Results& r);
  void table(ado::Results& r);
  void endRowset();
  void row(std::string& out);

  Sink sink_;
  std::ostream& messages_;
  Format format_;
  bool inRowset_ = false;
  int results_ = 0;
  std::size_t shown_ = 0;
  std::vector<runtime::Variant> row_;
};

}  // namespace tarn::tools
