// The report page: where every report form posts. It creates TarnReports.Reports for the posted
// report, sets RowCount from the form, calls the report's method, then runs what the method made
// (the statement stored in REPORTS in stored-row mode, the re-created procedure in procedure
// mode) and shows the rows as a table, a page at a time, with the total and, for file lists and
// the file type summary, bar charts of the space by file type and of the largest owners.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "web/html.h"
#include "web/pages.h"
#include "web/turn.h"

namespace tarn::web {

using runtime::errorText;
using runtime::RuntimeError;
using runtime::Variant;

namespace {

constexpr std::size_t kPageRows = 100;
constexpr std::size_t kChartBars = 12;

struct ReportKind {
  const char* name;       // the form's ReportName
  const char* method;     // of Reports
  const char* procedure;  // the procedure it re-creates in procedure mode; nullptr: always stored
  bool setsFilter;        // the method leaves the filter in reportSQL for ReturnedRows
  const char* title;
};

constexpr ReportKind kReports[] = {
    {"GeneralReport", "CreateReportSP", "GeneralReport", true, "General report"},
    {"DuplicateFiles", "CreateDuplicateReportSP", "DuplicateFilesReport", false, "Duplicate files"},
    {"FileTypeSummary", "FileTypeSummaryReport", nullptr, false, "File type summary"},
    {"FilesByOwner", "FileByOwnerReport", "GeneralReport", true, "Files by owner"},
    {"LargestFiles", "LargestFileReport", "GeneralReport", true, "Largest files"},
    {"MultiMedia", "MMFinderReport", "GeneralReport", false, "Multimedia files"},
    {"StaleFiles", "StaleFileReport", "GeneralReport", false, "Stale files"},
};

// Every procedure-mode report of this host drops and re-creates one shared procedure; holding
// its turn from the creation through the reading of its rows keeps another request from
// replacing it in between. A request that finds it taken waits for it to be handed on, in the
// order the requests came, holding no thread.
Turn& procedureTurn(const std::string& procedure) {
  static Turn general, duplicates;
  return procedure == "DuplicateFilesReport" ? duplicates : general;
}

// Holds a procedure's turn till the report's rows are read.
class ProcedureTurnHeld {
 public:
  explicit ProcedureTurnHeld(Turn& turn) : turn_(turn) {}
  ~ProcedureTurnHeld() { turn_.done(); }
  ProcedureTurnHeld(const ProcedureTurnHeld&) = delete;
  ProcedureTurnHeld& operator=(const ProcedureTurnHeld&) = delete;

 private:
  Turn& turn_;
};

// Long enough that a user's waiting reports cost the workers little, short beside a report.
constexpr std::chrono::milliseconds kBusyRetry{50};

// A stored report is named by its user and the second it was made in, so two reports of one
// user in one second share a name and the page could show the other one's rows. This host makes
// a user's stored reports one at a time and never two in the same second: a request whose turn
// is not due is told how long to wait, and holds nothing meanwhile. Each user has a turn of
// their own.
class StoredReportTurns {
 public:
  // Zero: `user`'s turn is taken, until done(user). Otherwise the wait (never zero) before asking
  // again.
  std::chrono::milliseconds begin(const std::string& user) {
    std::lock_guard lock(mutex_);
    Turn& turn = turns_[namedAs(user)];
    if (turn.busy) return kBusyRetry;
    const auto now = std::chrono::system_clock::now();
    const std::int64_t second = secondOf(now);
    if (second <= turn.last) {
      // Till just past the next second of the clock the names are made by.
      const auto next =
          std::chrono::system_clock::from_time_t(static_cast<std::time_t>(turn.last + 1));
      // (time() may still show the last second when the finer clock has passed it.)
      return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(next - now) +
                          std::chrono::milliseconds(5),
                      std::chrono::milliseconds(5));
    }
    turn.busy = true;
    return std::chrono::milliseconds(0);
  }

  void done(const std::string& user) {
    std::lock_guard lock(mutex_);
    Turn& turn = turns_[namedAs(user)];
    turn.busy = false;
    turn.last = secondOf(std::chrono::system_clock::now());
  }

