// The whole embedded engine on a seeded catalogue: every input runs as one batch inside a
// transaction that is rolled back, so the catalogue stays as seeded. Any failure must come back
// as the engine's error; a crash, an abort or a sanitizer report is a finding.
// TARN_FUZZ_SEED_DB names the seeded catalogue (scripts/fuzz makes it); it is copied first.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/ado/ado.h"
#include "common/runtime/error.h"

namespace {

std::shared_ptr<tarn::ado::Connection> connection;

void passOver(auto&& step) {
  try {
    step();
  } catch (const tarn::runtime::RuntimeError&) {  // the engine's own answer: not a finding
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* seed = std::getenv("TARN_FUZZ_SEED_DB");
  if (seed == nullptr) {
    std::fprintf(stderr, "fuzz_engine: TARN_FUZZ_SEED_DB must name a seeded catalogue\n");
    std::exit(2);
  }
  // Below TMPDIR, which scripts/fuzz points into the build folder and empties on each run.
  std::string folder = std::filesystem::temp_directory_path() / "tarn-fuzz-engine-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) std::exit(2);
  const std::string work = folder + "/catalogue.db";
  std::filesystem::copy_file(seed, work);
  connection = std::make_shared<tarn::ado::Connection>();
  connection->Open("Provider=TarnEmbedded;Data Source=" + work);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string batch(reinterpret_cast<const char*>(data), size);
  passOver([] { connection->BeginTrans(); });
  passOver([&] {
    auto rs = connection->Execute(batch);
    // Read what came back: values are where conversions and widths are exercised.
    for (; rs && rs->State() == tarn::ado::adStateOpen && !rs->EOF_(); rs->MoveNext()) {
      for (std::size_t i = 0; i < rs->columns().size(); ++i)
        (void)rs->value(tarn::runtime::Variant(static_cast<std::int32_t>(i)));
    }
  });
  passOver([] { connection->RollbackTrans(); });
  return 0;
}
