// Start-up checks, the policy list, the log and the common failure report.
#include <utility>

#include "common/ado/provider.h"
#include "common/runtime/conversions.h"
#include "platform/log_appender.h"
#include "policy_manager/core/core_support.h"
#include "policy_manager/core/policy_manager.h"

namespace tarn::policy {

using runtime::RuntimeError;

// Prepares the database at start-up, fills the policy list and writes the log, turning failures
// into message boxes. loadMainWindow runs SetUp, and through it CheckForTable, before
// ShowDefinitions, so the tables are looked after before the list is read. CheckForTable and
// ShowDefinitions each open a connection of their own. A failure the program cannot live with
// shows an error box and throws ProgramEnd, which the handlers for RuntimeError let through; other
// failures go to report. While deferred_ is set, report and WriteLog queue themselves there
// instead of acting.
PolicyManager::PolicyManager(Prompter& prompter, std::shared_ptr<platform::FileOperations> files,
                             PolicyManagerSettings settings)
    : prompter_(prompter),
      files_(std::move(files)),
      connectionString_(std::move(settings.connectionString)),
      logPath_(std::move(settings.logPath)) {
  // Tests the member, because settings.logPath has already been moved from.
  if (logPath_.empty()) logPath_ = defaultLogPath();
}

// A failing Open throws before anything is returned, so the caller's pointer stays null; that is
// why the handlers test conn before closing it.
std::shared_ptr<ado::Connection> PolicyManager::openConnection() {
  auto conn = std::make_shared<ado::Connection>();
  conn->Open(connectionString_, "", "");
  return conn;
}

void PolicyManager::report(const RuntimeError& e, const std::string& title,
                           std::string_view separator) {
  if (deferred_ != nullptr) {
    // Copies the failure and both texts, since the separator is only a view and the entry runs
    // after this call has returned. deferred_ must be null again when the entry runs, or it would
    // only queue itself once more.
    deferred_->push_back([this, e, title, sep = std::string(separator)] { report(e, title, sep); });
    return;
  }
  prompter_.show(std::to_string(e.number()) + std::string(separator) + e.description(), title,
                 Icon::Information, Buttons::OK);
}

void PolicyManager::loadMainWindow(PolicyListView& list) {
  try {
    // SetUp handles its own RuntimeErrors, so the list is still read after a table check that
    // failed without ending the program.
    SetUp();
    ShowDefinitions(list);
  } catch (const RuntimeError& e) {
    report(e, "Form_Load event", ": ");
  }
}

void PolicyManager::SetUp() {
  try {
    CheckForTable();
  } catch (const RuntimeError& e) {
    report(e, "SetUp function");
  }
}

namespace {

// Test and creation go to the server as one statement text, so a table that is already there keeps
// its rows. The Char columns have a fixed width and come back padded with blanks, which
// trimmedText removes.
const char* const kPolicyTable =
    " if not exists (select * from sysobjects where id = object_id(N'[dbo].[STORAGEPOLICY]') and "
    "OBJECTPROPERTY(id, N'IsUserTable') = 1)"
    " CREATE TABLE [dbo].[STORAGEPOLICY] ("
    " [ID] [binary] (10) NOT NULL ,"
    " [NAME] [char] (128) NOT NULL ,"
    " [DESTINATION] [Char](256),"
    " [PRESERVEHIERARCHY] [bit] NOT NULL"
    " ) ON [PRIMARY]";

// Declares no key, so several rows may carry the same POLICYID.
const char* const kCriteriaTable =
    " if not exists (select * from sysobjects where id = object_id(N'[dbo].[POLICYDEF]') and "
    "OBJECTPROPERTY(id, N'IsUserTable') = 1)"
    " CREATE TABLE [dbo].[POLICYDEF] ("
    " [POLICYID] [binary] (10) NOT NULL ,"
    " [Value] [Char](256) NOT NULL "
    " ) ON [PRIMARY]";

// Carries no existence test: after the first start it fails because the key exists.
const char* const kPrimaryKey =
    " ALTER TABLE [dbo].[STORAGEPOLICY] WITH NOCHECK ADD"
    " CONSTRAINT [PK_STORAGEPOLICY] PRIMARY KEY  NONCLUSTERED"
    "  ([ID])  ON [PRIMARY]";

// The data source that the start-up messages name: the program's own is VELMTARN; a caller that
// gave another connection hears of the one it gave (without its password).
std::string dataSourceName(const std::string& connectionString) {
  // A connection string with a DSN entry yields that name bare; one without yields its displayable
  // form in quotation marks.
  const auto parsed = ado::ConnectionString::parse(connectionString);
  const std::string dsn = parsed.get("DSN");
  return dsn.empty() ? "\"" + parsed.shown() + "\"" : dsn;
}

}  // namespace

void PolicyManager::CheckForTable() {
  std::shared_ptr<ado::Connection> conn;
  try {
    conn = openConnection();
    conn->Execute(kPolicyTable, nullptr, ado::adExecuteNoRecords);
    conn->Execute(kCriteriaTable, nullptr, ado::adExecuteNoRecords);
    // The key needs the table made above. Its failure is expected on every later start, and
    // passOver keeps it from the handler below, where it would bring up a box each time.
    runtime::passOver([&] { conn->Execute(kPrimaryKey, nullptr, ado::adExecuteNoRecords); });
    runtime::passOver([&] { conn->Close(); });
  } catch (const RuntimeError& e) {
    if (e.number() == ado::code::kUnspecified) {
      // What the driver said follows: a data source that is there but cannot be signed in to
      // (no Kerberos ticket, no credentials, a credentials file others may read) ends the same way,
      // and the user has to learn which it was.
      prompter_.show("This program requires an ODBC data source named " +
                         dataSourceName(connectionString_) +
                         "\r\nthat points to an Velm File Kestrin database in order to run.\r\n\r\n" +
                         e.description(),
                     "Program cannot run", Icon::Error, Buttons::OK);
      // Throws out of this handler, so neither the refused login test nor the report below is
      // reached.
      endProgram(prompter_);
    }
    if (e.number() == ado::code::kLoginRefused) {
      prompter_.show(e.description() +
                         "\r\nPlease make sure you are a valid user on the database specified "
                         "in the " +
                         dataSourceName(connectionString_) + " ODBC data source",
                     "Invalid user, program will end", Icon::Error, Buttons::OK);
      endProgram(prompter_);
    }
    // Other failures do not end the program: they are reported and start-up goes on.
    report(e, "CheckForTable subroutine");
    if (conn) runtime::passOver([&] { conn->Close(); });
  }
}

void PolicyManager::ShowDefinitions(PolicyListView& list) {
  std::shared_ptr<ado::Connection> conn;
  try {
    conn = openConnection();
    // The primary key is on ID, not on NAME, so names may repeat; DISTINCT gives policies of the
    // same name a single entry.
    auto rs = conn->Execute("Select DISTINCT NAME from STORAGEPOLICY ORDER BY Name ASC");
    // Cleared only after the query has succeeded: a refused connection or query leaves the old
    // entries on screen.
    list.clear();
    while (!rs->EOF_()) {
      // A five-letter name arrives with 123 blanks from its char(128) column and is listed without
      // them.
      list.addName(detail::trimmedText(*rs, "NAME"));
      rs->MoveNext();
    }
    runtime::passOver([&] { rs->Close(); });
    runtime::passOver([&] { conn->Close(); });
  } catch (const RuntimeError& e) {
    if (e.number() == ado::code::kPermissionDenied) {
      prompter_.show("User does not have proper permissions on " +
                         dataSourceName(connectionString_) + " database, program closing",
                     "Invalid User Permissions", Icon::Error, Buttons::OK);
      // Closed here because endProgram throws and the close at the end of the handler is not
      // reached.
      if (conn) runtime::passOver([&] { conn->Close(); });
      endProgram(prompter_);
    }
    report(e, "ShowDefinitions subroutine");
    if (conn) runtime::passOver([&] { conn->Close(); });
  }
}

void PolicyManager::WriteLog(const std::string& text) {
  if (deferred_ != nullptr) {
    deferred_->push_back([this, text] { WriteLog(text); });
    return;
  }
  try {
    // The run's opening line is held back until its first entry, so an action that logs nothing
    // leaves no line. It is cleared only after it was written; if the append throws, the next
    // entry tries it again.
    if (!logRunStart_.empty()) {
      platform::appendLogLine(logPath_, logRunStart_);
      logRunStart_.clear();
      logRunStarted_ = true;
    }
    platform::appendLogLine(logPath_, text);
  } catch (const RuntimeError& e) {
    // A folder that cannot be written fails every entry alike: one word for the run is enough.
    ++logEntriesLost_;
    // The count above goes on for each lost entry, while the box appears only once; the main
    // window reads the count to word its outcome message.
    if (logFailureTold_) return;
    logFailureTold_ = true;
    prompter_.show(std::to_string(e.number()) + " : " + e.description() + "\r\nThe log " +
                       logPath_ + " cannot be written: the entries of this run are lost.",
                   "WriteLog subroutine", Icon::Information, Buttons::OK);
  }
}

namespace detail {

// A null column gives an empty text, so callers need no null test of their own.
std::string trimmedText(ado::Recordset& rs, const char* column) {
  auto value = rs.value(column);
  if (value.isNull()) return {};
  return rtrim(runtime::toText(value));
}

}  // namespace detail

}  // namespace tarn::policy
