// Text as the server compares and cuts it: by characters (UTF-8 code points), without regard
// to case and to trailing blanks, and LIKE with its [sets]. Used by the SQL functions, the
// collations and the reading of char(n) columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::ado::embedded {

// White space off both ends (as the server reads a number or a date from text).
std::string_view trimSpace(std::string_view s);
// Blanks off the end.
std::string_view rtrimBlanks(std::string_view s);
std::size_t codePointCount(std::string_view s);
// Byte offset of the k-th code point (or the end).
std::size_t byteOffset(std::string_view s, std::size_t k);
// Compares without regard to case and to trailing blanks: <0, 0, >0. ASCII folds A to Z; beyond
// it, letters of Latin-1, Latin Extended-A, Greek and Cyrillic fold to their small letter, as
// the server's case-blind collations take them ('ZOË' = 'zoë'); other characters compare by
// code point.
inline int textCompare(std::string_view a, std::string_view b);
// textCompare from byte i on, the bytes before it equal in both.
int textCompareFrom(std::string_view a, std::string_view b, std::size_t i);
// A character's small letter, as textCompare folds it.
char32_t foldCase(char32_t c);
// `s` with its letters made capitals (`upper`) or small letters, for the letters textCompare
// folds; other characters, and bytes that start no character, as they are.
std::string changeCase(std::string_view s, bool upper);
// SQL Server's LIKE: % and _, [abc], [a-c], [^x], without regard to case as textCompare folds it.
bool likeMatch(std::string_view pattern, std::string_view value, int escape = -1);
// Inline, as the collation calls it for every comparison of a sort: equal bytes are skipped here,
// what differs is decided by textCompareFrom.
inline int textCompare(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n && a.size() == b.size()) return 0;
  return textCompareFrom(a, b, i);
}

// A text value written into SQLite's text: quoted, or made from its bytes when it holds a NUL
// character (SQLite's tokenizer ends a literal there).
std::string textLiteral(std::string_view text);

}  // namespace tarn::ado::embedded
