#include "engine/translation_cache.h"

#include "engine/parser.h"

namespace tarn::ado::embedded {

const Translation& CompiledBatch::translation(const Statement& statement, SchemaSource& schema,
                                              std::uint64_t generation) {
  if (slots_.size() < batch->statementCount) slots_.resize(batch->statementCount);
  Slot& slot = slots_.at(statement.id);
  if (slot.generation != generation) {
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

namespace {

// An upper estimate of what a parsed batch holds, rewritten: its text twice (its own and the
// key's), its tokens, and for each token and statement a node and some SQLite text.
std::size_t footprint(const Batch& b) {
  return 2 * b.text.size() + b.tokens.size() * (sizeof(Token) + 256) +
         b.statementCount * (sizeof(Statement) + 512) + b.expressionCount * 256 + 1024;
}

}  // namespace

// A text is kept compiled from the second time it is sent: one-off statements (an insert with its
// own values) would only push the repeated ones out.
bool TranslationCache::keeps(std::string_view text) {
  if (text.size() > kMaxKeptText) return false;
  std::size_t h = std::hash<std::string_view>{}(text);
  if (seen_.count(h)) return true;
  if (seen_.size() >= 4096) seen_.clear();
  seen_.insert(h);
  return false;
}

void TranslationCache::keep(std::string_view text, const std::shared_ptr<CompiledBatch>& compiled) {
  const std::size_t bytes = footprint(*compiled->batch);
  if (bytes > kMaxHeldBytes) return;
  if (cache_.size() >= kMaxKept || held_ + bytes > kMaxHeldBytes) {
    cache_.clear();
    held_ = 0;
  }
  cache_.emplace(std::string(text), compiled);
  held_ += bytes;
}

std::shared_ptr<CompiledBatch> TranslationCache::compiled(std::string_view text) {
  auto it = cache_.find(text);
  if (it != cache_.end()) return it->second;
  const bool keep = keeps(text);
  auto compiled = std::make_shared<CompiledBatch>();
  compiled->batch = parseBatch(text);
  if (keep) this->keep(text, compiled);
  return compiled;
}

std::shared_ptr<CompiledBatch> TranslationCache::kept(std::string_view text) {
  auto it = cache_.find(text);
  if (it != cache_.end()) return it->second;
  if (!keeps(text)) return nullptr;
  auto compiled = std::make_shared<CompiledBatch>();
  compiled->batch = parseBatch(text);
  keep(text, compiled);
  return compiled;
}

const InsertShape* TranslationCache::shape(std::string_view key, std::uint64_t generation) const {
  auto it = shapes_.find(key);
  if (it == shapes_.end() || it->second.generation != generation) return nullptr;
  return &it->second;
}

void TranslationCache::learnShape(std::string_view key, InsertShape shape) {
  const std::size_t bytes = key.size() + shape.translation.sql.size();
  if (bytes > kMaxShapeBytes) return;
  // Shapes made for an older schema are of no more use.
  if (shapes_.size() >= kMaxShapes || shapesBytes_ + bytes > kMaxShapesBytes ||
      (!shapes_.empty() && shapes_.begin()->second.generation != shape.generation)) {
    shapes_.clear();
    shapesBytes_ = 0;
  }
  // Counted once more when a shape replaces one of its key: an upper estimate.
  shapesBytes_ += bytes;
  shapes_.insert_or_assign(std::string(key), std::move(shape));
}

}  // namespace tarn::ado::embedded