 private:
  // A report is named by its user without backslashes: "CORP\\jsmith" and "CORPjsmith" share
  // a turn, as they share names.
  static std::string namedAs(std::string user) {
    std::erase(user, '\\');
    return user;
  }
  // The clock the report component names its reports by: time() may lag the finer clocks by a
  // tick at the turn of a second.
  static std::int64_t secondOf(std::chrono::system_clock::time_point) {
    return static_cast<std::int64_t>(std::time(nullptr));
  }
  struct Turn {
    bool busy = false;
    std::int64_t last = -1;
  };
  std::mutex mutex_;
  std::map<std::string, Turn> turns_;
};

StoredReportTurns& storedReportTurns() {
  static StoredReportTurns turns;
  return turns;
}

// Holds a user's stored-report turn till the report is made.
class TurnHeld {
 public:
  explicit TurnHeld(std::string user) : user_(std::move(user)) {}
  ~TurnHeld() { storedReportTurns().done(user_); }
  TurnHeld(const TurnHeld&) = delete;
  TurnHeld& operator=(const TurnHeld&) = delete;

 private:
  std::string user_;
};

WebResponse comeBackIn(std::chrono::milliseconds wait) {
  WebResponse response;
  response.retryAfter = std::max(wait, std::chrono::milliseconds(1));
  return response;
}

std::string text(const Variant& value) {
  return value.isNull() || value.isEmpty() ? std::string() : runtime::toText(value);
}

// A cell as the runtime writes the value; what has no text form (bytes) is shown in hex.
std::string cellText(const Variant& value) {
  if (const auto* bytes = value.getIf<runtime::Bytes>()) return "0x" + runtime::hexText(*bytes);
  try {
    return text(value);
  } catch (const RuntimeError&) {
    return runtime::displayText(value);
  }
}

// The mode the Reports object will read when created: the registry value "Custom" through
// Brantel, as the component reads it.
bool storedRowMode() {
  host::PageComponent brantel("Brantel.cInterface", nullptr);
  const Variant setting = brantel->call(
      "GetRegistryInformation", {Variant("Software\\Corvane\\Tarn\\Custom"), Variant("Custom")});
  brantel.end();
  return setting.isEmpty() ? false : runtime::toBool(setting);
}

// The texts a report method returns in place of its result after a failure.
bool looksLikeFailure(const std::string& result) {
  if (result == "Invalid connection string" || result == "Unable to connection to database" ||
      result.rfind("Database connection could not be opened", 0) == 0)
    return true;
  std::size_t i = result[0] == '-' ? 1 : 0;
  const std::size_t digits = i;
  while (i < result.size() && result[i] >= '0' && result[i] <= '9') ++i;
  return i > digits && result.compare(i, 3, " : ") == 0;
}

// Procedure mode: the fixed reports return the procedure's text once it was made (the multimedia
// report with "<br>" and the server's message behind it when there was one), the duplicate-files
// report returns nothing; the general report's conditions tell nothing, so its procedure is run
// and a failure to run it shows the method's text.
bool procedureMade(const ReportKind& kind, const std::string& result) {
  const std::string method = kind.method;
  if (method == "CreateReportSP") return true;
  if (method == "CreateDuplicateReportSP") return result.empty();
  return result.rfind("CREATE PROCEDURE", 0) == 0 &&
         (method != "MMFinderReport" || result.find("<br>") == std::string::npos);
}

std::optional<std::size_t> column(const std::vector<std::string>& names,
                                  std::initializer_list<const char*> wanted) {
  for (const char* name : wanted)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (runtime::equalsNoCase(names[i], name)) return i;
  return std::nullopt;
}

std::vector<Bar> topBars(const std::map<std::string, double>& sums) {
  std::vector<Bar> bars;
  for (const auto& [label, value] : sums) bars.push_back({label, value});
  std::stable_sort(bars.begin(), bars.end(),
                   [](const Bar& a, const Bar& b) { return a.value > b.value; });
  if (bars.size() > kChartBars) bars.resize(kChartBars);
  return bars;
}

// The extension of a file name as the reports write it (name and extension joined, a blank for
// none).
std::string extensionOf(std::string name) {
  while (!name.empty() && name.back() == ' ') name.pop_back();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : runtime::toLowerAscii(name.substr(dot));
}

struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // the rows of the page shown
  std::size_t read = 0;                        // every row the report gave
  std::map<std::string, double> spaceByType, spaceByOwner;
};

