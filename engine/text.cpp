#include "engine/text.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/runtime/conversions.h"

namespace tarn::ado::embedded {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string_view rtrimBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::size_t byteOffset(std::string_view s, std::size_t k) {
  std::size_t i = 0, seen = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == k) return i;
      ++seen;
    }
    ++i;
  }
  return s.size();
}

namespace {

// The code point at s[i], moving i past it; a byte that starts no valid sequence stands for
// itself, taken where no character is (U+DC80 to U+DCFF), so that it never folds.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  auto invalid = [&] {
    ++i;
    return lead < 0x80 ? char32_t{lead} : char32_t{0xDC00u + lead};
  };
  if (extra == 0 || i + extra >= s.size()) return invalid();
  char32_t cp = lead & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return invalid();
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// The rest of two texts, from a code point on, compared one folded code point at a time.
int compareFolded(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = foldCase(nextCodePoint(a, i)), y = foldCase(nextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  return j < b.size() ? -1 : 0;
}

}  // namespace

namespace {

// A small letter's capital, for the letters foldCase folds (foldCase of it gives c back).
char32_t capitalOf(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  if (c >= 0xE0 && c <= 0xFE) return c == 0xF7 ? c : c - 0x20;
  if (c == 0xFF) return 0x178;
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return c & ~char32_t{1};
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 ? c : c - 1;
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

void appendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string changeCase(std::string_view s, bool upper) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      out += static_cast<char>(upper ? capitalOf(lead) : foldCase(lead));
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = nextCodePoint(s, i);
    const char32_t changed = upper ? capitalOf(c) : foldCase(c);
    // Every letter changed lies below U+0800; anything else is copied as it was written.
    if (changed == c)
      out.append(s.substr(start, i - start));
    else
      appendCodePoint(out, changed);
  }
  return out;
}

char32_t foldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  // Latin-1: À to Þ but ×.
  if (c >= 0xC0 && c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
  if (c == 0x178) return 0xFF;  // Ÿ
  // Latin Extended-A: capitals and small letters in pairs, the capital first (by even code point
  // below İ and from Ŋ on, by odd code point from Ĺ to Ň and from Ź to Ž).
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 ? c + 1 : c;
  // Greek and Cyrillic capitals.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

int textCompareFrom(std::string_view a, std::string_view b, std::size_t i) {
  const std::size_t n = std::min(a.size(), b.size());
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // A blank against another character: the side whose rest is blanks alone has ended.
    if (x == ' ' && rtrimBlanks(a.substr(i)).empty()) return -1;
    if (y == ' ' && rtrimBlanks(b.substr(i)).empty()) return 1;
    if ((x | y) < 0x80) {
      const int fx = x >= 'A' && x <= 'Z' ? x + 0x20 : x;
      const int fy = y >= 'A' && y <= 'Z' ? y + 0x20 : y;
      if (fx != fy) return fx < fy ? -1 : 1;
      continue;
    }
    // A character beyond ASCII: the rest compares folded, from the start of that character
    // (the bytes before it are the same in both), without its trailing blanks.
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
    return compareFolded(rtrimBlanks(a.substr(i)), rtrimBlanks(b.substr(i)));
  }
  // One is the start of the other: the longer is greater unless the rest is blanks.
  if (a.size() == b.size()) return 0;
  if (a.size() > b.size()) return rtrimBlanks(a.substr(n)).empty() ? 0 : 1;
  return rtrimBlanks(b.substr(n)).empty() ? 0 : -1;
}

namespace {

// Where a character stands in the order of the server's case-blind collations, which [a-c] ranges
// follow: blanks and punctuation, then digits, then letters without regard to case, then the
// rest by code point.
int collationRank(unsigned char ch) {
  if (std::isdigit(ch)) return 200 + (ch - '0');
  if (std::isalpha(ch)) return 300 + (std::tolower(ch) - 'a');
  if (ch < 0x80) return ch;
  return 400 + ch;
}

}  // namespace

