#include "platform/temporary_names.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "common/runtime/conversions.h"
#include "platform/clock.h"

namespace tarn::platform::detail {
namespace {

constexpr std::string_view kMark = ".tarn-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kClaimSuffix = ".claim";
constexpr std::size_t kMaxEntry = 255;  // bytes of a folder entry's name

// The start time of a process in clock ticks since boot (field 22 of /proc/PID/stat), or "" when
// the process is not there.
std::string startTimeOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return {};
  // The command name in parentheses may hold blanks; the fields count from its end.
  auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::string_view rest = std::string_view(text).substr(close + 1);
  int field = 2;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    auto end = rest.find(' ', pos);
    if (end == std::string_view::npos) end = rest.size();
    if (++field == 22) return std::string(rest.substr(pos, end - pos));
    pos = end;
  }
  return {};
}

const std::string& hostDigest() {
  static const std::string digest = [] {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char* p = host; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", h);
    return std::string(text);
  }();
  return digest;
}

// This process's PID-START; worked out again in a forked child.
std::string selfTag() {
  static std::mutex mutex;
  static pid_t cachedPid = 0;
  static std::string tag;
  std::lock_guard lock(mutex);
  if (cachedPid != ::getpid()) {
    cachedPid = ::getpid();
    auto pid = std::to_string(cachedPid);
    tag = pid + "-" + startTimeOf(pid);
  }
  return tag;
}

std::mutex liveMutex;
std::unordered_set<std::string>& liveNames() {
  static std::unordered_set<std::string> names;
  return names;
}

// Cuts between letters (UTF-8), never inside one: a share that keeps its names in UTF-16
// refuses half a letter.
void cutName(std::string& name, std::size_t most) {
  if (name.size() <= most) return;
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
}

std::string registeredName(std::string name, std::size_t most, std::string_view suffix) {
  static std::atomic<unsigned> counter{0};
  const std::string tag = std::string(kMark) + hostDigest() + "-" + selfTag() + "-" +
                          std::to_string(counter.fetch_add(1)) + std::string(suffix);
  cutName(name, std::min(most, kMaxEntry - 1 - tag.size()));
  std::string result = "." + name + tag;
  std::lock_guard lock(liveMutex);
  liveNames().insert(result);
  return result;
}

// The HOST-PID-START-N tag of a name of either naming, with the suffix it ends in.
bool splitTag(std::string_view text, std::string_view& tag, bool& claim) {
  if (text.empty() || text.front() != '.') return false;
  if (text.ends_with(kSuffix)) {
    claim = false;
    text.remove_suffix(kSuffix.size());
  } else if (text.ends_with(kClaimSuffix)) {
    claim = true;
    text.remove_suffix(kClaimSuffix.size());
  } else {
    return false;
  }
  auto mark = text.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  tag = text.substr(mark + kMark.size());
  return true;
}

}  // namespace

std::string newTemporaryName(const std::string& destinationName) {
  return registeredName(destinationName, 64, kSuffix);
}

std::string newClaimName(const std::string& sourceName) {
  return registeredName(sourceName, kMaxEntry, kClaimSuffix);
}

std::optional<std::string> claimedName(const std::string& name) {
  std::string_view tag;
  bool claim = false;
  if (!splitTag(name, tag, claim) || !claim) return std::nullopt;
  const auto mark =
      std::string_view(name).substr(0, name.size() - kClaimSuffix.size()).rfind(kMark);
  if (mark <= 1) return std::nullopt;
  return name.substr(1, mark - 1);
}

std::string keptName(const std::string& name, int attempt) {
  const auto parts = runtime::splitDate(platform::clock().now());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", parts.year, parts.month,
                parts.day, parts.hour, parts.minute, parts.second);
  std::string suffix =
      ".kept-" + std::string(stamp) + (attempt > 0 ? "-" + std::to_string(attempt + 1) : "");
  std::string base = name;
  cutName(base, kMaxEntry - suffix.size());
  return base + suffix;
}

void releaseTemporaryName(const std::string& name) {
  std::lock_guard lock(liveMutex);
  liveNames().erase(name);
}

bool isStaleTemporary(const std::string& name) {
  // HOST-PID-START-N
  std::string_view tag;
  bool claim = false;
  if (!splitTag(name, tag, claim)) return false;
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    auto dash = tag.find('-');
    if (i < 3 && dash == std::string_view::npos) return false;
    parts[i] = tag.substr(0, dash);
    tag = dash == std::string_view::npos ? std::string_view() : tag.substr(dash + 1);
  }
  if (!tag.empty() || parts[0] != hostDigest()) return false;
  for (int i = 1; i < 4; ++i) {
    if (parts[i].empty()) return false;
    for (char c : parts[i])
      if (c < '0' || c > '9') return false;
  }
  const std::string pid(parts[1]);
  if (pid + "-" + std::string(parts[2]) == selfTag()) {
    std::lock_guard lock(liveMutex);
    return !liveNames().contains(name);
  }
  // Another process: stale when it is gone, or when its number now belongs to a later process.
  return startTimeOf(pid) != parts[2];
}

}  // namespace tarn::platform::detail
