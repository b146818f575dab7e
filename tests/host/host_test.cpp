// Runs the real tarn-host binary on page scripts against the test-only TarnProbe component and
// compares its output byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/ado/ado.h"
#include "host/script_arguments.h"
#include "tests/support/components.h"
#include "tests/support/temp_folder.h"

namespace {

using tarn::test::readFile;

struct Outcome {
  int status = -1;
  std::string out, err;
};

class TarnHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("TARN_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "TARN_BUILD_DIR is not set";
    binary_ = std::string(build) + "/bin/tarn-host";
    components_.set(tarn::test::testComponentFolder());
  }

  // Runs `tarn-host <args>` with the script in a file (or on standard input when viaStdin).
  Outcome run(const std::string& script, bool viaStdin = false) {
    const std::string file = folder_.file("script.json");
    std::ofstream(file, std::ios::binary) << script;
    return runArgs(viaStdin ? "run - < '" + file + "'" : "run '" + file + "'");
  }
  Outcome runArgs(const std::string& args) {
    const std::string command = "'" + binary_ + "' " + args + " > '" + folder_.file("out") +
                                "' 2> '" + folder_.file("err") + "'";
    const int raw = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = readFile(folder_.file("out"));
    o.err = readFile(folder_.file("err"));
    return o;
  }
  // Output of a script that must succeed.
  std::string output(const std::string& script) {
    const Outcome o = run(script);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    return o.out;
  }

  std::string binary_;
  tarn::test::TempFolder folder_;
  tarn::test::ScopedEnv components_{"TARN_COMPONENT_PATH", ""};
};

TEST_F(TarnHost, PageScriptRunsStepsAgainstThePage) {
  const std::string script = R"({
    "object": "TarnProbe.cProbe",
    "page": {"form": {"CompName": "SRV1"},
             "query": {"CompName": "FROM-QUERY", "Sort": "Size"},
             "server": {"AUTH_USER": "CORP\\jsmith"},
             "application": {"ConnectionString": "Provider=TarnEmbedded;Data Source=c.db"}},
    "steps": [{"let": "Name", "value": "first"},
              {"get": "name"},
              {"call": "Field", "args": ["compname"]},
              {"call": "Field", "args": ["Sort"]},
              {"call": "Field", "args": ["NotSubmitted"]},
              {"call": "AuthUser"},
              {"call": "AppValue", "args": ["ConnectionString"]},
              {"call": "WriteText", "args": ["<b>", 2]},
              {"call": "Encode", "args": ["a b&c"]},
              {"call": "Twice", "args": [21]},
              {"get": "ReadOnly"}]
  })";
  EXPECT_EQ(output(script),
            R"({"steps":[{"value":{"type":"empty"}},{"value":{"type":"text","value":"first"}},)"
            R"({"value":{"type":"text","value":"SRV1"}},{"value":{"type":"text","value":"Size"}},)"
            R"({"value":{"type":"text","value":""}},)"
            R"({"value":{"type":"text","value":"CORP\\jsmith"}},)"
            R"({"value":{"type":"text","value":"Provider=TarnEmbedded;Data Source=c.db"}},)"
            R"({"value":{"type":"empty"}},{"value":{"type":"text","value":"a+b%26c"}},)"
            R"({"value":{"type":"long","value":42}},{"value":{"type":"long","value":7}}],)"
            R"("response":"[start]<b>2[end]"})"
            "\n");
}

