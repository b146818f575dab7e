#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tarn-reg/reg_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The output is gathered and written at the end, so that a write that fails (a full disk, a
  // closed pipe) is seen, with its reason, and is no success.
  std::ostringstream out;
  const int status = tarn::regtool::run(args, out, std::cerr);
  errno = 0;
  std::cout << out.str();
  std::cout.flush();
  if (std::cout) return status;
  std::cerr << "tarn-reg: cannot write the output: " << std::strerror(errno != 0 ? errno : EIO)
            << "\n";
  return 1;
}
