// Reading connection strings, the SQLSTATE mapping of the ODBC provider, and the routes that
// openSession takes.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/ado/ado.h"
#include "common/ado/odbc/odbc_provider.h"
#include "tests/common/ado/ado_test_support.h"

namespace tarn::ado {
namespace {

TEST(ConnectionString, ReadsPairsBracesAndBlanks) {
  const auto cs = ConnectionString::parse(
      " Provider = TarnEmbedded ; Data Source=/data/c.db;PWD={a;b}}c};Bare;;DSN=X");
  EXPECT_EQ(cs.get("provider"), "TarnEmbedded");
  EXPECT_EQ(cs.get("DATA SOURCE"), "/data/c.db");
  EXPECT_EQ(cs.get("pwd"), "a;b}c");
  EXPECT_TRUE(cs.has("Bare"));
  EXPECT_EQ(cs.get("Bare"), "");
  EXPECT_EQ(cs.get("DSN"), "X");
  EXPECT_FALSE(cs.has("UID"));
  EXPECT_EQ(cs.get("UID"), "");
  ASSERT_EQ(cs.pairs().size(), 5u);
  EXPECT_EQ(cs.pairs()[1].first, "Data Source");  // spelling kept
}

TEST(ConnectionString, PairsLeftOutReadBackUnchanged) {
  // What the ODBC bridge (Provider=MSDASQL) passes on, and what an open connection shows.
  const auto cs = ConnectionString::parse(
      "Provider=MSDASQL;Driver={SQL Server};Server=db1;PWD={p}}w;d};Database={a}}b;c}");
  const std::string rest = cs.without({"provider"});
  EXPECT_EQ(rest, "Driver=SQL Server;Server=db1;PWD={p}}w;d};Database={a}}b;c}");
  const auto back = ConnectionString::parse(rest);
  EXPECT_FALSE(back.has("Provider"));
  EXPECT_EQ(back.get("PWD"), "p}w;d");
  EXPECT_EQ(back.get("Database"), "a}b;c");
  EXPECT_EQ(ConnectionString::parse(cs.withoutSecrets()).get("Database"), "a}b;c");
  EXPECT_FALSE(ConnectionString::parse(cs.withoutSecrets()).has("PWD"));
}

TEST(OdbcDiagnostics, MapToTheCodesCallersTest) {
  using odbc::Phase;
  struct Case {
    const char* state;
    std::int32_t native;
    Phase phase;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {"IM002", 0, Phase::Connect, code::kUnspecified},       // data source name not found
      {"IM003", 0, Phase::Connect, code::kUnspecified},       // driver cannot be loaded
      {"08001", 0, Phase::Connect, code::kUnspecified},       // server not reachable
      {"08004", 0, Phase::Connect, code::kUnspecified},       // server refused the connection
      {"HY000", 0, Phase::Connect, code::kUnspecified},       // anything else while connecting
      {"28000", 18456, Phase::Connect, code::kLoginRefused},  // SQL Server: login failed
      {"42000", 18456, Phase::Connect, code::kLoginRefused},  // FreeTDS wraps it in 42000
      {"28P01", 0, Phase::Connect, code::kLoginRefused},      // PostgreSQL: bad password
      {"28000", 0, Phase::Connect, code::kLoginRefused},
      {"42000", 229, Phase::Statement, code::kPermissionDenied},
      {"42000", 230, Phase::Statement, code::kPermissionDenied},
      {"42501", 0, Phase::Statement, code::kPermissionDenied},
      {"42S02", 208, Phase::Statement, code::kStatementError},  // invalid object name
      {"42000", 102, Phase::Statement, code::kStatementError},  // syntax error
      {"23000", 2627, Phase::Statement, code::kStatementError},
      {"HYT00", 0, Phase::Statement, code::kQueryTimeout},
      {"57014", 0, Phase::Statement, code::kQueryTimeout},
      {"08S01", 0, Phase::Statement, code::kUnspecified},  // the link to the server broke
  };
  for (const auto& c : cases)
    EXPECT_EQ(odbc::mapDiagnostic(c.state, c.native, c.phase), c.expected)
        << c.state << "/" << c.native;
}

TEST(OdbcDiagnostics, ARefusedLoginAnywhereInTheListDecides) {
  // SQL Server's drivers follow "Login failed" with a generic "Unable to connect".
  std::vector<ErrorRecord> records = {
      {code::kUnspecified, "Unable to connect to data source", "08001", 0, ""},
      {code::kLoginRefused, "Login failed for user 'x'.", "42000", 18456, ""}};
  EXPECT_EQ(odbc::mapFailure(records, odbc::Phase::Connect), code::kLoginRefused);
  records.pop_back();
  EXPECT_EQ(odbc::mapFailure(records, odbc::Phase::Connect), code::kUnspecified);
}

TEST(OdbcDiagnostics, AFailureReadsAsItsFirstRecordThatIsNotAWarning) {
  const std::vector<ErrorRecord> records = {
      {code::kStatementError, "[FreeTDS][SQL Server]starting the load", "01000", 0, ""},
      {code::kStatementError, "[FreeTDS][SQL Server]Invalid object name 'FileSpecs'.", "42S02", 208,
       ""},
      {code::kStatementError, "[FreeTDS][SQL Server]Statement(s) could not be prepared.", "42000",
       8180, ""}};
  EXPECT_EQ(odbc::primaryRecord(records).description,
            "[FreeTDS][SQL Server]Invalid object name 'FileSpecs'.");
  EXPECT_EQ(odbc::mapFailure(records, odbc::Phase::Statement), code::kStatementError);
  const std::vector<ErrorRecord> onlyWarnings = {
      {code::kUnspecified, "Changed database context to 'VelmTarn'.", "01000", 5701, ""}};
  EXPECT_EQ(odbc::primaryRecord(onlyWarnings).description,
            "Changed database context to 'VelmTarn'.");
}

TEST(Routing, UnknownProviderAndEmptyEmbeddedFileAreClearErrors) {
  Connection c;
  try {
    c.Open("Provider=NoSuchProvider;Data Source=x");
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.number(), code::kUnspecified);
    EXPECT_NE(e.description().find("NoSuchProvider"), std::string::npos);
  }
  try {
    c.Open("Provider=TarnEmbedded");
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.number(), code::kUnspecified);
    EXPECT_NE(e.description().find("Data Source"), std::string::npos);
  }
  EXPECT_EQ(c.State(), adStateClosed);
  EXPECT_EQ(c.errors().Count(), 1);
}

}  // namespace
}  // namespace tarn::ado

