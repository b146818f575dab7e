-- The catalogue database of a fresh installation. Runs on SQL Server and on the embedded engine;
-- batches are separated by GO lines. Tables are created only when missing, procedures are
-- replaced, so the script may be run again on an existing catalogue.
-- Load with: tarn-sql "Provider=TarnEmbedded;Data Source=catalogue.db;Create=True" -f catalogue.sql
-- STORAGEPOLICY and POLICYDEF are not here: the policy manager creates them itself.

if not exists (select * from sysobjects where id = object_id(N'[dbo].[PartitionGroup]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[PartitionGroup] (
  [PartitionGroupId] [binary] (16) NOT NULL ,
  [PartitionGroupName] [varchar] (64) NOT NULL ,
  [PartitionGroupDescription] [varchar] (128) NULL ,
  [DayOfWeekMap] [char] (7) NULL ,
  [LastJobStartTime] [datetime] NOT NULL DEFAULT ('1/1/1900') ,
  [LastJobStopTime] [datetime] NOT NULL DEFAULT ('1/1/1900') ,
  CONSTRAINT [PK_PartitionGroup] PRIMARY KEY NONCLUSTERED ([PartitionGroupId]) ON [PRIMARY]
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[Partition]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[Partition] (
  [PartitionId] [int] IDENTITY (1, 1) NOT NULL ,
  [PartitionGroupId] [binary] (16) NULL ,
  [ManagedDiskPartitionsId] [binary] (16) NULL ,
  [ComputerName] [char] (16) NOT NULL ,
  [PartitionName] [varchar] (64) NOT NULL ,
  [ShareName] [varchar] (128) NULL ,
  [CSVFileLocation] [varchar] (255) NULL ,
  [CSVFileName] [varchar] (255) NULL ,
  [Deleted] [bit] NOT NULL DEFAULT (0) ,
  CONSTRAINT [PK_Partition] PRIMARY KEY NONCLUSTERED ([PartitionId]) ON [PRIMARY]
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[FileSpec]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[FileSpec] (
  [FileSpecId] [int] IDENTITY (1, 1) NOT NULL ,
  [PartitionId] [int] NOT NULL ,
  [DirName] [varchar] (255) NOT NULL ,
  [FileName] [varchar] (255) NOT NULL ,
  [Extension] [varchar] (32) NULL ,
  [Size] [bigint] NOT NULL DEFAULT (0) ,
  [Owner] [varchar] (64) NULL ,
  [OwnerDomain] [varchar] (64) NULL ,
  [CreationTime] [datetime] NULL ,
  [AccessTime] [datetime] NULL ,
  [WriteTime] [datetime] NULL ,
  CONSTRAINT [PK_FileSpec] PRIMARY KEY NONCLUSTERED ([FileSpecId]) ON [PRIMARY]
) ON [PRIMARY]
GO

if not exists (select * from sysindexes where name = N'IX_FileSpec_PartitionId')
CREATE INDEX [IX_FileSpec_PartitionId] ON [dbo].[FileSpec] ([PartitionId]) ON [PRIMARY]
GO

-- The indexes the questions over the catalogue need (tarn-find, tarn-du, a policy's preview):
-- the owner with the domain and the size (an owner's large files; the bytes of each owner, read
-- from the index alone), the extension with the size (likewise), the files of each folder with their sizes (the
-- folder totals), and the partitions of a server.
if not exists (select * from sysindexes where name = N'IX_FileSpec_Owner')
CREATE INDEX [IX_FileSpec_Owner] ON [dbo].[FileSpec] ([Owner], [OwnerDomain], [Size]) ON [PRIMARY]
GO

if not exists (select * from sysindexes where name = N'IX_FileSpec_Extension')
CREATE INDEX [IX_FileSpec_Extension] ON [dbo].[FileSpec] ([Extension], [Size]) ON [PRIMARY]
GO

if not exists (select * from sysindexes where name = N'IX_FileSpec_Folder')
CREATE INDEX [IX_FileSpec_Folder] ON [dbo].[FileSpec] ([PartitionId], [DirName], [Size]) ON [PRIMARY]
GO

if not exists (select * from sysindexes where name = N'IX_Partition_ComputerName')
CREATE INDEX [IX_Partition_ComputerName] ON [dbo].[Partition] ([ComputerName]) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[BatchQueue]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[BatchQueue] (
  [BatchId] [int] IDENTITY (1, 1) NOT NULL ,
  [BatchTypeId] [int] NOT NULL ,
  [BatchStatusId] [int] NOT NULL ,
  [StartTime] [datetime] NULL ,
  [StopTime] [datetime] NULL ,
  [Notes] [varchar] (255) NULL ,
  [PartitionGroupId] [binary] (16) NULL ,
  CONSTRAINT [PK_BatchQueue] PRIMARY KEY NONCLUSTERED ([BatchId]) ON [PRIMARY]
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[JobQueue]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[JobQueue] (
  [JobId] [int] IDENTITY (1, 1) NOT NULL ,
  [JobTypeId] [int] NOT NULL ,
  [JobStatusId] [int] NOT NULL ,
  [PartitionId] [int] NOT NULL ,
  [StartTime] [datetime] NULL ,
  [StopTime] [datetime] NULL ,
  [ActualStartTime] [datetime] NULL ,
  [ActualStopTime] [datetime] NULL ,
  [CSVSourcePath] [varchar] (255) NULL ,
  [CSVDestPath] [varchar] (255) NULL ,
  [BatchId] [int] NOT NULL ,
  [CheckDuration] [bit] NOT NULL DEFAULT (0) ,
  CONSTRAINT [PK_JobQueue] PRIMARY KEY NONCLUSTERED ([JobId]) ON [PRIMARY]
) ON [PRIMARY]
GO

-- A report's ID is the asking user's name without backslashes and 14 digits of time; the name
-- may be a principal name (user@domain) of several hundred characters.
if not exists (select * from sysobjects where id = object_id(N'[dbo].[REPORTS]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[REPORTS] (
  [ID] [varchar] (512) NOT NULL ,
  [SQL] [text] NOT NULL ,
  [CreateDate] [datetime] NOT NULL ,
  [CountSQL] [text] NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[MANUALIMPORTFILES]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[MANUALIMPORTFILES] (
  [ManualImportFileId] [int] IDENTITY (1, 1) NOT NULL ,
  [FilePath] [varchar] (255) NOT NULL ,
  [Computer] [varchar] (64) NULL ,
  [FileSystem] [varchar] (64) NULL ,
  [DateAdded] [datetime] NOT NULL DEFAULT (GetDate())
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[VelmPartition]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[VelmPartition] (
  [ComputerName] [varchar] (16) NOT NULL ,
  [PartitionName] [varchar] (2) NOT NULL ,
  [DomainName] [varchar] (64) NULL ,
  [ManagedDiskPartitionsId] [binary] (16) NULL ,
  [PartitionGroupId] [binary] (16) NULL ,
  [ShareName] [varchar] (128) NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[VelmPartitionGroup]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[VelmPartitionGroup] (
  [PartitionGroupId] [binary] (16) NOT NULL ,
  [Name] [varchar] (64) NOT NULL ,
  [Description] [varchar] (128) NULL ,
  [FileDataFileName] [varchar] (127) NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[ManagedDirectories]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[ManagedDirectories] (
  [FullPath] [varchar] (255) NOT NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[ManagedUsers]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[ManagedUsers] (
  [StorageUser] [varchar] (128) NOT NULL
) ON [PRIMARY]
GO

-- The current date and time, split the way the job queue procedure uses them.
if exists (select * from sysobjects where id = object_id(N'[dbo].[GetTodayDateTime]') and OBJECTPROPERTY(id, N'IsProcedure') = 1)
drop procedure [dbo].[GetTodayDateTime]
GO
CREATE PROCEDURE GetTodayDateTime
  @Now datetime OUTPUT,
  @Today datetime OUTPUT,
  @TimeOfDay datetime OUTPUT,
  @DayOfWeek integer OUTPUT
AS
  select @Now = GetDate()
  select @Today = convert(datetime, convert(varchar, @Now, 101))
  select @TimeOfDay = convert(datetime, convert(varchar, @Now, 108))
  select @DayOfWeek = datepart(dw, @Now)
GO

-- Partitions that Velm knows and the catalogue does not yet scan become catalogue partitions.
if exists (select * from sysobjects where id = object_id(N'[dbo].[FetchPartitionsFromVelm]') and OBJECTPROPERTY(id, N'IsProcedure') = 1)
drop procedure [dbo].[FetchPartitionsFromVelm]
GO
CREATE PROCEDURE FetchPartitionsFromVelm
AS
  insert into Partition (PartitionGroupId, ManagedDiskPartitionsId, ComputerName, PartitionName,
                         ShareName, CSVFileLocation, CSVFileName, Deleted)
  select VelmPartition.PartitionGroupId, VelmPartition.ManagedDiskPartitionsId,
         VelmPartition.ComputerName,
         case when VelmPartition.PartitionName like '%:' then VelmPartition.PartitionName
              else VelmPartition.PartitionName + ':' end,
         VelmPartition.ShareName,
         '\\' + rtrim(VelmPartition.ComputerName) + '\TarnData\',
         rtrim(VelmPartition.ComputerName) + '_' + substring(VelmPartition.PartitionName, 1, 1) + '_VELMFILEDATA.CSV',
         0
  from VelmPartition
  where VelmPartition.ManagedDiskPartitionsId is not null
    and not exists (select * from Partition
                    where Partition.ManagedDiskPartitionsId = VelmPartition.ManagedDiskPartitionsId)
GO

-- Brings the catalogue's partition groups and partitions in line with the copies of Velm's.
if exists (select * from sysobjects where id = object_id(N'[dbo].[SynchronizeWithVelmData]') and OBJECTPROPERTY(id, N'IsProcedure') = 1)
drop procedure [dbo].[SynchronizeWithVelmData]
GO
CREATE PROCEDURE SynchronizeWithVelmData
AS
  insert into PartitionGroup (PartitionGroupId, PartitionGroupName, PartitionGroupDescription,
                              DayOfWeekMap, LastJobStartTime, LastJobStopTime)
  select VelmPartitionGroup.PartitionGroupId, VelmPartitionGroup.Name,
         VelmPartitionGroup.Description, '0000000', '1/1/1900', '1/1/1900'
  from VelmPartitionGroup
  where not exists (select * from PartitionGroup
                    where PartitionGroup.PartitionGroupId = VelmPartitionGroup.PartitionGroupId)

  update PartitionGroup
  set PartitionGroupName = VelmPartitionGroup.Name,
      PartitionGroupDescription = VelmPartitionGroup.Description
  from PartitionGroup
  join VelmPartitionGroup on PartitionGroup.PartitionGroupId = VelmPartitionGroup.PartitionGroupId

  execute FetchPartitionsFromVelm

  update Partition
  set PartitionGroupId = VelmPartition.PartitionGroupId
  from Partition
  join VelmPartition on Partition.ManagedDiskPartitionsId = VelmPartition.ManagedDiskPartitionsId

  update Partition
  set Deleted = 1
  where ManagedDiskPartitionsId is not null
    and not exists (select * from VelmPartition
                    where VelmPartition.ManagedDiskPartitionsId = Partition.ManagedDiskPartitionsId)
GO

-- Queues the batch that drops the catalogue's indices before a purge (style 1) or a load (style 2).
if exists (select * from sysobjects where id = object_id(N'[dbo].[BuildIndexDeleteBatch]') and OBJECTPROPERTY(id, N'IsProcedure') = 1)
drop procedure [dbo].[BuildIndexDeleteBatch]
GO
CREATE PROCEDURE BuildIndexDeleteBatch
  @CheckDuration bit,
  @PartitionGroupId binary(16),
  @Style integer = 1
AS
  insert into BatchQueue (BatchTypeId, BatchStatusId, StartTime, StopTime, Notes, PartitionGroupId)
  values (case when @Style = 2 then 6 else 5 end, 1, '00:00', '00:00',
          case when @CheckDuration = 1 then 'Delete indices (check duration)' else 'Delete indices' end,
          @PartitionGroupId)
GO

-- Queues the batch that rebuilds the catalogue's indices after a load.
if exists (select * from sysobjects where id = object_id(N'[dbo].[BuildIndexCreateBatch]') and OBJECTPROPERTY(id, N'IsProcedure') = 1)
drop procedure [dbo].[BuildIndexCreateBatch]
GO
CREATE PROCEDURE BuildIndexCreateBatch
  @CheckDuration bit,
  @PartitionGroupId binary(16)
AS
  insert into BatchQueue (BatchTypeId, BatchStatusId, StartTime, StopTime, Notes, PartitionGroupId)
  values (7, 1, '00:00', '00:00',
          case when @CheckDuration = 1 then 'Create indices (check duration)' else 'Create indices' end,
          @PartitionGroupId)
GO

-- The files and bytes below every folder (a folder counts its subfolders too), as tarn-du shows
-- them: one row a folder, named \\SERVER\X$\dir (Depth 1 for a server, 2 for a partition, ...),
-- and one named \\ of Depth 0 holding the number of files the catalogue had (so an answer can
-- tell that files were catalogued since), all stamped with the time the roll-up was built. A
-- table of our own, rebuilt whole by tarn-du --refresh after a scan or an import.
if not exists (select * from sysobjects where id = object_id(N'[dbo].[TarnFolderRollup]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[TarnFolderRollup] (
  [FolderName] [varchar] (300) NOT NULL ,
  [ComputerName] [varchar] (16) NOT NULL ,
  [Depth] [int] NOT NULL ,
  [Files] [bigint] NOT NULL ,
  [Bytes] [bigint] NOT NULL ,
  [BuiltAt] [datetime] NOT NULL
) ON [PRIMARY]
GO

if not exists (select * from sysindexes where name = N'IX_TarnFolderRollup_Folder')
CREATE INDEX [IX_TarnFolderRollup_Folder] ON [dbo].[TarnFolderRollup] ([ComputerName], [FolderName]) ON [PRIMARY]
GO

if not exists (select * from sysindexes where name = N'IX_TarnFolderRollup_Depth')
CREATE INDEX [IX_TarnFolderRollup_Depth] ON [dbo].[TarnFolderRollup] ([Depth], [Bytes]) ON [PRIMARY]
GO
