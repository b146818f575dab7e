#include "common/ado/session_pool.h"

namespace tarn::ado {

namespace {

// A session is kept for exactly the text, user and password it was opened with.
std::string keyOf(const std::string& connectionString, const std::string& user,
                  const std::string& password) {
  return connectionString + '\0' + user + '\0' + password;
}

// Closing a session that is let go: a failure loses nothing (the handle goes all the same).
void letGo(std::unique_ptr<Session> session) {
  try {
    session->close();
  } catch (const std::exception&) {
    // Passed over: the provider ends the session when its handle goes.
  }
}

}  // namespace

SessionPool::~SessionPool() {
  for (auto& [key, sessions] : kept_)
    for (Kept& k : sessions) letGo(std::move(k.session));
}

std::unique_ptr<Session> SessionPool::take(const std::string& key) {
  for (;;) {
    Kept kept;
    {
      std::lock_guard lock(mutex_);
      const auto it = kept_.find(key);
      if (it == kept_.end() || it->second.empty()) return nullptr;
      kept = std::move(it->second.back());  // the last one kept is the warmest
      it->second.pop_back();
      if (it->second.empty()) kept_.erase(it);
    }
    // Checked again outside the lock: the file it is open on may have been replaced meanwhile,
    // or another program changed the schema.
    bool ready = false;
    if (std::chrono::steady_clock::now() - kept.since <= limits_.idleTime) {
      try {
        ready = kept.session->resetForReuse();
      } catch (const std::exception&) {
        ready = false;
      }
    }
    if (ready) {
      std::lock_guard lock(mutex_);
      ++reused_;
      return std::move(kept.session);
    }
    letGo(std::move(kept.session));
  }
}

void SessionPool::give(const std::string& key, std::unique_ptr<Session> session) {
  bool reusable = false;
  try {
    reusable = session->resetForReuse();
  } catch (const std::exception&) {
    reusable = false;
  }
  if (reusable) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Kept> stale;
    {
      std::lock_guard lock(mutex_);
      std::vector<Kept>& sessions = kept_[key];
      // Sessions unused for long are let go as others come back.
      for (auto it = sessions.begin(); it != sessions.end();) {
        if (now - it->since > limits_.idleTime) {
          stale.push_back(std::move(*it));
          it = sessions.erase(it);
        } else {
          ++it;
        }
      }
      if (sessions.size() < limits_.idlePerKey) {
        sessions.push_back({std::move(session), now});
        session = nullptr;
      }
    }
    for (Kept& k : stale) letGo(std::move(k.session));
    if (!session) return;
  }
  session->close();
}

std::size_t SessionPool::idle() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& item : kept_) n += item.second.size();
  return n;
}

std::size_t SessionPool::reused() const {
  std::lock_guard lock(mutex_);
  return reused_;
}

std::unique_ptr<Session> openPooledSession(const std::string& connectionString,
                                           const std::string& user, const std::string& password,
                                           int connectTimeout) {
  if (const auto pool = runtime::ProcessDefault<SessionPoolDefault>::current())
    if (auto session = pool->take(keyOf(connectionString, user, password))) return session;
  return openSession(connectionString, user, password, connectTimeout);
}

void closePooledSession(const std::string& connectionString, const std::string& user,
                        const std::string& password, std::unique_ptr<Session> session) {
  if (const auto pool = runtime::ProcessDefault<SessionPoolDefault>::current())
    return pool->give(keyOf(connectionString, user, password), std::move(session));
  session->close();
}

}  // namespace tarn::ado
