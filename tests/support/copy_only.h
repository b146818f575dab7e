// A file system that gives no file a second name, as between two file systems: every move of the
// file passes copies its data. For running the copy's own way under tests that run on one file
// system.
#pragma once

#include <memory>

#include "platform/filesystem.h"

namespace tarn::test {

class CopyOnlyFileSystem : public platform::FileSystemWrapper {
 public:
  explicit CopyOnlyFileSystem(std::shared_ptr<platform::FileSystem> target, bool copyOnly = true)
      : FileSystemWrapper(std::move(target)), copyOnly_(copyOnly) {}
  void setCopyOnly(bool copyOnly) { copyOnly_ = copyOnly; }
  bool linkInstead(platform::ReadableFile& file, const platform::FsPath& source,
                   const platform::FsPath& temporary) override {
    return !copyOnly_ && FileSystemWrapper::linkInstead(file, source, temporary);
  }

 private:
  bool copyOnly_;
};

}  // namespace tarn::test
