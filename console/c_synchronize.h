// The class cSynchronize of the console component (TarnSynchronize.cSynchronize): writes the
// console's report forms and the rows of its partition-group table into the page, formats times
// for the schedule pages and copies what the Velm database knows into the catalogue. Created by
// pages by programmatic identifier, one instance a request, used by that page's thread only.
// Typed callers use the methods, pages the member table.
#pragma once

#include <memory>
#include <string>

#include "common/com/object.h"
#include "common/page/page.h"
#include "common/runtime/variant.h"
#include "console/velm_sync.h"

namespace tarn::console {

using runtime::Variant;

class cSynchronize : public com::Object {
 public:
  // The synchronization log is kept in the folder of the component's library.
  cSynchronize();
  // The log kept in `componentFolder` instead (typed callers only; pages cannot choose it).
  explicit cSynchronize(std::string componentFolder);
  ~cSynchronize() override;

  // ---- members, in the order of the class's interface -------------------------------------
  Variant FileTypeSummaryReport();
  Variant ConvertTimeToHhMm(const Variant& sTimeField);
  Variant amPM(const Variant& sName, const Variant& sTimeField);
  Variant TarnDuplicateFilesReport(const Variant& sReport);
  Variant TarnGeneralReport(const Variant& sReport);
  Variant FilesByOwner(const Variant& sReportName);
  Variant LargestFilesReport(const Variant& sReportName);
  Variant MultiMediaReport(const Variant& sReportName);
  void OldFoldersReport(const Variant& sReportName);
  void OnStartPage(const Variant& ASPScriptingContext);
  void OnEndPage();
  Variant PartitionGroupTable(const Variant& rs);
  Variant StaleFilesReport(const Variant& sReportName);
  Variant SynchronizeVelmDB(const Variant& sVelmConn, const Variant& sTarnConn);
  Variant UpdateDirectories(const Variant& sVelmDB, const Variant& sTarnDB);
  Variant UpdateUsers(const Variant& sVelmDB, const Variant& sVelmTarn);

  // The file the synchronization log is appended to.
  std::string synchLogPath() const { return log_.path(); }
  bool holdsContext() const { return context_ != nullptr; }

  std::string progId() const override { return "TarnSynchronize.cSynchronize"; }
  const com::MemberTable& memberTable() const override;

 private:
  // The page's Response; raises 91 before OnStartPage.
  page::Response& response() const;
  page::Server& server() const;

  SynchLog log_;
  std::shared_ptr<page::ScriptingContext> context_;
  std::shared_ptr<page::Request> request_;
  std::shared_ptr<page::Response> response_;
  std::shared_ptr<page::Server> server_;
  std::shared_ptr<page::Session> session_;
};

}  // namespace tarn::console
