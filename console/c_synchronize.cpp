/*
 * Connects pages to the console's form builders, partition-group table, time formatters and
 * database copy. OnStartPage has to come first for the members that write, because it stores the
 * Response and Server they use. Those members build their whole text before writing it, so a
 * failure while building leaves no half-written page. Depending on the member, such a failure is
 * written to the page, returned as text or raised to the caller. Pages reach the methods by name
 * through the member table.
 */
#include "console/c_synchronize.h"

#include <new>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "console/bas_synchronize.h"
#include "console/partition_groups.h"
#include "platform/module_path.h"

namespace tarn::console {

using runtime::RuntimeError;

namespace {

constexpr std::int32_t kObjectNotSet = 91;  // "Object variable or With block variable not set"

// Builds a page's text; a failure of the building arrives as a RuntimeError (out of memory
// included), with nothing of the page written.
template <class Build>
std::string built(Build&& build) {
  try {
    return build();
  } catch (const std::bad_alloc&) {
    // Callers here catch only RuntimeError, so running out of memory has to be turned into one to
    // reach their failure texts.
    throw RuntimeError(runtime::err::kOutOfMemory,
                       runtime::errorDescription(runtime::err::kOutOfMemory));
  }
}

// A page writer: the whole text in one write, or, when it cannot be built, the failure text
// `failure` gives in one write. A page without a Response raises to the caller.
template <class Build, class Failure>
void writePage(page::Response& out, Build&& build, Failure&& failure) {
  std::string text;
  try {
    text = built(build);
  } catch (const RuntimeError& e) {
    out.Write(failure(e));
    return;
  }
  // Stands outside the try on purpose: an error raised by Write itself goes to the caller, instead
  // of a failure text being written after a page that may be partly out.
  out.Write(text);
}

std::string number(const RuntimeError& e) {
  return std::to_string(e.number());
}

// A name handed in by the page as text: Null joins a text as nothing, as it always has; an
// object or array has no text and fails the page.
std::string nameOf(const Variant& value) {
  return value.isNull() ? std::string() : runtime::toText(value);
}

}  // namespace

cSynchronize::cSynchronize() : log_(platform::thisModuleFolder()) {}

cSynchronize::cSynchronize(std::string componentFolder) : log_(std::move(componentFolder)) {}

cSynchronize::~cSynchronize() = default;

page::Response& cSynchronize::response() const {
  // response_ is set by OnStartPage alone, and OnEndPage does not clear it, so this keeps working
  // after the page has ended.
  if (!response_) runtime::raise(kObjectNotSet);
  return *response_;
}

page::Server& cSynchronize::server() const {
  if (!server_) runtime::raise(kObjectNotSet);
  return *server_;
}

// ---- page context -------------------------------------------------------------------------------

void cSynchronize::OnStartPage(const Variant& ASPScriptingContext) {
  // Kept in a local until the four page objects have been fetched. If one of those calls raises
  // during the first start, context_ is still null and holdsContext() stays false.
  std::shared_ptr<page::ScriptingContext> context = page::contextFrom(ASPScriptingContext);
  request_ = context->Request();
  response_ = context->Response();
  server_ = context->Server();
  session_ = context->Session();
  context_ = std::move(context);
}

void cSynchronize::OnEndPage() {
  // The page's other objects stay until the page releases this one.
  context_.reset();
}

// ---- the report forms ---------------------------------------------------------------------------

Variant cSynchronize::FileTypeSummaryReport() {
  // response() is evaluated as an argument, before writePage enters its try, so a missing Response
  // raises 91 to the caller rather than becoming a failure text. The other members that use
  // writePage behave the same way.
  writePage(
      response(), [] { return fileTypeSummaryForm(); },
      [](const RuntimeError& e) {
        return runtime::errorText(e) +
               " : FileTypeSummaryReport function, cSynchronize class, TarnSynchronize.dll";
      });
  return Variant();
}

Variant cSynchronize::TarnDuplicateFilesReport(const Variant& sReport) {
  // Differs from the writePage members: failures are returned to the page, not written into it,
  // and response() is called inside the try. Without OnStartPage the caller therefore gets an
  // "Error occurred, " text instead of a raised 91. The page tells success by the returned "OK".
  try {
    const std::string text = built([&] { return duplicateFilesForm(nameOf(sReport)); });
    response().Write(text);
    return Variant("OK");
  } catch (const RuntimeError& e) {
    return Variant("Error occurred, " + runtime::errorText(e));
  }
}

Variant cSynchronize::TarnGeneralReport(const Variant& sReport) {
  // nameOf runs inside the builder, not before it, so a report name that has no text ends in the
  // failure text like any other building error.
  writePage(
      response(), [&] { return generalReportForm(nameOf(sReport)); },
      [](const RuntimeError& e) { return "Error occurred, " + runtime::errorText(e); });
  return Variant();
}

Variant cSynchronize::FilesByOwner(const Variant& sReportName) {
  writePage(
      response(), [&] { return filesByOwnerForm(nameOf(sReportName)); },
      [](const RuntimeError& e) {
        // The failure text is a small document of its own, because none of the form has been
        // written at this point.
        return "<html><head></head><body><font face=Arial size=2><center>" + number(e) + "<br>" +
               e.description() + "</center></font></body></html>";
      });
  return Variant();
}

Variant cSynchronize::LargestFilesReport(const Variant& sReportName) {
  writePage(
      response(), [&] { return largestFilesForm(nameOf(sReportName)); },
      [](const RuntimeError& e) {
        return "An error occurred..." + std::string(kCrLf) + number(e) + ": " + e.description();
      });
  return Variant();
}

Variant cSynchronize::MultiMediaReport(const Variant& sReportName) {
  writePage(
      response(), [&] { return multiMediaForm(nameOf(sReportName)); },
      [](const RuntimeError& e) {
        return "<html><head></head><body><font face=Arial size=2>An error occurred creating this "
               "web page.<br>Error # " +
               number(e) + "<br>" + e.description();
      });
  return Variant();
}

void cSynchronize::OldFoldersReport(const Variant& sReportName) {
  // The site address is read anew on each call, so a changed setting shows on the next page
  // without recreating the object. A setting that cannot be read does not fail the form; the
  // default address takes its place.
  writePage(
      response(), [&] { return oldFoldersForm(nameOf(sReportName), siteAddressSetting()); },
      [](const RuntimeError& e) {
        return "<center>There was an error creating this page.<br><br>" + runtime::errorText(e) +
               "</center>";
      });
}

Variant cSynchronize::StaleFilesReport(const Variant& sReportName) {
  writePage(
      response(), [&] { return staleFilesForm(nameOf(sReportName)); },
      [](const RuntimeError& e) {
        return "<html><head></head><body><font face=Arial size=2><center>An error occurred "
               "creating this page." +
               std::string(kCrLf) + number(e) + ": " + e.description() +
               "</center></font></body></html>";
      });
  return Variant();
}

// ---- the partition-group table ------------------------------------------------------------------

Variant cSynchronize::PartitionGroupTable(const Variant& rs) {
  // Both server() and response() are called inside the try, so a missing page object comes back as
  // text too. Success returns Empty, which lets the page tell it from an error text. The rows are
  // complete before the first write.
  try {
    const std::string text = built([&] { return partitionGroupRows(rs, server()); });
    response().Write(text);
    return Variant();
  } catch (const RuntimeError& e) {
    return Variant(runtime::errorText(e));
  }
}

// ---- time formatters ----------------------------------------------------------------------------

Variant cSynchronize::ConvertTimeToHhMm(const Variant& sTimeField) {
  // The console:: qualifier is needed: inside the class the bare name finds this member, which
  // would then call itself without end. The same holds for the three copy members below. A value
  // that is no date raises to the caller.
  return Variant(console::ConvertTimeToHhMm(sTimeField));
}

Variant cSynchronize::amPM(const Variant& sName, const Variant& sTimeField) {
  // Built before response() is asked for, so a bad time raises its conversion error with nothing
  // written. There is no failure text here; errors go to the caller.
  const std::string text = amPMSelect(sName, sTimeField);
  response().Write(text);
  return Variant();
}

// ---- the copy from the Velm database ------------------------------------------------------------

Variant cSynchronize::SynchronizeVelmDB(const Variant& sVelmConn, const Variant& sTarnConn) {
  // The only copy member that is handed the log; the two below run their part without it.
  return Variant(console::SynchronizeVelmDB(sVelmConn, sTarnConn, log_));
}

Variant cSynchronize::UpdateDirectories(const Variant& sVelmDB, const Variant& sTarnDB) {
  return Variant(console::UpdateDirectories(sVelmDB, sTarnDB));
}

Variant cSynchronize::UpdateUsers(const Variant& sVelmDB, const Variant& sVelmTarn) {
  return Variant(console::UpdateUsers(sVelmDB, sVelmTarn));
}

// ---- late binding -------------------------------------------------------------------------------

const com::MemberTable& cSynchronize::memberTable() const {
  using Args = com::MemberTable::Args;
  using C = cSynchronize;
  // Built once, on the first call, and shared by all instances; this works because the lambdas
  // capture nothing and get the object as a parameter. The two numbers after a name must agree
  // with the arguments its lambda reads: amPM has 2, 2 and uses a[0] and a[1].
  static const com::MemberTable table =
      com::MemberTable::Builder<C>()
          .method("FileTypeSummaryReport", 0, 0,
                  [](C& c, Args) { return c.FileTypeSummaryReport(); })
          .method("ConvertTimeToHhMm", 1, 1, [](C& c, Args a) { return c.ConvertTimeToHhMm(a[0]); })
          .method("amPM", 2, 2, [](C& c, Args a) { return c.amPM(a[0], a[1]); })
          .method("TarnDuplicateFilesReport", 1, 1,
                  [](C& c, Args a) { return c.TarnDuplicateFilesReport(a[0]); })
          .method("TarnGeneralReport", 1, 1, [](C& c, Args a) { return c.TarnGeneralReport(a[0]); })
          .method("FilesByOwner", 1, 1, [](C& c, Args a) { return c.FilesByOwner(a[0]); })
          .method("LargestFilesReport", 1, 1,
                  [](C& c, Args a) { return c.LargestFilesReport(a[0]); })
          .method("MultiMediaReport", 1, 1, [](C& c, Args a) { return c.MultiMediaReport(a[0]); })
          .method("OldFoldersReport", 1, 1,
                  [](C& c, Args a) {
                    // A lambda has to return a Variant, so members that return void are called
                    // first and an Empty is handed back for them.
                    c.OldFoldersReport(a[0]);
                    return Variant();
                  })
          .method("OnStartPage", 1, 1,
                  [](C& c, Args a) {
                    c.OnStartPage(a[0]);
                    return Variant();
                  })
          .method("OnEndPage", 0, 0,
                  [](C& c, Args) {
                    c.OnEndPage();
                    return Variant();
                  })
          .method("PartitionGroupTable", 1, 1,
                  [](C& c, Args a) { return c.PartitionGroupTable(a[0]); })
          .method("StaleFilesReport", 1, 1, [](C& c, Args a) { return c.StaleFilesReport(a[0]); })
          .method("SynchronizeVelmDB", 2, 2,
                  [](C& c, Args a) { return c.SynchronizeVelmDB(a[0], a[1]); })
          .method("UpdateDirectories", 2, 2,
                  [](C& c, Args a) { return c.UpdateDirectories(a[0], a[1]); })
          .method("UpdateUsers", 2, 2, [](C& c, Args a) { return c.UpdateUsers(a[0], a[1]); })
          .build();
  return table;
}

}  // namespace tarn::console
