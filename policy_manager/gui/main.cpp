// pallix: the storage policy manager's windows on the data source VELMTARN, or on the connection
// string that --dsn gives; the program ends when its last window closes.
#include <QApplication>
#include <QPointer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/passwords.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "policy_manager/core/pass_settings.h"
#include "policy_manager/core/policy_manager.h"
#include "policy_manager/gui/frm_main.h"
#include "policy_manager/gui/qt_prompter.h"
#include "policy_manager/gui/runtime_folder.h"

namespace {

const char* const kUsage =
    "usage: pallix [--dsn CONNECTION]\n"
    "\n"
    "The storage policy manager: define storage policies over the file catalogue, write the\n"
    "files they select to a list, and move, restore or delete the listed files. It opens the\n"
    "ODBC data source VELMTARN (found through ODBCINI, ~/.odbc.ini or the system's odbc.ini),\n"
    "resolves the catalogue's Windows names below the roots kept in the settings hive\n"
    "(TARN_HIVE), and logs single-file failures to Pallix.log beside the program, or to the\n"
    "file named by the text value LogFile under Software\\Corvane\\Tarn\\Pallix in that hive.\n"
    "\n"
    "  --dsn CONNECTION  the catalogue's connection string instead of \"DSN=VELMTARN\"\n"
    "  --help            this text\n"
    "\n"
    "A user name and password for a data source come from the credentials file, which only its\n"
    "owner may read (TARN_CREDENTIALS, else the hive's CredentialsFile setting), never from the\n"
    "command line.\n"
    "\n"
    "The passes have as many files in flight and go as fast as the values PassJobs,\n"
    "PassMaxRate (bytes per second, such as 50M) and PassMaxFilesPerSecond under\n"
    "Software\\Corvane\\Tarn\\Pallix in the hive say; without them, the files in flight\n"
    "are chosen from the machine and the passes are not held back.\n";

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// While the windowing system is being reached: Qt ends the program with a fatal message and an
// abort when it cannot reach the display, with advice to reinstall. The warnings before it say
// what went wrong; the end is an ordinary one, with a line of our own.
QtMessageHandler qtMessages = nullptr;

void whileReachingDisplay(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
  if (type != QtFatalMsg) {
    qtMessages(type, context, message);
    return;
  }
  const char* display = isSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY")
                        : isSet("DISPLAY")       ? std::getenv("DISPLAY")
                                                 : std::getenv("QT_QPA_PLATFORM");
  std::fprintf(stderr, "pallix: cannot open its windows on the display %s\n",
               display != nullptr ? display : "");
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  tarn::policy::PolicyManagerSettings settings;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      // Output refused (a full disk, a closed pipe) is no success.
      if (std::fputs(kUsage, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
      std::fprintf(stderr, "pallix: cannot write the output: %s\n", std::strerror(errno));
      return 1;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dsn") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      settings.connectionString = argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--dsn") == 0) {
      std::fprintf(stderr, "pallix: --dsn needs a connection string (see pallix --help)\n");
      return 2;
    }
    // A stray word may be a piece of a connection string, password and all.
    std::fprintf(stderr, "pallix: unknown argument %s (see pallix --help)\n",
                 tarn::runtime::maskPasswords(argv[i]).c_str());
    return 2;
  }
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "pallix: no display to open its windows on (DISPLAY is not set)\n");
    return 1;
  }
  tarn::policy::gui::providePrivateRuntimeFolder();
  qtMessages = qInstallMessageHandler(whileReachingDisplay);
  QApplication app(argc, argv);
  qInstallMessageHandler(qtMessages);
  QApplication::setApplicationName("Pallix");

  using namespace tarn;
  policy::gui::QtPrompter boxes;
  policy::gui::UiThreadPrompter prompter(boxes);
  auto files = std::make_shared<platform::FileOperations>(platform::linuxFileSystem(),
                                                          platform::loadPathRoots());
  policy::PolicyManager core(prompter, files, settings);
  // The passes' settings; one that cannot be read is told of here once and left out.
  std::vector<std::string> problems;
  policy::applyPassSettings(core, policy::loadPassSettings(&problems));
  for (const auto& problem : problems)
    std::fprintf(stderr, "pallix: the hive's %s\n", problem.c_str());

  // The window's passes go into the run history beside tarn-policy's runs.
  policy::runs::PassHistory history(core.connectionString(), core.logPath());
  QPointer<policy::gui::frmMain> window = new policy::gui::frmMain(core);
  window->setPassHistory(&history);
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
