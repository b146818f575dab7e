// tarn-sql's session at a terminal: lines read with editing and history, numbered as they are
// typed, gathered into a batch that GO (or GO N) runs; :reset, :help, :quit and exit. Called by
// run() when standard input is a terminal and no statement or script is named.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace tarn::tools {

// Where the session's lines come from.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line, read after showing `prompt`; false at the end of the input.
  virtual bool read(const std::string& prompt, std::string& line) = 0;
};

// Lines of the terminal on standard input, with line editing and a history of the session.
std::unique_ptr<LineSource> terminalLines();

// Runs the session; `runBatch` runs one batch's text and gives 0 when it ran, 1 when it failed
// (its messages shown), 2 when the output could not be written, which ends the session. Status 0
// at the end of the input or at :quit, 1 after output that could not be written.
int interactiveSession(LineSource& lines, const std::function<int(const std::string&)>& runBatch,
                       std::ostream& out, std::ostream& err);

}  // namespace tarn::tools
