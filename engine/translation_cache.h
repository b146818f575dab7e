// Parsed batches kept by their text, with the SQLite text of each of their statements and
// expressions kept for the schema it was rewritten against: a text sent again is neither parsed
// nor rewritten again until a table changes. Only small texts are kept, and only so many bytes of
// them: a long batch is read a statement at a time instead. Also the SQLite text of INSERT ...
// VALUES statements by their shape (their tokens, the literals left out), so that a run of inserts
// differing only in their values is rewritten once. Owned by the session; one per connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ast.h"
#include "engine/rewriter.h"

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

// The SQLite text of an INSERT ... VALUES whose every literal is one of its values, bound in the
// order they stand (as bare '?', or as :__lit1, :__lit2, ... beside variables).
struct InsertShape {
  std::uint64_t generation = 0;
  Translation translation;
  std::string table;
};

class TranslationCache {
 public:
  // A text longer than this is never kept whole.
  static constexpr std::size_t kMaxKeptText = 64 * 1024;
  // What the kept batches may hold in all, as heldBytes() counts it.
  static constexpr std::size_t kMaxHeldBytes = 16 * 1024 * 1024;
  static constexpr std::size_t kMaxKept = 256;
  static constexpr std::size_t kMaxShapes = 256;
  // A shape's key and SQLite text, at most: a VALUES list of 1000 rows of a few columns fits.
  static constexpr std::size_t kMaxShapeBytes = 512 * 1024;
  // What the shapes may hold in all.
  static constexpr std::size_t kMaxShapesBytes = 8 * 1024 * 1024;

  // The batch of `text`, parsed now or earlier. Raises DatabaseError as parseBatch does.
  std::shared_ptr<CompiledBatch> compiled(std::string_view text);
  // The batch of `text` when it is kept or is to be kept now (sent before, small enough); else
  // null, and the caller reads it a statement at a time.
  std::shared_ptr<CompiledBatch> kept(std::string_view text);

  // What the kept batches hold: their texts, tokens and statements, as an upper estimate.
  std::size_t heldBytes() const { return held_; }
  std::size_t keptCount() const { return cache_.size(); }

  // The shape of an insert, kept for the schema `generation`; null when unknown.
  const InsertShape* shape(std::string_view key, std::uint64_t generation) const;
  void learnShape(std::string_view key, InsertShape shape);

 private:
  // Whether a text is kept when parsed now; notes it as sent otherwise.
  bool keeps(std::string_view text);
  void keep(std::string_view text, const std::shared_ptr<CompiledBatch>& compiled);

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<CompiledBatch>, TextHash, std::equal_to<>> cache_;
  std::unordered_set<std::size_t> seen_;
  std::size_t held_ = 0;
  std::unordered_map<std::string, InsertShape, TextHash, std::equal_to<>> shapes_;
  std::size_t shapesBytes_ = 0;
};

}  // namespace tarn::ado::embedded
