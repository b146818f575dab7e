#include "reports/reports.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "platform/clock.h"
#include "platform/log_appender.h"
#include "platform/module_path.h"
#include "registry/brantel.h"
#include "reports/bas_functions.h"

namespace tarn::reports {

using runtime::passOver;
using runtime::RuntimeError;

namespace {

constexpr const char* kInvalidConnection = "Invalid connection string";

// Texts that carry markup for the page ("<BR>", "<br>", "&nbsp;") are HTML: what the user typed or
// the server said is encoded inside them, so a posted value can never become markup of the page.
std::string html(std::string_view text) {
  return page::Server::HTMLEncode(text);
}
std::string htmlErrorText(const RuntimeError& e) {
  return runtime::errorText(e.number(), html(e.description()));
}

std::shared_ptr<ado::Connection> openConnection(const std::string& connectString) {
  auto conn = std::make_shared<ado::Connection>();
  conn->Open(connectString, "", "");
  return conn;
}

bool isOpen(const ado::Connection& conn) {
  return conn.State() == ado::adStateOpen;
}

std::string firstErrorDescription(ado::Connection& conn) {
  return conn.errors().Item(0).description;
}

void dropProcedure(ado::Connection& conn, const char* statement) {
  passOver([&] { conn.Execute(statement); });
}

// Replaces a shared procedure: its drop and its creation run in one transaction, so requests that
// re-create it at the same moment wait for each other instead of failing on the name the other
// one has just taken. `create` runs the CREATE and gives the method's result, read before the
// commit while the connection's Errors still belong to the CREATE.
template <class Create>
std::string replaceProcedure(ado::Connection& conn, const char* drop, Create&& create) {
  conn.BeginTrans();
  try {
    dropProcedure(conn, drop);
    std::string result = create();
    conn.CommitTrans();
    return result;
  } catch (...) {
    passOver([&] { conn.RollbackTrans(); });
    throw;
  }
}

}  // namespace

bool customModeFrom(const Variant& setting) {
  if (setting.isEmpty()) return false;
  return runtime::toBool(setting);
}

namespace {

Variant readCustomSetting() {
  // Bound to Brantel's class directly, created for this one read and released before returning.
  auto registry = std::make_shared<brantel::cInterface>();
  Variant key(kCustomKey);
  Variant name(kCustomValue);
  Variant setting = registry->GetRegistryInformation(key, name);
  registry.reset();
  return setting;
}

}  // namespace

Reports::Reports() : Reports(readCustomSetting()) {}

Reports::Reports(const Variant& customSetting) : customMode_(customModeFrom(customSetting)) {}

Reports::~Reports() = default;

// ---- page context and properties ----------------------------------------------------------------

void Reports::OnStartPage(const Variant& ASP_Scripting_Context) {
  const std::shared_ptr<page::ScriptingContext> context = page::contextFrom(ASP_Scripting_Context);
  response_ = context->Response();
  request_ = context->Request();
  session_ = context->Session();
  server_ = context->Server();
  application_ = context->Application();
}

void Reports::OnEndPage() {
  ReleasePageObjects();
}

void Reports::ReleasePageObjects() {
  response_.reset();
  request_.reset();
  session_.reset();
  server_.reset();
  application_.reset();
}

void Reports::setReportSQL(const Variant& snewval) {
  reportSQL_ = runtime::toText(snewval);
}

void Reports::setRowCount(const Variant& inewval) {
  rowCount_ = runtime::toSingle(inewval);
}

FieldReader Reports::form() const {
  if (!request_) runtime::raise(91);
  return [request = request_](std::string_view name) { return request->Item(name); };
}

std::string Reports::applicationConnectionString() const {
  if (!application_) runtime::raise(91);
  return runtime::toText(application_->Contents("ConnectionString"));
}

std::string Reports::newReportId() const {
  if (!request_) runtime::raise(91);
  return reportId(request_->ServerVariables("AUTH_USER"), platform::clock().now());
}

// ---- storing rows and the log -------------------------------------------------------------------

void Reports::LogStatement(const std::string& text) {
  passOver([&] {
    platform::appendLogLine(platform::thisModuleFolder() + "/TarnReports_log.log", text);
  });
}

std::string Reports::storeReport(ado::Connection& conn, const std::string& insert,
                                 const std::string& id,
                                 std::initializer_list<std::string_view> kept) const {
  // A connection that did not open makes the INSERT fail below, as it always has.
  if (isOpen(conn))
    for (const std::string_view statement : kept)
      if (!statement.empty()) conn.check(std::string(statement));
  LogStatement(insert);
  std::int64_t affected = 0;
  conn.Execute(insert, &affected, ado::adExecuteNoRecords);
  return affected < 1 ? "0" : id;
}

// ---- ReturnedRows -------------------------------------------------------------------------------

Variant Reports::ReturnedRows() {
  try {
    const std::string statement =
        countSqlComplete_ ? reportSQL_
                          : std::string("SELECT Count(*) From FileSpec join Partition on ") +
                                " FileSpec.PartitionId = Partition.PartitionId " + reportSQL_;
    auto conn = std::make_shared<ado::Connection>();
    conn->setCommandTimeout(0);
    conn->Open(connectString_, "", "");
    std::shared_ptr<ado::Recordset> rs = conn->Execute(statement);
    const std::string count = runtime::toText(rs->value(Variant(std::int32_t{0})));
    rs->Close();
    conn->Close();
    return count;
  } catch (const RuntimeError& e) {
    return runtime::errorText(e) + ", ReturnedRows function, Reports class, TarnReports.dll";
  }
}

// ---- the general report -------------------------------------------------------------------------

Variant Reports::CreateReportSP() {
  std::string statement;
  try {
    const FieldReader field = form();
    const std::string head = ReportSqlHead(customMode_, rowCount_);
    statement = head;
    connectString_ = applicationConnectionString();

    const Conditions conditions = generalConditions(field);
    statement = generalStatement(head, conditions, field("OrderBy"), field("AscDesc"));
    reportSQL_ = generalReportFilter(conditions);
    const std::string countStatement = generalCountStatement(conditions);

    auto conn = openConnection(connectString_);
    if (!customMode_) {
      if (!isOpen(*conn)) return kInvalidConnection;
      const std::string result = replaceProcedure(*conn, "DROP PROCEDURE GeneralReport", [&] {
        conn->Execute(StarToPercent(statement));
        return conn->errors().Count() > 0 ? firstErrorDescription(*conn) : conditions.text;
      });
      conn->Close();
      return result;
    }
    const std::string id = newReportId();
    const std::string result =
        storeReport(*conn, insertReportRow(id, StarToPercent(statement), countStatement), id,
                    {StarToPercent(statement), countStatement});
    conn->Close();
    return result;
  } catch (const RuntimeError& e) {
    return htmlErrorText(e) + "<BR>" + html(statement);
  }
}

// ---- the duplicate files report -----------------------------------------------------------------

Variant Reports::CreateDuplicateReportSP() {
  std::string statement;
  try {
    connectString_ = applicationConnectionString();
    const FieldReader field = form();
    const DuplicateParts parts = duplicateStatement(field, customMode_);
    statement = parts.statement;
    countSqlComplete_ = true;

    auto conn = openConnection(connectString_);
    if (customMode_) {
      const std::string id = newReportId();
      const std::string result =
          storeReport(*conn, insertReportRowWithoutCount(id, statement), id, {statement});
      conn->Close();
      return result;
    }
    if (!isOpen(*conn)) {
      return "Database connection could not be opened for " + withoutPassword(connectString_);
    }
    replaceProcedure(*conn, "DROP PROCEDURE DuplicateFilesReport", [&] {
      conn->Execute(statement);
      return std::string();
    });
    conn->Close();
    return Variant();
  } catch (const RuntimeError& e) {
    return htmlErrorText(e) + "&nbsp;" + html(statement);
  }
}

// ---- the fixed reports --------------------------------------------------------------------------

Variant Reports::FileTypeSummaryReport() {
  try {
    const FieldReader field = form();
    const std::string sortfield = field("sortfield");
    const std::string sortorder = sortfield.empty() ? std::string() : field("sortorder");
    const std::string statement = fileTypeSummaryStatement(sortfield, sortorder);

    auto conn = openConnection(applicationConnectionString());
    if (!isOpen(*conn)) return "Unable to connection to database";
    const std::string id = newReportId();
    const std::string result =
        storeReport(*conn, insertReportRowNullCount(id, statement), id, {statement});
    conn->Close();
    return result;
  } catch (const RuntimeError& e) {
    return runtime::errorText(e) +
           " : FileTypeSummaryReport function, cReports class, TarnReports.dll";
  }
}

Variant Reports::sendPatternReport(const std::string& statement, const std::string& countStatement,
                                   bool errorBehindStatement, std::string& insertBuilt) {
  auto conn = openConnection(connectString_);
  if (!customMode_) {
    if (!isOpen(*conn)) return kInvalidConnection;
    const std::string result = replaceProcedure(*conn, "DROP PROCEDURE GeneralReport", [&] {
      conn->Execute(statement);
      if (conn->errors().Count() == 0) return statement;
      return errorBehindStatement ? html(statement) + "<br>" + html(firstErrorDescription(*conn))
                                  : firstErrorDescription(*conn);
    });
    conn->Close();
    return result;
  }
  const std::string id = newReportId();
  insertBuilt = insertReportRow(id, StarToPercent(statement), countStatement);
  const std::string result =
      storeReport(*conn, insertBuilt, id, {StarToPercent(statement), countStatement});
  conn->Close();
  return result;
}

Variant Reports::FileByOwnerReport() {
  std::string insert;
  try {
    connectString_ = applicationConnectionString();
    const std::string filter = fileByOwnerFilter(form()("OwnerName"));
    const std::string statement =
        ReportSqlHead(customMode_, rowCount_) + filter + std::string(kBySizeDescending);
    const std::string countStatement = CountSqlHead() + StarToPercent(filter);
    reportSQL_ = filter;
    return sendPatternReport(statement, countStatement, false, insert);
  } catch (const RuntimeError& e) {
    return htmlErrorText(e) + "<br>" + html(insert);
  }
}

Variant Reports::LargestFileReport() {
  std::string insert;
  try {
    connectString_ = applicationConnectionString();
    const std::string filter = largestFileFilter(form()("Size"));
    const std::string statement =
        ReportSqlHead(customMode_, rowCount_) + filter + std::string(kBySizeDescending);
    const std::string countStatement = CountSqlHead() + filter;
    reportSQL_ = filter;
    return sendPatternReport(statement, countStatement, false, insert);
  } catch (const RuntimeError& e) {
    return runtime::errorText(e);
  }
}

Variant Reports::MMFinderReport() {
  std::string statement;
  std::string insert;
  try {
    connectString_ = applicationConnectionString();
    const std::string filter = mmFinderFilter(form());
    const std::string head = ReportSqlHead(customMode_, rowCount_);
    statement = head + filter + std::string(kBySizeDescending);
    const std::string countStatement = CountSqlHead() + filter;
    return sendPatternReport(statement, countStatement, true, insert);
  } catch (const RuntimeError& e) {
    return html(statement) + "<br>" + htmlErrorText(e);
  }
}

Variant Reports::StaleFileReport() {
  std::string insert;
  try {
    connectString_ = applicationConnectionString();
    const FieldReader field = form();
    const std::string filter = staleFileFilter(field("StaleDate"));
    const std::string statement =
        ReportSqlHead(customMode_, rowCount_) + filter + staleFileOrder(field("OrderBy"));
    const std::string countStatement = CountSqlHead() + filter;
    return sendPatternReport(statement, countStatement, false, insert);
  } catch (const RuntimeError& e) {
    return runtime::errorText(e);
  }
}

// ---- late binding -------------------------------------------------------------------------------

const com::MemberTable& Reports::memberTable() const {
  using Args = com::MemberTable::Args;
  static const com::MemberTable table =
      com::MemberTable::Builder<Reports>()
          .method("FileTypeSummaryReport", 0, 0,
                  [](Reports& r, Args) { return r.FileTypeSummaryReport(); })
          .method("OnStartPage", 1, 1,
                  [](Reports& r, Args a) {
                    r.OnStartPage(a[0]);
                    return Variant();
                  })
          .method("OnEndPage", 0, 0,
                  [](Reports& r, Args) {
                    r.OnEndPage();
                    return Variant();
                  })
          .property("reportSQL", nullptr, [](Reports& r, const Variant& v) { r.setReportSQL(v); })
          .method("ReturnedRows", 0, 0, [](Reports& r, Args) { return r.ReturnedRows(); })
          .property(
              "RowCount", [](Reports& r) { return Variant(r.RowCount()); },
              [](Reports& r, const Variant& v) { r.setRowCount(v); })
          .method("CreateDuplicateReportSP", 0, 0,
                  [](Reports& r, Args) { return r.CreateDuplicateReportSP(); })
          .method("CreateReportSP", 0, 0, [](Reports& r, Args) { return r.CreateReportSP(); })
          .method("FileByOwnerReport", 0, 0, [](Reports& r, Args) { return r.FileByOwnerReport(); })
          .method("LargestFileReport", 0, 0, [](Reports& r, Args) { return r.LargestFileReport(); })
          .method("MMFinderReport", 0, 0, [](Reports& r, Args) { return r.MMFinderReport(); })
          .method("StaleFileReport", 0, 0, [](Reports& r, Args) { return r.StaleFileReport(); })
          .build();
  return table;
}

}  // namespace tarn::reports
