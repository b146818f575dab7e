// The job queue procedure: both variants against the full expected text, which arguments choose
// which, and the created procedure run on an embedded catalogue with one group due and one not.
#include <algorithm>
#include <tuple>

#include "import/ferrow.h"
#include "tests/engine/job_queue_text.h"
#include "tests/import/import_fixture.h"

namespace tarn::ferrow::testing {
namespace {

using ado::embedded::testing::buildJobQueueText;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

TEST(JobQueueText, BothVariantsAreTheProcedureLineForLine) {
  struct Case {
    bool staged;
    std::size_t lines;
    std::size_t length;
  };
  // The lengths count every character of every line and each line's CR LF.
  for (const Case& c : {Case{true, 176, 6617}, Case{false, 164, 6326}}) {
    SCOPED_TRACE(c.staged ? "staged names" : "plain names");
    cInterface object;
    const Variant result = object.BuildJobQueueStoredProc(Variant(c.staged));
    ASSERT_TRUE(result.isText());
    const std::string& text = result.as<std::string>();
    const std::string expected = buildJobQueueText(c.staged);
    EXPECT_EQ(linesOf(text), linesOf(expected));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(linesOf(text).size(), c.lines);
    EXPECT_EQ(text.size(), c.length);
    // No line break but the CR LF ending each line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(c.lines));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), static_cast<long>(c.lines));
    EXPECT_EQ(object.BuildJobQueueStoredProc(Variant(c.staged)), result) << "second call";
  }
}

TEST(JobQueueText, OnlyWhatEqualsTrueChoosesTheStagedNames) {
  const std::string staged = buildJobQueueText(true);
  const std::string plain = buildJobQueueText(false);
  cInterface object;
  const std::pair<Variant, bool> cases[] = {
      {Variant(true), true},
      {Variant(std::int32_t{-1}), true},
      {Variant(std::int16_t{-1}), true},
      {Variant(-1.0), true},
      {Variant("True"), true},
      {Variant("true"), true},
      {Variant("-1"), true},
      {Variant(false), false},
      {Variant(std::int32_t{1}), false},
      {Variant(std::int32_t{0}), false},
      {Variant("1"), false},
      {Variant("yes"), false},
      {Variant(""), false},
      {Variant(), false},
      {Variant::null(), false},
      {Variant(runtime::ObjectRef(std::make_shared<cInterface>())), false},
  };
  for (const auto& [argument, choosesStaged] : cases) {
    SCOPED_TRACE(::testing::PrintToString(argument));
    EXPECT_EQ(object.BuildJobQueueStoredProc(argument), Variant(choosesStaged ? staged : plain));
  }
}

// Two partition groups: 0x01 is due (listed in ##TempPartitionGroupId) with two live partitions,
// a deleted one and one that Velm knows and the catalogue not yet; 0x02 is not due.
class ScheduledRun : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* sql : {
             "INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName) VALUES "
             "(0x01, 'Due'), (0x02, 'Not due')",
             "INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName, "
             "CSVFileLocation, CSVFileName, Deleted) VALUES "
             "(0x01, 'SRV1', 'C:', '\\\\SRV1\\TarnData\\', 'PART.CSV', 0), "
             "(0x01, 'NAS2', 'vol0', '\\\\NAS2\\TarnData\\', 'VOL.CSV', 0), "
             "(0x01, 'OLD', 'D:', '\\\\OLD\\TarnData\\', 'OLD.CSV', 1), "
             "(0x02, 'SRV9', 'E:', '\\\\SRV9\\TarnData\\', 'LATER.CSV', 0)",
             "INSERT INTO VelmPartition (ComputerName, PartitionName, ManagedDiskPartitionsId, "
             "PartitionGroupId) VALUES ('SRV3', 'F', 0xAA, 0x01)",
         }) {
      db_->Execute(sql, nullptr, ado::adExecuteNoRecords);
    }
  }

  // Creates the procedure from the component's text and runs it on the same connection.
  void createAndRun(bool staged, bool checkDuration, bool scheduleDueGroup = true) {
    cInterface object;
    db_->Execute(runtime::toText(object.BuildJobQueueStoredProc(Variant(staged))), nullptr,
                 ado::adExecuteNoRecords);
    db_->Execute("CREATE TABLE ##TempPartitionGroupId (PartitionGroupId binary (16) NOT NULL)",
                 nullptr, ado::adExecuteNoRecords);
    if (scheduleDueGroup) {
      db_->Execute("INSERT INTO ##TempPartitionGroupId VALUES (0x01)", nullptr,
                   ado::adExecuteNoRecords);
    }
    db_->Execute(std::string("EXEC BuildJobQueue ") + (checkDuration ? "1" : "0"), nullptr,
                 ado::adExecuteNoRecords);
  }

  std::string lastStart(const std::string& group) {
    const Rows r = rows("SELECT LastJobStartTime FROM PartitionGroup WHERE PartitionGroupName = '" +
                        group + "'");
    return r.size() == 1 ? runtime::displayText(r[0][0]) : "<no group " + group + ">";
  }

  // The queued jobs as (batch, job type, partition's computer, source, destination, check).
  using Job = std::tuple<std::int32_t, std::int32_t, std::string, std::string, std::string, bool>;
  std::vector<Job> jobs() {
    std::vector<Job> out;
    for (const auto& r :
         rows("SELECT JobQueue.BatchId, JobTypeId, JobStatusId, RTrim(Partition.ComputerName), "
              "CSVSourcePath, CSVDestPath, CheckDuration, JobQueue.StartTime, JobQueue.StopTime, "
              "ActualStartTime, ActualStopTime FROM JobQueue JOIN Partition ON "
              "JobQueue.PartitionId = Partition.PartitionId")) {
      EXPECT_EQ(r[2], Variant(std::int32_t{2})) << "status queued";
      for (std::size_t time = 7; time <= 10; ++time)
        EXPECT_EQ(runtime::displayText(r[time]), "1/1/1900") << "time column " << time;
      out.emplace_back(r[0].as<std::int32_t>(), r[1].as<std::int32_t>(), runtime::toText(r[3]),
                       runtime::toText(r[4]), runtime::toText(r[5]), runtime::toBool(r[6]));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Batches in order as (type, status, notes); each is recorded against the due group.
  std::vector<std::tuple<std::int32_t, std::int32_t, std::string>> batches() {
    std::vector<std::tuple<std::int32_t, std::int32_t, std::string>> out;
    for (const auto& r :
         rows("SELECT BatchTypeId, BatchStatusId, Notes, PartitionGroupId, StartTime FROM "
              "BatchQueue ORDER BY BatchId")) {
      EXPECT_EQ(runtime::hexText(r[3].as<runtime::Bytes>()), "01" + std::string(30, '0'));
      EXPECT_EQ(runtime::displayText(r[4]), "1/1/1900");
      out.emplace_back(r[0].as<std::int32_t>(), r[1].as<std::int32_t>(), runtime::toText(r[2]));
    }
    return out;
  }
};

TEST_F(ScheduledRun, StagedNamesQueueThreeBatchesOfJobsForTheDueGroupOnly) {
  ASSERT_NO_THROW(createAndRun(/*staged=*/true, /*checkDuration=*/true));
  // Copy, index delete (style 1), purge, index delete (style 2), load, index create: the index
  // batches are the catalogue's own procedures' (types 5, 6 and 7).
  using B = std::tuple<std::int32_t, std::int32_t, std::string>;
  EXPECT_EQ(batches(), (std::vector<B>{{1, 1, ""},
                                       {5, 1, "Delete indices (check duration)"},
                                       {2, 1, ""},
                                       {6, 1, "Delete indices (check duration)"},
                                       {4, 1, ""},
                                       {7, 1, "Create indices (check duration)"}}));
  // The partition Velm brought in is fetched before the first jobs are queued.
  std::vector<Job> expected;
  for (auto [batch, type] : {std::pair{1, 2}, std::pair{3, 1}, std::pair{5, 3}}) {
    expected.emplace_back(batch, type, "NAS2", "\\\\NAS2\\TarnData\\", "NAS2_v_VOL.CSV", true);
    expected.emplace_back(batch, type, "SRV1", "\\\\SRV1\\TarnData\\", "SRV1_C_PART.CSV", true);
    expected.emplace_back(batch, type, "SRV3", "\\\\SRV3\\TarnData\\",
                          "SRV3_F_SRV3_F_VELMFILEDATA.CSV", true);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(jobs(), expected);
  EXPECT_NE(lastStart("Due"), "1/1/1900");
  EXPECT_EQ(lastStart("Not due"), "1/1/1900");
}

TEST_F(ScheduledRun, PlainNamesTakeTheCsvFileNameAsTheDestination) {
  ASSERT_NO_THROW(createAndRun(/*staged=*/false, /*checkDuration=*/false));
  EXPECT_EQ(batches().size(), 6u);
  std::vector<Job> expected;
  for (auto [batch, type] : {std::pair{1, 2}, std::pair{3, 1}, std::pair{5, 3}}) {
    expected.emplace_back(batch, type, "NAS2", "\\\\NAS2\\TarnData\\", "VOL.CSV", false);
    expected.emplace_back(batch, type, "SRV1", "\\\\SRV1\\TarnData\\", "PART.CSV", false);
    expected.emplace_back(batch, type, "SRV3", "\\\\SRV3\\TarnData\\", "SRV3_F_VELMFILEDATA.CSV",
                          false);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(jobs(), expected);
}

TEST_F(ScheduledRun, NothingScheduledWritesNothing) {
  ASSERT_NO_THROW(
      createAndRun(/*staged=*/true, /*checkDuration=*/true, /*scheduleDueGroup=*/false));
  EXPECT_EQ(runtime::displayText(rows("SELECT Count(*) FROM BatchQueue")[0][0]), "0");
  EXPECT_EQ(runtime::displayText(rows("SELECT Count(*) FROM JobQueue")[0][0]), "0");
  EXPECT_EQ(runtime::displayText(rows("SELECT Count(*) FROM Partition")[0][0]), "4");
  EXPECT_EQ(lastStart("Due"), "1/1/1900");
}

}  // namespace
}  // namespace tarn::ferrow::testing
