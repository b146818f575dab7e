// Masking the values of password pairs in free text.
#include "common/runtime/passwords.h"

#include <array>
#include <cctype>
#include <mutex>
#include <streambuf>

namespace tarn::runtime {

namespace {

bool isWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The length of a password key starting at `at` ("PWD" or "Password", any case), or 0.
std::size_t keyAt(std::string_view text, std::size_t at) {
  static constexpr std::array<std::string_view, 2> keys = {"password", "pwd"};
  for (std::string_view key : keys) {
    if (text.size() - at < key.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < key.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(text[at + k])) == key[k];
    if (same && (at + key.size() == text.size() || !isWordChar(text[at + key.size()])))
      return key.size();
  }
  return 0;
}

// Whether what stands at `at` (just after a quote or a closing brace) ends a value in a message:
// the end of the text, a blank, a separator or closing mark, another quote or an escape. A quote
// followed by a letter or a digit is a character of the password itself ("se"cret", "it's").
bool endsValueAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const char c = text[at];
  return std::isspace(static_cast<unsigned char>(c)) != 0 ||
         std::string_view(",.;:)]}>\\\"'").find(c) != std::string_view::npos;
}

// Where a plain value's piece starting at `from` ends: at ';' or the end of the line, or at a
// quote that closes the text quoting it (one followed by what ends a value; a doubled quote
// stands for itself). A quote escaped with a backslash (\" in JSON) ends it before the backslash.
std::size_t pieceEnd(std::string_view text, std::size_t from) {
  for (std::size_t j = from; j < text.size(); ++j) {
    const char c = text[j];
    if (c == ';' || c == '\r' || c == '\n') return j;
    if (c != '"' && c != '\'') continue;
    const bool escaped = j > from && text[j - 1] == '\\';
    if (!escaped && j + 1 < text.size() && text[j + 1] == c) {
      ++j;
      continue;
    }
    if (!endsValueAt(text, j + 1)) continue;
    return escaped ? j - 1 : j;
  }
  return text.size();
}

// Where a plain value starting at `from` ends. A word without '=' after its ';' is no pair of a
// connection string but the rest of a password that holds ';' and was given unbraced: it goes
// with the value.
std::size_t plainEnd(std::string_view text, std::size_t from) {
  std::size_t end = pieceEnd(text, from);
  while (end < text.size() && text[end] == ';') {
    const std::size_t next = pieceEnd(text, end + 1);
    const std::string_view word = text.substr(end + 1, next - end - 1);
    if (word.find('=') != std::string_view::npos ||
        word.find_first_not_of(" \t") == std::string_view::npos)
      break;
    end = next;
  }
  return end;
}

// Where the value starting at `v` ends (one past its last character).
std::size_t valueEnd(std::string_view text, std::size_t v) {
  const auto lineEnd = [&](std::size_t from) {
    const std::size_t e = text.find_first_of("\r\n", from);
    return e == std::string_view::npos ? text.size() : e;
  };
  // A braced or quoted value with more after its close than a separator ("{ab}cd}" where "ab}cd"
  // was meant): what follows, up to where a plain value would end, is taken as part of it.
  const auto closedAt = [&](std::size_t close) {
    return endsValueAt(text, close) ? close : plainEnd(text, close);
  };
  if (v >= text.size()) return v;
  const char open = text[v];
  if (open == '{') {
    for (std::size_t j = v + 1; j < text.size(); ++j) {
      if (text[j] != '}') continue;
      if (j + 1 < text.size() && text[j + 1] == '}') {
        ++j;
        continue;
      }
      return closedAt(j + 1);
    }
    return lineEnd(v);  // never closed: everything up to the end of the line may be the password
  }
  if (open == '\'' || open == '"') {
    // A quote doubled inside stands for itself.
    for (std::size_t j = v + 1; j < text.size(); ++j) {
      if (text[j] != open) continue;
      if (j + 1 < text.size() && text[j + 1] == open) {
        ++j;
        continue;
      }
      return closedAt(j + 1);
    }
    return lineEnd(v);
  }
  // A quoted value inside a text that is itself quoted with escapes (JSON, a C string): \"...\".
  if (open == '\\' && v + 1 < text.size() && (text[v + 1] == '"' || text[v + 1] == '\'')) {
    const char quote[] = {'\\', text[v + 1], '\0'};
    const std::size_t close = text.find(quote, v + 2);
    return close == std::string_view::npos ? lineEnd(v) : closedAt(close + 2);
  }
  return plainEnd(text, v);
}

}  // namespace

std::string maskPasswords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t keyLength = (i == 0 || !isWordChar(text[i - 1])) ? keyAt(text, i) : 0;
    if (keyLength == 0) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t j = i + keyLength;
    // A quoted key ("PWD"=...) closes its quote before the '='.
    if (i > 0 && j < text.size() && (text[j] == '"' || text[j] == '\'') && text[i - 1] == text[j])
      ++j;
    while (j < text.size() && isBlank(text[j])) ++j;
    if (j >= text.size() || text[j] != '=') {
      out.append(text.substr(i, keyLength));
      i += keyLength;
      continue;
    }
    ++j;
    while (j < text.size() && isBlank(text[j])) ++j;
    const std::size_t end = valueEnd(text, j);
    out.append(text.substr(i, j - i));
    if (end > j) out += "***";
    i = end;
  }
  return out;
}

class MaskedPasswords::Buffer : public std::streambuf {
 public:
  explicit Buffer(std::streambuf* target) : target_(target) {}
  ~Buffer() override { emit(); }

 protected:
  // The standard streams may be written from several threads at once (the console's request
  // threads share standard error): the pending text is one thread's at a time.
  int_type overflow(int_type c) override {
    std::lock_guard lock(mutex_);
    return put(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    for (std::streamsize i = 0; i < n; ++i)
      if (traits_type::eq_int_type(put(traits_type::to_int_type(s[i])), traits_type::eof()))
        return i;
    return n;
  }
  int sync() override {
    std::lock_guard lock(mutex_);
    return flushed();
  }

 private:
  int_type put(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return flushed() == 0 ? 0 : c;
    pending_.push_back(traits_type::to_char_type(c));
    if (c == '\n' && !emit()) return traits_type::eof();
    return c;
  }
  int flushed() {
    if (!emit()) return -1;
    return target_->pubsync();
  }

  bool emit() {
    if (pending_.empty()) return true;
    const std::string shown = maskPasswords(pending_);
    pending_.clear();
    return target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size())) ==
           static_cast<std::streamsize>(shown.size());
  }

  std::mutex mutex_;
  std::streambuf* target_;
  std::string pending_;
};

MaskedPasswords::MaskedPasswords(std::ostream& stream)
    : stream_(stream),
      buffer_(std::make_unique<Buffer>(stream.rdbuf())),
      original_(stream.rdbuf(buffer_.get())) {}

MaskedPasswords::~MaskedPasswords() {
  stream_.flush();
  stream_.rdbuf(original_);
}

}  // namespace tarn::runtime
