// tarn-console: the web console's page host. Serves the report forms, the report page and the
// catalogue's pages to a browser, behind a login:
//   tarn-console [--listen ADDRESS:PORT] [--users FILE] [--connection CONNECTION]
//                [--velm-connection CONNECTION]
//   tarn-console adduser FILE NAME
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "common/runtime/passwords.h"
#include "platform/module_path.h"
#include "web/catalogue_check.h"
#include "web/server.h"
#include "web/users.h"

namespace {

constexpr const char* kUsage =
    "usage: tarn-console [--listen ADDRESS:PORT] [--users FILE] [--connection CONNECTION]\n"
    "                    [--velm-connection CONNECTION]\n"
    "       tarn-console adduser FILE NAME\n"
    "\n"
    "Serves the Tarn web console over HTTP. Every page but the login needs a user of the users\n"
    "file (default: $TARN_CONSOLE_USERS, else /etc/tarn/console-users).\n"
    "  --listen ADDRESS:PORT   where to listen (default 127.0.0.1:8080; port 0 takes a free one)\n"
    "  --users FILE            the users file, one name:hash a line\n"
    "  --connection STRING     the catalogue's connection string (default DSN=VELMTARN)\n"
    "  --velm-connection STRING  the Velm database the copies read (default DSN=VELMDB)\n"
    "adduser sets the password of NAME in FILE (creating it): typed twice without echo on a\n"
    "terminal, else one line of standard input.\n"
    "A data source's user name and password come from the credentials file, which only its\n"
    "owner may read (TARN_CREDENTIALS, else the hive's CredentialsFile setting): name the\n"
    "databases by DSN=NAME rather than put a password on the command line.\n";

// The help on standard output; output refused (a full disk, a closed pipe) is no success.
int help() {
  // Cleared so that an error left by an earlier call is not reported as the reason; a stream can
  // also fail without setting errno, and then EIO stands in.
  errno = 0;
  std::cout << kUsage;
  // Brings a refused write to light before the stream's state is tested; left to the exit, it
  // would come after 0 was returned.
  std::cout.flush();
  if (std::cout) return 0;
  std::cerr << "tarn-console: cannot write the output: " << std::strerror(errno != 0 ? errno : EIO)
            << "\n";
  return 1;
}

// Status 2 marks a command line that cannot be used; failures while doing the work return 1.
int usage(const std::string& problem) {
  std::cerr << "tarn-console: " << problem << "\n" << kUsage;
  return 2;
}

// False when nothing could be read. A last line without a newline still counts, and an empty line
// is a success with an empty text, which addUser() refuses itself. One trailing carriage return is
// dropped, so input with Windows line ends gives the same password.
bool readLine(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Reads a password from the terminal without showing it.
bool askHidden(const char* prompt, std::string& password) {
  std::cerr << prompt << std::flush;
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  termios quiet = before;
  // Just the echo goes off; the terminal still edits and delivers whole lines, as readLine()
  // expects.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the prompt do not
  // slip into the password.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  const bool ok = readLine(password);
  // Restored before the result is looked at, so a failed read leaves the echo on as well.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  std::cerr << "\n";
  return ok;
}

int addUser(const std::string& file, const std::string& name) {
  // Tested first, so that nobody types a password for a name that is refused. setPassword() at the
  // end is the one step given the file to change; each return before it leaves the file as it was.
  if (!tarn::web::validUserName(name))
    return usage("a user name must not be empty or hold \":\" or a control character");
  std::string password;
  if (isatty(STDIN_FILENO)) {
    std::string again;
    // A failed first read skips the second prompt. The password is asked for twice because a slip
    // cannot be seen while typing.
    if (!askHidden(("Password for " + name + ": ").c_str(), password) ||
        !askHidden("The same again: ", again)) {
      std::cerr << "tarn-console: no password was read\n";
      return 1;
    }
    if (password != again) {
      std::cerr << "tarn-console: the two passwords differ; nothing was changed\n";
      return 1;
    }
  } else if (!readLine(password)) {
    std::cerr << "tarn-console: no password on standard input\n";
    return 1;
  }
  if (password.empty()) {
    std::cerr << "tarn-console: the password is empty; nothing was changed\n";
    return 1;
  }
  try {
    tarn::web::setPassword(file, name, password);
  } catch (const tarn::web::UsersError& e) {
    std::cerr << "tarn-console: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "tarn-console: the password of " << name << " is set in " << file << "\n";
  return 0;
}

bool splitListen(const std::string& text, tarn::web::ServerOptions& options) {
  // The last colon divides address and port, as an IPv6 address holds colons itself: [::1]:8080
  // gives port 8080 and, without its brackets, ::1.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string port = text.substr(colon + 1);
  // std::stoi would accept a sign or stop quietly at a letter, and throws on a number too large
  // for int; at most five digits rule out all three.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  options.port = std::stoi(port);
  options.address = text.substr(0, colon);
  if (options.address.size() > 2 && options.address.front() == '[' && options.address.back() == ']')
    options.address = options.address.substr(1, options.address.size() - 2);
  // Tested after both fields are stored: 70000 returns false but stays in `options`, so the caller
  // must not use them after a refusal.
  return options.port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  // The connection strings of the settings and the drivers' messages may hold a password.
  tarn::runtime::MaskedPasswords maskedErr(std::cerr);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    return help();
  }
  if (!args.empty() && args[0] == "adduser") {
    // adduser FILE --help is a request for help, not a user named --help.
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
      return help();
    }
    if (args.size() != 3) return usage("adduser needs FILE and NAME");
    return addUser(args[1], args[2]);
  }

  tarn::web::Settings settings;
  tarn::web::ServerOptions options;
  const char* usersVariable = std::getenv("TARN_CONSOLE_USERS");
  settings.usersFile = usersVariable && *usersVariable ? usersVariable : "/etc/tarn/console-users";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      return help();
    }
    if ((a == "--listen" || a == "--users" || a == "--connection" || a == "--velm-connection") &&
        i + 1 >= args.size())
      return usage(a + " needs a value");
    if (a == "--listen") {
      if (!splitListen(args[++i], options)) return usage("--listen takes ADDRESS:PORT");
    } else if (a == "--users") {
      settings.usersFile = args[++i];
    } else if (a == "--connection") {
      settings.connectionString = args[++i];
    } else if (a == "--velm-connection") {
      settings.velmConnectionString = args[++i];
    } else {
      return usage("unknown argument " + a);
    }
  }
  if (::access(settings.usersFile.c_str(), R_OK) != 0) {
    std::cerr << "tarn-console: cannot read the users file " << settings.usersFile
              << "; add a user with: tarn-console adduser " << settings.usersFile << " NAME\n";
    return 1;
  }
  settings.staticFolder = tarn::platform::programFolder() + "/../share/tarn-console";
  if (const auto problem = tarn::web::catalogueProblem(settings.connectionString); !problem.empty())
    std::cerr << tarn::web::catalogueWarning(settings.connectionString, problem) << std::flush;
  options.threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);

  // SIGINT and SIGTERM end the server cleanly: a thread of its own waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  tarn::web::WebServer server(settings, options);
  const bool served = server.run([&](int port) {
    // Waits from the moment the socket is bound: a signal sent before stays pending till then.
    std::thread([&] {
      int signal = 0;
      sigwait(&stopSignals, &signal);
      server.stop();
    }).detach();
    const std::string shown = options.address.find(':') != std::string::npos
                                  ? "[" + options.address + "]"
                                  : options.address;
    std::cerr << "tarn-console: listening on http://" << shown << ":" << port << "/\n"
              << std::flush;
  });
  if (!served) {
    std::cerr << "tarn-console: cannot listen on " << options.address << ":" << options.port
              << "\n";
    return 1;
  }
  return 0;
}
