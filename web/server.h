// tarn-console's HTTP side: the checks in front of every page (the Host the console answers to,
// the origin of a form, the form's type), the login with its slowing and locking, the session
// cookie and the form token, the users file watched for changes, and the access log; served by
// the transport in web/http_server.h. Built by tarn-console's main and by the tests; the field
// parser is separate so that it can be tested alone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/page/page.h"
#include "web/http_server.h"
#include "web/pages.h"

namespace tarn::web {

// The fields of an application/x-www-form-urlencoded text (a body or a query): "+" is a blank,
// %XX a byte. A name given twice keeps both values joined by ", ", as the page host shows them.
page::TextMap parseFields(std::string_view text);

// True for the Host header of a request the console answers: an address literal (a name a
// browser was sent here by must be one of `names`; an address cannot be rebound), "localhost",
// or one of `names`, each with any port or none.
bool hostAllowed(std::string_view host, const std::vector<std::string>& names);

struct ServerOptions {
  std::string address = "127.0.0.1";
  int port = 8080;                       // 0: any free port
  std::vector<std::string> serverNames;  // the names a proxy or the users reach the console by
  // The address a TLS proxy in front connects from: its X-Forwarded-Proto https marks the
  // session cookie Secure.
  std::string proxyAddress;
  // PEM files: set, the console speaks only TLS, and its session cookie is Secure.
  std::string tlsCertificate, tlsKey;
  std::chrono::seconds sessionLifetime{8 * 3600};
  std::chrono::seconds sessionIdle{30 * 60};
  std::chrono::milliseconds loginDelayStep{1000};  // each recent failure adds this to the wait
  HttpLimits limits;
};

// Serves until stop() is called from another thread (or a signal handler's thread). `onListening`
// receives the port once the socket is bound. Returns false when the address cannot be bound.
class WebServer {
 public:
  WebServer(Settings settings, ServerOptions options);
  ~WebServer();
  bool run(const std::function<void(int port)>& onListening);
  void stop();
  // Reads the users file again and ends the sessions of changed and removed users (SIGHUP).
  void reloadUsers();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::web
