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
#include <optional>
#include <utility>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "common/runtime/passwords.h"
#include "tools/tarn-sql/interactive.h"
#include "tools/tarn-sql/output.h"

namespace tarn::tools {

namespace {

constexpr const char* kUsage =
    "usage: tarn-sql [FORMAT] CONNECTION-STRING [STATEMENT | -f FILE]   (tarn-sql --help tells "
    "more)\n";

constexpr const char* kHelp =
    "usage: tarn-sql [FORMAT] CONNECTION-STRING STATEMENT\n"
    "       tarn-sql [FORMAT] CONNECTION-STRING -f FILE      FILE - reads standard input\n"
    "       tarn-sql [FORMAT] CONNECTION-STRING              a session at the terminal, or the\n"
    "                                                        script on standard input\n"
    "       tarn-sql --help | --version                      this help, the program's version\n"
    "  -v NAME=VALUE (before the connection string, as often as needed): $(NAME) in the\n"
    "  statements stands for VALUE, as written, also inside quotes\n"
    "\n"
    "Runs one statement, or a script split into batches at lines holding only GO (GO N runs\n"
    "the batch N times), on a connection of the database layer. CONNECTION-STRING is one of:\n"
    "  Provider=TarnEmbedded;Data Source=FILE   the embedded engine on an existing FILE;\n"
    "                                           ;Create=True creates FILE when it is missing\n"
    "  DSN=NAME                                 the ODBC data source NAME (the file ODBCINI\n"
    "                                           names, else ~/.odbc.ini of the account, then\n"
    "                                           odbc.ini in ODBCSYSINI, normally /etc), signed\n"
    "                                           in with NAME's entry of the credentials file\n"
    "                                           (TARN_CREDENTIALS) when the string names no user\n"
    "  anything else                            an ODBC connection string\n"
    "\n"
    "With a terminal on standard input and no statement or file, tarn-sql reads batches line\n"
    "by line with editing and history: lines are numbered 1>, 2>, ...; GO (or GO N) runs what\n"
    "was typed, :reset drops it, :help tells the commands, :quit or exit ends the session. A\n"
    "failed batch shows its messages and the session goes on.\n"
    "\n"
    "Output: on a terminal each rowset as a table, its columns aligned under their names, with\n"
    "its row count; elsewhere a line of column names and a line per row, joined by tabs (NULL,\n"
    "0x... for bytes, YYYY-MM-DD HH:MM:SS for dates, and \\t \\n \\r \\\\ for a tab, newline,\n"
    "carriage return or backslash inside a value). A statement that only changes rows prints\n"
    "(N rows affected); PRINT's messages go to standard error in their place among the results.\n"
    "FORMAT chooses another form:\n"
    "  --tsv     the tab-separated form, also on a terminal\n"
    "  --raw     tab-separated, values written as they are (no escapes)\n"
    "  --csv     comma-separated (RFC 4180), NULL as an empty field\n"
    "  --table   the table form, also off a terminal\n"
    "  --json    {\"results\": [{\"columns\": [...], \"rows\": [[V, ...]]}]}, each value as\n"
    "            {\"type\": T, \"value\": X}\n"
    "\n"
    "Exit status: 0 when every batch ran; 1 when one failed (the rest do not run; what it\n"
    "printed before, then every error as Msg NUMBER: DESCRIPTION on standard error, then the\n"
    "lines of the batch that failed), the script cannot be read or the output cannot be\n"
    "written; 2 for a bad command line. A session at the terminal ends with 0.\n"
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

// What the server printed before the failure (PRINT, class 01) shows as it was printed, but for
// the first `shown` of them, shown already among the results; the errors as Msg NUMBER:
// DESCRIPTION.
void printFailure(const std::vector<ado::ErrorRecord>& records, std::ostream& err,
                  std::size_t shown = 0) {
  for (const auto& r : records) {
    if (r.sqlState.rfind("01", 0) == 0) {
      if (shown > 0)
        --shown;
      else
        err << r.description << "\n";
    } else {
      err << "Msg " << r.number << ": " << r.description << "\n";
    }
  }
}

// Runs `step`, printing its failure; false when it failed. `shown()`: how many messages of the
// failure's records the step showed already.
template <class Step, class Shown>
bool attempt(Step&& step, std::ostream& err, Shown&& shown) {
  try {
    step();
    return true;
  } catch (const ado::DatabaseError& e) {
    printFailure(e.records(), err, shown());
  } catch (const runtime::RuntimeError& e) {
    printFailure({ado::ErrorRecord{e.number(), e.description(), "", 0, ""}}, err);
  }
  return false;
}

template <class Step>
bool attempt(Step&& step, std::ostream& err) {
  return attempt(std::forward<Step>(step), err, [] { return std::size_t{0}; });
}

}  // namespace

int goCount(std::string_view line) {
  std::string_view t = trimmed(line);
  if (t.size() < 2 || !runtime::equalsNoCase(t.substr(0, 2), "GO")) return 0;
  t.remove_prefix(2);
  if (t.empty()) return 1;
  if (t.front() != ' ' && t.front() != '\t') return 0;
  t = trimmed(t);
  int n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  return ec == std::errc() && end == t.data() + t.size() && n > 0 ? n : 0;
}

std::optional<std::string> withVariables(std::string_view text, const Variables& variables,
                                         std::string& missing) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = text.find("$(", i);
    const std::size_t close = at == std::string_view::npos ? at : text.find(')', at + 2);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, at - i));
    const std::string name(text.substr(at + 2, close - at - 2));
    const auto found = variables.find(runtime::toUpperAscii(name));
    if (found == variables.end()) {
      missing = name;
      return std::nullopt;
    }
    out += found->second;
    i = close + 1;
  }
  return out;
}

