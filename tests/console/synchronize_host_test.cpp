// Page scripts run by the real tarn-host against libTarnSynchronize.so, the way the console's
// pages drive it: every member of both classes by name, on an embedded catalogue and a Velm
// database made with the schema scripts. The library is copied into the test's own folder, so
// its synchronization log is written there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/ado/ado.h"
#include "tests/console/console_fixture.h"
#include "tests/console/expected_forms.h"
#include "tests/support/tarn_host.h"
#include "tests/support/temp_folder.h"

namespace tarn::console {
namespace {

using Json = nlohmann::json;


// Replaces each occurrence in place. The search resumes behind the inserted text, so a replacement
// that itself contains `from` is not replaced again. `from` must not be empty, since an empty
// string is found at every position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// SetUp builds a Velm database with one partition, group, directory and user, and an empty
// catalogue beside it. run() fills a page script with the two connection strings, hands it to
// tarn-host and returns its JSON answer, which holds the "steps" and the page's "response". The
// tests then compare that answer with what reached the catalogue and the log.
class ConsoleHost : public ::testing::Test {
 protected:
  void SetUp() override {
    libFolder_ = test::componentCopy(folder_, {"TarnSynchronize"});
    velmConn_ = fixture::embedded(folder_.file("velm.db"));
    tarnConn_ = fixture::embedded(folder_.file("catalogue.db"));
    auto velm = fixture::database(folder_.file("velm.db"), "catalogue/velm.sql");
    // The log is later expected to call this version 3.x.
    velm->Execute("INSERT INTO SERVERCONFIG VALUES ('3.5')");
    // The group id 0x0A ties this partition to the PARTITIONGROUP, OBJECT and PERSISTENTOBJECT
    // rows below; the group's file name and its display name come from different tables.
    velm->Execute(
        "INSERT INTO MANAGEDDISKPARTITIONS (ManagedDiskPartitionsId, ComputerName, "
        "PartitionName, DomainName, PartitionGroupId, ScanState) VALUES "
        "(0x01, 'SRV1', 'C:', 'CORP', 0x0A, 2)");
    velm->Execute("INSERT INTO PARTITIONGROUP VALUES (0x0A, 'g.dat')");
    velm->Execute("INSERT INTO OBJECT VALUES (0x0A, 'Servers', 'All servers')");
    velm->Execute("INSERT INTO PERSISTENTOBJECT VALUES (0x0A, 0)");
    // The last value is DirectoryState, and 1 is one of the two states the directory copy selects.
    velm->Execute("INSERT INTO DIRECTORY VALUES (1, 0x01, 1, 'C:\\Data Files', 1)");
    velm->Execute("INSERT INTO UserGroup VALUES ('CORP\\jsmith')");
    velm->Close();
    // Stays open after SetUp, for the tests' own inserts and for reading the copied rows back.
    catalogue_ = fixture::database(folder_.file("catalogue.db"), "catalogue/catalogue.sql");
  }

  // Runs the page script `name` and returns tarn-host's answer.
  Json run(const std::string& name) {
    std::string script = test::readFile(fixture::sourceDir() + "/tests/console/scripts/" + name);
    // The quotes around the placeholder are part of the searched text, because dump() returns a
    // JSON string with its own quotes and escapes. Searching for the bare name would leave doubled
    // quotes and a script that is not valid JSON.
    replaceAll(script, "\"@CATALOGUE@\"", Json(tarnConn_).dump());
    replaceAll(script, "\"@VELM@\"", Json(velmConn_).dump());
    // The folder "no" is not created, so a connection to this file fails to open.
    replaceAll(script, "\"@NOWHERE@\"", Json(fixture::embedded(folder_.file("no/such.db"))).dump());
    // The filled-in script goes to the temporary folder under the same name, leaving the one in
    // the source tree as it was.
    const std::string scriptFile = folder_.file(name);
    test::writeFile(scriptFile, script);
    return test::runTarnHost(folder_, scriptFile, folder_.file("hive.db"), libFolder_);
  }

  // The shape in which tarn-host reports a step's value, so that a whole value can be compared at
  // once, its type included.
  static Json text(const std::string& value) { return Json{{"type", "text"}, {"value", value}}; }
  static Json empty() { return Json{{"type", "empty"}}; }

