// The editor as its user drives it: a new policy in the modal editor, saved twice; removing a
// criterion; cancelling; and the tooltips it shows.
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QTimer>

#include "policy_manager/gui/frm_edit.h"
#include "tests/policy_manager/gui/window_fixture.h"

namespace tarn::policy {
namespace {

using testing::Shown;
using testing::WindowTest;

class EditorTest : public WindowTest {
 protected:
  // Adds one criterion as the user does: field, operator, value, Add.
  void addCriterion(gui::frmEdit* editor, const char* field, const char* op, const char* value) {
    auto* fields = child<QComboBox>(editor, "cboField");
    fields->setCurrentIndex(fields->findText(field));
    auto* operators = child<QComboBox>(editor, "cboOperator");
    operators->setCurrentIndex(operators->findText(op));
    QTest::keyClicks(child<QLineEdit>(editor, "txtValue"), value);
    QTest::mouseClick(child<QPushButton>(editor, "cmdAdd"), Qt::LeftButton);
  }
  std::vector<std::string> entries(gui::frmEdit* editor) {
    auto* list = child<QListWidget>(editor, "lstDefinition");
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
    return texts;
  }
  std::vector<std::vector<std::string>> storedCriteria(const std::string& name) {
    return rows(
        "SELECT RTRIM(POLICYDEF.VALUE) FROM STORAGEPOLICY INNER JOIN POLICYDEF ON "
        "STORAGEPOLICY.ID = POLICYDEF.POLICYID WHERE NAME = '" +
        name + "' ORDER BY 1");
  }
  gui::frmEdit* editPolicy(const std::string& name) {
    clickEntry(name);
    chooseOption(5);
    performAction();
    auto editors = openWindows<gui::frmEdit>();
    EXPECT_EQ(editors.size(), 1u);
    return editors.empty() ? nullptr : editors[0];
  }
};

TEST_F(EditorTest, ANewPolicyIsEditedModallyAndSavedAsShown) {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    ran = true;
    auto* editor = qobject_cast<gui::frmEdit*>(QApplication::activeModalWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), "Create / Edit Storage Policy");
    EXPECT_EQ(editor->size(), QSize(7095 / 15, 5670 / 15));
    auto* save = child<QPushButton>(editor, "cmdSave");
    auto* cancel = child<QPushButton>(editor, "cmdCancel");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(child<QComboBox>(editor, "cboField")->currentText(), "Access Date");
    EXPECT_EQ(child<QComboBox>(editor, "cboOperator")->currentText(), " = ");
    EXPECT_EQ(child<QLineEdit>(editor, "txtValue")->toolTip(), "mm/dd/yyyy");
    EXPECT_EQ(child<QCheckBox>(editor, "chkPreserveHeirarchy")->toolTip(),
              "Check this if you want to maintain the directory structure of the file(s)meeting "
              "the criteria of this Storage Policy.  If you leave this box unchecked, all files "
              "will be put into the root folder specified as the Destination Location");

    // Typing a name enables Save; without a destination nothing is stored.
    QTest::keyClicks(child<QLineEdit>(editor, "txtName"), "O'Brien's");
    EXPECT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(prompter.shown,
              (std::vector<Shown>{{"Please enter a name and destination for the definition",
                                   "Missing Data", Icon::Information, Buttons::OK}}));
    EXPECT_TRUE(rows("SELECT * FROM STORAGEPOLICY WHERE NAME = 'O''Brien''s'").empty());

    QTest::keyClicks(child<QLineEdit>(editor, "txtDestination"), "E:\\Kept");
    addCriterion(editor, "Owner", " = ", "O'Brien");
    EXPECT_EQ(child<QLineEdit>(editor, "txtValue")->toolTip(), "NT Username");
    EXPECT_TRUE(child<QLineEdit>(editor, "txtValue")->text().isEmpty());
    EXPECT_EQ(entries(editor), std::vector<std::string>{" Owner  =  'O''Brien' "});
    prompter.shown.clear();
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(prompter.shown, (std::vector<Shown>{{"Definition Saved", "Operation Successful",
                                                   Icon::Information, Buttons::OK}}));
    EXPECT_EQ(cancel->text(), "&Close");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(storedCriteria("O''Brien''s"),
              (std::vector<std::vector<std::string>>{{" Owner  =  'O''Brien'"}}));

