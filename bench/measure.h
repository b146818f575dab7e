// What the benchmarks share: timing, and the median and spread of a series of rounds. Each
// benchmark alternates its two sides round by round (A then B, then B then A), so that a machine
// busy with something else slows both alike, and reports the median with the lowest and highest.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace tarn::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The median, lowest and highest of a series.
struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread spreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// "median (low-high)" with `digits` decimals.
inline std::string shown(const Spread& s, int digits) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.*f (%.*f-%.*f)", digits, s.median, digits, s.low, digits,
                s.high);
  return buffer;
}

// Runs `a` and `b` once each per round, alternating which goes first, and gives their times.
template <class A, class B>
void alternate(int rounds, std::vector<double>& timesA, std::vector<double>& timesB, A&& a, B&& b) {
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      timesA.push_back(a());
      timesB.push_back(b());
    } else {
      timesB.push_back(b());
      timesA.push_back(a());
    }
  }
}

// The per-round ratios top[i] / bottom[i].
inline std::vector<double> ratios(const std::vector<double>& top,
                                  const std::vector<double>& bottom) {
  std::vector<double> out;
  for (std::size_t i = 0; i < top.size() && i < bottom.size(); ++i)
    out.push_back(top[i] / bottom[i]);
  return out;
}

}  // namespace tarn::bench
