// The page side both hosts share: building a page's scripting context from what a request
// brought, the connections and recordsets a page opens and owns, and a component created for one
// page (OnStartPage on creation, OnEndPage and release at the end). tarn-host's script runner and
// tarn-console's pages use it. Each object here serves one page on one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ado/ado.h"
#include "common/com/object.h"
#include "common/page/page.h"

namespace tarn::host {

// What a request hands the page: form fields, query-string items, server variables
// ("AUTH_USER"...) and the application's values ("ConnectionString").
struct PageInput {
  page::TextMap form, query, server;
  page::ValueMap application;
};

// A context with a fresh Response, Server and Session over the input's Request and Application.
std::shared_ptr<page::ScriptingContext> makeContext(PageInput input);

// The connections and recordsets a page opened to hand to components. The page owns them: the
// destructor closes them, recordsets first, whatever the components did with them. A failure to
// close goes to standard error, prefixed with `who`.
class PageObjects {
 public:
  explicit PageObjects(std::string who) : who_(std::move(who)) {}
  ~PageObjects();
  PageObjects(const PageObjects&) = delete;
  PageObjects& operator=(const PageObjects&) = delete;

  // Opened on the connection string; raises what Open raises (the connection is still closed
  // at the end).
  std::shared_ptr<ado::Connection> connection(const std::string& connectionString);
  // A recordset of `sql` on a connection of its own, positioned on its first row.
  std::shared_ptr<ado::Recordset> recordset(const std::string& connectionString,
                                            const std::string& sql);

 private:
  std::string who_;
  std::vector<std::shared_ptr<ado::Connection>> connections_;
  std::vector<std::shared_ptr<ado::Recordset>> recordsets_;
};

// A component created by programmatic identifier for one page. With a context, the page's
// OnStartPage is sent at creation. end() sends OnEndPage (errors it raises reach the caller) and
// releases the object; the destructor does the same for a page that ended by a failure, passing
// over an error of OnEndPage then, since the page has already failed.
class PageComponent {
 public:
  // Raises what the creation or OnStartPage raises (429 when the class cannot be created).
  PageComponent(std::string_view progId, std::shared_ptr<page::ScriptingContext> context);
  ~PageComponent();
  PageComponent(const PageComponent&) = delete;
  PageComponent& operator=(const PageComponent&) = delete;

  com::Object& object() { return *object_; }
  com::Object* operator->() { return object_.get(); }
  void end();

 private:
  std::shared_ptr<com::Object> object_;
  std::shared_ptr<page::ScriptingContext> context_;
};

// A diagnostic kept to one line: line breaks are shown as \n or \r, other control characters as
// \xHH. For standard error and access logs, where a name or a component message may hold them.
std::string oneLine(std::string_view text);

}  // namespace tarn::host
