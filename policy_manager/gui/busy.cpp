// The hourglass, the input blocker and the worker thread of a long pass.
#include "policy_manager/gui/busy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <thread>

namespace tarn::policy::gui {

BusyCursor::BusyCursor() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
  QApplication::restoreOverrideCursor();
}

InputBlocker::InputBlocker() {
  qApp->installEventFilter(this);
}

InputBlocker::~InputBlocker() {
  qApp->removeEventFilter(this);
}

namespace {

bool isInput(const QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
      return true;
    case QEvent::Close:
      // A window's close button; the program's own closing of a window is not spontaneous.
      return event->spontaneous();
    default:
      return false;
  }
}

}  // namespace

bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
  if (!isInput(event)) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr && !watched->isWindowType()) return false;
  // The box a pass asks its question in takes its answer.
  if (auto* modal = QApplication::activeModalWidget()) {
    if (widget != nullptr && (widget == modal || modal->isAncestorOf(widget))) return false;
    if (watched == static_cast<QObject*>(modal->windowHandle())) return false;
  }
  if (event->type() == QEvent::Close) event->ignore();
  return true;
}

void runInBackground(const std::function<void()>& work) {
  InputBlocker blocker;
  QEventLoop loop;
  std::exception_ptr failure;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    finished.store(true);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // Should the program be told to end meanwhile, the loop returns early; the pass may still
  // need this thread for a question, so events go on until it has finished.
  while (!finished.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tarn::policy::gui
