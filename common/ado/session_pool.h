// Sessions kept open between connections: a host that serves many short requests (tarn-console)
// installs a pool, and then a Connection's Close hands its session back instead of closing it,
// and the next Open of the same connection string, user and password takes it again. A session is
// kept only when its provider says it can be made as a newly opened one would be (no open
// transaction, no temporary tables, nothing of the last user's state; Session::resetForReuse),
// which is asked when it is handed back and again before it is reused. A kept session belongs to
// no connection: two connections never share one. Without a pool installed (every other program,
// and the tests unless they install one) a Close closes as always. Any thread may call these.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ado/provider.h"
#include "common/runtime/process_default.h"

namespace tarn::ado {

class SessionPool {
 public:
  struct Limits {
    std::size_t idlePerKey = 16;            // sessions kept for one connection string
    std::chrono::seconds idleTime{5 * 60};  // a session unused longer is closed
  };
  explicit SessionPool(Limits limits) : limits_(limits) {}
  SessionPool() : SessionPool(Limits{}) {}
  ~SessionPool();

  // A kept session for the key, made ready for its next user; null when there is none.
  std::unique_ptr<Session> take(const std::string& key);
  // Keeps `session` for the key when it can be reused and there is room; else closes it.
  // Raises what closing raises.
  void give(const std::string& key, std::unique_ptr<Session> session);

  std::size_t idle() const;    // sessions kept now (for the tests)
  std::size_t reused() const;  // sessions taken again so far

 private:
  struct Kept {
    std::unique_ptr<Session> session;
    std::chrono::steady_clock::time_point since;
  };
  Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Kept>> kept_;
  std::size_t reused_ = 0;
};

struct SessionPoolDefault {
  using Service = SessionPool;
  static constexpr const char* kName = "database session pool";
};

// While alive, closed connections keep their sessions in the pool given; none by default.
using ScopedSessionPool = runtime::ProcessDefault<SessionPoolDefault>::Scoped;

// What Connection calls: a session from the installed pool, else a new one (openSession); and the
// session back to the pool, else closed.
std::unique_ptr<Session> openPooledSession(const std::string& connectionString,
                                           const std::string& user, const std::string& password,
                                           int connectTimeout);
void closePooledSession(const std::string& connectionString, const std::string& user,
                        const std::string& password, std::unique_ptr<Session> session);

}  // namespace tarn::ado
