// The fixture of the tarn-policy tests: the program run in the process on the embedded catalogue
// of the end-to-end tests and a temporary file tree, with what it printed and its exit status.
#pragma once

#include <map>
#include <sstream>

#include "policy_manager/cli/policy_cli.h"
#include "tests/policy_manager/core/end_to_end_fixture.h"

namespace tarn::policy::testing {

using tarn::test::exists;
using tarn::test::readFile;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Every file below `folder` with its content, by path relative to it.
inline std::map<std::string, std::string> tree(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).string()] =
          readFile(entry.path().string());
  }
  return files;
}

inline std::string padded(const std::string& criterion) {
  return criterion + std::string(256 - criterion.size(), ' ');
}

class TarnPolicyTest : public EndToEndTest {
 protected:
  TarnPolicyTest() {
    core.CheckForTable();
    catalogue();
  }

  Outcome tarnPolicy(const std::vector<std::string>& args, bool terminal = false) {
    return tarnPolicyOn(files, args, terminal);
  }
  Outcome tarnPolicyOn(std::shared_ptr<platform::FileOperations> on,
                       const std::vector<std::string>& args, bool terminal = false) {
    std::ostringstream out, err;
    cli::Environment env{out, err, terminal, tmp.file("Pallix.log"), std::move(on)};
    Outcome outcome;
    outcome.status = cli::run(args, env);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  // The log's entries, without the lines that mark where each run starts and ends.
  std::string entries() {
    std::string kept;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("# ", 0) != 0) kept += line + "\n";
    }
    return kept;
  }

  // O'Brien's small files on the drive D: of FS01, all three on disk.
  void saveMine() {
    ASSERT_EQ(tarnPolicy({"save", "Mine", "--destination", "E:\\Archive", "--criterion", "owner",
                          "=", "O'Brien", "--criterion", "Size", "<=", "1", "--criterion",
                          "Partition", "=", "D:"})
                  .status,
              0);
  }

  std::shared_ptr<platform::FileOperations> files = std::make_shared<platform::FileOperations>(
      platform::linuxFileSystem(), platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
  const std::string list = tmp.file("lists/out.txt");
};

}  // namespace tarn::policy::testing
