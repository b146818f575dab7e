// tarn-find: each predicate and operator against the rows it must select on a small catalogue,
// the output forms, the list the passes read, and the refusals that come before any query.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/clock.h"
#include "tests/support/catalogue_fixture.h"
#include "tests/support/components.h"
#include "tests/support/doubles.h"
#include "tools/tarn-find/find_tool.h"

namespace tarn::tools::find {
namespace {

using test::CatalogueFile;
using test::CatalogueFixture;
using test::CataloguePartition;

struct Outcome {
  int status = -1;
  std::string out, err;
};

const std::vector<CataloguePartition> kPartitions = {
    {1, "FS01", "D:", "Head Office"}, {2, "FS01", "E:", "Head Office"}, {3, "ENG01", "D:", ""}};

// The fourth and sixth files exist to be matched by mistake: by a LIKE whose % _ or [ were left
// unescaped, by a NULL extension read as '', by a clause whose OR binds wrongly.
const std::vector<CatalogueFile> kFiles = {
    {1, "\\users\\alice\\", "report", ".docx", 2000000, "alice", "CORP", "2026-12-01 12:00:00"},
    {1, "\\users\\alice\\", "notes", "", 100, "alice", "CORP", "2020-01-01 00:00:00"},
    {1, "\\users\\bob\\", "50%_off[1]", ".txt", 5000, "bob", "CORP", ""},
    {2, "\\logs\\", "app", ".log", 3 * 1048576, "svc", "LAB", "2026-12-31 08:00:00"},
    {3, "\\logs\\", "app", ".log", 10, "O'Brien", "CORP", "2026-06-15 00:00:00"},
    {1, "\\users\\bob\\", "50x_off11", ".txt", 7000, "bob", "CORP", ""},
};

const char* const kNames[] = {
    "\\\\FS01\\D$\\users\\alice\\report.docx",
    "\\\\FS01\\D$\\users\\alice\\notes",
    "\\\\FS01\\D$\\users\\bob\\50%_off[1].txt",
    "\\\\FS01\\E$\\logs\\app.log",
    "\\\\ENG01\\D$\\logs\\app.log",
    "\\\\FS01\\D$\\users\\bob\\50x_off11.txt",
};

class TarnFind : public ::testing::Test {
 protected:
  TarnFind()
      : catalogue_(folder_, kPartitions, kFiles),
        clock_(platform::serialFromCivil(2027, 1, 1, 12, 0, 0)),
        scope_(clock_) {}

