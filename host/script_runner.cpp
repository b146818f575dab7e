/*
 * Runs a page script in two passes. parse checks the whole text and decodes the values once with
 * callbacks that open nothing, so a malformed last step stops the script before a component
 * exists. runScript then creates the component, decodes the arguments again, this time opening
 * what they ask for, and invokes the steps until one fails. ScriptError leaves runScript for the
 * caller; failures while creating, stepping or ending go through guarded and become part of the
 * JSON result.
 */
#include "host/script_runner.h"

#include <iostream>
#include <set>
#include <vector>

#include "common/ado/ado.h"
#include "common/com/object.h"
#include "common/page/page.h"
#include "common/runtime/error.h"

namespace tarn::host {

using runtime::RuntimeError;
using runtime::Variant;

namespace {

[[noreturn]] void bad(const std::string& what) {
  throw ScriptError(what);
}

// Refuses misspelt keys: "arg" beside "call" would otherwise be ignored and the method called with
// no arguments.
void onlyKeys(const Json& object, const std::set<std::string>& allowed, const std::string& where) {
  for (const auto& item : object.items())
    if (!allowed.count(item.key())) bad(where + ": unknown key \"" + item.key() + "\"");
}

// The key must be present, since at() raises a JSON exception otherwise; callers test contains
// first. The result refers into `parent` and lives no longer than it does.
const Json& objectAt(const Json& parent, const char* key, const std::string& where) {
  const Json& value = parent.at(key);
  if (!value.is_object()) bad(where + "." + key + " must be an object");
  return value;
}

page::TextMap textMap(const Json& object, const std::string& where) {
  page::TextMap map;
  for (const auto& item : object.items()) {
    // A number is not converted: write {"RowCount": "5"}, not {"RowCount": 5}.
    if (!item.value().is_string()) bad(where + "." + item.key() + ": submitted values are texts");
    map[item.key()] = item.value().get<std::string>();
  }
  return map;
}

Json errorJson(std::int32_t number, const std::string& description) {
  Json error = Json::object();
  error["number"] = number;
  error["description"] = description;
  return error;
}

// Keeps the argument JSON, not decoded Variants, so that a connection is opened only when its step
// is reached. For Get, args stays null.
struct Step {
  enum Kind { Call, Get, Let } kind;
  std::string member;
  Json args;  // Call: the list; Let: the value
};

struct Script {
  std::string progId;
  // Tells an absent page from an empty one: "page": {} still gives the component a context and a
  // page start, while no "page" gives neither.
  bool hasPage = false;
  page::TextMap form, query, server;
  page::ValueMap application;
  std::vector<Step> steps;
};

// Validation decodes every value once without opening anything.
ObjectArgs checkingObjects() {
  ObjectArgs objects;
  objects.connection = [](const std::string&) { return Variant(); };
  objects.recordset = [](const std::string&, const std::string&) { return Variant(); };
  return objects;
}

// The page's objects as argument decoders: each connection or recordset an argument asks for is
// opened by the page, which closes it after the script.
ObjectArgs objectArgs(PageObjects& pageObjects) {
  ObjectArgs objects;
  // The lambdas hold a reference, so the ObjectArgs must not outlive pageObjects.
  objects.connection = [&pageObjects](const std::string& connectionString) {
    return Variant(runtime::ObjectRef(pageObjects.connection(connectionString)));
  };
  objects.recordset = [&pageObjects](const std::string& connectionString, const std::string& sql) {
    return Variant(runtime::ObjectRef(pageObjects.recordset(connectionString, sql)));
  };
  return objects;
}

// Deeper than any page's values go (an array of arrays of values at most), yet far from what the
// reader's recursion and the step descriptions built per level could not bear.
constexpr int kMaxScriptDepth = 64;

Script parse(const std::string& text) {
  Json json;
  try {
    // The depth is checked while reading, before a deeper level is built. bad() throws
    // ScriptError, which the catch below does not take, so the depth message is not reworded as a
    // JSON error. Returning true keeps the element.
    json = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxScriptDepth)
        bad("the script nests deeper than " + std::to_string(kMaxScriptDepth) + " levels");
      return true;
    });
  } catch (const Json::exception& e) {
    // Not JSON, or a number JSON allows but no value can hold (1e999999).
    bad(std::string("the script is not JSON: ") + e.what());
  }
  if (!json.is_object()) bad("the script must be a JSON object");
  onlyKeys(json, {"object", "page", "steps"}, "script");
  Script script;
  if (!json.contains("object") || !json["object"].is_string())
    bad("script: \"object\" must name the component, e.g. \"Library.Class\"");
  script.progId = json["object"].get<std::string>();

  if (json.contains("page")) {
    const Json& page = objectAt(json, "page", "script");
    onlyKeys(page, {"form", "query", "server", "application"}, "page");
    script.hasPage = true;
    if (page.contains("form")) script.form = textMap(objectAt(page, "form", "page"), "page.form");
    if (page.contains("query"))
      script.query = textMap(objectAt(page, "query", "page"), "page.query");
    if (page.contains("server"))
      script.server = textMap(objectAt(page, "server", "page"), "page.server");
    if (page.contains("application")) {
      for (const auto& item : objectAt(page, "application", "page").items())
        script.application[item.key()] =
            decodeValue(item.value(), "page.application." + item.key(), nullptr);
    }
  }

  // The list is required but may be empty; the component is then just created and ended.
  if (!json.contains("steps") || !json["steps"].is_array()) bad("script: \"steps\" must be a list");
  const ObjectArgs checking = checkingObjects();
  const Json& steps = json["steps"];
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string where = "steps[" + std::to_string(i) + "]";
    const Json& s = steps[i];
    if (!s.is_object()) bad(where + " must be an object");
    Step step{};
    // The first matching key decides the kind, and onlyKeys then refuses a mixture: {"call": "A",
    // "get": "B"} fails on the unknown key "get". The name lookup after the chain relies on the
    // same order.
    if (s.contains("call")) {
      onlyKeys(s, {"call", "args"}, where);
      step.kind = Step::Call;
      step.args = s.contains("args") ? s["args"] : Json::array();
      if (!step.args.is_array()) bad(where + ".args must be a list");
      // Decoded only for the errors this may raise; the Variant is dropped.
      for (std::size_t a = 0; a < step.args.size(); ++a)
        decodeValue(step.args[a], where + ".args[" + std::to_string(a) + "]", &checking);
    } else if (s.contains("get")) {
      onlyKeys(s, {"get"}, where);
      step.kind = Step::Get;
    } else if (s.contains("let")) {
      onlyKeys(s, {"let", "value"}, where);
      step.kind = Step::Let;
      if (!s.contains("value")) bad(where + ": \"let\" needs a \"value\"");
      step.args = s["value"];
      decodeValue(step.args, where + ".value", &checking);
    } else {
      bad(where + " must be {\"call\": ...}, {\"get\": ...} or {\"let\": ...}");
    }
    const Json& name = s.contains("call") ? s["call"] : s.contains("get") ? s["get"] : s["let"];
    if (!name.is_string()) bad(where + ": the member name must be a text");
    step.member = name.get<std::string>();
    script.steps.push_back(std::move(step));
  }
  return script;
}