namespace tarn::ado {
namespace {

TEST(Routing, EmbeddedEngineByProviderAndByDataSource) {
  test::TempFolder folder;
  test::useOdbcIni(folder,
                   "[TARNEMBEDDED]\nDriver=TarnEmbedded\nDatabase=" + folder.file("dsn.db") + "\n");
  struct Case {
    std::string connectionString;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"Provider=TarnEmbedded;Data Source=" + folder.file("direct.db") + ";Create=True",
       "direct.db"},
      {"DSN=TARNEMBEDDED;Create=True", "dsn.db"},
  };
  for (const auto& c : cases) {
    Connection conn;
    conn.Open(c.connectionString);
    conn.Execute("CREATE TABLE [dbo].[T] ([A] [int] NULL)", nullptr, adExecuteNoRecords);
    conn.Close();
    EXPECT_TRUE(std::filesystem::exists(folder.file(c.file))) << c.connectionString;
  }
}

// A missing file is created only on request; every refusal is the provider's, names the file (or
// its folder, or where a file is named when none was given) and leaves nothing behind.
TEST(Routing, AMissingEmbeddedFileIsAnErrorUnlessCreationIsAskedFor) {
  test::TempFolder folder;
  test::useOdbcIni(folder, "[MISSING]\nDriver=TarnEmbedded\nDatabase=" + folder.file("dsn.db") +
                               "\n[NOFILE]\nDriver=TarnEmbedded\n");
  const std::string direct = "Provider=TarnEmbedded;Data Source=" + folder.file("c.db");
  struct Case {
    std::string connectionString;
    std::string named;  // what the message must name
  };
  const std::vector<Case> cases = {
      {direct, folder.file("c.db") + "' does not exist. Add Create=True"},
      {direct + ";Create=False", folder.file("c.db") + "' does not exist"},
      {"DSN=MISSING", folder.file("dsn.db") + "' does not exist"},
      {direct + ";Create=maybe", "Create must be True or False, not 'maybe'"},
      {"Provider=TarnEmbedded;Data Source=" + folder.file("no/c.db") + ";Create=True",
       "the folder '" + folder.file("no") + "' does not exist"},
      {"Provider=TarnEmbedded", "No database file was given: name it with Data Source=FILE."},
      {"Provider=TarnEmbedded;Data Source=;Create=True", "name it with Data Source=FILE."},
      {"DSN=NOFILE", "name it with Database=FILE in the data source NOFILE"},
  };
  for (const auto& c : cases) {
    Connection conn;
    try {
      conn.Open(c.connectionString);
      ADD_FAILURE() << "opened " << c.connectionString;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.number(), code::kUnspecified) << c.connectionString;
      EXPECT_NE(e.description().find(c.named), std::string::npos) << e.description();
      EXPECT_EQ(e.description().rfind("[TarnEmbedded] ", 0), 0u) << e.description();
    }
    EXPECT_EQ(conn.State(), adStateClosed);
  }
  EXPECT_EQ(test::listing(folder.path()), "odbc.ini;");

  // Once created, the file opens without the attribute.
  Connection conn;
  conn.Open(direct + ";Create=True");
  conn.Execute("CREATE TABLE T (A int NULL)", nullptr, adExecuteNoRecords);
  conn.Close();
  conn.Open(direct);
  EXPECT_EQ(conn.Execute("SELECT count(*) FROM T")->value(Variant(std::int32_t{0})),
            Variant(std::int32_t{0}));
  conn.Close();
}

}  // namespace
}  // namespace tarn::ado

namespace tarn::ado {
namespace {

TEST(Routing, AnUnreachableSqlServerThroughFreeTdsIsAnUnusableDataSource) {
  // Port 9 on loopback: nothing listens there, so the connection is refused at once.
  Connection conn;
  try {
    conn.Open("Driver=FreeTDS;Server=127.0.0.1;Port=9;TDS_Version=7.4;Database=VelmTarn", "sa",
              "not;a{password}");
    FAIL() << "connected to nothing";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.number(), -2147467259) << e.description();
    ASSERT_GE(conn.errors().Count(), 1);
    EXPECT_EQ(conn.errors().Item(0).sqlState.substr(0, 2), "08") << e.description();
    // The password never shows in what is reported.
    for (const auto& r : e.records()) EXPECT_EQ(r.description.find("not;a"), std::string::npos);
  }
  EXPECT_EQ(conn.State(), adStateClosed);
}

}  // namespace
}  // namespace tarn::ado
