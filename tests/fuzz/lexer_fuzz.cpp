// The engine's lexer on any text: it either gives tokens that lie inside the text, in order, or
// refuses the text with the engine's own error; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/runtime/error.h"
#include "engine/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto tokens = tarn::ado::embedded::tokenize(text);
    std::size_t last = 0;
    for (const auto& token : tokens) {
      if (token.offset > text.size() || token.offset < last) std::abort();
      last = token.offset;
      (void)tarn::ado::embedded::tokenDisplay(token);
    }
  } catch (const tarn::runtime::RuntimeError&) {
  }
  return 0;
}
