/*
 * Answers the console's HTTP requests. GET and POST requests share one handler: Impl::handle
 * builds a WebRequest, checks the origin of a POST, then the session, then the form token, and
 * passes what remains to Console::serve. Impl::send writes the answer and Impl::log records it.
 * The pool's threads share one Impl, so its session store, throttle and log each take their own
 * lock. run() binds first, reports the port and then blocks while serving.
 */
#include "web/server.h"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/runtime/error.h"
#include "host/page_context.h"
#include "web/html.h"
#include "web/sessions.h"
#include "web/users.h"

namespace tarn::web {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and no further. In "a%2Fb" the digits 2 and
// 15 make 2 * 16 + 15 = 47, which is "/". A "%" without two hex digits after it is kept, so "100%"
// comes out unchanged.
std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
               hexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  // gmtime_r fills this call's own tm; gmtime's shared one could be overwritten by another request
  // thread. The text is 20 characters, well within the buffer.
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string loginPage(const std::string& message) {
  std::string body;
  if (!message.empty()) body += failureText(message);
  body +=
      "<form method=post action=\"/login\"><p><label>User <input type=text name=user "
      "autocomplete=username autofocus></label></p><p><label>Password <input type=password "
      "name=password autocomplete=current-password></label></p>"
      "<p><button type=submit>Log in</button></p></form>";
  return consolePage("Log in", body, false);
}

}  // namespace

// Splits before decoding, so a %26 or %3D inside a value does not cut it. "a=1&&b&a=2" gives a the
// value "1, 2" and b an empty one; the empty item is skipped.
page::TextMap parseFields(std::string_view text) {
  page::TextMap fields;
  while (!text.empty()) {
    // On the last item find returns npos, and the two std::min calls then take the whole rest and
    // keep remove_prefix within the text.
    const std::size_t amp = std::min(text.find('&'), text.size());
    const std::string_view item = text.substr(0, amp);
    text.remove_prefix(std::min(amp + 1, text.size()));
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    std::string name = decode(item.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decode(item.substr(eq + 1));
    const auto it = fields.find(name);
    if (it == fields.end())
      fields.emplace(std::move(name), std::move(value));
    else
      it->second += ", " + value;
  }
  return fields;
}

// Lives as long as the WebServer and is used by all request threads. Sessions are held in memory
// for eight hours, so a restart logs everyone out.
struct WebServer::Impl {
  Impl(Settings s, ServerOptions o)
      : console(std::move(s)), options(o), sessions(std::chrono::hours(8)) {}

  Console console;
  ServerOptions options;
  SessionStore sessions;
  LoginThrottle throttle;
  httplib::Server http;
  std::mutex logMutex;

  // The line is built before the lock is taken, so threads wait for one another only while
  // writing, and whole lines stay unmixed.
  void log(const std::string& user, const httplib::Request& req, int status,
           std::chrono::steady_clock::duration took) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    const std::string line = utcNow() + " " + (user.empty() ? "-" : host::oneLine(user)) + " " +
                             host::oneLine(req.method) + " " + host::oneLine(req.path) + " " +
                             std::to_string(status) + " " + std::to_string(ms) + "ms\n";
    std::lock_guard lock(logMutex);
    std::cerr << line << std::flush;
  }

  static void send(httplib::Response& res, const WebResponse& page) {
    res.status = page.status;
    for (const auto& [name, value] : page.headers) res.set_header(name.c_str(), value);
    // Pages can carry the session's form token, so no cache may keep them. The headers below go on
    // every answer, redirects and failures included.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                   "frame-ancestors 'none'; form-action 'self'");
    res.set_content(page.body, page.contentType.c_str());
  }

  // Status 303 makes the browser fetch the target with GET, so the password posted to /login is
  // not sent on to the next page.
  static WebResponse redirect(const std::string& to) {
    WebResponse page;
    page.status = 303;
    page.headers.emplace_back("Location", to);
    page.body = "<a href=\"" + escape(to) + "\">" + escape(to) + "</a>";
    return page;
  }

  // Sets `user` as soon as it is known, so that the caller can log the name even when a later step
  // throws. It stays empty when the request is refused before that or the login fails.
  WebResponse handle(const httplib::Request& req, std::string& user) {
    WebRequest request;
    request.method = req.method;
    request.path = req.path;
    request.remoteAddress = req.remote_addr;
    if (const std::size_t q = req.target.find('?'); q != std::string::npos)
      request.query = parseFields(std::string_view(req.target).substr(q + 1));
    if (req.method == "POST") request.form = parseFields(req.body);

    const bool post = req.method == "POST";
    // Stands ahead of the /login branch because the login form has no session token yet; its
    // origin is checked all the same.
    if (post && !originAllowed(req.get_header_value("Origin"), req.has_header("Origin"),
                               req.get_header_value("Host"))) {
      WebResponse page;
      page.status = 403;
      page.body =
          consolePage("Refused", failureText("This form was not sent from this console."), false);
      return page;
    }

    // Must precede the session lookup: otherwise a visitor without a session would be redirected
    // from /login to /login.
    if (request.path == "/login") {
      if (!post) return {200, "text/html; charset=utf-8", loginPage(""), {}};
      return login(request, user);
    }

    const std::string id = cookieValue(req.get_header_value("Cookie"), kSessionCookie);
    // The store hands out a copy, so the session stays usable below even if another thread closes
    // it meanwhile.
    const auto session = id.empty() ? std::nullopt : sessions.find(id);
    if (!session) return redirect("/login");
    user = session->user;
    request.user = session->user;

    if (post) {
      const auto token = request.form.find(kTokenField);
      if (token == request.form.end() || !sameSecret(token->second, session->token)) {
        WebResponse page =
            htmlPage("Refused",
                     failureText("This form did not come from this session's pages. Open the "
                                 "page again and send it from there."),
                     403);
        page.body = insertToken(page.body, session->token);
        return page;
      }
      // Removed once checked, so that the console's pages do not see it among their own fields.
      request.form.erase(token);
    }

    // A GET only shows the button. Ending the session takes a POST, which has passed the token
    // check above.
    if (request.path == "/logout") {
      if (!post)
        return finish(htmlPage("Log out",
                               "<form method=post action=\"/logout\"><button "
                               "type=submit>Log out</button></form>"),
                      *session);
      sessions.close(id);
      WebResponse page = redirect("/login");
      page.headers.emplace_back("Set-Cookie", expiredSessionCookie());
      return page;
    }

    WebResponse page;
    // A RuntimeError becomes a 500 page for the logged-in user; exceptions not caught here go up
    // to the handler in run().
    try {
      page = console.serve(request);
    } catch (const runtime::RuntimeError& e) {
      page = htmlPage("Failure", failureText(runtime::errorText(e)), 500);
    }
    return finish(std::move(page), *session);
  }

  // rfind from position 0 is a prefix test: "text/html; charset=utf-8" matches, while other
  // content types keep their body untouched.
  static WebResponse finish(WebResponse page, const Session& session) {
    if (page.contentType.rfind("text/html", 0) == 0)
      page.body = insertToken(page.body, session.token);
    return page;
  }

  // A missing field counts as empty, and an empty name fails validUserName before the users file
  // is read.
  WebResponse login(const WebRequest& request, std::string& user) {
    const std::string name = request.form.count("user") ? request.form.at("user") : "";
    const std::string password = request.form.count("password") ? request.form.at("password") : "";
    bool valid = false;
    try {
      valid = validUserName(name) && checkPassword(console.settings().usersFile, name, password);
    } catch (const UsersError& e) {
      std::cerr << "tarn-console: " << host::oneLine(e.what()) << "\n";
    }
    if (!valid) {
      // Counted before the delay is asked for, so a first failure already waits one second and a
      // fourth in a row four.
      throttle.failed(name, request.remoteAddress);
      std::this_thread::sleep_for(throttle.delayFor(name, request.remoteAddress));
      return {401, "text/html; charset=utf-8", loginPage("The name or the password is wrong."), {}};
    }
    throttle.succeeded(name);
    user = name;
    WebResponse page = redirect("/");
    // The cookie takes its Max-Age from the store, 28800 seconds here, so browser and server drop
    // the session at about the same time.
    page.headers.emplace_back("Set-Cookie",
                              sessionCookie(sessions.open(name), sessions.lifetime()));
    return page;
  }
};

