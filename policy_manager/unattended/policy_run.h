// One run of policies in one go: their list written and the pass run on the lines written, as
// write --move does, bounded by caps, a window, a usage low mark and a stop request, recorded in
// the run history from start to end. A run over a list whose last run stopped early continues
// at the first line that run did not read, so lines already done are not done again.
// Callers: tarn-policy run and the schedules (due, daemon). One run at a time per core.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "policy_manager/core/actions.h"
#include "policy_manager/core/policy_manager.h"
#include "policy_manager/unattended/run_history.h"
#include "policy_manager/unattended/run_limits.h"

namespace tarn::policy::runs {

struct RunRequest {
  std::vector<std::string> policies;
  std::string action = "move";  // "move" or "delete"
  std::string listFile;         // an absolute name of this machine
  std::optional<std::int64_t> maxFiles;
  std::optional<std::uint64_t> maxBytes;
  std::optional<TimeWindow> window;
  std::string schedule;  // empty: started by hand
  // A usage trigger's low mark: the run stops once the volume holding usagePath is below it.
  std::string usagePath;
  double lowMark = 0;
  // Asked before each line: true when a signal asked the run to stop.
  std::function<bool()> stopRequested;
  // When set, of the policies' fresh lines only those whose source it accepts go into the list,
  // and a continuation acts only on the unread lines whose source it accepts (a schedule's owner
  // notices keep back the files not announced long enough, or no longer selected).
  std::function<bool(const std::string& source)> acceptSource;
  // Said first in the record's message (what the notices came to).
  std::string note;
};

// A run that cannot start (another run holds its list, a continuation asked of other
// policies); nothing was written or recorded.
struct RunRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Runner {
 public:
  // `display` hears the pass's progress too (tarn-policy's progress line); may be null.
  Runner(PolicyManager& core, platform::FileOperations& files, RunStore& store,
         PassObserver* display = nullptr)
      : core_(core), files_(files), store_(store), display_(display) {}

  // Runs and records the run; the record as closed. Raises RunRefused before anything is done;
  // a failure on the way is the record's outcome Failed with its message.
  RunRecord run(const RunRequest& request);

  // What run would do, changing nothing and recording nothing: the lines it would take (the
  // policies' fresh lines, or the rest of an unfinished list) as a pass would meet them, with
  // `capped` set once a cap would stop the run before that line.
  struct PreviewedLine {
    PreviewLine line;
    bool capped = false;
  };
  struct Preview {
    bool continuing = false;
    std::int64_t firstLine = 0;
    PassPreview totals;         // of the lines before the cap
    std::int64_t cappedAt = 0;  // the list's line at which a cap stops the run; 0: none does
  };
  Preview preview(const RunRequest& request,
                  const std::function<void(const PreviewedLine&)>& onLine = {});

 private:
  std::optional<RunRecord> continuation(const RunRequest& request);
  // The list's lines from `firstLine` up to `end` (0: to its end), in a file of their own for the
  // pass; with `kept`, only
  // the lines whose source the request accepts (and any line that cannot be split, which ends
  // the pass there as it would have), each one's place after firstLine noted in `kept`.
  std::string restOfList(const RunRequest& request, std::int64_t firstLine, std::int64_t end,
                         std::int64_t& lines, std::vector<std::int64_t>* kept = nullptr,
                         std::int64_t* span = nullptr);
  void removeLocal(const std::string& name);
  // A hidden file beside the list, of this process: ".LIST<tag><pid>".
  static std::string sibling(const std::string& listFile, const std::string& tag);
  // Removes the hidden files beside the list that runs killed outright left (their process is
  // gone); called once no other run over the list is under way.
  void removeLeftovers(const std::string& listFile);
  // Appends to the list the lines of `all` whose source the request accepts.
  void keepAccepted(const std::string& all, const RunRequest& request);

  PolicyManager& core_;
  platform::FileOperations& files_;
  RunStore& store_;
  PassObserver* display_;
};

// The lines of a list file (0 when it does not exist).
std::int64_t countLines(platform::FileOperations& files, const std::string& listFile);

// This host's name and the account the process runs as.
std::string hostName();
std::string accountName();

}  // namespace tarn::policy::runs
