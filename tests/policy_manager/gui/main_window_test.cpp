// The main window as its user drives it: the actions from the click to the last box, the pop-up
// menu, a long pass that keeps the window alive, and the window's own layout.
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <future>
#include <map>

#include "policy_manager/gui/frm_def.h"
#include "policy_manager/gui/frm_edit.h"
#include "tests/policy_manager/gui/window_fixture.h"

namespace tarn::policy {
namespace {

using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::writeFile;
using testing::Shown;
using testing::WindowTest;

const Shown kJobCompleted{"Execution successful", "Job completed", Icon::Information, Buttons::OK};

// The list lines of each policy, each without its CR LF. The rows of one policy come in the
// server's order; the tests compare them as sets.
const std::vector<std::string> kLogsLines{
    "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"",
    "\"\\\\FS01\\D$\\x,y\\c.log\",\"E:\\Archive\\x,y\\c.log\"",
    "\"\\\\FS01\\\\d\\f.log\",\"E:\\Archive\\d\\f.log\"",
};
const std::string kReadmeLine = "\"\\\\FS01\\D$\\logs\\README \",\"E:\\Archive\\logs\\README \"";

std::vector<std::string> linesOf(const std::string& text, const std::string& end = "\r\n") {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto pos = text.find(end); pos != std::string::npos; pos = text.find(end, start)) {
    lines.push_back(text.substr(start, pos - start));
    start = pos + end.size();
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(WindowTest, AListActionWithoutAFileNameStopsAtOnce) {
  clickEntry("A logs");
  for (int option : {0, 1, 2, 6, 7}) {
    SCOPED_TRACE(option);
    prompter.shown.clear();
    chooseOption(option);
    setFileName("");
    performAction();
    EXPECT_EQ(prompter.shown,
              (std::vector<Shown>{{"Please enter a value in the File Name field",
                                   "Missing Required Field", Icon::Information, Buttons::OK}}));
    EXPECT_EQ(QApplication::focusWidget(), control<QLineEdit>("txtFileName"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  EXPECT_FALSE(exists(listFile()));
  EXPECT_TRUE(exists(src("logs/app.log")));
  // The policy actions need no file name.
  prompter.shown.clear();
  chooseOption(3);
  performAction();
  EXPECT_TRUE(prompter.shown.empty());
  EXPECT_EQ(openWindows<gui::frmDef>().size(), 1u);
}

TEST_F(WindowTest, TwoPoliciesGoIntoOneListWithOneJobCompleted) {
  clickEntry("C readme");
  clickEntry("A logs");  // selected second, but the list's order decides
  chooseOption(0);
  setFileName(listFile());
  performAction();
  EXPECT_EQ(prompter.shown, std::vector<Shown>{kJobCompleted});
  // The box came from the user-interface thread, the hourglass still on; it is off afterwards.
  EXPECT_EQ(observing.onUiThread, std::vector<bool>{true});
  EXPECT_EQ(observing.withHourglass, std::vector<bool>{true});
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  auto lines = linesOf(readFile(listFile()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(sorted({lines.begin(), lines.begin() + 3}), sorted(kLogsLines));
  EXPECT_EQ(lines[3], kReadmeLine);
  EXPECT_TRUE(exists(src("logs/app.log")));  // listed, not moved
  EXPECT_TRUE(control<QLabel>("lblStatus")->text().isEmpty());
}

TEST_F(WindowTest, CreateListAndMoveMovesAfterEachPolicyAndCountsTheLastPass) {
  clickEntry("A logs");
  clickEntry("C readme");
  chooseOption(1);
  setFileName(listFile());
  performAction();
  // The second pass runs over the whole list again: only README is moved by it. The lines of the
  // first policy come round again; the name that is no file name failed in both passes.
  const std::string log = tmp.file("Pallix.log");
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"Execution successful\r\n1 files moved\r\n2 already moved "
                                 "before\r\n1 could not be moved: see " +
                                     log,
                                 "Job completed", Icon::Information, Buttons::OK}}));
  EXPECT_EQ(readFile(dst("logs/app.log")), "content of app");
  EXPECT_EQ(readFile(dst("x,y/c.log")), "content of c");
  EXPECT_EQ(readFile(dst("logs/README")), "content of README");
  EXPECT_FALSE(exists(src("logs/app.log")));
  EXPECT_FALSE(exists(src("logs/README")));
  EXPECT_TRUE(exists(src("logs/huge.log")));

  // The list moves back with Undo File Move, reported as a move.
  prompter.shown.clear();
  chooseOption(7);
  performAction();
  EXPECT_EQ(
      prompter.shown,
      (std::vector<Shown>{{"3 files moved successfully\r\n1 could not be restored: see " + log,
                           "File Move completed", Icon::Information, Buttons::OK}}));
  EXPECT_EQ(readFile(src("logs/app.log")), "content of app");
  EXPECT_FALSE(exists(dst("logs/README")));
}

TEST_F(WindowTest, APolicyWithoutCriteriaStopsTheClickAndSkipsTheRest) {
  clickEntry("A logs");
  clickEntry("B empty");
  clickEntry("C readme");
  chooseOption(0);
  setFileName(listFile());
  performAction();
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].title, "cmdExecute_Click method");
  EXPECT_EQ(prompter.shown[0].icon, Icon::Information);
  EXPECT_NE(prompter.shown[0].text.find(" : "), std::string::npos) << prompter.shown[0].text;
  // The first policy's lines were written; the last policy was never reached.
  EXPECT_EQ(sorted(linesOf(readFile(listFile()))), sorted(kLogsLines));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, EachClickThatLogsIsARunOfItsOwnInTheLogEndedAlsoByAFailure) {
  // The first policy's pass logs the name that is no file name; the second has no criteria.
  clickEntry("A logs");
  clickEntry("B empty");
  chooseOption(1);
  setFileName(listFile());
  performAction();
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].title, "cmdExecute_Click method");
  auto lines = linesOf(readFile(tmp.file("Pallix.log")));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().rfind("# run ", 0), 0u) << lines.front();
  EXPECT_NE(lines.front().find(": Pallix: Create Output List and Move Files " + listFile()),
            std::string::npos)
      << lines.front();
  EXPECT_EQ(lines[1].rfind("52 : ", 0), 0u) << lines[1];
  EXPECT_EQ(lines.back().rfind("# end ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find(": cmdExecute_Click method: " + prompter.shown[0].text),
            std::string::npos)
      << lines.back();

  // The next click's run ends with its message.
  prompter.shown.clear();
  chooseOption(2);
  performAction();
  lines = linesOf(readFile(tmp.file("Pallix.log")));
  EXPECT_NE(lines.back().find(": File Move completed: 0 files moved successfully; "),
            std::string::npos)
      << lines.back();
}

