// Variant values as JSON, the way the tools print them: {"type": T} for empty, null and object,
// {"type": T, "value": X} for the rest. Used by tarn-sql's --json output (and the page-script
// host prints values the same way).
#pragma once

#include <nlohmann/json.hpp>

#include "common/runtime/variant.h"

namespace tarn::tools {

// T is one of empty, null, object, text, integer (16-bit), long (32-bit), single, double,
// boolean, date ("YYYY-MM-DDTHH:MM:SS"), bytes (upper-case hex), array (a list of such values).
nlohmann::json jsonValue(const runtime::Variant& value);

// The JSON text of `json` on one line; text that is not valid UTF-8 is written with U+FFFD in
// place of the bad bytes rather than failing.
std::string jsonText(const nlohmann::json& json);

}  // namespace tarn::tools
