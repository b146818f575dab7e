// Variant values as JSON, the one way the programs print them: {"type": T} for empty, null and
// object, {"type": T, "value": X} for the rest. Used by tarn-host for the results of page steps
// and by tarn-sql for its --json rows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/runtime/variant.h"

namespace tarn::runtime {

// Objects keep their keys in the order they were put in, so "type" always comes before "value".
using Json = nlohmann::ordered_json;

// T is one of empty, null, object, text, integer (16-bit), long (32-bit), single, double,
// boolean, date ("YYYY-MM-DDTHH:MM:SS"), bytes (upper-case hex), array (a list of such values).
// A Single is written with the digits it really has (0.1, not the digits of its widening to a
// double). Raises what splitDate raises for a date outside the calendar.
Json jsonValue(const Variant& value);

// The JSON text of `json` on one line; text that is not valid UTF-8 is written with U+FFFD in
// place of the bad bytes rather than failing.
std::string jsonText(const Json& json);

// Appends jsonText(jsonValue(value)) to `out` without building the tree: the form for writing
// many values in a row (tarn-sql's rows).
void appendJsonValue(std::string& out, const Variant& value);

// Appends the date as YYYY-MM-DD, `between`, HH:MM:SS (the JSON form has 'T' between). Raises
// what splitDate raises for a date outside the calendar.
void appendDateTime(std::string& out, Date date, char between);

// Appends `text` as a JSON string, as jsonText writes it.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tarn::runtime
