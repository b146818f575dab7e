/*
 * Writes the gathered block to the stream and turns a failed stream into OutputFailed, with EIO
 * standing in when errno stayed 0.
 */
#include "tools/catalogue/tool_output.h"

#include <cerrno>
#include <cstring>

namespace tarn::catalogue {

void ToolOutput::flush() {
  errno = 0;
  if (!buffer_.empty()) out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  out_.flush();
  buffer_.clear();
  if (!out_) throw OutputFailed{errno != 0 ? errno : EIO};
}

std::string errorName(int error) {
  return std::strerror(error != 0 ? error : EIO);
}

}  // namespace tarn::catalogue