// Reads the whole result once, keeping the rows of page `page` and the sums the charts need.
Table readRows(ado::Recordset& rs, std::size_t page, bool fileTypeSummary) {
  Table table;
  for (const auto& c : rs.columns()) table.columns.push_back(c.name);
  const auto size = column(table.columns, {"Size"});
  const auto name = column(table.columns, {"File Name", "fullpath"});
  const auto owner = column(table.columns, {"Owner"});
  const auto domain = column(table.columns, {"OwnerDomain"});
  const auto type = column(table.columns, {"File Type"});
  const auto space = column(table.columns, {"Total Space Used"});
  const std::size_t first = page * kPageRows;
  while (rs.State() == ado::adStateOpen && !rs.EOF_()) {
    const std::vector<Variant>& row = rs.currentRow();
    if (table.read >= first && table.read < first + kPageRows) {
      std::vector<std::string> cells;
      for (const Variant& value : row) cells.push_back(cellText(value));
      table.rows.push_back(std::move(cells));
    }
    auto number = [&](std::size_t i) {
      return runtime::convertsToNumber(row[i]) ? runtime::toDouble(row[i]) : 0.0;
    };
    if (fileTypeSummary && type && space) {
      table.spaceByType[cellText(row[*type])] += number(*space);
    } else if (!fileTypeSummary && size) {
      if (name) table.spaceByType[extensionOf(cellText(row[*name]))] += number(*size);
      if (owner) {
        std::string who = cellText(row[*owner]);
        if (domain) who = cellText(row[*domain]) + "\\" + who;
        table.spaceByOwner[who] += number(*size);
      }
    }
    ++table.read;
    rs.MoveNext();
  }
  return table;
}

std::string tableHtml(const Table& table) {
  std::string html = "<table class=rows id=report-rows><thead><tr>";
  for (const std::string& c : table.columns) html += "<th>" + escape(c) + "</th>";
  html += "</tr></thead><tbody>";
  for (const auto& row : table.rows) {
    html += "<tr>";
    for (const std::string& cell : row) html += "<td>" + escape(cell) + "</td>";
    html += "</tr>";
  }
  return html + "</tbody></table>";
}

// Buttons that post the same report again for another page.
std::string pagingHtml(const WebRequest& request, const std::string& reportName, std::size_t page,
                       std::size_t rows) {
  const std::size_t pages = (rows + kPageRows - 1) / kPageRows;
  if (pages <= 1) return {};
  auto button = [&](std::size_t target, const char* caption) {
    std::string form = "<form method=post action=\"Report.asp?ReportName=" +
                       escape(page::Server::URLEncode(reportName)) + "\">";
    for (const auto& [name, value] : request.form)
      if (!runtime::equalsNoCase(name, "Page") && !runtime::equalsNoCase(name, "TarnToken"))
        form += "<input type=hidden name=\"" + escape(name) + "\" value=\"" + escape(value) + "\">";
    form += "<input type=hidden name=Page value=" + std::to_string(target + 1) +
            "><button type=submit>" + caption + "</button></form>";
    return form;
  };
  std::string html =
      "<div class=paging>Page " + std::to_string(page + 1) + " of " + std::to_string(pages) + " ";
  if (page > 0) html += button(page - 1, "Previous page");
  if (page + 1 < pages) html += button(page + 1, "Next page");
  return html + "</div>";
}

std::string countText(double value) {
  return runtime::formatDouble(value);
}

}  // namespace

