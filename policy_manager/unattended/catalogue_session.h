// One connection to the catalogue for the span of a piece of work of the run tables (the history,
// the schedules, the owner notices): opened when made, closed when it goes, a failure to close
// passed over once the work is done.
#pragma once

#include <string>

#include "common/ado/ado.h"
#include "common/runtime/error.h"

namespace tarn::policy::runs {

class Session {
 public:
  explicit Session(const std::string& connection) { conn_.Open(connection); }
  ~Session() {
    try {
      conn_.Close();
    } catch (const runtime::RuntimeError&) {
      // Closing after the work is done: nothing left to lose.
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ado::Connection& operator*() { return conn_; }
  ado::Connection* operator->() { return &conn_; }

 private:
  ado::Connection conn_;
};

}  // namespace tarn::policy::runs
