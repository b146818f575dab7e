// The job queue procedure text exactly as the import component must generate it, written out line
// by line, every line ended by CR LF: the expected text of the import component's tests, and the
// text the embedded engine's tests create and run.
#pragma once

#include <string>
#include <vector>

namespace tarn::ado::embedded::testing {

// The 176 lines of the staged-name variant, in order (line 1 is element 0).
inline const std::vector<std::string>& stagedJobQueueLines() {
  // The list is built on the first call and then shared, and C++ guards that construction against
  // concurrent first callers. Position matters as much as wording: plainJobQueueLines picks lines
  // by number, so an element added or dropped here moves the runs it replaces. Count elements, not
  // source rows, because each join that compares the temporary table's PartitionGroupId is split
  // over two adjacent literals that form one element. A comma between those two would add a line,
  // and a comma missing elsewhere would silently merge two lines into one.
  static const std::vector<std::string> lines = {
      " CREATE procedure BuildJobQueue (  @CheckDuration  bit ) as -- Get the current date & time",
      " declare @VarNow   datetime",
      " declare @VarNowDate  datetime",
      " declare @VarNowTime  datetime",
      " declare @VarDayOfWeek integer",
      " Execute GetTodayDateTime",
      "  @VarNow output,",
      "  @VarNowDate output,",
      "  @VarNowTime output,",
      "  @VarDayOfWeek output",
      " -----------------------------------------------------------------------------------",
      " -- If there are no partition groups scheduled, skip any remaining processing",
      " if not exists (select null from ##TempPartitionGroupId) begin",
      "  return 0",
      " End",
      " -----------------------------------------------------------------------------------",
      " declare @PartitionGroupId binary(16)",
      " Select @PartitionGroupId = PartitionGroupId from ##TempPartitionGroupId",
      " -----------------------------------------------------------------------------------",
      " -- Build the batch for processing partition.",
      " declare @VarBatchId  integer",
      " declare @Style integer",
      " -----------------------------------------------------------------------------------",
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
      " RTrim (Partition.ComputerName)",
      " + '_'",
      " + substring (Partition.PartitionName, 1, 1)",
      " + '_'",
      " + Partition.CSVFileName,   -- CSVDestPath",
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
      " -- Mark each partition group the current start time so it doesn't get",
      " -- run twice in a day.",
      " Update PartitionGroup",
      " set",
      " LastJobStartTime = @VarNow",
      " From",
      " PartitionGroup",
      " join ##TempPartitionGroupId on PartitionGroup.PartitionGroupId = "
      "##TempPartitionGroupId.PartitionGroupId",
      " -----------------------------------------------------------------------------------",
      " -- Build the batch for deleting indices",
      " Execute BuildIndexDeleteBatch",
      " @CheckDuration,",
      " @PartitionGroupId,",
      " @Style = 1",
      " -------------------------------------------------------------------------------",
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
      " RTrim (Partition.ComputerName)",
      " + '_'",
      " + substring (Partition.PartitionName, 1, 1)",
      " + '_'",
      " + Partition.CSVFileName,   -- CSVDestPath",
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
      " -----------------------------------------------------------------------------------",
      " -- Build the batch for deleting indices",
      " Execute BuildIndexDeleteBatch",
      " @CheckDuration,",
      " @PartitionGroupId,",
      " @Style = 2",
      " -------------------------------------------------------------------------------",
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
      " RTrim (Partition.ComputerName)",
      " + '_'",
      " + substring (Partition.PartitionName, 1, 1)",
      " + '_'",
      " + Partition.CSVFileName,   -- CSVDestPath",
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
      " -------------------------------------------------------------------------------",
      " -- Build the batch for creating indices",
      " Execute BuildIndexCreateBatch",
      "  @CheckDuration,",
      "  @PartitionGroupId"};
  // Handing out a reference avoids copying the list, and it stays valid until static objects are
  // destroyed at exit. The const keeps one test from altering the text another compares against.
  return lines;
}

// The plain-name variant: each of the three five-line runs that build a staged destination name
// (lines 53-57, 110-114 and 158-162) becomes the one line that takes the CSV file name alone.
inline std::vector<std::string> plainJobQueueLines() {
  // Bound by reference and only read, so the shared staged list stays as it is while the shorter
  // one is built beside it.
  const std::vector<std::string>& staged = stagedJobQueueLines();
  std::vector<std::string> lines;
  // Counting starts at 1 so that the numbers below are the line numbers of the procedure text; the
  // index into the vector is therefore one less.
  for (std::size_t number = 1; number <= staged.size(); ++number) {
    const bool runStart = number == 53 || number == 110 || number == 158;
    // The five lines of a run form one select expression, so they must go together. With
    // ComputerName 'PC1  ', PartitionName 'D:' and CSVFileName 'a.csv' the staged form yields
    // 'PC1_D_a.csv', while the plain form yields 'a.csv'.
    const bool inRun = (number >= 53 && number <= 57) || (number >= 110 && number <= 114) ||
                       (number >= 158 && number <= 162);
    // Pushed once per run, at its first line. The leading '+' of the staged text is gone because
    // nothing precedes the column any more, and the trailing comma stays because the batch id
    // follows in the select list.
    if (runStart) lines.push_back(" Partition.CSVFileName,   -- CSVDestPath");
    if (!inRun) lines.push_back(staged[number - 1]);
  }
  // The result has 164 lines: 176 less the 15 of the three runs, plus 3 replacements.
  return lines;
}

// Joins one variant into the text of a single CREATE procedure statement, by default the staged
// one. Run with an empty ##TempPartitionGroupId, that procedure returns 0 before it writes to
// either queue table. Otherwise it queues a copy, a purge and a load batch in that order, and
// reads @@identity straight after each batch insert so that the jobs that follow carry that
// batch's id.
inline std::string buildJobQueueText(bool stagedNames = true) {
  std::string text;
  // One branch is a reference and the other a value, so the conditional yields a temporary in both
  // cases and the staged list is copied here. The range-for keeps that temporary alive until the
  // loop ends.
  for (const auto& l : stagedNames ? stagedJobQueueLines() : plainJobQueueLines())
    text += l + "\r\n";
  // The last line ends in CR LF like the others, so a comparison with text that lacks the final
  // line end fails.
  return text;
}

}  // namespace tarn::ado::embedded::testing