TEST_F(WindowTest, DeletePolicyAsksForEachSelectedPolicyInListOrder) {
  clickEntry("C readme");
  clickEntry("A logs");
  chooseOption(4);
  prompter.answers = {Answer::Yes, Answer::No};
  performAction();
  const Shown question{"Are you sure you want to delete this policy?", "Confirm Delete", Icon::None,
                       Buttons::YesNo};
  EXPECT_EQ(prompter.shown, (std::vector<Shown>{question, question}));
  EXPECT_EQ(observing.withHourglass, (std::vector<bool>{true, true}));
  EXPECT_EQ(listEntries(), (std::vector<std::string>{"B empty", "C readme"}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM POLICYDEF"), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(WindowTest, WithAnEmptyListThePolicyActionsSaySo) {
  run("DELETE FROM STORAGEPOLICY");
  clickEntry("A logs");
  clickEntry("A logs");  // unselected again; Perform Action stays enabled
  chooseOption(4);
  performAction();  // nothing selected, so nothing asked; the list is refreshed
  EXPECT_TRUE(prompter.shown.empty());
  ASSERT_TRUE(listEntries().empty());
  setFileName(listFile());
  const struct {
    int option;
    Shown box;
  } cases[] = {
      {0,
       {"Please select a Storage Policy to execute", "Unable to process request", Icon::Information,
        Buttons::OK}},
      {1,
       {"Please select a Storage Policy to execute", "Unable to process request", Icon::Information,
        Buttons::OK}},
      {5,
       {"Please select a Storage Policy to edit", "Unable to Edit Storage Policy",
        Icon::Information, Buttons::OK}},
      {4, {"Please select definition(s) to delete", "", Icon::None, Buttons::OK}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    prompter.shown.clear();
    chooseOption(c.option);
    performAction();
    EXPECT_EQ(prompter.shown, std::vector<Shown>{c.box});
  }
  EXPECT_FALSE(exists(listFile()));
  EXPECT_TRUE(openWindows<gui::frmEdit>().empty());
}

TEST_F(WindowTest, DeleteFilesAsksFirstAndReportsTheOutcome) {
  writeFile(listFile(), kReadmeLine + "\r\n");
  chooseOption(6);
  setFileName(listFile());
  const Shown question{"Are you sure you want to Delete the files listed in " + listFile() + "?",
                       "Confirm Deletion", Icon::None, Buttons::YesNoCancel};
  for (Answer answer : {Answer::No, Answer::Cancel}) {
    prompter.shown.clear();
    prompter.answers = {answer};
    performAction();
    EXPECT_EQ(prompter.shown, std::vector<Shown>{question});
    EXPECT_TRUE(exists(src("logs/README")));
  }
  prompter.shown.clear();
  prompter.answers = {Answer::Yes};
  performAction();
  EXPECT_EQ(prompter.shown, (std::vector<Shown>{question,
                                                {"1 files were deleted.", "Deletion Successful",
                                                 Icon::Information, Buttons::OK}}));
  EXPECT_FALSE(exists(src("logs/README")));
  EXPECT_TRUE(exists(src("logs/app.log")));

  // A list that cannot be read: the pass says why, then the window says it did nothing.
  const std::string missing = tmp.file("missing.txt");
  setFileName(missing);
  prompter.shown.clear();
  prompter.answers = {Answer::Yes};
  performAction();
  ASSERT_EQ(prompter.shown.size(), 3u);
  EXPECT_EQ(prompter.shown[1].title, "DeleteExisting function");
  EXPECT_EQ(prompter.shown[2],
            (Shown{"Unable to delete any files from the list stored in " + missing,
                   "Deletion Unsuccessful", Icon::Information, Buttons::OK}));
  chooseOption(2);
  prompter.shown.clear();
  performAction();
  ASSERT_EQ(prompter.shown.size(), 2u);
  EXPECT_EQ(prompter.shown[0].title, "MoveExisting function");
  EXPECT_EQ(prompter.shown[1], (Shown{"Unable to complete file move.", "File Move unsuccessful",
                                      Icon::Information, Buttons::OK}));
  EXPECT_EQ(std::count(observing.onUiThread.begin(), observing.onUiThread.end(), false), 0);
}

TEST_F(WindowTest, EditPolicyOpensOneEditorPerPolicySideBySide) {
  clickEntry("A logs");
  clickEntry("B empty");
  clickEntry("C readme");
  chooseOption(5);
  performAction();
  auto editors = openWindows<gui::frmEdit>();
  ASSERT_EQ(editors.size(), 3u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  std::map<std::string, gui::frmEdit*> byName;
  for (auto* editor : editors) {
    EXPECT_FALSE(editor->isModal());
    byName[editor->policyName()] = editor;
  }
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_EQ(byName["A logs"]->criteria().size(), 3u);
  EXPECT_EQ(child<QLineEdit>(byName["A logs"], "txtDestination")->text(), "E:\\Archive");
  EXPECT_FALSE(child<QPushButton>(byName["A logs"], "cmdSave")->isEnabled());
  EXPECT_EQ(child<QListWidget>(byName["C readme"], "lstDefinition")->count(), 1);
  // The policy without criteria cannot be loaded: its editor stays empty.
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].title, "populateMe subroutine, frmEdit");
  EXPECT_TRUE(child<QLineEdit>(byName["B empty"], "txtName")->text().isEmpty());

  // Closing the main window leaves the program running while editors are open; it ends when
  // the last of them closes.
  bool ranOn = false;
  QTimer::singleShot(0, [&] {
    QTest::mouseClick(control<QPushButton>("cmdClose"), Qt::LeftButton);
    QTimer::singleShot(0, [&] {
      ranOn = true;
      EXPECT_TRUE(window.isNull());
      for (auto* editor : editors) editor->close();
    });
  });
  // A program that never ends fails here; the timer goes with the test, so that it cannot end
  // a later test's wait.
  QTimer neverEnds;
  neverEnds.setSingleShot(true);
  QObject::connect(&neverEnds, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  neverEnds.start(20000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(ranOn);
}

TEST_F(WindowTest, ViewPolicyCriteriaShowsNamesAndCriteriaInOneViewer) {
  clickEntry("A logs");
  clickEntry("C readme");
  chooseOption(3);
  performAction();
  auto viewers = openWindows<gui::frmDef>();
  ASSERT_EQ(viewers.size(), 1u);
  auto* text = child<QPlainTextEdit>(viewers[0], "txtDef");
  // Each criterion as its fixed-width column holds it, one a line.
  auto padded = [](const std::string& criterion) {
    return criterion + std::string(256 - criterion.size(), ' ');
  };
  auto lines = linesOf(text->toPlainText().toStdString(), "\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "A logs: ");
  EXPECT_EQ(sorted({lines.begin() + 1, lines.begin() + 4}),
            sorted({padded(buildCriterion("Owner", " = ", "O'Brien")),
                    padded(buildCriterion("File Extension", " = ", "log")),
                    padded(buildCriterion("Size", " < ", "2"))}));
  EXPECT_EQ(lines[4], "C readme: ");
  EXPECT_EQ(lines[5], padded(buildCriterion("File Name", " = ", "README")));

  // Typing changes nothing.
  const QString before = text->toPlainText();
  text->setFocus();
  QTest::keyClicks(text, "typed");
  QTest::keyClick(text, Qt::Key_Backspace);
  QTest::keyClick(text, Qt::Key_Delete);
  EXPECT_EQ(text->toPlainText(), before);

  // The next view replaces the text of the same window.
  clickEntry("A logs");  // unselects it
  performAction();
  ASSERT_EQ(openWindows<gui::frmDef>(), viewers);
  EXPECT_EQ(text->toPlainText().toStdString(),
            "C readme: \n" + padded(buildCriterion("File Name", " = ", "README")) + "\n");
}

TEST_F(WindowTest, TheRightButtonOpensThePopUpMenuOnlyOnASelection) {
  auto* menu = control<QMenu>("mnuActOnPolicy");
  auto* execute = control<QPushButton>("cmdExecute");
  clickEntry("A logs", Qt::RightButton);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_TRUE(lstDefs()->selectedItems().isEmpty());
  EXPECT_FALSE(execute->isEnabled());

  clickEntry("C readme");
  EXPECT_TRUE(execute->isEnabled());
  clickEntry("A logs", Qt::RightButton);  // opens the menu; selects nothing
  ASSERT_TRUE(menu->isVisible());
  ASSERT_EQ(lstDefs()->selectedItems().size(), 1);
  std::vector<std::string> items;
  for (auto* action : menu->actions())
    items.push_back(action->objectName().toStdString() + " " + action->text().toStdString());
  EXPECT_EQ(items,
            (std::vector<std::string>{
                "mnuActCreate Create List", "mnuActCreateMove Create List and Move Files",
                "mnuActDelete Delete Policy", "mnuActMoveExisting Move Files from Existing List",
                "mnuActView View Policy"}));
  // An item chooses its option and performs it.
  for (auto* action : menu->actions())
    if (action->objectName() == "mnuActView") action->trigger();
  menu->hide();
  EXPECT_EQ(control<QLabel>("lblFileName")->text(), "File To Store Output From Policy:");
  auto viewers = openWindows<gui::frmDef>();
  ASSERT_EQ(viewers.size(), 1u);
  EXPECT_TRUE(child<QPlainTextEdit>(viewers[0], "txtDef")->toPlainText().startsWith("C readme: "));
}

TEST_F(WindowTest, ALongPassShowsItsProgressAndTakesNoOtherClick) {
  // A list of 40 files; the pass waits at the twenty-first until the window has shown 20 done.
  std::string list;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "many\\f" + std::to_string(i) + ".dat";
    writeFile(src("many/f" + std::to_string(i) + ".dat"), "data");
    list += "\"\\\\FS01\\D$\\" + name + "\",\"E:\\Archive\\" + name + "\"\r\n";
  }
  writeFile(listFile(), list);
  // The pass makes its copies durable twenty at a time, so its progress moves on by twenty.
  gui.setPassBatchFiles(20);
  std::promise<void> shown20;
  auto seen = shown20.get_future();
  std::atomic<bool> waited{false}, timedOut{false};
  fault->setHook([&](platform::FileOp op, const std::string& path) {
    if (op == platform::FileOp::OpenRead && path.ends_with("/f20.dat") && !waited.exchange(true))
      timedOut = seen.wait_for(std::chrono::seconds(30)) != std::future_status::ready;
  });
  std::vector<QString> seenOnScreen;
  int clicksTried = 0;
  QTimer watcher;
  watcher.setInterval(5);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!window) return;
    const QString status = control<QLabel>("lblStatus")->text();
    if (!status.isEmpty() && (seenOnScreen.empty() || seenOnScreen.back() != status))
      seenOnScreen.push_back(status);
    if (status == "20 files done" && !waited.load()) return;
    if (status == "20 files done" && clicksTried == 0) {
      // Neither another Perform Action nor Close gets through while the pass runs, by the
      // mouse or by their keys.
      QTest::mouseClick(control<QPushButton>("cmdExecute"), Qt::LeftButton);
      QTest::mouseClick(control<QPushButton>("cmdClose"), Qt::LeftButton);
      QTest::keyClick(window, Qt::Key_P, Qt::AltModifier);
      QTest::keyClick(window, Qt::Key_C, Qt::AltModifier);
      ++clicksTried;
      shown20.set_value();
    }
  });
  watcher.start();
  // Active, so that the buttons' keys would reach them.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  chooseOption(2);
  setFileName(listFile());
  performAction();
  watcher.stop();

  EXPECT_FALSE(timedOut.load());
  EXPECT_EQ(clicksTried, 1);
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  ASSERT_FALSE(seenOnScreen.empty());
  EXPECT_TRUE(std::find(seenOnScreen.begin(), seenOnScreen.end(), "20 files done") !=
              seenOnScreen.end());
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"40 files moved successfully", "File Move completed",
                                 Icon::Information, Buttons::OK}}));
  EXPECT_TRUE(control<QLabel>("lblStatus")->text().isEmpty());
  EXPECT_TRUE(exists(dst("many/f39.dat")));
}

