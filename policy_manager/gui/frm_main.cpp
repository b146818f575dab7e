// The main window and the dispatch of its actions.
#include "policy_manager/gui/frm_main.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>

#include "policy_manager/core/actions.h"
#include "policy_manager/core/list_state.h"
#include "policy_manager/gui/busy.h"
#include "policy_manager/gui/frm_def.h"
#include "policy_manager/gui/frm_edit.h"
#include "policy_manager/gui/option_button.h"
#include "policy_manager/gui/twips.h"

namespace tarn::policy::gui {

namespace {

// lstDefs: a click toggles one entry's selection. The right button selects nothing; it only
// tells the window, as the left button does after the selection has changed.
class PolicyList : public QListWidget {
 public:
  using QListWidget::QListWidget;
  // Runs after the list has dealt with the press, so the selection it sees is the new one. The
  // position is in screen coordinates, as the pop-up menu needs it.
  std::function<void(Qt::MouseButton, const QPoint&)> mouseDown;
  // Runs after each key press the list receives, whether or not the selection changed.
  std::function<void()> keyed;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // The base class would change the selection on a right press too; keeping the press from it
    // leaves the selected policies as they are for the menu.
    if (event->button() != Qt::RightButton) QListWidget::mousePressEvent(event);
    if (mouseDown) mouseDown(event->button(), event->globalPosition().toPoint());
  }
  void keyPressEvent(QKeyEvent* event) override {
    QListWidget::keyPressEvent(event);
    if (keyed) keyed();
  }
};

struct OptionPlace {
  // The action's number, used as the button's id and as the case in dispatch. It is independent of
  // the screen order: the fourth entry has number 6.
  int index;
  const char* caption;
  const char* tooltip;
  int top;
  int height;
};

// The options in their order on screen.
const OptionPlace kOptions[] = {
    {0, "Create Output List",
     "Generate an output list of files meeting the criteria in the selected policy", 360, 255},
    {1, "Create Output List and Move Files",
     "Create an output list from the selected policy and move the files meeting the policy "
     "criteria",
     720, 375},
    {2, "Move Files from Existing List", "Move files from a previously created output list", 1200,
     375},
    {6, "Delete Files from Existing List", "Delete files from a previously created output list",
     1680, 375},
    {7, "Undo File Move",
     "Move the files of a previously created output list back to where they were", 2160, 375},
    {3, "View Policy Criteria", "View the criteria that make up the selected storage policy", 2760,
     375},
    {5, "Edit Policy", "Edit the selected policy", 3240, 375},
    {4, "Delete Policy", "Delete the selected policy", 3720, 375},
};

// The caption of an option, for the log's run line.
const char* actionCaption(int option) {
  // A number not in the table, such as the -1 of a button group with nothing checked, gives an
  // empty caption.
  for (const auto& place : kOptions) {
    if (place.index == option) return place.caption;
  }
  return "";
}

// The pop-up menu's items and the options they stand for.
const struct {
  const char* name;
  const char* caption;
  // Must be the index of an entry in kOptions: mnuAct_Click fetches the button with this id and
  // uses it without a null test.
  int option;
} kMenuItems[] = {
    {"mnuActCreate", "Create List", 0},
    {"mnuActCreateMove", "Create List and Move Files", 1},
    {"mnuActDelete", "Delete Policy", 4},
    {"mnuActMoveExisting", "Move Files from Existing List", 2},
    {"mnuActView", "View Policy", 3},
};

// The parent owns the new widget and deletes it, so the window keeps plain pointers. Names need
// not be unique: the option buttons all share one and are told apart by their index property.
template <class Widget>
Widget* control(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* widget = new Widget(parent);
  widget->setObjectName(name);
  place(widget, left, top, width, height);
  return widget;
}

void inform(PolicyManager& core, const std::string& text, const std::string& title,
            Icon icon = Icon::Information) {
  // The action's outcome closes its run in the log, when the run logged anything.
  std::string summary = title.empty() ? text : title + ": " + text;
  // Makes one line of the text for the log: the title "Job completed" with "Execution successful",
  // CR LF and "3 files moved" becomes "Job completed: Execution successful; 3 files moved". Each
  // replacement has the length of what it replaces, so searching on from the same position misses
  // nothing.
  for (auto at = summary.find("\r\n"); at != std::string::npos; at = summary.find("\r\n", at))
    summary.replace(at, 2, "; ");
  // Ends the run before the box opens, so the log does not wait for the user's answer.
  core.endLogRun(summary);
  core.prompter().show(text, title, icon, Buttons::OK);
}

}  // namespace

