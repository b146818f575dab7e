// tarn-console's HTTP side: the login, the session cookie and the form token in front of every
// page, the access log, and the pool of threads that serves requests on cpp-httplib. Built by
// tarn-console's main; the field parser is separate so that it can be tested alone.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/page/page.h"
#include "web/pages.h"

namespace tarn::web {

// The fields of an application/x-www-form-urlencoded text (a body or a query): "+" is a blank,
// %XX a byte. A name given twice keeps both values joined by ", ", as the page host shows them.
page::TextMap parseFields(std::string_view text);

struct ServerOptions {
  std::string address = "127.0.0.1";
  int port = 8080;  // 0: any free port
  std::size_t threads = 8;
};

// Serves until stop() is called from another thread (or a signal handler's thread). `onListening`
// receives the port once the socket is bound. Returns false when the address cannot be bound.
class WebServer {
 public:
  WebServer(Settings settings, ServerOptions options);
  ~WebServer();
  bool run(const std::function<void(int port)>& onListening);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::web