TEST_F(TarnHost, ArgumentEncodingsReachTheComponentAsTheirKinds) {
  // KindOf pins the kind each encoding gives; Echo shows how each kind is written back.
  const std::string script = R"({"object": "TarnProbe.cProbe", "steps": [
    {"call": "KindOf", "args": ["t"]}, {"call": "KindOf", "args": [5]},
    {"call": "KindOf", "args": [2.5]}, {"call": "KindOf", "args": [true]},
    {"call": "KindOf", "args": [null]}, {"call": "KindOf", "args": [{"empty": true}]},
    {"call": "KindOf", "args": [{"integer": 5}]}, {"call": "KindOf", "args": [{"single": 2.5}]},
    {"call": "KindOf", "args": [{"date": "2001-03-07T14:05:09"}]},
    {"call": "KindOf", "args": [{"bytes": "0aff00"}]}, {"call": "KindOf", "args": [[1, "x"]]},
    {"call": "Echo", "args": [{"date": "2001-03-07T14:05:09"}]},
    {"call": "Echo", "args": [{"bytes": "0aff00"}]},
    {"call": "Echo", "args": [{"single": 0.1}]},
    {"call": "Echo", "args": [-2147483648]},
    {"call": "KindOf", "args": [2147483648]}, {"call": "Echo", "args": [4294967296]},
    {"call": "Echo", "args": [-2147483649]},
    {"call": "Itself"},
    {"call": "Kinds"}]})";
  EXPECT_EQ(
      output(script),
      R"({"steps":[)"
      R"({"value":{"type":"text","value":"String"}},{"value":{"type":"text","value":"Long"}},)"
      R"({"value":{"type":"text","value":"Double"}},)"
      R"({"value":{"type":"text","value":"Boolean"}},)"
      R"({"value":{"type":"text","value":"Null"}},{"value":{"type":"text","value":"Empty"}},)"
      R"({"value":{"type":"text","value":"Integer"}},)"
      R"({"value":{"type":"text","value":"Single"}},{"value":{"type":"text","value":"Date"}},)"
      R"j({"value":{"type":"text","value":"Byte()"}},)j"
      R"j({"value":{"type":"text","value":"Variant()"}},)j"
      R"({"value":{"type":"date","value":"2001-03-07T14:05:09"}},)"
      R"({"value":{"type":"bytes","value":"0AFF00"}},)"
      R"({"value":{"type":"single","value":0.1}},)"
      R"({"value":{"type":"long","value":-2147483648}},)"
      R"({"value":{"type":"text","value":"Double"}},)"
      R"({"value":{"type":"double","value":4294967296.0}},)"
      R"({"value":{"type":"double","value":-2147483649.0}},)"
      R"({"value":{"type":"object"}},)"
      R"({"value":{"type":"array","value":[{"type":"empty"},{"type":"null"},)"
      R"({"type":"text","value":"text"},{"type":"integer","value":-5},)"
      R"({"type":"long","value":70000},{"type":"single","value":0.1},)"
      R"({"type":"double","value":2.5},{"type":"boolean","value":true},)"
      R"({"type":"date","value":"2001-03-07T14:05:09"},{"type":"bytes","value":"0AFF00"},)"
      R"({"type":"array","value":[{"type":"long","value":1},{"type":"text","value":"x"}]}]}}],)"
      R"("response":""})"
      "\n");
}

TEST_F(TarnHost, AnErrorEndsTheScriptAtItsStep) {
  struct Case {
    const char* step;
    const char* error;
  } cases[] = {
      {R"({"call": "Fail", "args": [1234, "custom failure"]})",
       R"({"number":1234,"description":"custom failure"})"},
      {R"({"call": "NoSuchMember"})",
       R"({"number":438,"description":"Object doesn't support this property or method"})"},
      {R"({"let": "ReadOnly", "value": 1})",
       R"({"number":438,"description":"Object doesn't support this property or method"})"},
      {R"({"call": "Echo", "args": []})",
       R"({"number":450,"description":"Wrong number of arguments or invalid property assignment"})"},
      {R"({"call": "Name", "args": [1]})",
       R"({"number":450,"description":"Wrong number of arguments or invalid property assignment"})"},
      {R"({"call": "Twice", "args": ["abc"]})", R"({"number":13,"description":"Type mismatch"})"},
      {R"({"call": "Crash"})", R"({"number":51,"description":"Internal error"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string script = std::string(R"({"object": "TarnProbe.cProbe", "steps": [)") +
                               R"({"get": "Name"}, )" + c.step + R"(, {"get": "Name"}]})";
    const Outcome o = run(script);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, std::string(R"({"steps":[{"value":{"type":"text","value":"probe"}},)") +
                         R"({"error":)" + c.error + R"(}],"response":""})" + "\n");
  }
}

TEST_F(TarnHost, WithoutAPageTheComponentHasNoContext) {
  EXPECT_EQ(
      output(R"({"object": "TarnProbe.cProbe", "steps": [{"call": "WriteText", "args": ["x"]}]})"),
      R"({"steps":[{"error":{"number":91,"description":"Object variable or With block variable not set"}}],"response":""})"
      "\n");
}

TEST_F(TarnHost, AFailingPageEndIsReportedAfterTheSteps) {
  EXPECT_EQ(
      output(R"({"object": "TarnProbe.cProbe", "page": {}, "steps": [{"call": "FailAtEnd"}]})"),
      R"({"steps":[{"value":{"type":"empty"}}],"response":"[start][end]",)"
      R"("error":{"number":5,"description":"Invalid procedure call or argument"}})"
      "\n");
}

TEST_F(TarnHost, CreationFailureGivesTheErrorAndNoSteps) {
  const std::string cantCreate =
      R"({"error":{"number":429,"description":"ActiveX component can't create object"}})"
      "\n";
  for (const char* progId :
       {"NoSuchLibrary.cInterface", "TarnProbe.cMissing", "TarnNoRegister.cInterface",
        "TarnBadRegister.cInterface", "NoPoint", "../lib/TarnProbe.cProbe", "TarnProbe."}) {
    SCOPED_TRACE(progId);
    const Outcome o = run(std::string(R"({"object": ")") + progId +
                          R"(", "page": {}, "steps": [{"get": "Name"}]})");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, cantCreate);
    // The administrator learns why on standard error, in one line.
    EXPECT_EQ(o.err.rfind(std::string("tarn-host: cannot create ") + progId + ": ", 0), 0u)
        << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  }
  // The class's own failure reaches the page unchanged.
  EXPECT_EQ(output(R"({"object": "TarnProbe.cBroken", "steps": [{"get": "Name"}]})"),
            R"({"error":{"number":-2147217843,"description":"Login failed for user 'probe'."}})"
            "\n");
}

TEST_F(TarnHost, TheComponentSharesTheHostsRegistryAndKnowsItsOwnFolder) {
  char* lib = ::realpath(tarn::test::testComponentFolder().c_str(), nullptr);
  ASSERT_NE(lib, nullptr);
  const std::string folder = lib;
  std::free(lib);
  EXPECT_EQ(
      output(
          R"({"object": "tarnprobe.CPROBE", "steps": [{"call": "SharesRegistry"}, {"call": "OwnFolder"}]})"),
      R"({"steps":[{"value":{"type":"boolean","value":true}},{"value":{"type":"text","value":")" +
          folder + R"("}}],"response":""})" + "\n");
}