WebServer::WebServer(Settings settings, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(settings), options)) {}

// Defined here because unique_ptr can destroy Impl only where its type is complete.
WebServer::~WebServer() = default;

bool WebServer::run(const std::function<void(int)>& onListening) {
  Impl& impl = *impl_;
  const std::size_t threads = impl.options.threads;
  // The server takes ownership of the pool returned here.
  impl.http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Bodies are limited to 1 MiB (1048576 bytes).
  impl.http.set_payload_max_length(1 << 20);
  // Headers and body leave in separate writes: without this each answer on a kept-alive
  // connection waits for the client's delayed acknowledgement.
  impl.http.set_tcp_nodelay(true);
  // Holds a reference to Impl, so the WebServer must outlive run(). The catch keeps an exception
  // from skipping the send and the log line.
  auto handler = [&impl](const httplib::Request& req, httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    std::string user;
    WebResponse page;
    try {
      page = impl.handle(req, user);
    } catch (const std::exception& e) {
      std::cerr << "tarn-console: internal error: " << host::oneLine(e.what()) << "\n";
      page = htmlPage("Failure", failureText("The console failed to answer this request."), 500);
    }
    Impl::send(res, page);
    impl.log(user, req, page.status, std::chrono::steady_clock::now() - started);
  };
  impl.http.Get(".*", handler);
  impl.http.Post(".*", handler);

  int port = impl.options.port;
  // Port 0 lets the system choose, and the chosen number replaces it so that onListening receives
  // the real one.
  if (port == 0) {
    port = impl.http.bind_to_any_port(impl.options.address);
    if (port <= 0) return false;
  } else if (!impl.http.bind_to_port(impl.options.address, port)) {
    return false;
  }
  onListening(port);
  return impl.http.listen_after_bind();
}

// Makes listen_after_bind return, and with it run(), which is blocked in another thread.
void WebServer::stop() {
  impl_->http.stop();
}

}  // namespace tarn::web
