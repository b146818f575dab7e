/*
 * Builds the text of a CREATE PROCEDURE statement from fixed lines, and runs no SQL itself. The
 * text is cut into four runs wherever a job insert needs its destination path, so the two variants
 * share all other lines and differ just in the lines placed at those cuts. jobQueueProcedureText
 * picks the destination lines, then adds runs and destination in turn to one string through
 * appendLines, which ends each line. The runs are views into string literals and the two rule
 * constants, so nothing is copied until the text is assembled. No state changes between calls, and
 * the same variant gives the same text each time.
 */
#include "import/job_queue.h"

#include <array>
#include <string_view>
#include <vector>

namespace tarn::ferrow {

namespace {

// The separator lines between the procedure's steps.
const std::string kLongRule = " " + std::string(83, '-');
// The dashes make the line an SQL comment, so it changes nothing in what the procedure does. It
// comes to 80 characters with the leading blank, against 84 for the long rule. Both rules are
// named constants because procedureRuns keeps only views of them; a string built inside that
// function would be gone before its view was read.
const std::string kShortRule = " " + std::string(79, '-');

// A job's destination path, which stands at the same place in each of the three job inserts.
const std::vector<std::string_view> kStagedDestination = {
    " RTrim (Partition.ComputerName)",
    " + '_'",
    " + substring (Partition.PartitionName, 1, 1)",
    " + '_'",
    " + Partition.CSVFileName,   -- CSVDestPath",
};
// The comma after CSVFileName belongs to the select list: the next run starts with @VarBatchId,
// the column that follows. Either variant must yield exactly one column here, or the values would
// no longer line up with JobQueue's columns. The staged form spends five lines on that column and
// this one a single line, so over three inserts the staged text is 12 lines longer.
const std::vector<std::string_view> kPlainDestination = {
    " Partition.CSVFileName,   -- CSVDestPath",
};

// The procedure is four runs of lines with a destination path between each two.
std::array<std::vector<std::string_view>, 4> procedureRuns() {
  // A comma ends a line here; neighbouring literals without one join into a single line, so the
  // head's first six literals come out as one line from CREATE to the date comment. Order matters
  // inside the runs: @@identity is read straight after each BatchQueue insert, before another
  // insert can replace it, and the job insert then uses it as BatchId. The type numbers of batches
  // and jobs are separate scales: copy is batch 1 and job 2, purge batch 2 and job 1, load batch 4
  // and job 3. Queued is likewise 1 for a batch but 2 for a job.
  return {{
      {
          // head: the parameter, the current time and the first scheduled group
          " CREATE procedure BuildJobQueue"
          " ("
          "  @CheckDuration  bit"
          " )"
          " as"
          " -- Get the current date & time",
          " declare @VarNow   datetime",
          " declare @VarNowDate  datetime",
          " declare @VarNowTime  datetime",
          " declare @VarDayOfWeek integer",
          " Execute GetTodayDateTime",
          "  @VarNow output,",
          "  @VarNowDate output,",
          "  @VarNowTime output,",
          "  @VarDayOfWeek output",
          kLongRule,
          " -- If there are no partition groups scheduled, skip any remaining processing",
          " if not exists (select null from ##TempPartitionGroupId) begin",
          "  return 0",
          " End",
          kLongRule,
          " declare @PartitionGroupId binary(16)",
          " Select @PartitionGroupId = PartitionGroupId from ##TempPartitionGroupId",
          kLongRule,
          " -- Build the batch for processing partition.",
          " declare @VarBatchId  integer",
          " declare @Style integer",
          kLongRule,
          // copy batch and its jobs
          " -- Create a batch for processing the partitions",
          " insert into BatchQueue",
          " values (",
          " 1,    -- BatchTypeId (ProcessFiles)(CopyFiles)",
          " 1,    -- BatchStatusId (Queued)",
          " '00:00',  -- StartTime",
          " '00:00',  -- StopTime",
          " '',   -- Notes",
          " @PartitionGroupId",
          " )",
          " -- Get the batch id if the newly inserted record",
          " set @VarBatchId = @@identity",
          " -- Fetch any new partitions for this set of partition groups",
          " Execute FetchPartitionsFromVelm",
          " -- Now build the job queue.  For each partition group which needs",
          " -- to be scheduled, find all of its partitions and make an entry",
          " -- in the job queue.  Fabricate a unique staged file name from the",
          " -- computer name, partition name, and CSV file name.",
          " Insert JobQueue",
          " select",
          " --  0,          -- JobId (identity field)",
          " 2,          -- JobTypeId (Copy)",
          " 2,          -- JobStatusId (Queued)",
          " Partition.PartitionId , --PartitionId",
          " '00:00',        -- StartTime",
          " '00:00',        -- StopTime",
          " '00:00',        -- ActualStartTime",
          " '00:00',        -- ActualStopTime",
          " Partition.CSVFileLocation , --CSVSourcePath",
      },
      {
          " @VarBatchId,       -- BatchId",
          " @CheckDuration       -- CheckDuration",
          " From",
          " ##TempPartitionGroupId",
          " join PartitionGroup on ##TempPartitionGroupId.PartitionGroupId = "
          "PartitionGroup.PartitionGroupId",
          " join Partition on PartitionGroup.PartitionGroupId = Partition.PartitionGroupId",
          " Where",
          " -- Ignore partitions marked for deletion",
          " Partition.Deleted = 0",
          // the groups' start time, so that a group does not run twice in a day
          " -- Mark each partition group the current start time so it doesn't get",
          " -- run twice in a day.",
          " Update PartitionGroup",
          " set",
          " LastJobStartTime = @VarNow",
          " From",
          " PartitionGroup",
          " join ##TempPartitionGroupId on PartitionGroup.PartitionGroupId = "
          "##TempPartitionGroupId.PartitionGroupId",
          kLongRule,
          " -- Build the batch for deleting indices",
          " Execute BuildIndexDeleteBatch",
          " @CheckDuration,",
          " @PartitionGroupId,",
          " @Style = 1",
          kShortRule,
          // purge batch and its jobs
          " -- Create a batch for purging the partitions",
          " insert into BatchQueue",
          " values (",
          " 2,    -- BatchTypeId (ProcessFiles)(PurgePartitions)",
          " 1,    -- BatchStatusId (Queued)",
          " '00:00',  -- StartTime",
          " '00:00',  -- StopTime",
          " '',    -- Notes",
          " @PartitionGroupId",
          " )",
          " -- Get the batch id if the newly inserted record",
          " set @VarBatchId = @@identity",
          " -- Now build the job queue.  For each partition group which needs",
          " -- to be scheduled, find all of its partitions and make an entry",
          " -- in the job queue.  Fabricate a unique staged file name from the",
          " -- computer name, partition name, and CSV file name.",
          " Insert JobQueue",
          " select",
          " --  0,          -- JobId (identity field)",
          " 1,          -- JobTypeId (Purge)",
          " 2,          -- JobStatusId (Queued)",
          " Partition.PartitionId , --PartitionId",
          " '00:00',        -- StartTime",
          " '00:00',        -- StopTime",
          " '00:00',        -- ActualStartTime",
          " '00:00',        -- ActualStopTime",
          " Partition.CSVFileLocation , --CSVSourcePath",
          " ",
      },
      {
          " @VarBatchId,       -- BatchId",
          " @CheckDuration       -- CheckDuration",
          " From",
          " ##TempPartitionGroupId",
          " join PartitionGroup on ##TempPartitionGroupId.PartitionGroupId = "
          "PartitionGroup.PartitionGroupId",
          " join Partition on PartitionGroup.PartitionGroupId = Partition.PartitionGroupId",
          " Where",
          " -- Ignore partitions marked for deletion",
          " Partition.Deleted = 0",
          kLongRule,
          " -- Build the batch for deleting indices",
          " Execute BuildIndexDeleteBatch",
          " @CheckDuration,",
          " @PartitionGroupId,",
          " @Style = 2",
          kShortRule,
          // load batch and its jobs
          " -- Create a batch for loading the partitions",
          " insert into BatchQueue",
          " values (",
          " 4,    -- BatchTypeId (ProcessFiles)(LoadPartitions)",
          " 1,    -- BatchStatusId (Queued)",
          " '00:00',  -- StartTime",
          " '00:00',  -- StopTime",
          " '',    -- Notes",
          " @PartitionGroupId",
          " )",
          " -- Get the batch id if the newly inserted record",
          " set @VarBatchId = @@identity",
          " -- Now build the job queue.  For each partition group which needs",
          " -- to be scheduled, find all of its partitions and make an entry",
          " -- in the job queue.  Fabricate a unique staged file name from the",
          " -- computer name, partition name, and CSV file name.",
          " Insert JobQueue",
          " select",
          " --  0,          -- JobId (identity field)",
          " 3,          -- JobTypeId (Load)",
          " 2,          -- JobStatusId (Queued)",
          " Partition.PartitionId , --PartitionId",
          " '00:00',        -- StartTime",
          " '00:00',        -- StopTime",
          " '00:00',        -- ActualStartTime",
          " '00:00',        -- ActualStopTime",
          " Partition.CSVFileLocation , --CSVSourcePath",
      },
      {
          " @VarBatchId,       -- BatchId",
          " @CheckDuration       -- CheckDuration",
          " From",
          " ##TempPartitionGroupId",
          " join PartitionGroup on ##TempPartitionGroupId.PartitionGroupId = "
          "PartitionGroup.PartitionGroupId",
          " join Partition on PartitionGroup.PartitionGroupId = Partition.PartitionGroupId",
          " Where",
          " -- Ignore partitions marked for deletion",
          "  Partition.Deleted = 0",
          kShortRule,
          // the index batch after the load
          " -- Build the batch for creating indices",
          " Execute BuildIndexCreateBatch",
          "  @CheckDuration,",
          "  @PartitionGroupId",
      },
  }};
}

// Adds to what the text already holds, so the order of calls is the order of the procedure's
// lines. An empty list adds nothing, while a line of one blank, such as the one that ends the
// second run, still gives a line of its own.
void appendLines(std::string& text, const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    text += line;
    // The line end is part of the SQL's meaning: many lines close with a "--" comment, which runs
    // to the end of its line and would otherwise swallow the statement after it.
    text += "\r\n";
  }
}

}  // namespace

std::string jobQueueProcedureText(JobQueueVariant variant) {
  // Any value other than StagedNames selects the plain path. Through BuildJobQueueStoredProc, -1
  // or "true" therefore gives staged names, while 1 gives plain ones. The reference is bound to
  // one of two constants that outlive the call, so no list is copied.
  const auto& destination =
      variant == JobQueueVariant::StagedNames ? kStagedDestination : kPlainDestination;
  const auto runs = procedureRuns();
  std::string text;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The destination goes before each run except the first, which gives run 0, path, run 1, path,
    // run 2, path, run 3: one path each for the copy, purge and load inserts. A run added or split
    // elsewhere would bring in a path where no select list expects it.
    if (i > 0) appendLines(text, destination);
    appendLines(text, runs[i]);
  }
  return text;
}

}  // namespace tarn::ferrow
