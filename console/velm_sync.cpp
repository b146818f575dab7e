/*
 * Reads partitions, partition groups, directories and users through one ADO connection and writes
 * them through another, building the text of one INSERT per source row. The three copying
 * functions share the pattern of an `Opened` that owns both connections, the current recordset and
 * the transaction flag, and that cleans up on every way out. Text values pass through `literal` or
 * `cutLiteral` and binary ids through `bytesLiteral` before they enter a statement.
 * `SynchronizeVelmDB` also keeps a stage number, which picks the message for the page when a step
 * raises, while `UpdateDirectories` and `UpdateUsers` return the error text itself.
 */
#include "console/velm_sync.h"

#include <cstdint>
#include <memory>
#include <new>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "console/bas_synchronize.h"
#include "platform/clock.h"
#include "platform/log_appender.h"

namespace tarn::console {

using runtime::passOver;
using runtime::RuntimeError;
using runtime::Variant;

// The three partition queries return the five columns that `partitionInsert` reads by name, so a
// column renamed in one of them breaks the copy for that release.
const char* const kRelease4Query =
    "SELECT MANAGEDDISKPARTITIONS.ComputerName,"
    "     MANAGEDDISKPARTITIONS.PartitionName,"
    "     MANAGEDDISKPARTITIONS.DomainName,"
    "     MANAGEDDISKPARTITIONS.ManagedDiskPartitionsId,"
    "     MANAGEDDISKPARTITIONS.PartitionGroupId"
    " FROM RMC_AGENTTYPE INNER JOIN"
    "     MANAGEDCOMPUTERS ON"
    "     RMC_AGENTTYPE.AgentTypeId = MANAGEDCOMPUTERS.AgentTypeId"
    "      RIGHT OUTER JOIN"
    "     MANAGEDDISKPARTITIONS INNER JOIN"
    "     PARTITIONGROUP ON"
    "     MANAGEDDISKPARTITIONS.PartitionGroupId = PARTITIONGROUP.PartitionGroupId"
    "      ON"
    "     MANAGEDCOMPUTERS.ComputerName = MANAGEDDISKPARTITIONS.ComputerName"
    " WHERE (RMC_AGENTTYPE.Type <> 2) AND"
    "     (MANAGEDDISKPARTITIONS.ScanState <> 0 AND MANAGEDDISKPARTITIONS.ScanState <> 1)";

// Has no filter on ScanState, so it takes every partition. It also serves any version that starts
// with neither 4 nor 6.
const char* const kRelease3Query =
    "SELECT ComputerName, PartitionName, DomainName, ManagedDiskPartitionsId,"
    " PartitionGroupId FROM MANAGEDDISKPARTITIONS";

// Adds ShareName, which `partitionInsert` reads only when told to. SHAREINFO is inner joined, so a
// partition without a share on its root directory is not returned, and one with two such shares
// comes back as two rows.
const char* const kRelease6Query =
    "SELECT MANAGEDDISKPARTITIONS.ComputerName, "
    " MANAGEDDISKPARTITIONS.PartitionName, MANAGEDDISKPARTITIONS.DomainName, "
    "MANAGEDDISKPARTITIONS.ManagedDiskPartitionsId,"
    " MANAGEDDISKPARTITIONS.PartitionGroupId, SHAREINFO.ShareName , Directory.RootDir"
    " FROM DIRECTORY INNER JOIN  MANAGEDDISKPARTITIONS INNER JOIN  PARTITIONGROUP ON"
    " MANAGEDDISKPARTITIONS.PartitionGroupId = PARTITIONGROUP.PartitionGroupId ON"
    " Directory.ManagedDiskPartitionsId = MANAGEDDISKPARTITIONS.ManagedDiskPartitionsId Inner Join"
    " SHAREINFO ON  DIRECTORY.DirectoryId = SHAREINFO.DirectoryId LEFT OUTER JOIN"
    " RMC_AGENTTYPE INNER JOIN MANAGEDCOMPUTERS ON"
    " RMC_AGENTTYPE.AgentTypeId = MANAGEDCOMPUTERS.AgentTypeId  ON"
    " MANAGEDDISKPARTITIONS.ComputerName = MANAGEDCOMPUTERS.ComputerName"
    " WHERE (MANAGEDDISKPARTITIONS.ScanState <> 0) AND"
    " (MANAGEDDISKPARTITIONS.ScanState <> 1) AND Directory.RootDir = 1";

// A Null FactorySetting does not satisfy `<> 1`, so those groups are left out together with the
// ones set to 1. `groupInsert` reads these four columns by name.
const char* const kGroupQuery =
    "select OBJECT.ObjectId, OBJECT.Name, OBJECT.Description, PARTITIONGROUP.FileDataFileName "
    " FROM PARTITIONGROUP join OBJECT on PARTITIONGROUP.PartitionGroupId = OBJECT.ObjectId "
    " join PERSISTENTOBJECT on PARTITIONGROUP.PartitionGroupId = "
    "PERSISTENTOBJECT.PersistentObjectId "
    " where  PERSISTENTOBJECT.FactorySetting <> 1;";

namespace {

// Indexed by `stage` in `SynchronizeVelmDB`. Stages count from 1, so entry 0 only fills the place;
// a new stage needs its message at the same index.
constexpr const char* kStageMessages[] = {
    "",
    "Connection to Velm database failed... make sure the user specified in the Kestrin MTX "
    "package has permissions on the Velm database, and that the Velm server is up.",
    "Connection to Kestrin database failed... make sure that the user specified in the Kestrin "
    "MTX package has permission on the VELMTARN database, and that the Kestrin database server "
    "is up.",
    "Attempt to determine the version of Velm failed.  Ensure that the database specified in the "
    "VELMDB ODBC connection is available.",
    "Attempt to insert partition data into the File Kestrin database failed.",
    "Attempt to insert partition group data into the File Kestrin database failed.",
};

// Widths of VelmPartition's text columns while the table holds no row to tell them.
constexpr std::int32_t kComputerNameWidth = 16;
constexpr std::int32_t kPartitionNameWidth = 2;
constexpr std::int32_t kDomainNameWidth = 64;

// What a call opened, closed on every way out; a failure to close is of no concern to the page.
// A transaction still open is rolled back first, so the previous rows stay.
struct Opened {
  // Both connections exist from the start, so the destructor can ask their state without a null
  // check; `rs` stays empty until something is read.
  std::shared_ptr<ado::Connection> velm = std::make_shared<ado::Connection>();
  std::shared_ptr<ado::Connection> tarn = std::make_shared<ado::Connection>();
  std::shared_ptr<ado::Recordset> rs;
  bool inTransaction = false;

