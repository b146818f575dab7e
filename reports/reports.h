// The class Reports of the report component (TarnReports.Reports): turns the report forms a page
// submits into report statements, stored as REPORTS rows or compiled into the shared procedures,
// and counts a report's rows. Created by pages by programmatic identifier, one instance a request;
// each instance is used by one thread. Typed callers use the methods, pages the member table.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/ado/ado.h"
#include "common/com/object.h"
#include "common/page/page.h"
#include "common/runtime/variant.h"
#include "reports/report_sql.h"

namespace tarn::reports {

using runtime::Variant;

// The registry value that chooses the mode, read when an instance is created.
inline constexpr const char* kCustomKey = "Software\\Corvane\\Tarn\\Custom";
inline constexpr const char* kCustomValue = "Custom";

// The mode a registry result stands for: empty gives procedure mode (false); a number is true
// unless 0; a text must read as a number or as True/False. Raises 13 for anything else.
bool customModeFrom(const Variant& setting);

class Reports : public com::Object {
 public:
  // Reads "Custom" through Brantel's cInterface. Raises what the read or the conversion raises.
  Reports();
  // With the registry's result already in hand (the same conversion and errors).
  explicit Reports(const Variant& customSetting);
  ~Reports() override;

  // ---- members, in the order of the class's interface -------------------------------------
  Variant FileTypeSummaryReport();
  void OnStartPage(const Variant& ASP_Scripting_Context);
  void OnEndPage();
  void setReportSQL(const Variant& snewval);
  Variant ReturnedRows();
  float RowCount() const { return rowCount_; }
  void setRowCount(const Variant& inewval);
  Variant CreateDuplicateReportSP();
  Variant CreateReportSP();
  Variant FileByOwnerReport();
  Variant LargestFileReport();
  Variant MMFinderReport();
  Variant StaleFileReport();

  // ---- state, for typed callers and tests ---------------------------------------------------
  bool CustomMode() const { return customMode_; }
  const std::string& reportSQL() const { return reportSQL_; }
  const std::string& ConnectString() const { return connectString_; }
  bool CountSqlComplete() const { return countSqlComplete_; }

  std::string progId() const override { return "TarnReports.Reports"; }
  const com::MemberTable& memberTable() const override;

 private:
  void ReleasePageObjects();
  FieldReader form() const;
  std::string applicationConnectionString() const;
  std::string newReportId() const;
  // Logs and runs a REPORTS INSERT; "0" when it reported no affected row, else the ID. The
  // statements the row keeps are first checked to compile on an open connection: one that never
  // could run is neither logged nor stored (its error is raised).
  std::string storeReport(ado::Connection& conn, const std::string& insert, const std::string& id,
                          std::initializer_list<std::string_view> kept) const;
  // The common road of the four pattern reports; `insertBuilt` receives the INSERT once built.
  Variant sendPatternReport(const std::string& statement, const std::string& countStatement,
                            bool errorBehindStatement, std::string& insertBuilt);
  // Appends one line to the component's log beside its library file; never fails.
  static void LogStatement(const std::string& text);

  float rowCount_ = 0;
  std::string reportSQL_;
  std::string connectString_;
  bool countSqlComplete_ = false;
  bool customMode_ = false;

  std::shared_ptr<page::Response> response_;
  std::shared_ptr<page::Request> request_;
  std::shared_ptr<page::Session> session_;
  std::shared_ptr<page::Server> server_;
  std::shared_ptr<page::Application> application_;
};

}  // namespace tarn::reports
