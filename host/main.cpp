// tarn-host: plays the web console's page for one component. `tarn-host run FILE` (or `-` for
// standard input) runs a page script and prints its outcome as one JSON object.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common/runtime/passwords.h"
#include "host/script_runner.h"

namespace {

constexpr int kBadScript = 2;

constexpr const char* kHelp =
    "usage: tarn-host run FILE      run the page script in FILE (- reads standard input)\n"
    "       tarn-host --help\n"
    "\n"
    "Plays the web console's page for one component: creates the object by programmatic\n"
    "identifier, gives it a page (form, query string, server variables, application values),\n"
    "runs the steps in order and prints one JSON object. A script:\n"
    "  {\"object\": \"TarnReports.Reports\",\n"
    "   \"page\": {\"form\": {...}, \"query\": {...}, \"server\": {...}, \"application\": {...}},\n"
    "   \"steps\": [{\"let\": \"RowCount\", \"value\": 250}, {\"call\": \"CreateReportSP\",\n"
    "              \"args\": []}, {\"get\": \"RowCount\"}]}\n"
    "Arguments: a string is text, an integer a 32-bit integer, another number a double,\n"
    "true/false, null; {\"empty\": true}, {\"integer\": N} (16-bit), {\"single\": X},\n"
    "{\"date\": \"YYYY-MM-DDTHH:MM:SS\"}, {\"bytes\": \"HEX\"}, {\"connection\": "
    "\"CONNECTION-STRING\"},\n"
    "{\"recordset\": {\"connection\": \"CONNECTION-STRING\", \"sql\": \"QUERY\"}}.\n"
    "Output: {\"steps\": [{\"value\": V} | {\"error\": {\"number\": N, \"description\": D}}, "
    "...],\n"
    "         \"response\": \"what the component wrote to the page\"}\n"
    "\n"
    "Environment:\n"
    "  TARN_COMPONENT_PATH   the folder component libraries are loaded from (default: lib/\n"
    "                        beside the program's bin/ folder)\n"
    "  TARN_HIVE             the settings hive the components read (default\n"
    "                        /var/lib/tarn/hive.db); with no hive, every setting reads as absent\n"
    "\n"
    "Exit status: 0 whenever JSON was printed (a failed step is part of it); 1 when the output\n"
    "cannot be written; 2 with a reason on standard error for a script that cannot be read or\n"
    "does not have this form.\n";

int fail(const std::string& reason) {
  std::cerr << "tarn-host: " << tarn::host::oneLine(reason) << "\n";
  return kBadScript;
}

// Writes `text` to standard output; the exit status: output refused (a full disk, a closed pipe)
// is no success, as nobody saw what the steps did.
int written(const std::string& text) {
  errno = 0;
  std::cout << text;
  std::cout.flush();
  if (std::cout) return 0;
  std::cerr << "tarn-host: cannot write the output: " << std::strerror(errno != 0 ? errno : EIO)
            << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // What came back, what was written to the page and every failure may quote a connection
  // string with its password.
  tarn::runtime::MaskedPasswords maskedOut(std::cout);
  tarn::runtime::MaskedPasswords maskedErr(std::cerr);
  // --help (or -h) anywhere asks for the help: a script of that name is ./--help.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") return written(kHelp);
  }
  if (argc != 3 || std::string(argv[1]) != "run")
    return fail("usage: tarn-host run FILE|- (tarn-host --help tells more)");
  const std::string file = argv[2];
  std::ostringstream text;
  if (file == "-") {
    text << std::cin.rdbuf();
    if (std::cin.bad()) return fail("cannot read the script from standard input");
  } else {
    // A folder opens as a stream that reads nothing; say so rather than call it bad JSON.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return fail("cannot read " + file + ": " + std::strerror(EISDIR));
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read " + file + ": " + std::strerror(errno));
    text << in.rdbuf();
    if (in.bad()) return fail("cannot read " + file);
  }
  std::string output;
  try {
    output = tarn::runtime::jsonText(tarn::host::runScript(text.str())) + "\n";
  } catch (const tarn::host::ScriptError& e) {
    return fail(e.what());
  }
  return written(output);
}
