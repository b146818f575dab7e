#include "tools/catalogue/policy_preview.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <tuple>

#include "common/runtime/conversions.h"
#include "common/runtime/value_json.h"

namespace tarn::catalogue {

namespace {

using runtime::Variant;

// The tables of a policy's query: files reach a policy through a partition of a group. Every
// file is read, in FileSpec's own order (see fromClause in catalogue_sql.h for the +).
constexpr const char* kPolicyFrom =
    " FROM PartitionGroup INNER JOIN Partition ON PartitionGroup.PartitionGroupId = "
    "Partition.PartitionGroupId INNER JOIN FileSpec ON Partition.PartitionId = "
    "+FileSpec.PartitionId";

std::string trimmed(const Variant& v) {
  if (v.isNull()) return {};
  std::string text = runtime::toText(v);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

double number(const Variant& v) {
  return v.isNull() ? 0 : runtime::toDouble(v);
}

Amount amount(const Variant& files, const Variant& bytes) {
  return {static_cast<std::int64_t>(number(files)), number(bytes)};
}

bool policyTablesExist(ado::Connection& connection) {
  auto r = connection.session().execute(
      "SELECT count(*) FROM sysobjects WHERE id = object_id(N'[dbo].[STORAGEPOLICY]') OR "
      "id = object_id(N'[dbo].[POLICYDEF]')");
  std::vector<Variant> row;
  return r->fetch(row) && number(row[0]) == 2;
}

// The largest ten of `groups` by bytes (then by name).
std::vector<SplitEntry> topTen(const std::map<std::string, Amount>& groups) {
  std::vector<SplitEntry> entries;
  for (const auto& [name, a] : groups) entries.push_back({name, a});
  std::stable_sort(entries.begin(), entries.end(), [](const SplitEntry& a, const SplitEntry& b) {
    return a.amount.bytes > b.amount.bytes;
  });
  if (entries.size() > 10) entries.resize(10);
  return entries;
}

void appendAmount(std::string& out, const Amount& a) {
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "%.0f", a.bytes);
  out += "{\"files\":" + std::to_string(a.files) + ",\"bytes\":" + bytes + "}";
}

void appendSplit(std::string& out, const char* key, const std::vector<SplitEntry>& split) {
  out += ",\"";
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < split.size(); ++i) {
    if (i) out += ',';
    out += "{\"name\":";
    runtime::appendJsonString(out, split[i].name);
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, "%.0f", split[i].amount.bytes);
    out += ",\"files\":" + std::to_string(split[i].amount.files) + ",\"bytes\":" + bytes + "}";
  }
  out += ']';
}

// A stored criterion is spliced into the preview's statements as it would be into the policy's
// own WHERE clause, but there it stands in the select list, where a text that closes the
// parenthesis around it, ends the statement or comments out the rest would make a statement of
// its own (one the policy's own query refuses as a syntax error). A criterion is one condition:
// its literals and bracketed names closed, its parentheses balanced and never closing more than
// it opened, and no statement end or comment outside a literal.
bool oneCondition(std::string_view criterion) {
  int depth = 0;
  for (std::size_t i = 0; i < criterion.size(); ++i) {
    const char c = criterion[i];
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      for (++i;; ++i) {
        if (i >= criterion.size()) return false;
        if (criterion[i] != close) continue;
        if (i + 1 < criterion.size() && criterion[i + 1] == close) {
          ++i;  // a doubled closing character stands for itself
          continue;
        }
        break;
      }
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return false;
    } else if (c == ';') {
      return false;
    } else if ((c == '-' || c == '/') && i + 1 < criterion.size() &&
               criterion[i + 1] == (c == '-' ? '-' : '*')) {
      return false;
    }
  }
  return depth == 0;
}

}  // namespace

std::vector<StoredPolicy> storedPolicies(ado::Connection& connection) {
  std::vector<StoredPolicy> policies;
  if (!policyTablesExist(connection)) return policies;
  auto r = connection.session().execute(
      "SELECT STORAGEPOLICY.NAME, STORAGEPOLICY.DESTINATION, POLICYDEF.VALUE FROM STORAGEPOLICY "
      "LEFT OUTER JOIN POLICYDEF ON STORAGEPOLICY.ID = POLICYDEF.POLICYID ORDER BY "
      "STORAGEPOLICY.NAME");
  std::vector<Variant> row;
  while (r->fetch(row)) {
    const std::string name = trimmed(row[0]);
    if (policies.empty() || policies.back().name != name)
      policies.push_back({name, trimmed(row[1]), {}});
    if (!row[2].isNull()) policies.back().criteria.push_back(trimmed(row[2]));
  }
  return policies;
}

