// The passes' settings as written on the command line and in the hive, and the throttle a pass
// runs under.
#include "policy_manager/core/pass_settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "policy_manager/core/policy_manager.h"

namespace tarn::policy {

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A file a year: anything slower is taken for a slip of the keyboard.
constexpr double kSlowestFileRate = 1.0 / (366.0 * 24 * 3600);

}  // namespace

std::optional<std::size_t> parsePassJobs(std::string_view text) {
  std::size_t jobs = 0;
  const auto* end = text.data() + text.size();
  const auto [at, failed] = std::from_chars(text.data(), end, jobs);
  if (text.empty() || failed != std::errc() || at != end) return std::nullopt;
  if (jobs < 1 || jobs > kMostPassJobs) return std::nullopt;
  return jobs;
}

std::optional<std::uint64_t> parseByteRate(std::string_view text) {
  if (text.size() >= 2 && sameLetters(text.substr(text.size() - 2), "/s")) text.remove_suffix(2);
  std::uint64_t number = 0;
  const auto* end = text.data() + text.size();
  const auto [at, failed] = std::from_chars(text.data(), end, number);
  if (text.empty() || at == text.data() || failed != std::errc()) return std::nullopt;
  const std::string_view unit(at, static_cast<std::size_t>(end - at));
  static constexpr std::array<std::pair<const char*, const char*>, 4> kUnits = {
      {{"K", "KiB"}, {"M", "MiB"}, {"G", "GiB"}, {"T", "TiB"}}};
  unsigned shift = 0;
  if (!unit.empty()) {
    for (std::size_t i = 0; i < kUnits.size() && shift == 0; ++i) {
      if (sameLetters(unit, kUnits[i].first) || sameLetters(unit, kUnits[i].second))
        shift = 10 * static_cast<unsigned>(i + 1);
    }
    if (shift == 0) return std::nullopt;
  }
  if (shift > 0 && number > (std::numeric_limits<std::uint64_t>::max() >> shift))
    return std::nullopt;
  return number << shift;
}

std::optional<double> parseFileRate(std::string_view text) {
  double rate = 0;
  const auto* end = text.data() + text.size();
  // Fixed or scientific decimals only: no hexadecimal, no "inf" or "nan".
  const auto [at, failed] = std::from_chars(text.data(), end, rate, std::chars_format::general);
  if (text.empty() || failed != std::errc() || at != end) return std::nullopt;
  if (!std::isfinite(rate) || rate < 0) return std::nullopt;
  if (rate > 0 && rate < kSlowestFileRate) return std::nullopt;
  return rate;
}

