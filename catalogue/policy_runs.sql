-- Tables of our own beside the policy tables: the history of policy runs with the failures they
-- logged, the schedules of unattended runs with their lock, and the owner notices sent.
-- tarn-policy creates them itself when they are missing; this script is for an administrator who
-- sets up a catalogue by hand. Runs on SQL Server and on the embedded engine.
-- Load with: tarn-sql CONNECTION -f policy_runs.sql

if not exists (select * from sysobjects where id = object_id(N'[dbo].[POLICYRUN]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[POLICYRUN] (
  [RUNNO] [int] IDENTITY (1, 1) NOT NULL ,
  [RUNID] [varchar] (40) NOT NULL ,
  [STARTED] [datetime] NOT NULL ,
  [ENDED] [datetime] NULL ,
  [HEARTBEAT] [datetime] NOT NULL ,
  [HOST] [varchar] (255) NOT NULL ,
  [ACCOUNT] [varchar] (128) NOT NULL ,
  [SCHEDULE] [varchar] (64) NULL ,
  [POLICIES] [varchar] (4000) NOT NULL ,
  [ACTION] [varchar] (10) NOT NULL ,
  [LISTFILE] [varchar] (1024) NOT NULL ,
  [FIRSTLINE] [bigint] NOT NULL ,
  [LISTEND] [bigint] NULL ,
  [LINESREAD] [bigint] NOT NULL ,
  [FILESDONE] [bigint] NOT NULL ,
  [BYTESDONE] [bigint] NOT NULL ,
  [FAILURES] [bigint] NOT NULL ,
  [OUTCOME] [varchar] (20) NOT NULL ,
  [MESSAGE] [varchar] (2000) NULL ,
  [ALERT] [varchar] (1000) NULL ,
  CONSTRAINT [PK_POLICYRUN] PRIMARY KEY NONCLUSTERED ([RUNID]) ON [PRIMARY]
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[POLICYRUNFAILURE]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[POLICYRUNFAILURE] (
  [RUNID] [varchar] (40) NOT NULL ,
  [SEQ] [int] NOT NULL ,
  [ENTRY] [varchar] (2000) NOT NULL
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[POLICYSCHEDULE]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[POLICYSCHEDULE] (
  [NAME] [varchar] (64) NOT NULL ,
  [POLICIES] [varchar] (4000) NOT NULL ,
  [ACTION] [varchar] (10) NOT NULL ,
  [LISTS] [varchar] (1024) NOT NULL ,
  [KIND] [varchar] (10) NOT NULL ,
  [EVERYSECONDS] [bigint] NULL ,
  [ATTIME] [varchar] (5) NULL ,
  [USAGEPATH] [varchar] (1024) NULL ,
  [HIGHMARK] [float] NULL ,
  [LOWMARK] [float] NULL ,
  [CHECKSECONDS] [bigint] NOT NULL ,
  [RUNWINDOW] [varchar] (11) NULL ,
  [MAXFILES] [bigint] NULL ,
  [MAXBYTES] [bigint] NULL ,
  [NOTIFYDAYS] [int] NULL ,
  [ENABLED] [bit] NOT NULL ,
  [LASTSTART] [datetime] NULL ,
  [LASTCHECK] [datetime] NULL ,
  [LOCKEDBY] [varchar] (300) NULL ,
  [LOCKEDUNTIL] [datetime] NULL ,
  CONSTRAINT [PK_POLICYSCHEDULE] PRIMARY KEY NONCLUSTERED ([NAME]) ON [PRIMARY]
) ON [PRIMARY]
GO

if not exists (select * from sysobjects where id = object_id(N'[dbo].[POLICYNOTICE]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)
CREATE TABLE [dbo].[POLICYNOTICE] (
  [SCHEDULE] [varchar] (64) NOT NULL ,
  [OWNER] [varchar] (200) NOT NULL ,
  [FILEPATH] [varchar] (1024) NOT NULL ,
  [NOTIFIED] [datetime] NOT NULL
) ON [PRIMARY]
GO
