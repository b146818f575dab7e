// The console's HTTP transport against clients that try to hold it: floods of header lines,
// bodies larger than the limit (chunked or not), clients that send a byte now and then, more
// connections than an address may have, and waits that must not hold a worker.
#include "web/http_server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/raw_http.h"
#include "tests/support/temp_folder.h"

namespace tarn::web {
namespace {

using namespace std::chrono_literals;
using test::RawHttp;

// A server on a free port whose handler answers with the request's body length, or waits:
// /wait answers after two seconds, /again comes back twice before it answers, /park waits till
// the test resumes it, /lapse is never resumed and runs again after its wait.
class Transport {
 public:
  explicit Transport(HttpLimits limits, const std::string& certificate = {},
                     const std::string& key = {}) {
    server_ = std::make_unique<HttpServer>(
        limits,
        [this](const HttpRequest& request) {
          ++handled;
          HttpAnswer answer;
          answer.response.body =
              "body " + std::to_string(request.body.size()) + (request.tls ? " over TLS" : "");
          if (request.target == "/wait") answer.after = 2s;
          if (request.target == "/park" && ++parkCalls == 1) {
            answer.park = [this](std::function<void()> resume) {
              std::lock_guard lock(parkMutex);
              parked = std::move(resume);
            };
          }
          if (request.target == "/lapse" && ++lapseCalls == 1) {
            answer.park = [](std::function<void()>) {};  // never resumed
            answer.after = 200ms;
          }
          if (request.target == "/again" && ++againCalls < 3) {
            answer.again = true;
            answer.after = 100ms;
          }
          return answer;
        },
        nullptr,
        [](int status, const HttpRequest&) {
          HttpResponse refused;
          refused.status = status;
          refused.body = "refused";
          return refused;
        });
    if (!certificate.empty()) tlsFailure = server_->useTls(certificate, key);
    port = server_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~Transport() {
    server_->stop();
    thread_.join();
  }
  std::size_t open() const { return server_->openConnections(); }

  int port = 0;
  std::string tlsFailure;
  std::atomic<int> handled{0}, againCalls{0}, parkCalls{0}, lapseCalls{0};
  std::mutex parkMutex;
  std::function<void()> parked;  // resumes the request parked on /park

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

HttpLimits small() {
  HttpLimits limits;
  limits.targetBytes = 1024;
  limits.headerBytes = 4096;
  limits.headerFields = 20;
  limits.bodyBytes = 64 * 1024;
  limits.workers = 1;
  limits.heavyWorkers = 1;
  return limits;
}

const std::string kHead = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";

TEST(HttpTransport, HeadersOverTheLimitsAreRefusedBeforeTheyAreAllSent) {
  Transport server(small());
  struct Case {
    const char* what;
    std::string line;  // sent again and again after the head
    int status;
  };
  const Case cases[] = {
      {"many short lines", "X-A: b\r\n", 431},
      {"one endless line", "X-Long: " + std::string(1000, 'a'), 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttp client(server.port);
    ASSERT_TRUE(client.send(kHead));
    // Two million lines would be 16 MB: the answer comes long before.
    std::size_t sent = 0;
    while (sent < (16u << 20) && !client.readable() && client.send(c.line, 1s))
      sent += c.line.size();
    EXPECT_LT(sent, 1u << 20) << "the server went on reading";
    const std::string answer = client.readAnswer();
    EXPECT_EQ(RawHttp::status(answer), c.status) << answer.substr(0, 200);
  }
  RawHttp target(server.port);
  ASSERT_TRUE(target.send("GET /" + std::string(2000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(RawHttp::status(target.readAnswer()), 414);
  EXPECT_EQ(server.handled, 0);
}

TEST(HttpTransport, ABodyOverTheLimitIsRefusedWhileItComesChunkedOrNot) {
  Transport server(small());
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    RawHttp client(server.port);
    ASSERT_TRUE(client.send(
        "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
        std::string(chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: 300000000\r\n") +
        "\r\n"));
    const std::string piece(8192, 'x');
    const std::string chunk = chunked ? "2000\r\n" + piece + "\r\n" : piece;
    std::size_t sent = 0;
    while (sent < (300u << 20) && !client.readable() && client.send(chunk, 1s))
      sent += chunk.size();
    EXPECT_LT(sent, 4u << 20) << "the server went on reading";
    EXPECT_EQ(RawHttp::status(client.readAnswer()), 413);
  }
  // Within the limit, chunked or not, the body reaches the handler whole.
  RawHttp chunked(server.port);
  ASSERT_TRUE(
      chunked.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                   "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
  EXPECT_EQ(RawHttp::body(chunked.readAnswer()), "body 5");
  EXPECT_EQ(server.handled, 1);
}

// A request that cannot be read one way only is refused, and nothing of it reaches the handler.
TEST(HttpTransport, MalformedRequestsAreRefused) {
  Transport server(small());
  const char* cases[] = {
      "G@T / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
  };
  for (const char* request : cases) {
    RawHttp client(server.port);
    ASSERT_TRUE(client.send(request));
    const std::string answer = client.readAnswer(3s);
    EXPECT_EQ(RawHttp::status(answer), 400) << request << "\n" << answer.substr(0, 100);
  }
  EXPECT_EQ(server.handled, 0);
}

TEST(HttpTransport, AClientThatSendsItsHeadSlowlyIsClosed) {
  HttpLimits limits = small();
  limits.headerTime = 500ms;
  Transport server(limits);
  RawHttp slow(server.port);
  // One byte every 100 ms would take 4 s for this head; the server closes it first.
  const std::string head = kHead + std::string(40 - kHead.size() % 40, 'x');
  std::size_t sent = 0;
  while (sent < head.size() && !slow.readable() && slow.send(head.substr(sent, 1))) {
    ++sent;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(sent, head.size());
  slow.readAll(2s);
  EXPECT_TRUE(slow.closed());
  EXPECT_EQ(server.handled, 0);
}

TEST(HttpTransport, AnAddressHasSoManyConnectionsAndNoMore) {
  HttpLimits limits = small();
  limits.connectionsPerAddress = 4;
  Transport server(limits);
  std::vector<std::unique_ptr<RawHttp>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawHttp>(server.port, "127.0.0.2"));
  RawHttp extra(server.port, "127.0.0.2");
  extra.send(kHead + "\r\n");
  EXPECT_EQ(extra.readAll(2s), "");
  EXPECT_TRUE(extra.closed()) << "a fifth connection from one address is closed";
  // Another address is served as ever, and the four held connections still are.
  RawHttp other(server.port, "127.0.0.3");
  ASSERT_TRUE(other.send(kHead + "\r\n"));
  EXPECT_EQ(RawHttp::status(other.readAnswer()), 200);
  ASSERT_TRUE(held[0]->send(kHead + "\r\n"));
  EXPECT_EQ(RawHttp::status(held[0]->readAnswer()), 200);
}

TEST(HttpTransport, AProxyIsHeldToTheTotalOnly) {
  HttpLimits limits = small();
  limits.connectionsPerAddress = 2;
  limits.connections = 6;
  limits.proxyAddress = "127.0.0.7";
  Transport server(limits);
  std::vector<std::unique_ptr<RawHttp>> held;
  for (int i = 0; i < 6; ++i) held.push_back(std::make_unique<RawHttp>(server.port, "127.0.0.7"));
  for (auto& h : held) {
    ASSERT_TRUE(h->send(kHead + "\r\n"));
    EXPECT_EQ(RawHttp::status(h->readAnswer()), 200);
  }
  RawHttp seventh(server.port, "127.0.0.7");
  seventh.send(kHead + "\r\n");
  EXPECT_EQ(seventh.readAll(2s), "");
  EXPECT_TRUE(seventh.closed()) << "the total holds for the proxy too";
}

TEST(HttpTransport, WaitingAnswersHoldNoWorker) {
  Transport server(small());  // one worker
  std::vector<std::unique_ptr<RawHttp>> waiting;
  for (int i = 0; i < 20; ++i) {
    waiting.push_back(std::make_unique<RawHttp>(server.port));
    ASSERT_TRUE(waiting.back()->send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  RawHttp again(server.port);
  ASSERT_TRUE(again.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n"));
  RawHttp parked(server.port);
  ASSERT_TRUE(parked.send("GET /park HTTP/1.1\r\nHost: x\r\n\r\n"));
  RawHttp fast(server.port);
  ASSERT_TRUE(fast.send(kHead + "\r\n"));
  EXPECT_EQ(RawHttp::status(fast.readAnswer()), 200);
  // The quick request was answered while all twenty waits were still running.
  int answeredBefore = 0;
  for (auto& w : waiting) answeredBefore += w->readable() ? 1 : 0;
  EXPECT_EQ(answeredBefore, 0);
  for (auto& w : waiting) EXPECT_EQ(RawHttp::status(w->readAnswer()), 200);
  EXPECT_EQ(RawHttp::status(again.readAnswer()), 200);
  EXPECT_EQ(server.againCalls, 3) << "run again till its turn came";

  // A parked request runs again once resumed, from another thread, and not before.
  EXPECT_FALSE(parked.readable());
  std::function<void()> resume;
  {
    std::lock_guard lock(server.parkMutex);
    resume = std::move(server.parked);
  }
  ASSERT_TRUE(resume);
  std::thread([resume] { resume(); }).join();
  EXPECT_EQ(RawHttp::status(parked.readAnswer()), 200);
  EXPECT_EQ(server.parkCalls, 2);
  RawHttp lapsed(server.port);
  ASSERT_TRUE(lapsed.send("GET /lapse HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(RawHttp::status(lapsed.readAnswer()), 200);
  EXPECT_EQ(server.lapseCalls, 2);
}

// With a certificate every connection speaks TLS: a request over TLS is served and marked so, a
// plain one gets nothing; a key that does not fit is refused before serving.
TEST(HttpTransport, ServesOverTlsOnly) {
  test::TempFolder folder;
  const std::string cert = folder.file("cert.pem"), key = folder.file("key.pem");
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
      " -keyout " +
      test::shellWord(key) + " -out " + test::shellWord(cert) + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Transport server(small(), cert, key);
  ASSERT_EQ(server.tlsFailure, "");

  RawHttp tcp(server.port);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* tls = SSL_new(context);
  SSL_set_fd(tls, tcp.fd());
  ASSERT_EQ(SSL_connect(tls), 1);
  const std::string request = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
  ASSERT_EQ(SSL_write(tls, request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  std::string answer;
  char chunk[4096];
  while (answer.find("over TLS") == std::string::npos) {
    const int n = SSL_read(tls, chunk, sizeof chunk);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  SSL_free(tls);
  SSL_CTX_free(context);
  EXPECT_EQ(RawHttp::status(answer), 200);
  EXPECT_EQ(RawHttp::body(answer), "body 3 over TLS");

  RawHttp plain(server.port);
  plain.send(kHead + "\r\n");
  EXPECT_EQ(RawHttp::status(plain.readAll(3s)), 0);
  EXPECT_EQ(server.handled, 1);

  Transport wrongKey(small(), cert, cert);
  EXPECT_NE(wrongKey.tlsFailure, "");
}

}  // namespace
}  // namespace tarn::web
