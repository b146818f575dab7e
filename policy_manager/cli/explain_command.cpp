// tarn-policy explain: what a stored policy would select, before it runs: the files and bytes,
// each criterion alone and the count narrowing as they are added, and the largest servers,
// owners and extensions among the selected files.
#include <cstdio>

#include "common/runtime/conversions.h"
#include "policy_manager/cli/commands.h"
#include "tools/catalogue/catalogue_sql.h"
#include "tools/catalogue/policy_preview.h"

namespace tarn::policy::cli {

namespace {

using catalogue::Amount;

std::string amountText(const Amount& a) {
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "%.0f", a.bytes);
  return std::to_string(a.files) + (a.files == 1 ? " file, " : " files, ") +
         catalogue::humanSize(a.bytes) + " (" + bytes + " bytes)";
}

std::string split(const char* title, const std::vector<catalogue::SplitEntry>& entries) {
  std::string text = std::string("\nBy ") + title + " (the largest ten):\n";
  if (entries.empty()) return text + "  none\n";
  char line[64];
  for (const auto& e : entries) {
    std::snprintf(line, sizeof line, "  %10lld files %8s  ", static_cast<long long>(e.amount.files),
                  catalogue::humanSize(e.amount.bytes).c_str());
    text += line + e.name + "\n";
  }
  return text;
}

std::string report(const catalogue::PolicyPreview& p) {
  std::string text = "Policy \"" + p.name + "\", to " + p.destination + "\n";
  text += "Selects " + amountText(p.selected) + " of the " + amountText(p.catalogue) +
          " on the partitions of a group\n";
  if (p.criteria.empty()) return text + "It has no criteria, so it selects no files.\n";
  text += "\nCriteria, in the order they are applied:\n";
  for (std::size_t i = 0; i < p.criteria.size(); ++i) {
    const auto& c = p.criteria[i];
    const auto start = c.criterion.find_first_not_of(' ');
    text += "  " + std::to_string(i + 1) + ". " +
            c.criterion.substr(start == std::string::npos ? 0 : start) + "\n";
    text += "     alone:     " + amountText(c.alone) + "\n";
    if (i > 0) text += "     with those before: " + amountText(c.narrowed) + "\n";
  }
  text +=
      split("server", p.byServer) + split("owner", p.byOwner) + split("extension", p.byExtension);
  return text;
}

int explainCommand(Invocation& call, const Arguments& args) {
  if (args.positional().size() != 1) throw UsageError("explain takes one policy name");
  std::string name = args.positional().front();
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (!call.startUp()) return kFailed;
  try {
    auto conn = call.core().openConnection();
    conn->setCommandTimeout(0);
    const auto preview = catalogue::previewPolicy(*conn, name);
    runtime::passOver([&] { conn->Close(); });
    if (!preview) {
      call.fail("no policy named \"" + name + "\"");
      return kFailed;
    }
    call.env.out << (args.has("--json") ? catalogue::previewJson(*preview) : report(*preview));
  } catch (const runtime::RuntimeError& e) {
    call.fail("cannot preview policy \"" + name + "\": " + runtime::errorText(e));
    return kFailed;
  }
  return kDone;
}

}  // namespace

std::vector<Command> explainCommands() {
  return {{"explain",
           "[--dsn CONNECTION] explain NAME [--json]",
           "Shows what a policy would select, before it runs: counts, criteria, the largest.",
           "Counts the files and bytes the policy's query would select; then, for each criterion\n"
           "in the order the query joins them, what it selects alone and what it and the ones\n"
           "before it select together; then the ten largest servers, owners and extensions\n"
           "among the selected files. Nothing is written and no file is touched.\n"
           "  --json   the same as one JSON object: policy, destination, catalogue, selected,\n"
           "           criteria [{criterion, alone, narrowed}], byServer, byOwner, byExtension\n"
           "\n"
           "Example:\n"
           "  tarn-policy explain 'Old Logs'\n",
           {{"--json", 0}},
           explainCommand}};
}

}  // namespace tarn::policy::cli
