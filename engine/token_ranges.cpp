/*
 * Walks a run of tokens by index to pair parentheses and CASE with END and to cut a list at its
 * outer commas. The matchers return the index of the closing token, so a loop that assigns it to
 * its own index resumes just after the group.
 */
#include "engine/token_ranges.h"

#include "engine/errors.h"

namespace tarn::ado::embedded {

std::size_t matchParen(const std::vector<Token>& t, std::size_t open, std::size_t end) {
  int depth = 0;
  for (std::size_t i = open; i < end; ++i) {
    if (t[i].isOp("("))
      ++depth;
    else if (t[i].isOp(")")) {
      if (--depth == 0) return i;
    }
  }
  throw syntaxNear(tokenDisplay(t[open]));
}

std::size_t matchCase(const std::vector<Token>& t, std::size_t start, std::size_t end) {
  int depth = 0;
  for (std::size_t i = start; i < end; ++i) {
    if (t[i].isWord("CASE"))
      ++depth;
    else if (t[i].isWord("END")) {
      if (--depth == 0) return i;
    } else if (t[i].isOp("(")) {
      // A CASE inside the parentheses is passed over whole and never touches this depth.
      i = matchParen(t, i, end);
    }
  }
  throw syntaxNear("CASE");
}

std::vector<Range> splitCommas(const std::vector<Token>& t, std::size_t b, std::size_t e) {
  std::vector<Range> out;
  std::size_t start = b;
  for (std::size_t i = b; i < e; ++i) {
    if (t[i].isOp("("))
      i = matchParen(t, i, e);
    else if (t[i].isWord("CASE"))
      i = matchCase(t, i, e);
    else if (t[i].isOp(",")) {
      out.push_back({start, i});
      start = i + 1;
    }
  }
  // The last piece is added even when empty, so an empty range yields one empty piece.
  out.push_back({start, e});
  return out;
}

}  // namespace tarn::ado::embedded