  Outcome find(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dsn", catalogue_.connection()});
    return findWithout(args);
  }
  static Outcome findWithout(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Outcome o;
    o.status = run(args, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
  }

  // The names printed, as the numbers of kFiles (1-based), sorted.
  static std::vector<int> numbers(const std::string& out) {
    std::vector<int> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      const auto it = std::find(std::begin(kNames), std::end(kNames), line);
      found.push_back(it == std::end(kNames) ? -1 : static_cast<int>(it - std::begin(kNames)) + 1);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  test::TempFolder folder_;
  CatalogueFixture catalogue_;
  test::FixedClock clock_;
  platform::ScopedClock scope_;
};

TEST_F(TarnFind, EachPredicateAndOperatorSelectsItsFiles) {
  struct Case {
    std::vector<std::string> expression;
    std::vector<int> files;
  };
  const std::vector<Case> cases = {
      {{}, {1, 2, 3, 4, 5, 6}},  // also the partition of no group
      {{"-owner", "ALICE"}, {1, 2}},
      {{"-owner", "O'Brien"}, {5}},
      {{"-server", "fs01", "-size", "+1M"}, {1, 4}},
      {{"-partition", "E"}, {4}},
      {{"-domain", "lab"}, {4}},
      {{"-ext", "log", "-or", "-owner", "bob"}, {3, 4, 5, 6}},
      {{"-ext", "log", "-or", "-ext", "docx", "-server", "FS01"}, {1, 4, 5}},
      {{"(", "-ext", "log", "-or", "-ext", ".docx", ")", "-server", "FS01"}, {1, 4}},
      {{"-not", "-ext", "txt", "-and", "!", "-owner", "svc"}, {1, 2, 5}},
      {{"-ext", ""}, {2}},
      {{"-name", "50%_off[1]*"}, {3}},
      {{"-name", "?pp.LOG"}, {4, 5}},
      {{"-path", "D:\\logs\\*"}, {5}},
      {{"-path", "\\\\FS01\\E$\\*"}, {4}},
      {{"-path", "*\\users\\*\\n*"}, {2}},
      // A glob that names its server and drive is looked for on those partitions alone.
      {{"-path", "\\\\fs01\\D$\\users\\*"}, {1, 2, 3, 6}},
      {{"-path", "\\\\FS01\\*\\app.log", "-or", "-owner", "O'Brien"}, {4, 5}},
      {{"-path", "\\\\F?01\\*"}, {1, 2, 3, 4, 6}},
      {{"-path", "d:\\*", "-server", "ENG01"}, {5}},
      {{"-size", "2M"}, {1}},
      {{"-size", "-101c"}, {2, 5}},
      {{"-size", "-1k"}, {}},      // rounded up, as find rounds: 10 bytes is 1 KiB
      {{"-size", "-5k"}, {2, 5}},  // 5000 bytes rounds up to 5 KiB, not fewer
      {{"-size", "100"}, {2}},
      {{"-mtime", "-2"}, {4}},
      {{"-mtime", "1"}, {4}},
      {{"-mtime", "+30"}, {1, 2, 5}},
      {{"-not", "-newer", "2020-02-01"}, {2, 3, 6}},  // never written counts as not newer
      {{"-not", "(", "-owner", "alice", "-or", "-ext", "log", ")"}, {3, 6}},
      {{"-atime", "+200"}, {2}},
      {{"-ctime", "-3", "-or", "-ctime", "200"}, {4, 5}},
      {{"-newer", "2026-06-15"}, {1, 4}},
      {{"-newer", "06/14/2026 23:59"}, {1, 4, 5}},
      {{"-newer", "1700-01-01"},
       {1, 2, 4, 5}},  // before any stored time; never written is not newer
      {{"-mtime", "-2000000"}, {1, 2, 4, 5}},
      {{"-mtime", "+2000000"}, {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.expression) shown += " " + a;
    const Outcome o = find(c.expression);
    EXPECT_EQ(o.status, 0) << shown << "\n" << o.err;
    EXPECT_EQ(numbers(o.out), c.files) << shown << "\n" << o.out;
  }
}

TEST_F(TarnFind, BadArgumentsAreRefusedBeforeTheCatalogueIsOpened) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-size", "12X"}, "-size '12X': not a size"},
      {{"-size", "+"}, "-size '+': not a size"},
      {{"-mtime", "1.5"}, "-mtime '1.5': not an age in days"},
      {{"-newer", "yesterday"}, "-newer 'yesterday': not a date"},
      {{"-newer", "2026-02-30"}, "-newer '2026-02-30': not a date"},
      {{"-owner"}, "-owner needs a value"},
      {{"-bigger", "1"}, "unknown predicate '-bigger'"},
      {{"alice"}, "unknown predicate 'alice'"},
      {{"(", "-ext", "log"}, "unbalanced parenthesis: '(' is never closed"},
      {{"-ext", "log", ")"}, "unbalanced parenthesis: ')' closes nothing"},
      {{"(", ")"}, "empty parentheses"},
      {{"-ext", "log", "-or"}, "'-or' needs an expression after it"},
      {{"-limit", "ten"}, "-limit 'ten': not a whole number"},
      {{"-sort", "colour"}, "-sort 'colour': not a field"},
      {{"--list", "x.txt"}, "--list needs --destination FOLDER"},
      {{"--list", "x.txt", "--destination", "/srv/archive"},
       "--destination '/srv/archive': not a catalogue name"},
      {{"--list", "x.txt", "--destination", "Archive"},
       "--destination 'Archive': not a catalogue name"},
      {{"--destination", "E:\\A"}, "--destination goes with --list FILE"},
      {{"--json", "-ls"}, "-ls: only one of -0, --json, -ls and --list may be given"},
  };
  // A catalogue that cannot be opened: had any of these got as far as a query, the status would
  // be 1.
  for (const auto& c : cases) {
    std::vector<std::string> args = {
        "--dsn", "Provider=TarnEmbedded;Data Source=" + folder_.file("missing.db")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = findWithout(args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_NE(o.err.find("tarn-find: " + c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(test::exists(folder_.file("missing.db")));
  EXPECT_FALSE(test::exists("x.txt"));
}

TEST_F(TarnFind, ACatalogueThatCannotBeOpenedGivesItsReason) {
  const Outcome o =
      findWithout({"--dsn", "Provider=TarnEmbedded;Data Source=" + folder_.file("missing.db")});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("tarn-find: cannot open the catalogue"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("-2147467259 : "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("missing.db"), std::string::npos) << o.err;
}

TEST_F(TarnFind, OutputForms) {
  Outcome o = find({"-owner", "alice", "-0", "-sort", "-size"});
  EXPECT_EQ(o.out, std::string(kNames[0]) + '\0' + kNames[1] + '\0');

  o = find({"-sort", "size", "-limit", "2"});
  EXPECT_EQ(o.out, std::string(kNames[4]) + "\n" + kNames[1] + "\n");

  o = find({"-ext", "log", "-server", "FS01", "-ls"});
  EXPECT_EQ(o.out,
            "       3145728 LAB\\svc              2026-12-31 08:00:00 2026-12-31 08:00:00 "
            "2026-12-31 08:00:00 \\\\FS01\\E$\\logs\\app.log\n");

  o = find({"-owner", "bob", "-sort", "name", "--json"});
  std::istringstream lines(o.out);
  std::string line;
  std::vector<nlohmann::json> objects;
  while (std::getline(lines, line)) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 2u) << o.out;
  EXPECT_EQ(objects[0]["name"], kNames[2]);
  EXPECT_EQ(objects[0]["server"], "FS01");
  EXPECT_EQ(objects[0]["partition"], "D:");
  EXPECT_EQ(objects[0]["size"], 5000);
  EXPECT_EQ(objects[0]["owner"], "bob");
  EXPECT_EQ(objects[0]["domain"], "CORP");
  EXPECT_TRUE(objects[0]["mtime"].is_null());
  EXPECT_EQ(objects[1]["size"], 7000);
}

TEST_F(TarnFind, ListHoldsTheLinesThePassesRead) {
  // As a policy's list: the source through the drive's administrative share, a blank where a
  // file has no extension, the folders below the partition kept or not, CR LF.
  const std::string kept = folder_.file("kept.txt"), flat = folder_.file("flat.txt");
  Outcome o = find({"-owner", "alice", "-sort", "name", "--list", kept, "--destination",
                    "E:\\Archive\\It's", "--keep-structure"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "2 files listed in " + kept + "\n");
  EXPECT_EQ(test::readFile(kept),
            "\"\\\\FS01\\D$\\users\\alice\\notes \",\"E:\\Archive\\It's\\users\\alice\\notes \"\r\n"
            "\"\\\\FS01\\D$\\users\\alice\\report.docx\",\"E:\\Archive\\It's\\users\\alice\\report."
            "docx\"\r\n");
  o = find({"-owner", "alice", "-sort", "name", "--list", flat, "--destination", "\\\\NAS\\Old\\"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(test::readFile(flat),
            "\"\\\\FS01\\D$\\users\\alice\\notes \",\"\\\\NAS\\Old\\notes \"\r\n"
            "\"\\\\FS01\\D$\\users\\alice\\report.docx\",\"\\\\NAS\\Old\\report.docx\"\r\n");
  EXPECT_EQ(test::listing(folder_.path()), "catalogue.db;flat.txt;kept.txt;");
}

TEST_F(TarnFind, AListIsWrittenWholeOrNotAtAll) {
  // Two files that would go to one destination: the second move would replace the first file,
  // whose source is gone by then.
  const std::string list = folder_.file("logs.txt");
  for (const bool keep : {true, false}) {
    std::vector<std::string> args = {"-ext", "log", "--list", list, "--destination", "E:\\A"};
    if (keep) args.push_back("--keep-structure");
    const Outcome o = find(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(keep ? "two files would go to E:\\A\\logs\\app.log"
                              : "two files would go to E:\\A\\app.log"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("nothing was written"), std::string::npos) << o.err;
    EXPECT_EQ(test::listing(folder_.path()), "catalogue.db;");
  }
  // A name from the scan data that would end the line's field or the line itself.
  // The folders are checked too, though a list without --keep-structure names them only in its
  // source.
  const std::vector<CatalogueFile> forgedFiles = {
      {1, "\\", "x\",\"Z:\\y", "", 1, "eve", "", ""},
      {1, "\\", "x\r\n\"\\\\FS01\\D$\\a\"", "", 1, "eve", "", ""},
      {1, "\\a\",\"Z:\\b\\", "x", "", 1, "eve", "", ""},
      {1, "\\a\r\n\\", "x", "", 1, "eve", "", ""},
  };
  for (const CatalogueFile& file : forgedFiles) {
    test::TempFolder other;
    CatalogueFixture forged(other, kPartitions, {file});
    std::vector<std::string> args = {
        "--dsn", forged.connection(), "--list", other.file("x.txt"), "--destination", "E:\\A"};
    std::ostringstream out, err;
    EXPECT_EQ(run(args, out, err), 1);
    EXPECT_NE(err.str().find("holds a quote or a control character"), std::string::npos)
        << err.str();
    EXPECT_FALSE(test::exists(other.file("x.txt")));
  }
  // An existing list may be all that says where an earlier move put its files.
  test::writeFile(list, "\"E:\\x\",\"F:\\x\"\r\n");
  const Outcome o = find({"-owner", "alice", "--list", list, "--destination", "E:\\A"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("exists already"), std::string::npos) << o.err;
  EXPECT_EQ(test::readFile(list), "\"E:\\x\",\"F:\\x\"\r\n");
  EXPECT_EQ(test::listing(folder_.path()), "catalogue.db;logs.txt;");
}

TEST_F(TarnFind, OutputThatCannotBeWrittenFails) {
  const std::string program = test::buildDir() + "/bin/tarn-find";
  const std::string dsn = test::shellWord(catalogue_.connection());
  const std::string list = test::shellWord(folder_.file("listed.txt"));
  for (const std::string& form :
       {std::string(), std::string("-ls"), std::string("--json"), std::string("--help"),
        "-owner bob --list " + list + " --destination 'E:\\A'"}) {
    const std::string command = test::shellWord(program) + " --dsn " + dsn + " " + form +
                                " > /dev/full 2> " + test::shellWord(folder_.file("err"));
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << form;
    EXPECT_NE(test::readFile(folder_.file("err")).find("cannot write the output: No space left"),
              std::string::npos)
        << form;
  }
  // And the list's folder, when it cannot take the list.
  const Outcome o =
      find({"--list", folder_.file("no/such/folder/x.txt"), "--destination", "E:\\A"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cannot write the list"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace tarn::tools::find
