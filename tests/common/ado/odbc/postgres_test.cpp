// The three codes callers test, against a real server: a throwaway PostgreSQL cluster on
// loopback, reached through its ODBC driver ("PostgreSQL Unicode") and the driver manager. The
// server is started for the suite and stopped afterwards, also when a test fails. When it cannot
// start, every test fails with the reason: these tests are never skipped quietly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "tests/common/ado/ado_test_support.h"

namespace tarn::ado {
namespace {

const char* const kAdminPassword = "tarn-admin-pw";  // a throwaway cluster's own password
const char* const kReaderPassword = "tarn-reader-pw";

// Runs a program without a shell (as the postgres user when we are root: the server refuses to
// run as root). Returns its exit status; its output goes to `log`.
int runProgram(std::vector<std::string> argv, const std::string& log, bool asPostgres) {
  if (asPostgres) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The programs of the newest PostgreSQL installed the Debian way (/usr/lib/postgresql/N/bin);
// "" when there is none.
std::string postgresPrograms() {
  std::vector<std::pair<int, std::string>> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string version = entry.path().filename().string();
    const std::string bin = entry.path().string() + "/bin";
    if (version.empty() || !std::all_of(version.begin(), version.end(), ::isdigit)) continue;
    if (::access((bin + "/initdb").c_str(), X_OK) == 0 &&
        ::access((bin + "/pg_ctl").c_str(), X_OK) == 0)
      found.emplace_back(std::stoi(version), bin);
  }
  if (found.empty()) return "";
  return std::max_element(found.begin(), found.end())->second;
}

int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof addr;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  ::close(s);
  return port;
}

// What a program wrote to its log, for a failure message: a log never written reads as nothing.
std::string logText(const std::string& path) {
  return test::exists(path) ? test::readFile(path) : "";
}

// Stops the server (and removes its folder) when this process ends in any way, a crash included:
// a child waits for the end of a pipe that only this process holds open. Set up before the
// server starts, so that there is no moment when a server runs with nobody to stop it.
bool watchOverServer(const std::string& bin, const std::string& data) {
  int fds[2];
  // Close-on-exec from the start: neither the server nor any other program may hold it open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) > 0) {
    }
    if (::access(data.c_str(), F_OK) == 0) {
      runProgram({bin + "/pg_ctl", "-D", data, "-m", "immediate", "-w", "stop"}, "/dev/null",
                 ::geteuid() == 0);
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(data).parent_path(), ec);
    }
    ::_exit(0);
  }
  ::close(fds[0]);
  return true;
}

class PostgresServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempFolder();
    failure_.clear();
    bin_ = postgresPrograms();
    if (bin_.empty()) {
      failure_ = "no PostgreSQL server programs under /usr/lib/postgresql (package postgresql)";
      return;
    }
    const bool root = ::geteuid() == 0;
    const std::string data = folder_->file("data");
    const std::string log = folder_->file("initdb.log");
    // Written by the server itself, so it must not exist before (or belong to us).
    const std::string serverLog = folder_->file("postgres.log");
    const std::string pwfile = folder_->file("pw");
    std::ofstream(pwfile) << kAdminPassword << "\n";
    if (root) {
      const passwd* pg = ::getpwnam("postgres");
      if (pg == nullptr) {
        failure_ = "running as root and there is no postgres user to run the server as";
        return;
      }
      if (::chown(folder_->path().c_str(), pg->pw_uid, pg->pw_gid) != 0 ||
          ::chown(pwfile.c_str(), pg->pw_uid, pg->pw_gid) != 0) {
        failure_ = "cannot hand the cluster folder to the postgres user";
        return;
      }
      if (runProgram({"test", "-w", folder_->path()}, log, true) != 0) {
        failure_ = "the postgres user cannot reach " + folder_->path() +
                   " (set TMPDIR to a folder every user can enter)";
        return;
      }
    }
    if (!watchOverServer(bin_, data)) {
      failure_ = "cannot set up the watch that stops the server";
      return;
    }
    if (runProgram({bin_ + "/initdb", "-D", data, "-U", "tarnadmin", "--pwfile=" + pwfile,
                    "--auth=scram-sha-256", "-E", "UTF8", "--locale=C"},
                   log, root) != 0) {
      failure_ = "initdb failed:\n" + logText(log);
      return;
    }
    // The port is free when chosen but may be taken before the server binds it (suites run side
    // by side): a start that fails is tried again on another port.
    for (int attempt = 1;; ++attempt) {
      port_ = freePort();
      if (port_ <= 0) {
        failure_ = "no free loopback port";
        return;
      }
      const std::string options = "-p " + std::to_string(port_) + " -k " + folder_->path() +
                                  " -c listen_addresses=127.0.0.1";
      if (runProgram({bin_ + "/pg_ctl", "-D", data, "-o", options, "-l", serverLog, "-w", "-t",
                      "60", "start"},
                     folder_->file("pg_ctl.log"), root) == 0)
        break;
      if (attempt == 3) {
        failure_ = "the server did not start:\n" + logText(folder_->file("pg_ctl.log")) +
                   logText(serverLog);
        return;
      }
      // A start that timed out may yet come up: make sure it is down before the next try.
      runProgram({bin_ + "/pg_ctl", "-D", data, "-m", "immediate", "-w", "stop"},
                 folder_->file("pg_ctl.log"), root);
    }
    started_ = true;
    try {
      Connection admin;
      admin.Open(connectionString("tarnadmin", kAdminPassword));
      for (const std::string& sql : std::vector<std::string>{
               "CREATE TABLE secret (a integer)", "INSERT INTO secret VALUES (1)",
               std::string("CREATE ROLE reader LOGIN PASSWORD '") + kReaderPassword + "'"})
        admin.Execute(sql, nullptr, adExecuteNoRecords);
      admin.Close();
    } catch (const runtime::RuntimeError& e) {
      failure_ = "setting up the cluster failed: " + e.description();
    }
  }

  static void TearDownTestSuite() {
    if (started_)
      runProgram({bin_ + "/pg_ctl", "-D", folder_->file("data"), "-m", "immediate", "-w", "stop"},
                 folder_->file("pg_ctl.log"), ::geteuid() == 0);
    started_ = false;
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    if (!failure_.empty()) FAIL() << "PostgreSQL could not be made ready: " << failure_;
  }

  static std::string connectionString(const std::string& user, const std::string& password) {
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port_) +
           ";Database=postgres;UID=" + user + ";PWD=" + password + ";";
  }

  static test::TempFolder* folder_;
  static std::string bin_;
  static std::string failure_;
  static bool started_;
  static int port_;
};

