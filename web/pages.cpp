#include "web/pages.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ado/provider.h"
#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "common/runtime/passwords.h"
#include "web/html.h"

namespace tarn::web {

using runtime::errorText;
using runtime::RuntimeError;
using runtime::Variant;

namespace {

// The report forms cSynchronize writes, with the report names the start page gives them; the
// report page knows each name.
struct FormLink {
  const char* method;
  const char* reportName;  // nullptr: the form fixes its own
  const char* caption;
};
constexpr FormLink kForms[] = {
    {"TarnGeneralReport", "GeneralReport", "General report (query builder)"},
    {"TarnDuplicateFilesReport", "DuplicateFiles", "Duplicate files"},
    {"FileTypeSummaryReport", nullptr, "File type summary"},
    {"FilesByOwner", "FilesByOwner", "Files by owner"},
    {"LargestFilesReport", "LargestFiles", "Largest files"},
    {"MultiMediaReport", "MultiMedia", "Multimedia finder"},
    {"OldFoldersReport", "OldFolders", "Old folders"},
    {"StaleFilesReport", "StaleFiles", "Stale files"},
};

const FormLink* formNamed(const std::string& method) {
  for (const FormLink& form : kForms)
    if (method == form.method) return &form;
  return nullptr;
}

// A report name goes into the forms unquoted, as their texts define; only names that cannot end
// the attribute or the tag are taken.
bool plainName(const std::string& name) {
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

std::string text(const Variant& value) {
  return value.isNull() || value.isEmpty() ? std::string() : runtime::toText(value);
}

std::string field(const WebRequest& request, const char* name) {
  const auto it = request.form.find(name);
  return it == request.form.end() ? std::string() : it->second;
}

WebResponse notFound(const std::string& path) {
  return htmlPage("Not found", "<p>There is no page " + escape(path) + " in this console.</p>",
                  404);
}

}  // namespace

WebResponse htmlPage(const std::string& title, const std::string& body, int status) {
  WebResponse response;
  response.status = status;
  response.body = consolePage(title, body, true);
  return response;
}

std::string failureText(const std::string& text) {
  return "<p class=failure>" + componentText(text) + "</p>";
}

host::PageInput Console::pageInput(const WebRequest& request) const {
  host::PageInput input;
  input.form = request.form;
  input.query = request.query;
  input.server["AUTH_USER"] = request.user;
  input.server["LOGON_USER"] = request.user;
  input.server["REQUEST_METHOD"] = request.method;
  input.server["SCRIPT_NAME"] = request.path;
  input.server["REMOTE_ADDR"] = request.remoteAddress;
  input.application["ConnectionString"] = Variant(settings_.connectionString);
  return input;
}

WebResponse Console::serve(const WebRequest& request) const {
  const std::string& path = request.path;
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  auto only = [&](bool allowed, auto&& page) -> WebResponse {
    if (allowed) return page();
    return htmlPage("Not allowed",
                    "<p>This page does not take a " + escape(request.method) + " request.</p>",
                    405);
  };

  if (path == "/") return only(get, [&] { return startPage(); });
  if (path.rfind("/forms/", 0) == 0) {
    const std::string rest = path.substr(7);
    if (rest == "Report.asp") return only(post, [&] { return reportPage(request); });
    if (rest == "TarnWorkhorse.asp")
      return serve({request.method, "/TarnWorkhorse.asp", request.form, request.query, request.user,
                    request.remoteAddress});
    if (rest == "jscripts.js" || rest.rfind("images/", 0) == 0)
      return only(get, [&] { return staticFile(rest); });
    if (formNamed(rest) != nullptr) return only(get, [&] { return formPage(request, rest); });
    return notFound(path);
  }
  if (path == "/Report.asp") return only(post, [&] { return reportPage(request); });
  if (path == "/TarnWorkhorse.asp") {
    return htmlPage("Data preparation",
                    "<p>Preparing the data of a report (here: " +
                        escape(request.query.count("Action") ? request.query.at("Action") : "") +
                        ") is work of the catalogue database, and this catalogue offers no "
                        "procedure for it. Nothing was started.</p>");
  }
  if (path == "/TarnGroupMembers.asp" || path == "/TarnScheduleGroup.asp") {
    return htmlPage("Not offered",
                    "<p>The members and schedules of partition groups are kept by the scanning "
                    "service's own tools; this console only lists the groups.</p>");
  }
  if (path == "/groups") return only(get, [&] { return groupsPage(request); });
  if (path == "/velm") return only(get || post, [&] { return velmPage(request); });
  if (path == "/import") return only(get || post, [&] { return importPage(request); });
  if (path == "/service") return only(get || post, [&] { return servicePage(request); });
  if (path == "/jscripts.js" || path.rfind("/images/", 0) == 0)
    return only(get, [&] { return staticFile(path.substr(1)); });
  return notFound(path);
}

WebResponse Console::startPage() const {
  std::string body = "<h2>Reports</h2><ul>";
  for (const FormLink& form : kForms) {
    std::string href = "/forms/" + std::string(form.method);
    if (form.reportName != nullptr) href += "?ReportName=" + std::string(form.reportName);
    body += "<li><a href=\"" + escape(href) + "\">" + escape(form.caption) + "</a></li>";
  }
  body +=
      "</ul><h2>Catalogue</h2><ul>"
      "<li><a href=\"/groups\">Partition groups</a></li>"
      "<li><a href=\"/velm\">Copy from the Velm database</a></li>"
      "<li><a href=\"/import\">Manual import of a folder</a></li>"
      "<li><a href=\"/service\">The scanning service</a></li></ul>";
  return htmlPage("Tarn console", body);
}

WebResponse Console::formPage(const WebRequest& request, const std::string& method) const {
  const FormLink& form = *formNamed(method);
  std::vector<Variant> args;
  if (form.reportName != nullptr) {
    const auto it = request.query.find("ReportName");
    const std::string name = it == request.query.end() ? std::string() : it->second;
    if (!plainName(name))
      return htmlPage("Report form",
                      failureText("A report name is made of letters, digits and "
                                  "\"_\" only."),
                      400);
    args.push_back(Variant(name));
  }
  const auto context = host::makeContext(pageInput(request));
  try {
    host::PageComponent sync("TarnSynchronize.cSynchronize", context);
    const Variant result = sync->call(method, args);
    sync.end();
    // The duplicate-files form says "OK" once written and gives its failure text otherwise.
    if (method == "TarnDuplicateFilesReport" && text(result) != "OK")
      return htmlPage(form.caption, failureText(text(result)), 500);
  } catch (const RuntimeError& e) {
    return htmlPage(form.caption, failureText(errorText(e)), 500);
  }
  WebResponse response;
  // As the component wrote it, with the way back and out of the console's own pages.
  response.body = withConsoleNav(context->Response()->text());
  return response;
}

WebResponse Console::groupsPage(const WebRequest& request) const {
  const auto context = host::makeContext(pageInput(request));
  std::string failure;
  try {
    host::PageObjects objects("tarn-console");
    const auto groups = objects.recordset(
        settings_.connectionString,
        "SELECT PartitionGroupId, PartitionGroupName, PartitionGroupDescription, DayOfWeekMap, "
        "LastJobStartTime, LastJobStopTime FROM PartitionGroup ORDER BY PartitionGroupName");
    host::PageComponent sync("TarnSynchronize.cSynchronize", context);
    failure = text(sync->call("PartitionGroupTable", {Variant(runtime::ObjectRef(groups))}));
    sync.end();
  } catch (const RuntimeError& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) return htmlPage("Partition groups", failureText(failure), 500);
  const std::string body =
      "<table class=rows><tr><th>Collect</th><th>Group</th><th>Description</th>"
      "<th>Schedule</th><th>Last job start</th><th>Last job stop</th></tr>" +
      context->Response()->text() + "</table>";
  return htmlPage("Partition groups", body);
}

WebResponse Console::velmPage(const WebRequest& request) const {
  const std::string& velm = settings_.velmConnectionString;
  std::string outcome;
  if (request.method == "POST") {
    const std::string action = field(request, "Action");
    const char* member = action == "Synchronize"   ? "SynchronizeVelmDB"
                         : action == "Directories" ? "UpdateDirectories"
                         : action == "Users"       ? "UpdateUsers"
                                                   : nullptr;
    if (member == nullptr) {
      outcome = failureText("Choose what to copy.");
    } else {
      try {
        host::PageComponent sync("TarnSynchronize.cSynchronize",
                                 host::makeContext(pageInput(request)));
        const Variant result =
            sync->call(member, {Variant(velm), Variant(settings_.connectionString)});
        sync.end();
        outcome = "<div class=result>" + componentText(text(result)) + "</div>";
      } catch (const RuntimeError& e) {
        outcome = failureText(errorText(e));
      }
    }
  }
  // Shown without its password even when the string asks a connection to keep it.
  const std::string shown = ado::ConnectionString::parse(velm).shown();
  const std::string body =
      "<p>Copies partitions and partition groups, managed directories or storage users from the "
      "Velm database into the catalogue.</p>"
      "<p>Velm database: <code>" +
      escape(shown) +
      "</code> (set with "
      "<code>--velm-connection</code>)</p>"
      "<form method=post action=\"/velm\">"
      "<p><button type=submit name=Action value=Synchronize>Partitions and groups</button> "
      "<button type=submit name=Action value=Directories>Managed directories</button> "
      "<button type=submit name=Action value=Users>Storage users</button></p></form>" +
      outcome;
  return htmlPage("Copy from the Velm database", body);
}

WebResponse Console::importPage(const WebRequest& request) const {
  std::string outcome;
  std::string folder = field(request, "Folder");
  if (request.method == "POST") {
    if (folder.empty()) {
      outcome = failureText("Name the folder that holds the data files.");
    } else {
      if (folder.back() != '/') folder += '/';
      try {
        host::PageObjects objects("tarn-console");
        const auto conn = objects.connection(settings_.connectionString);
        host::PageComponent ferrow("Ferrow.cInterface", nullptr);
        const Variant result =
            ferrow->call("AddFiles", {Variant(runtime::ObjectRef(conn)), Variant(folder)});
        ferrow.end();
        outcome = text(result) == "OK"
                      ? "<p>The data files of " + escape(folder) + " are registered for import.</p>"
                      : failureText(text(result));
      } catch (const RuntimeError& e) {
        outcome = failureText(errorText(e));
      }
    }
  }
  const std::string body =
      "<p>Registers the scan data files (NAME_FS_VELMFILEDATA.CSV) found in a folder of this "
      "server for import into the catalogue.</p>"
      "<form method=post action=\"/import\"><p><label>Folder <input type=text name=Folder "
      "size=60 value=\"" +
      escape(field(request, "Folder")) +
      "\"></label> <button type=submit>Register files</button></p></form>" + outcome;
  return htmlPage("Manual import", body);
}

WebResponse Console::servicePage(const WebRequest& request) const {
  std::string key = field(request, "RegistryKey");
  if (key.empty()) key = "Software\\Corvane\\Tarn";
  std::string outcome;
  if (request.method == "POST") {
    const std::string action = field(request, "Action");
    if (action != "Start" && action != "Stop") {
      outcome = failureText("Choose Start or Stop.");
    } else {
      try {
        host::PageComponent registry("TarnRegistry.cInterface", nullptr);
        const std::string result = text(
            registry->call(action == "Start" ? "StartService" : "StopService", {Variant(key)}));
        registry.end();
        if (result == "0")
          outcome = failureText(action == "Start" ? "The service TarnService cannot be opened."
                                                  : "The service did not take the request.");
        else if (action == "Start")
          outcome = "<p>Service handle " + escape(result) + ", kept under " + escape(key) + ".</p>";
        else
          outcome = "<p>The service took the request (" + escape(result) + ").</p>";
      } catch (const RuntimeError& e) {
        outcome = failureText(errorText(e));
      }
    }
  }
  const std::string body =
      "<p>Obtains the scanning service TarnService and sends it the request to go on.</p>"
      "<form method=post action=\"/service\"><p><label>Registry key for the service handle "
      "<input type=text name=RegistryKey size=40 value=\"" +
      escape(key) +
      "\"></label></p><p><button type=submit name=Action value=Start>Start</button> "
      "<button type=submit name=Action value=Stop>Stop</button></p></form>" +
      outcome;
  return htmlPage("The scanning service", body);
}

WebResponse Console::staticFile(const std::string& name) const {
  // Only plain names inside the folder and its images/ folder: nothing climbs out of it.
  const bool image = name.rfind("images/", 0) == 0;
  const std::string file = image ? name.substr(7) : name;
  if (file.empty() || file[0] == '.' ||
      file.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
          std::string::npos)
    return notFound("/" + name);
  std::ifstream in(settings_.staticFolder + "/" + (image ? "images/" : "") + file,
                   std::ios::binary);
  if (!in) return notFound("/" + name);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  WebResponse response;
  response.body = bytes.str();
  const std::string ext = std::filesystem::path(file).extension().string();
  response.contentType = ext == ".gif"   ? "image/gif"
                         : ext == ".png" ? "image/png"
                         : ext == ".js"  ? "text/javascript; charset=utf-8"
                                         : "application/octet-stream";
  return response;
}

}  // namespace tarn::web
