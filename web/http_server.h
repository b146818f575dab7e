// tarn-console's HTTP transport on Boost.Beast: one network thread that reads and writes every
// connection without blocking, and pools of workers that run the handler on whole requests. Every
// limit is enforced while reading: the request line, the header's size and field count, the body
// (chunked or not) and the time a client takes; a client over a limit gets its status and the
// connection is closed. Waiting is a timer on the network thread, never a worker held asleep.
// Built by WebServer (web/server.h); the tests start it on a free port.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::web {

struct HttpLimits {
  std::size_t targetBytes = 4096;       // the request target
  std::size_t headerBytes = 16 * 1024;  // request line and header lines together
  std::size_t headerFields = 64;        // header lines (and trailer lines) of one request
  // After the chunked encoding is taken off: the console's largest form (a report's fields posted
  // again for its next page) is a few KiB; a value list pasted into a field may be more.
  std::size_t bodyBytes = 64 * 1024;
  std::size_t connections = 4096;  // open at once, in all
  std::size_t connectionsPerAddress = 64;
  // An address held only to the total: a proxy in front, whose connections carry many clients.
  std::string proxyAddress;
  // A request's head must have come in whole within headerTime of the connection's opening or of
  // its last answer (this is also the idle time of a kept-alive connection); its body within
  // bodyTime after that; an answer must have been taken by the client within writeTime.
  std::chrono::milliseconds headerTime{10000};
  std::chrono::milliseconds bodyTime{30000};
  std::chrono::milliseconds writeTime{30000};
  std::size_t workers = 8;       // run the pages
  std::size_t heavyWorkers = 2;  // run what the classifier marks heavy (password checks)
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query, not decoded
  HttpHeaders headers;
  std::string body;
  std::string remoteAddress;
  bool tls = false;  // came over TLS
  // The value of the first header line named `name` (any case); empty when there is none.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;
};

// What the handler decided: `response` is sent once `after` has passed; or, with `again`, the
// handler runs again on the same request once `after` has passed (a turn that is not yet due).
// Neither wait holds a worker.
struct HttpAnswer {
  HttpResponse response;
  std::chrono::milliseconds after{0};
  bool again = false;
  // Set: the handler runs again on the same request once the function `park` is given has been
  // called (from any thread), or once `after` has passed when it is not zero, whichever comes
  // first; nothing is held meanwhile. For a turn another request hands on when it is done.
  std::function<void(std::function<void()> resume)> park;
};

class HttpServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;
  // True for a request that goes to the heavy workers.
  using Classifier = std::function<bool(const HttpRequest&)>;
  // The page for a request refused by a limit before it reached the handler (status 400, 408,
  // 413, 414 or 431), and the access-log line for it. Called on the network thread.
  using Refusal = std::function<HttpResponse(int status, const HttpRequest& partial)>;

  HttpServer(HttpLimits limits, Handler handler, Classifier heavy, Refusal refusal);
  ~HttpServer();

  // Binds and listens; returns the port (the free one taken for port 0), or 0 when it cannot.
  int bind(const std::string& address, int port);
  // Every connection speaks TLS with this certificate (chain) and key, PEM files; call before
  // run(). Returns why they cannot be used, or an empty text.
  std::string useTls(const std::string& certificateFile, const std::string& keyFile);
  // Serves on the calling thread until stop().
  void run();
  // From any thread: stops accepting, ends the connections and lets run() return.
  void stop();

  // Open connections now (for tests and the log).
  std::size_t openConnections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarn::web