test::TempFolder* PostgresServer::folder_ = nullptr;
std::string PostgresServer::bin_;
std::string PostgresServer::failure_;
bool PostgresServer::started_ = false;
int PostgresServer::port_ = 0;

TEST_F(PostgresServer, ARefusedLoginIsReportedAsSuch) {
  Connection c;
  try {
    c.Open(connectionString("reader", "wrong-password"));
    FAIL() << "the login was accepted";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), -2147217843) << e.description();
    EXPECT_NE(e.description().find("password authentication failed"), std::string::npos)
        << e.description();
  }
  EXPECT_EQ(c.State(), adStateClosed);
  ASSERT_GE(c.errors().Count(), 1);
  EXPECT_NE(c.errors().Item(0).description.find("reader"), std::string::npos);
  EXPECT_EQ(c.errors().Item(0).number, -2147217843);
}

// A data source whose odbc.ini entry holds no user or password signs in with the entry of the
// credentials file; without one, or with one others may read, the failure says why.
TEST_F(PostgresServer, ADataSourceSignsInWithTheCredentialsFile) {
  test::useOdbcIni(*folder_, "[TARNPG]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" +
                                 std::to_string(port_) + "\nDatabase=postgres\n");
  const std::string file = folder_->file("credentials");
  test::writeFile(file, std::string("[TARNPG]\nUID = reader\nPWD = ") + kReaderPassword + "\n");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  test::ScopedEnv named("TARN_CREDENTIALS", file);

  Connection c;
  c.Open("DSN=TARNPG");
  EXPECT_EQ(c.Execute("SELECT current_user")->value(0), Variant("reader"));
  EXPECT_EQ(c.ConnectionString(), "DSN=TARNPG");
  c.Close();

  const auto failure = [](const std::string& connection) {
    Connection refused;
    try {
      refused.Open(connection);
    } catch (const runtime::RuntimeError& e) {
      EXPECT_EQ(refused.State(), adStateClosed);
      return e.description();
    }
    return std::string("(signed in)");
  };
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(failure("DSN=TARNPG"),
            "The credentials file " + file +
                " may be read or changed by others (mode 0640); it is not used. Make it readable "
                "by its owner only: chmod 600 " +
                file);

  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  test::writeFile(file, "[ELSEWHERE]\nUID=reader\n");
  const std::string advice = failure("DSN=TARNPG");
  const std::size_t adviceAt = advice.find("No user name was sent to the data source TARNPG: ");
  ASSERT_NE(adviceAt, std::string::npos) << advice;
  // On the line of the driver's own text, one blank after it.
  ASSERT_GE(adviceAt, 2u);
  EXPECT_EQ(advice[adviceAt - 1], ' ') << advice;
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(advice[adviceAt - 2]))) << advice;
  EXPECT_NE(advice.find("The credentials file " + file +
                        " (named by TARN_CREDENTIALS) has no entry for TARNPG."),
            std::string::npos)
      << advice;
  // A user name of the string's own is what the server refused: no advice about the file.
  EXPECT_EQ(failure("DSN=TARNPG;UID=reader;PWD=wrong").find("credentials file"), std::string::npos);
}