TEST_F(WindowTest, AQuestionOfAPassIsAskedOnTheUserInterfaceThread) {
  clickEntry("C readme");
  chooseOption(0);
  setFileName(tmp.file("new/out.txt"));
  prompter.answers = {Answer::No};
  performAction();
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].title, "Invalid Output location");
  EXPECT_EQ(observing.onUiThread, std::vector<bool>{true});
  EXPECT_FALSE(exists(tmp.file("new")));
}

TEST_F(WindowTest, TheBrowseButtonTakesTheNameOfAListStillToBeWritten) {
  auto browse = [&](const std::function<void(QFileDialog*)>& answer) {
    // Answers the dialog once it is on screen; the click returns when it has closed.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = window->findChild<QFileDialog*>("cdgBrowse");
      if (dialog == nullptr || !dialog->isVisible()) return;
      poll.stop();
      EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
      answer(dialog);
      // A refused name would leave the dialog open; the test goes on without it.
      EXPECT_FALSE(dialog->isVisible());
      if (dialog->isVisible()) dialog->reject();
    });
    poll.start(5);
    QTest::mouseClick(control<QPushButton>("cmdBrowse"), Qt::LeftButton);
    EXPECT_FALSE(poll.isActive());
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
  };
  const QString newList = QString::fromStdString(tmp.file("new-list.txt"));
  browse([&](QFileDialog* dialog) {
    dialog->setDirectory(QString::fromStdString(tmp.path()));
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("new-list.txt");
    QMetaObject::invokeMethod(dialog, "accept");
  });
  EXPECT_EQ(control<QLineEdit>("txtFileName")->text(), newList);
  EXPECT_FALSE(exists(newList.toStdString()));
  // A cancel puts back what the dialog last held.
  setFileName("typed.txt");
  browse([](QFileDialog* dialog) { dialog->reject(); });
  EXPECT_EQ(control<QLineEdit>("txtFileName")->text(), newList);
}

