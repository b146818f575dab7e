/*
 * Gives a page's scripting objects their look-ups, encodings and late-bound member tables, and
 * passes the page's start and end on to components. A call by name goes through the class's member
 * table, whose lambdas turn Variant arguments into text and forward to the typed member, so typed
 * and late-bound callers reach the same data. Each table is a function-local static, built on
 * first use and shared by the instances of its class. startPage wraps the context in a Variant,
 * and contextFrom is the way back to the typed object.
 */
#include "common/page/page.h"

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"

namespace tarn::page {

using Args = com::MemberTable::Args;
namespace err = runtime::err;

namespace {

// Uses find rather than operator[], so asking for an unknown name does not add it to the map. The
// transparent comparator lets the view be searched without building a string key.
std::string lookup(const TextMap& map, std::string_view name) {
  const auto it = map.find(name);
  return it == map.end() ? std::string() : it->second;
}

Variant lookup(const ValueMap& map, std::string_view name) {
  const auto it = map.find(name);
  return it == map.end() ? Variant() : it->second;
}

// A text argument of a late-bound call. Null writes and encodes as nothing, as on the web host.
std::string textArg(const Variant& v) {
  // toText raises on Null, so Null has to be caught before the call.
  return v.isNull() ? std::string() : runtime::toText(v);
}

}  // namespace

// The ordering behind both map types. Names that differ only in case compare as equivalent, so
// "Name" and "NAME" are one key and setting the second replaces the value of the first.
bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = runtime::lowerAscii(a[i]), y = runtime::lowerAscii(b[i]);
    // Comparing as unsigned bytes keeps the order the same on platforms where char is signed and
    // on those where it is not.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  // With an equal common part the shorter name sorts first: "item" before "Item2".
  return a.size() < b.size();
}

// ---- Request ----------------------------------------------------------------------------------

std::string Request::Item(std::string_view name) const {
  // Presence decides, not content: a form field submitted empty still hides a query-string item of
  // the same name.
  if (const auto it = form_.find(name); it != form_.end()) return it->second;
  return lookup(queryString_, name);
}
std::string Request::Form(std::string_view name) const {
  return lookup(form_, name);
}
std::string Request::QueryString(std::string_view name) const {
  return lookup(queryString_, name);
}
std::string Request::ServerVariables(std::string_view name) const {
  return lookup(serverVariables_, name);
}

const com::MemberTable& Request::memberTable() const {
  static const com::MemberTable table =
      com::MemberTable::Builder<page::Request>()
          .method("Item", 1, 1,
                  [](page::Request& r, Args a) { return Variant(r.Item(textArg(a[0]))); })
          .method("Form", 1, 1,
                  [](page::Request& r, Args a) { return Variant(r.Form(textArg(a[0]))); })
          .method("QueryString", 1, 1,
                  [](page::Request& r, Args a) { return Variant(r.QueryString(textArg(a[0]))); })
          .method(
              "ServerVariables", 1, 1,
              [](page::Request& r, Args a) { return Variant(r.ServerVariables(textArg(a[0]))); })
          .build();
  return table;
}

// ---- Response ---------------------------------------------------------------------------------

const com::MemberTable& Response::memberTable() const {
  static const com::MemberTable table = com::MemberTable::Builder<page::Response>()
                                            .method("Write", 1, 1,
                                                    [](page::Response& r, Args a) {
                                                      // The temporary text lives until the call ends, long
                                                      // enough for Write to append from the view.
                                                      r.Write(textArg(a[0]));
                                                      // A late-bound method must give back a Variant, so a
                                                      // call without a result yields Empty.
                                                      return Variant();
                                                    })
                                            .build();
  return table;
}

// ---- Server -----------------------------------------------------------------------------------

std::string Server::URLEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case, so the loop never reallocates.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // A negative char would give a negative index into kHex after the shift; the unsigned copy
    // keeps both halves within 0 to 15.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // The high half of the byte comes first: "/" is 0x2F and becomes "%2F". A character of
      // several UTF-8 bytes gives one such group per byte.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Reads the input once and never looks at its own output, so the "&" of an added reference is not
