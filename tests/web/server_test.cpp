// The console in front of its pages, over real connections: the Host it answers to, what it
// reads as a form, ranges, logins that are slowed and locked with the same work for every name,
// sessions that end when their user's entry changes, and a logged-in user's page that answers
// while slow clients and failed logins are in flight.
#include "web/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/support/raw_http.h"
#include "tests/support/temp_folder.h"
#include "web/sessions.h"
#include "web/users.h"

namespace tarn::web {
namespace {

using namespace std::chrono_literals;
using test::RawHttp;

class ConsoleServer : public ::testing::Test {
 protected:
  void SetUp() override {
    setPassword(usersFile, "admin", "right password");
    setPassword(usersFile, "jsmith", "other password");
  }
  void TearDown() override {
    if (server_) {
      server_->stop();
      thread_.join();
    }
  }

  void start(ServerOptions options = {}) {
    Settings settings;
    settings.usersFile = usersFile;
    settings.staticFolder = folder.file("files");
    options.address = "127.0.0.1";
    options.port = 0;
    options.loginDelayStep = 20ms;
    options.limits.workers = 2;
    options.limits.heavyWorkers = 1;
    server_ = std::make_unique<WebServer>(settings, options);
    std::atomic<int> bound{0};
    thread_ = std::thread([&] {
      if (!server_->run([&](int p) { bound = p; })) bound = -1;
    });
    while (bound == 0) std::this_thread::sleep_for(5ms);
    port = bound;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // One request on a connection of its own; `extra` are more header lines.
  std::string request(const std::string& method, const std::string& target,
                      const std::string& extra = "", const std::string& body = "",
                      const char* from = "127.0.0.1") {
    RawHttp client(port, from);
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra;
    if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    client.send(text + "\r\n" + body);
    return client.readAnswer();
  }

  std::string postLogin(const std::string& user, const std::string& password,
                        const char* from = "127.0.0.1",
                        const std::string& type = "application/x-www-form-urlencoded") {
    return request("POST", "/login", "Content-Type: " + type + "\r\n",
                   "user=" + user + "&password=" + password, from);
  }

  // The session cookie a login gives, or an empty text.
  std::string login(const std::string& user, const std::string& password,
                    const char* from = "127.0.0.1") {
    const std::string cookie = RawHttp::header(postLogin(user, password, from), "Set-Cookie");
    const std::size_t end = cookie.find(';');
    return cookie.substr(0, end);
  }

  int statusWith(const std::string& cookie, const std::string& target = "/") {
    return RawHttp::status(request("GET", target, "Cookie: " + cookie + "\r\n"));
  }

  test::TempFolder folder;
  std::string usersFile = folder.file("users");
  int port = 0;

 private:
  std::unique_ptr<WebServer> server_;
  std::thread thread_;
};

TEST(WebHost, OnlyAddressesLocalhostAndTheServersOwnNames) {
  const std::vector<std::string> names = {"console.example"};
  const struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", true},
      {"10.1.2.3", true},
      {"[::1]:8080", true},
      {"localhost:8080", true},
      {"LOCALHOST", true},
      {"console.example", true},
      {"Console.Example:443", true},
      {"evil.example", false},
      {"evil.example:8080", false},
      {"console.example.evil", false},
      {"", false},
      {"127.0.0.1:80x", false},
      {"[::1", false},
      {"[evil.example]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hostAllowed(c.host, names), c.allowed) << c.host;
}

TEST_F(ConsoleServer, RefusesOtherHostsAndWhatIsNotAForm) {
  ServerOptions options;
  options.serverNames = {"console.example"};
  start(options);
  // A name that leads here by DNS rebinding: refused before the login is even read.
  const std::string fields = "user=admin&password=right%20password";
  RawHttp rebound(port);
  rebound.send("POST /login HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(fields.size()) + "\r\n\r\n" + fields);
  const std::string refused = rebound.readAnswer();
  EXPECT_EQ(RawHttp::status(refused), 421);
  EXPECT_EQ(RawHttp::header(refused, "Set-Cookie"), "");
  EXPECT_EQ(RawHttp::status(request("GET", "/login", "")), 200);

  // Two Host lines, the served name in either: which one a proxy went by is not known.
  for (const std::string& hosts :
       {"Host: evil.example\r\nHost: " + host(), "Host: " + host() + "\r\nHost: evil.example"}) {
    RawHttp twice(port);
    twice.send("GET /login HTTP/1.1\r\n" + hosts + "\r\n\r\n");
    EXPECT_EQ(RawHttp::status(twice.readAnswer()), 400) << hosts;
  }

  // A login's fields in a body of another type are not read as a form.
  const std::string plain = postLogin("admin", "right%20password", "127.0.0.1", "text/plain");
  EXPECT_EQ(RawHttp::status(plain), 415);
  EXPECT_EQ(RawHttp::header(plain, "Set-Cookie"), "");
  EXPECT_EQ(RawHttp::status(postLogin("admin", "right%20password", "127.0.0.1",
                                      "application/x-www-form-urlencoded; charset=UTF-8")),
            303);

  // A real form larger than 8 KB is taken.
  const std::string cookie = login("admin", "right%20password");
  ASSERT_FALSE(cookie.empty());
  const std::string big =
      request("POST", "/nothing",
              "Cookie: " + cookie + "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
              "OwnerName=" + std::string(20000, 'a'));
  EXPECT_EQ(RawHttp::status(big), 403) << "read, and refused for its missing token only";
  const std::string huge =
      request("POST", "/Report.asp",
              "Cookie: " + cookie + "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
              "OwnerName=" + std::string(200000, 'a'));
  EXPECT_EQ(RawHttp::status(huge), 413) << "a 200 KB owner list is no real form";

  // A path with a line break is answered like any other refusal, with the page's headers.
  const std::string broken = request("GET", "/a%0D%0ASet-Cookie:%20x=1");
  EXPECT_EQ(RawHttp::status(broken), 400);
  EXPECT_EQ(RawHttp::header(broken, "X-Frame-Options"), "DENY");
  EXPECT_EQ(RawHttp::header(broken, "Set-Cookie"), "");
}

// Only the proxy the console was told of can say the browser came over TLS.
TEST_F(ConsoleServer, TheCookieIsSecureWhenTheNamedProxySaysTLS) {
  ServerOptions options;
  options.proxyAddress = "127.0.0.5";
  start(options);
  auto cookieFrom = [&](const char* from, const std::string& extra) {
    const std::string fields = "user=admin&password=right%20password";
    return RawHttp::header(
        request("POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n" + extra,
                fields, from),
        "Set-Cookie");
  };
  const std::string proxied = cookieFrom("127.0.0.5", "X-Forwarded-Proto: https\r\n");
  EXPECT_NE(proxied.find("; HttpOnly; SameSite=Strict; Secure"), std::string::npos) << proxied;
  for (const auto& [from, extra] :
       {std::pair<const char*, std::string>{"127.0.0.6", "X-Forwarded-Proto: https\r\n"},
        {"127.0.0.5", ""}}) {
    const std::string plain = cookieFrom(from, extra);
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(plain.find("Secure"), std::string::npos) << from << " " << plain;
  }
}

TEST_F(ConsoleServer, RangesAreNotServed) {
  start();
  const std::string whole = request("GET", "/login");
  std::string ranges = "bytes=0-";
  for (int i = 0; i < 2700; ++i) ranges += ",0-";
  const std::string asked = request("GET", "/login", "Range: " + ranges + "\r\n");
  EXPECT_EQ(RawHttp::status(asked), 200);
  EXPECT_EQ(RawHttp::body(asked), RawHttp::body(whole));
}

TEST_F(ConsoleServer, ANameIsLockedAfterFailuresAndEveryNameCostsOneHashCheck) {
  start();
  for (int i = 0; i < LoginThrottle::kLockAfter; ++i)
    EXPECT_EQ(RawHttp::status(postLogin("admin", "guess", "127.0.0.2")), 401);
  // Locked: the right password, from another address too, gets the same refusal.
  const std::string locked = postLogin("admin", "right%20password", "127.0.0.3");
  EXPECT_EQ(RawHttp::status(locked), 401);
  EXPECT_EQ(RawHttp::body(locked), RawHttp::body(postLogin("admin", "guess", "127.0.0.3")));
  EXPECT_EQ(RawHttp::header(locked, "Set-Cookie"), "");
  EXPECT_FALSE(login("jsmith", "other%20password").empty()) << "other names are not locked";

  // The same work for an unknown name, a known one and a locked one: one hash check each.
  UsersFile users(usersFile);
  for (const char* name : {"admin", "nobody", "", "a:b"}) {
    const std::size_t before = users.checksDone();
    EXPECT_EQ(users.check(name, "guess"), "") << name;
    EXPECT_EQ(users.checksDone(), before + 1) << name;
  }
  EXPECT_NE(users.check("admin", "right password"), "");
}

TEST_F(ConsoleServer, SessionsEndWhenTheirUsersEntryChangesOrGoes) {
  start();
  const std::string admin = login("admin", "right%20password");
  const std::string jsmith = login("jsmith", "other%20password");
  ASSERT_FALSE(admin.empty());
  ASSERT_FALSE(jsmith.empty());
  EXPECT_EQ(statusWith(admin), 200);
  EXPECT_EQ(statusWith(jsmith), 200);

  setPassword(usersFile, "admin", "new password");
  EXPECT_EQ(statusWith(admin), 303) << "a changed password ends the session";
  EXPECT_EQ(statusWith(jsmith), 200) << "other users' sessions stay";

  const std::string again = login("admin", "new%20password");
  ASSERT_FALSE(again.empty());
  test::writeFile(usersFile,
                  test::readFile(usersFile).substr(0, test::readFile(usersFile).find("jsmith:")));
  EXPECT_EQ(statusWith(jsmith), 303) << "a removed user's session ends";
  EXPECT_EQ(statusWith(again), 200);

  // A users file that others may read now is taken for none: every session ends, and no login
  // is taken till it is private again.
  ASSERT_EQ(::chmod(usersFile.c_str(), 0644), 0);
  EXPECT_EQ(statusWith(again), 303);
  EXPECT_EQ(login("admin", "new%20password"), "");
  ASSERT_EQ(::chmod(usersFile.c_str(), 0600), 0);
  EXPECT_NE(login("admin", "new%20password"), "");
}

// A login reads the changed file before any page does: the sessions it ended still end.
TEST_F(ConsoleServer, AChangeALoginReadFirstStillEndsTheSessions) {
  start();
  const std::string jsmith = login("jsmith", "other%20password");
  ASSERT_FALSE(jsmith.empty());
  EXPECT_EQ(statusWith(jsmith), 200);
  setPassword(usersFile, "jsmith", "changed password");
  EXPECT_EQ(RawHttp::status(postLogin("admin", "guess")), 401);
  EXPECT_EQ(statusWith(jsmith), 303);
}

// Behind the proxy every client has the proxy's address: a client's failures lock its own
// address (the one the proxy adds to X-Forwarded-For), not every client's.
TEST_F(ConsoleServer, BehindTheProxyLoginsAreLockedByTheClientsAddress) {
  ServerOptions options;
  options.proxyAddress = "127.0.0.5";
  start(options);
  auto viaProxy = [&](const std::string& forwardedFor, const std::string& user,
                      const std::string& password) {
    auto client = std::make_unique<RawHttp>(port, "127.0.0.5");
    const std::string body = "user=" + user + "&password=" + password;
    client->send("POST /login HTTP/1.1\r\nHost: " + host() +
                 "\r\nX-Forwarded-For: " + forwardedFor +
                 "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    return client;
  };
  std::vector<std::unique_ptr<RawHttp>> guesses;
  for (int i = 0; i < LoginThrottle::kLockAfterAddress; ++i)
    guesses.push_back(viaProxy("10.0.0.1", "name" + std::to_string(i), "guess"));
  for (auto& g : guesses) EXPECT_EQ(RawHttp::status(g->readAnswer()), 401);

  EXPECT_EQ(RawHttp::status(viaProxy("10.0.0.2", "admin", "right%20password")->readAnswer()), 303)
      << "another client behind the proxy is not locked";
  // What the client wrote before the proxy's own entry is not taken for its address.
  EXPECT_EQ(
      RawHttp::status(viaProxy("10.0.0.2, 10.0.0.1", "jsmith", "other%20password")->readAnswer()),
      401);
}

// Clients that hold connections and logins that wait out their delay take no worker from a
// logged-in user (two workers here).
TEST_F(ConsoleServer, ALoggedInPageAnswersWhileSlowClientsAndFailedLoginsWait) {
  ServerOptions options;
  options.loginDelayStep = 20ms;
  start(options);
  const std::string cookie = login("admin", "right%20password");
  ASSERT_FALSE(cookie.empty());

  std::vector<std::unique_ptr<RawHttp>> slow, logins;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawHttp>(port, "127.0.0.4"));
    slow.back()->send("GET / HTTP/1.1\r\nHost: ");
  }
  // Wrong logins from many addresses, each answered after its delay.
  for (int i = 0; i < 40; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    logins.push_back(std::make_unique<RawHttp>(port, from.c_str()));
    const std::string body = "user=jsmith&password=guess" + std::to_string(i);
    logins.back()->send("POST /login HTTP/1.1\r\nHost: " + host() +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  EXPECT_EQ(statusWith(cookie), 200);
  int loginsAnswered = 0;
  for (auto& l : logins) loginsAnswered += l->readable() ? 1 : 0;
  EXPECT_LT(loginsAnswered, 40) << "the page did not wait for every login to be answered";
  for (auto& l : logins) EXPECT_EQ(RawHttp::status(l->readAnswer()), 401);
}

}  // namespace
}  // namespace tarn::web
