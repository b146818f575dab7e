// The options of the commands that run passes, for how many files a pass has in flight and how
// fast it may go, and the hive's defaults for them.
#include "policy_manager/cli/commands.h"
#include "policy_manager/cli/interrupt.h"

namespace tarn::policy::cli {

const std::vector<OptionDefinition>& passOptionDefinitions() {
  static const std::vector<OptionDefinition> options = {
      {"--jobs", 1}, {"--max-rate", 1}, {"--max-files-per-second", 1}};
  return options;
}

std::vector<OptionDefinition> withPassOptions(std::vector<OptionDefinition> options) {
  const auto& pass = passOptionDefinitions();
  options.insert(options.end(), pass.begin(), pass.end());
  return options;
}

PassSettings passOptions(const Arguments& args) {
  PassSettings given;
  auto bad = [](const char* option, const std::string& value, const std::string& wanted) {
    return UsageError(std::string(option) + " \"" + value + "\" is not " + wanted);
  };
  if (auto text = args.value("--jobs")) {
    given.jobs = parsePassJobs(*text);
    if (!given.jobs)
      throw bad("--jobs", *text,
                "a number of files in flight from 1 to " + std::to_string(kMostPassJobs));
  }
  if (auto text = args.value("--max-rate")) {
    given.maxBytesPerSecond = parseByteRate(*text);
    if (!given.maxBytesPerSecond)
      throw bad("--max-rate", *text,
                "bytes per second (a whole number, with K, M, G or T for units of 1024, such "
                "as 50M or 50M/s; 0 for no limit)");
  }
  if (auto text = args.value("--max-files-per-second")) {
    given.maxFilesPerSecond = parseFileRate(*text);
    if (!given.maxFilesPerSecond)
      throw bad("--max-files-per-second", *text,
                "a number of files per second (such as 10 or 0.5; 0 for no limit)");
  }
  return given;
}

void setUpPasses(Invocation& call, const Arguments& args) {
  const PassSettings given = passOptions(args);
  std::vector<std::string> problems;
  const PassSettings stored = loadPassSettings(&problems);
  for (const auto& problem : problems) call.fail("the hive's " + problem);
  PolicyManager& core = call.core();
  applyPassSettings(core, stored, given);
  core.setPassInterrupt(&Interruptible::stopRequested);
}

}  // namespace tarn::policy::cli
