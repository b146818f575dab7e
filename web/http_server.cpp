#include "web/http_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <map>
#include <mutex>
#include <optional>

namespace tarn::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using beast::error_code;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string str(beast::string_view text) {
  return std::string(text.data(), text.size());
}

// Reads one request into an HttpRequest and keeps no more of it than the limits allow: the
// target and every field are checked as they come, the body is counted after the chunked
// encoding is taken off, and a limit passed sets the status to answer with.
class RequestParser final : public http::basic_parser<true> {
 public:
  RequestParser(const HttpLimits& limits, HttpRequest& request)
      : limits_(limits), request_(request) {
    header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    body_limit(limits.bodyBytes);
  }
  int refused = 0;

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int,
                       error_code& ec) override {
    if (target.size() > limits_.targetBytes) {
      refused = 414;
      ec = http::error::header_limit;
      return;
    }
    request_.method = str(method);
    request_.target = str(target);
  }
  void on_response_impl(int, beast::string_view, int, error_code& ec) override {
    ec = http::error::bad_version;
  }
  void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                     error_code& ec) override {
    if (request_.headers.size() >= limits_.headerFields) {
      refused = 431;
      ec = http::error::header_limit;
      return;
    }
    request_.headers.emplace_back(str(name), str(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    // The parser has checked a given length against the limit already.
    if (length) request_.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override {
    return append(body, ec);
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return append(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t append(beast::string_view body, error_code& ec) {
    if (request_.body.size() + body.size() > limits_.bodyBytes) {
      refused = 413;
      ec = http::error::body_limit;
      return 0;
    }
    request_.body.append(body.data(), body.size());
    return body.size();
  }

  const HttpLimits& limits_;
  HttpRequest& request_;
};

// The status a failed read is answered with; 0: the connection is closed without an answer
// (the client went, or sent nothing in time).
int statusFor(const error_code& ec, const RequestParser& parser, bool anyBytes) {
  if (parser.refused != 0) return parser.refused;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec == beast::error::timeout) return anyBytes ? 408 : 0;
  if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return 400;
  return 0;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (sameNoCase(n, name)) return v;
  return {};
}

bool HttpRequest::has(std::string_view name) const {
  for (const auto& item : headers)
    if (sameNoCase(item.first, name)) return true;
  return false;
}

struct HttpServer::Impl {
  Impl(HttpLimits l, Handler h, Classifier c, Refusal r)
      : limits(l),
        handler(std::move(h)),
        heavy(std::move(c)),
        refusal(std::move(r)),
        acceptor(io),
        workers(l.workers),
        heavyWorkers(l.heavyWorkers) {}

  template <class Stream>
  class Connection;
  void accept();
  bool admit(const std::string& address);
  void release(const std::string& address);

  // Declared before the io context: connections still queued in it at its end count themselves
  // out here.
  HttpLimits limits;
  Handler handler;
  Classifier heavy;
  Refusal refusal;
  std::mutex countMutex;
  std::map<std::string, std::size_t> perAddress;
  std::atomic<std::size_t> open{0};

  net::io_context io{1};
  std::optional<ssl::context> tls;  // set: every connection speaks TLS
  tcp::acceptor acceptor;
  // Declared last: joined first, while the io context they post their answers to still stands.
  net::thread_pool workers;
  net::thread_pool heavyWorkers;
};

// One connection, plain or over TLS (Stream); lives as long as an operation of it is pending.
template <class Stream>
class HttpServer::Impl::Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  template <class... StreamArgs>
  Connection(Impl& server, std::string address, StreamArgs&&... streamArgs)
      : server_(server),
        stream_(std::forward<StreamArgs>(streamArgs)...),
        buffer_(server.limits.headerBytes + 4096),
        timer_(server.io),
        address_(std::move(address)) {}
  ~Connection() { server_.release(address_); }

  void start() {
    if constexpr (kTls) {
      // The handshake counts as part of the first request's head.
      lowest().expires_after(limits().headerTime);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code ec) {
                                if (ec) return self->close();
                                self->readHead();
                              });
    } else {
      readHead();
    }
  }

 private:
  const HttpLimits& limits() const { return server_.limits; }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void readHead() {
    request_ = HttpRequest{};
    request_.remoteAddress = address_;
    request_.tls = kTls;
    parser_.emplace(limits(), request_);
    lowest().expires_after(limits().headerTime);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](error_code ec, std::size_t n) { self->onHead(ec, n); });
  }

  void onHead(error_code ec, std::size_t n) {
    if (ec) return fail(ec, n > 0 || buffer_.size() > 0);
    if (parser_->is_done()) return dispatch();
    lowest().expires_after(limits().bodyTime);
    if (sameNoCase(request_.header("Expect"), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(stream_, net::buffer(kContinue),
                       [self = this->shared_from_this()](error_code ec, std::size_t) {
                         if (ec) return self->close();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, std::size_t) {
                       if (ec) return self->fail(ec, true);
                       self->dispatch();
                     });
  }

  void fail(const error_code& ec, bool anyBytes) {
    const int status = statusFor(ec, *parser_, anyBytes);
    if (status == 0) return close();
    respond(server_.refusal(status, request_), true);
  }

  // The handler runs on a worker; its answer comes back to the network thread.
  void dispatch() {
    lowest().expires_never();
    keepAlive_ = parser_->keep_alive();
    net::thread_pool& pool =
        server_.heavy && server_.heavy(request_) ? server_.heavyWorkers : server_.workers;
    net::post(pool, [self = this->shared_from_this()]() mutable {
      HttpAnswer answer;
      try {
        answer = self->server_.handler(self->request_);
      } catch (...) {
        answer = HttpAnswer{};
        answer.response.status = 500;
      }
      Impl& server = self->server_;
      net::post(server.io, [self = std::move(self), answer = std::move(answer)]() mutable {
        self->onAnswer(std::move(answer));
      });
    });
  }

  void onAnswer(HttpAnswer answer) {
    if (answer.park) {
      // Resumed or timed out, it runs again once; a timer of its own, so that the connection's
      // timer is free for the waits that follow.
      auto once = std::make_shared<std::atomic<bool>>(false);
      if (answer.after.count() > 0) {
        auto timer = std::make_shared<net::steady_timer>(server_.io, answer.after);
        timer->async_wait([self = this->shared_from_this(), once, timer](error_code) {
          if (!once->exchange(true)) self->dispatch();
        });
      }
      answer.park([self = this->shared_from_this(), once] {
        if (once->exchange(true)) return;
        net::post(self->server_.io, [self] { self->dispatch(); });
      });
      return;
    }
    if (answer.after.count() <= 0) return due(std::move(answer));
    timer_.expires_after(answer.after);
    timer_.async_wait(
        [self = this->shared_from_this(), answer = std::move(answer)](error_code ec) mutable {
          if (ec) return self->close();
          self->due(std::move(answer));
        });
  }

  void due(HttpAnswer answer) {
    if (answer.again) return dispatch();
    respond(answer.response, !keepAlive_);
  }

  void respond(const HttpResponse& page, bool closeAfter) {
    closeAfter_ = closeAfter;
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(page.status));
    for (const auto& [name, value] : page.headers) response_.insert(name, value);
    response_.body() = page.body;
    response_.keep_alive(!closeAfter);
    response_.prepare_payload();
    lowest().expires_after(limits().writeTime);
    http::async_write(stream_, response_,
                      [self = this->shared_from_this()](error_code ec, std::size_t) {
                        if (ec) return self->close();
                        if (self->closeAfter_) return self->linger();
                        self->readHead();
                      });
  }

  // After an answer that ends the connection: no more is sent, and what the client still sends
  // is read and dropped for a moment, so that closing does not reset the answer away before the
  // client has read it.
  void linger() {
    error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    lowest().expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(scrap_),
                            [self = this->shared_from_this()](error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > (1u << 20)) return self->close();
                              self->drain();
                            });
  }

  void close() {
    error_code ignored;
    timer_.cancel();
    lowest().socket().close(ignored);
  }

  Impl& server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  net::steady_timer timer_;
  std::string address_;
  HttpRequest request_;
  std::optional<RequestParser> parser_;
  http::response<http::string_body> response_;
  bool keepAlive_ = false;
  bool closeAfter_ = false;
  std::size_t drained_ = 0;
  char scrap_[4096];
};

