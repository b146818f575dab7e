// pallix: the storage policy manager's windows on the data source VELMTARN. It takes no
// arguments; the program ends when its last window closes.
#include <QApplication>
#include <QPointer>
#include <cstdio>
#include <cstring>

#include "platform/filesystem.h"
#include "platform/paths.h"
#include "policy_manager/core/policy_manager.h"
#include "policy_manager/gui/frm_main.h"
#include "policy_manager/gui/qt_prompter.h"

namespace {

const char* const kUsage =
    "usage: pallix\n"
    "\n"
    "The storage policy manager: define storage policies over the file catalogue, write the\n"
    "files they select to a list, and move, restore or delete the listed files. It takes no\n"
    "arguments. It opens the ODBC data source VELMTARN (found through ODBCINI, ~/.odbc.ini or\n"
    "the system's odbc.ini), resolves the catalogue's Windows names below the roots kept in the\n"
    "settings hive (TARN_HIVE), and logs single-file failures to Pallix.log beside the program.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Pallix");
  // What is left once Qt has taken its own options (-platform, -display, ...).
  if (QApplication::arguments().size() > 1) {
    std::fprintf(stderr, "pallix: takes no arguments (see pallix --help)\n");
    return 2;
  }

  using namespace tarn;
  policy::gui::QtPrompter boxes;
  policy::gui::UiThreadPrompter prompter(boxes);
  auto files = std::make_shared<platform::FileOperations>(platform::linuxFileSystem(),
                                                          platform::loadPathRoots());
  policy::PolicyManager core(prompter, files);

  QPointer<policy::gui::frmMain> window = new policy::gui::frmMain(core);
  try {
    window->load();
  } catch (const policy::ProgramEnd&) {
    delete window;
    return 1;
  }
  window->show();
  const int status = QApplication::exec();
  delete window;  // still there when a failure ended the program
  return status;
}
