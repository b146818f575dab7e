-- A few rows for the engine fuzzer's catalogue: groups, partitions and files of each kind of value.
INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName, DayOfWeekMap) VALUES (0x01, 'Group One', 'YNNNNNY')
INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName, ShareName) VALUES (0x01, 'SRV1', 'D:', 'data')
INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner, OwnerDomain, CreationTime, AccessTime, WriteTime) VALUES (1, '\Temp\', 'report', '.tmp', 2097152, 'jsmith', 'CORP', '03/06/2001 23:59:59', '03/07/2001 08:00:00', '03/07/2001 14:05:09')
INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner, OwnerDomain, CreationTime, AccessTime, WriteTime) VALUES (1, '\Share\', 'plan', NULL, 10, 'O''Brien', 'CORP', '03/07/2001', '03/05/2001', '03/08/2001')
