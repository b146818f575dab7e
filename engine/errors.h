// The failures of the embedded engine, worded and numbered as SQL Server words them so that callers
// and logs see the same texts on either route. Used by every unit of the engine.
#pragma once

#include <string>

#include "common/ado/provider.h"

namespace tarn::ado::embedded {

inline constexpr const char* kErrorSource = "TarnEmbedded";

// A statement error (0x80040E14) carrying SQL Server's native number and SQLSTATE.
inline DatabaseError statementError(int native, const std::string& message,
                                    const std::string& sqlState = "42000") {
  return DatabaseError(
      code::kStatementError, message,
      {ErrorRecord{code::kStatementError, message, sqlState, native, kErrorSource}});
}

// A statement this engine does not run; it never runs as something else.
inline DatabaseError unsupported(const std::string& what) {
  return statementError(40000, "The embedded engine does not support " + what + ".", "HY000");
}

// Nesting deeper than this (parentheses, subqueries, CASE, NOT, BEGIN ... END, IF) is refused, as
// is an expression whose tree is deeper than SQLite would take: either would otherwise use up the
// stack of the thread that runs it.
inline constexpr int kMaxNesting = 64;
inline constexpr int kMaxExpressionDepth = 1000;

inline DatabaseError nestedTooDeeply() {
  return statementError(
      191,
      "Some part of your SQL statement is nested too deeply. Rewrite the query or "
      "break it up into smaller queries.");
}

// One level deeper while alive; past kMaxNesting the statement is refused.
class Nested {
 public:
  explicit Nested(int& level) : level_(level) {
    if (++level_ > kMaxNesting) {
      --level_;
      throw nestedTooDeeply();
    }
  }
  ~Nested() { --level_; }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;

 private:
  int& level_;
};

inline DatabaseError syntaxNear(const std::string& near) {
  return statementError(102, "Incorrect syntax near '" + near + "'.", "42000");
}

}  // namespace tarn::ado::embedded
