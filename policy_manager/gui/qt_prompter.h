// The policy manager's message boxes on screen: QtPrompter shows each one as a Qt message box
// with the icon, buttons and title asked for; UiThreadPrompter hands the calls that come from a
// worker thread (a long pass) to the user-interface thread and waits there for the answer.
// pallix stacks them (UiThreadPrompter over QtPrompter); the window tests put a recording
// prompter under the UiThreadPrompter instead.
#pragma once

#include <QObject>

#include "policy_manager/core/prompter.h"

class QMessageBox;

namespace tarn::policy::gui {

// Room a title bar takes besides its title: the window's icon and its buttons.
inline constexpr int kTitleBarAllowance = 120;

// Widens a box that its text alone would leave narrower than its title and title bar need.
void makeWideEnoughForTitle(QMessageBox& box);

// Shows real message boxes. Called on the user-interface thread only.
class QtPrompter : public Prompter {
 public:
  // A box asked for without a title of its own carries the application's name. The first
  // button is the default; Escape answers Cancel, or No where there is no Cancel.
  Answer show(const std::string& text, const std::string& title, Icon icon,
              Buttons buttons) override;
  // Hides every window: the program is about to end.
  void programEnding() override;
};

// Forwards to `target` on the user-interface thread (the thread this object was created on). A
// call from any other thread blocks until the user has answered; the user-interface thread must
// then be running an event loop, as the windows' wait for a pass does.
class UiThreadPrompter : public QObject, public Prompter {
  Q_OBJECT
 public:
  explicit UiThreadPrompter(Prompter& target) : target_(target) {}
  Answer show(const std::string& text, const std::string& title, Icon icon,
              Buttons buttons) override;
  void programEnding() override;

 private:
  Prompter& target_;
};

}  // namespace tarn::policy::gui
