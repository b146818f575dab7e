/*
 * Carries a page from request to end: makeContext turns the input into the objects a component
 * sees, PageObjects opens the connections and recordsets handed over as arguments, and
 * PageComponent holds one component between page start and page end. Both owning classes clean up
 * in their destructors and let no RuntimeError from a close or a page end out of there, since a
 * failure may already be under way.
 */
#include "host/page_context.h"

#include <cstdio>
#include <iostream>

#include "common/runtime/error.h"

namespace tarn::host {

using runtime::RuntimeError;

std::shared_ptr<page::ScriptingContext> makeContext(PageInput input) {
  auto request = std::make_shared<page::Request>(std::move(input.form), std::move(input.query),
                                                 std::move(input.server));
  auto application = std::make_shared<page::Application>(std::move(input.application));
  return std::make_shared<page::ScriptingContext>(request, std::make_shared<page::Response>(),
                                                  std::make_shared<page::Server>(),
                                                  std::make_shared<page::Session>(), application);
}

namespace {

// Closing what is already closed, or what a broken link cannot close, changes nothing the page
// could act on: the failure is passed over, but shown.
template <class T>
void closeQuietly(T& object, const std::string& who) {
  try {
    if (object.State() != ado::adStateClosed) object.Close();
  } catch (const RuntimeError& e) {
    std::cerr << who << ": closing " << object.progId() << ": " << oneLine(e.description()) << "\n";
  }
}

}  // namespace

PageObjects::~PageObjects() {
  // The recordsets were opened on connections in the second list, so they go first. closeQuietly
  // catches per object, so one failed close does not keep the rest open.
  for (auto& recordset : recordsets_) closeQuietly(*recordset, who_);
  for (auto& connection : connections_) closeQuietly(*connection, who_);
}

std::shared_ptr<ado::Connection> PageObjects::connection(const std::string& connectionString) {
  auto connection = std::make_shared<ado::Connection>();
  // Listed before Open, so an Open that raises still leaves the object to the destructor, where
  // the State test skips it if it is closed.
  connections_.push_back(connection);
  connection->Open(connectionString);
  return connection;
}

std::shared_ptr<ado::Recordset> PageObjects::recordset(const std::string& connectionString,
                                                       const std::string& sql) {
  auto opened = connection(connectionString);
  auto recordset = std::make_shared<ado::Recordset>();
  recordsets_.push_back(recordset);
  recordset->Open(sql, opened);
  return recordset;
}

PageComponent::PageComponent(std::string_view progId,
                             std::shared_ptr<page::ScriptingContext> context)
    : object_(com::ClassRegistry::instance().create(progId)), context_(std::move(context)) {
  // When this raises, the constructor has not finished and ~PageComponent does not run: the object
  // is released, but no page end is sent.
  if (context_) page::startPage(*object_, context_);
}

void PageComponent::end() {
  if (!object_) return;
  // Emptying object_ first makes the end a one-time event: if endPage raises, the destructor's
  // second call finds null and returns, and the local still releases the object. object() must not
  // be used afterwards.
  std::shared_ptr<com::Object> object = std::move(object_);
  if (context_) page::endPage(*object);
}

PageComponent::~PageComponent() {
  // The page failed before it ended; its own failure is the one reported.
  runtime::passOver([&] { end(); });
}

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, the UTF-8 byte 0xC3 would be -61 and pass for a control character
    // below 0x20; unsigned it is 195 and is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace tarn::host
