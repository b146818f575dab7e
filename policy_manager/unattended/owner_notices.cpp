// Owner notices: the owners of the selected files, their addresses, the digests and their record.
#include "policy_manager/unattended/owner_notices.h"

#include <fstream>
#include <sstream>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "policy_manager/unattended/catalogue_session.h"
#include "policy_manager/unattended/run_limits.h"
#include "policy_manager/unattended/run_tables.h"

namespace tarn::policy::runs {

namespace {

using runtime::sqlLiteral;

std::string ownerKey(const std::string& owner, const std::string& domain) {
  return domain.empty() ? owner : domain + "\\" + owner;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::string digest(const std::string& schedule, const std::string& owner, int days,
                   runtime::Date now, const std::vector<const OwnedFile*>& files) {
  std::map<std::string, std::pair<int, std::uint64_t>> folders;
  std::uint64_t total = 0;
  for (const auto* f : files) {
    auto& entry = folders[folderOf(f->path)];
    ++entry.first;
    entry.second += f->size;
    total += f->size;
  }
  std::ostringstream text;
  text << "Files of " << owner << " that the storage schedule \"" << schedule
       << "\" will act on\nno sooner than " << isoText(addSeconds(now, days * 86400LL)) << " ("
       << days << " days from this notice), unless they change or are no longer selected:\n\n"
       << files.size() << " files, " << total << " bytes in all\n\n";
  for (const auto& [folder, count] : folders)
    text << "  " << folder << "  " << count.first << " files, " << count.second << " bytes\n";
  return text.str();
}

}  // namespace

std::vector<OwnedFile> ownedFiles(PolicyManager& core, const std::vector<std::string>& policies) {
  static const std::string kSelect = " SELECT ";
  std::vector<OwnedFile> files;
  auto conn = core.openConnection();
  for (const auto& policy : policies) {
    const std::string query = core.getQuery(policy);
    if (query.rfind(kSelect, 0) != 0)
      throw runtime::RuntimeError(
          5, "the policy \"" + policy + "\" has no query to find its owners by");
    auto rs = conn->Execute(
        " SELECT FileSpec.Owner AS NoticeOwner, FileSpec.OwnerDomain AS "
        "NoticeDomain, FileSpec.Size AS NoticeSize, " +
        query.substr(kSelect.size()));
    while (!rs->EOF_()) {
      // The path as its list line holds it: a file without an extension ends in a blank.
      const auto path = rs->value(runtime::Variant("FilePath"));
      files.push_back({path.isNull() ? std::string() : runtime::toText(path),
                       textOf(*rs, "NoticeOwner"), textOf(*rs, "NoticeDomain"),
                       static_cast<std::uint64_t>(numberOf(*rs, "NoticeSize"))});
      rs->MoveNext();
    }
    rs->Close();
  }
  conn->Close();
  return files;
}

OwnerAddresses OwnerAddresses::load(const std::string& file) {
  OwnerAddresses map;
  std::ifstream in(file);
  if (!in) throw BadValue("the owner address file \"" + file + "\" cannot be read");
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const auto end = line.find_last_not_of(" \t");
    const auto gap = line.find_last_of(" \t", end);
    const std::string address =
        gap == std::string::npos ? std::string() : line.substr(gap + 1, end - gap);
    std::string owner =
        gap == std::string::npos || gap < start ? std::string() : line.substr(start, gap - start);
    while (!owner.empty() && (owner.back() == ' ' || owner.back() == '\t')) owner.pop_back();
    if (owner.empty() || !isMailAddress(address))
      throw BadValue("line " + std::to_string(number) + " of \"" + file +
                     "\" is no \"OWNER address\": " + line);
    map.byName_[runtime::toLowerAscii(owner)] = address;
  }
  return map;
}

namespace {

// The owner address file the hive names; "" when none.
std::string ownerAddressesFile() {
  auto hive = platform::defaultHive();
  if (!hive) return {};
  platform::HiveKey key = 0;
  if (hive->openKey(kAlertsKey, platform::key_access::kQueryValue, &key) !=
      platform::HiveStatus::Success)
    return {};
  platform::KeyCloser closer(*hive, key);
  return platform::textValue(*hive, key, "OwnerAddresses");
}

}  // namespace

bool ownerAddressesNamed() {
  return !ownerAddressesFile().empty();
}

OwnerAddresses OwnerAddresses::fromHive() {
  const std::string file = ownerAddressesFile();
  return file.empty() ? OwnerAddresses{} : load(file);
}

std::string OwnerAddresses::address(const std::string& owner, const std::string& domain) const {
  if (!domain.empty()) {
    auto it = byName_.find(runtime::toLowerAscii(domain + "\\" + owner));
    if (it != byName_.end()) return it->second;
  }
  auto it = byName_.find(runtime::toLowerAscii(owner));
  return it == byName_.end() ? std::string() : it->second;
}

NoticeRound noticeRound(const std::string& connectionString, const std::string& schedule,
                        const std::vector<OwnedFile>& files, int days, runtime::Date now,
                        const OwnerAddresses& addresses, const MailSettings& mail) {
  NoticeRound round;
  std::map<std::string, runtime::Date> announced;
  {
    Session conn(connectionString);
    auto rs = conn->Execute("SELECT FILEPATH, NOTIFIED FROM POLICYNOTICE WHERE SCHEDULE = " +
                            sqlLiteral(schedule));
    while (!rs->EOF_()) {
      runtime::Date when;
      const auto path = rs->value(runtime::Variant("FILEPATH"));
      if (dateOf(*rs, "NOTIFIED", when) && !path.isNull()) announced[runtime::toText(path)] = when;
      rs->MoveNext();
    }
    rs->Close();
  }
  const runtime::Date ripe = addSeconds(now, -static_cast<std::int64_t>(days) * 86400);
  std::map<std::string, std::vector<const OwnedFile*>> fresh;  // by owner key
  std::map<std::string, std::pair<std::string, std::string>> owners;
  for (const auto& f : files) {
    auto it = announced.find(f.path);
    if (it != announced.end()) {
      if (it->second.serial <= ripe.serial) round.due.insert(f.path);
      continue;
    }
    const std::string key = ownerKey(f.owner, f.domain);
    fresh[key].push_back(&f);
    owners[key] = {f.owner, f.domain};
  }
  for (const auto& [key, owned] : fresh) {
    const std::string address = addresses.address(owners[key].first, owners[key].second);
    if (address.empty()) {
      round.noAddress.insert(key.empty() ? "(no owner)" : key);
      continue;
    }
    const std::string failed =
        sendMail(mail, {{address},
                        "Tarn: " + std::to_string(owned.size()) + " of your files will be moved " +
                            "or removed by \"" + schedule + "\"",
                        digest(schedule, key, days, now, owned)});
    if (!failed.empty()) {
      round.failures.push_back(key + ": " + failed);
      continue;
    }
    ++round.digestsSent;
    Session conn(connectionString);
    for (const auto* f : owned) {
      conn->Execute("INSERT INTO POLICYNOTICE (SCHEDULE, OWNER, FILEPATH, NOTIFIED) VALUES (" +
                        sqlLiteral(schedule) + ", " + sqlLiteral(key.substr(0, 200)) + ", " +
                        sqlLiteral(f->path.substr(0, 1024)) + ", " + dateLiteral(now) + ")",
                    nullptr, ado::adExecuteNoRecords);
      ++round.filesAnnounced;
    }
  }
  return round;
}

}  // namespace tarn::policy::runs