frmMain::frmMain(PolicyManager& core) : QWidget(nullptr, Qt::Window), core_(core) {
  setObjectName("frmMain");
  // Closing the window deletes it, so it must be created with new, and whatever may outlive it
  // needs a guarded pointer, as listRefresher uses.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Tarn Storage Policy Management Tool");
  setFont(windowFont());
  setWindowTwips(this, 7095, 5895);

  Label4 = control<QLabel>(this, "Label4", 120, 120, 3015, 255);
  Label4->setText("Select One or More Policies for Action:");
  auto* list = control<PolicyList>(this, "lstDefs", 120, 360, 4695, 4155);
  list->setSelectionMode(QAbstractItemView::MultiSelection);
  // This handler and the next use lstDefs and cmdExecute, which are assigned further down; that
  // works because they run only on input, after the constructor has finished.
  list->mouseDown = [this](Qt::MouseButton button, const QPoint& at) {
    lstDefs_MouseDown(button, at);
  };
  // A selection made with the keys enables Perform Action as a click does.
  list->keyed = [this] {
    if (!lstDefs->selectedItems().isEmpty()) cmdExecute->setEnabled(true);
  };
  lstDefs = list;

  Frame1 = control<QGroupBox>(this, "Frame1", 4920, 240, 2055, 4215);
  Frame1->setTitle("Action");
  optAction = new QButtonGroup(this);
  optAction->setObjectName("optAction");
  std::vector<QWidget*> order{lstDefs};
  for (const auto& o : kOptions) {
    auto* button = control<OptionButton>(Frame1, "optAction", 180, o.top, 1695, o.height);
    button->setText(o.caption);
    button->setToolTip(o.tooltip);
    button->setProperty("index", o.index);
    // With the action number as id, checkedId and button(index) speak the same numbers as
    // dispatch.
    optAction->addButton(button, o.index);
    order.push_back(button);
  }
  Line1 = control<QFrame>(Frame1, "Line1", 240, 2640, 1800 - 240, 30);
  Line1->setFrameShape(QFrame::HLine);
  Line1->setFrameShadow(QFrame::Sunken);
  // A change of option signals twice, once for the button let go and once for the one checked;
  // only the second counts. The signal also comes when code checks a button, so load and
  // mnuAct_Click get the matching label without a call of their own.
  connect(optAction, &QButtonGroup::idToggled, this, [this](int index, bool checked) {
    if (checked) optAction_Click(index);
  });

  lblFileName = control<QLabel>(this, "lblFileName", 120, 4680, 3975, 255);
  lblFileName->setText("Existing Policy Output File Name:");
  txtFileName = control<QLineEdit>(this, "txtFileName", 120, 4920, 6615, 285);
  cmdBrowse = control<QPushButton>(this, "cmdBrowse", 6720, 4920, 285, 285);
  cmdBrowse->setText("...");
  cmdBrowse->setToolTip("Browse");
  Command1 = control<QPushButton>(this, "Command1", 2040, 5400, 1575, 375);
  Command1->setText("Create &New Policy");
  cmdExecute = control<QPushButton>(this, "cmdExecute", 3720, 5400, 1575, 375);
  cmdExecute->setText("&Perform Action");
  cmdClose = control<QPushButton>(this, "cmdClose", 5400, 5400, 1575, 375);
  cmdClose->setText("&Close");
  // How far a long pass has come; empty otherwise.
  lblStatus = control<QLabel>(this, "lblStatus", 120, 5400, 1815, 375);
  for (QWidget* w : {static_cast<QWidget*>(txtFileName), static_cast<QWidget*>(cmdBrowse),
                     static_cast<QWidget*>(Command1), static_cast<QWidget*>(cmdExecute),
                     static_cast<QWidget*>(cmdClose)})
    order.push_back(w);
  // Links each widget to the one before it, giving the tab order list, options from top to bottom,
  // file name, browse and the three lower buttons.
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  mnuActOnPolicy = new QMenu(this);
  mnuActOnPolicy->setObjectName("mnuActOnPolicy");
  for (const auto& item : kMenuItems) {
    auto* action = mnuActOnPolicy->addAction(item.caption);
    action->setObjectName(item.name);
    const int option = item.option;
    connect(action, &QAction::triggered, this, [this, option] { mnuAct_Click(option); });
  }

  connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
  connect(cmdBrowse, &QPushButton::clicked, this, &frmMain::cmdBrowse_Click);
  connect(cmdExecute, &QPushButton::clicked, this, &frmMain::cmdExecute_Click);
  connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);

  // Comes last, when the label that progress updates write to exists.
  core_.setPassObserver(this);
}