    // A second criterion and a second save store both.
    addCriterion(editor, "Size", " >= ", "2");
    EXPECT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(
        storedCriteria("O''Brien''s"),
        (std::vector<std::vector<std::string>>{{" Owner  =  'O''Brien'"}, {" Size  >=  2097152"}}));
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
  // The click returns once the modal editor has gone, and the list shows the new policy.
  EXPECT_TRUE(ran);
  EXPECT_TRUE(openWindows<gui::frmEdit>().empty());
  EXPECT_EQ(listEntries(),
            (std::vector<std::string>{"A logs", "B empty", "C readme", "O'Brien's"}));
}

TEST_F(EditorTest, AFailedSaveSaysSoAndLeavesTheWindowAsItWas) {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    ran = true;
    auto* editor = qobject_cast<gui::frmEdit*>(QApplication::activeModalWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(child<QLineEdit>(editor, "txtName"), "D failing");
    QTest::keyClicks(child<QLineEdit>(editor, "txtDestination"), "E:\\Kept");
    addCriterion(editor, "Server", " = ", "FS02");
    run("DROP TABLE POLICYDEF");
    auto* save = child<QPushButton>(editor, "cmdSave");
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].title, "savePolicy function");
    EXPECT_EQ(prompter.shown[1], (Shown{"Unable to Save Definition", "Operation Failed",
                                        Icon::Information, Buttons::OK}));
    EXPECT_EQ(observing.withHourglass, (std::vector<bool>{true, true}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Nothing half stored; the user may try again from what the window still shows.
    EXPECT_TRUE(rows("SELECT * FROM STORAGEPOLICY WHERE NAME = 'D failing'").empty());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(child<QPushButton>(editor, "cmdCancel")->text(), "&Cancel");
    EXPECT_EQ(entries(editor), std::vector<std::string>{buildCriterion("Server", " = ", "FS02")});
    // The window's own close button ends the wait as Cancel does.
    editor->close();
  });
  QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(openWindows<gui::frmEdit>().empty());
  EXPECT_EQ(listEntries(), (std::vector<std::string>{"A logs", "B empty", "C readme"}));
}

TEST_F(EditorTest, RemoveValueTakesOneOfTwoEqualCriteria) {
  auto* editor = editPolicy("C readme");
  ASSERT_NE(editor, nullptr);
  auto* list = child<QListWidget>(editor, "lstDefinition");
  auto* menu = child<QMenu>(editor, "mnuRoot");
  addCriterion(editor, "File Extension", " = ", "tmp");
  addCriterion(editor, "File Extension", " = ", ".tmp");  // the same criterion again
  ASSERT_EQ(entries(editor).size(), 3u);
  child<QPushButton>(editor, "cmdSave")->setEnabled(false);

  // Without a selection the right button shows nothing.
  QTest::mouseClick(list->viewport(), Qt::RightButton, {},
                    list->visualItemRect(list->item(2)).center());
  EXPECT_FALSE(menu->isVisible());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(2)).center());
  QTest::mouseClick(list->viewport(), Qt::RightButton, {},
                    list->visualItemRect(list->item(0)).center());
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(list->currentRow(), 2);  // the right button selected nothing
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Remove Value");
  menu->actions()[0]->trigger();
  menu->hide();
  // The stored criterion comes back without its closing blank.
  const std::vector<std::string> left{" FileName  =  'README'",
                                      buildCriterion("File Extension", " = ", "tmp")};
  EXPECT_EQ(entries(editor), left);
  EXPECT_EQ(editor->criteria(), left);
  EXPECT_TRUE(child<QPushButton>(editor, "cmdSave")->isEnabled());
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(EditorTest, CancelStoresNothingAndStillRefreshesTheList) {
  auto* editor = editPolicy("A logs");
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(child<QLineEdit>(editor, "txtDestination"), "\\Elsewhere");
  QTest::mouseClick(child<QCheckBox>(editor, "chkPreserveHeirarchy"), Qt::LeftButton);
  addCriterion(editor, "Server", " = ", "FS02");
  // Another user stores a policy meanwhile; closing the editor shows it.
  run("INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES (0x0102, "
      "'D other', 'E:\\', 0)");
  const auto before = rows("SELECT NAME, DESTINATION, PRESERVEHIERARCHY FROM STORAGEPOLICY");
  QTest::mouseClick(child<QPushButton>(editor, "cmdCancel"), Qt::LeftButton);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(openWindows<gui::frmEdit>().empty());
  EXPECT_EQ(rows("SELECT NAME, DESTINATION, PRESERVEHIERARCHY FROM STORAGEPOLICY"), before);
  EXPECT_EQ(storedCriteria("A logs").size(), 3u);
  EXPECT_EQ(listEntries(), (std::vector<std::string>{"A logs", "B empty", "C readme", "D other"}));
  EXPECT_TRUE(prompter.shown.empty());
}

}  // namespace
}  // namespace tarn::policy