WebResponse Console::reportPage(const WebRequest& request) const {
  std::string reportName = request.form.count("ReportName") ? request.form.at("ReportName") : "";
  if (reportName.empty() && request.query.count("ReportName"))
    reportName = request.query.at("ReportName");
  if (reportName == "OldFolders") {
    return htmlPage("Old folders",
                    "<p>The old folders report shows data that the catalogue database prepares "
                    "itself, and this catalogue offers no procedure for it.</p>");
  }
  const ReportKind* kind = nullptr;
  for (const ReportKind& k : kReports)
    if (reportName == k.name) kind = &k;
  if (kind == nullptr)
    return htmlPage("Report", failureText("There is no report named \"" + reportName + "\"."), 404);

  std::size_t page = 0;
  if (request.form.count("Page")) {
    const auto number = runtime::parseNumber(request.form.at("Page"));
    if (number && *number >= 1 && *number < 1e9) page = static_cast<std::size_t>(*number) - 1;
  }

  std::string notes, failure;
  Table table;
  std::optional<double> total;
  try {
    const bool stored = kind->procedure == nullptr || storedRowMode();
    std::optional<ProcedureTurnHeld> hold;
    std::optional<TurnHeld> turn;
    if (!stored) {
      Turn& procedure = procedureTurn(kind->procedure);
      if (!procedure.begin(request.key)) {
        WebResponse later;
        later.park = [&procedure, key = request.key](std::function<void()> resume) {
          procedure.park(key, std::move(resume));
        };
        // Asks again now and then all the same, in case the turn was handed to a request that
        // then went another way (its session ended, the mode changed) and lapses.
        later.retryAfter = Turn::kUnclaimed;
        return later;
      }
      hold.emplace(procedure);
    } else {
      if (const auto wait = storedReportTurns().begin(request.user); wait.count() > 0)
        return comeBackIn(wait);
      turn.emplace(request.user);
    }

    host::PageObjects objects("tarn-console");
    host::PageComponent reports("TarnReports.Reports", host::makeContext(pageInput(request)));
    if (const auto it = request.form.find("RowCount");
        it != request.form.end() && !it->second.empty())
      reports->let("RowCount", Variant(it->second));
    const std::string result = text(reports->call(kind->method));
    turn.reset();  // made: the user's next stored report may follow from the next second

    std::string statement;
    std::string countStatement;
    if (stored) {
      if (result == "0") {
        failure = "The report could not be stored.";
      } else if (looksLikeFailure(result)) {
        failure = result;
      } else {
        const auto row = objects.recordset(
            settings_.connectionString,
            "SELECT SQL, CountSQL FROM REPORTS WHERE ID = " + runtime::sqlLiteral(result));
        if (row->EOF_()) {
          failure = result;
        } else {
          statement = text(row->value(Variant(0)));
          countStatement = text(row->value(Variant(1)));
        }
      }
    } else if (looksLikeFailure(result) || !procedureMade(*kind, result)) {
      failure = result;
    } else {
      statement = kind->procedure;
    }

    if (failure.empty()) {
      std::shared_ptr<ado::Recordset> rs;
      try {
        rs = objects.recordset(settings_.connectionString, statement);
      } catch (const RuntimeError& e) {
        // A procedure that was not created leaves nothing to run: the method's text says why.
        failure = stored || result.empty() ? errorText(e) : result;
      }
      if (rs) {
        table = readRows(*rs, page, kind->procedure == nullptr);
        // Every row of the procedure is read: the next report may replace it while this one is
        // counted.
        hold.reset();
        if (kind->setsFilter) {
          const std::string count = text(reports->call("ReturnedRows"));
          if (const auto n = runtime::parseNumber(count))
            total = *n;
          else
            notes += failureText("The files could not be counted: " + count);
        } else if (!countStatement.empty()) {
          const auto count = objects.recordset(settings_.connectionString, countStatement);
          if (!count->EOF_()) total = runtime::toDouble(count->value(Variant(0)));
        }
      }
    }
    reports.end();
  } catch (const RuntimeError& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) return htmlPage(kind->title, failureText(failure), 500);

  std::string body;
  const std::size_t shown = table.read;
  if (total) {
    body += "<p class=total>Total: <span id=report-total>" + escape(countText(*total)) +
            "</span> files match; " + std::to_string(shown) + " rows returned.</p>";
  } else {
    body += "<p class=total>Total: <span id=report-total>" + std::to_string(shown) +
            "</span> rows.</p>";
  }
  body += notes;
  std::string charts;
  if (kind->procedure == nullptr || kind->method != std::string("CreateDuplicateReportSP")) {
    charts += barChart("Space by file type", topBars(table.spaceByType), &sizeText);
    charts += barChart("Largest owners", topBars(table.spaceByOwner), &sizeText);
  }
  if (!charts.empty()) body += "<div class=charts>" + charts + "</div>";
  body += tableHtml(table);
  body += pagingHtml(request, reportName, page, shown);
  return htmlPage(kind->title, body);
}

}  // namespace tarn::web
