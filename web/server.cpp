/*
 * Turns HTTP requests into the console's answers and guards the way to its pages. The transport
 * calls answer(), which runs handle(): that checks the address, host, method and form, deals with
 * login and logout, and passes requests with a valid session to Console::serve. The resulting page
 * goes back through send(), unless it asks to be parked or run again later. Sessions, login
 * throttling and the users file are shared by all requests, and a change in the users file ends
 * the sessions it touches. run() must have built the HTTP server before stop() has an effect.
 */
#include "web/server.h"

#include <arpa/inet.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "host/page_context.h"
#include "web/html.h"
#include "web/sessions.h"
#include "web/users.h"

namespace tarn::web {

namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit. Callers test for that before they
// combine two digits.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a piece of a query or form: + becomes a blank and %XX one byte, so %41 gives 4 * 16 + 1
// = 65, the letter A. A % without two hex digits behind it is kept as it stands, so malformed
// input is passed on and not refused.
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

// The path of a target, %XX decoded ("+" stays itself in a path).
std::string decodePath(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // i + 2 is the index of the second digit: a %XX at the very end is still decoded, and a
    // cut-off one is not read past the end.
    if (path[i] == '%' && i + 2 < path.size() && hexDigit(path[i + 1]) >= 0 &&
        hexDigit(path[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(path[i + 1]) * 16 + hexDigit(path[i + 2])));
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  return out;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative, and UTF-8 text
// would be taken for control characters.
bool hasControl(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

bool sameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && runtime::equalsNoCase(std::string(a), std::string(b));
}

// The media type of a Content-Type value, without its parameters, in lower case.
std::string mediaType(std::string_view value) {
  // Without a semicolon find gives npos, which min turns into the full length. "Text/HTML ;
  // charset=x" ends as "text/html".
  std::string type(value.substr(0, std::min(value.find(';'), value.size())));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
  return runtime::toLowerAscii(type);
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the caller's own tm, while gmtime may share one buffer between threads that log
  // at the same time.
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// An empty message gives the bare form. The form carries no session token, as there is no session
// yet, so handle() has to deal with /login before its token check.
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

// Splits at & and = before decoding, so %26 and %3D stay part of a value. Empty items are skipped,
// an item without = gets an empty value, and the values of a repeated name are joined: a=1&a=2
// gives "1, 2".
page::TextMap parseFields(std::string_view text) {
  page::TextMap fields;
  while (!text.empty()) {
    const std::size_t amp = std::min(text.find('&'), text.size());
    const std::string_view item = text.substr(0, amp);
    // The last item has no & behind it; min keeps the removal within the view, and the loop ends.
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

// Tells whether a Host header may name this console. An IPv4 address or a bracketed IPv6 one
// passes whatever its value; a name must be localhost or one of names, in upper or lower case. A
// port may follow but is not compared with the one in use. An empty host fails.
bool hostAllowed(std::string_view host, const std::vector<std::string>& names) {
  std::string name(host);
  if (!name.empty() && name.front() == '[') {
    // [v6] or [v6]:port: an address literal.
    const std::size_t close = name.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = name.substr(close + 1);
    if (!rest.empty() &&
        (rest[0] != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos))
      return false;
    in6_addr v6{};
    return inet_pton(AF_INET6, name.substr(1, close - 1).c_str(), &v6) == 1;
  }
  if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) {
    if (name.find_first_not_of("0123456789", colon + 1) != std::string::npos) return false;
    name.erase(colon);
  }
  if (name.empty()) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return true;
  if (sameNoCase(name, "localhost")) return true;
  for (const std::string& allowed : names)
    if (sameNoCase(name, allowed)) return true;
  return false;
}

// Holds what all requests share. Requests are answered on several workers at once, so anything
// added here needs its own protection, as logMutex gives the log.
struct WebServer::Impl {
  // Members are set up in the order of their declaration: options has to stand before sessions and
  // throttle, and console before users. s and o are moved from first, so the later ones read the
  // members and not the parameters.
  Impl(Settings s, ServerOptions o)
      : console(std::move(s)),
        options(std::move(o)),
        sessions(options.sessionLifetime, options.sessionIdle),
        throttle(options.loginDelayStep),
        users(console.settings().usersFile) {}

  Console console;
  ServerOptions options;
  SessionStore sessions;
  LoginThrottle throttle;
  UsersFile users;
  std::unique_ptr<HttpServer> http;
  std::mutex logMutex;

  void log(const std::string& user, const HttpRequest& req, const std::string& path, int status,
           std::chrono::steady_clock::duration took) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    // The line is finished before the lock is taken, so the lock covers only the write. User,
    // method and path come from the client and go through oneLine, as an entry must stay on one
    // line.
    const std::string line = utcNow() + " " + (user.empty() ? "-" : host::oneLine(user)) + " " +
                             host::oneLine(req.method.empty() ? "-" : req.method) + " " +
                             host::oneLine(path.empty() ? "-" : path) + " " +
                             std::to_string(status) + " " + std::to_string(ms) + "ms\n";
    std::lock_guard lock(logMutex);
    std::cerr << line << std::flush;
  }

  // Every answer leaves through here, with the same protective headers.
  static HttpResponse send(const WebResponse& page) {
    HttpResponse res;
    res.status = page.status;
    res.headers = page.headers;
    res.headers.emplace_back("Content-Type", page.contentType);
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("X-Frame-Options", "DENY");
    res.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "frame-ancestors 'none'; form-action 'self'");
    res.body = page.body;
    return res;
  }

  // After a 303 the browser fetches the new address with GET, even when it had sent a POST, so
  // reloading the next page does not send the form again.
  static WebResponse redirect(const std::string& to) {
    WebResponse page;
    page.status = 303;
    page.headers.emplace_back("Location", to);
    page.body = "<a href=\"" + escape(to) + "\">" + escape(to) + "</a>";
    return page;
  }

  static WebResponse refused(int status, const std::string& why) {
    WebResponse page;
    page.status = status;
    page.body = consolePage("Refused", failureText(why), false);
    return page;
  }

  // The page for a request a limit of the transport stopped.
  HttpResponse limitPage(int status, const HttpRequest& req) {
    const char* why = status == 413   ? "The request is larger than this console takes."
                      : status == 414 ? "The address is longer than this console takes."
                      : status == 431 ? "The request's header is larger than this console takes."
                      : status == 408 ? "The request did not come in time."
                                      : "The request could not be read.";
    // Logs the raw path without its query. No user is known at this point, and the time taken is
    // given as zero.
    log("", req, req.target.substr(0, std::min(req.target.find('?'), req.target.size())), status,
        {});
    return send(refused(status, why));
  }

  // The address a request comes from: for the proxy's requests, the address the proxy adds last
  // to X-Forwarded-For (what came before it the client may have written itself), else the
  // proxy's own. Logins are slowed and locked by it, so that the failures of one client behind
  // the proxy do not lock every other one out.
  std::string clientAddress(const HttpRequest& req) const {
    if (options.proxyAddress.empty() || req.remoteAddress != options.proxyAddress)
      return req.remoteAddress;
    std::string forwarded;
    // Each such header overwrites the one before, so the last counts, and of "A, B" only B is
    // used. If that is no IP address, the proxy's own address is returned.
    for (const auto& [name, value] : req.headers)
      if (sameNoCase(name, "X-Forwarded-For")) forwarded = value;
    const std::size_t comma = forwarded.rfind(',');
    std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.erase(0, 1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.pop_back();
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, last.c_str(), &v4) == 1 || inet_pton(AF_INET6, last.c_str(), &v6) == 1)
      return last;
    return req.remoteAddress;
  }

  // X-Forwarded-Proto counts only from the proxy's address, since any client can send that header.
  // The result decides whether the session cookie is marked Secure.
  bool secure(const HttpRequest& req) const {
    return req.tls || (!options.proxyAddress.empty() && req.remoteAddress == options.proxyAddress &&
                       sameNoCase(req.header("X-Forwarded-Proto"), "https"));
  }

  // A changed users file ends the sessions of the users whose entry changed or went; a file that
  // can no longer be taken (others may read it now) ends them all.
  void dropChangedSessions(bool force) {
    std::shared_ptr<const UsersFile::Entries> entries;
    const std::optional<std::string> failure = users.refresh(force, &entries);
    // No value means there is nothing to compare. An empty text means sessions are compared
    // without a message; any other text is printed first.
    if (!failure) return;
    if (!failure->empty()) std::cerr << "tarn-console: " << host::oneLine(*failure) << "\n";
    // s.entry is the users file entry the session was opened with, so a changed entry ends the
    // session even though the name is still listed.
    sessions.closeWhere([&](const Session& s) {
      const auto it = entries->find(s.user);
      return it == entries->end() || it->second != s.entry;
    });
  }

  // Runs a request once and tells the transport what comes next: send the response, park the
  // request, or run it again after a wait. A rerun passes through handle() from the top, session
  // and token checks included. started is then set anew, so the logged time covers only the run
  // that answered.
  HttpAnswer answer(const HttpRequest& req) {
    const auto started = std::chrono::steady_clock::now();
    std::string user, path;
    HttpAnswer result;
    WebResponse page;
    try {
      // handle() fills user and path as it goes, so the log line has what was known even if it
      // throws.
      page = handle(req, user, path, result.after);
    } catch (const std::exception& e) {
      std::cerr << "tarn-console: internal error: " << host::oneLine(e.what()) << "\n";
      page = htmlPage("Failure", failureText("The console failed to answer this request."), 500);
    }
    // Tested before retryAfter because a parked page may set both, as the report page does; the
    // other way round it would only be run again on the timer.
    if (page.park) {
      // Its turn is handed to it later: it runs again then, and is logged once answered.
      result.park = std::move(page.park);
      result.after = page.retryAfter;
      return result;
    }
    if (page.retryAfter.count() > 0) {
      // Its turn is not yet due: the same request runs again then, and is logged once answered.
      result.again = true;
      result.after = page.retryAfter;
      return result;
    }
    result.response = send(page);
    log(user, req, path, page.status, std::chrono::steady_clock::now() - started);
    return result;
  }

  // The order of the steps is the rule here: address, host, method, origin and form type, then
  // /login, then session and token, and only then the pages. Whatever is answered above the
  // session lookup is open to visitors who are not logged in.
  WebResponse handle(const HttpRequest& req, std::string& user, std::string& path,
                     std::chrono::milliseconds& delay) {
    const std::string_view target = req.target;
    const std::size_t q = std::min(target.find('?'), target.size());
    path = decodePath(target.substr(0, q));
    if (path.empty() || path[0] != '/' || hasControl(path)) {
      // The log gets the raw path here, as the decoded one was refused.
      path = std::string(target.substr(0, q));
      return refused(400, "There is no such address in this console.");
    }
    // Two Host lines could name two sites: which one a proxy in front went by is not known.
    std::size_t hosts = 0;
    for (const auto& item : req.headers) hosts += sameNoCase(item.first, "Host") ? 1 : 0;
    if (hosts > 1) return refused(400, "The request names more than one host.");
    if (!hostAllowed(req.header("Host"), options.serverNames))
      return refused(421,
                     "This console does not answer to that name. Its administrator can add it "
                     "with --server-name.");

    WebRequest request;
    request.method = req.method;
    request.path = path;
    request.remoteAddress = clientAddress(req);
    // The address of req serves as the request's identity: the report page begins and parks its
    // turn under this key. A rerun has to bring the same object, or it would not be known as the
    // one that waited.
    request.key = &req;
    if (q < target.size()) request.query = parseFields(target.substr(q + 1));
    const bool post = req.method == "POST";
    if (req.method != "GET" && !post) {
      WebResponse page = refused(405, "This console takes GET and POST requests only.");
      page.headers.emplace_back("Allow", "GET, POST");
      return page;
    }
    if (post) {
      // Stands before the /login branch because the login form has no token to check, so this is
      // what ties it to the console's own pages.
      if (!originAllowed(req.header("Origin"), req.has("Origin"), req.header("Host")))
        return refused(403, "This form was not sent from this console.");
      // Only a form's own type is read as a form; no form of the console sends files.
      const std::string type = mediaType(req.header("Content-Type"));
      // A POST with neither body nor type also passes, with no fields; beyond /login it then fails
      // the token check.
      if (type == "application/x-www-form-urlencoded")
        request.form = parseFields(req.body);
      else if (!(req.body.empty() && type.empty()))
        return refused(415, "This console takes forms (application/x-www-form-urlencoded) only.");
    }

    if (request.path == "/login") {
      if (!post) return {200, "text/html; charset=utf-8", loginPage(""), {}, {}, {}};
      return login(request, user, secure(req), delay);
    }

    // Comes before the lookup, so a user whose entry has just changed is turned away on this very
    // request.
    dropChangedSessions(false);
    const std::string id = cookieValue(req.header("Cookie"), kSessionCookie);
    const auto session = id.empty() ? std::nullopt : sessions.find(id);
    if (!session) return redirect("/login");
    user = session->user;
    request.user = session->user;

    if (post) {
      const auto token = request.form.find(kTokenField);
      // A missing token is treated like a wrong one. The refusal page still gets the session's
      // token, so that the forms on it can be sent.
      if (token == request.form.end() || !sameSecret(token->second, session->token)) {
        WebResponse page =
            htmlPage("Refused",
                     failureText("This form did not come from this session's pages. Open the "
                                 "page again and send it from there."),
                     403);
        page.body = insertToken(page.body, session->token);
        return page;
      }
      // Taken out once checked, so that pages which copy the form's fields into a new form do not
      // copy it along.
      request.form.erase(token);
    }

    if (request.path == "/logout") {
      // GET only shows the button. Ending the session takes a POST that has passed the token
      // check, so following a link cannot log a user out.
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
    try {
      // A RuntimeError is shown with its own text to the logged-in user. Other standard exceptions
      // go up to answer(), which prints the cause and shows a general sentence.
      page = console.serve(request);
    } catch (const runtime::RuntimeError& e) {
      page = htmlPage("Failure", failureText(runtime::errorText(e)), 500);
    }
    return finish(std::move(page), *session);
  }

  static WebResponse finish(WebResponse page, const Session& session) {
    // Compares only the start, so a charset may follow. Bodies of other types are left untouched.
    if (page.contentType.rfind("text/html", 0) == 0)
      page.body = insertToken(page.body, session.token);
    return page;
  }

  // One hash check for every attempt, whether the name is known, unknown or locked; a refusal
  // is the same page after the same wait, which is a timer, not a worker held.
  WebResponse login(const WebRequest& request, std::string& user, bool secureCookie,
                    std::chrono::milliseconds& delay) {
    const std::string name = request.form.count("user") ? request.form.at("user") : "";
    const std::string password = request.form.count("password") ? request.form.at("password") : "";
    // Read before the password check but used after it: a locked attempt with the right password
    // gets the same refusal and counts as one more failure.
    const bool locked = throttle.locked(name, request.remoteAddress);
    std::string entry;
    try {
      entry = users.check(validUserName(name) ? name : std::string(), password);
    } catch (const UsersError& e) {
      // entry stays empty, so a users file that cannot be used refuses the login with the usual
      // page, and only the error stream tells the cause.
      std::cerr << "tarn-console: " << host::oneLine(e.what()) << "\n";
    }
    if (entry.empty() || locked) {
      throttle.failed(name, request.remoteAddress);
      delay = throttle.delayFor(name, request.remoteAddress);
      return {401, "text/html; charset=utf-8", loginPage("The name or the password is wrong."), {}, {}, {}};
    }
    throttle.succeeded(name);
    user = name;
    WebResponse page = redirect("/");
    // The entry is kept with the session, which is what dropChangedSessions() compares with the
    // file later.
    std::string cookie = sessionCookie(sessions.open(name, entry), sessions.lifetime());
    if (secureCookie) cookie += "; Secure";
    page.headers.emplace_back("Set-Cookie", cookie);
    return page;
  }
};

WebServer::WebServer(Settings settings, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(options))) {}

WebServer::~WebServer() = default;

// Returns false, without calling onListening, when the certificate cannot be used or the port
// cannot be bound. Otherwise onListening gets the port that was bound, before serving starts.
bool WebServer::run(const std::function<void(int)>& onListening) {
  Impl& impl = *impl_;
  HttpLimits limits = impl.options.limits;
  // Copied from the options so that the transport and clientAddress() go by the same proxy.
  limits.proxyAddress = impl.options.proxyAddress;
  impl.http = std::make_unique<HttpServer>(
      limits, [&impl](const HttpRequest& req) { return impl.answer(req); },
      // Password checks have workers of their own: a flood of logins never queues the pages.
      [](const HttpRequest& req) {
        return req.method == "POST" && req.target.rfind("/login", 0) == 0;
      },
      [&impl](int status, const HttpRequest& req) { return impl.limitPage(status, req); });
  if (!impl.options.tlsCertificate.empty()) {
    // A certificate that cannot be used ends run() here, so the console does not fall back to
    // serving without TLS.
    const std::string failure = impl.http->useTls(impl.options.tlsCertificate, impl.options.tlsKey);
    if (!failure.empty()) {
      std::cerr << "tarn-console: cannot use the TLS certificate " << impl.options.tlsCertificate
                << " with the key " << impl.options.tlsKey << ": " << failure << "\n";
      return false;
    }
  }
  const int port = impl.http->bind(impl.options.address, impl.options.port);
  if (port <= 0) return false;
  onListening(port);
  impl.http->run();
  return true;
}

void WebServer::stop() {
  // http is null until run() makes it; a call before that does nothing and is not remembered.
  if (impl_->http) impl_->http->stop();
}

void WebServer::reloadUsers() {
  // The same comparison as on requests past /login, but forced, and without waiting for the next
  // request to come in.
  impl_->dropChangedSessions(true);
}

}  // namespace tarn::web
