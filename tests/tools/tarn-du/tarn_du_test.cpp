// tarn-du: folder totals summed as du sums them, the same from the roll-up as summed on the spot,
// the groupings, the roll-up's time and staleness, and the refusals before any query.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>

#include "common/ado/embedded_provider.h"
#include "platform/clock.h"
#include "tests/support/catalogue_fixture.h"
#include "tests/support/components.h"
#include "tests/support/doubles.h"
#include "tests/support/scripted_provider.h"
#include "tools/tarn-du/du_tool.h"

namespace tarn::tools::du {
namespace {

using test::CatalogueFile;

// Starts at -1, a status no test here expects, so an Outcome that was never filled in cannot pass
// for 0 (answered), 1 (failed) or 2 (arguments refused).
struct Outcome {
  int status = -1;
  std::string out, err;
};

// \users\ and \Users\ are one folder on a Windows server; 50% and 50x must not be taken for each
// other by a LIKE; the E: partition has no group.
const std::vector<CatalogueFile> kFiles = {
    {1, "\\users\\alice\\", "a", ".doc", 1000, "alice", "CORP", "2025-03-01 00:00:00"},
    {1, "\\Users\\alice\\deep\\", "b", ".doc", 2000, "alice", "CORP", "2024-03-01 00:00:00"},
    {1, "\\users\\bob\\", "c", ".log", 4000, "bob", "CORP", "2024-05-01 00:00:00"},
    {1, "\\50%\\", "d", "", 8, "bob", "LAB", ""},
    {1, "\\50x\\", "e", "", 16, "bob", "LAB", ""},
    {2, "\\logs\\", "f", ".log", 100000, "svc", "LAB", "2025-01-01 00:00:00"},
    {3, "\\logs\\", "g", ".log", 30, "svc", "LAB", "2025-01-01 00:00:00"},
};

// Every test gets its own temporary folder, a fresh catalogue of kFiles in it and a stopped clock,
// so a test may refresh the roll-up, add rows or drop a table without the next one noticing.
class TarnDu : public ::testing::Test {
 protected:
  // The partition numbers 1, 2 and 3 are what the first field of each kFiles row refers to. The
  // clock's 06:30:00 on 2027-01-04 is the build time the expected texts below spell out, so a
  // change here must be made there too.
  TarnDu()
      : catalogue_(
            folder_,
            {{1, "FS01", "D:", "Head Office"}, {2, "FS01", "E:", ""}, {3, "ENG01", "C:", "Eng"}},
            kFiles),
        clock_(platform::serialFromCivil(2027, 1, 4, 6, 30, 0)),
        scope_(clock_) {}

