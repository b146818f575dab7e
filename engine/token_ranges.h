// Finding structure in a run of tokens: the parenthesis that closes an opening one, the END of a
// CASE, the commas and words that stand outside both. Used by the parser.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/ast.h"
#include "engine/lexer.h"

namespace tarn::ado::embedded {

// The ')' closing the '(' at `open`, before `end`. Raises a syntax error when there is none.
std::size_t matchParen(const std::vector<Token>& tokens, std::size_t open, std::size_t end);
// The END closing the CASE at `start`, before `end`. Raises a syntax error when there is none.
std::size_t matchCase(const std::vector<Token>& tokens, std::size_t start, std::size_t end);
// [b, e) split at the commas outside parentheses and CASE.
std::vector<Range> splitCommas(const std::vector<Token>& tokens, std::size_t b, std::size_t e);

// The first token in [b, e) outside parentheses and CASE that `pred` accepts, or e.
template <class Pred>
std::size_t findTop(const std::vector<Token>& tokens, std::size_t b, std::size_t e, Pred pred) {
  for (std::size_t i = b; i < e; ++i) {
    if (tokens[i].isOp("(")) {
      i = matchParen(tokens, i, e);
      continue;
    }
    if (tokens[i].isWord("CASE")) {
      i = matchCase(tokens, i, e);
      continue;
    }
    if (pred(tokens[i])) return i;
  }
  return e;
}

}  // namespace tarn::ado::embedded
