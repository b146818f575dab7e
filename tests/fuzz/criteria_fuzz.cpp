// The report component's value-list routines on any posted text: whatever the user typed, each
// result put into a statement still reads as that statement's own tokens, so a value can never
// close its quotes and add SQL of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/runtime/error.h"
#include "engine/lexer.h"
#include "reports/bas_functions.h"

namespace {

namespace r = tarn::reports;

// The routines' results go behind a column and before the rest of a statement; a value that
// broke out of its literal would leave an unclosed quote or a stray word behind "END_MARK".
void checkStaysInside(const std::string& condition) {
  const std::string statement = "SELECT 1 FROM FileSpec WHERE " + condition + " AND 1 = END_MARK";
  try {
    const auto tokens = tarn::ado::embedded::tokenize(statement);
    if (tokens.empty()) std::abort();
  } catch (const tarn::runtime::RuntimeError&) {
    std::abort();  // an unclosed quotation mark: the value escaped its literal
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  try {
    checkStaysInside("FileName IN (" + r::QuotedList(value) + ")");
    checkStaysInside("Extension IN (" + r::QuotedExtensionList(value) + ")");
    checkStaysInside("(" + r::LikeChain(value, "FileName", true) + ")");
    checkStaysInside("(" + r::LikeChain(value, "FileName", false) + ")");
    checkStaysInside("(" + r::ExtensionLikeChain(value, "Extension", true) + ")");
    checkStaysInside("(" + r::LikeOrList(value, "Owner", "'") + ")");
    (void)r::StarToPercent(value);
    (void)r::QuotedExtension(value);
    (void)r::removeBlanks(value);
  } catch (const tarn::runtime::RuntimeError&) {
  }
  return 0;
}
