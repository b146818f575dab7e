// The message boxes on screen: icon, buttons, default, title and the answer of each kind of box,
// and a box asked for from a worker thread.
#include "policy_manager/gui/qt_prompter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <thread>

namespace tarn::policy {
namespace {

struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  bool plainText = false;
  int width = 0;
};

// Shows one box through `ask`, looks at it once it is on screen and presses `press` (Escape for
// NoButton).
SeenBox answerBox(QMessageBox::StandardButton press, const std::function<void()>& ask) {
  SeenBox seen;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    seen = {box->windowTitle(),
            box->text(),
            box->icon(),
            box->standardButtons(),
            box->standardButton(box->defaultButton()),
            box->textFormat() == Qt::PlainText,
            box->width()};
    if (press == QMessageBox::NoButton) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      box->button(press)->click();
    }
  });
  poll.start(5);
  ask();
  return seen;
}

TEST(QtPrompterTest, EachKindOfBoxShowsItsIconButtonsAndDefaultAndGivesItsAnswer) {
  QApplication::setApplicationName("Pallix");
  gui::QtPrompter prompter;
  const struct {
    Icon icon;
    Buttons buttons;
    QMessageBox::StandardButton press;
    QMessageBox::Icon shownIcon;
    QMessageBox::StandardButtons shownButtons;
    QMessageBox::StandardButton shownDefault;
    Answer answer;
  } cases[] = {
      {Icon::Information, Buttons::OK, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok,
       QMessageBox::Ok, Answer::OK},
      {Icon::Error, Buttons::OK, QMessageBox::NoButton, QMessageBox::Critical, QMessageBox::Ok,
       QMessageBox::Ok, Answer::OK},
      {Icon::None, Buttons::YesNo, QMessageBox::Yes, QMessageBox::NoIcon,
       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, Answer::Yes},
      {Icon::None, Buttons::YesNo, QMessageBox::NoButton, QMessageBox::NoIcon,
       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, Answer::No},
      {Icon::None, Buttons::YesNoCancel, QMessageBox::No, QMessageBox::NoIcon,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, Answer::No},
      {Icon::None, Buttons::YesNoCancel, QMessageBox::NoButton, QMessageBox::NoIcon,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, Answer::Cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(&c - cases));
    Answer answer = Answer::OK;
    auto seen = answerBox(c.press, [&] {
      answer = prompter.show("Line one <b>as typed</b>\r\nLine two", "Confirm Deletion", c.icon,
                             c.buttons);
    });
    EXPECT_EQ(seen.title, "Confirm Deletion");
    EXPECT_EQ(seen.text, "Line one <b>as typed</b>\nLine two");
    EXPECT_TRUE(seen.plainText);
    EXPECT_EQ(seen.icon, c.shownIcon);
    EXPECT_EQ(seen.buttons, c.shownButtons);
    EXPECT_EQ(seen.defaultButton, c.shownDefault);
    EXPECT_EQ(answer, c.answer);
  }
  // A box without a title of its own carries the program's name.
  auto seen = answerBox(QMessageBox::Ok, [&] {
    prompter.show("Please select definition(s) to delete", "", Icon::None, Buttons::OK);
  });
  EXPECT_EQ(seen.title, "Pallix");

  // The end of the program hides every window at once.
  QWidget window;
  window.show();
  prompter.programEnding();
  EXPECT_FALSE(window.isVisible());
}

TEST(QtPrompterTest, ABoxIsWideEnoughForItsTitle) {
  gui::QtPrompter prompter;
  const std::string title = "MoveExisting function, the routine that moves a list's files";
  auto seen = answerBox(QMessageBox::Ok, [&] {
    prompter.show("53 : File not found", title, Icon::Information, Buttons::OK);
  });
  const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
  EXPECT_GE(seen.width,
            metrics.horizontalAdvance(QString::fromStdString(title)) + gui::kTitleBarAllowance);
}

TEST(QtPrompterTest, AQuestionFromAWorkerThreadIsAskedOnTheUserInterfaceThread) {
  gui::QtPrompter boxes;
  gui::UiThreadPrompter prompter(boxes);
  Answer answer = Answer::Cancel;
  std::atomic<bool> done{false};
  auto seen = answerBox(QMessageBox::Yes, [&] {
    std::thread worker([&] {
      answer = prompter.show("Create it?", "Invalid Output location", Icon::None, Buttons::YesNo);
      done = true;
    });
    while (!done) QTest::qWait(5);
    worker.join();
  });
  EXPECT_EQ(seen.title, "Invalid Output location");
  EXPECT_EQ(answer, Answer::Yes);
}

}  // namespace
}  // namespace tarn::policy
