// Every message box, question and the end of the program pass through a Prompter, so the policy
// manager's core knows no widget: the Qt windows supply one that shows real boxes, tests supply
// one that records what was shown and answers from a script.
// Called from one thread at a time: a pass that the windows run on a worker thread asks from
// there, and the windows' prompter hands such calls to the user-interface thread.
#pragma once

#include <string>

#include "common/runtime/passwords.h"

namespace tarn::policy {

enum class Icon { None, Information, Error };
enum class Buttons { OK, YesNo, YesNoCancel };
enum class Answer { OK, Yes, No, Cancel };

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows a message box and waits for the user's answer (OK for a box with only an OK button).
  virtual Answer show(const std::string& text, const std::string& title, Icon icon,
                      Buttons buttons) = 0;
  // The program is ending at once: the top level stops the event loop when ProgramEnd arrives.
  // Called just before the core throws ProgramEnd, so a window layer can hide itself.
  virtual void programEnding() {}
};

// Passes every box on to another prompter with the passwords in its text and title masked: a
// failure may quote the connection string, and a box is no place for its password.
class MaskedPrompter final : public Prompter {
 public:
  explicit MaskedPrompter(Prompter& shown) : shown_(shown) {}
  Answer show(const std::string& text, const std::string& title, Icon icon,
              Buttons buttons) override {
    return shown_.show(runtime::maskPasswords(text), runtime::maskPasswords(title), icon, buttons);
  }
  void programEnding() override { shown_.programEnding(); }

 private:
  Prompter& shown_;
};

// Thrown by the core when a start-up failure ends the program. It deliberately derives from no
// standard exception type: only the program's top level catches it, so the routine that asked
// for the end never goes on.
struct ProgramEnd {};

// Tells the prompter and throws ProgramEnd.
[[noreturn]] inline void endProgram(Prompter& prompter) {
  prompter.programEnding();
  throw ProgramEnd{};
}

}  // namespace tarn::policy
