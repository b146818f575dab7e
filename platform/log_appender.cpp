#include "platform/log_appender.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/runtime/error.h"
#include "common/runtime/passwords.h"

namespace tarn::platform {

namespace {

[[noreturn]] void raiseFor(int error) {
  int number = runtime::err::kPathFileAccess;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      number = runtime::err::kPathNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      number = runtime::err::kPermissionDenied;
      break;
    case ENOSPC:
    case EDQUOT:
      number = runtime::err::kDiskFull;
      break;
    default:
      break;
  }
  runtime::raise(number);
}

}  // namespace

void FileLogAppender::appendLine(const std::string& path, std::string_view text) {
  if (path.empty()) raiseFor(ENOENT);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) raiseFor(errno);
  // One write per entry: with O_APPEND, lines of concurrent writers never interleave.
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      raiseFor(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) raiseFor(errno);
}

std::shared_ptr<LogAppender> LogAppenderDefault::makeDefault() {
  return std::make_shared<FileLogAppender>();
}

LogAppender& logAppender() {
  return *runtime::ProcessDefault<LogAppenderDefault>::current();
}

std::string logEntryText(std::string_view text) {
  auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
  if (std::none_of(text.begin(), text.end(), isControl)) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!isControl(c)) {
      out.push_back(ch);
      continue;
    }
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
  }
  return out;
}

void appendLogLine(const std::string& path, std::string_view text) {
  // An entry may quote a failure that quotes a connection string: its password stays out.
  logAppender().appendLine(path, logEntryText(runtime::maskPasswords(text)));
}

}  // namespace tarn::platform
