// Lines whose work is done, read from the files themselves.
#include "policy_manager/core/list_state.h"

#include "policy_manager/core/policy_manager.h"

namespace tarn::policy {

namespace {

bool isFile(platform::FileOperations& files, const std::string& name) {
  const auto status = files.fileSystem().status(files.catalogueFile(name));
  return status.exists && !status.isDirectory;
}

}  // namespace

std::int64_t linesAlreadyDone(platform::FileOperations& files, const std::string& listFile,
                              PassKind kind, std::int64_t lines) {
  auto reader = files.openText(listFile, true);
  std::int64_t done = 0;
  std::string text, source, destination;
  for (std::int64_t read = 0; (lines < 0 || read < lines) && reader.readLine(text); ++read) {
    if (!splitListLine(text, source, destination)) break;
    // A name that is no file name, or a file that cannot be looked at: not done.
    runtime::passOver([&] {
      const bool isDone =
          kind == PassKind::Move   ? !isFile(files, source) && isFile(files, destination)
          : kind == PassKind::Undo ? !isFile(files, destination) && isFile(files, source)
                                   : !isFile(files, source);
      if (isDone) ++done;
    });
  }
  return done;
}

}  // namespace tarn::policy