  // The flag is set after BeginTrans, so a transaction that failed to begin is never rolled back.
  void begin() {
    tarn->BeginTrans();
    inTransaction = true;
  }
  // The flag is cleared first, so when CommitTrans raises, neither the destructor nor the handler
  // in `SynchronizeVelmDB` attempts a rollback.
  void commit() {
    inTransaction = false;
    tarn->CommitTrans();
  }
  // Does nothing when `rs` is empty, so the destructor can call it again after a normal close.
  void closeRecordset() {
    if (rs && rs->State() == ado::adStateOpen) rs->Close();
    rs.reset();
  }
  // The recordset goes before the connections because it reads through one of them. Each step has
  // its own `passOver`, so trouble in one does not skip the next.
  ~Opened() {
    if (inTransaction) passOver([&] { tarn->RollbackTrans(); });
    passOver([&] { closeRecordset(); });
    for (const auto& conn : {tarn, velm})
      passOver([&] {
        // Skips a connection that never opened as well as one already closed at the end of a
        // successful run.
        if (conn->State() == ado::adStateOpen) conn->Close();
      });
  }
};

bool isOpen(const ado::Connection& conn) {
  return conn.State() == ado::adStateOpen;
}

// A source that certainly has no rows: it says so, or it stands at its end from the start.
bool certainlyEmpty(ado::Recordset& rs) {
  // ADO gives a RecordCount of -1 when the cursor cannot count. That is not 0, so the decision
  // then falls to EOF and BOF both being true.
  return rs.RecordCount() == 0 || (rs.EOF_() && rs.BOF());
}

Variant asObject(const std::shared_ptr<ado::Recordset>& rs) {
  return Variant(runtime::ObjectRef(rs));
}

// A text column as a statement value: Null as the empty text.
std::string textOf(ado::Recordset& rs, const char* name) {
  // `toText` raises for Null, so the Null is caught here and becomes the empty text.
  const Variant value = rs.value(Variant(name));
  return value.isNull() ? std::string() : runtime::toText(value);
}

// The inserts are put together as strings, so every text value from the source has to come through
// here to be quoted.
std::string literal(std::string_view text) {
  return runtime::sqlLiteral(text);
}

// Cut to `width` characters first, then quoted, so the doubling never counts towards the cut.
std::string cutLiteral(std::string_view text, std::int32_t width) {
  // A negative width counts as 0, because cast directly to size_t it would become a huge number
  // and cut nothing. With width 3, O'Hara is cut to O'H and then quoted as 'O''H'.
  return literal(leftCharacters(text, width < 0 ? 0 : static_cast<std::size_t>(width)));
}

std::string bytesLiteral(const std::shared_ptr<ado::Recordset>& rs, const char* name) {
  // The hex stands unquoted after 0x, so the server reads a binary constant and not a text.
  return "0x" + BinaryFieldToHex(asObject(rs), Variant(name));
}

// Removes spaces only, not tabs. A text of nothing but spaces returns early, since substr from
// npos would throw. For two spaces, "ab" and one space, `first` is 2 and `last` is 3, so 2
// characters are kept.
std::string trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// Writes the number of errors, then one line for each, numbered from 0. Writes nothing when the
// connection reports none.
void logErrors(const SynchLog& log, ado::Connection& conn) {
  ado::Errors& errors = conn.errors();
  if (errors.Count() < 1) return;
  log.WriteSynchLog(std::to_string(errors.Count()) + " connection errors");
  for (std::int32_t i = 0; i < errors.Count(); ++i)
    log.WriteSynchLog(std::to_string(i) + " - " + errors.Item(i).description);
}

struct Widths {
  std::int32_t computer = kComputerNameWidth;
  std::int32_t partition = kPartitionNameWidth;
  std::int32_t domain = kDomainNameWidth;
};

// Takes the widths from the fields of a live recordset, so it has to run before the table is
// emptied; with no row the defaults in `Widths` stand.
Widths partitionWidths(ado::Connection& tarn) {
  Widths widths;
  std::shared_ptr<ado::Recordset> rs = tarn.Execute("SELECT * FROM VelmPartition");
  if (!rs->EOF_()) {
    auto fields = rs->FieldsObject();
    widths.computer = fields->Item(Variant("ComputerName"))->DefinedSize();
    widths.partition = fields->Item(Variant("PartitionName"))->DefinedSize();
    widths.domain = fields->Item(Variant("DomainName"))->DefinedSize();
  }
  rs->Close();
  return widths;
}

// `withShare` must be true only for a source read with the release 6 query, the one that returns
// ShareName.
std::string partitionInsert(const std::shared_ptr<ado::Recordset>& rs, const Widths& widths,
                            bool withShare) {
  std::string insert =
      "INSERT INTO VelmPartition (ComputerName, PartitionName, DomainName,"
      " ManagedDiskPartitionsId, PartitionGroupId";
  // The column name and its value further down hang on the same flag, which keeps the two lists
  // equally long.
  if (withShare) insert += ", ShareName";
  insert += ") VALUES (";
  insert += cutLiteral(textOf(*rs, "ComputerName"), widths.computer) + ", ";
  insert += cutLiteral(textOf(*rs, "PartitionName"), widths.partition) + ", ";
  insert += cutLiteral(textOf(*rs, "DomainName"), widths.domain) + ", ";
  insert += bytesLiteral(rs, "ManagedDiskPartitionsId") + ", ";
  insert += bytesLiteral(rs, "PartitionGroupId");
  // The share name is trimmed of blanks but not cut to a width, unlike the three texts before it.
  if (withShare) insert += ", " + literal(trimBlanks(textOf(*rs, "ShareName")));
  return insert + ")";
}

std::string groupInsert(const std::shared_ptr<ado::Recordset>& rs) {
  // A group without a name cannot be copied: the Null raises.
  const std::string name = runtime::toText(rs->value(Variant("Name")));
  // Texts are cut to fixed lengths here, not to widths read from the table. A Null Description or
  // FileDataFileName is stored as the empty text.
  return "INSERT INTO VelmPartitionGroup (PartitionGroupId, Name, Description, FileDataFileName)"
         " VALUES(" +
         bytesLiteral(rs, "ObjectId") + ", " + cutLiteral(name, 64) + "," +
         cutLiteral(textOf(*rs, "Description"), 128) + "," +
         cutLiteral(textOf(*rs, "FileDataFileName"), 127) + ")";
}

// Out of memory is a failure of the stage like any other.
template <class Body>
auto runtimeFailures(Body&& body) {
  // The callers catch only RuntimeError, so bad_alloc is turned into one to reach their handlers.
  // Other exceptions pass through unchanged.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throw RuntimeError(runtime::err::kOutOfMemory,
                       runtime::errorDescription(runtime::err::kOutOfMemory));
  }
}

}  // namespace

