// tarn-sql as an administrator meets it: its output forms (table, raw, CSV), PRINT's messages,
// GO N, --version, a script on standard input with no -f, and a session at a terminal, run
// through a pseudo-terminal, on the embedded engine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

// Runs the built tarn-sql program as a child process and checks what it writes and how it exits.
// The fixture first has the program create a two-row table in a temporary embedded database, and
// the tests then work on that file through one connection string. Scripted runs go through
// tarnSql(), which redirects the standard streams to files and waits for the exit. Interactive
// runs go through Terminal, which types lines into a pseudo-terminal and waits for the next prompt
// before going on.
extern char** environ;

namespace tarn::tools {
namespace {

std::string program() {
  const char* build = std::getenv("TARN_BUILD_DIR");
  return std::string(build ? build : ".") + "/bin/tarn-sql";
}

struct Outcome {
  // Stays -1 when the program could not be started, and is also -1 when a signal ended it, so
  // neither case can pass for an exit status.
  int status = -1;
  std::string out, err;
};

// Runs the program with `args`, `input` on its standard input, its output and errors in files.
Outcome tarnSql(const test::TempFolder& folder, std::vector<std::string> args,
                const std::string& input = "") {
  // The names are the same on every call, so a run replaces the files of the one before. The
  // Outcome holds copies of the text and is not affected.
  const std::string in = folder.file("stdin"), out = folder.file("stdout"),
                    err = folder.file("stderr");
  // The stream is a temporary, closed at the end of this statement, so the input is complete on
  // disk before the child opens it.
  std::ofstream(in, std::ios::binary) << input;
  // Has to come before argv is built: inserting into the vector moves its strings and would leave
  // the collected pointers dangling.
  args.insert(args.begin(), program());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome result;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = test::readFile(out);
  result.err = test::readFile(err);
  return result;
}

class TarnSqlForms : public ::testing::Test {
 protected:
  void SetUp() override {
    cs_ = "Provider=TarnEmbedded;Data Source=" + folder_.file("c.db") + ";Create=True";
    // The script has no GO after the last INSERT, so the end of the input must run the pending
    // batch as well. Row 1 has backslashes, a comma and quotes, and row 2 a NULL and a real tab,
    // the characters on which the output forms differ.
    const Outcome made = tarnSql(
        folder_, {cs_, "-f", "-"},
        "CREATE TABLE F ([Id] int NOT NULL, [Path] varchar (60) NULL, [Note] varchar (20) NULL)\n"
        "GO\nINSERT INTO F VALUES (1, '\\\\SRV1\\TarnData\\', 'a, \"b\"')\n"
        "INSERT INTO F VALUES (22, NULL, 'tab\there')\n");
    ASSERT_EQ(made.status, 0) << made.err;
  }
  test::TempFolder folder_;
  std::string cs_;
};

TEST_F(TarnSqlForms, TableRawAndCsvWriteTheValuesAsTheirReadersNeedThem) {
  const char* query = "SELECT Id, Path, Note FROM F ORDER BY Id";
  // Columns are as wide as their longest entry: the path takes 16 characters, and the tab is
  // written as backslash and t, which makes that note 9 wide. Numbers are aligned to the right.
  EXPECT_EQ(tarnSql(folder_, {"--table", cs_, query}).out,
            "Id | Path             | Note\n"
            "---+------------------+----------\n"
            " 1 | \\\\SRV1\\TarnData\\ | a, \"b\"\n"
            "22 | NULL             | tab\\there\n"
            "(2 rows)\n");
  // Raw output changes nothing, so the tab inside the second note looks just like a column
  // separator.
  EXPECT_EQ(tarnSql(folder_, {"--raw", cs_, query}).out,
            "Id\tPath\tNote\n1\t\\\\SRV1\\TarnData\\\ta, \"b\"\n22\tNULL\ttab\there\n");
  // Here backslashes are doubled and the tab is escaped, so a line can be split at its tabs and
  // the values restored.
  EXPECT_EQ(tarnSql(folder_, {"--tsv", cs_, query}).out,
            "Id\tPath\tNote\n1\t\\\\\\\\SRV1\\\\TarnData\\\\\ta, \"b\"\n22\tNULL\ttab\\there\n");
  // CSV ends lines with CRLF, quotes the field holding a comma and quotes, doubling the inner
  // ones, and writes NULL as an empty field. The tab needs no quoting.
  EXPECT_EQ(tarnSql(folder_, {"--csv", cs_, query}).out,
            "Id,Path,Note\r\n1,\\\\SRV1\\TarnData\\,\"a, \"\"b\"\"\"\r\n22,,tab\there\r\n");
  // Columns without names print no line of names; one row is one row.
  EXPECT_EQ(tarnSql(folder_, {"--table", cs_, "SELECT count(*), max(Id) FROM F"}).out,
            "2 | 22\n(1 row)\n");
}

TEST_F(TarnSqlForms, PrintGoesToStandardErrorAndGoNRunsABatchNTimes) {
  const Outcome result =
      tarnSql(folder_, {cs_},
              "PRINT 'before'\nINSERT INTO F (Id) VALUES (3)\nGO 3\n"
              "PRINT 'count ' + convert(varchar, (SELECT count(*) FROM F))\nGO\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "(1 rows affected)\n(1 rows affected)\n(1 rows affected)\n");
  // GO 3 repeats the PRINT along with the INSERT. The count is the fixture's 2 rows plus 3
  // inserted, hence 5.
  EXPECT_EQ(result.err, "before\nbefore\nbefore\ncount 5\n");
  // The variables are defined as table and N but used as TABLE and n, so their names ignore case.
  // The undefined one fails the second batch after the first has already written its result.
  const Outcome variables =
      tarnSql(folder_, {"-v", "table=F", "-v", "N=1", cs_, "-f", "-"},
              "SELECT Id FROM $(TABLE) WHERE Id = $(n)\nGO\nSELECT $(nope)\nGO\n");
  EXPECT_EQ(variables.status, 1);
  EXPECT_EQ(variables.out, "Id\n1\n");
  // rfind with position 0 can match nowhere but at the start, so this is a prefix test that leaves
  // later text open.
  EXPECT_EQ(variables.err.rfind("tarn-sql: 'nope' scripting variable not defined.\n", 0), 0u)
      << variables.err;
  const Outcome version = tarnSql(folder_, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tarn-sql ", 0), 0u) << version.out;
}

// A session through a pseudo-terminal: what it shows for each line typed.
class Terminal {
 public:
  // `locale`: the session's LC_ALL, else the one the tests run in.
  explicit Terminal(const std::string& cs, const char* locale = nullptr) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process
    // itself.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slave = ::ptsname(master_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      // The setsid before this left the child without a controlling terminal, so on Linux opening
      // the slave makes it that, as in a real login session.
      const int fd = ::open(slave.c_str(), O_RDWR);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (locale) ::setenv("LC_ALL", locale, 1);
      const std::string path = program();
      ::execl(path.c_str(), path.c_str(), cs.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Terminal() {
    // Once status() has reaped the child its pid may belong to another process, so it must not be
    // signalled again.
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  // Everything shown until `text` appears (or a few seconds pass).
  std::string until(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The search starts at seen_, so a prompt returned by an earlier call cannot match again, and
    // text that arrived beyond the match is kept for the next call.
    while (shown_.find(text, seen_) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      // Waits at most 100 ms at a time, so that the deadline is checked even when the program
      // shows nothing.
      if (::poll(&p, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        shown_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    const std::size_t at = shown_.find(text, seen_);
    // Without a match, everything received so far is returned and counted as seen, which gives the
    // failing expectation something to print.
    const std::size_t stop = at == std::string::npos ? shown_.size() : at + text.size();
    std::string part = shown_.substr(seen_, stop - seen_);
    seen_ = stop;
    return part;
  }
  void type(const std::string& line) {
    // The Enter key sends a carriage return, not a newline.
    const std::string text = line + "\r";
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  int status() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    done_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool done_ = false;
  std::string shown_;
  std::size_t seen_ = 0;
};

TEST_F(TarnSqlForms, ASessionAtATerminalRunsWhatGoEndsAndGoesOnAfterAFailure) {
  Terminal term(cs_);
  EXPECT_NE(term.until("1> "), "");
  term.type("SELECT Id, Note");
  // The terminal echoes what is typed, so the line itself appears before the next prompt. The
  // prompt's number is the line of the batch being entered, and 1 means that a new batch begins.
  EXPECT_NE(term.until("2> ").find("SELECT Id, Note"), std::string::npos);
  term.type("FROM F WHERE Id = 1");
  term.until("3> ");
  term.type("go");
  const std::string table = term.until("1> ");
  // The terminal turns each newline of the output into CR LF, hence the \r\n here where the
  // redirected runs have \n.
  EXPECT_NE(table.find("Id | Note\r\n---+-------\r\n 1 | a, \"b\"\r\n(1 row)"), std::string::npos)
      << table;
  term.type("SELECT 1 / 0");
  term.until("2> ");
  term.type("GO");
  const std::string failed = term.until("1> ");
  EXPECT_NE(failed.find("Divide by zero error encountered."), std::string::npos) << failed;
  term.type("PRINT 'still here'");
  term.until("2> ");
  term.type("GO 2");
  const std::string printed = term.until("1> ");
  EXPECT_NE(printed.find("still here\r\nstill here"), std::string::npos) << printed;
  term.type("SELECT 'dropped'");
  term.until("2> ");
  // Drops the line already entered without running it, so the prompt goes back to 1.
  term.type(":reset");
  term.until("1> ");
  term.type(":help");
  EXPECT_NE(term.until("1> ").find(":quit, exit"), std::string::npos);
  term.type("exit");
  // The earlier division by zero does not count against the session: leaving with exit gives
  // status 0.
  EXPECT_EQ(term.status(), 0);
}

// Letters beyond ASCII typed at the terminal reach the statement as they were typed, in a UTF-8
// locale and in the plain C locale alike.
TEST_F(TarnSqlForms, ASessionTakesLettersBeyondAsciiAsTyped) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    Terminal term(cs_, locale);
    term.until("1> ");
    // The condition holds only if the accented letters arrive intact and compare without regard to
    // case, so a damaged byte would also cost the row.
    term.type("SELECT 'Zoë Ångström' AS n WHERE 'ZOË' = 'zoë'");
    term.until("2> ");
    term.type("GO");
    const std::string table = term.until("1> ");
    // The line break and row count after the name tie the match to the result, since the echo of
    // the typed statement contains the same name.
    EXPECT_NE(table.find("Zoë Ångström\r\n(1 row)"), std::string::npos) << table;
    term.type("exit");
    EXPECT_EQ(term.status(), 0);
  }
}

}  // namespace
}  // namespace tarn::tools
