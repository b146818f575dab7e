// The copy of what the Velm storage-management database knows into the catalogue: partitions and
// partition groups (with the release check, the catalogue's follow-up procedure and the
// synchronization log), managed directories and storage users. Called by cSynchronize's members;
// every call opens and closes its own connections and may run beside others.
#pragma once

#include <string>
#include <string_view>

#include "common/runtime/variant.h"

namespace tarn::console {

// The synchronization log: "SynchLog.log" in the component folder, one line an entry, appended to
// and never rewritten. A line that cannot be written is lost; the work goes on.
class SynchLog {
 public:
  static constexpr const char* kFileName = "SynchLog.log";
  explicit SynchLog(std::string folder) : folder_(std::move(folder)) {}
  // The file the entries are appended to.
  std::string path() const { return folder_ + "/" + kFileName; }
  // "\">>>>>" + the local date and time + " " + message + "\"".
  void WriteSynchLog(std::string_view message) const;

 private:
  std::string folder_;
};

// The partition queries of the three Velm releases and the partition group query.
extern const char* const kRelease3Query;
extern const char* const kRelease4Query;
extern const char* const kRelease6Query;
extern const char* const kGroupQuery;

// The connection string as a page may be shown it: without the value of a password it holds.
std::string shownConnectionString(std::string_view connectionString);

// Copies partitions and partition groups from the Velm database into the catalogue, each table
// replaced as a whole or, when its copy fails, left as it was; then runs SynchronizeWithVelmData.
// Returns the success text or the message of the stage that failed.
std::string SynchronizeVelmDB(const runtime::Variant& sVelmConn, const runtime::Variant& sTarnConn,
                              const SynchLog& log);
// Replaces ManagedDirectories with Velm's managed directories (all or none).
std::string UpdateDirectories(const runtime::Variant& sVelmDB, const runtime::Variant& sTarnDB);
// Adds Velm's storage users to ManagedUsers.
std::string UpdateUsers(const runtime::Variant& sVelmDB, const runtime::Variant& sVelmTarn);

}  // namespace tarn::console