void SynchLog::WriteSynchLog(std::string_view message) const {
  // Entries are written in the middle of open transactions, so an error in logging must not turn
  // into a failed stage.
  passOver([&] {
    const std::string line = "\">>>>>" + runtime::formatDate(platform::clock().now()) + " " +
                             std::string(message) + "\"";
    platform::appendLogLine(path(), line);
  });
}

std::string shownConnectionString(std::string_view connectionString) {
  return ado::ConnectionString::parse(connectionString).shown();
}

// Partitions are committed before the groups are begun, so a failure among the groups leaves the
// new partitions in place beside the old groups.
std::string SynchronizeVelmDB(const Variant& sVelmConn, const Variant& sTarnConn,
                              const SynchLog& log) {
  // Raised only when the step before is finished, so the handler finds the number of the step that
  // was running.
  int stage = 1;
  // Declared outside the try so that the handler can still roll back; its destructor runs after
  // the handler has logged.
  Opened opened;
  try {
    return runtimeFailures([&]() -> std::string {
      const std::string velmConn = runtime::toText(sVelmConn);
      opened.velm->Open(velmConn, "", "");
      // Covers an Open that returns without an open connection: the answer then points to the log.
      // An Open that raises gets the stage message instead.
      if (!isOpen(*opened.velm)) {
        log.WriteSynchLog("Unable to open connection to Velm database");
        logErrors(log, *opened.velm);
        return "Unable to connect to Velm database.  Check " + log.path() + " for details";
      }
      log.WriteSynchLog("Connection to Velm Database opened successfully");
      stage = 2;

      const std::string tarnConn = runtime::toText(sTarnConn);
      opened.tarn->Open(tarnConn, "", "");
      if (!isOpen(*opened.tarn)) {
        log.WriteSynchLog("Unable to open connection to File Kestrin database");
        logErrors(log, *opened.tarn);
        return "Unable to connect to File Kestrin database.  Check " + log.path() + " for details";
      }
      log.WriteSynchLog("Connection to File Kestrin Database opened successfully");
      stage = 3;

      opened.rs = opened.velm->Execute("SELECT ProductVersion From SERVERCONFIG;");
      // Stands when SERVERCONFIG has no row, which leads to the last branch and the release 3
      // query.
      std::string version = "0";
      if (!opened.rs->EOF_()) {
        version = runtime::toText(opened.rs->value(Variant("ProductVersion")));
        log.WriteSynchLog(version);
      }
      // Only the first character decides: "6.1" gives '6', while "5.0" gives '5' and ends in the
      // last branch. The empty test is needed because front() on an empty string is undefined.
      const char release = version.empty() ? '\0' : version.front();
      // The release 3 query is preset, so the '3' branch and the last one only have to log.
      const char* query = kRelease3Query;
      if (release == '4') {
        query = kRelease4Query;
        log.WriteSynchLog(query);
        log.WriteSynchLog("Velm Database is version 4.x");
      } else if (release == '3') {
        log.WriteSynchLog("Velm Database is version 3.x");
      } else if (release == '6') {
        query = kRelease6Query;
      } else {
        log.WriteSynchLog("Velm version is " + version);
      }
      opened.closeRecordset();
      stage = 4;

      opened.rs = std::make_shared<ado::Recordset>();
      // The source is opened before anything is deleted, so a query that fails leaves
      // VelmPartition untouched.
      opened.rs->Open(query, opened.velm);
      log.WriteSynchLog("rsSource opened successfully");
      // Must come before the DELETE: inside the transaction the emptied table would have no row to
      // give its widths.
      const Widths widths = partitionWidths(*opened.tarn);
      // An empty source keeps the old partitions, unlike the groups below, whose table is emptied
      // all the same.
      if (certainlyEmpty(*opened.rs)) {
        log.WriteSynchLog("No records in the Velm database to copy");
      } else {
        // The DELETE and all inserts share one transaction, so one failing row brings the old rows
        // back.
        opened.begin();
        opened.tarn->Execute("DELETE FROM VelmPartition", nullptr, ado::adExecuteNoRecords);
        std::int64_t count = 0;
        while (!opened.rs->EOF_()) {
          // The test for '6' must match the one that chose the query, or ShareName would be asked
          // of a recordset without it.
          const std::string insert = partitionInsert(opened.rs, widths, release == '6');
          opened.tarn->Execute(insert, nullptr, ado::adExecuteNoRecords);
          log.WriteSynchLog(insert);
          ++count;
          opened.rs->MoveNext();
        }
        opened.commit();
        log.WriteSynchLog(std::to_string(count) + " Partitions added to the VelmPartition table");
      }
      opened.closeRecordset();
      stage = 5;

      opened.rs = std::make_shared<ado::Recordset>();
      opened.rs->Open(kGroupQuery, opened.velm);
      log.WriteSynchLog("The partition group recordset is open from VELMDB");
      // Begun before the source is tested for rows, so an empty source commits just the DELETE and
      // leaves VelmPartitionGroup empty.
      opened.begin();
      opened.tarn->Execute("DELETE FROM VelmPartitionGroup", nullptr, ado::adExecuteNoRecords);
      log.WriteSynchLog("DELETE FROM VelmPartitionGroup executed");
      // Remains -1 when the source has no rows, which suppresses the count line after the commit.
      std::int64_t groups = -1;
      if (!certainlyEmpty(*opened.rs)) {
        groups = 0;
        while (!opened.rs->EOF_()) {
          const std::string insert = groupInsert(opened.rs);
          // Logged before it runs, so a failing group insert is the last statement in the log.
          // Partition inserts are logged only after they succeed.
          log.WriteSynchLog(insert);
          opened.tarn->Execute(insert, nullptr, ado::adExecuteNoRecords);
          ++groups;
          opened.rs->MoveNext();
        }
      }
      opened.commit();
      if (groups >= 0)
        log.WriteSynchLog(std::to_string(groups) +
                          " Partition Groups added to the VelmPartitionGroup table");
      opened.closeRecordset();

      // Runs after both commits and outside any transaction. If it raises, the copied rows stay
      // and the page gets the message of stage 5.
      opened.tarn->Execute("SynchronizeWithVelmData", nullptr, ado::adExecuteNoRecords);
      log.WriteSynchLog("SynchronizeWithVelmData stored proc executed");
      opened.velm->Close();
      opened.tarn->Close();
      return "<br><br><p>Synchronization between " + shownConnectionString(velmConn) + " and " +
             shownConnectionString(tarnConn) + " completed successfully.</p>";
    });
  } catch (const RuntimeError& e) {
    // Rolls back before the logging. The flag is cleared first so that the destructor does not
    // roll back a second time.
    if (opened.inTransaction) {
      opened.inTransaction = false;
      passOver([&] { opened.tarn->RollbackTrans(); });
    }
    // The error's own text goes to the log only; the page receives just the stage message.
    log.WriteSynchLog("Error number - " + runtime::errorText(e));
    log.WriteSynchLog(kStageMessages[stage]);
    return kStageMessages[stage];
  }
}

