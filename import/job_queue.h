// The text of the stored procedure BuildJobQueue, which fills the scanning service's job queue
// for the partition groups listed in ##TempPartitionGroupId: a copy, a purge and a load batch with
// one job per live partition each, and the index batches around them. The page runs the text.
#pragma once

#include <string>

namespace tarn::ferrow {

// Which destination path each job gets: the staged name COMPUTER_P_CSVFILENAME (computer without
// trailing blanks, the partition's first character) or the partition's CSVFileName alone.
enum class JobQueueVariant { StagedNames, PlainNames };

// The whole CREATE PROCEDURE text, every line ended by CR LF (the last one too).
std::string jobQueueProcedureText(JobQueueVariant variant);

}  // namespace tarn::ferrow
