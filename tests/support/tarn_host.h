// Runs the build's real tarn-host on a page script, for the suites that test a component the way
// the console's pages drive it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/components.h"
#include "tests/support/temp_folder.h"

namespace tarn::test {

// Runs `tarn-host run SCRIPT` with TARN_HIVE set to `hive` and, unless `components` is empty,
// TARN_COMPONENT_PATH to it, and gives the JSON it printed. A run that fails or prints no JSON
// fails the calling test, showing what tarn-host said, and gives an empty object.
inline nlohmann::json runTarnHost(const TempFolder& folder, const std::string& script,
                                  const std::string& hive, const std::string& components = "") {
  const std::string out = folder.file("tarn-host.out"), err = folder.file("tarn-host.err");
  std::string command = "TARN_HIVE=" + shellWord(hive) + " ";
  if (!components.empty()) command += "TARN_COMPONENT_PATH=" + shellWord(components) + " ";
  command += shellWord(buildDir() + "/bin/tarn-host") + " run " + shellWord(script) + " > " +
             shellWord(out) + " 2> " + shellWord(err);
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(err);
  const auto answer = nlohmann::json::parse(readFile(out), nullptr, false);
  EXPECT_FALSE(answer.is_discarded()) << readFile(out) << readFile(err);
  return answer.is_discarded() ? nlohmann::json::object() : answer;
}

}  // namespace tarn::test