frmMain::~frmMain() {
  // The core keeps a plain pointer to this window and would otherwise report progress to a
  // destroyed object.
  core_.setPassObserver(nullptr);
}

void frmMain::load() {
  core_.loadMainWindow(*this);
  // Checking the button runs optAction_Click(0), which sets the label above the file name. Perform
  // Action is then disabled until a policy is selected or an option that works on an existing list
  // is chosen.
  optAction->button(0)->setChecked(true);
  cmdExecute->setEnabled(false);
}

void frmMain::clear() {
  lstDefs->clear();
}

void frmMain::addName(const std::string& name) {
  lstDefs->addItem(QString::fromStdString(name));
}

// Called by the pass on the worker thread, so it touches no widget: it stores the counts in
// atomics and posts the label's update to the window's own thread.
void frmMain::passProgress(const PassProgress& progress) {
  linesDone_.store(progress.lines);
  filesDone_.store(progress.files);
  // One update waits in the queue at most; it shows the latest count when it runs.
  if (progressPosted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Reset before the count is read: progress that arrives after the read then posts an
        // update of its own. In the other order the latest count could stay unshown.
        progressPosted_.store(false);
        // An update still queued when the pass ends must not write over the label that dispatch
        // has cleared.
        if (passRunning_) lblStatus->setText(QString("%1 files done").arg(filesDone_.load()));
      },
      Qt::QueuedConnection);
}

void frmMain::optAction_Click(int index) {
  // These three work from an output list and need no selected policy, so the button is enabled at
  // once. The other options leave its state as it is.
  if (index == 2 || index == 6 || index == 7) {
    lblFileName->setText("Name of Existing Output File:");
    cmdExecute->setEnabled(true);
  } else {
    lblFileName->setText("File To Store Output From Policy:");
  }
}

void frmMain::lstDefs_MouseDown(Qt::MouseButton button, const QPoint& globalPos) {
  // The press has already been applied, so a left click that deselects the last entry ends here,
  // and a right click with nothing selected opens no menu.
  if (lstDefs->selectedItems().isEmpty()) return;
  if (button == Qt::LeftButton) cmdExecute->setEnabled(true);
  if (button == Qt::RightButton) mnuActOnPolicy->popup(globalPos);
}

void frmMain::mnuAct_Click(int index) {
  // dispatch takes its action from the checked option, so the menu checks the button first and
  // then follows the same path as Perform Action.
  optAction->button(index)->setChecked(true);
  cmdExecute_Click();
}

std::function<void()> frmMain::listRefresher() {
  // The pointer becomes null when the window is destroyed, so an editor that closes later
  // refreshes nothing instead of reaching a deleted window.
  return [window = QPointer<frmMain>(this)] {
    if (window) window->refreshList();
  };
}

// ShowDefinitions reports its RuntimeErrors itself. ProgramEnd is caught here because this runs
// while an editor unloads, outside the handlers of cmdExecute_Click; it becomes a request to leave
// the event loop with code 1.
void frmMain::refreshList() {
  try {
    core_.ShowDefinitions(*this);
  } catch (const ProgramEnd&) {
    QCoreApplication::exit(1);
  }
}

void frmMain::Command1_Click() {
  auto* editor = new frmEdit(core_, listRefresher());
  editor->setPolicyName("");
  editor->setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  // Connected before the editor is shown, so its closing cannot be missed. The local loop holds
  // this click until then, and the editor is not touched afterwards.
  connect(editor, &frmEdit::unloaded, &loop, &QEventLoop::quit);
  editor->show();
  loop.exec();
}

void frmMain::cmdBrowse_Click() {
  setCursor(Qt::WaitCursor);
  // Made at the first click and kept, so later clicks reuse the same dialog.
  if (cdgBrowse == nullptr) {
    cdgBrowse = new QFileDialog(this);
    cdgBrowse->setObjectName("cdgBrowse");
    // Any name will do, also one of a list still to be written. The desktop's own open dialogs
    // take only files that exist, so this is Qt's dialog everywhere.
    cdgBrowse->setFileMode(QFileDialog::AnyFile);
    cdgBrowse->setAcceptMode(QFileDialog::AcceptOpen);
    cdgBrowse->setOption(QFileDialog::DontUseNativeDialog);
  }
  if (cdgBrowse->exec() == QDialog::Accepted && !cdgBrowse->selectedFiles().isEmpty())
    browseFileName_ = cdgBrowse->selectedFiles().first();
  txtFileName->setText(browseFileName_);
  unsetCursor();
}

