// How the passes run, beyond what each pass is given: how many files they have in flight and
// how fast they may go. Written the same way on tarn-policy's command line and in the hive
// (PassJobs, PassMaxRate and PassMaxFilesPerSecond under kPolicyManagerKey), which gives both
// programs their defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hive.h"
#include "platform/rate_pacer.h"

namespace tarn::policy {

class PolicyManager;

inline constexpr const char* kPassJobsValue = "PassJobs";
inline constexpr const char* kPassMaxRateValue = "PassMaxRate";
inline constexpr const char* kPassMaxFilesValue = "PassMaxFilesPerSecond";

// The most files a pass may be told to have in flight at once.
inline constexpr std::size_t kMostPassJobs = 1024;

// A number of files in flight: a whole number from 1 to kMostPassJobs.
std::optional<std::size_t> parsePassJobs(std::string_view text);
// Bytes per second: a whole number, optionally followed by K, M, G or T (powers of 1024, also
// written KiB, MiB, GiB, TiB; letters in either case) and by "/s": 1048576, 50M, 50M/s, 2GiB/s.
// 0 is no limit. Nothing when the text is no such rate or too large.
std::optional<std::uint64_t> parseByteRate(std::string_view text);
// Files per second: a decimal number, fractions allowed (0.5 is a file every two seconds); 0 is
// no limit. Nothing for a negative, infinite or malformed one, or one below a file a year.
std::optional<double> parseFileRate(std::string_view text);

// What a program sets on its core; a setting left empty stays as the core has it.
struct PassSettings {
  std::optional<std::size_t> jobs;  // 0: the automatic choice
  std::optional<std::uint64_t> maxBytesPerSecond;
  std::optional<double> maxFilesPerSecond;
};

// The settings in the hive under kPolicyManagerKey. PassJobs is a REG_DWORD (0: automatic) or
// its number as text; PassMaxRate a text as parseByteRate reads it, or a REG_DWORD or REG_QWORD
// of bytes per second; PassMaxFilesPerSecond a text as parseFileRate reads it, or a REG_DWORD.
// A value that is missing is left empty; one that cannot be read is left empty too, and
// `problems` receives a sentence on it ("PassMaxRate under KEY is ... : ignored").
PassSettings loadPassSettings(platform::Hive& hive, std::vector<std::string>* problems);
// The same from the machine's hive; nothing when there is none.
PassSettings loadPassSettings(std::vector<std::string>* problems);

// Sets on `core` what `settings` holds; what `over` holds wins (the command line over the hive).
void applyPassSettings(PolicyManager& core, const PassSettings& settings,
                       const PassSettings& over = {});

// The throttle of one pass, for the pass's own use: a pacer when a limit is set, installed as
// the copy pacer of the process until destroyed. A move or an undo is paced by bytes and by files;
// a delete by files only (it writes none).
class PassThrottle {
 public:
  // `interrupted`: whether a stop was asked from outside the pass (may be empty), asked from any
  // thread whose take waits, so that such a wait ends at once.
  PassThrottle(platform::RateLimits limits, bool pacesBytes, std::function<bool()> interrupted,
               platform::PacerClock& clock = platform::steadyPacerClock());
  ~PassThrottle();
  PassThrottle(const PassThrottle&) = delete;
  PassThrottle& operator=(const PassThrottle&) = delete;

  // Before each line: waits for the line's turn, asking `stopCheck` (on the pass's thread) while
  // it waits. True when the stop check ended the wait (the pacer is then released).
  bool stoppedBeforeLine(const std::function<bool()>& stopCheck);
  // The pass is stopping: the files in flight finish at full speed.
  void release();

 private:
  std::unique_ptr<platform::RatePacer> pacer_;
  std::unique_ptr<platform::ScopedCopyPacer> installed_;
};

}  // namespace tarn::policy