namespace {

struct RawValue {
  platform::ValueKind kind = platform::ValueKind::None;
  std::vector<std::uint8_t> data;
};

std::optional<RawValue> readValue(platform::Hive& hive, platform::HiveKey key,
                                  std::string_view name) {
  RawValue value;
  std::uint32_t size = 0;
  if (hive.queryValue(key, name, &value.kind, nullptr, &size) != platform::HiveStatus::Success)
    return std::nullopt;
  value.data.resize(size);
  if (size > 0 && hive.queryValue(key, name, &value.kind, value.data.data(), &size) !=
                      platform::HiveStatus::Success)
    return std::nullopt;
  value.data.resize(size);
  return value;
}

std::optional<std::uint64_t> numberOf(const RawValue& value) {
  const std::size_t width = value.kind == platform::ValueKind::Dword   ? 4
                            : value.kind == platform::ValueKind::Qword ? 8
                                                                       : 0;
  if (width == 0 || value.data.size() != width) return std::nullopt;
  std::uint64_t number = 0;
  for (std::size_t i = width; i-- > 0;) number = (number << 8) | value.data[i];
  return number;
}

bool isText(const RawValue& value) {
  return value.kind == platform::ValueKind::Sz || value.kind == platform::ValueKind::ExpandSz;
}

std::string textOf(const RawValue& value) {
  std::string text(value.data.begin(), value.data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// How a value that cannot be read is shown: a text as written, a number as a number.
std::string shown(const RawValue& value) {
  if (isText(value)) return "\"" + textOf(value) + "\"";
  if (auto number = numberOf(value)) return std::to_string(*number);
  return "a " + platform::valueKindName(value.kind) + " value";
}

}  // namespace

PassSettings loadPassSettings(platform::Hive& hive, std::vector<std::string>* problems) {
  PassSettings settings;
  platform::HiveKey key = 0;
  if (hive.openKey(kPolicyManagerKey, platform::key_access::kQueryValue, &key) !=
      platform::HiveStatus::Success)
    return settings;
  platform::KeyCloser closer(hive, key);
  auto refuse = [&](const char* name, const RawValue& value, const char* wanted) {
    if (problems != nullptr)
      problems->push_back(std::string(name) + " under " + kPolicyManagerKey + " is " +
                          shown(value) + ", not " + wanted + ": ignored");
  };
  if (auto value = readValue(hive, key, kPassJobsValue)) {
    std::optional<std::size_t> jobs;
    if (auto number = numberOf(*value); number && *number <= kMostPassJobs) {
      jobs = static_cast<std::size_t>(*number);
    } else if (isText(*value)) {
      const auto text = textOf(*value);
      jobs = text == "0" ? std::optional<std::size_t>(0) : parsePassJobs(text);
    }
    if (jobs) {
      settings.jobs = jobs;
    } else {
      refuse(kPassJobsValue, *value, "a number of files from 0 (automatic) to 1024");
    }
  }
  if (auto value = readValue(hive, key, kPassMaxRateValue)) {
    auto rate = isText(*value) ? parseByteRate(textOf(*value)) : numberOf(*value);
    if (rate) {
      settings.maxBytesPerSecond = rate;
    } else {
      refuse(kPassMaxRateValue, *value, "bytes per second (such as 50M or 1048576)");
    }
  }
  if (auto value = readValue(hive, key, kPassMaxFilesValue)) {
    std::optional<double> rate;
    if (isText(*value)) {
      rate = parseFileRate(textOf(*value));
    } else if (auto number = numberOf(*value);
               number && value->kind == platform::ValueKind::Dword) {
      rate = static_cast<double>(*number);
    }
    if (rate) {
      settings.maxFilesPerSecond = rate;
    } else {
      refuse(kPassMaxFilesValue, *value, "files per second (such as 10 or 0.5)");
    }
  }
  return settings;
}

PassSettings loadPassSettings(std::vector<std::string>* problems) {
  auto hive = platform::defaultHive();
  return hive ? loadPassSettings(*hive, problems) : PassSettings{};
}

void applyPassSettings(PolicyManager& core, const PassSettings& settings,
                       const PassSettings& over) {
  const auto jobs = over.jobs ? over.jobs : settings.jobs;
  if (jobs) core.setPassJobs(*jobs);
  const auto bytes = over.maxBytesPerSecond ? over.maxBytesPerSecond : settings.maxBytesPerSecond;
  const auto files = over.maxFilesPerSecond ? over.maxFilesPerSecond : settings.maxFilesPerSecond;
  if (bytes || files)
    core.setPassThrottle(bytes.value_or(core.passMaxBytesPerSecond()),
                         files.value_or(core.passMaxFilesPerSecond()));
}

PassThrottle::PassThrottle(platform::RateLimits limits, bool pacesBytes,
                           std::function<bool()> interrupted, platform::PacerClock& clock) {
  if (!pacesBytes) limits.bytesPerSecond = 0;
  if (!limits.any()) return;
  pacer_ = std::make_unique<platform::RatePacer>(limits, clock, std::move(interrupted));
  // Without a byte limit the copies are left as they are, in their own large pieces.
  if (limits.bytesPerSecond > 0)
    installed_ = std::make_unique<platform::ScopedCopyPacer>(pacer_.get());
}

PassThrottle::~PassThrottle() = default;

bool PassThrottle::stoppedBeforeLine(const std::function<bool()>& stopCheck) {
  return pacer_ && !pacer_->takeFile(stopCheck);
}

void PassThrottle::release() {
  if (pacer_) pacer_->release();
}

}  // namespace tarn::policy