TEST_F(TarnHost, ConnectionAndRecordsetArgumentsAreOpenedByTheHost) {
  const std::string db = folder_.file("catalogue.db");
  {
    tarn::ado::Connection setup;
    setup.Open("Driver=SQLite3;Database=" + db);
    setup.Execute("CREATE TABLE FileSpec (FileName varchar(50), FileSize int)");
    setup.Execute("INSERT INTO FileSpec VALUES ('a.txt', 10)");
    setup.Execute("INSERT INTO FileSpec VALUES ('b.txt', 20)");
    setup.Close();
  }
  // Any provider serves: the host only opens, passes and closes. SQLite's ODBC driver is part of
  // the test machine's set-up.
  const std::string cs = "Driver=SQLite3;Database=" + db;
  const std::string script =
      R"({"object": "TarnProbe.cProbe", "steps": [
      {"call": "StateOf", "args": [{"connection": ")" +
      cs + R"("}]},
      {"call": "StateOf", "args": [{"recordset": {"connection": ")" +
      cs +
      R"(", "sql": "SELECT FileName, FileSize FROM FileSpec ORDER BY FileName"}}]},
      {"call": "FieldOf", "args": [{"recordset": {"connection": ")" +
      cs +
      R"(", "sql": "SELECT FileName FROM FileSpec ORDER BY FileName"}}, "FILENAME"]},
      {"call": "KindOf", "args": [{"connection": ")" +
      cs + R"("}]}]})";
  EXPECT_EQ(
      output(script),
      R"({"steps":[{"value":{"type":"long","value":1}},{"value":{"type":"long","value":1}},)"
      R"({"value":{"type":"text","value":"a.txt"}},{"value":{"type":"text","value":"Object"}}],)"
      R"("response":""})"
      "\n");
}

TEST_F(TarnHost, AConnectionThatCannotOpenFailsItsStep) {
  const std::string cs = "Provider=TarnEmbedded;Data Source=" + folder_.file("no/such/folder/c.db");
  std::string expected;
  try {
    tarn::ado::Connection probe;
    probe.Open(cs);
    FAIL() << "the connection opened";
  } catch (const tarn::runtime::RuntimeError& e) {
    expected = tarn::host::Json({{"number", e.number()}, {"description", e.description()}}).dump();
  }
  EXPECT_EQ(output(R"({"object": "TarnProbe.cProbe", "steps": [{"get": "Name"},)"
                   R"({"call": "StateOf", "args": [{"connection": ")" +
                   cs + R"("}]}, {"get": "Name"}]})"),
            R"({"steps":[{"value":{"type":"text","value":"probe"}},{"error":)" + expected +
                R"(}],"response":""})" + "\n");
}

TEST_F(TarnHost, ReadsTheScriptFromStandardInput) {
  const Outcome o = run(R"({"object": "TarnProbe.cProbe", "steps": [{"get": "Name"}]})", true);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, R"({"steps":[{"value":{"type":"text","value":"probe"}}],"response":""})"
                   "\n");
}

