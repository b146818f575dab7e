// Owner notices of a schedule: each owner hears, in one digest, of the files of theirs the
// schedule will act on (where, how many, how much) at least DAYS before it does; a run acts only
// on files announced at least DAYS earlier that its policies still select. Notices sent are kept
// in POLICYNOTICE, so a restart sends nothing twice; an owner without an address gets none, and
// their files wait, named in the run's record.
// The owner-to-address map is a file named by the hive value "OwnerAddresses" under the alerts
// key: one "OWNER address" or "DOMAIN\OWNER address" a line, '#' for comments.
// Callers: the scheduler, for schedules with notifyDays. One connection per call.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/runtime/variant.h"
#include "policy_manager/core/policy_manager.h"
#include "policy_manager/unattended/alerts.h"

namespace tarn::policy::runs {

// A file a policy selects, with its owner as the catalogue has it.
struct OwnedFile {
  std::string path;  // the list line's source, \\SERVER\SHARE\...
  std::string owner, domain;
  std::uint64_t size = 0;
};

// The files the policies select now, with their owners: each policy's own query with the owner
// columns added. Raises RuntimeError when a query cannot be run.
std::vector<OwnedFile> ownedFiles(PolicyManager& core, const std::vector<std::string>& policies);

// Whether the hive names an owner address file.
bool ownerAddressesNamed();

class OwnerAddresses {
 public:
  // Reads the map; BadValue naming the file and line when a line is not "OWNER address".
  static OwnerAddresses load(const std::string& file);
  // The map named in the hive (empty when none is named).
  static OwnerAddresses fromHive();
  // "DOMAIN\owner" first, then "owner" alone, without regard to case; "" when unknown.
  std::string address(const std::string& owner, const std::string& domain) const;

 private:
  std::map<std::string, std::string> byName_;  // lower-case key
};

// What a turn of notices came to.
struct NoticeRound {
  std::set<std::string> due;          // paths announced long enough ago: act on these
  std::set<std::string> noAddress;    // owners (DOMAIN\owner) without an address
  std::vector<std::string> failures;  // owners whose digest could not be mailed, with why
  int digestsSent = 0;
  int filesAnnounced = 0;
};

// Announces the files not announced yet, by mail, and tells which may be acted on now.
NoticeRound noticeRound(const std::string& connectionString, const std::string& schedule,
                        const std::vector<OwnedFile>& files, int days, runtime::Date now,
                        const OwnerAddresses& addresses, const MailSettings& mail);

}  // namespace tarn::policy::runs
