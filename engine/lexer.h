// Splits T-SQL text into tokens for the embedded engine's parser. The parser reads statements
// from these tokens only, so nothing inside a string literal or a bracketed name is ever touched.
// Used by the parser; the session names tokens in its messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ado::embedded {

enum class TokenKind {
  Word,      // bare name or keyword
  Name,      // [bracketed] or "quoted" name; text holds the name itself
  String,    // '...' or N'...'; text holds the value, quotes undoubled
  Number,    // 12, 1.5, 2e3
  Hex,       // 0x... ; text holds the digits only (may be empty)
  Variable,  // @name or @@name, text as written
  Op,        // operators and punctuation: ( ) , . ; + - * / % = < > <= >= <> != !< !> & | ^ ~
  End,
};

// Tokens [begin, end) of a batch.
struct Range {
  std::size_t begin = 0, end = 0;
  bool empty() const { return end <= begin; }
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;
  std::size_t offset = 0;  // where the token starts in the statement text
  bool national = false;   // N'...'

  bool isWord(std::string_view w) const;  // a bare word, compared without regard to case
  bool isOp(std::string_view op) const { return kind == TokenKind::Op && text == op; }
};

// Reads the tokens of a text one at a time, from any offset where a token (or the space before
// one) starts. Raises DatabaseError (statement error) for an unclosed quotation mark, bracket or
// comment, when it reaches it.
class Lexer {
 public:
  explicit Lexer(std::string_view text, std::size_t from = 0) : s_(text), i_(from) {}
  // The next token into `t`; false (and `t` the End token) at the end of the text. When the text
  // is only a part (see more()), raises NeedMoreText instead of deciding on a token that might
  // go on past it.
  bool next(Token& t);
  // Where the next token is looked for, counted from the start of the whole text.
  std::size_t position() const { return base_ + i_; }
  // Goes on in a part of a longer text: `text` starts at offset `base` of the whole, holds the
  // position, and is the rest of the whole when `last`.
  void more(std::string_view text, std::size_t base, bool last) {
    i_ = base_ + i_ - base;
    s_ = text;
    base_ = base;
    last_ = last;
  }

 private:
  std::string_view s_;
  std::size_t i_;
  std::size_t base_ = 0;
  bool last_ = true;
};

// Raised by Lexer::next when the part of the text it has does not decide the next token.
struct NeedMoreText {};

// Every token of a text, the End token last. Raises as Lexer does.
std::vector<Token> tokenize(std::string_view text);

// The token as SQL Server would quote it back in a message ("Incorrect syntax near 'X'.").
std::string tokenDisplay(const Token& token);

// A word that stays a keyword in the rewritten text; every other bare word is a name.
bool isKeyword(const Token& token);
// A word that begins a new statement wherever it stands outside parentheses.
bool startsStatementAlways(const Token& token);
// A token that is a value by itself: a literal, a name, a variable or NULL.
bool isOperandToken(const Token& token);

}  // namespace tarn::ado::embedded
