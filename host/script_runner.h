// tarn-host's page scripts: a JSON text naming a component, an optional page and a list of steps
// (call, get, let), run the way a page would run them, with one JSON object as the outcome.
// Called by tarn-host's main; one script at a time.
#pragma once

#include <string>
#include <string_view>

#include "host/page_context.h"
#include "host/script_arguments.h"

namespace tarn::host {

// Runs the script and returns the output object. Raises ScriptError when the text is not JSON or
// does not have the script's form; nothing of the script has run then.
Json runScript(const std::string& scriptText);

}  // namespace tarn::host
