#include "common/runtime/process_default.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

// Exported so that every copy of this code in the process finds the first one the dynamic linker
// knows (the program's, when it exports its symbols) and all copies keep their states in one map.
extern "C" __attribute__((visibility("default"))) void* tarn_runtime_process_default_state(
    const char* name, void* (*make)()) {
  // Both live as long as the process: a service may be used from a static destructor.
  static std::mutex* const mutex = new std::mutex;
  static auto* const states = new std::map<std::string, void*>;
  std::lock_guard lock(*mutex);
  void*& state = (*states)[name];
  if (!state) state = make();
  return state;
}

namespace tarn::runtime::process_default_detail {

void* sharedState(const char* name, void* (*make)()) {
  using Lookup = void* (*)(const char*, void* (*)());
  static const Lookup lookup = [] {
    void* found = ::dlsym(RTLD_DEFAULT, "tarn_runtime_process_default_state");
    return found ? reinterpret_cast<Lookup>(found) : &tarn_runtime_process_default_state;
  }();
  return lookup(name, make);
}

}  // namespace tarn::runtime::process_default_detail
