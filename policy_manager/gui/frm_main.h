// The main window frmMain: the policy list, the eight actions, the list file and the buttons.
// Perform Action dispatches the chosen action to the core; list passes run on a worker thread
// while this window shows how many files are done. It is the core's PolicyListView (lstDefs) and
// PassObserver.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>

#include "policy_manager/core/actions.h"
#include "policy_manager/core/policy_manager.h"

class QButtonGroup;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;

namespace tarn::policy::gui {

class frmDef;
class frmEdit;

class frmMain : public QWidget, public PolicyListView, public PassObserver {
  Q_OBJECT
 public:
  explicit frmMain(PolicyManager& core);
  ~frmMain() override;

  // The window's load: the tables, the policy list, the first action, Perform Action disabled.
  // Throws ProgramEnd when a start-up failure ends the program.
  void load();

  // ---- PolicyListView ----
  void clear() override;
  void addName(const std::string& name) override;
  // ---- PassObserver (called on the pass's thread) ----
  void passProgress(const PassProgress& progress) override;

 private:
  void optAction_Click(int index);
  void lstDefs_MouseDown(Qt::MouseButton button, const QPoint& globalPos);
  void mnuAct_Click(int index);
  void Command1_Click();
  void cmdBrowse_Click();
  void cmdExecute_Click();
  void dispatch();
  // ShowDefinitions, ending the program when it says so.
  void refreshList();
  std::vector<std::string> selectedNames() const;
  int selectedOption() const;
  std::function<void()> listRefresher();
  // What a pass's message adds after its usual text when lines of the list were logged: those
  // an earlier run had done already, and those that failed, with the log that says why.
  std::string passOutcomeText(PassKind kind, const std::string& listFile);

  PolicyManager& core_;
  QPointer<frmDef> viewer_;
  QString browseFileName_;
  std::atomic<std::int64_t> filesDone_{0};
  std::atomic<std::int64_t> linesDone_{0};
  std::atomic<bool> progressPosted_{false};
  bool passRunning_ = false;

  QLabel* Label4;
  QListWidget* lstDefs;
  QGroupBox* Frame1;
  QButtonGroup* optAction;
  QFrame* Line1;
  QLabel* lblFileName;
  QLineEdit* txtFileName;
  QPushButton* cmdBrowse;
  QPushButton* Command1;
  QPushButton* cmdExecute;
  QPushButton* cmdClose;
  QLabel* lblStatus;
  QFileDialog* cdgBrowse = nullptr;
  QMenu* mnuActOnPolicy;
};

}  // namespace tarn::policy::gui
