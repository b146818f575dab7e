-- The objects of the Velm storage-management database that the console's synchronization reads,
-- for fixtures and the demonstration. Runs on SQL Server and on the embedded engine; batches are
-- separated by GO lines. Load with:
-- tarn-sql "Provider=TarnEmbedded;Data Source=velm.db;Create=True" -f velm.sql

if not exists (select * from sysobjects where id = object_id(N'[dbo].[SERVERCONFIG]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[SERVERCONFIG] (
  [ProductVersion] [varchar] (32) NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[MANAGEDDISKPARTITIONS]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[MANAGEDDISKPARTITIONS] (
  [ManagedDiskPartitionsId] [binary] (16) NOT NULL ,
  [ComputerName] [varchar] (64) NOT NULL ,
  [PartitionName] [varchar] (32) NOT NULL ,
  [DomainName] [varchar] (64) NULL ,
  [PartitionGroupId] [binary] (16) NULL ,
  [ScanState] [int] NOT NULL DEFAULT (0)
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[MANAGEDCOMPUTERS]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[MANAGEDCOMPUTERS] (
  [ComputerName] [varchar] (64) NOT NULL ,
  [AgentTypeId] [int] NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[RMC_AGENTTYPE]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[RMC_AGENTTYPE] (
  [AgentTypeId] [int] NOT NULL ,
  [Type] [int] NOT NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[PARTITIONGROUP]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[PARTITIONGROUP] (
  [PartitionGroupId] [binary] (16) NOT NULL ,
  [FileDataFileName] [varchar] (255) NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[DIRECTORY]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[DIRECTORY] (
  [DirectoryId] [int] NOT NULL ,
  [ManagedDiskPartitionsId] [binary] (16) NOT NULL ,
  [RootDir] [int] NOT NULL DEFAULT (0) ,
  [FullPath] [varchar] (255) NULL ,
  [DirectoryState] [int] NOT NULL DEFAULT (0)
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[SHAREINFO]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[SHAREINFO] (
  [DirectoryId] [int] NOT NULL ,
  [ShareName] [varchar] (128) NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[OBJECT]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[OBJECT] (
  [ObjectId] [binary] (16) NOT NULL ,
  [Name] [varchar] (128) NULL ,
  [Description] [varchar] (255) NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[PERSISTENTOBJECT]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[PERSISTENTOBJECT] (
  [PersistentObjectId] [binary] (16) NOT NULL ,
  [FactorySetting] [int] NOT NULL DEFAULT (0)
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[UserGroup]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[UserGroup] (
  [StorageUser] [varchar] (128) NULL
) ON [PRIMARY]
GO
