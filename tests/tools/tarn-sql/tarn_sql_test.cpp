// tarn-sql: its batches, output forms and exit status, running the real program on a SQLite
// database through the ODBC driver manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/common/ado/ado_test_support.h"
#include "tools/tarn-sql/sql_tool.h"

extern char** environ;

namespace tarn::tools {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args`; standard input is the file `input` when given, else empty, and
// standard output the file `output` when given, else one that the outcome holds.
Outcome tarnSql(const test::TempFolder& folder, std::vector<std::string> args,
                const std::string& input = "/dev/null", const std::string& output = "") {
  const char* build = std::getenv("TARN_BUILD_DIR");
  const std::string program = std::string(build ? build : ".") + "/bin/tarn-sql";
  args.insert(args.begin(), program);
  const std::string out = output.empty() ? folder.file("stdout") : output;
  const std::string err = folder.file("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome result;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (pid == 0) {
    ADD_FAILURE() << "cannot start " << program << " (is TARN_BUILD_DIR set?)";
    return result;
  }
  if (output.empty()) result.out = test::readFile(out);
  result.err = test::readFile(err);
  return result;
}

TEST(TarnSqlBatches, GoWithACountRunsTheBatchThatManyTimes) {
  const std::pair<const char*, int> cases[] = {
      {"GO", 1},    {" go 3 ", 3}, {"Go\t12\r", 12}, {"GO 0", 0},   {"GO -1", 0},
      {"GO 2x", 0}, {"GOTO", 0},   {"GO2", 0},       {"select", 0}, {"", 0},
  };
  for (const auto& [line, times] : cases) EXPECT_EQ(goCount(line), times) << line;
  std::istringstream script("select 1\nGO 3\nselect 2\n");
  BatchReader reader(script);
  std::string batch;
  ASSERT_TRUE(reader.next(batch));
  EXPECT_EQ(reader.repeat(), 3);
  ASSERT_TRUE(reader.next(batch));
  EXPECT_EQ(batch, "select 2\n");
  EXPECT_EQ(reader.repeat(), 1);

  // A GO whose count is a number that cannot be one stops the script there; it is not text of
  // the batch, which would join two batches into one.
  const std::pair<const char*, bool> bad[] = {
      {"GO 0", true},  {" go -1", true}, {"GO 2147483648", true}, {"GO +0", true},
      {"GO 3", false}, {"GO", false},    {"GO 2x", false},        {"GOTO 0", false},
  };
  for (const auto& [line, refused] : bad) EXPECT_EQ(badGoCount(line), refused) << line;
  std::istringstream joined("select 1\nGO\nselect 2\nGO 0\nselect 3\nGO\n");
  BatchReader stops(joined);
  ASSERT_TRUE(stops.next(batch));
  EXPECT_EQ(stops.badGoLine(), 0u);
  EXPECT_FALSE(stops.next(batch));
  EXPECT_EQ(stops.badGoLine(), 4u);
}

TEST(TarnSqlVariables, StandForTheirValuesWhereverTheyStand) {
  const Variables vars = {{"TABLE", "FileSpec"}, {"N", "10"}, {"EMPTY", ""}};
  std::string missing;
  EXPECT_EQ(
      withVariables("SELECT TOP $(n) * FROM $(Table) WHERE x = '$(N)'$(EMPTY)", vars, missing),
      "SELECT TOP 10 * FROM FileSpec WHERE x = '10'");
  EXPECT_EQ(withVariables("no variables, $ ( or $(unclosed", vars, missing),
            "no variables, $ ( or $(unclosed");
  EXPECT_EQ(withVariables("SELECT $(other)", vars, missing), std::nullopt);
  EXPECT_EQ(missing, "other");
}

TEST(TarnSqlBatches, SplitAtLinesHoldingOnlyGo) {
  struct Case {
    std::string script;
    std::vector<std::string> batches;
    std::string lines;  // each batch's first and last line of text, as the failure names them
  };
  const std::vector<Case> cases = {
      {"select 1", {"select 1"}, "1-1"},
      {"select 1\nGO\nselect 2\n", {"select 1\n", "select 2\n"}, "1-1 3-3"},
      {"a\r\n  go  \r\nb\r\nGo\r\n", {"a\r\n", "b\r\n"}, "1-1 3-3"},
      {"GO\n\nGO\nx\n", {"x\n"}, "4-4"},                            // empty batches are left out
      {"select 'GO'\nGOTO x\n", {"select 'GO'\nGOTO x\n"}, "1-2"},  // GO must be the whole line
      {"\xEF\xBB\xBFselect 1\nGO\n", {"select 1\n"}, "1-1"},
      {"a\nGO\n\n  b\n\nc\n\nGO\n", {"a\n", "\n  b\n\nc\n\n"}, "1-1 4-6"},
      {"\xEF\xBB\xBF\n\nx\r\ny", {"\n\nx\r\ny"}, "3-4"},  // the last line without its end
  };
  for (const auto& c : cases) {
    std::istringstream in(c.script);
    BatchReader reader(in);
    std::vector<std::string> batches;
    std::string batch, lines;
    while (reader.next(batch)) {
      batches.push_back(batch);
      lines += (lines.empty() ? "" : " ") + std::to_string(reader.firstLine()) + "-" +
               std::to_string(reader.lastLine());
    }
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(batches, c.batches) << c.script;
    EXPECT_EQ(lines, c.lines) << c.script;
    // Not kept, each batch's text is where the reader says it stands in the script.
    std::istringstream again(c.script);
    BatchReader places(again, false);
    std::vector<std::string> found;
    while (places.next(batch)) {
      EXPECT_EQ(batch, "");
      found.push_back(c.script.substr(places.begin(), places.end() - places.begin()));
    }
    EXPECT_EQ(found, c.batches) << c.script;
  }
}

// A batch is read again from the script's file as the database asks: a file written to or cut
// short since it was opened fails the read, rather than hand the database another text (or a
// part of the batch as if it were the whole).
TEST(TarnSqlScriptPart, AScriptChangedSinceItWasOpenedFailsToRead) {
  test::TempFolder folder;
  const std::string path = folder.file("s.sql");
  const std::string text = "SELECT 1\nGO\nINSERT INTO t VALUES (12345)\n";
  struct Change {
    const char* what;
    void (*apply)(const std::string& path);
  } changes[] = {
      {"cut short", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 30), 0); }},
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "GO\n"; }},
      {"written in place",
       [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(35);
         f << "9";
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // The file's times as a moment ago, so that a change made now shows in them.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat opened {};
    ASSERT_EQ(::fstat(fd, &opened), 0);
    ScriptPart part(fd, opened, 12, text.size());
    std::string got(part.size(), '\0');
    EXPECT_EQ(part.read(0, got.data(), got.size()), got.size());
    EXPECT_EQ(got, text.substr(12));
    c.apply(path);
    try {
      part.read(0, got.data(), got.size());
      ADD_FAILURE() << "read after the change";
    } catch (const ado::DatabaseError& e) {
      EXPECT_EQ(e.description(), "cannot read the script: it changed while it was read");
    }
    ::close(fd);
  }
}

class TarnSql : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useOdbcIni(folder_, "[TARNSQL]\nDriver=SQLite3\nDatabase=" + folder_.file("t.db") + "\n");
  }
  std::string script(const std::string& text) {
    const std::string path = folder_.file("script.sql");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  test::TempFolder folder_;
};

TEST_F(TarnSql, PrintsEveryResultInItsTextForm) {
  const Outcome result = tarnSql(
      folder_,
      {"DSN=TARNSQL", "-f",
       script("create table t (id integer, name varchar(20), b blob, d datetime, f double, "
              "ok bit)\r\nGO\r\n"
              "insert into t values (1, 'tab\there', x'00ff0a', '2001-03-07 14:05:09', 2.5, 1)\n"
              "go\n"
              "insert into t values (2, 'line\nnext\\end', NULL, NULL, 1e15, 0)\n"
              "GO\n"
              "select * from t order by id\n")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "(0 rows affected)\n"
            "(1 rows affected)\n"
            "(1 rows affected)\n"
            "id\tname\tb\td\tf\tok\n"
            "1\ttab\\there\t0x00FF0A\t2001-03-07 14:05:09\t2.5\tTrue\n"
            "2\tline\\nnext\\\\end\tNULL\tNULL\t1E+15\tFalse\n");
}

TEST_F(TarnSql, WritesJsonWithTypedValues) {
  tarnSql(folder_, {"DSN=TARNSQL", "create table j (i integer, s varchar(5), b blob, d datetime)"});
  tarnSql(folder_, {"DSN=TARNSQL", "insert into j values (7, 'x\"y', x'0AFF', '2001-03-07')"});
  tarnSql(folder_, {"DSN=TARNSQL", "insert into j values (NULL, NULL, NULL, NULL)"});
  const Outcome result =
      tarnSql(folder_, {"--json", "DSN=TARNSQL", "select * from j order by i desc"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "{\"results\":[{\"columns\":[\"i\",\"s\",\"b\",\"d\"],\"rows\":["
            "[{\"type\":\"long\",\"value\":7},{\"type\":\"text\",\"value\":\"x\\\"y\"},"
            "{\"type\":\"bytes\",\"value\":\"0AFF\"},"
            "{\"type\":\"date\",\"value\":\"2001-03-07T00:00:00\"}],"
            "[{\"type\":\"null\"},{\"type\":\"null\"},{\"type\":\"null\"},{\"type\":\"null\"}]"
            "]}]}\n");
}

TEST_F(TarnSql, ReadsAScriptFromStandardInputAndHelpsOnRequest) {
  const Outcome piped = tarnSql(
      folder_, {"DSN=TARNSQL", "-f", "-"},
      script("create table s (a integer)\nGO\ninsert into s values (4)\nGO\nselect a from s\n"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "(0 rows affected)\n(1 rows affected)\na\n4\n");

  const Outcome help = tarnSql(folder_, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: tarn-sql", 0), 0u) << help.out;
  for (const char* topic :
       {"-f FILE", "Create=True", "DSN=NAME", "ODBCINI", "--json", "Exit status"})
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;

  // Asked for among other arguments, it is the same help, and nothing runs; after -f it is the
  // name of a file.
  const std::vector<std::vector<std::string>> asked = {
      {"--json", "--help"},
      {"DSN=TARNSQL", "--help"},
      {"--json", "DSN=TARNSQL", "create table never (a integer)", "-h"},
      {"DSN=TARNSQL", "-f", "-", "--help"},
  };
  for (const auto& args : asked) {
    const Outcome o = tarnSql(folder_, args);
    EXPECT_EQ(o.status, 0) << args[0];
    EXPECT_EQ(o.out, help.out) << args[0];
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(tarnSql(folder_, {"DSN=TARNSQL", "select count(*) from never"}).status, 1);
  const Outcome file = tarnSql(folder_, {"DSN=TARNSQL", "-f", "--help"});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "tarn-sql: cannot read --help\n");
}

// A batch runs, and its rows come out, as soon as its GO line is read: the rest of the script
// need not exist yet.
TEST_F(TarnSql, RunsEachBatchOnceItsGoLineIsRead) {
  const char* build = std::getenv("TARN_BUILD_DIR");
  const std::string program = std::string(build ? build : ".") + "/bin/tarn-sql";
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  std::vector<std::string> args = {program, "DSN=TARNSQL", "-f", "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);

  ::signal(SIGPIPE, SIG_IGN);  // a program that ended early fails the checks, not the suite
  const std::string first = "select 1 as a\nGO\n";
  ASSERT_EQ(::write(toChild[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // The first batch's rows arrive while the script is still open.
  std::string out;
  char buffer[256];
  while (out.size() < 4) {
    pollfd ready{fromChild[0], POLLIN, 0};
    if (::poll(&ready, 1, 20000) != 1) break;
    const ssize_t n = ::read(fromChild[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(out, "a\n1\n");

  const std::string second = "select 2 as b\n";
  EXPECT_EQ(::write(toChild[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
  ::close(toChild[1]);
  for (ssize_t n; (n = ::read(fromChild[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fromChild[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, "a\n1\nb\n2\n");
}

// Rows are written as they are read: a failure at the third row leaves the two before it shown,
// and the JSON object closed.
TEST_F(TarnSql, AFailureWhileReadingKeepsTheRowsBeforeIt) {
  const std::string cs =
      "Provider=TarnEmbedded;Data Source=" + folder_.file("e.db") + ";Create=True";
  ASSERT_EQ(tarnSql(folder_, {cs, "-f",
                              script("create table t (a int)\nGO\ninsert into t values (1)\n"
                                     "insert into t values (2)\ninsert into t values (3)\n")})
                .status,
            0);
  const std::string query =
      "select case when a = 3 then abs(-9223372036854775807 - 1) else a end as v from t";
  const Outcome tsv = tarnSql(folder_, {cs, query});
  EXPECT_EQ(tsv.status, 1);
  EXPECT_EQ(tsv.out, "v\n1\n2\n");
  EXPECT_EQ(tsv.err, "Msg -2147217900: integer overflow\n");
  const Outcome json = tarnSql(folder_, {"--json", cs, query});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, R"({"results":[{"columns":["v"],"rows":[[{"type":"long","value":1}],)"
                      R"([{"type":"long","value":2}]]}]})"
                      "\n");
}

// Output that cannot be written (here a full disk) is a failure, and the script stops there: the
// batches after it, whose results could not be shown either, do not run.
TEST_F(TarnSql, OutputThatCannotBeWrittenFailsAndStopsTheScript) {
  const std::string path =
      script("create table w (a integer)\nGO\nselect 1 as a\nGO\ninsert into w values (1)\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"DSN=TARNSQL", "-f", path},
        std::vector<std::string>{"--json", "DSN=TARNSQL", "-f", path}}) {
    SCOPED_TRACE(args[0]);
    tarnSql(folder_, {"DSN=TARNSQL", "drop table if exists w"});
    const Outcome full = tarnSql(folder_, args, "/dev/null", "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "tarn-sql: cannot write the output: No space left on device\n");
    EXPECT_EQ(tarnSql(folder_, {"DSN=TARNSQL", "select count(*) as n from w"}).out, "n\n0\n");
  }
  // The help is output too.
  const Outcome help = tarnSql(folder_, {"--help"}, "/dev/null", "/dev/full");
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.err, "tarn-sql: cannot write the output: No space left on device\n");
  // Rows enough to fill the output's blocks many times over stop at the first that fails.
  const Outcome rows = tarnSql(folder_,
                               {"DSN=TARNSQL",
                                "with recursive n(i) as (select 1 union all select i + 1 from n "
                                "where i < 200000) select i, 'a row of some length' as t from n"},
                               "/dev/null", "/dev/full");
  EXPECT_EQ(rows.status, 1);
  EXPECT_EQ(rows.err, "tarn-sql: cannot write the output: No space left on device\n");
}

// On the embedded engine a long batch is read from the script's file a part at a time: it runs,
// and fails, as a short one does.
TEST_F(TarnSql, LongBatchesOfAFileRunAsShortOnes) {
  const std::string cs =
      "Provider=TarnEmbedded;Data Source=" + folder_.file("e.db") + ";Create=True";
  std::string inserts;
  for (int k = 0; k < 9000; ++k)
    inserts += "INSERT INTO p (n) VALUES (" + std::to_string(k) + ")\n";
  const std::string path = script("CREATE TABLE p (n int NULL)\nGO\nBEGIN TRAN\n" + inserts +
                                  "COMMIT\nSELECT Count(*) AS c FROM p\nGO\n" + inserts +
                                  "SELECT 'never closed\nGO\nSELECT 1 AS after\n");
  const Outcome result = tarnSql(folder_, {cs, "-f", path});
  EXPECT_EQ(result.status, 1);
  std::string expected;
  for (int k = 0; k < 9000; ++k) expected += "(1 rows affected)\n";
  EXPECT_TRUE(result.out == expected + "c\n9000\n") << result.out.substr(0, 200);
  EXPECT_EQ(result.err,
            "Msg -2147217900: Unclosed quotation mark after the character string "
            "'never closed\n'.\ntarn-sql: " +
                path +
                ": the batch on lines "
                "9007-18007 failed; the batches after it were not run\n");
  EXPECT_EQ(tarnSql(folder_, {cs, "SELECT Count(*) AS c FROM p"}).out, "c\n9000\n");
}

TEST_F(TarnSql, FailuresGoToStandardErrorWithStatusOne) {
  // The batches before the failure ran and are shown; the ones after it do not run, and the
  // failing batch is named by its lines, in a file or on standard input.
  const std::string failing = script(
      "create table f (a integer)\nGO\n\nselect *\n  from missing\nGO\ninsert into f values (1)\n");
  const Outcome result = tarnSql(folder_, {"DSN=TARNSQL", "-f", failing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "(0 rows affected)\n");
  const std::string stopped =
      ": the batch on lines 4-5 failed; the batches after it were not run\n";
  EXPECT_EQ(result.err,
            "Msg -2147217900: [SQLite]no such table: missing (1)\ntarn-sql: " + failing + stopped);
  EXPECT_EQ(tarnSql(folder_, {"DSN=TARNSQL", "select count(*) as n from f"}).out, "n\n0\n");
  const Outcome piped = tarnSql(folder_, {"DSN=TARNSQL", "-f", "-"},
                                script("select 1 as a\nGO\nselect * from missing\n"));
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "a\n1\n");
  EXPECT_EQ(piped.err,
            "Msg -2147217900: [SQLite]no such table: missing (1)\n"
            "tarn-sql: standard input: the batch on line 3 failed; the batches after it were not "
            "run\n");

  // What the batch printed before it failed comes first, as it was printed.
  const std::string db = "Provider=TarnEmbedded;Data Source=" + folder_.file("print.db");
  const Outcome printed =
      tarnSql(folder_, {db + ";Create=True", "PRINT 'loading' SELECT * FROM missing"});
  EXPECT_EQ(printed.status, 1);
  EXPECT_EQ(printed.err, "loading\nMsg -2147217900: Invalid object name 'missing'.\n");
  // A GO with a count that cannot be stops the script before the batch it ends.
  const Outcome badGo = tarnSql(folder_, {db, "-f", "-"},
                                script("SELECT 1 AS a\nGO\nSELECT 2 AS b\nGO 0\nSELECT 3\nGO\n"));
  EXPECT_EQ(badGo.status, 1);
  EXPECT_EQ(badGo.out, "a\n1\n");
  EXPECT_EQ(badGo.err,
            "tarn-sql: standard input: line 4: GO takes a count from 1 to 2147483647; the batch "
            "before it and those after it were not run\n");

  // Messages shown among the results are not shown again with the failure.
  const Outcome among = tarnSql(
      folder_, {"--tsv", db, "PRINT 'one' SELECT 1 AS x PRINT 'two' SELECT * FROM missing"});
  EXPECT_EQ(among.status, 1);
  EXPECT_EQ(among.out, "x\n1\n");
  EXPECT_EQ(among.err, "one\ntwo\nMsg -2147217900: Invalid object name 'missing'.\n");

  const Outcome missing = tarnSql(folder_, {"DSN=NO_SUCH_SOURCE", "select 1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "Msg -2147467259: [unixODBC][Driver Manager]Data source name not found and no "
            "default driver specified\n");

  const std::string absent = folder_.file("absent.sql");
  const Outcome unreadable = tarnSql(folder_, {"DSN=TARNSQL", "-f", absent});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "tarn-sql: cannot read " + absent + "\n");

  for (const auto& args :
       std::vector<std::vector<std::string>>{{},
                                             {"--csv"},
                                             {"DSN=TARNSQL", "-f"},
                                             {"DSN=TARNSQL", "a", "b"},
                                             {"--csv", "--raw", "DSN=TARNSQL"}}) {
    const Outcome usage = tarnSql(folder_, args);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err,
              "usage: tarn-sql [FORMAT] CONNECTION-STRING [STATEMENT | -f FILE]   (tarn-sql "
              "--help tells more)\n");
  }
}

}  // namespace
}  // namespace tarn::tools
