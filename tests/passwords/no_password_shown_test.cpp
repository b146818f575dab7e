// No program shows a password: tarn-policy, tarn-sql and tarn-host run as built, each on a
// connection string or a failure that quotes a password in one of the ways a connection string
// may write it, and neither their standard output nor their standard error holds it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/components.h"
#include "tests/support/temp_folder.h"

namespace tarn {
namespace {

using test::readFile;
using test::shellWord;

struct Printed {
  int status = -1;
  std::string out, err;
};

class NoPasswordShown : public ::testing::Test {
 protected:
  // Runs the build's `program` with `args` (and `input` on standard input) in an environment of
  // its own: no data sources, no hive, no credentials file.
  Printed run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "") {
    test::writeFile(folder.file("odbc.ini"), "");
    test::writeFile(folder.file("in"), input);
    std::string command = "env -u TARN_CREDENTIALS ODBCINI=" + shellWord(folder.file("odbc.ini")) +
                          " TARN_HIVE=" + shellWord(folder.file("no-hive.db")) + " " +
                          shellWord(test::buildDir() + "/bin/" + program);
    for (const auto& a : args) command += " " + shellWord(a);
    command += " < " + shellWord(folder.file("in")) + " > " + shellWord(folder.file("out")) +
               " 2> " + shellWord(folder.file("err"));
    Printed printed;
    const int status = std::system(command.c_str());
    if (WIFEXITED(status)) printed.status = WEXITSTATUS(status);
    printed.out = readFile(folder.file("out"));
    printed.err = readFile(folder.file("err"));
    return printed;
  }

  test::TempFolder folder;
};

// The ways a password is written: each spelling of the key, plain, quoted and braced values.
const struct {
  const char* pair;
  const char* secret;
} kPasswords[] = {
    {"PWD=s3cret-a", "s3cret-a"},
    {"pwd = 's3cret b'", "s3cret b"},
    {"Password={s3cret;c}}d}", "s3cret"},
    {"PASSWORD=\"s3cret-e\"", "s3cret-e"},
    // Quotes inside a plain value: a part of the password, not the end of a quoted message.
    {"Pwd=o's3cret\"f", "s3cret\"f"},
};

TEST_F(NoPasswordShown, TarnPolicyNamesTheConnectionWithoutItsPassword) {
  for (const auto& p : kPasswords) {
    SCOPED_TRACE(p.pair);
    const std::string dsn = std::string("DSN=TARN_NO_SUCH_SOURCE;UID=clerk;") + p.pair;
    const Printed printed = run("tarn-policy", {"--dsn", dsn, "list"});
    EXPECT_EQ(printed.status, 1) << printed.err;
    EXPECT_NE(printed.err.find("cannot use the catalogue on \"DSN=TARN_NO_SUCH_SOURCE;UID=clerk"),
              std::string::npos)
        << printed.err;
    EXPECT_EQ((printed.out + printed.err).find(p.secret), std::string::npos) << printed.err;
  }
}

// A driver's or the engine's message that quotes the text it was given.
TEST_F(NoPasswordShown, MessagesThatQuoteAPasswordAreMasked) {
  const std::string db = "Provider=TarnEmbedded;Data Source=" + folder.file("c.db");
  ASSERT_EQ(run("tarn-sql", {db + ";Create=True", "SELECT 1 AS one"}).status, 0);
  for (const auto& p : kPasswords) {
    SCOPED_TRACE(p.pair);
    const std::string query = std::string("SELECT * FROM [UID=clerk;") + p.pair + "]";

    const Printed sql = run("tarn-sql", {db, query});
    EXPECT_EQ(sql.status, 1);
    EXPECT_NE(sql.err.find("Msg -2147217900: Invalid object name 'UID=clerk;"), std::string::npos)
        << sql.err;
    EXPECT_EQ((sql.out + sql.err).find(p.secret), std::string::npos) << sql.err;

    std::string script = R"({"object": "TarnSynchronize.cSynchronize", "steps": [)"
                         R"({"call": "PartitionGroupTable", "args": [{"recordset": )"
                         R"({"connection": CONN, "sql": SQL}}]}]})";
    const auto json = [](const std::string& text) {
      std::string out = "\"";
      for (char c : text)
        out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
      return out + "\"";
    };
    script.replace(script.find("CONN"), 4, json(db + ";" + p.pair));
    script.replace(script.find("SQL"), 3, json(query));
    const Printed host = run("tarn-host", {"run", "-"}, script);
    EXPECT_NE(host.out.find("Invalid object name"), std::string::npos) << host.out << host.err;
    EXPECT_EQ((host.out + host.err).find(p.secret), std::string::npos) << host.out << host.err;
  }
}

}  // namespace
}  // namespace tarn
