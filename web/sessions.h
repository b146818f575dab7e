// Who is logged in to tarn-console: sessions named by a random 256-bit id carried in a cookie, each
// with its user, its form token, its expiry and its idle limit; the cookie texts; the check that a
// POST carries the session's token and comes from the console's own origin; and the slowing and
// locking of failed logins. The store and the throttle are shared by all request threads and
// lock internally.
#pragma once

#include <chrono>
#include <functional>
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
  std::string entry;  // the user's hash in the users file at login: a changed one ends it
  Clock::time_point expires;
  Clock::time_point lastSeen;
};

class SessionStore {
 public:
  // A session ends `lifetime` after its login, or `idle` after its last request.
  SessionStore(std::chrono::seconds lifetime, std::chrono::seconds idle)
      : lifetime_(lifetime), idle_(idle) {}

  // A new session for `user`, whose users-file entry is `entry`; returns its id.
  std::string open(const std::string& user, const std::string& entry = {},
                   Clock::time_point now = Clock::now());
  // The live session of the id, which counts as a request to it; an expired or idle one is
  // forgotten and gives nothing.
  std::optional<Session> find(std::string_view id, Clock::time_point now = Clock::now());
  void close(std::string_view id);
  // Ends every session for which `ended` says so (a user changed or removed); returns how many.
  std::size_t closeWhere(const std::function<bool(const Session&)>& ended);
  std::chrono::seconds lifetime() const { return lifetime_; }

 private:
  bool over(const Session& session, Clock::time_point now) const;
  void dropExpired(Clock::time_point now);

  std::chrono::seconds lifetime_, idle_;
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
// adds a second to the wait before the answer, up to a limit. After kLockAfter failures for a name
// (kLockAfterAddress from an address) within the window, the name (the address) is locked till
// the window has passed since its last failure: every login then fails, the right password too,
// with the same answer after the same wait. A success clears the name. Names are told apart by
// their first kNameBytes bytes.
class LoginThrottle {
 public:
  // `step` is the wait each failure adds (kStep; the tests take less), up to ten of them.
  explicit LoginThrottle(std::chrono::milliseconds step = kStep) : step_(step) {}

  bool locked(const std::string& user, const std::string& address,
              Clock::time_point now = Clock::now());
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
  static constexpr int kLockAfter = 5;
  static constexpr int kLockAfterAddress = 20;

 private:
  struct Failures {
    int count = 0;
    Clock::time_point last;
  };
  int recent(const std::map<std::string, Failures>& map, const std::string& key,
             Clock::time_point now) const;
  std::chrono::milliseconds step_;
  std::mutex mutex_;
  std::map<std::string, Failures> byUser_, byAddress_;
};

}  // namespace tarn::web
