// How an argument value is written in tarn-host's page scripts, read back into a Variant. Results
// go out through runtime::jsonValue, the writer tarn-sql shares. Used by the script runner.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "common/runtime/value_json.h"
#include "common/runtime/variant.h"

namespace tarn::host {

using Json = runtime::Json;

// A script that does not have the expected form; tarn-host exits with status 2 and the message.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens the objects an argument may ask for ({"connection": ...}, {"recordset": ...}); the runner
// supplies it so that it can close them after the script. `where` names the argument in messages.
struct ObjectArgs {
  std::function<runtime::Variant(const std::string& connectionString)> connection;
  std::function<runtime::Variant(const std::string& connectionString, const std::string& sql)>
      recordset;
};

// A JSON string is text, an integer within 32 bits a Long, any other number a Double, true/false a
// Boolean, null Null, a list an array; objects with one key give the other kinds. Raises
// ScriptError.
runtime::Variant decodeValue(const Json& json, const std::string& where, const ObjectArgs* objects);

}  // namespace tarn::host
