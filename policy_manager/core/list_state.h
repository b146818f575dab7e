// What a list's lines already stand for on disk, after a pass or before one: whether the work of
// each line is done (a file moved, restored or deleted, by this pass or an earlier one). A pass
// that is run again over the same list logs a line whose source is gone; tarn-policy and the
// windows use this to tell such lines from files that truly failed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/filesystem.h"
#include "policy_manager/core/actions.h"

namespace tarn::policy {

// Among the first `lines` lines of the list (all of them when negative), how many are done as
// the pass of `kind` leaves a line: for a move, no source and a file at the destination; for an
// undo, no file at the destination and one at the source; for a deletion, no source. A line that
// cannot be split ends the count; a name that is no file name is never done. Raises RuntimeError
// when the list cannot be opened or read.
std::int64_t linesAlreadyDone(platform::FileOperations& files, const std::string& listFile,
                              PassKind kind, std::int64_t lines = -1);

}  // namespace tarn::policy