bool HttpServer::Impl::admit(const std::string& address) {
  std::lock_guard lock(countMutex);
  std::size_t& mine = perAddress[address];
  const bool proxy = !limits.proxyAddress.empty() && address == limits.proxyAddress;
  if (open >= limits.connections || (!proxy && mine >= limits.connectionsPerAddress)) {
    if (mine == 0) perAddress.erase(address);
    return false;
  }
  ++mine;
  ++open;
  return true;
}

void HttpServer::Impl::release(const std::string& address) {
  std::lock_guard lock(countMutex);
  if (const auto it = perAddress.find(address); it != perAddress.end() && --it->second == 0)
    perAddress.erase(it);
  --open;
}

void HttpServer::Impl::accept() {
  acceptor.async_accept(io, [this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or the like: try again in a moment rather than spin.
      auto pause = std::make_shared<net::steady_timer>(io, std::chrono::milliseconds(100));
      pause->async_wait([this, pause](error_code) { accept(); });
      return;
    }
    error_code noPeer;
    const auto peer = socket.remote_endpoint(noPeer);
    std::string address = noPeer ? std::string("-") : peer.address().to_string();
    if (admit(address)) {
      socket.set_option(tcp::no_delay(true), noPeer);  // head and body leave as one answer
      if (tls)
        std::make_shared<Connection<TlsStream>>(*this, std::move(address), std::move(socket), *tls)
            ->start();
      else
        std::make_shared<Connection<PlainStream>>(*this, std::move(address), std::move(socket))
            ->start();
    } else {
      socket.close(noPeer);  // over a connection limit: not worth an answer
    }
    accept();
  });
}

HttpServer::HttpServer(HttpLimits limits, Handler handler, Classifier heavy, Refusal refusal)
    : impl_(std::make_shared<Impl>(limits, std::move(handler), std::move(heavy),
                                   std::move(refusal))) {}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& address, int port) {
  error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) return 0;
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.close(ec);
    return 0;
  }
  return acceptor.local_endpoint().port();
}

std::string HttpServer::useTls(const std::string& certificateFile, const std::string& keyFile) {
  try {
    ssl::context context(ssl::context::tls_server);
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                        ssl::context::single_dh_use);
    context.use_certificate_chain_file(certificateFile);
    context.use_private_key_file(keyFile, ssl::context::pem);
    impl_->tls.emplace(std::move(context));
    return {};
  } catch (const boost::system::system_error& e) {
    return e.what();
  }
}

void HttpServer::run() {
  impl_->accept();
  impl_->io.run();
}

void HttpServer::stop() {
  net::post(impl_->io, [impl = impl_.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->io.stop();
  });
}

std::size_t HttpServer::openConnections() const {
  return impl_->open;
}

}  // namespace tarn::web
