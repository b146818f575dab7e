// Long work in the windows: the hourglass for the whole of a click, and running a long pass on a
// worker thread while the user-interface thread keeps painting, showing progress and asking the
// pass's questions, but takes no other input. Used by the main window and the editor.
#pragma once

#include <QObject>
#include <exception>
#include <functional>

namespace tarn::policy::gui {

// The hourglass pointer over every window of the program while it lives.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// While it lives, input (mouse, keys, wheel, touch, a window's close button) reaches only the
// modal box that is open, if any: another click cannot start while a pass runs, and no window
// can be closed under it.
class InputBlocker : public QObject {
 public:
  InputBlocker();
  ~InputBlocker() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Runs `work` on a worker thread and waits for it in an event loop, input blocked. A failure
// raised by the work is raised again here, on the calling thread.
void runInBackground(const std::function<void()>& work);

}  // namespace tarn::policy::gui
