// tarn-sql [--json] CONNECTION-STRING (STATEMENT | -f FILE)
#include <iostream>

#include "tools/tarn-sql/sql_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarn::tools::run(args, std::cout, std::cerr);
}
