// A pass's world for the core's tests: a share FS01\DATA and a drive E below two roots, the
// machine's file system behind a fault-injecting wrapper, a recording prompter and the log file.
// Shared by the tests of the passes and of the passes among other writers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/policy_test_support.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_folder.h"

namespace tarn::policy::testing {

// One list line, as the policy manager writes it.
inline std::string line(const std::string& source, const std::string& destination) {
  return "\"" + source + "\",\"" + destination + "\"\r\n";
}

class PassTest : public ::testing::Test {
 protected:
  PassTest()
      : fault(std::make_shared<platform::FaultInjectingFileSystem>(platform::linuxFileSystem())),
        core(prompter,
             std::make_shared<platform::FileOperations>(
                 fault, platform::PathRoots{tmp.file("unc"), tmp.file("drives")}),
             PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")}) {
    std::filesystem::create_directories(tmp.file("unc/FS01/DATA"));
    std::filesystem::create_directories(tmp.file("drives/E"));
    core.setPassJobs(kTestPassJobs);
  }
  std::string src(const std::string& rest) { return tmp.file("unc/FS01/DATA/" + rest); }
  std::string dst(const std::string& rest) { return tmp.file("drives/E/" + rest); }
  std::string log() {
    return test::exists(tmp.file("Pallix.log")) ? test::readFile(tmp.file("Pallix.log")) : "";
  }
  std::string list(const std::string& content) {
    test::writeFile(tmp.file("list.txt"), content);
    return tmp.file("list.txt");
  }

  test::TempFolder tmp;
  RecordingPrompter prompter;
  std::shared_ptr<platform::FaultInjectingFileSystem> fault;
  PolicyManager core;
};

}  // namespace tarn::policy::testing
