// The console side of tarn-policy: message boxes, answered questions and the progress line.
#include "policy_manager/cli/terminal.h"

#include <cstdio>

namespace tarn::policy::cli {

std::string sizeText(std::uint64_t bytes) {
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
  return buffer;
}

std::string durationText(std::chrono::seconds duration) {
  long long total = duration.count() < 0 ? 0 : duration.count();
  char buffer[32];
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
  }
  return buffer;
}

std::string unixLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\r' ? '\n' : text[i];
  }
  return out;
}

void Console::message(const std::string& text) {
  out_.flush();
  if (progressShown_) err_ << "\r\033[K";
  err_ << unixLineEnds(text) << '\n' << std::flush;
  progressShown_ = false;
}

void Console::progress(const std::string& text) {
  if (!terminal_) return;
  out_.flush();
  err_ << "\r\033[K" << text << std::flush;
  progressShown_ = true;
}

void Console::endProgress() {
  if (progressShown_) err_ << '\n' << std::flush;
  progressShown_ = false;
}

Answer ConsolePrompter::show(const std::string& text, const std::string& title, Icon,
                             Buttons buttons) {
  console_.message(title + ": " + text);
  if (buttons == Buttons::OK) {
    ++failures_;
    return Answer::OK;
  }
  if (answer_ == Answer::Yes) {
    console_.message("  answered Yes (" + flag_ + ")");
  } else if (!flag_.empty()) {
    console_.message("  answered No (" + flag_ + " answers Yes)");
  } else {
    console_.message("  answered No");
  }
  return answer_;
}

PassMonitor::PassMonitor(Console& console, platform::FileOperations& files, std::string listFile,
                         PassKind kind)
    : console_(console), files_(files), listFile_(std::move(listFile)), kind_(kind) {}

void PassMonitor::passBegins() {
  begun_ = true;
  last_ = PassProgress{};
  if (!console_.isTerminal()) return;
  // Before any file is moved: what the list names now gives the totals. (Files are handled
  // several at a time; by the first line's progress others are gone from where they were.)
  totalsKnown_ = true;
  start_ = std::chrono::steady_clock::now();
  try {
    auto preview = previewPass(files_, listFile_, kind_);
    totalLines_ = preview.lines;
    totalBytes_ = preview.bytes;
  } catch (const runtime::RuntimeError&) {
    totalLines_ = 0;
    totalBytes_ = 0;
  }
}

void PassMonitor::passProgress(const PassProgress& progress) {
  const bool newPass = !begun_ && progress.lines <= last_.lines;
  const bool first = begun_;
  begun_ = false;
  last_ = progress;
  if (!console_.isTerminal()) return;
  if (newPass || !totalsKnown_) {
    // A pass that did not say it began: what is left of the list gives the totals.
    totalsKnown_ = true;
    start_ = std::chrono::steady_clock::now();
    try {
      auto preview = previewPass(files_, listFile_, kind_);
      totalLines_ = preview.lines;
      totalBytes_ = preview.bytes + progress.bytes;
    } catch (const runtime::RuntimeError&) {
      totalLines_ = 0;
      totalBytes_ = 0;
    }
    show(true);
    return;
  }
  show(first || progress.lines >= totalLines_);
}

void PassMonitor::show(bool force) {
  auto now = std::chrono::steady_clock::now();
  if (!force && now - lastShown_ < std::chrono::milliseconds(100)) return;
  lastShown_ = now;
  const char* verb = kind_ == PassKind::Move   ? "moved"
                     : kind_ == PassKind::Undo ? "restored"
                                               : "deleted";
  std::string text = std::to_string(last_.files) + (last_.files == 1 ? " file " : " files ") + verb;
  text += ", line " + std::to_string(last_.lines);
  if (totalLines_ > 0) text += "/" + std::to_string(totalLines_);
  text += ", " + sizeText(last_.bytes);
  if (totalBytes_ > 0) text += "/" + sizeText(totalBytes_);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (seconds > 0) {
    text += ", " + sizeText(static_cast<std::uint64_t>(last_.bytes / seconds)) + "/s";
    // Time left by the bytes still to go, or by the lines when there are no bytes to tell.
    double left = -1;
    if (totalBytes_ > last_.bytes && last_.bytes > 0) {
      left = seconds * static_cast<double>(totalBytes_ - last_.bytes) / last_.bytes;
    } else if (totalLines_ > last_.lines && last_.lines > 0) {
      left = seconds * static_cast<double>(totalLines_ - last_.lines) / last_.lines;
    } else if (totalLines_ > 0 && last_.lines >= totalLines_) {
      left = 0;
    }
    if (left >= 0)
      text +=
          ", " + durationText(std::chrono::seconds(static_cast<long long>(left + 0.5))) + " left";
  }
  console_.progress(text);
}

void PassMonitor::finish() {
  // The line shown last may be up to a tenth of a second old: the last figures close it.
  if (console_.isTerminal() && totalsKnown_) show(true);
  console_.endProgress();
}

}  // namespace tarn::policy::cli
