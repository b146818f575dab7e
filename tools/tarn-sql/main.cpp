// tarn-sql [FORMAT] CONNECTION-STRING [STATEMENT | -f FILE]
#include <unistd.h>

#include <iostream>

#include "tools/tarn-sql/sql_tool.h"

int main(int argc, char** argv) {
  // Output goes out in large blocks of its own; the C streams are not used beside it.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const tarn::tools::Terminal terminal{::isatty(0) == 1, ::isatty(1) == 1};
  return tarn::tools::run(args, std::cin, std::cout, std::cerr, terminal);
}
