// Ferrow's cInterface: registers the scan data files an administrator drops into a folder, gives
// the text of the procedure that fills the scan job queue, and the GUID text of a binary column.
// Created by console pages as "Ferrow.cInterface"; one thread at a time per object. The page owns
// the connection and recordset it passes in: nothing here closes them.
#pragma once

#include <memory>
#include <optional>

#include "common/com/object.h"
#include "common/runtime/variant.h"
#include "platform/filesystem.h"

namespace tarn::ferrow {

using runtime::Variant;

class cInterface : public com::Object {
 public:
  // The machine's file system, with the path roots of the process's hive.
  cInterface();
  // A given file system and path roots (for tests).
  cInterface(std::shared_ptr<platform::FileSystem> fs, platform::PathRoots roots);
  ~cInterface() override;

  // Inserts a MANUALIMPORTFILES row through `conn` for each data file in the folder sDir: "OK",
  // or "number : description" after the first failure (rows inserted before it stay).
  Variant AddFiles(const Variant& conn, const Variant& sDir);
  // The CREATE PROCEDURE text of BuildJobQueue: the staged-name variant when bOriginalVersion is
  // True, the plain-name variant otherwise.
  Variant BuildJobQueueStoredProc(const Variant& bOriginalVersion);
  // The GUID text of field szFieldName of rs's current row; the empty text on any failure.
  Variant GetGUIDField(Variant rs, const Variant& szFieldName);

  std::string progId() const override { return "Ferrow.cInterface"; }
  const com::MemberTable& memberTable() const override;

 private:
  platform::FileOperations files();

  std::shared_ptr<platform::FileSystem> fs_;
  std::optional<platform::PathRoots> roots_;
};

}  // namespace tarn::ferrow
