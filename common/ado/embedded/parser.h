// Turns the text of a T-SQL batch into its statements: the batch is split into statements on
// tokens, and each becomes the node of its kind. Used by the translation cache and the session.
#pragma once

#include <memory>
#include <string_view>

#include "common/ado/embedded/ast.h"

namespace tarn::ado::embedded {

// Raises DatabaseError for a syntax error or a construct the engine does not run.
std::unique_ptr<Batch> parseBatch(std::string_view text);

}  // namespace tarn::ado::embedded