std::optional<PolicyPreview> previewPolicy(ado::Connection& connection, const std::string& name) {
  if (!policyTablesExist(connection)) return std::nullopt;
  PolicyPreview preview;
  {
    auto r = connection.session().execute(
        "SELECT NAME, DESTINATION FROM STORAGEPOLICY WHERE NAME = " + runtime::sqlLiteral(name));
    std::vector<Variant> row;
    if (!r->fetch(row)) return std::nullopt;
    preview.name = trimmed(row[0]);
    preview.destination = trimmed(row[1]);
  }
  {
    // In the order the server gives them, as the policy's query joins them.
    auto r = connection.session().execute(
        "SELECT POLICYDEF.VALUE FROM STORAGEPOLICY INNER JOIN POLICYDEF ON STORAGEPOLICY.ID = "
        "POLICYDEF.POLICYID WHERE STORAGEPOLICY.NAME = " +
        runtime::sqlLiteral(name));
    std::vector<Variant> row;
    while (r->fetch(row)) preview.criteria.push_back({trimmed(row[0]), {}, {}});
  }
  for (std::size_t i = 0; i < preview.criteria.size(); ++i)
    if (!oneCondition(preview.criteria[i].criterion))
      throw runtime::RuntimeError(
          ado::code::kStatementError,
          "criterion " + std::to_string(i + 1) + " (" + preview.criteria[i].criterion +
              ") is not one condition: its quotes or parentheses do not close, or it holds a ; "
              "or a comment; it is not run");
  // One pass over the files for the whole and every criterion alone and narrowed: each
  // criterion is the stored text the policy's own query runs, in parentheses of its own.
  std::string sql = "SELECT count(*), sum(FileSpec.Size)";
  std::string together;
  for (const auto& c : preview.criteria) {
    const std::string alone = "(" + c.criterion + ")";
    together += (together.empty() ? "" : " AND ") + alone;
    for (const std::string& condition : {alone, together})
      sql += ", sum(CASE WHEN " + condition + " THEN 1 ELSE 0 END), sum(CASE WHEN " + condition +
             " THEN FileSpec.Size ELSE 0 END)";
  }
  sql += kPolicyFrom;
  {
    auto r = connection.session().execute(sql);
    std::vector<Variant> row;
    if (r->fetch(row)) {
      preview.catalogue = amount(row[0], row[1]);
      for (std::size_t i = 0; i < preview.criteria.size(); ++i) {
        preview.criteria[i].alone = amount(row[2 + 4 * i], row[3 + 4 * i]);
        preview.criteria[i].narrowed = amount(row[4 + 4 * i], row[5 + 4 * i]);
      }
    }
  }
  // A policy without criteria selects nothing: its query is no query.
  if (preview.criteria.empty()) return preview;
  preview.selected = preview.criteria.back().narrowed;
  // The selected files by server, owner and extension at once, summed three ways here.
  const std::string server = "RTRIM(Partition.ComputerName)";
  const std::string owner = "ISNULL(FileSpec.OwnerDomain + '\\', '') + FileSpec.Owner";
  const std::string extension = "FileSpec.Extension";
  auto r = connection.session().execute(
      "SELECT " + server + ", " + owner + ", " + extension + ", count(*), sum(FileSpec.Size)" +
      kPolicyFrom + " WHERE " + together + " GROUP BY " + server + ", " + owner + ", " + extension);
  std::map<std::string, Amount> servers, owners, extensions;
  std::vector<Variant> row;
  auto add = [](std::map<std::string, Amount>& split, const Variant& key, const Amount& a) {
    Amount& sum = split[key.isNull() ? "(none)" : trimmed(key)];
    sum.files += a.files;
    sum.bytes += a.bytes;
  };
  while (r->fetch(row)) {
    const Amount a = amount(row[3], row[4]);
    add(servers, row[0], a);
    add(owners, row[1], a);
    add(extensions, row[2], a);
  }
  preview.byServer = topTen(servers);
  preview.byOwner = topTen(owners);
  preview.byExtension = topTen(extensions);
  return preview;
}

std::string previewJson(const PolicyPreview& p) {
  std::string out = "{\"policy\":";
  runtime::appendJsonString(out, p.name);
  out += ",\"destination\":";
  runtime::appendJsonString(out, p.destination);
  out += ",\"catalogue\":";
  appendAmount(out, p.catalogue);
  out += ",\"selected\":";
  appendAmount(out, p.selected);
  out += ",\"criteria\":[";
  for (std::size_t i = 0; i < p.criteria.size(); ++i) {
    if (i) out += ',';
    out += "{\"criterion\":";
    runtime::appendJsonString(out, p.criteria[i].criterion);
    out += ",\"alone\":";
    appendAmount(out, p.criteria[i].alone);
    out += ",\"narrowed\":";
    appendAmount(out, p.criteria[i].narrowed);
    out += '}';
  }
  out += ']';
  appendSplit(out, "byServer", p.byServer);
  appendSplit(out, "byOwner", p.byOwner);
  appendSplit(out, "byExtension", p.byExtension);
  out += "}\n";
  return out;
}

}  // namespace tarn::catalogue