// A failure that is not one of the runtime's is a fault in a component; the page still gets an
// answer, and the detail goes to standard error.
template <class Fn>
void guarded(Fn&& fn, Json* error) {
  // `error` stays null on success, which is what callers test. ScriptError is a std::exception
  // too, so one raised inside fn would be reported as number 51 instead of reaching the caller;
  // script values must therefore be checked before they get here.
  try {
    fn();
  } catch (const RuntimeError& e) {
    *error = errorJson(e.number(), e.description());
  } catch (const std::exception& e) {
    std::cerr << "tarn-host: internal error: " << oneLine(e.what()) << "\n";
    *error = errorJson(51, "Internal error");
  }
}

}  // namespace

Json runScript(const std::string& scriptText) {
  const Script script = parse(scriptText);
  PageObjects pageObjects("tarn-host");  // destroyed last: after the page ended
  const ObjectArgs objects = objectArgs(pageObjects);

  Json out = Json::object();
  std::shared_ptr<page::ScriptingContext> context;
  if (script.hasPage)
    context = makeContext({script.form, script.query, script.server, script.application});

  std::unique_ptr<PageComponent> object;
  Json error;
  // On failure `object` stays null, so the function has to return before the steps. That output
  // holds "error" alone, without "steps" or "response"; the reason, if there is one, goes to
  // standard error.
  guarded([&] { object = std::make_unique<PageComponent>(script.progId, context); }, &error);
  if (!error.is_null()) {
    if (const std::string why = com::creationFailureReason(); !why.empty())
      std::cerr << "tarn-host: cannot create " << oneLine(script.progId) << ": " << oneLine(why)
                << "\n";
    out["error"] = error;
    return out;
  }

  Json steps = Json::array();
  for (const Step& step : script.steps) {
    Json result = Json::object();
    Json stepError;
    guarded(
        [&] {
          Variant value;
          if (step.kind == Step::Call) {
            std::vector<Variant> args;
            // Decoding happens inside the guard, so a connection that cannot be opened is this
            // step's error. Objects opened for earlier arguments stay with pageObjects until the
            // script is over.
            for (std::size_t a = 0; a < step.args.size(); ++a)
              args.push_back(decodeValue(step.args[a], "args", &objects));
            // Only the returned value is reported; whatever the call leaves in args goes away with
            // the vector.
            value = object->object().invoke(step.member, com::CallKind::Method, args);
          } else if (step.kind == Step::Get) {
            value = object->object().invoke(step.member, com::CallKind::PropertyGet, {});
          } else {
            Variant arg = decodeValue(step.args, "value", &objects);
            object->object().invoke(step.member, com::CallKind::PropertyLet,
                                    std::span<Variant>(&arg, 1));
          }
          // A let reports its untouched Empty value here. Converting inside the guard makes a
          // value that cannot be written as JSON a step error as well.
          result["value"] = runtime::jsonValue(value);
        },
        &stepError);
    if (!stepError.is_null()) {
      // Starts afresh so that the entry holds "error" and no "value". If the second of five steps
      // fails, "steps" has two entries, the last one being the error.
      result = Json::object();
      result["error"] = stepError;
      steps.push_back(std::move(result));
      break;  // as on a page without error handling
    }
    steps.push_back(std::move(result));
  }

  // The page ends whether or not a step failed; a failure of the end itself is not hidden.
  Json endError;
  // Has to precede reading the response below, so that text the component writes at page end is
  // included. Calling end() here also lets its error be reported; the destructor would pass over
  // it.
  guarded([&] { object->end(); }, &endError);
  object.reset();

  out["steps"] = std::move(steps);
  // Without a page the key is still there, holding an empty text.
  out["response"] = context ? context->Response()->text() : std::string();
  // An "error" beside "steps" means the page end failed; a failed step keeps its error in its own
  // entry, so both can appear in one result.
  if (!endError.is_null()) out["error"] = endError;
  return out;
}

}  // namespace tarn::host