// encoded again. Text that is already encoded does change: "&lt;" becomes "&amp;lt;".
std::string Server::HTMLEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The lambdas leave the object argument unnamed because both encoders are static and need no
// state.
const com::MemberTable& Server::memberTable() const {
  static const com::MemberTable table =
      com::MemberTable::Builder<page::Server>()
          .method("URLEncode", 1, 1,
                  [](page::Server&, Args a) { return Variant(URLEncode(textArg(a[0]))); })
          .method("HTMLEncode", 1, 1,
                  [](page::Server&, Args a) { return Variant(HTMLEncode(textArg(a[0]))); })
          .build();
  return table;
}

// ---- Session, Application ---------------------------------------------------------------------

Variant Session::Contents(std::string_view name) const {
  return lookup(contents_, name);
}

// The name goes through toText directly, not textArg, so a Null name raises here instead of
// reading as empty text.
const com::MemberTable& Session::memberTable() const {
  static const com::MemberTable table =
      com::MemberTable::Builder<page::Session>()
          .method("Contents", 1, 1,
                  [](page::Session& s, Args a) { return s.Contents(runtime::toText(a[0])); })
          .build();
  return table;
}

Variant Application::Contents(std::string_view name) const {
  return lookup(contents_, name);
}

const com::MemberTable& Application::memberTable() const {
  static const com::MemberTable table =
      com::MemberTable::Builder<page::Application>()
          .method("Contents", 1, 1,
                  [](page::Application& s, Args a) { return s.Contents(runtime::toText(a[0])); })
          .build();
  return table;
}

// ---- ScriptingContext -------------------------------------------------------------------------

ScriptingContext::ScriptingContext()
    : ScriptingContext(std::make_shared<page::Request>(), std::make_shared<page::Response>(),
                       std::make_shared<page::Server>(), std::make_shared<page::Session>(),
                       std::make_shared<page::Application>()) {}

// Shares ownership with the caller: a host that keeps its own pointer to the Response can read
// what a component wrote. The page:: prefix is needed because the accessors of this class hide the
// type names.
ScriptingContext::ScriptingContext(std::shared_ptr<page::Request> request,
                                   std::shared_ptr<page::Response> response,
                                   std::shared_ptr<page::Server> server,
                                   std::shared_ptr<page::Session> session,
                                   std::shared_ptr<page::Application> application)
    : request_(std::move(request)),
      response_(std::move(response)),
      server_(std::move(server)),
      session_(std::move(session)),
      application_(std::move(application)) {}

const com::MemberTable& ScriptingContext::memberTable() const {
  using C = ScriptingContext;
  // The empty setters make the properties read-only. Each getter hands out another owning
  // reference, so an object a component keeps can outlive the context.
  static const com::MemberTable table =
      com::MemberTable::Builder<C>()
          .property("Request", [](C& c) { return Variant(runtime::ObjectRef(c.Request())); }, {})
          .property("Response", [](C& c) { return Variant(runtime::ObjectRef(c.Response())); }, {})
          .property("Server", [](C& c) { return Variant(runtime::ObjectRef(c.Server())); }, {})
          .property("Session", [](C& c) { return Variant(runtime::ObjectRef(c.Session())); }, {})
          .property("Application",
                    [](C& c) { return Variant(runtime::ObjectRef(c.Application())); }, {})
          .build();
  return table;
}

// ---- page notifications -----------------------------------------------------------------------

std::shared_ptr<ScriptingContext> contextFrom(const Variant& value) {
  const auto* object = value.getIf<runtime::ObjectRef>();
  // Two cases end here: a value of another kind, and an object value that refers to nothing. The
  // pointer test must come first, since the second test dereferences it.
  if (object == nullptr || *object == nullptr) runtime::raise(err::kObjectRequired);
  auto context = std::dynamic_pointer_cast<ScriptingContext>(*object);
  if (context == nullptr) runtime::raise(err::kTypeMismatch);
  return context;
}

// Looks the member up beforehand instead of calling and ignoring error 438, so a 438 raised inside
// the component's own OnStartPage still reaches the caller.
void startPage(com::Object& component, const std::shared_ptr<ScriptingContext>& context) {
  if (component.memberTable().find("OnStartPage") == nullptr) return;
  component.call("OnStartPage", {Variant(runtime::ObjectRef(context))});
}

void endPage(com::Object& component) {
  if (component.memberTable().find("OnEndPage") == nullptr) return;
  component.call("OnEndPage");
}

}  // namespace tarn::page
