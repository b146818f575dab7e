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

inline DatabaseError syntaxNear(const std::string& near) {
  return statementError(102, "Incorrect syntax near '" + near + "'.", "42000");
}

}  // namespace tarn::ado::embedded
