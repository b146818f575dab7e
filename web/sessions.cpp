/*
 * Keeps logins in memory: a map from random id to session, and two maps of failed attempts, one by
 * name and one by address. The id from open() travels in the cookie text, comes back through
 * cookieValue() and is looked up by find(), which also renews the idle limit. Each class guards
 * its maps with its own mutex; the helpers over(), dropExpired() and recent() take no lock and
 * rely on their caller holding it.
 */
#include "web/sessions.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace tarn::web {

std::string randomToken() {
  if (sodium_init() < 0) throw std::runtime_error("the random number generator is not available");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // One char more than the 64 digits, because sodium_bin2hex also writes a terminating NUL; the
  // returned string leaves it out.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty views match without reaching sodium_memcmp, as their data pointers may be null.
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string SessionStore::open(const std::string& user, const std::string& entry,
                               Clock::time_point now) {
  Session session{user, randomToken(), entry, now + lifetime_, now};
  std::string id = randomToken();
  std::lock_guard lock(mutex_);
  // Each login sweeps out ended sessions, so those whose ids are never presented again do not pile
  // up.
  dropExpired(now);
  sessions_[id] = std::move(session);
  return id;
}

std::optional<Session> SessionStore::find(std::string_view id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  if (over(it->second, now)) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.lastSeen = now;
  // Returns a copy, so the caller holds nothing inside the map once the lock is released.
  return it->second;
}

std::size_t SessionStore::closeWhere(const std::function<bool(const Session&)>& ended) {
  std::lock_guard lock(mutex_);
  // `ended` runs under the lock, so it must not call back into the store: the mutex is not
  // recursive.
  return std::erase_if(sessions_, [&](const auto& item) { return ended(item.second); });
}

bool SessionStore::over(const Session& session, Clock::time_point now) const {
  return session.expires <= now || now - session.lastSeen >= idle_;
}

void SessionStore::close(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (const auto it = sessions_.find(id); it != sessions_.end()) sessions_.erase(it);
}

void SessionStore::dropExpired(Clock::time_point now) {
  std::erase_if(sessions_, [&](const auto& item) { return over(item.second, now); });
}

std::string sessionCookie(std::string_view id, std::chrono::seconds lifetime) {
  return std::string(kSessionCookie) + "=" + std::string(id) +
         "; Path=/; Max-Age=" + std::to_string(lifetime.count()) + "; HttpOnly; SameSite=Strict";
}

std::string expiredSessionCookie() {
  // Name and Path must equal those of sessionCookie(), or the browser would keep the old cookie.
  return std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
}

std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    // Without a ';' find gives npos, which min turns into the whole rest. "a=1; b=2" yields "a=1",
    // then " b=2", whose blank is trimmed before the name is compared.
    const std::size_t end = std::min(header.find(';'), header.size());
    std::string_view item = header.substr(0, end);
    header.remove_prefix(std::min(end + 1, header.size()));
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name)
      return std::string(item.substr(eq + 1));
  }
  return {};
}

bool originAllowed(std::string_view origin, bool originSent, std::string_view host) {
  if (!originSent) return true;
  // https when a TLS proxy stands in front; the host is the one the browser asked either way.
  return !host.empty() &&
         (origin == "http://" + std::string(host) || origin == "https://" + std::string(host));
}

namespace {

// A name is counted by its first bytes only: a login may post a name of any length, and names
// nobody has are kept for the whole window.
std::string userKey(const std::string& user) {
  return user.substr(0, LoginThrottle::kNameBytes);
}

}  // namespace

int LoginThrottle::recent(const std::map<std::string, Failures>& map, const std::string& key,
                          Clock::time_point now) const {
  const auto it = map.find(key);
  // A lapsed entry counts as 0 but stays in the map until failed() restarts or sweeps it.
  if (it == map.end() || now - it->second.last > kWindow) return 0;
  return it->second.count;
}

bool LoginThrottle::locked(const std::string& user, const std::string& address,
                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return recent(byUser_, userKey(user), now) >= kLockAfter ||
         recent(byAddress_, address, now) >= kLockAfterAddress;
}

std::chrono::milliseconds LoginThrottle::delayFor(const std::string& user,
                                                  const std::string& address,
                                                  Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const int failures =
      std::max(recent(byUser_, userKey(user), now), recent(byAddress_, address, now));
  // kMost / kStep is the plain number 10, so the cap follows step_: with a 1 s step, 3 failures
  // for the name and 12 from the address give 10 s, not 12.
  return std::min(step_ * (kMost / kStep), step_ * failures);
}

void LoginThrottle::failed(const std::string& user, const std::string& address,
                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Names nobody has tried for a while are forgotten, so that guessing names cannot fill memory.
  for (auto* map : {&byUser_, &byAddress_})
    if (map->size() > 10000)
      std::erase_if(*map, [now](const auto& item) { return now - item.second.last > kWindow; });
  // operator[] creates a missing entry with count 0, so a first failure ends at 1.
  for (auto* entry : {&byUser_[userKey(user)], &byAddress_[address]}) {
    if (now - entry->last > kWindow) entry->count = 0;
    ++entry->count;
    entry->last = now;
  }
}

void LoginThrottle::succeeded(const std::string& user) {
  std::lock_guard lock(mutex_);
  // Only the name is cleared; the address keeps its failures, so one good login does not reset the
  // count for guesses at other names.
  byUser_.erase(userKey(user));
}

}  // namespace tarn::web