// Works without a log or stages: the caller gets either a fixed sentence or the text of the error.
std::string UpdateDirectories(const Variant& sVelmDB, const Variant& sTarnDB) {
  Opened opened;
  try {
    return runtimeFailures([&]() -> std::string {
      opened.velm->Open(runtime::toText(sVelmDB), "", "");
      opened.rs = std::make_shared<ado::Recordset>();
      opened.rs->Open(
          "SELECT FullPath FROM Directory WHERE DirectoryState = 1 OR DirectoryState = 2;",
          opened.velm);
      opened.tarn->Open(runtime::toText(sTarnDB), "", "");
      // Returns before the DELETE, so an empty source leaves the old list as it was.
      if (opened.rs->EOF_() && opened.rs->BOF()) return "No Managed Directories to copy";
      // The old list goes only when the whole new one is in.
      opened.begin();
      opened.tarn->Execute("DELETE FROM ManagedDirectories;");
      while (!opened.rs->EOF_()) {
        // The single selected column is read by position. A Null path raises in `toText`, which
        // undoes the whole replacement through the destructor's rollback.
        const std::string path =
            CleanPathText(runtime::toText(opened.rs->value(Variant(std::int32_t{0}))));
        opened.tarn->Execute(
            "INSERT INTO ManagedDirectories (FullPath) VALUES (" + literal(path) + ");", nullptr,
            ado::adExecuteNoRecords);
        opened.rs->MoveNext();
      }
      opened.commit();
      return "Success updating managed directories";
    });
  } catch (const RuntimeError& e) {
    return runtime::errorText(e);
  }
}

