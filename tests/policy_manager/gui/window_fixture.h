// The fixture of the window tests: the real windows, offscreen, on the embedded catalogue and the
// temporary file tree of the end-to-end fixture. Every box goes through the windows' hand-over
// to the user-interface thread into the recording prompter, which also notes the thread and the
// pointer each box was shown with.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "policy_manager/gui/frm_main.h"
#include "policy_manager/gui/qt_prompter.h"
#include "tests/policy_manager/core/end_to_end_fixture.h"
#include "tests/support/file_faults.h"

namespace tarn::policy::testing {

// Notes, for each box, whether it came on the user-interface thread with the hourglass showing.
class ObservingPrompter : public Prompter {
 public:
  explicit ObservingPrompter(Prompter& target) : target_(target) {}
  Answer show(const std::string& text, const std::string& title, Icon icon,
              Buttons buttons) override {
    onUiThread.push_back(QThread::currentThread() == qApp->thread());
    auto* cursor = QApplication::overrideCursor();
    withHourglass.push_back(cursor != nullptr && cursor->shape() == Qt::WaitCursor);
    return target_.show(text, title, icon, buttons);
  }
  void programEnding() override { target_.programEnding(); }
  std::vector<bool> onUiThread, withHourglass;

 private:
  Prompter& target_;
};

class WindowTest : public EndToEndTest {
 protected:
  WindowTest()
      : fault(std::make_shared<platform::FaultInjectingFileSystem>(platform::linuxFileSystem())),
        observing(prompter),
        handOver(observing),
        gui(handOver,
            std::make_shared<platform::FileOperations>(
                fault, platform::PathRoots{tmp.file("unc"), tmp.file("drives")}),
            PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")}) {}

  ~WindowTest() override {
    // Windows that belong to another (menus, dialogs) go with it.
    std::vector<QPointer<QWidget>> windows;
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (widget->parentWidget() == nullptr) windows.emplace_back(widget);
    }
    for (auto& widget : windows) delete widget.data();
  }

  // The catalogue, three stored policies (one without criteria) and the main window, loaded and
  // shown.
  void SetUp() override {
    catalogue();
    core.CheckForTable();
    ASSERT_TRUE(core.savePolicy(
        {buildCriterion("Owner", " = ", "O'Brien"), buildCriterion("File Extension", " = ", "log"),
         buildCriterion("Size", " < ", "2")},
        "A logs", "E:\\Archive", true));
    ASSERT_TRUE(core.savePolicy({}, "B empty", "E:\\Archive", true));
    ASSERT_TRUE(core.savePolicy({buildCriterion("File Name", " = ", "README")}, "C readme",
                                "E:\\Archive", true));
    window = new gui::frmMain(gui);
    window->load();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    prompter.shown.clear();
  }

  template <class T>
  T* child(QWidget* parent, const char* name) {
    auto* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  template <class T>
  T* control(const char* name) {
    return child<T>(window, name);
  }
  QListWidget* lstDefs() { return control<QListWidget>("lstDefs"); }
  std::vector<std::string> listEntries() {
    std::vector<std::string> names;
    for (int i = 0; i < lstDefs()->count(); ++i)
      names.push_back(lstDefs()->item(i)->text().toStdString());
    return names;
  }
  // Presses a mouse button on the list's entry `name`.
  void clickEntry(const std::string& name, Qt::MouseButton button = Qt::LeftButton) {
    auto items = lstDefs()->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << name;
    QTest::mouseClick(lstDefs()->viewport(), button, {},
                      lstDefs()->visualItemRect(items[0]).center());
  }
  void chooseOption(int index);
  void setFileName(const std::string& name);
  void performAction();

  // Every window of one kind that is open.
  template <class T>
  std::vector<T*> openWindows() {
    std::vector<T*> found;
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (auto* w = qobject_cast<T*>(widget); w != nullptr && w->isVisible()) found.push_back(w);
    }
    return found;
  }

  std::string listFile() { return tmp.file("out.txt"); }

  std::shared_ptr<platform::FaultInjectingFileSystem> fault;
  ObservingPrompter observing;
  gui::UiThreadPrompter handOver;
  PolicyManager gui;
  QPointer<gui::frmMain> window;
};

inline void WindowTest::chooseOption(int index) {
  for (auto* button : window->findChildren<QAbstractButton*>("optAction")) {
    if (button->property("index").toInt() == index) {
      QTest::mouseClick(button, Qt::LeftButton);
      ASSERT_TRUE(button->isChecked()) << index;
      return;
    }
  }
  FAIL() << "no option " << index;
}

inline void WindowTest::setFileName(const std::string& name) {
  control<QLineEdit>("txtFileName")->setText(QString::fromStdString(name));
}

inline void WindowTest::performAction() {
  auto* button = control<QPushButton>("cmdExecute");
  ASSERT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace tarn::policy::testing
