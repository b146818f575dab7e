#include "platform/temporary_names.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace tarn::platform::detail {
namespace {

constexpr std::string_view kMark = ".tarn-";
constexpr std::string_view kSuffix = ".tmp";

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

}  // namespace

std::string newTemporaryName(const std::string& destinationName) {
  static std::atomic<unsigned> counter{0};
  std::string name = destinationName;
  if (name.size() > 64) {
    // Cut between letters (UTF-8), never inside one: a share that keeps its names in UTF-16
    // refuses half a letter.
    std::size_t cut = 64;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  std::string result = "." + name + std::string(kMark) + hostDigest() + "-" + selfTag() + "-" +
                       std::to_string(counter.fetch_add(1)) + std::string(kSuffix);
  std::lock_guard lock(liveMutex);
  liveNames().insert(result);
  return result;
}

void releaseTemporaryName(const std::string& name) {
  std::lock_guard lock(liveMutex);
  liveNames().erase(name);
}

bool isStaleTemporary(const std::string& name) {
  std::string_view text(name);
  if (text.empty() || text.front() != '.' || !text.ends_with(kSuffix)) return false;
  auto mark = text.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  // HOST-PID-START-N
  std::string_view tag = text.substr(mark + kMark.size());
  tag.remove_suffix(kSuffix.size());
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