bool likeMatch(std::string_view p, std::string_view v, int escape) {
  auto lower = [](char ch) { return std::tolower(static_cast<unsigned char>(ch)); };
  auto rank = [](char ch) { return collationRank(static_cast<unsigned char>(ch)); };
  // A '[' that no ']' closes matches nothing.
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (escape >= 0 && static_cast<unsigned char>(p[k]) == escape) {
      ++k;
    } else if (p[k] == '[') {
      const std::size_t close = p.find(']', k + 2);
      if (close == std::string_view::npos) return false;
      k = close;
    }
  }
  auto continuation = [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; };
  // The character at p[pi] is the one at value[vi] but for case, as the collation folds it: true,
  // with both moved past it.
  auto same = [&](std::size_t& pi, std::string_view value, std::size_t& vi) {
    if (static_cast<unsigned char>(p[pi]) < 0x80 && static_cast<unsigned char>(value[vi]) < 0x80) {
      if (lower(p[pi]) != lower(value[vi])) return false;
      ++pi;
      ++vi;
      return true;
    }
    std::size_t i = pi, j = vi;
    if (foldCase(nextCodePoint(p, i)) != foldCase(nextCodePoint(value, j))) return false;
    pi = i;
    vi = j;
    return true;
  };
  // '_' and a [set] stand for one character, which may take several bytes.
  auto charLength = [&](std::string_view value, std::size_t at) {
    std::size_t n = 1;
    while (at + n < value.size() && continuation(value[at + n])) ++n;
    return n;
  };
  // Iterative matcher with backtracking to the last '%'.
  auto match = [&](std::string_view value) {
    std::size_t pi = 0, vi = 0, starP = std::string_view::npos, starV = 0;
    while (vi < value.size()) {
      // The value's trailing blanks need no match of their own.
      if (pi == p.size() && rtrimBlanks(value.substr(vi)).empty()) return true;
      bool advanced = false;
      if (pi < p.size()) {
        char pc = p[pi];
        if (escape >= 0 && static_cast<unsigned char>(pc) == escape && pi + 1 < p.size()) {
          std::size_t next = pi + 1;
          if (same(next, value, vi)) {
            pi = next;
            advanced = true;
          }
        } else if (pc == '%') {
          starP = ++pi;
          starV = vi;
          continue;
        } else if (pc == '_') {
          ++pi;
          vi += charLength(value, vi);
          advanced = true;
        } else if (pc == '[') {
          std::size_t close = p.find(']', pi + 2);
          if (close != std::string_view::npos) {
            std::string_view set = p.substr(pi + 1, close - pi - 1);
            bool negate = !set.empty() && set[0] == '^';
            if (negate) set.remove_prefix(1);
            bool in = false;
            std::size_t length = charLength(value, vi);
            if (length > 1) {
              std::size_t at = vi;
              const char32_t folded = foldCase(nextCodePoint(value, at));
              for (std::size_t k = 0; k < set.size() && !in;)
                in = foldCase(nextCodePoint(set, k)) == folded;
            } else {
              int ch = lower(value[vi]);
              for (std::size_t k = 0; k < set.size(); ++k) {
                if (k + 2 < set.size() && set[k + 1] == '-') {
                  const int r = rank(value[vi]);
                  if (r >= rank(set[k]) && r <= rank(set[k + 2])) in = true;
                  k += 2;
                } else if (lower(set[k]) == ch) {
                  in = true;
                }
              }
            }
            if (in != negate) {
              pi = close + 1;
              vi += length;
              advanced = true;
            }
          } else if (same(pi, value, vi)) {
            advanced = true;
          }
        } else if (same(pi, value, vi)) {
          advanced = true;
        }
      }
      if (advanced) continue;
      if (starP == std::string_view::npos) return false;
      pi = starP;
      do {
        vi = ++starV;
      } while (vi < value.size() && continuation(value[vi]));
    }
    while (pi < p.size() && p[pi] == '%') ++pi;
    return pi == p.size();
  };
  if (match(v)) return true;
  std::string_view trimmed = rtrimBlanks(v);
  return trimmed.size() != v.size() && match(trimmed);
}

std::string textLiteral(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return runtime::sqlLiteral(text);
  runtime::Bytes bytes(text.begin(), text.end());
  return "CAST(X'" + runtime::hexText(bytes) + "' AS TEXT)";
}

}  // namespace tarn::ado::embedded
