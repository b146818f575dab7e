#include "import/ferrow.h"

#include <new>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "import/job_queue.h"
#include "import/manual_import.h"
#include "platform/paths.h"
#include "registry/guid_field.h"

namespace tarn::ferrow {

namespace {

// Whether the argument compares equal to True the way the page's script compares it: True itself,
// a number equal to True's value -1, or the text "True" (any case) or "-1". Nothing raises: an
// object, an array or Null is simply not True.
bool equalsTrue(const Variant& v) {
  if (const bool* b = v.getIf<bool>()) return *b;
  if (v.isNumeric()) return runtime::toDouble(v) == -1;
  if (const std::string* text = v.getIf<std::string>()) {
    if (runtime::equalsNoCase(*text, "True")) return true;
    const auto number = runtime::parseNumber(*text);
    return number && *number == -1;
  }
  return false;
}

}  // namespace

cInterface::cInterface() : fs_(platform::linuxFileSystem()) {}

cInterface::cInterface(std::shared_ptr<platform::FileSystem> fs, platform::PathRoots roots)
    : fs_(std::move(fs)), roots_(std::move(roots)) {}

cInterface::~cInterface() = default;

platform::FileOperations cInterface::files() {
  // The roots are read when a folder is listed, so a changed setting holds from the next call.
  return platform::FileOperations(fs_, roots_ ? *roots_ : platform::loadPathRoots());
}

Variant cInterface::AddFiles(const Variant& conn, const Variant& sDir) {
  try {
    platform::FileOperations operations = files();
    registerDataFiles(operations, conn, runtime::toText(sDir));
    return Variant("OK");
  } catch (const runtime::RuntimeError& e) {
    return Variant(runtime::errorText(e));
  } catch (const std::bad_alloc&) {
    return Variant(runtime::errorText(runtime::err::kOutOfMemory,
                                      runtime::errorDescription(runtime::err::kOutOfMemory)));
  }
}

Variant cInterface::BuildJobQueueStoredProc(const Variant& bOriginalVersion) {
  return Variant(jobQueueProcedureText(equalsTrue(bOriginalVersion) ? JobQueueVariant::StagedNames
                                                                    : JobQueueVariant::PlainNames));
}

Variant cInterface::GetGUIDField(Variant rs, const Variant& szFieldName) {
  return registry::guidFieldFerrow(std::move(rs), szFieldName);
}

const com::MemberTable& cInterface::memberTable() const {
  using Args = com::MemberTable::Args;
  static const com::MemberTable table =
      com::MemberTable::Builder<cInterface>()
          .method("AddFiles", 2, 2, [](cInterface& c, Args a) { return c.AddFiles(a[0], a[1]); })
          .method("BuildJobQueueStoredProc", 1, 1,
                  [](cInterface& c, Args a) { return c.BuildJobQueueStoredProc(a[0]); })
          .method("GetGUIDField", 2, 2,
                  [](cInterface& c, Args a) { return c.GetGUIDField(a[0], a[1]); })
          .build();
  return table;
}

}  // namespace tarn::ferrow