TEST(MainWindowStartTest, AMissingDataSourceEndsTheProgramBeforeTheWindowShows) {
  tarn::test::TempFolder tmp;
  testing::RecordingPrompter prompter;
  gui::UiThreadPrompter handOver(prompter);
  PolicyManager core(handOver,
                     std::make_shared<platform::FileOperations>(platform::linuxFileSystem(),
                                                                platform::PathRoots{}),
                     PolicyManagerSettings{"DSN=TARN_NO_SUCH_SOURCE", tmp.file("Pallix.log")});
  auto window = std::make_unique<gui::frmMain>(core);
  EXPECT_THROW(window->load(), ProgramEnd);
  EXPECT_FALSE(window->isVisible());
  // The box names the data source the core was given (the program's own is VELMTARN).
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"This program requires an ODBC data source named "
                                 "TARN_NO_SUCH_SOURCE\r\n"
                                 "that points to an Velm File Kestrin database in order to run."
                                 "\r\n\r\n[unixODBC][Driver Manager]Data source name not found "
                                 "and no default driver specified",
                                 "Program cannot run", Icon::Error, Buttons::OK}}));
  EXPECT_EQ(prompter.endings, 1);
}

TEST_F(WindowTest, TheMainWindowIsLaidOutInTwips) {
  EXPECT_EQ(window->windowTitle(), "Tarn Storage Policy Management Tool");
  EXPECT_EQ(window->size(), QSize(7095 / 15, 5895 / 15));
  const struct {
    const char* name;
    const char* text;
    const char* tooltip;
    int left, top, width, height;
  } controls[] = {
      {"Label4", "Select One or More Policies for Action:", "", 120, 120, 3015, 255},
      {"lstDefs", nullptr, "", 120, 360, 4695, 4155},
      {"Frame1", "Action", "", 4920, 240, 2055, 4215},
      {"lblFileName", "File To Store Output From Policy:", "", 120, 4680, 3975, 255},
      {"txtFileName", "", "", 120, 4920, 6615, 285},
      {"cmdBrowse", "...", "Browse", 6720, 4920, 285, 285},
      {"Command1", "Create &New Policy", "", 2040, 5400, 1575, 375},
      {"cmdExecute", "&Perform Action", "", 3720, 5400, 1575, 375},
      {"cmdClose", "&Close", "", 5400, 5400, 1575, 375},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    auto* widget = control<QWidget>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), QRect(c.left / 15, c.top / 15, c.width / 15, c.height / 15));
    EXPECT_EQ(widget->toolTip().toStdString(), c.tooltip);
    if (c.text == nullptr) continue;
    QString text = widget->property("text").toString();
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) text = frame->title();
    EXPECT_EQ(text.toStdString(), c.text);
  }
  EXPECT_EQ(control<QFrame>("Line1")->geometry().topLeft(), QPoint(240 / 15, 2640 / 15));
  EXPECT_EQ(control<QFrame>("Line1")->width(), (1800 - 240) / 15);

  // The options in their order on screen, with their indices, captions and tooltips.
  const struct {
    int index, top;
    const char* caption;
    const char* tooltip;
  } options[] = {
      {0, 360, "Create Output List",
       "Generate an output list of files meeting the criteria in the selected policy"},
      {1, 720, "Create Output List and Move Files",
       "Create an output list from the selected policy and move the files meeting the policy "
       "criteria"},
      {2, 1200, "Move Files from Existing List",
       "Move files from a previously created output list"},
      {6, 1680, "Delete Files from Existing List",
       "Delete files from a previously created output list"},
      {7, 2160, "Undo File Move",
       "Move the files of a previously created output list back to where they were"},
      {3, 2760, "View Policy Criteria",
       "View the criteria that make up the selected storage policy"},
      {5, 3240, "Edit Policy", "Edit the selected policy"},
      {4, 3720, "Delete Policy", "Delete the selected policy"},
  };
  auto buttons = window->findChildren<QAbstractButton*>("optAction");
  ASSERT_EQ(buttons.size(), 8);
  std::vector<QWidget*> tabOrder{lstDefs()};
  for (std::size_t i = 0; i < std::size(options); ++i) {
    SCOPED_TRACE(options[i].caption);
    QAbstractButton* button = nullptr;
    for (auto* b : buttons)
      if (b->property("index").toInt() == options[i].index) button = b;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parentWidget(), control<QGroupBox>("Frame1"));
    EXPECT_EQ(button->text().toStdString(), options[i].caption);
    EXPECT_EQ(button->toolTip().toStdString(), options[i].tooltip);
    EXPECT_EQ(button->geometry().top(), options[i].top / 15);
    EXPECT_EQ(button->geometry().size(), QSize(1695 / 15, (i == 0 ? 255 : 375) / 15));
    EXPECT_EQ(button->isChecked(), options[i].index == 0);
    tabOrder.push_back(button);
  }
  for (const char* name : {"txtFileName", "cmdBrowse", "Command1", "cmdExecute", "cmdClose"})
    tabOrder.push_back(control<QWidget>(name));
  for (std::size_t i = 1; i < tabOrder.size(); ++i) {
    QWidget* next = tabOrder[i - 1]->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
    EXPECT_EQ(next, tabOrder[i]) << tabOrder[i - 1]->objectName().toStdString();
  }
  // Perform Action waits for a selection or an action that needs none.
  EXPECT_FALSE(control<QPushButton>("cmdExecute")->isEnabled());
  chooseOption(6);
  EXPECT_EQ(control<QLabel>("lblFileName")->text(), "Name of Existing Output File:");
  EXPECT_TRUE(control<QPushButton>("cmdExecute")->isEnabled());

  // An option takes a click anywhere on it, on either line of a caption that wraps.
  for (auto* button : buttons) {
    SCOPED_TRACE(button->text().toStdString());
    const QRect area = button->rect();
    for (QPoint at : {QPoint(area.width() / 2, 1), QPoint(area.width() / 2, area.height() - 2),
                      QPoint(area.width() - 2, area.height() / 2)}) {
      (button == buttons[0] ? buttons[1] : buttons[0])->setChecked(true);
      QTest::mouseClick(button, Qt::LeftButton, {}, at);
      EXPECT_TRUE(button->isChecked()) << at.x() << "," << at.y();
    }
  }
}

}  // namespace
}  // namespace tarn::policy
