// The one way a service is shared by the whole process (the clock, the hive, the identity, ...):
// the service in force is a default made on first use, unless a scope has installed another in
// its place, as tests do to fix the time or to inject a failure. A service describes itself with
// a small traits type and gets its accessor and its scoped override from ProcessDefault:
//
//   struct ClockDefault {
//     using Service = Clock;
//     static constexpr const char* kName = "clock";        // unique in the process
//     static std::shared_ptr<Clock> makeDefault();         // optional: without it, no default
//   };
//   Clock& clock() { return *ProcessDefault<ClockDefault>::current(); }
//   using ScopedClock = ProcessDefault<ClockDefault>::Scoped;
//
// A program may hold several copies of this code (its own and one in each component
// library it links or loads). They share one state per kName, found through the dynamic linker,
// so a service a test installs is also the service of the component it calls. A library loaded
// with dlopen finds the program's states only when the program exports its symbols (as tarn-host
// and tarn-console do); the copies come from one build, so their states agree. The default is made
// by the copy that asks first, so a library that carries a copy stays loaded (component libraries
// are never unloaded).
// Thread safety: current() may be called from any thread; the pointer it returns keeps a service
// installed as a shared_ptr alive for as long as the caller holds it (one installed by reference
// lives only as long as its owner keeps it). Scopes may be opened and closed while other threads
// read, and nest. A scope that ends removes its own service only: the one in force is always that
// of the latest scope still open, even when scopes on different threads end out of order, so no
// ended scope's service is ever put back.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarn::runtime {

namespace process_default_detail {

// The state kept under `name` for the whole process, made by `make` when no copy has asked for it
// yet. Never destroyed: services may be used until the process ends.
void* sharedState(const char* name, void* (*make)());

template <class Traits>
concept HasDefault = requires {
  Traits::makeDefault();
};

}  // namespace process_default_detail

template <class Traits>
class ProcessDefault {
 public:
  using Service = typename Traits::Service;

  // The installed service, else the default (made on first use), else null when the service has
  // no default.
  static std::shared_ptr<Service> current() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The latest scope decides; one that installed null stands for the default.
    if (!s.scopes.empty() && s.scopes.back().service) return s.scopes.back().service;
    if constexpr (process_default_detail::HasDefault<Traits>) {
      // Made under the lock, so that every thread sees the same default; makeDefault must not ask
      // for this same service.
      if (!s.fallback) s.fallback = Traits::makeDefault();
      return s.fallback;
    } else {
      return nullptr;
    }
  }

  // Installs a service for the lifetime of this object; afterwards the one of the latest scope
  // still open is in force again, or the default.
  class Scoped {
   public:
    explicit Scoped(std::shared_ptr<Service> service) { install(this, std::move(service)); }
    // Not owned: the caller keeps `service` alive until the scope ends.
    explicit Scoped(Service& service)
        : Scoped(std::shared_ptr<Service>(std::shared_ptr<void>(), &service)) {}
    ~Scoped() { uninstall(this); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
  };

 private:
  struct Installed {
    const Scoped* scope;
    std::shared_ptr<Service> service;
  };
  struct State {
    std::mutex mutex;
    std::vector<Installed> scopes;  // in the order they started; the last is in force
    std::shared_ptr<Service> fallback;
  };

  static State& state() {
    static State* const found = static_cast<State*>(
        process_default_detail::sharedState(Traits::kName, []() -> void* { return new State; }));
    return *found;
  }

  static void install(const Scoped* scope, std::shared_ptr<Service> service) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.scopes.push_back(Installed{scope, std::move(service)});
  }

  static void uninstall(const Scoped* scope) {
    std::shared_ptr<Service> removed;  // released after the lock: its destructor may read services
    State& s = state();
    {
      std::lock_guard lock(s.mutex);
      for (auto it = s.scopes.end(); it != s.scopes.begin();) {
        --it;
        if (it->scope == scope) {
          removed = std::move(it->service);
          s.scopes.erase(it);
          break;
        }
      }
    }
  }
};

}  // namespace tarn::runtime
