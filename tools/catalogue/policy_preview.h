// What a stored policy would select, before anyone runs it: how many files and bytes, what each
// criterion selects alone and how the count narrows as the criteria are added in their stored
// order, and the largest servers, owners and extensions among the selected files. Read with two
// statements over the same tables a policy's query reads. Used by tarn-policy explain and the
// console's policies page; each call works on the connection it is given, from one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ado/ado.h"

namespace tarn::catalogue {

struct Amount {
  std::int64_t files = 0;
  double bytes = 0;
};

struct CriterionPreview {
  std::string criterion;  // as stored, trailing blanks removed
  Amount alone;           // the files it selects by itself
  Amount narrowed;        // the files it and every criterion before it select together
};

struct SplitEntry {
  std::string name;  // "(none)" for a file without owner or extension
  Amount amount;
};

struct PolicyPreview {
  std::string name, destination;
  Amount catalogue;  // every file a policy can reach: those on partitions of a group
  Amount selected;   // what the policy selects (nothing without criteria)
  std::vector<CriterionPreview> criteria;
  std::vector<SplitEntry> byServer, byOwner, byExtension;  // the largest ten of each, by bytes
};

struct StoredPolicy {
  std::string name, destination;
  std::vector<std::string> criteria;  // as stored, trailing blanks removed, in stored order
};

// The stored policies with their criteria, in the order of names; none when the policy tables
// are missing. Raises DatabaseError.
std::vector<StoredPolicy> storedPolicies(ado::Connection& connection);

// The preview of the policy `name` (found as the policy manager finds it: without regard to case
// and trailing blanks), or nothing when no such policy is stored. Raises DatabaseError, also
// when a stored criterion is refused by the server, or is more than one condition (a text that
// would end the statement around it is never run).
std::optional<PolicyPreview> previewPolicy(ado::Connection& connection, const std::string& name);

// The preview as one JSON object (for tarn-policy explain --json).
std::string previewJson(const PolicyPreview& preview);

}  // namespace tarn::catalogue