bool badGoCount(std::string_view line) {
  std::string_view t = trimmed(line);
  if (t.size() < 3 || !runtime::equalsNoCase(t.substr(0, 2), "GO") || (t[2] != ' ' && t[2] != '\t'))
    return false;
  t = trimmed(t.substr(2));
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos &&
         goCount(line) == 0;
}

bool BatchReader::next(std::string& batch) {
  repeat_ = 1;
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
    if (badGoCount(line_)) {
      badGoLine_ = lineNumber_;
      return false;
    }
    if (const int times = goCount(line_)) {
      repeat_ = times;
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
        std::ostream& err, Terminal terminal) {
  // The connection string and the driver's messages may hold a password.
  runtime::MaskedPasswords maskedErr(err);
  // --help (or -h) anywhere asks for the help, but for the name after -f, which is a file's.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-f") {
      ++i;
    } else if (args[i] == "--help" || args[i] == "-h" || args[i] == "--version") {
      errno = 0;
      if (args[i] == "--version")
        out << "tarn-sql " << TARN_VERSION << "\n";
      else
        out << kHelp;
      out.flush();
      if (out) return 0;
      err << "tarn-sql: cannot write the output: " << std::strerror(errno != 0 ? errno : EIO)
          << "\n";
      return 1;
    }
  }
  std::optional<Format> format;
  std::vector<std::string> rest;
  static const std::pair<const char*, Format> kFormats[] = {
      {"--json", Format::Json}, {"--csv", Format::Csv},     {"--raw", Format::Raw},
      {"--tsv", Format::Tsv},   {"--table", Format::Table},
  };
  bool formats = false;  // more than one
  Variables variables;
  bool badVariable = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-v" && rest.empty()) {
      // -v NAME=VALUE: $(NAME) in the statements stands for VALUE.
      const std::string pair = i + 1 < args.size() ? args[++i] : "";
      const std::size_t eq = pair.find('=');
      if (eq == 0 || eq == std::string::npos) badVariable = true;
      if (!badVariable) variables[runtime::toUpperAscii(pair.substr(0, eq))] = pair.substr(eq + 1);
      continue;
    }
    const auto* named = std::find_if(std::begin(kFormats), std::end(kFormats),
                                     [&](const auto& f) { return a == f.first; });
    if (named != std::end(kFormats) && rest.empty()) {
      formats = formats || format.has_value();
      format = named->second;
    } else {
      rest.push_back(a);
    }
  }
  const bool oneStatement = rest.size() == 2 && rest[1] != "-f";
  const bool session = rest.size() == 1;
  if (formats || badVariable ||
      (!oneStatement && !session && !(rest.size() == 3 && rest[1] == "-f"))) {
    err << kUsage;
    return 2;
  }
  if (!format) format = terminal.output ? Format::Table : Format::Tsv;
  // The connection string alone: a session at a terminal, else the script on standard input.
  if (session) rest = {rest[0], "-f", "-"};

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
    Printer printer(out, err, *format);
    // 1 when the database refused the batch (its messages printed), 2 when the output failed
    // (said once, below), else 0.
    auto runSource = [&](auto&& step) {
      try {
        printer.takeShown();
        return attempt(step, err, [&] { return printer.takeShown(); }) ? 0 : 1;
      } catch (const OutputFailed&) {
        return 2;
      }
    };
    auto runBatch = [&](const std::string& batch) {
      if (variables.empty())
        return runSource([&] { printer.print(*connection.session().execute(batch)); });
      std::string missing;
      const auto text = withVariables(batch, variables, missing);
      if (!text) {
        err << "tarn-sql: '" << missing << "' scripting variable not defined.\n";
        return 1;
      }
      return runSource([&] { printer.print(*connection.session().execute(*text)); });
    };
    if (oneStatement) {
      if (runBatch(rest[1]) != 0) status = 1;
    } else if (session && terminal.input) {
      auto lines = terminalLines();
      status = interactiveSession(*lines, runBatch, out, err);
    } else {
      // A script in a file is read again where each batch stands, a part at a time, rather than
      // held: a long batch then costs no memory for its text.
      // (A pipe's batches are held as they are read: it cannot be read again.)
      // (With variables each batch's text is held, to be read for them.)
      const int fd = variables.empty() ? scriptFd : -1;
      BatchReader reader(*script, fd < 0);
      std::string batch;
      while (reader.next(batch)) {
        int failed = 0;
        for (int k = 0; k < reader.repeat() && !failed; ++k)
          failed = fd < 0 ? runBatch(batch) : runSource([&] {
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
      if (status == 0 && reader.badGoLine()) {
        // As sqlcmd takes it: the script stops there, the batch before it not run.
        err << "tarn-sql: " << (rest[2] == "-" ? "standard input" : rest[2]) << ": line "
            << reader.badGoLine()
            << ": GO takes a count from 1 to 2147483647; the batch before it and those after it "
               "were not run\n";
        status = 1;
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
