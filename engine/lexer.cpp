/*
 * Splits T-SQL text into tokens in one forward scan, and sorts bare words into keywords, statement
 * starters and operands for the parser. Lexer::next passes over space and comments, picks the
 * token's kind from its first characters and copies its text out. It scans with a local index and
 * stores that in i_ once the token is settled, so when a part of a longer text ends too soon it
 * raises NeedMoreText and the same token can be read afresh after more(). The word tests further
 * down take finished tokens and look their upper-cased text up in fixed sets.
 */
#include "engine/lexer.h"

#include <cctype>
#include <unordered_set>

#include "common/runtime/conversions.h"
#include "engine/errors.h"

namespace tarn::ado::embedded {

namespace {

// Character classes of ASCII, whatever the locale; every byte from 0x80 up is a name's.
enum : unsigned char { kSpace = 1, kDigit = 2, kAlpha = 4, kHex = 8 };
struct Classes {
  unsigned char of[256] = {};
  constexpr Classes() {
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[static_cast<unsigned char>(c)] = kSpace;
    for (int c = '0'; c <= '9'; ++c) of[c] = kDigit | kHex;
    for (int c = 'a'; c <= 'z'; ++c) of[c] = kAlpha;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = kAlpha;
    // These letters already carry kAlpha, so the hex bit is added with |=. The order matters: run
    // before the two loops above, their plain assignments would wipe it.
    for (int c = 'a'; c <= 'f'; ++c) of[c] |= kHex;
    for (int c = 'A'; c <= 'F'; ++c) of[c] |= kHex;
  }
};
constexpr Classes kClasses;

bool isSpace(unsigned char c) {
  return kClasses.of[c] & kSpace;
}
bool isDigit(unsigned char c) {
  return kClasses.of[c] & kDigit;
}
bool isHexDigit(unsigned char c) {
  return kClasses.of[c] & kHex;
}
// Bytes from 0x80 up keep a multi-byte UTF-8 letter whole inside a name. '$' and '@' may only
// follow a first character: a leading '@' makes a variable, and next refuses a leading '$'.
bool isNameStart(unsigned char c) {
  return (kClasses.of[c] & kAlpha) || c == '_' || c == '#' || c >= 0x80;
}
bool isNameChar(unsigned char c) {
  return (kClasses.of[c] & (kAlpha | kDigit)) || c == '_' || c == '#' || c == '$' || c == '@' ||
         c >= 0x80;
}

// Reads a quoted run that starts just after its opening character and ends at `close`, a doubled
// `close` standing for one; `i` is left after the closing character. The server words an unclosed
// name exactly like an unclosed string.
void readQuoted(std::string_view s, std::size_t& i, char close, std::string& value) {
  value.clear();
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t at = s.find(close, i);
    if (at == std::string_view::npos) {
      value.append(s.substr(i));
      i = n;
      break;
    }
    value.append(s.substr(i, at - i));
    // For the source 'it''s' the first find stops after it, the pair adds one quote and the scan
    // goes on with s, giving it's. When the closing character is the last one of a part, its twin
    // may still come; next asks for more text before it takes such a token.
    if (at + 1 < n && s[at + 1] == close) {
      value += close;
      i = at + 2;
      continue;
    }
    i = at + 1;
    return;
  }
  throw statementError(105, "Unclosed quotation mark after the character string '" + value + "'.",
                       "42000");
}

}  // namespace

// A bracketed [from] has kind Name and does not match, so it cannot pass for the keyword.
bool Token::isWord(std::string_view w) const {
  return kind == TokenKind::Word && runtime::equalsNoCase(text, w);
}

