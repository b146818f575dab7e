// Keeping passwords out of what the programs show: every message, log line and page that may
// carry a connection string (or a driver's text that quotes one) passes through maskPasswords
// before it leaves the program.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace tarn::runtime {

// `text` with the value of every PWD=... and Password=... pair (keys in any case, blanks around
// '=' allowed, the key itself possibly quoted) replaced by "***". A value ends as a connection
// string reads it: a braced {...} value at its closing brace ('}}' inside is one brace), a quoted
// '...' or "..." value at its closing quote (doubled inside), one quoted with escaped quotes
// (\"...\", in JSON) at its closing \", any other at ';', at the end of the line, or at a quote
// that ends a quoted connection string in a message (one followed by a blank, punctuation or the
// end; a quote followed by a letter or digit, or doubled, is the password's own). Whatever
// follows a closing brace or quote before the next separator is taken with the value. An empty
// value is left empty.
std::string maskPasswords(std::string_view text);

// While alive, what is written to `stream` reaches its own buffer through maskPasswords, a line
// at a time (or what is there when the stream is flushed, so progress lines still show at once).
// A program's main puts its standard error (and any other stream of messages) under one.
class MaskedPasswords {
 public:
  explicit MaskedPasswords(std::ostream& stream);
  ~MaskedPasswords();
  MaskedPasswords(const MaskedPasswords&) = delete;
  MaskedPasswords& operator=(const MaskedPasswords&) = delete;

 private:
  class Buffer;
  std::ostream& stream_;
  std::unique_ptr<Buffer> buffer_;
  std::streambuf* original_;
};

}  // namespace tarn::runtime
