// Who is logged in to tarn-console: sessions named by a random 256-bit id carried in a cookie, each
// with its user, its form token and its expiry; the cookie texts; the check that a POST carries
// the session's token and comes from the console's own origin; and the slowing of failed logins.
// The store and the throttle are shared by all request threads and lock internally.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::web {

using Clock = std::chrono::steady_clock;

// 32 random bytes from the system's generator, as 64 lower-case hexadecimal digits.
std::string randomToken();

// Equal texts, compared in time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

struct Session {
  std::string user;
  std::string token;  // the hidden form field every POST must carry
  Clock::time_point expires;
};

class SessionStore {
 public:
  explicit SessionStore(std::chrono::seconds lifetime) : lifetime_(lifetime) {}

  // A new session for `user`; returns its id.
  std::string open(const std::string& user, Clock::time_point now = Clock::now());
  // The live session of the id; an expired one is forgotten and gives nothing.
  std::optional<Session> find(std::string_view id, Clock::time_point now = Clock::now());
  void close(std::string_view id);
  std::chrono::seconds lifetime() const { return lifetime_; }

 private:
  void dropExpired(Clock::time_point now);

  std::chrono::seconds lifetime_;
  std::mutex mutex_;
  std::map<std::string, Session, std::less<>> sessions_;
};

inline constexpr const char* kSessionCookie = "tarn_session";
inline constexpr const char* kTokenField = "TarnToken";

// Set-Cookie values: the session's id for its lifetime, and one that removes it.
std::string sessionCookie(std::string_view id, std::chrono::seconds lifetime);
std::string expiredSessionCookie();
// The value of cookie `name` in a Cookie request header; empty when it is not there.
std::string cookieValue(std::string_view cookieHeader, std::string_view name);

// A POST is taken only from the console's own pages: an Origin header, when the browser sends
// one, must be http://HOST or https://HOST with HOST the request's own Host header.
bool originAllowed(std::string_view origin, bool originSent, std::string_view host);

// Failed logins are slowed down: each failure for a name, or from an address, within the window
// adds a second to the wait before the next answer, up to a limit. A success clears the name.
// Names are told apart by their first kNameBytes bytes.
class LoginThrottle {
 public:
  // The wait owed before answering an attempt for `user` from `address`.
  std::chrono::milliseconds delayFor(const std::string& user, const std::string& address,
                                     Clock::time_point now = Clock::now());
  void failed(const std::string& user, const std::string& address,
              Clock::time_point now = Clock::now());
  void succeeded(const std::string& user);

  static constexpr std::chrono::minutes kWindow{15};
  static constexpr std::chrono::milliseconds kStep{1000};
  static constexpr std::chrono::milliseconds kMost{10000};
  static constexpr std::size_t kNameBytes = 256;

 private:
  struct Failures {
    int count = 0;
    Clock::time_point last;
  };
  int recent(const std::map<std::string, Failures>& map, const std::string& key,
             Clock::time_point now) const;
  std::mutex mutex_;
  std::map<std::string, Failures> byUser_, byAddress_;
};

}  // namespace tarn::web
