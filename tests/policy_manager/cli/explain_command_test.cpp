// tarn-policy explain on a small embedded catalogue: the counts of the whole, of each criterion
// alone and narrowed, the splits cut to the largest ten, and the policies it cannot explain.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "policy_manager/cli/policy_cli.h"
#include "tests/support/catalogue_fixture.h"

namespace tarn::policy {
namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::vector<test::CatalogueFile> files() {
  // The NAS01 partition has no group, so no policy reaches its file.
  std::vector<test::CatalogueFile> f = {
      {1, "\\logs\\", "a", ".log", 100, "alice", "CORP", ""},
      {1, "\\logs\\", "b", ".log", 3145728, "bob", "CORP", ""},
      {2, "\\logs\\", "c", ".log", 2097152, "bob", "CORP", ""},
      {2, "\\src\\", "d", ".cpp", 5242880, "alice", "CORP", ""},
      {3, "\\logs\\", "e", ".log", 10485760, "bob", "CORP", ""},
  };
  // Eleven extensions of carol's, .x01 the smallest: the split keeps ten.
  for (int i = 1; i <= 11; ++i)
    f.push_back({1, "\\tmp\\", "t", ".x" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                 10 * i, "carol", "", ""});
  return f;
}

class Explain : public ::testing::Test {
 protected:
  Explain()
      : catalogue_(
            folder_,
            {{1, "FS01", "D:", "Office"}, {2, "ENG01", "D:", "Office"}, {3, "NAS01", "F:", ""}},
            files()) {}

  Outcome tarnPolicy(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dsn", catalogue_.connection()});
    std::ostringstream out, err;
    cli::Environment env{out, err, false, folder_.file("Pallix.log"), nullptr};
    Outcome o;
    o.status = cli::run(args, env);
    o.out = out.str();
    o.err = err.str();
    return o;
  }

  test::TempFolder folder_;
  test::CatalogueFixture catalogue_;
};

TEST_F(Explain, CountsTheWholeEachCriterionAloneAndNarrowedAndTheLargest) {
  ASSERT_EQ(tarnPolicy({"save", "Big Logs", "--destination", "E:\\Archive", "--criterion",
                        "File Extension", "=", "log", "--criterion", "Size", ">=", "1"})
                .status,
            0);
  Outcome o = tarnPolicy({"explain", "big logs "});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Policy \"Big Logs\", to E:\\Archive\n"
            "Selects 2 files, 5.0M (5242880 bytes) of the 15 files, 11M (10486520 bytes) on the "
            "partitions of a group\n"
            "\n"
            "Criteria, in the order they are applied:\n"
            "  1. Extension  =  '.log'\n"
            "     alone:     3 files, 5.1M (5242980 bytes)\n"
            "  2. Size  >=  1048576\n"
            "     alone:     3 files, 10M (10485760 bytes)\n"
            "     with those before: 2 files, 5.0M (5242880 bytes)\n"
            "\n"
            "By server (the largest ten):\n"
            "           1 files     3.0M  FS01\n"
            "           1 files     2.0M  ENG01\n"
            "\n"
            "By owner (the largest ten):\n"
            "           2 files     5.0M  CORP\\bob\n"
            "\n"
            "By extension (the largest ten):\n"
            "           2 files     5.0M  .log\n");

  ASSERT_EQ(tarnPolicy(
                {"save", "Carol's", "--destination", "E:\\C", "--criterion", "Owner", "=", "carol"})
                .status,
            0);
  o = tarnPolicy({"explain", "Carol's", "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto json = nlohmann::json::parse(o.out);
  EXPECT_EQ(json["policy"], "Carol's");
  EXPECT_EQ(json["selected"]["files"], 11);
  EXPECT_EQ(json["selected"]["bytes"], 660);
  EXPECT_EQ(json["criteria"][0]["criterion"], " Owner  =  'carol'");
  ASSERT_EQ(json["byExtension"].size(), 10u);
  EXPECT_EQ(json["byExtension"][0]["name"], ".x11");
  EXPECT_EQ(json["byExtension"][9]["name"], ".x02");
  EXPECT_EQ(json["byOwner"][0]["name"], "carol");  // no domain: the owner alone
}

TEST_F(Explain, PoliciesItCannotExplain) {
  Outcome o = tarnPolicy({"explain", "Nothing"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tarn-policy: no policy named \"Nothing\"\n");
  ASSERT_EQ(tarnPolicy({"save", "Empty", "--destination", "E:\\E"}).status, 0);
  o = tarnPolicy({"explain", "Empty"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("Selects 0 files, 0 (0 bytes) of the 15 files"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("It has no criteria, so it selects no files.\n"), std::string::npos);
  // A criterion the server refuses is reported, not passed over.
  {
    ado::Connection db;
    db.Open(catalogue_.connection());
    db.Execute(
        "INSERT INTO POLICYDEF (POLICYID, VALUE) SELECT ID, ' Nonsense = 1 ' FROM "
        "STORAGEPOLICY WHERE NAME = 'Empty'");
    db.Close();
  }
  o = tarnPolicy({"explain", "Empty"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("tarn-policy: cannot preview policy \"Empty\": "), std::string::npos)
      << o.err;
  // A stored criterion that would close the statement around it and start one of its own (the
  // policy's own query refuses it as a syntax error): not run, whatever it holds.
  auto storeCriterion = [&](const std::string& criterion) {
    ado::Connection db;
    db.Open(catalogue_.connection());
    db.Execute("DELETE FROM POLICYDEF");
    db.Execute("INSERT INTO POLICYDEF (POLICYID, VALUE) SELECT ID, " +
               runtime::sqlLiteral(criterion) + " FROM STORAGEPOLICY WHERE NAME = 'Empty'");
    db.Close();
  };
  const char* const hostile[] = {
      " 1=1) THEN 1 ELSE 0 END) FROM FileSpec; DELETE FROM Partition; --",
      " 1=1) THEN 1 ELSE 0 END) FROM FileSpec DELETE FROM Partition SELECT sum(CASE WHEN (1=1",
      " Owner = 'x' /* ",
      " Owner = 'x') + (' ",
      " Owner = [x ",
  };
  for (const char* criterion : hostile) {
    storeCriterion(criterion);
    o = tarnPolicy({"explain", "Empty"});
    EXPECT_EQ(o.status, 1) << criterion;
    EXPECT_NE(o.err.find("criterion 1 (" + std::string(criterion).substr(0, 10)), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("is not one condition"), std::string::npos) << o.err;
  }
  {
    ado::Connection db;
    db.Open(catalogue_.connection());
    EXPECT_EQ(
        runtime::toLong(db.Execute("SELECT count(*) FROM Partition")->value(runtime::Variant(0))),
        3);
    db.Close();
  }
  // Literals and nested parentheses of a real condition are no reason to refuse it.
  storeCriterion(" ((Owner)  =  'it''s; -- (x' OR (Size > -1)) ");
  o = tarnPolicy({"explain", "Empty"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("Selects 15 files"), std::string::npos) << o.out;
  EXPECT_EQ(tarnPolicy({"explain"}).status, 2);
  EXPECT_EQ(tarnPolicy({"explain", "a", "b"}).status, 2);
}

}  // namespace
}  // namespace tarn::policy