TEST_F(PostgresServer, ARefusedSelectIsReportedAsPermissionDenied) {
  Connection c;
  c.Open(connectionString("reader", kReaderPassword));
  try {
    c.Execute("SELECT a FROM secret");
    FAIL() << "the select was allowed";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), -2147217911) << e.description();
  }
  ASSERT_GE(c.errors().Count(), 1);
  EXPECT_NE(c.errors().Item(0).description.find("permission denied for table secret"),
            std::string::npos)
      << c.errors().Item(0).description;
  // The connection stays usable, and the next clean statement empties Errors.
  EXPECT_EQ(c.Execute("SELECT 40 + 2")->value(0), Variant(std::int32_t{42}));
  EXPECT_EQ(c.errors().Count(), 0);
  c.Close();
}

TEST_F(PostgresServer, BatchesReportEveryResultAndALaterFailure) {
  Connection c;
  c.Open(connectionString("tarnadmin", kAdminPassword));
  c.Execute("CREATE TABLE b (a integer, t varchar(30), d timestamp, n numeric(10,2))", nullptr,
            adExecuteNoRecords);
  std::int64_t affected = 0;
  // Counts before the first rowset add up; the recordset stands on that rowset.
  auto rs = c.Execute(
      "INSERT INTO b VALUES (1, 'Grüße', '2001-03-07 14:05:09', 12.5), (2, NULL, NULL, NULL); "
      "SELECT a, t, d, n FROM b ORDER BY a",
      &affected);
  EXPECT_EQ(affected, 2);
  EXPECT_EQ(rs->value("t"), Variant("Grüße"));
  EXPECT_EQ(rs->FieldsObject()->Item(Variant("t"))->DefinedSize(), 30);
  EXPECT_EQ(rs->value("n"), Variant(12.5));
  EXPECT_EQ(rs->FieldsObject()->Item(Variant("n"))->DefinedSize(), 19);
  EXPECT_EQ(runtime::formatDate(rs->value("d").as<runtime::Date>()), "3/7/2001 2:05:09 PM");
  rs->MoveNext();
  EXPECT_TRUE(rs->value("t").isNull());

  // Long text read in pieces: the piece boundaries fall inside three-byte characters.
  std::string euros;
  for (int i = 0; i < 5000; ++i) euros += "\u20ac";
  EXPECT_EQ(c.Execute("SELECT repeat(chr(8364), 5000)")->value(0), Variant(euros));

  // A failure in the second statement of a batch is not lost.
  try {
    c.Execute("UPDATE b SET a = a + 10; SELECT * FROM no_such_table", nullptr, adExecuteNoRecords);
    FAIL() << "the failing statement went unreported";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), -2147217900) << e.description();
    EXPECT_NE(e.description().find("no_such_table"), std::string::npos) << e.description();
  }
  c.Close();
}

TEST_F(PostgresServer, CommandTimeoutEndsALongStatement) {
  Connection c;
  c.setCommandTimeout(1);
  c.Open(connectionString("tarnadmin", kAdminPassword));
  try {
    c.Execute("SELECT pg_sleep(20)");
    FAIL() << "the statement outlived its timeout";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), -2147217871) << e.description();
  }
  c.setCommandTimeout(0);
  EXPECT_EQ(c.Execute("SELECT 1")->value(0), Variant(std::int32_t{1}));
  c.Close();
}

TEST_F(PostgresServer, AFailedCommitIsReportedAndLaterWorkStillCommits) {
  Connection c;
  c.Open(connectionString("tarnadmin", kAdminPassword));
  c.Execute("CREATE TABLE u (a integer, CONSTRAINT u_a UNIQUE (a) DEFERRABLE INITIALLY DEFERRED)",
            nullptr, adExecuteNoRecords);
  c.BeginTrans();
  c.Execute("INSERT INTO u VALUES (1)", nullptr, adExecuteNoRecords);
  c.Execute("INSERT INTO u VALUES (1)", nullptr, adExecuteNoRecords);
  try {
    c.CommitTrans();  // the deferred check fails only now
    FAIL() << "the commit of a duplicate went through";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), -2147217900) << e.description();
    EXPECT_NE(e.description().find("u_a"), std::string::npos) << e.description();
  }
  c.Execute("INSERT INTO u VALUES (2)", nullptr, adExecuteNoRecords);
  c.Close();

  Connection check;
  check.Open(connectionString("tarnadmin", kAdminPassword));
  auto rs = check.Execute("SELECT count(*), min(a) FROM u");
  EXPECT_EQ(runtime::toLong(rs->value(0)), 1);
  EXPECT_EQ(runtime::toLong(rs->value(1)), 2);
  check.Close();
}

}  // namespace
}  // namespace tarn::ado
