// Opens each window of pallix on a small catalogue of its own and saves a picture of it:
// frmMain.png, frmEdit.png and frmDef.png in the folder given. Run by scripts/screenshots on a
// display (Xvfb); a developer's aid, not part of the product.
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QRadioButton>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "platform/filesystem.h"
#include "policy_manager/core/actions.h"
#include "policy_manager/core/policy_manager.h"
#include "policy_manager/gui/frm_def.h"
#include "policy_manager/gui/frm_edit.h"
#include "policy_manager/gui/frm_main.h"
#include "policy_manager/gui/runtime_folder.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace tarn;

// Boxes go to standard error; a question is answered No.
class StderrPrompter : public policy::Prompter {
 public:
  policy::Answer show(const std::string& text, const std::string& title, policy::Icon,
                      policy::Buttons buttons) override {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return buttons == policy::Buttons::OK ? policy::Answer::OK : policy::Answer::No;
  }
};

// The catalogue's schema, batch by batch (a line "GO" ends a batch).
void loadCatalogue(const std::string& connection, const std::string& script) {
  std::ifstream in(script);
  if (!in) throw std::runtime_error("cannot read " + script);
  ado::Connection conn;
  conn.Open(connection);
  std::string line, batch;
  auto flush = [&] {
    if (batch.find_first_not_of(" \r\n\t") != std::string::npos)
      conn.Execute(batch, nullptr, ado::adExecuteNoRecords);
    batch.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (runtime::equalsNoCase(line, "GO")) {
      flush();
    } else {
      batch += line + "\n";
    }
  }
  flush();
  conn.Close();
}

bool save(QWidget* window, const std::string& file) {
  QApplication::processEvents();
  if (window->grab().save(QString::fromStdString(file))) return true;
  std::fprintf(stderr, "pallix_snapshots: cannot write %s\n", file.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pallix_snapshots SOURCE-FOLDER OUTPUT-FOLDER\n");
    return 2;
  }
  const std::string sourceFolder = argv[1], output = argv[2];
  tarn::policy::gui::providePrivateRuntimeFolder();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Pallix");
  try {
    test::TempFolder data;
    test::writeFile(data.file("odbc.ini"), "[VELMTARN]\nDriver = TarnEmbedded\nDatabase = " +
                                               data.file("catalogue.db") + "\n");
    ::setenv("ODBCINI", data.file("odbc.ini").c_str(), 1);
    loadCatalogue("Provider=TarnEmbedded;Data Source=" + data.file("catalogue.db") + ";Create=True",
                  sourceFolder + "/catalogue/catalogue.sql");

    StderrPrompter prompter;
    policy::PolicyManager core(
        prompter,
        std::make_shared<platform::FileOperations>(
            platform::linuxFileSystem(),
            platform::PathRoots{data.file("unc"), data.file("drives")}),
        policy::PolicyManagerSettings{"DSN=VELMTARN", data.file("Pallix.log")});
    core.CheckForTable();
    using policy::buildCriterion;
    core.savePolicy({buildCriterion("File Extension", " = ", "dwg"),
                     buildCriterion("Modified Date", " < ", "01/01/2024")},
                    "Old drawings", "E:\\Archive\\Drawings", true);
    core.savePolicy(
        {buildCriterion("File Extension", " = ", "tmp"), buildCriterion("Size", " > ", "10")},
        "Large temporary files", "E:\\Archive\\Temp", true);
    core.savePolicy(
        {buildCriterion("Owner", " = ", "jsmith"), buildCriterion("Domain", " = ", "CORP")},
        "Departed staff", "E:\\Archive\\Users", false);

    auto* main = new policy::gui::frmMain(core);
    main->load();
    main->show();
    // A policy clicked as the user clicks it, which also enables Perform Action.
    auto* list = main->findChild<QListWidget*>("lstDefs");
    const QPointF at = list->visualItemRect(list->item(1)).center();
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent click(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
      QApplication::sendEvent(list->viewport(), &click);
    }
    for (auto* option : main->findChildren<QRadioButton*>("optAction"))
      if (option->property("index").toInt() == 1) option->setChecked(true);
    main->findChild<QLineEdit*>("txtFileName")->setText("/srv/tarn/lists/large-temporary.txt");
    bool ok = save(main, output + "/frmMain.png");

    auto* editor = new policy::gui::frmEdit(core, {});
    editor->setPolicyName("Large temporary files");
    core.populateMe(*editor);
    auto* fields = editor->findChild<QComboBox*>("cboField");
    fields->setCurrentIndex(fields->findText("Owner"));
    editor->findChild<QLineEdit*>("txtValue")->setText("jsmith");
    editor->show();
    ok = save(editor, output + "/frmEdit.png") && ok;

    auto* viewer = new policy::gui::frmDef();
    viewer->setDefinitionText(policy::viewCriteriaText(core, {"Departed staff", "Old drawings"}));
    viewer->show();
    ok = save(viewer, output + "/frmDef.png") && ok;

    delete viewer;
    delete editor;
    delete main;
    return ok ? 0 : 1;
  } catch (const runtime::RuntimeError& e) {
    std::fprintf(stderr, "pallix_snapshots: %d : %s\n", e.number(), e.description().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pallix_snapshots: %s\n", e.what());
  }
  return 1;
}