// Uses neither a DELETE nor a transaction: rows already in ManagedUsers stay, and when an insert
// fails, the users added before it remain.
std::string UpdateUsers(const Variant& sVelmDB, const Variant& sVelmTarn) {
  Opened opened;
  try {
    return runtimeFailures([&]() -> std::string {
      opened.velm->Open(runtime::toText(sVelmDB), "", "");
      opened.tarn->Open(runtime::toText(sVelmTarn), "", "");
      opened.rs = opened.velm->Execute("SELECT StorageUser FROM UserGroup;");
      // On a recordset just opened, either flag alone already means that there is no first row to
      // read.
      if (opened.rs->EOF_() || opened.rs->BOF()) return "No users to copy";
      while (!opened.rs->EOF_()) {
        const Variant user = opened.rs->value(Variant(std::int32_t{0}));
        // A Null user is stored as the empty text, where a Null path in `UpdateDirectories` stops
        // the copy.
        const std::string text = user.isNull() ? std::string() : runtime::toText(user);
        opened.tarn->Execute(
            "INSERT INTO ManagedUsers (StorageUser) VALUES (" + literal(text) + ");", nullptr,
            ado::adExecuteNoRecords);
        opened.rs->MoveNext();
      }
      return "Success";
    });
  } catch (const RuntimeError& e) {
    return runtime::errorText(e);
  }
}

}  // namespace tarn::console