  test::TempFolder folder_;
  std::string libFolder_, velmConn_, tarnConn_;
  std::shared_ptr<ado::Connection> catalogue_;
};

TEST_F(ConsoleHost, EveryMemberByNameAsAPageCallsIt) {
  // Gives the groups form a group to list; its link is looked for in the page below. The id
  // differs from the 0x0A of the Velm group that the copy brings in.
  catalogue_->Execute(
      "INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName, DayOfWeekMap) VALUES "
      "(0x0B, 'Web', '0111110')");
  const Json answer = run("every_member.json");
  const Json& steps = answer.at("steps");
  // Stops the test here on another count, because the steps are then read by index up to 15.
  ASSERT_EQ(steps.size(), 16u) << answer.dump();
  // The expected values of steps 0 to 14, in the script's order. Step 15 has no entry since it
  // must end in an error.
  const Json values[] = {
      empty(),
      text("01:05"),
      empty(),
      text("OK"),
      empty(),
      empty(),
      empty(),
      empty(),
      empty(),
      empty(),
      empty(),
      text("<br><br><p>Synchronization between " + velmConn_ + " and " + tarnConn_ +
           " completed successfully.</p>"),
      text("Success updating managed directories"),
      text("Success"),
      empty(),
  };
  // A step without a "value" compares as JSON null, so it shows up as a mismatch with its dump
  // instead of an exception.
  for (std::size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(steps[i].value("value", Json()), values[i]) << i << ": " << steps[i].dump();
  EXPECT_EQ(steps[15].at("error").at("number"), 424);

  const std::string page = answer.at("response").get<std::string>();
  const std::string amPm =
      "<SELECT name=amPMStop><OPTION><FONT SIZE=2 FACE=Arial>PM</FONT></OPTION><OPTION><FONT "
      "SIZE=2 FACE=Arial>AM</FONT></OPTION></select>";
  // The response is the output of the writing steps joined in call order, so the forms can be
  // compared as one prefix. The groups form behind them is checked only by its link, and the stale
  // files form has to close the page.
  const std::string beforeGroups =
      expected::fileTypeSummaryForm() + amPm + expected::duplicateForm("Duplicates") +
      expected::generalForm("General") + expected::filesByOwnerForm("Owners") +
      expected::largestFilesForm("Largest") + expected::multiMediaForm("Media") +
      expected::oldFoldersForm("Old", "http://www.corvane.com");
  ASSERT_TRUE(page.starts_with(beforeGroups)) << page;
  EXPECT_NE(page.find("TarnGroupMembers.asp?groupname=Web target=PG>Web</a>"), std::string::npos);
  EXPECT_TRUE(page.ends_with(expected::staleFilesForm("Stale")));

  // The copies landed, and the log went to the library's own folder.
  EXPECT_EQ(test::queryRows(*catalogue_, "SELECT ComputerName FROM VelmPartition").size(), 1u);
  // The source path was 'C:\Data Files'; the copy drops the blank.
  EXPECT_EQ(test::queryRows(*catalogue_, "SELECT FullPath FROM ManagedDirectories").at(0).at(0),
            runtime::Variant("C:\\DataFiles"));
  const std::string log = test::readFile(libFolder_ + "/SynchLog.log");
  EXPECT_NE(log.find(" Connection to Velm Database opened successfully\"\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Velm Database is version 3.x\"\r\n"), std::string::npos);
}

// Three steps hand their failure back as an ordinary text value, each in its own format, while
// another failure is written into the page itself.
TEST_F(ConsoleHost, FailuresReachThePageAsTheirTexts) {
  const Json answer = run("failing_pages.json");
  const Json& steps = answer.at("steps");
  ASSERT_EQ(steps.size(), 4u) << answer.dump();
  EXPECT_EQ(steps[0].at("value"), text("Error occurred, 13 : Type mismatch"));
  EXPECT_EQ(steps[1].at("value"), text("424 : Object required"));
  EXPECT_EQ(steps[2].at("value"),
            text("Connection to Velm database failed... make sure the user specified in the "
                 "Kestrin MTX package has permissions on the Velm database, and that the Velm "
                 "server is up."));
  // The whole response is compared, so no part of a form may have been written before the error
  // text.
  EXPECT_EQ(answer.at("response"), "An error occurred...\r\n13: Type mismatch");
  // The failed synchronization leaves its log file too.
  EXPECT_TRUE(test::exists(libFolder_ + "/SynchLog.log"));
}

TEST_F(ConsoleHost, RevertToSelfAnswersFalseWhenTheProcessIdentityIsInForce) {
  const Json answer = run("revert_to_self.json");
  // The step must answer with a boolean, not with an empty value or an error.
  EXPECT_EQ(answer.at("steps").at(0).at("value"), (Json{{"type", "boolean"}, {"value", false}}));
}

}  // namespace
}  // namespace tarn::console
