// The pages of tarn-console, apart from HTTP: each takes what a request brought (method, path,
// fields, the logged-in user) and gives the page to send. Every page creates the components it
// needs by programmatic identifier, hands them a page context and calls their members by name,
// so each request has its own objects and connections. Called from many threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/page/page.h"
#include "host/page_context.h"

namespace tarn::web {

struct Settings {
  std::string connectionString = "DSN=VELMTARN";  // the application value "ConnectionString"
  // The Velm database the copies read: a setting of the host, never a field a page posts, so a
  // console user cannot make the server open (or create) a database of their choosing.
  std::string velmConnectionString = "DSN=VELMDB";
  std::string usersFile;
  // The hive keys /service may keep the service handle under; a posted key is one of these.
  std::vector<std::string> serviceKeys{"Software\\Corvane\\Tarn"};
  std::string staticFolder;  // images and jscripts.js
};

struct WebRequest {
  std::string method;  // "GET" or "POST"
  std::string path;    // decoded, without the query
  page::TextMap form, query;
  std::string user;  // the logged-in name, empty before login
  std::string remoteAddress;
  // The same for every run of one request (one that waited for a turn runs again), and for no
  // other request in flight.
  const void* key = nullptr;
};

struct WebResponse {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Not zero: the page cannot be made yet (its turn is not due) and the request is to be served
  // again after this wait; the host waits without holding a thread.
  std::chrono::milliseconds retryAfter{0};
  // Set: the page cannot be made yet, and the request is to be served again once the function
  // given to `park` is called, or after retryAfter when that is not zero; the host waits without
  // holding a thread.
  std::function<void(std::function<void()> resume)> park;
};

class Console {
 public:
  explicit Console(Settings settings) : settings_(std::move(settings)) {}
  const Settings& settings() const { return settings_; }

  // Every address but /login and /logout, for a logged-in user; 404 for anything else.
  WebResponse serve(const WebRequest& request) const;

  // The page input of a request: its fields, AUTH_USER and the other server variables, and the
  // application's ConnectionString.
  host::PageInput pageInput(const WebRequest& request) const;

 private:
  WebResponse startPage() const;
  WebResponse formPage(const WebRequest& request, const std::string& method) const;
  WebResponse reportPage(const WebRequest& request) const;
  WebResponse groupsPage(const WebRequest& request) const;
  WebResponse velmPage(const WebRequest& request) const;
  WebResponse importPage(const WebRequest& request) const;
  WebResponse servicePage(const WebRequest& request) const;
  WebResponse staticFile(const std::string& name) const;

  Settings settings_;
};

// A page of the console's own with status 200, or another status.
WebResponse htmlPage(const std::string& title, const std::string& body, int status = 200);
// A failure text shown as text, never as markup.
std::string failureText(const std::string& text);

}  // namespace tarn::web
