// Text as the server compares and cuts it: by characters (UTF-8 code points), without regard
// to ASCII case and to trailing blanks, and LIKE with its [sets]. Used by the SQL functions, the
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
// Compares without regard to ASCII case and to trailing blanks: <0, 0, >0.
int textCompare(std::string_view a, std::string_view b);
// SQL Server's LIKE: % and _, [abc], [a-c], [^x], without regard to ASCII case.
bool likeMatch(std::string_view pattern, std::string_view value, int escape = -1);
// A text value written into SQLite's text: quoted, or made from its bytes when it holds a NUL
// character (SQLite's tokenizer ends a literal there).
std::string textLiteral(std::string_view text);

}  // namespace tarn::ado::embedded
