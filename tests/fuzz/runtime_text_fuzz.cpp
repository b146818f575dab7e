// The runtime's reading of numbers and dates from text, and the text forms of what it read:
// a number read back from its own text form is the same number (to the form's 15 digits). The
// masking of passwords runs over the same text: whatever a message holds, it reads in bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "common/runtime/passwords.h"

namespace rt = tarn::runtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A masked value of one byte or more becomes three: the text can never grow past twice its size.
  if (rt::maskPasswords(text).size() > 2 * size) std::abort();
  try {
    if (const auto number = rt::parseNumber(text)) {
      const std::string form = rt::formatDouble(*number);
      const auto again = rt::parseNumber(form);
      if (!again) std::abort();
      if (std::isfinite(*number) && *number != 0 &&
          std::fabs(*again - *number) > std::fabs(*number) * 1e-14)
        std::abort();
      (void)rt::formatSingle(static_cast<float>(*number));
    }
    if (const auto date = rt::parseDate(text)) (void)rt::formatDate(*date);
    (void)rt::toLong(rt::Variant(std::string(text)));
  } catch (const rt::RuntimeError&) {
  }
  return 0;
}
