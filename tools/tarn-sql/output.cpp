#include "tools/tarn-sql/output.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "common/runtime/conversions.h"
#include "common/runtime/value_json.h"

namespace tarn::tools {

namespace {

using runtime::Kind;
using runtime::Variant;

// For each byte, the letter that follows the backslash when it is written escaped, or 0.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\\'] = '\\';
  return table;
}();

// A tab, newline, carriage return or backslash inside a value as \t, \n, \r, \\.
void appendEscaped(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + 2 * text.size());  // room for the worst case, cut back below
  char* to = out.data() + start;
  for (const char c : text) {
    const char letter = kEscapes[static_cast<unsigned char>(c)];
    if (letter == 0) {
      *to++ = c;
    } else {
      *to++ = '\\';
      *to++ = letter;
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
}

// A tab, newline or carriage return inside a value as \t, \n, \r, so that a table's row stays
// one line; a backslash as it is (a path reads as written).
void appendVisible(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') {
      out += '\\';
      out += kEscapes[static_cast<unsigned char>(c)];
    } else {
      out += c;
    }
  }
}

// A text as a CSV field: in quotes, its quotes doubled, when it holds a comma, a quote or a line
// break (or starts or ends with a blank, which a reader might drop).
void appendCsv(std::string& out, std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// One value: NULL (nothing in CSV), 0x and upper-case hex for bytes, dates as YYYY-MM-DD
// HH:MM:SS, numbers and truth values in the runtime's text form; a text as `format` writes it.
void appendCell(std::string& out, const Variant& value, Format format) {
  auto textOf = [&](std::string_view text) {
    if (format == Format::Tsv)
      appendEscaped(out, text);
    else if (format == Format::Table)
      appendVisible(out, text);
    else if (format == Format::Csv)
      appendCsv(out, text);
    else
      out += text;
  };
  switch (value.kind()) {
    case Kind::Null:
      if (format != Format::Csv) out += "NULL";
      return;
    case Kind::Empty:
      return;
    case Kind::Text:
      textOf(value.as<std::string>());
      return;
    case Kind::Long:
    case Kind::Integer: {
      char buffer[16];
      const std::int32_t n =
          value.kind() == Kind::Long ? value.as<std::int32_t>() : value.as<std::int16_t>();
      out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
      return;
    }
    case Kind::Bytes:
      out += "0x";
      out += runtime::hexText(value.as<runtime::Bytes>());
      return;
    case Kind::Date:
      runtime::appendDateTime(out, value.as<runtime::Date>(), ' ');
      return;
    case Kind::Object:
      out += "(object)";
      return;
    case Kind::Array:
      out += "(array)";
      return;
    default:
      textOf(runtime::toText(value));
  }
}

// The characters of a text as a terminal shows them (UTF-8 code points).
std::size_t shownWidth(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool isNumber(const Variant& v) {
  switch (v.kind()) {
    case Kind::Integer:
    case Kind::Long:
    case Kind::Single:
    case Kind::Double:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Sink::flush() {
  if (buffer_.empty() || error_) {
    buffer_.clear();
    return;
  }
  errno = 0;
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  out_.flush();
  buffer_.clear();
  if (!out_) error_ = errno != 0 ? errno : EIO;
}

Printer::Printer(std::ostream& out, std::ostream& messages, Format format)
    : sink_(out), messages_(messages), format_(format) {
  if (format_ == Format::Json) sink_.text() += "{\"results\":[";
}

void Printer::print(ado::Results& r) {
  try {
    printAll(r);
  } catch (...) {
    sink_.flush();  // the rows before the failure come out before its messages
    throw;
  }
}

int Printer::finish() {
  if (inRowset_) endRowset();
  if (format_ == Format::Json) sink_.text() += "]}\n";
  sink_.flush();
  return sink_.error();
}

void Printer::printAll(ado::Results& r) {
  do {
    const std::vector<std::string> messages = r.messages();
    if (!messages.empty()) {
      // After what came before them, as the server sent them.
      sink_.flush();
      for (const auto& m : messages) messages_ << m << '\n';
      messages_.flush();
      shown_ += messages.size();
    }
    if (r.hasRowset()) {
      if (format_ == Format::Table)
        table(r);
      else
        rowset(r);
    } else if (r.rowsAffected() >= 0 && format_ != Format::Json) {
      std::string& out = sink_.text();
      out += '(';
      out += std::to_string(r.rowsAffected());
      out += " rows affected)\n";
    }
    sink_.rowDone();
  } while (r.nextResult());
  sink_.flush();
  if (sink_.error()) throw OutputFailed{};
}

void Printer::row(std::string& out) {
  const char separator = format_ == Format::Csv ? ',' : '\t';
  for (std::size_t i = 0; i < row_.size(); ++i) {
    if (i) out += separator;
    appendCell(out, row_[i], format_);
  }
  out += format_ == Format::Csv ? "\r\n" : "\n";
}

void Printer::rowset(ado::Results& r) {
  const auto& columns = r.columns();
  std::string& out = sink_.text();
  if (format_ == Format::Json) {
    if (results_++) out += ',';
    out += "{\"columns\":[";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) out += ',';
      runtime::appendJsonString(out, columns[i].name);
    }
    out += "],\"rows\":[";
    inRowset_ = true;
  } else {
    const char separator = format_ == Format::Csv ? ',' : '\t';
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) out += separator;
      appendCell(out, Variant(columns[i].name), format_);
    }
    out += format_ == Format::Csv ? "\r\n" : "\n";
  }
  bool first = true;
  while (r.fetch(row_)) {
    std::string& text = sink_.text();
    if (format_ == Format::Json) {
      if (!first) text += ',';
      text += '[';
      for (std::size_t i = 0; i < row_.size(); ++i) {
        if (i) text += ',';
        runtime::appendJsonValue(text, row_[i]);
      }
      text += ']';
    } else {
      row(text);
    }
    first = false;
    sink_.rowDone();
  }
  if (format_ == Format::Json) endRowset();
}

