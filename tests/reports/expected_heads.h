// The statement heads every report starts from, written out in full: the expected texts of the
// report tests.
#pragma once

#include <string>

namespace tarn::reports::expected {

// The head for a limit of 0, which means 5000 rows. The head test swaps the SET ROWCOUNT text in
// place, so its spelling and blanks matter there.
inline const std::string kProcedureHead0 =
    "CREATE PROCEDURE [GeneralReport] AS  SET ROWCOUNT 5000;  Select FileSpec.Size, "
    "Partition.ComputerName, Partition.PartitionName, FileSpec.DirName,  FileSpec.CreationTime, "
    "FileSpec.AccessTime, FileSpec.WriteTime, FileSpec.filename + case when filespec.extension IS "
    "NULL then ' ' else filespec.extension end as fullpath, FileSpec.Owner,  FileSpec.OwnerDomain "
    "From FileSpec join Partition on  FileSpec.PartitionId = Partition.PartitionId ";

inline const std::string kStoredTail =
    " FileSpec.filename + case when filespec.extension IS NULL then ' ' else filespec.extension "
    "end as [File Name], FileSpec.Size, Partition.ComputerName as Computer, '\\\\' + "
    "rtrim(Partition.ComputerName) + '\\' + Partition.ShareName + FileSpec.DirName as [Location], "
    " FileSpec.CreationTime as [Create Date], FileSpec.AccessTime as [Access Date], "
    "FileSpec.WriteTime as [Write Date], FileSpec.OwnerDomain + '\\' + FileSpec.Owner as Owner  "
    "From FileSpec join Partition on  FileSpec.PartitionId = Partition.PartitionId ";

// Same join as the other heads but without a row limit, so the count covers all matching rows.
inline const std::string kCountHead =
    " Select Count(*)  From FileSpec join Partition on  FileSpec.PartitionId = "
    "Partition.PartitionId ";

}  // namespace tarn::reports::expected
