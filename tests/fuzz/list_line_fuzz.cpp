// A list line split into its two names, and each name resolved below the roots: a name of the
// catalogue's forms never resolves to a path outside its own root, whatever its dots and blanks.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/runtime/error.h"
#include "platform/paths.h"
#include "policy_manager/core/policy_manager.h"

namespace {

void checkBelowItsRoot(const std::string& name) {
  static const tarn::platform::PathRoots roots{"/unc", "/drives"};
  std::string path;
  try {
    path = tarn::platform::resolvePath(name, roots);
  } catch (const tarn::runtime::RuntimeError&) {
    return;
  }
  const bool unc = name.size() >= 2 && (name[0] == '\\' || name[0] == '/') &&
                   (name[1] == '\\' || name[1] == '/');
  const bool drive = name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) &&
                     name[1] == ':';
  if (unc && path != "/unc" && !path.starts_with("/unc/")) std::abort();
  if (drive && !unc && !path.starts_with("/drives/")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string source, destination;
  if (!tarn::policy::splitListLine(line, source, destination)) return 0;
  if (source.size() + destination.size() + 3 > line.size()) std::abort();
  checkBelowItsRoot(source);
  checkBelowItsRoot(destination);
  return 0;
}