// The rowset read whole, then written in columns as wide as their widest value, numbers to the
// right, under a line of names (none when no column has one) and over the count of rows.
void Printer::table(ado::Results& r) {
  const auto& columns = r.columns();
  std::vector<std::vector<std::string>> cells;
  std::vector<bool> right(columns.size(), false);
  std::vector<std::size_t> width(columns.size(), 0);
  bool named = false;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    width[i] = shownWidth(columns[i].name);
    named = named || !columns[i].name.empty();
  }
  while (r.fetch(row_)) {
    std::vector<std::string> line(row_.size());
    for (std::size_t i = 0; i < row_.size() && i < columns.size(); ++i) {
      appendCell(line[i], row_[i], Format::Table);
      width[i] = std::max(width[i], shownWidth(line[i]));
      if (isNumber(row_[i])) right[i] = true;
    }
    cells.push_back(std::move(line));
  }
  std::string& out = sink_.text();
  auto cell = [&](std::size_t i, const std::string& text, bool alignRight) {
    if (i) out += " | ";
    const std::size_t pad = width[i] - shownWidth(text);
    if (alignRight) out.append(pad, ' ');
    out += text;
    if (!alignRight && i + 1 < width.size()) out.append(pad, ' ');
  };
  if (named) {
    for (std::size_t i = 0; i < columns.size(); ++i) cell(i, columns[i].name, false);
    out += '\n';
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) out += "-+-";
      out.append(width[i], '-');
    }
    out += '\n';
  }
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < line.size(); ++i) cell(i, line[i], right[i]);
    out += '\n';
    sink_.rowDone();
  }
  out += cells.size() == 1 ? "(1 row)\n" : "(" + std::to_string(cells.size()) + " rows)\n";
}

void Printer::endRowset() {
  sink_.text() += "]}";
  inRowset_ = false;
}

}  // namespace tarn::tools
