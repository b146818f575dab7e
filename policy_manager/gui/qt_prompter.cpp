// Message boxes on screen, and their hand-over to the user-interface thread.
#include "policy_manager/gui/qt_prompter.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QThread>

namespace tarn::policy::gui {

void makeWideEnoughForTitle(QMessageBox& box) {
  // A box is sized to its text, and a short text gives a title bar too narrow for its title,
  // which the window manager then cuts; a failure box names what failed only in its title.
  // Its layout gets a row of its own as wide as the title, in the title bar's font, with room
  // for the bar's icon and buttons. (A message box keeps no minimum width it is given.)
  const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
  const int width = metrics.horizontalAdvance(box.windowTitle()) + kTitleBarAllowance;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

Answer QtPrompter::show(const std::string& text, const std::string& title, Icon icon,
                        Buttons buttons) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(title.empty() ? QApplication::applicationName()
                                   : QString::fromStdString(title));
  // Line ends arrive as CR LF; names and file names are shown as typed, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text).replace("\r\n", "\n"));
  box.setIcon(icon == Icon::Information ? QMessageBox::Information
              : icon == Icon::Error     ? QMessageBox::Critical
                                        : QMessageBox::NoIcon);
  switch (buttons) {
    case Buttons::OK:
      box.setStandardButtons(QMessageBox::Ok);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Ok);
      break;
    case Buttons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::No);
      break;
    case Buttons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
  }
  makeWideEnoughForTitle(box);
  box.exec();
  auto* clicked = box.clickedButton();
  switch (box.standardButton(clicked)) {
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    case QMessageBox::Cancel:
      return Answer::Cancel;
    default:
      // OK, or a box closed some other way: the safe answer for its buttons.
      return buttons == Buttons::OK      ? Answer::OK
             : buttons == Buttons::YesNo ? Answer::No
                                         : Answer::Cancel;
  }
}

void QtPrompter::programEnding() {
  for (auto* window : QApplication::topLevelWidgets()) window->hide();
}

Answer UiThreadPrompter::show(const std::string& text, const std::string& title, Icon icon,
                              Buttons buttons) {
  if (QThread::currentThread() == thread()) return target_.show(text, title, icon, buttons);
  Answer answer = Answer::Cancel;
  QMetaObject::invokeMethod(
      this, [&] { answer = target_.show(text, title, icon, buttons); },
      Qt::BlockingQueuedConnection);
  return answer;
}

void UiThreadPrompter::programEnding() {
  if (QThread::currentThread() == thread()) return target_.programEnding();
  QMetaObject::invokeMethod(
      this, [&] { target_.programEnding(); }, Qt::BlockingQueuedConnection);
}

}  // namespace tarn::policy::gui
