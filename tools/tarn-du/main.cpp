// tarn-du [--dsn CONNECTION] [PATH...] [-d DEPTH] [--by GROUP] [-h] [--json] [--top N]
// [--refresh]; see tarn-du --help.
#include <iostream>

#include "tools/tarn-du/du_tool.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarn::tools::du::run(args, std::cout, std::cerr);
}
