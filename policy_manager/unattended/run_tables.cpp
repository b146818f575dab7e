// The run history, schedule and notice tables, and the small conversions their readers share.
#include "policy_manager/unattended/run_tables.h"

#include <cmath>
#include <cstdio>

#include "common/runtime/conversions.h"

namespace tarn::policy::runs {

namespace {

std::string ifMissing(const char* table) {
  return std::string("if not exists (select * from sysobjects where id = object_id(N'[dbo].[") +
         table + "]') and OBJECTPROPERTY(id, N'IsUserTable') = 1)\n";
}

}  // namespace

const std::vector<std::string>& runTableStatements() {
  static const std::vector<std::string> statements = {
      ifMissing("POLICYRUN") +
          "CREATE TABLE [dbo].[POLICYRUN] (\n"
          "  [RUNNO] [int] IDENTITY (1, 1) NOT NULL ,\n"
          "  [RUNID] [varchar] (40) NOT NULL ,\n"
          "  [STARTED] [datetime] NOT NULL ,\n"
          "  [ENDED] [datetime] NULL ,\n"
          "  [HEARTBEAT] [datetime] NOT NULL ,\n"
          "  [HOST] [varchar] (255) NOT NULL ,\n"
          "  [ACCOUNT] [varchar] (128) NOT NULL ,\n"
          "  [SCHEDULE] [varchar] (64) NULL ,\n"
          "  [POLICIES] [varchar] (4000) NOT NULL ,\n"
          "  [ACTION] [varchar] (10) NOT NULL ,\n"
          "  [LISTFILE] [varchar] (1024) NOT NULL ,\n"
          "  [FIRSTLINE] [bigint] NOT NULL ,\n"
          "  [LISTEND] [bigint] NULL ,\n"
          "  [LINESREAD] [bigint] NOT NULL ,\n"
          "  [FILESDONE] [bigint] NOT NULL ,\n"
          "  [BYTESDONE] [bigint] NOT NULL ,\n"
          "  [FAILURES] [bigint] NOT NULL ,\n"
          "  [OUTCOME] [varchar] (20) NOT NULL ,\n"
          "  [MESSAGE] [varchar] (2000) NULL ,\n"
          "  [ALERT] [varchar] (1000) NULL ,\n"
          "  CONSTRAINT [PK_POLICYRUN] PRIMARY KEY NONCLUSTERED ([RUNID]) ON [PRIMARY]\n"
          ") ON [PRIMARY]\n",
      ifMissing("POLICYRUNFAILURE") +
          "CREATE TABLE [dbo].[POLICYRUNFAILURE] (\n"
          "  [RUNID] [varchar] (40) NOT NULL ,\n"
          "  [SEQ] [int] NOT NULL ,\n"
          "  [ENTRY] [varchar] (2000) NOT NULL\n"
          ") ON [PRIMARY]\n",
      ifMissing("POLICYSCHEDULE") +
          "CREATE TABLE [dbo].[POLICYSCHEDULE] (\n"
          "  [NAME] [varchar] (64) NOT NULL ,\n"
          "  [POLICIES] [varchar] (4000) NOT NULL ,\n"
          "  [ACTION] [varchar] (10) NOT NULL ,\n"
          "  [LISTS] [varchar] (1024) NOT NULL ,\n"
          "  [KIND] [varchar] (10) NOT NULL ,\n"
          "  [EVERYSECONDS] [bigint] NULL ,\n"
          "  [ATTIME] [varchar] (5) NULL ,\n"
          "  [USAGEPATH] [varchar] (1024) NULL ,\n"
          "  [HIGHMARK] [float] NULL ,\n"
          "  [LOWMARK] [float] NULL ,\n"
          "  [CHECKSECONDS] [bigint] NOT NULL ,\n"
          "  [RUNWINDOW] [varchar] (11) NULL ,\n"
          "  [MAXFILES] [bigint] NULL ,\n"
          "  [MAXBYTES] [bigint] NULL ,\n"
          "  [NOTIFYDAYS] [int] NULL ,\n"
          "  [ENABLED] [bit] NOT NULL ,\n"
          "  [LASTSTART] [datetime] NULL ,\n"
          "  [LASTCHECK] [datetime] NULL ,\n"
          "  [LOCKEDBY] [varchar] (300) NULL ,\n"
          "  [LOCKEDUNTIL] [datetime] NULL ,\n"
          "  CONSTRAINT [PK_POLICYSCHEDULE] PRIMARY KEY NONCLUSTERED ([NAME]) ON [PRIMARY]\n"
          ") ON [PRIMARY]\n",
      ifMissing("POLICYNOTICE") +
          "CREATE TABLE [dbo].[POLICYNOTICE] (\n"
          "  [SCHEDULE] [varchar] (64) NOT NULL ,\n"
          "  [OWNER] [varchar] (200) NOT NULL ,\n"
          "  [FILEPATH] [varchar] (1024) NOT NULL ,\n"
          "  [NOTIFIED] [datetime] NOT NULL\n"
          ") ON [PRIMARY]\n",
  };
  return statements;
}

void ensureRunTables(ado::Connection& conn) {
  for (const auto& statement : runTableStatements())
    conn.Execute(statement, nullptr, ado::adExecuteNoRecords);
}

std::string dateLiteral(runtime::Date date) {
  const auto p = runtime::splitDate(date);
  char text[32];
  std::snprintf(text, sizeof text, "'%04d%02d%02d %02d:%02d:%02d'", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

std::string isoText(runtime::Date date) {
  const auto p = runtime::splitDate(date);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

std::string textOf(ado::Recordset& rs, const char* column) {
  auto v = rs.value(runtime::Variant(column));
  if (v.isNull() || v.isEmpty()) return {};
  std::string text = runtime::toText(v);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

long long numberOf(ado::Recordset& rs, const char* column) {
  auto v = rs.value(runtime::Variant(column));
  if (v.isNull() || v.isEmpty()) return 0;
  return std::llround(runtime::toDouble(v));
}

bool dateOf(ado::Recordset& rs, const char* column, runtime::Date& date) {
  auto v = rs.value(runtime::Variant(column));
  if (v.isNull() || v.isEmpty()) return false;
  date = runtime::toDate(v);
  return true;
}

}  // namespace tarn::policy::runs