int frmMain::selectedOption() const {
  return optAction->checkedId();
}

// Gives the names in list order, whatever the order in which they were selected.
std::vector<std::string> frmMain::selectedNames() const {
  std::vector<std::string> names;
  for (int row = 0; row < lstDefs->count(); ++row) {
    if (lstDefs->item(row)->isSelected()) names.push_back(lstDefs->item(row)->text().toStdString());
  }
  return names;
}

// Explains the lines of a pass that moved or deleted no file. With 10 lines read and 7 files done,
// 3 are open; if linesAlreadyDone counts 9, then 9 - 7 = 2 were done before, and 1 is reported as
// failed with a pointer to the log. Must be called after the pass and before the next one resets
// the counters.
std::string frmMain::passOutcomeText(PassKind kind, const std::string& listFile) {
  std::int64_t failed = linesDone_.load() - filesDone_.load();
  if (failed <= 0) return {};
  std::int64_t already = 0;
  // Reading the list again may fail; already then stays 0 and all open lines count as failed.
  runtime::passOver([&] {
    already = linesAlreadyDone(core_.files(), listFile, kind, core_.passLinesRead()) -
              core_.filesProcessed();
  });
  // Keeps the recount between none and all of the open lines, so neither number in the message can
  // be negative. The early return above makes failed at least 1, which gives clamp a valid range.
  already = std::clamp<std::int64_t>(already, 0, failed);
  failed -= already;
  const char* verb = kind == PassKind::Move   ? "moved"
                     : kind == PassKind::Undo ? "restored"
                                              : "deleted";
  std::string text;
  if (already > 0) text += "\r\n" + std::to_string(already) + " already " + verb + " before";
  if (failed > 0) {
    text += "\r\n" + std::to_string(failed) + " could not be " + verb + ": " +
            (core_.logEntriesLost() > 0 ? core_.logPath() + " cannot be written"
                                        : "see " + core_.logPath());
  }
  return text;
}

void frmMain::cmdExecute_Click() {
  // Lives until the function returns, so the hourglass also covers the boxes that dispatch shows.
  BusyCursor busy;
  // Each action is a run of its own in the log.
  core_.beginLogRun(std::string("Pallix: ") + actionCaption(selectedOption()) + " " +
                    txtFileName->text().toStdString());
  try {
    dispatch();
  } catch (const runtime::RuntimeError& e) {
    // A click that ends in its failure box ends its run with it, as one with a message does.
    core_.endLogRun("cmdExecute_Click method: " + runtime::errorText(e));
    core_.reportFailure(e, "cmdExecute_Click method");
  } catch (const ProgramEnd&) {
    // ProgramEnd must not travel on through Qt's event handling, so it is turned here into leaving
    // the event loop with code 1.
    core_.endLogRun("the program ends");
    QCoreApplication::exit(1);
  }
  // Any other way out of a click that logged.
  core_.endLogRun("ended without a message");
}

