// Turns the text of a T-SQL batch into its statements: the batch is split into statements on
// tokens, and each becomes the node of its kind. Used by the translation cache and the session.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/ado/provider.h"
#include "engine/ast.h"

namespace tarn::ado::embedded {

// Raises DatabaseError for a syntax error or a construct the engine does not run.
std::unique_ptr<Batch> parseBatch(std::string_view text);

// A batch read one statement at a time: each is lexed and parsed only when asked for, so that the
// reader holds the batch's text (its caller's, which must outlive it) and the tokens of about one
// statement. It parses what parseBatch would, in the same order, but a fault is raised only when
// the statement holding it is reached: checkBatch tells first whether there is one.
class StatementReader {
 public:
  explicit StatementReader(std::string_view text);
  // Reads the text of `source` in parts, holding it from about the statement it is at on.
  explicit StatementReader(TextSource& source);

  // The next statement, nested ones within it, as a batch of its own: its tokens (ranges counted
  // from the statement's first token, the End token last), the one statement, its ids from 0.
  // Null at the end of the batch.
  std::unique_ptr<Batch> next();
  // Parses the next statement without its queries, data changes and expressions (as Parser's
  // checkOnly) and lets it go; false at the end of the batch.
  bool check();

  // When the next statement is an INSERT: its tokens, else empty. The caller may run it from
  // them and skip() it, or read it with next().
  std::span<const Token> peekInsert();
  void skip(std::size_t count);

  // After a fault: reads the rest of the text, raising the first fault of its tokens if any.
  void lexRest();
  bool lexFailed() const { return lexFailed_; }

 private:
  // At least `count` tokens held, the End token or the stand-in for the unread rest included.
  void fill(std::size_t count);
  void skipSemicolons();

  void compact();
  // More of the source's text, that from offset `keep` on kept.
  void moreText(std::size_t keep);

  Batch window_;  // the tokens read: those from head_ on not handed out yet
  std::size_t head_ = 0;
  Lexer lexer_;
  TextSource* source_ = nullptr;
  std::string part_;  // the text held, when read from a source
  bool complete_ = false;
  bool first_ = true;
  bool lexFailed_ = false;
  std::size_t want_;
};

// Raises what parseBatch raises for `text`, keeping nothing of it; the number of statements.
std::size_t checkBatch(std::string_view text);
std::size_t checkBatch(TextSource& source);

}  // namespace tarn::ado::embedded
