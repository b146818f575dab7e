// tarn-find [--dsn CONNECTION] [EXPRESSION] [OUTPUT]; see tarn-find --help.
#include <iostream>

#include "tools/tarn-find/find_tool.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarn::tools::find::run(args, std::cout, std::cerr);
}
