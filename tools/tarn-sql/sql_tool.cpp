#include "tools/tarn-sql/sql_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "common/runtime/passwords.h"
#include "common/runtime/value_json.h"

namespace tarn::tools {

namespace {

using runtime::Kind;
using runtime::Variant;

constexpr const char* kUsage =
    "usage: tarn-sql [--json] CONNECTION-STRING (STATEMENT | -f FILE)   (tarn-sql --help tells "
    "more)\n";

constexpr const char* kHelp =
    "usage: tarn-sql [--json] CONNECTION-STRING STATEMENT\n"
    "       tarn-sql [--json] CONNECTION-STRING -f FILE      FILE - reads standard input\n"
    "       tarn-sql --help                                  this help (also among other "
    "arguments)\n"
    "\n"
    "Runs one statement, or a script split into batches at lines holding only GO, on a\n"
    "connection of the database layer. CONNECTION-STRING is one of:\n"
    "  Provider=TarnEmbedded;Data Source=FILE   the embedded engine on an existing FILE;\n"
    "                                           ;Create=True creates FILE when it is missing\n"
    "  DSN=NAME                                 the ODBC data source NAME (the file ODBCINI\n"
    "                                           names, else ~/.odbc.ini of the account, then\n"
    "                                           odbc.ini in ODBCSYSINI, normally /etc), signed\n"
    "                                           in with NAME's entry of the credentials file\n"
    "                                           (TARN_CREDENTIALS) when the string names no user\n"
    "  anything else                            an ODBC connection string\n"
    "\n"
    "Output: each result as a line of column names and a line per row, joined by tabs\n"
    "(NULL, 0x... for bytes, YYYY-MM-DD HH:MM:SS for dates, and \\t \\n \\r \\\\ for a tab,\n"
    "newline, carriage return or backslash inside a value); a statement that only changes rows\n"
    "prints (N rows affected). Rows are written as they are read.\n"
    "  --json   {\"results\": [{\"columns\": [...], \"rows\": [[V, ...]]}]}, each value as\n"
    "           {\"type\": T, \"value\": X}\n"
    "\n"
    "Exit status: 0 when every batch ran; 1 when one failed (the rest do not run; what it\n"
    "printed before, then every error as Msg NUMBER: DESCRIPTION on standard error, then the\n"
    "lines of the batch that failed), the script cannot be read or the output cannot be\n"
    "written; 2 for a bad command line.\n"
    "\n"
    "Example:\n"
    "  tarn-sql \"Provider=TarnEmbedded;Data Source=$HOME/tarn/catalogue.db;Create=True\" \\\n"
    "      -f catalogue/catalogue.sql\n";

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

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

// One value in the tab-separated output: NULL, 0x and upper-case hex for bytes, dates as
// YYYY-MM-DD HH:MM:SS, numbers and truth values in the runtime's text form.
void appendCell(std::string& out, const Variant& value) {
  switch (value.kind()) {
    case Kind::Null:
      out += "NULL";
      return;
    case Kind::Empty:
      return;
    case Kind::Text:
      appendEscaped(out, value.as<std::string>());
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
      appendEscaped(out, runtime::toText(value));
  }
}

// Raised while printing once the output refuses what is written (a full disk, a closed pipe): the
// rest of the script does not run, as its results could not be shown.
struct OutputFailed {};

// What is written, gathered into large blocks: a row costs no call of the stream of its own.
class Sink {
 public:
  explicit Sink(std::ostream& out) : out_(out) { buffer_.reserve(kBlock + 4096); }
  ~Sink() { flush(); }
  std::string& text() { return buffer_; }
  // After each row: hands the block on once it is full; raises OutputFailed once writing failed.
  void rowDone() {
    if (buffer_.size() >= kBlock) flush();
    if (error_) throw OutputFailed{};
  }
  // Hands on what is gathered; a failure is kept (see error()), never raised, so that a database
  // failure being reported is not replaced by it.
  void flush() {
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
  // The errno of the write that failed, or 0 while everything was written.
  int error() const { return error_; }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::ostream& out_;
  std::string buffer_;
  int error_ = 0;
};

// The results of the batches, written as they arrive: tab-separated, or one JSON object whose
// "results" list is opened before the first batch and closed after the last.
class Printer {
 public:
  Printer(std::ostream& out, bool json) : sink_(out), json_(json) {
    if (json_) sink_.text() += "{\"results\":[";
  }

  // Prints every result of `r`, each row as it is fetched. Raises what fetching raises, after
  // closing what it opened.
  void print(ado::Results& r) {
    try {
      printAll(r);
    } catch (...) {
      sink_.flush();  // the rows before the failure come out before its messages
      throw;
    }
  }