bool Lexer::next(Token& t) {
  const std::string_view s = s_;
  std::size_t i = i_;
  const std::size_t n = s.size();
  // Callers reuse one Token, and only an N'...' string sets this flag, so it has to be cleared for
  // the others.
  t.national = false;
  // An unclosed quotation reaching the end of a part may close further on.
  auto quoted = [this](std::string_view s, std::size_t& i, char close, std::string& value) {
    if (last_) return readQuoted(s, i, close, value);
    try {
      readQuoted(s, i, close, value);
    } catch (const DatabaseError&) {
      throw NeedMoreText{};
    }
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      // Block comments nest in T-SQL.
      int depth = 0;
      while (i < n) {
        if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
          --depth;
          i += 2;
          if (depth == 0) break;
        } else {
          ++i;
        }
      }
      if (depth != 0) {
        if (!last_) throw NeedMoreText{};
        // The position moves to the end of the text before the error is raised, so a further call
        // finds only the end instead of the same comment.
        i_ = i;
        throw statementError(113, "Missing end comment mark '*/'.", "42000");
      }
      continue;
    }
    // Taken before the N of N'...' is stepped over, and relative to the current part until base_
    // is added below.
    t.offset = i;
    // This test has to come before the one for names, or the N of N'abc' would be read as a word
    // of its own.
    if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'')) {
      if (c != '\'') {
        t.national = true;
        ++i;
      }
      ++i;
      t.kind = TokenKind::String;
      quoted(s, i, '\'', t.text);
    } else if (c == '[') {
      ++i;
      t.kind = TokenKind::Name;
      quoted(s, i, ']', t.text);
    } else if (c == '"') {
      ++i;
      t.kind = TokenKind::Name;
      quoted(s, i, '"', t.text);
    } else if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      i += 2;
      std::size_t start = i;
      while (i < n && isHexDigit(static_cast<unsigned char>(s[i]))) ++i;
      t.kind = TokenKind::Hex;
      t.text.assign(s.substr(start, i - start));
      // The digits must end at something that cannot continue a name: 0x1G is refused with 0x1G
      // quoted back, while 0x alone is a token with empty text.
      if (i < n && isNameChar(static_cast<unsigned char>(s[i])))
        throw statementError(
            102,
            "Incorrect syntax near '" + std::string(s.substr(t.offset, i + 1 - t.offset)) + "'.",
            "42000");
    } else if (isDigit(c) ||
               (c == '.' && i + 1 < n && isDigit(static_cast<unsigned char>(s[i + 1])))) {
      std::size_t start = i;
      while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i < n && s[i] == '.') {
        ++i;
        while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t save = i;
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        // An exponent counts only with a digit in it. In 1e+x the scan returns to the e, so the
        // number is 1 and the e is read next as a word.
        if (i < n && isDigit(static_cast<unsigned char>(s[i]))) {
          while (i < n && isDigit(static_cast<unsigned char>(s[i]))) ++i;
        } else {
          i = save;
        }
      }
      t.kind = TokenKind::Number;
      t.text.assign(s.substr(start, i - start));
    } else if (c == '@') {
      std::size_t start = i;
      ++i;
      if (i < n && s[i] == '@') ++i;
      while (i < n && isNameChar(static_cast<unsigned char>(s[i]))) ++i;
      t.kind = TokenKind::Variable;
      t.text.assign(s.substr(start, i - start));
    } else if (isNameStart(c)) {
      std::size_t start = i;
      while (i < n && isNameChar(static_cast<unsigned char>(s[i]))) ++i;
      t.kind = TokenKind::Word;
      t.text.assign(s.substr(start, i - start));
    } else {
      t.kind = TokenKind::Op;
      if (i + 1 < n) {
        std::string_view two = s.substr(i, 2);
        // Pairs are tried before single characters, or <= would come out as < and =. A '!' is
        // valid in a pair only, as it is missing from kSingle.
        if (two == "<=" || two == ">=" || two == "<>" || two == "!=" || two == "!<" ||
            two == "!>") {
          t.text.assign(two);
          if (!last_ && i + 2 >= n) throw NeedMoreText{};
          t.offset += base_;
          i_ = i + 2;
          return true;
        }
      }
      static constexpr std::string_view kSingle = "(),.;+-*/%=<>&|^~";
      if (kSingle.find(static_cast<char>(c)) == std::string_view::npos)
        throw statementError(
            102, "Incorrect syntax near '" + std::string(1, static_cast<char>(c)) + "'.", "42000");
      t.text.assign(1, static_cast<char>(c));
      ++i;
    }
    // A token is taken once two characters after it are known: the most it looks ahead.
    if (!last_ && i + 2 >= n) throw NeedMoreText{};
    t.offset += base_;
    i_ = i;
    return true;
  }
  // Nothing but space and comments was left in this part, which does not yet mean the text is
  // over. i_ stays where it was, and they are passed over again once more text is there.
  if (!last_) throw NeedMoreText{};
  i_ = n;
  t.kind = TokenKind::End;
  t.text.clear();
  t.offset = base_ + n;
  return false;
}

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  // A guess of one token for four characters, to spare most regrowth: 400 characters reserve 104
  // places.
  out.reserve(s.size() / 4 + 4);
  Lexer lexer(s);
  Token t;
  while (lexer.next(t)) out.push_back(std::move(t));
  // The call that returned false filled t with the End token, which goes in last as the mark the
  // parser stops at.
  out.push_back(std::move(t));
  return out;
}

