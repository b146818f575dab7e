// How GoogleTest shows a Variant in a failure: its kind and its text form, not its bytes.
// Included by the test support headers whose tests compare Variants.
#pragma once

#include <ostream>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "common/runtime/variant.h"

namespace tarn::runtime {
inline void PrintTo(const Variant& v, std::ostream* os) {
  *os << typeName(v.kind()) << " ";
  try {
    *os << '"' << displayText(v) << '"';
  } catch (const RuntimeError&) {
    *os << "(no text form)";
  }
}
}  // namespace tarn::runtime