  // The end of the output; a JSON object is closed also after a failure. The errno of a write
  // that failed, else 0.
  int finish() {
    if (inRowset_) endRowset();
    if (json_) sink_.text() += "]}\n";
    sink_.flush();
    return sink_.error();
  }

 private:
  void printAll(ado::Results& r) {
    do {
      if (r.hasRowset()) {
        rowset(r);
      } else if (r.rowsAffected() >= 0 && !json_) {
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

  void rowset(ado::Results& r) {
    const auto& columns = r.columns();
    std::string& out = sink_.text();
    if (json_) {
      if (results_++) out += ',';
      out += "{\"columns\":[";
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ',';
        runtime::appendJsonString(out, columns[i].name);
      }
      out += "],\"rows\":[";
      inRowset_ = true;
    } else {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += '\t';
        appendEscaped(out, columns[i].name);
      }
      out += '\n';
    }
    bool first = true;
    while (r.fetch(row_)) {
      std::string& text = sink_.text();
      if (json_) {
        if (!first) text += ',';
        text += '[';
        for (std::size_t i = 0; i < row_.size(); ++i) {
          if (i) text += ',';
          runtime::appendJsonValue(text, row_[i]);
        }
        text += ']';
      } else {
        for (std::size_t i = 0; i < row_.size(); ++i) {
          if (i) text += '\t';
          appendCell(text, row_[i]);
        }
        text += '\n';
      }
      first = false;
      sink_.rowDone();
    }
    if (json_) endRowset();
  }

  void endRowset() {
    sink_.text() += "]}";
    inRowset_ = false;
  }

  Sink sink_;
  bool json_;
  bool inRowset_ = false;
  int results_ = 0;
  std::vector<Variant> row_;
};

// What the server printed before the failure (PRINT, class 01) shows as it was printed, the
// errors as Msg NUMBER: DESCRIPTION.
void printFailure(const std::vector<ado::ErrorRecord>& records, std::ostream& err) {
  for (const auto& r : records) {
    if (r.sqlState.rfind("01", 0) == 0)
      err << r.description << "\n";
    else
      err << "Msg " << r.number << ": " << r.description << "\n";
  }
}

// Runs `step`, printing its failure; false when it failed.
template <class Step>
bool attempt(Step&& step, std::ostream& err) {
  try {
    step();
    return true;
  } catch (const ado::DatabaseError& e) {
    printFailure(e.records(), err);
  } catch (const runtime::RuntimeError& e) {
    printFailure({ado::ErrorRecord{e.number(), e.description(), "", 0, ""}}, err);
  }
  return false;
}

}  // namespace

bool BatchReader::next(std::string& batch) {
  batch.clear();
  text_ = false;
  begin_ = end_ = offset_;
  while (std::getline(in_, line_)) {
    ++lineNumber_;
    const std::uint64_t start = offset_;
    offset_ += line_.size() + (in_.eof() ? 0 : 1);
    // A script saved by a Windows editor may open with a UTF-8 byte order mark.
    if (first_ && line_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      line_.erase(0, 3);
      begin_ = end_ = start + 3;
    }
    first_ = false;
    if (runtime::equalsNoCase(trimmed(line_), "GO")) {
      if (text_) return true;
      batch.clear();
      begin_ = end_ = offset_;
      continue;
    }
    if (!blank(line_)) {
      if (!text_) firstLine_ = lineNumber_;
      text_ = true;
      lastLine_ = lineNumber_;
    }
    end_ = offset_;
    if (!keep_) continue;
    batch += line_;
    if (!in_.eof()) batch += '\n';  // the last line keeps what it ends with: nothing
  }
  first_ = false;
  if (in_.bad()) return false;
  return text_;
}

namespace {

[[noreturn]] void scriptChanged() {
  throw ado::DatabaseError(ado::code::kUnspecified,
                           "cannot read the script: it changed while it was read");
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::size_t ScriptPart::read(std::size_t offset, char* out, std::size_t n) {
  // Written to or cut short since it was opened: the batch's text is no longer the one it was.
  struct stat now {};
  if (::fstat(fd_, &now) != 0)
    throw ado::DatabaseError(ado::code::kUnspecified,
                             std::string("cannot read the script: ") + std::strerror(errno));
  // (Its change time is left alone: renaming the file, as some editors do on saving a copy,
  // changes that and nothing of the text.)
  if (now.st_size != opened_.st_size || !sameTime(now.st_mtim, opened_.st_mtim)) scriptChanged();
  std::size_t done = 0;
  n = static_cast<std::size_t>(
      std::min<std::uint64_t>(n, size_ - std::min<std::uint64_t>(offset, size_)));
  while (done < n) {
    const ssize_t got =
        ::pread(fd_, out + done, n - done, static_cast<off_t>(begin_ + offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw ado::DatabaseError(ado::code::kUnspecified,
                               std::string("cannot read the script: ") + std::strerror(errno));
    if (got == 0) scriptChanged();  // the batch stood within the file when it was split
    done += static_cast<std::size_t>(got);
  }
  return done;
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err) {
  // The connection string and the driver's messages may hold a password.
  runtime::MaskedPasswords maskedErr(err);
  // --help (or -h) anywhere asks for the help, but for the name after -f, which is a file's.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-f") {
      ++i;
    } else if (args[i] == "--help" || args[i] == "-h") {
      errno = 0;
      out << kHelp;
      out.flush();
      if (out) return 0;
      err << "tarn-sql: cannot write the output: " << std::strerror(errno != 0 ? errno : EIO)
          << "\n";
      return 1;
    }
  }
  bool json = false;
  std::vector<std::string> rest;
  for (const auto& a : args) {
    if (a == "--json" && rest.empty() && !json)
      json = true;
    else
      rest.push_back(a);
  }
  const bool oneStatement = rest.size() == 2 && rest[1] != "-f";
  if (!oneStatement && !(rest.size() == 3 && rest[1] == "-f")) {
    err << kUsage;
    return 2;
  }

  // The script is opened before connecting, so that a wrong name costs no login.
  std::unique_ptr<std::ifstream> file;
  std::istream* script = &in;
  int scriptFd = -1;
  struct stat opened {};
  if (!oneStatement && rest[2] != "-") {
    struct stat st {};
    file = std::make_unique<std::ifstream>(rest[2], std::ios::binary);
    if (!*file || (::stat(rest[2].c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      err << "tarn-sql: cannot read " << rest[2] << "\n";
      return 1;
    }
    script = file.get();
    // A regular file is also read again where each batch stands (see below): opened with the
    // stream, so that both read the same file as it was then.
    scriptFd = ::open(rest[2].c_str(), O_RDONLY | O_CLOEXEC);
    if (scriptFd >= 0 && (::fstat(scriptFd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
      ::close(scriptFd);
      scriptFd = -1;
    }
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{scriptFd};

  ado::Connection connection;
  if (!attempt(
          [&] {
            connection.setCommandTimeout(0);  // an administrator's statement takes its time
            connection.Open(rest[0]);
          },
          err))
    return 1;

  int status = 0;
  {
    Printer printer(out, json);
    // 1 when the database refused the batch (its messages printed), 2 when the output failed
    // (said once, below), else 0.
    auto runSource = [&](auto&& step) {
      try {
        return attempt(step, err) ? 0 : 1;
      } catch (const OutputFailed&) {
        return 2;
      }
    };
    auto runBatch = [&](const std::string& batch) {
      return runSource([&] { printer.print(*connection.session().execute(batch)); });
    };
    if (oneStatement) {
      if (runBatch(rest[1]) != 0) status = 1;
    } else {
      // A script in a file is read again where each batch stands, a part at a time, rather than
      // held: a long batch then costs no memory for its text.
      // (A pipe's batches are held as they are read: it cannot be read again.)
      const int fd = scriptFd;
      BatchReader reader(*script, fd < 0);
      std::string batch;
      while (reader.next(batch)) {
        const int failed = fd < 0 ? runBatch(batch) : runSource([&] {
          ScriptPart part(fd, opened, reader.begin(), reader.end());
          printer.print(*connection.session().executeSource(part));
        });
        if (failed) {
          // Which batch it was: those before it ran, those after it did not.
          if (failed == 1) {
            err << "tarn-sql: " << (rest[2] == "-" ? "standard input" : rest[2])
                << ": the batch on ";
            if (reader.firstLine() == reader.lastLine())
              err << "line " << reader.firstLine();
            else
              err << "lines " << reader.firstLine() << "-" << reader.lastLine();
            err << " failed; the batches after it were not run\n";
          }
          status = 1;
          break;
        }
      }
      if (status == 0 && reader.failed()) {
        err << "tarn-sql: cannot read " << rest[2] << ": " << std::strerror(errno) << "\n";
        status = 1;
      }
    }
    // What ran before a failure is still shown: those statements took effect.
    if (const int error = printer.finish()) {
      err << "tarn-sql: cannot write the output: " << std::strerror(error) << "\n";
      status = 1;
    }
  }
  if (!attempt([&] { connection.Close(); }, err)) status = 1;
  return status;
}

}  // namespace tarn::tools