TEST_F(TarnHost, MalformedScriptsExitWithStatusTwoAndOneLine) {
  std::vector<std::string> scripts = {
      R"({"object": "TarnProbe.cProbe", "steps": [)",  // not JSON
      R"(["TarnProbe.cProbe"])",
      R"({"steps": []})",
      R"({"object": 5, "steps": []})",
      R"({"object": "TarnProbe.cProbe"})",
      R"({"object": "TarnProbe.cProbe", "steps": [], "extra": 1})",
      R"({"object": "TarnProbe.cProbe", "page": {"form": {"A": 1}}, "steps": []})",
      R"({"object": "TarnProbe.cProbe", "page": {"cookies": {}}, "steps": []})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"run": "Name"}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"let": "Name"}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": 1}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": 5}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": [{"date": "2001-02-30T00:00:00"}]}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": [{"date": "07/03/2001"}]}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": [{"integer": 40000}]}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [], "line\nbreak": 1})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": [{"date": "2001\r\n"}]}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": [{"bytes": "ABC"}]}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": [{"empty": false}]}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": [{"single": 1, "double": 2}]}]})",
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": [{"currency": 1}]}]})",
      // A bad step late in the script: nothing runs, not even the page start.
      R"({"object": "TarnProbe.cProbe", "steps": [{"get": "Name"}, {"let": "Name"}]})",
      // A number no value can hold.
      R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": [1e999999]}]})",
  };
  // Nesting far beyond any page value, once in the arguments and once around nothing.
  const auto nested = [](int depth) {
    return R"({"object": "TarnProbe.cProbe", "steps": [{"call": "Echo", "args": [)" +
           std::string(depth, '[') + std::string(depth, ']') + "]}]}";
  };
  scripts.push_back(nested(30000));
  scripts.push_back(std::string(100000, '['));
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    const Outcome o = run(script);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.rfind("tarn-host: ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  }
}

TEST_F(TarnHost, HelpDescribesScriptsAndSettingsAndSucceeds) {
  const Outcome o = runArgs("--help");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out.rfind("usage: tarn-host run FILE", 0), 0u) << o.out;
  for (const char* topic : {"TARN_COMPONENT_PATH", "TARN_HIVE", "\"steps\"", "Exit status"})
    EXPECT_NE(o.out.find(topic), std::string::npos) << topic;
  // After other arguments it is the same help, and no script is read.
  for (const char* args : {"run --help", "run - -h", "--help run -"}) {
    const Outcome asked = runArgs(args);
    EXPECT_EQ(asked.status, 0) << args;
    EXPECT_EQ(asked.out, o.out) << args;
    EXPECT_EQ(asked.err, "") << args;
  }
}

// Output refused (here a full disk) is no success: nobody saw what the steps did.
TEST_F(TarnHost, OutputThatCannotBeWrittenExitsOne) {
  const std::string file = folder_.file("script.json");
  std::ofstream(file, std::ios::binary) << R"({"object": "TarnProbe.cProbe", "steps": []})";
  for (const std::string& args : {"run '" + file + "'", std::string("--help")}) {
    SCOPED_TRACE(args);
    const std::string command =
        "'" + binary_ + "' " + args + " > /dev/full 2> '" + folder_.file("err") + "'";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    EXPECT_EQ(readFile(folder_.file("err")),
              "tarn-host: cannot write the output: No space left on device\n");
  }
}

TEST_F(TarnHost, UnreadableScriptOrWrongUsageExitsWithStatusTwo) {
  for (const std::string& args :
       {"run '" + folder_.file("missing.json") + "'", std::string("run '") + folder_.path() + "'",
        std::string("run"), std::string("execute x.json")}) {
    SCOPED_TRACE(args);
    const Outcome o = runArgs(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("tarn-host: ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  }
  EXPECT_EQ(runArgs("run '" + folder_.path() + "'").err,
            "tarn-host: cannot read " + folder_.path() + ": Is a directory\n");
}

TEST_F(TarnHost, ALibraryFromARelativeComponentFolderKnowsItsFolderAfterAChangeOfFolder) {
  const std::string build = std::getenv("TARN_BUILD_DIR");
  char* lib = ::realpath(tarn::test::testComponentFolder().c_str(), nullptr);
  ASSERT_NE(lib, nullptr);
  const std::string folder = lib;
  std::free(lib);
  const std::string file = folder_.file("script.json");
  std::ofstream(file, std::ios::binary)
      << R"({"object": "TarnProbe.cProbe", "steps": [{"call": "ChangeFolder", "args": ["/"]},)"
         R"( {"call": "OwnFolder"}]})";
  const std::string command = "cd '" + build + "/tests' && TARN_COMPONENT_PATH=lib '" + binary_ +
                              "' run '" + file + "' > '" + folder_.file("out") + "' 2> '" +
                              folder_.file("err") + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readFile(folder_.file("err"));
  EXPECT_EQ(
      readFile(folder_.file("out")),
      R"({"steps":[{"value":{"type":"boolean","value":true}},{"value":{"type":"text","value":")" +
          folder + R"("}}],"response":""})" + "\n");
}

}  // namespace
