/*
 * Compiles batch texts and reuses the results: TranslationCache maps a text to its parsed batch,
 * and each CompiledBatch fills one slot per statement or expression id on first use. A slot is
 * rewritten when the caller's schema generation differs from the one stored in it.
 */
#include "common/ado/embedded/translation_cache.h"

#include "common/ado/embedded/parser.h"

namespace tarn::ado::embedded {

const Translation& CompiledBatch::translation(const Statement& statement, SchemaSource& schema,
                                              std::uint64_t generation) {
  if (slots_.size() < batch->statementCount) slots_.resize(batch->statementCount);
  Slot& slot = slots_.at(statement.id);
  if (slot.generation != generation) {
    // Stored before the generation, so a rewrite that throws leaves the slot stale and the next
    // call tries again.
    slot.translation = rewriteStatement(statement, schema);
    slot.generation = generation;
  }
  return slot.translation;
}

const std::string& CompiledBatch::expression(const Expression& expression, SchemaSource& schema,
                                             std::uint64_t generation) {
  if (expressions_.size() < batch->expressionCount) expressions_.resize(batch->expressionCount);
  ExpressionSlot& slot = expressions_.at(expression.id);
  if (slot.generation != generation) {
    slot.sql = rewriteExpression(expression, schema);
    slot.generation = generation;
  }
  return slot.sql;
}

// A text is kept compiled from the second time it is sent: one-off statements (an insert with its
// own values) would only push the repeated ones out.
std::shared_ptr<CompiledBatch> TranslationCache::compiled(std::string_view text) {
  auto it = cache_.find(text);
  if (it != cache_.end()) return it->second;
  auto compiled = std::make_shared<CompiledBatch>();
  compiled->batch = parseBatch(text);
  std::size_t h = std::hash<std::string_view>{}(text);
  if (seen_.count(h)) {
    // Emptied whole at 256 entries; batches still in use live on through their shared_ptr.
    if (cache_.size() >= 256) cache_.clear();
    cache_.emplace(std::string(text), compiled);
  } else {
    if (seen_.size() >= 4096) seen_.clear();
    seen_.insert(h);
  }
  return compiled;
}

}  // namespace tarn::ado::embedded
