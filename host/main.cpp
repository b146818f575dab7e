// tarn-host: plays the web console's page for one component. `tarn-host run FILE` (or `-` for
// standard input) runs a page script and prints its outcome as one JSON object.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "host/script_runner.h"

namespace {

constexpr int kBadScript = 2;

int fail(const std::string& reason) {
  std::cerr << "tarn-host: " << tarn::host::oneLine(reason) << "\n";
  return kBadScript;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "run") return fail("usage: tarn-host run FILE|-");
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
  try {
    const tarn::host::Json out = tarn::host::runScript(text.str());
    std::cout << tarn::runtime::jsonText(out) << "\n";
    std::cout.flush();
  } catch (const tarn::host::ScriptError& e) {
    return fail(e.what());
  }
  return 0;
}
