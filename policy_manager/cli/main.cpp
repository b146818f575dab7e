// tarn-policy [--dsn CONNECTION] COMMAND [ARGUMENTS]; see tarn-policy --help.
#include <unistd.h>

#include <iostream>

#include "policy_manager/cli/policy_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  tarn::policy::cli::Environment env{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1, {}, {}};
  return tarn::policy::cli::run(args, env);
}
