#include <iostream>
#include <string>
#include <vector>

#include "tools/tarn-reg/reg_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarn::regtool::run(args, std::cout, std::cerr);
}
