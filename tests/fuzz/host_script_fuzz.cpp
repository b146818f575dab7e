// tarn-host's script reader: any text is either a script or refused with a one-line reason. No
// component is reachable (the component folder is empty), so only the reading is exercised.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/script_runner.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/tarn-fuzz-host-XXXXXX";
  if (::mkdtemp(folder) == nullptr) std::exit(2);
  ::setenv("TARN_COMPONENT_PATH", folder, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)tarn::host::runScript(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const tarn::host::ScriptError&) {
  }
  return 0;
}
