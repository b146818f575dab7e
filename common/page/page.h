// The page host as the console components see it: the scripting context a page hands a component
// in OnStartPage, and its Request, Response, Server, Session and Application objects. Components
// call the typed members; each object is also a late-bound com::Object, so a page can pass it on.
// The objects hold their data in memory: a host fills the Request and Application before the page
// runs and reads the Response after it (tarn-host does exactly that). One page, one thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/com/object.h"

namespace tarn::page {

using runtime::Variant;

// Names of form fields, query-string items, server variables and contents compare without
// regard to case, as the web host's collections do.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using TextMap = std::map<std::string, std::string, NoCaseLess>;
using ValueMap = std::map<std::string, Variant, NoCaseLess>;

class Request : public com::Object {
 public:
  Request() = default;
  Request(TextMap form, TextMap queryString, TextMap serverVariables)
      : form_(std::move(form)),
        queryString_(std::move(queryString)),
        serverVariables_(std::move(serverVariables)) {}

  // The submitted value of a form field, else of a query-string item, else empty text.
  std::string Item(std::string_view name) const;
  std::string Form(std::string_view name) const;
  std::string QueryString(std::string_view name) const;
  // "AUTH_USER" and the other variables of the request; empty text when unknown.
  std::string ServerVariables(std::string_view name) const;

  void setForm(std::string name, std::string value) { form_[std::move(name)] = std::move(value); }
  void setQueryString(std::string name, std::string value) {
    queryString_[std::move(name)] = std::move(value);
  }
  void setServerVariable(std::string name, std::string value) {
    serverVariables_[std::move(name)] = std::move(value);
  }

  std::string progId() const override { return "Page.Request"; }
  const com::MemberTable& memberTable() const override;

 private:
  TextMap form_, queryString_, serverVariables_;
};

class Response : public com::Object {
 public:
  // Appends the text to the page, in call order.
  void Write(std::string_view text) { text_.append(text); }
  // Everything written so far.
  const std::string& text() const { return text_; }

  std::string progId() const override { return "Page.Response"; }
  const com::MemberTable& memberTable() const override;

 private:
  std::string text_;
};

class Server : public com::Object {
 public:
  // Encoded for a URL query: ASCII letters and digits kept, a blank as "+", every other byte as
  // "%" and two upper-case hexadecimal digits.
  static std::string URLEncode(std::string_view text);
  // Safe inside HTML text and attribute values: & < > " as character references.
  static std::string HTMLEncode(std::string_view text);

  std::string progId() const override { return "Page.Server"; }
  const com::MemberTable& memberTable() const override;
};

// Session and Application keep named values for the web application; a name never set gives
// Empty.
class Session : public com::Object {
 public:
  Variant Contents(std::string_view name) const;
  void setContents(std::string name, Variant value) {
    contents_[std::move(name)] = std::move(value);
  }

  std::string progId() const override { return "Page.Session"; }
  const com::MemberTable& memberTable() const override;

 private:
  ValueMap contents_;
};

class Application : public com::Object {
 public:
  Application() = default;
  explicit Application(ValueMap contents) : contents_(std::move(contents)) {}
  // "ConnectionString": the catalogue database's connection string.
  Variant Contents(std::string_view name) const;
  void setContents(std::string name, Variant value) {
    contents_[std::move(name)] = std::move(value);
  }

  std::string progId() const override { return "Page.Application"; }
  const com::MemberTable& memberTable() const override;

 private:
  ValueMap contents_;
};

// What the page hands a component in OnStartPage. Holds the five objects for the page's life.
class ScriptingContext : public com::Object {
 public:
  // Fresh, empty objects for all five.
  ScriptingContext();
  ScriptingContext(std::shared_ptr<page::Request> request, std::shared_ptr<page::Response> response,
                   std::shared_ptr<page::Server> server, std::shared_ptr<page::Session> session,
                   std::shared_ptr<page::Application> application);

  const std::shared_ptr<page::Request>& Request() const { return request_; }
  const std::shared_ptr<page::Response>& Response() const { return response_; }
  const std::shared_ptr<page::Server>& Server() const { return server_; }
  const std::shared_ptr<page::Session>& Session() const { return session_; }
  const std::shared_ptr<page::Application>& Application() const { return application_; }

  std::string progId() const override { return "Page.ScriptingContext"; }
  const com::MemberTable& memberTable() const override;

 private:
  std::shared_ptr<page::Request> request_;
  std::shared_ptr<page::Response> response_;
  std::shared_ptr<page::Server> server_;
  std::shared_ptr<page::Session> session_;
  std::shared_ptr<page::Application> application_;
};

// The context inside a value passed to OnStartPage. Raises 424 "Object required" when the value
// holds no object and 13 "Type mismatch" when it holds some other object.
std::shared_ptr<ScriptingContext> contextFrom(const Variant& value);

// The page's notifications to a component it created. Each is sent only to a class that has the
// member, as the web host does; errors the member raises reach the caller.
void startPage(com::Object& component, const std::shared_ptr<ScriptingContext>& context);
void endPage(com::Object& component);

}  // namespace tarn::page