std::string tokenDisplay(const Token& t) {
  switch (t.kind) {
    case TokenKind::String:
      return t.text;
    case TokenKind::Hex:
      // The lexer dropped the prefix from the text, so it is put back for the message.
      return "0x" + t.text;
    case TokenKind::End:
      return "";
    default:
      return t.text;
  }
}

// ---- word classes ---------------------------------------------------------------------------

namespace {

// Upper-cases a short word into `buf` for a set lookup; empty when too long to be a keyword.
std::string_view upperWord(std::string_view w, char (&buf)[32]) {
  // A word of 32 or more characters gives an empty view, which is in neither set. The view
  // returned otherwise points into buf and is good only as long as the caller's buffer.
  if (w.size() >= sizeof buf) return {};
  for (std::size_t i = 0; i < w.size(); ++i)
    buf[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[i])));
  return {buf, w.size()};
}

// Words that stay keywords in the rewritten text; every other bare word is a name and is quoted.
const std::unordered_set<std::string_view>& keywords() {
  // Entries must be upper case and under 32 characters, since a lookup goes through upperWord.
  static const std::unordered_set<std::string_view> k = {
      "SELECT",   "FROM",    "WHERE",       "AND",        "OR",           "NOT",      "NULL",
      "IS",       "IN",      "LIKE",        "BETWEEN",    "EXISTS",       "AS",       "ON",
      "JOIN",     "INNER",   "LEFT",        "RIGHT",      "OUTER",        "FULL",     "CROSS",
      "GROUP",    "BY",      "ORDER",       "HAVING",     "ASC",          "DESC",     "DISTINCT",
      "ALL",      "UNION",   "EXCEPT",      "INTERSECT",  "CASE",         "WHEN",     "THEN",
      "ELSE",     "END",     "INSERT",      "INTO",       "VALUES",       "UPDATE",   "SET",
      "DELETE",   "TOP",     "PERCENT",     "ESCAPE",     "COLLATE",      "DEFAULT",  "ANY",
      "SOME",     "WITH",    "OPTION",      "FOR",        "TIES",         "CREATE",   "DROP",
      "ALTER",    "TABLE",   "PROCEDURE",   "PROC",       "IF",           "BEGIN",    "EXEC",
      "EXECUTE",  "DECLARE", "RETURN",      "PRINT",      "TRUNCATE",     "WHILE",    "COMMIT",
      "ROLLBACK", "TRAN",    "TRANSACTION", "OUTPUT",     "OUT",          "INDEX",    "UNIQUE",
      "PRIMARY",  "KEY",     "CONSTRAINT",  "CLUSTERED",  "NONCLUSTERED", "IDENTITY", "CHECK",
      "NOCHECK",  "ADD",     "FOREIGN",     "REFERENCES", "GOTO",         "USE",      "GRANT",
      "REVOKE",   "DENY",    "RAISERROR",   "FETCH",      "OPEN",         "CLOSE",    "DEALLOCATE",
      "CURSOR",   "VIEW"};
  return k;
}

}  // namespace

bool isKeyword(const Token& t) {
  if (t.kind != TokenKind::Word) return false;
  char buf[32];
  return keywords().count(upperWord(t.text, buf)) > 0;
}

// Words that begin a new statement wherever they stand outside parentheses.
bool startsStatementAlways(const Token& t) {
  // SELECT and SET are left out because they also stand inside a statement, as in INSERT ...
  // SELECT and UPDATE ... SET. Parser::statementEnd judges those two by what came before them.
  static const std::unordered_set<std::string_view> k = {
      "INSERT",   "UPDATE", "DELETE",    "CREATE",   "DROP",    "ALTER",  "IF",
      "ELSE",     "BEGIN",  "EXEC",      "EXECUTE",  "DECLARE", "RETURN", "PRINT",
      "TRUNCATE", "WHILE",  "COMMIT",    "ROLLBACK", "GOTO",    "USE",    "GRANT",
      "REVOKE",   "DENY",   "RAISERROR", "FETCH",    "OPEN",    "CLOSE",  "DEALLOCATE"};
  if (t.kind != TokenKind::Word) return false;
  char buf[32];
  return k.count(upperWord(t.text, buf)) > 0;
}

bool isOperandToken(const Token& t) {
  switch (t.kind) {
    case TokenKind::Name:
    case TokenKind::String:
    case TokenKind::Number:
    case TokenKind::Hex:
    case TokenKind::Variable:
      return true;
    case TokenKind::Word:
      // NULL is in the keyword set and yet is a value, so it is let in by name.
      return !isKeyword(t) || t.isWord("NULL");
    default:
      return false;
  }
}

}  // namespace tarn::ado::embedded
