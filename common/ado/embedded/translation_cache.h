// Parsed batches kept by their text, with the SQLite text of each of their statements and
// expressions kept for the schema it was rewritten against: a text sent again is neither parsed
// nor rewritten again until a table changes. Owned by the session; one per connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/ado/embedded/ast.h"
#include "common/ado/embedded/rewriter.h"

namespace tarn::ado::embedded {

struct CompiledBatch {
  std::unique_ptr<Batch> batch;

  // The statement's SQLite text for the schema `generation`, rewritten when it was made for
  // another one.
  const Translation& translation(const Statement& statement, SchemaSource& schema,
                                 std::uint64_t generation);
  // The SQLite text of an expression of the batch (an IF condition, a SET value, an argument),
  // kept the same way.
  const std::string& expression(const Expression& expression, SchemaSource& schema,
                                std::uint64_t generation);

 private:
  struct Slot {
    std::uint64_t generation = ~0ULL;
    Translation translation;
  };
  std::vector<Slot> slots_;  // by statement id
  struct ExpressionSlot {
    std::uint64_t generation = ~0ULL;
    std::string sql;
  };
  std::vector<ExpressionSlot> expressions_;  // by expression id
};

class TranslationCache {
 public:
  // The batch of `text`, parsed now or earlier. Raises DatabaseError as parseBatch does.
  std::shared_ptr<CompiledBatch> compiled(std::string_view text);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<CompiledBatch>, TextHash, std::equal_to<>> cache_;
  std::unordered_set<std::size_t> seen_;
};

}  // namespace tarn::ado::embedded
