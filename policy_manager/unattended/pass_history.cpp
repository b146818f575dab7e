// Records of the windows' passes, and the log entries a pass wrote.
#include "policy_manager/unattended/pass_history.h"

#include <filesystem>
#include <fstream>

#include "common/runtime/error.h"
#include "platform/clock.h"
#include "policy_manager/unattended/policy_run.h"

namespace tarn::policy::runs {

namespace {
constexpr std::size_t kMostEntriesKept = 500;
}  // namespace

std::uintmax_t logSize(const std::string& log) {
  std::error_code failed;
  auto size = std::filesystem::file_size(log, failed);
  return failed ? 0 : size;
}

std::vector<std::string> logEntriesAfter(const std::string& log, std::uintmax_t offset) {
  std::vector<std::string> entries;
  std::ifstream in(log, std::ios::binary);
  if (!in) return entries;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Empty lines, and the lines that mark where a run starts and ends ("# run ...", "# end
    // ..."), are no entries of a pass.
    if (line.empty() || line.rfind("# ", 0) == 0) continue;
    entries.push_back(line);
    if (entries.size() > kMostEntriesKept) entries.erase(entries.begin());
  }
  return entries;
}

void PassHistory::begin(const std::string& action, const std::string& listFile,
                        const std::vector<std::string>& policies) {
  current_ = {};
  current_.runId = newRunId();
  current_.started = current_.heartbeat = platform::clock().now();
  current_.host = hostName();
  current_.account = accountName();
  current_.policies = policies;
  current_.action = action;
  current_.listFile = listFile;
  current_.message = from_;
  last_ = {};
  logBefore_ = logSize(logPath_);
  recording_ = false;
  runtime::passOver([&] {
    store_.ensureTables();
    store_.insert(current_);
    recording_ = true;
  });
  if (recording_)
    alive_.emplace(beatEvery_, [beats = store_, id = current_.runId]() mutable {
      beats.beat(id, platform::clock().now());
    });
}

void PassHistory::end(bool ok, std::int64_t linesRead, bool stopped) {
  alive_.reset();
  if (!recording_) return;
  recording_ = false;
  current_.ended = current_.heartbeat = platform::clock().now();
  current_.linesRead = linesRead;
  current_.filesDone = last_.files;
  current_.bytesDone = last_.bytes;
  current_.failures = last_.lines - last_.files;
  current_.outcome = !ok ? Outcome::Failed : stopped ? Outcome::Interrupted : Outcome::Finished;
  runtime::passOver([&] {
    store_.addFailures(current_.runId, logEntriesAfter(logPath_, logBefore_));
    store_.update(current_);
  });
}

}  // namespace tarn::policy::runs