void frmMain::dispatch() {
  const int option = selectedOption();
  const std::string fileName = txtFileName->text().toStdString();
  // Viewing, deleting and editing policies work on the database alone; the other actions read or
  // write the file named here.
  if (fileName.empty() && option != 3 && option != 4 && option != 5) {
    inform(core_, "Please enter a value in the File Name field", "Missing Required Field");
    txtFileName->setFocus();
    return;
  }

  // A pass over a list, on the worker thread; the status area counts the files done.
  auto pass = [this](const std::function<void()>& work) {
    // Set before the worker starts, so its first progress update is shown. The counters start at 0
    // for each pass because passOutcomeText works out the failures from them.
    passRunning_ = true;
    linesDone_.store(0);
    filesDone_.store(0);
    lblStatus->clear();
    try {
      // Returns only after the worker has been joined, so the work may capture locals by reference
      // and its results can be read afterwards without a lock.
      runInBackground(work);
    } catch (...) {
      // A failure of the pass needs the same clean-up as its success, then goes on to
      // cmdExecute_Click, which reports it.
      passRunning_ = false;
      lblStatus->clear();
      throw;
    }
    passRunning_ = false;
    lblStatus->clear();
  };
  // Serves both moving and undoing; the kind only selects how passOutcomeText counts and words the
  // remaining lines.
  auto reportMove = [&](bool moved, PassKind kind) {
    if (moved) {
      inform(core_,
             core_.filesProcessedText() + " files moved successfully" +
                 passOutcomeText(kind, fileName),
             "File Move completed");
    } else {
      inform(core_, "Unable to complete file move.", "File Move unsuccessful");
    }
  };

  switch (option) {
    case 2: {
      bool moved = false;
      pass([&] { moved = core_.MoveExisting(fileName); });
      reportMove(moved, PassKind::Move);
      return;
    }
    case 7: {
      bool moved = false;
      pass([&] { moved = core_.undoMove(fileName); });
      reportMove(moved, PassKind::Undo);
      return;
    }
    case 6: {
      auto answer = core_.prompter().show(
          "Are you sure you want to Delete the files listed in " + fileName + "?",
          "Confirm Deletion", Icon::None, Buttons::YesNoCancel);
      // No and Cancel alike leave before the pass starts; cmdExecute_Click then closes the log
      // run.
      if (answer != Answer::Yes) return;
      bool deleted = false;
      pass([&] { deleted = core_.DeleteExisting(fileName); });
      if (deleted) {
        inform(core_,
               core_.filesProcessedText() + " files were deleted." +
                   passOutcomeText(PassKind::Delete, fileName),
               "Deletion Successful");
      } else {
        inform(core_, "Unable to delete any files from the list stored in " + fileName,
               "Deletion Unsuccessful");
      }
      return;
    }
    case 3: {
      // Built before the viewer is touched, so a failure while reading leaves the earlier text in
      // place.
      const std::string text = viewCriteriaText(core_, selectedNames());
      if (!viewer_) viewer_ = new frmDef();
      viewer_->setDefinitionText(text);
      viewer_->show();
      viewer_->raise();
      return;
    }
    case 4: {
      if (lstDefs->count() == 0) {
        // A box without a title of its own.
        inform(core_, "Please select definition(s) to delete", "", Icon::None);
      } else {
        // Works on a copy of the selected names and asks once for each, so a No skips that policy
        // and goes on to the next.
        for (const auto& name : selectedNames()) {
          auto answer = core_.prompter().show("Are you sure you want to delete this policy?",
                                              "Confirm Delete", Icon::None, Buttons::YesNo);
          if (answer == Answer::Yes) core_.deletePolicy(name);
        }
      }
      // Reads the list again from the database, also when every question was answered with No.
      core_.ShowDefinitions(*this);
      return;
    }
    case 5: {
      if (lstDefs->count() == 0) {
        inform(core_, "Please select a Storage Policy to edit", "Unable to Edit Storage Policy");
        return;
      }
      for (const auto& name : selectedNames()) {
        auto* editor = new frmEdit(core_, listRefresher());
        // populateMe receives nothing but the editor, so the name must be set first to tell it
        // which policy to load. The window is shown only once it is filled.
        editor->setPolicyName(name);
        core_.populateMe(*editor);
        editor->show();
      }
      return;
    }
    case 0:
    case 1: {
      if (lstDefs->count() == 0) {
        inform(core_, "Please select a Storage Policy to execute", "Unable to process request");
        lstDefs->setFocus();
        return;
      }
      const bool move = option == 1;
      // Read here, on the window's own thread, because the worker must not touch the list widget.
      const auto names = selectedNames();
      WriteOutcome outcome;
      // Option 1 differs from option 0 only in the move flag: both write the lists, and 1 also
      // moves the files.
      pass([&] { outcome = writePolicyLists(core_, names, move, fileName); });
      // The policies after a failing one were not processed; the click reports the failure.
      if (outcome.failure) throw *outcome.failure;
      std::string message = "Execution successful";
      if (move)
        message += "\r\n" + core_.filesProcessedText() + " files moved" +
                   passOutcomeText(PassKind::Move, fileName);
      if (outcome.anyWritten()) {
        inform(core_, message, "Job completed");
      } else {
        core_.endLogRun("no list written");  // each failure had its box
      }
      return;
    }
    // Reached when no option is checked, since the group's id is then -1.
    default:
      return;
  }
}

}  // namespace tarn::policy::gui
