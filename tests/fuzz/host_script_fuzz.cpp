// tarn-host's script reader: any text is either a script or refused with a one-line reason. No
// component is reachable (the component folder is empty), so only the reading is exercised.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/script_runner.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Below TMPDIR, which scripts/fuzz points into the build folder and empties on each run.
  std::string folder = std::filesystem::temp_directory_path() / "tarn-fuzz-host-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) std::exit(2);
  ::setenv("TARN_COMPONENT_PATH", folder.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)tarn::host::runScript(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const tarn::host::ScriptError&) {
  }
  return 0;
}