  // Runs the tool inside the test process, with string streams in place of its output and error.
  // The arguments are taken by value because --dsn and the connection are put in front of them:
  // the caller's case stays as it was and can be run again.
  Outcome du(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dsn", catalogue_.connection()});
    std::ostringstream out, err;
    Outcome o;
    o.status = run(args, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
  }
  // The output without its first line (the note on where the totals came from).
  static std::string body(const std::string& out) { return out.substr(out.find('\n') + 1); }

  // The order of these four matters: members are built from the top down and destroyed from the
  // bottom up. The catalogue is made from the folder and the scope from the clock, so each must
  // come after what it uses.
  test::TempFolder folder_;
  test::CatalogueFixture catalogue_;
  test::FixedClock clock_;
  platform::ScopedClock scope_;
};

// Each question is asked twice, with one expected answer for both ways of getting the totals; only
// the note on the first line may differ.
TEST_F(TarnDu, FolderTotalsAreTheSameFromTheRollupAsSummedOnTheSpot) {
  struct Case {
    std::vector<std::string> args;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {{"-d", "1"}, "107054\t7\t\\\\\n107024\t6\t\\\\FS01\n30\t1\t\\\\ENG01\n"},
      {{"-d", "0"}, "107054\t7\t\\\\\n"},
      {{"\\\\FS01\\D$", "-d", "1"},
       "7024\t5\t\\\\FS01\\D$\n7000\t3\t\\\\FS01\\D$\\users\n16\t1\t\\\\FS01\\D$\\50x\n"
       "8\t1\t\\\\FS01\\D$\\50%\n"},
      {{"\\\\fs01\\d$\\USERS\\"},
       "7000\t3\t\\\\FS01\\D$\\users\n4000\t1\t\\\\FS01\\D$\\users\\bob\n"
       "3000\t2\t\\\\FS01\\D$\\users\\alice\n2000\t1\t\\\\FS01\\D$\\Users\\alice\\deep\n"},
      {{"\\\\FS01\\D$\\50%"}, "8\t1\t\\\\FS01\\D$\\50%\n"},
      {{"\\\\FS01", "-d", "1", "--top", "2", "-h"}, "105K\t6\t\\\\FS01\n98K\t1\t\\\\FS01\\E$\n"},
      {{"--top", "3"}, "107054\t7\t\\\\\n107024\t6\t\\\\FS01\n100000\t1\t\\\\FS01\\E$\n"},
  };
  for (const bool rollup : {false, true}) {
    if (rollup) {
      const Outcome r = du({"--refresh"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "roll-up of 13 folders built at 2027-01-04 06:30:00\n");
    }
    for (const auto& c : cases) {
      std::string shown;
      for (const auto& a : c.args) shown += " " + a;
      const Outcome o = du(c.args);
      EXPECT_EQ(o.status, 0) << shown << o.err;
      EXPECT_EQ(o.out.substr(0, o.out.find('\n')),
                rollup ? "# roll-up of 2027-01-04 06:30:00 (tarn-du --refresh builds it anew)"
                       : "# no roll-up yet: summed from the catalogue now (tarn-du --refresh "
                         "keeps one)")
          << shown;
      EXPECT_EQ(body(o.out), c.lines) << (rollup ? "roll-up" : "summed") << shown;
    }
  }
}

TEST_F(TarnDu, TheRollupSaysWhenItWasBuiltAndKeepsToThatUntilRefreshed) {
  ASSERT_EQ(du({"--refresh"}).status, 0);
  {
    // Adds the file through a connection of its own, as a later scan would, so nothing tells the
    // roll-up about it.
    ado::Connection db;
    db.Open(catalogue_.connection());
    db.Execute(
        "INSERT INTO FileSpec (PartitionId, DirName, FileName, Size) VALUES (3, '\\new\\', "
        "'h', 70)");
    db.Close();
  }
  // The file catalogued since is not in the roll-up, and the answer says the roll-up is older.
  EXPECT_EQ(du({"\\\\ENG01", "-d", "0"}).out,
            "# roll-up of 2027-01-04 06:30:00, older than the catalogue: 7 files then, 8 now "
            "(tarn-du --refresh builds it anew)\n30\t1\t\\\\ENG01\n");
  // In JSON the staleness is only a flag, without the two file counts. No -d is given, so the
  // folders of every depth below the server are listed.
  EXPECT_EQ(du({"\\\\ENG01", "--json"}).out,
            "{\"built\":\"2027-01-04T06:30:00\",\"stale\":true,\"folders\":[{\"name\":"
            "\"\\\\\\\\ENG01\",\"files\":1,"
            "\"bytes\":30},{\"name\":\"\\\\\\\\ENG01\\\\C$\",\"files\":1,\"bytes\":30},{\"name\":"
            "\"\\\\\\\\ENG01\\\\C$\\\\logs\",\"files\":1,\"bytes\":30}]}\n");
  // Moves the clock on by a day, so that the time printed next can only come from a new build.
  clock_.set(platform::serialFromCivil(2027, 1, 5, 7, 0, 0));
  // Refreshed, and the same question asked in the same run.
  const Outcome o = du({"--refresh", "\\\\ENG01", "-d", "1"});
  // The 14th folder is \new on ENG01, and the server's total is now 30 + 70 = 100 bytes in 2
  // files. The report of the refresh comes before the note and the answer.
  EXPECT_EQ(o.out,
            "roll-up of 14 folders built at 2027-01-05 07:00:00\n"
            "# roll-up of 2027-01-05 07:00:00 (tarn-du --refresh builds it anew)\n"
            "100\t2\t\\\\ENG01\n100\t2\t\\\\ENG01\\C$\n");
  // With --json, one JSON object whatever was asked.
  EXPECT_EQ(du({"--refresh", "\\\\ENG01", "-d", "0", "--json"}).out,
            "{\"built\":\"2027-01-05T07:00:00\",\"stale\":false,\"folders\":[{\"name\":"
            "\"\\\\\\\\ENG01\",\"files\":2,"
            "\"bytes\":100}]}\n");
  // A refresh that names no folder reports only itself: the number of folders stands where the
  // list would be, and there is no stale flag.
  EXPECT_EQ(du({"--refresh", "--json"}).out,
            "{\"built\":\"2027-01-05T07:00:00\",\"folders\":14}\n");
  // One unknown folder makes the status 1 but does not stop the run: the folder that exists is
  // still answered on the output, while the complaint goes to the error stream.
  const Outcome missing = du({"\\\\FS01\\D$\\nothing", "\\\\ENG01", "-d", "0"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tarn-du: \\\\FS01\\D$\\nothing: no such folder in the catalogue\n");
  EXPECT_EQ(body(missing.out), "100\t2\t\\\\ENG01\n");
}

TEST_F(TarnDu, ACatalogueWithoutTheRollupTableIsToldHowToGetOne) {
  {
    ado::Connection db;
    db.Open(catalogue_.connection());
    db.Execute("DROP TABLE TarnFolderRollup");
    db.Close();
  }
  // The refresh has nowhere to store its rows, so it must fail and name the remedy; a plain
  // question needs no table and must still succeed.
  Outcome o = du({"--refresh"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("the catalogue has no table TarnFolderRollup: run the catalogue script"),
            std::string::npos)
      << o.err;
  o = du({"-d", "0"});  // answered all the same, summed on the spot
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(body(o.out), "107054\t7\t\\\\\n");
}

TEST_F(TarnDu, Groupings) {
  struct Case {
    std::vector<std::string> args;
    std::string lines;
  };
  // The owner case keeps CORP\bob (4000) apart from LAB\bob (8 + 16 = 24), so the domain is part
  // of the group. The .log total is 4000 + 100000 + 30 = 104030. The year case adds up two folders
  // given together: 2000 + 4000 for 2024 and 1000 + 30 for 2025.
  const std::vector<Case> cases = {
      {{"--by", "server"}, "107024\t6\tFS01\n30\t1\tENG01\n"},
      {{"--by", "partition"},
       "100000\t1\t\\\\FS01\\E$\n7024\t5\t\\\\FS01\\D$\n30\t1\t\\\\ENG01\\C$\n"},
      {{"\\\\FS01\\D$", "--by", "owner"},
       "4000\t1\tCORP\\bob\n3000\t2\tCORP\\alice\n24\t2\tLAB\\bob\n"},
      {{"\\\\FS01\\D$\\50%", "--by", "ext"}, "8\t1\t(none)\n"},
      {{"--by", "ext", "--top", "1"}, "104030\t3\t.log\n"},
      {{"\\\\FS01\\D$\\users", "\\\\ENG01", "--by", "year"}, "6000\t2\t2024\n1030\t2\t2025\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    const Outcome o = du(c.args);
    EXPECT_EQ(o.status, 0) << shown << o.err;
    // The whole output is compared, not its body: a grouping prints no note on where the totals
    // came from.
    EXPECT_EQ(o.out, c.lines) << shown;
  }
}

TEST_F(TarnDu, BadArgumentsAreRefusedBeforeTheCatalogueIsOpened) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-d", "x"}, "-d 'x': not a whole number"},
      {{"-d"}, "-d needs a value"},
      {{"--by", "colour"}, "--by 'colour': not a grouping"},
      {{"D:\\users"}, "'D:\\users': not a catalogue folder"},
      {{"\\\\FS01\\..\\x"}, "'\\\\FS01\\..\\x': not a catalogue folder"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--by", "owner", "-d", "1"}, "-d goes with folders, not with --by"},
      {{"--top", "-1"}, "--top '-1': not a whole number"},
  };
  for (const auto& c : cases) {
    // The catalogue named here does not exist, so a run that got as far as opening it would end
    // with 1 instead of 2. The tool is called directly because du() would put the fixture's
    // working catalogue in front.
    std::vector<std::string> args = {
        "--dsn", "Provider=TarnEmbedded;Data Source=" + folder_.file("missing.db")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    EXPECT_EQ(run(args, out, err), 2) << c.message;
    EXPECT_NE(err.str().find("tarn-du: " + c.message), std::string::npos) << err.str();
  }
  std::ostringstream out, err;
  // The counterpart: the same missing catalogue with nothing wrong in the arguments does give 1,
  // which shows that the 2 above was decided earlier. The failed opening must not leave an empty
  // database behind either.
  EXPECT_EQ(
      run({"--dsn", "Provider=TarnEmbedded;Data Source=" + folder_.file("missing.db")}, out, err),
      1);
  EXPECT_NE(err.str().find("tarn-du: cannot open the catalogue"), std::string::npos) << err.str();
  EXPECT_FALSE(test::exists(folder_.file("missing.db")));
}

TEST_F(TarnDu, OutputThatCannotBeWrittenFails) {
  // The built program is run here, since the string streams of du() would never run out of room.
  const std::string program = test::buildDir() + "/bin/tarn-du";
  for (const char* args : {"", "--by owner", "--refresh", "--help"}) {
    // Writes to /dev/full fail with "no space left", while the error stream goes to a file where
    // the message can be read. The options are left unquoted so that the shell splits "--by owner"
    // into two words.
    const std::string command = test::shellWord(program) + " --dsn " +
                                test::shellWord(catalogue_.connection()) + " " + args +
                                " > /dev/full 2> " + test::shellWord(folder_.file("err"));
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code. WIFEXITED comes first so that a
    // program killed by a signal is not taken for one that reported the failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args;
    EXPECT_NE(test::readFile(folder_.file("err")).find("cannot write the output"),
              std::string::npos)
        << args;
  }
}

// The roll-up goes to the server many rows a statement, inside one transaction: over ODBC every
// statement is a round trip, and a catalogue has tens of thousands of folders.
class EmbeddedFiles : public ado::Provider {
 public:
  // Opens the real database file named by Data Source, and only an existing one; user, password
  // and options play no part. With this behind the scripted provider, the statements it records
  // are also carried out, so the stored rows can be checked afterwards.
  std::unique_ptr<ado::Session> open(const ado::ConnectionString& cs, const std::string&,
                                     const std::string&, int) override {
    return ado::embedded::openDatabase(cs.get("Data Source"), ado::embedded::OpenMode::Existing);
  }
};

// This test stands outside the fixture and sets no clock, so the check of the report stops at the
// "b" of "built", before the time.
TEST(TarnDuRefresh, StoresTheRollupManyRowsAStatementInOneTransaction) {
  test::TempFolder folder;
  std::vector<CatalogueFile> files;
  // File i is i bytes long and alone in folder \d followed by i, so a folder's total tells which
  // folder it is. 450 folders are enough to need more than two full statements of 200.
  for (int i = 0; i < 450; ++i)
    files.push_back({1, "\\d" + std::to_string(i) + "\\", "f", "", i, "", "", ""});
  const test::CatalogueFixture catalogue(folder, {{1, "FS01", "D:", ""}}, files);
  auto provider = test::ScriptedProvider::create();
  provider->passThrough(std::make_shared<EmbeddedFiles>());
  std::ostringstream out, err;
  {
    // The block limits the guard to the tool's own run; the connection that checks the result is
    // opened after it.
    auto guard = provider->install();
    ASSERT_EQ(run({"--dsn", catalogue.connection(), "--refresh"}, out, err), 0) << err.str();
  }
  // 452 folders: the server, its drive and 450 below.
  EXPECT_EQ(out.str().substr(0, 24), "roll-up of 452 folders b");
  int inserts = 0;
  for (const auto& s : provider->statements()) {
    // A match at position 0 picks the statements that begin with this text, passing over the
    // others the tool sends.
    if (s.text.rfind("INSERT INTO TarnFolderRollup", 0) != 0) continue;
    ++inserts;
    EXPECT_TRUE(s.inTransaction);
  }
  EXPECT_EQ(inserts, 4);  // 200, 200 and 52 folders, then the whole catalogue's row
  ado::Connection db;
  db.Open(catalogue.connection());
  // One row more than the 452 folders reported: the extra one is the whole catalogue's.
  EXPECT_EQ(runtime::toLong(
                db.Execute("SELECT count(*) FROM TarnFolderRollup")->value(runtime::Variant(0))),
            453);
  // Checks a stored value as well as the number of rows: \d449 holds a single file of 449 bytes.
  EXPECT_EQ(runtime::toLong(db.Execute("SELECT Bytes FROM TarnFolderRollup WHERE FolderName = "
                                       "'\\\\FS01\\D$\\d449'")
                                ->value(runtime::Variant(0))),
            449);
  db.Close();
}

}  // namespace
}  // namespace tarn::tools::du
