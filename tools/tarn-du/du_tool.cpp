// tarn-du's run: the request is checked, the catalogue opened, the roll-up refreshed when asked,
// then each answer written, largest first.
#include "tools/tarn-du/du_tool.h"

#include <algorithm>
#include <cstdio>

#include "common/runtime/conversions.h"
#include "common/runtime/value_json.h"
#include "platform/clock.h"
#include "tools/catalogue/catalogue_sql.h"
#include "tools/catalogue/tool_output.h"
#include "tools/tarn-du/du_request.h"

namespace tarn::tools::du {

namespace {

using runtime::Variant;

// One row of an answer. Both the SQL answers and the sums made in memory end in this form, so
// Printer needs to know only one.
struct Line {
  std::string name;
  std::int64_t files = 0;
  double bytes = 0;
};

// Only a null becomes "(none)"; a value made of blanks alone becomes an empty name. Trailing
// blanks go because a padded column would otherwise carry them into the output and into names
// joined from several columns.
std::string textOf(const Variant& v) {
  if (v.isNull()) return "(none)";
  std::string text = runtime::toText(v);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The same order as the roll-up query's ORDER BY, bytes descending and then name, so that an
// answer summed on the spot is arranged like one from the roll-up.
void sortLargestFirst(std::vector<Line>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.name < b.name;
  });
}

// Writes one answer as text or as one JSON object. The calls go note, open, line for each row,
// then close; each call checks the format itself, so callers make the same calls for both. It
// keeps a reference to the request, which must outlive it.
class Printer {
 public:
  Printer(std::ostream& out, const DuRequest& request) : output_(out), request_(request) {}

  void note(const std::string& text) {
    if (!request_.json) output_.text() += "# " + text + "\n";
  }
  // The head has to end inside an open array, as in "folders":[, because line adds bare elements
  // and close adds the ]} that ends them.
  void open(const std::string& head) {
    if (request_.json) output_.text() += head;
  }
  void line(const Line& l) {
    std::string& out = output_.text();
    char number[32];
    // Prints the double as a whole number without an exponent, so large totals stay plain digits
    // in both formats.
    std::snprintf(number, sizeof number, "%.0f", l.bytes);
    if (request_.json) {
      out += first_ ? "" : ",";
      out += "{\"name\":";
      runtime::appendJsonString(out, l.name);
      out += ",\"files\":" + std::to_string(l.files) + ",\"bytes\":" + number + "}";
    } else {
      out += request_.human ? catalogue::humanSize(l.bytes) : number;
      out += '\t' + std::to_string(l.files) + '\t' + l.name + '\n';
    }
    // Kept for the whole run, not for each path, so the rows of several paths are separated by
    // commas within a single array.
    first_ = false;
    output_.rowDone();
  }
  // Must be called at the end: rowDone hands on full blocks only, and ToolOutput writes nothing
  // when it is destroyed, so the last rows would be lost without this flush.
  void close() {
    if (request_.json) output_.text() += "]}\n";
    output_.flush();
  }

 private:
  catalogue::ToolOutput output_;
  const DuRequest& request_;
  bool first_ = true;
};

std::string dateText(runtime::Date d, char between) {
  std::string text;
  runtime::appendDateTime(text, d, between);
  return text;
}

// The condition that keeps the files below `path`.
std::string belowCondition(const FolderPath& path) {
  std::string condition = "Partition.ComputerName = " + runtime::sqlLiteral(path.server);
  if (path.depth > 1)
    condition += " AND " + std::string(catalogue::kUncNameSql) + " LIKE " +
                 runtime::sqlLiteral(catalogue::likePattern(path.name) + "\\%");
  return condition;
}

// Builds and runs one statement that groups files by the requested columns, then turns each row
// into a Line. The server does the sorting and the cut to the top N, so rows are kept in the order
// they arrive.
std::vector<Line> grouped(ado::Connection& connection, const DuRequest& request) {
  // The columns grouped on, as stored, and the name a group is shown by. Owners, extensions and
  // years of the whole catalogue need no partition: FileSpec alone is read, an owner's or an
  // extension's files from their index alone.
  const bool whole = request.paths.empty();
  std::string columns;
  // Grouping::Folders adds no column because run sends that case to answerFolders and does not
  // call this function for it.
  switch (request.grouping) {
    case Grouping::Server:
      columns = "Partition.ComputerName";
      break;
    case Grouping::Partition:
      columns = "Partition.ComputerName, Partition.PartitionName";
      break;
    case Grouping::Owner:
      // The owner comes before the domain here, while the shown name is DOMAIN\owner, so the code
      // that reads the rows takes row[1] first.
      columns = "FileSpec.Owner, FileSpec.OwnerDomain";
      break;
    case Grouping::Extension:
      columns = "FileSpec.Extension";
      break;
    case Grouping::Year:
      columns = "datepart(yyyy, FileSpec.WriteTime)";
      break;
    case Grouping::Folders:
      break;
  }
  // Any path needs Partition.ComputerName in its condition, so FileSpec can stand alone only when
  // no path was given and the grouping itself uses no partition column.
  const bool filesAlone =
      whole && request.grouping != Grouping::Server && request.grouping != Grouping::Partition;
  std::string sql = "SELECT ";
  if (request.top) sql += "TOP " + std::to_string(*request.top) + " ";
  sql += columns + ", count(*), sum(FileSpec.Size)" +
         (filesAlone ? std::string(" FROM FileSpec") : catalogue::fromClause(!whole));
  // Each path's condition holds ANDs and gets its own parentheses before being joined with OR. All
  // paths share one WHERE, so a file below two overlapping paths is counted once.
  std::string where;
  for (const auto& p : request.paths)
    where += (where.empty() ? "(" : " OR (") + belowCondition(p) + ")";
  if (!where.empty()) sql += " WHERE " + where;
  sql += " GROUP BY " + columns + " ORDER BY sum(FileSpec.Size) DESC, " + columns;
  std::vector<Line> lines;
  auto r = connection.session().execute(sql);
  std::vector<Variant> row;
  while (r->fetch(row)) {
    // The count and the sum are the last two columns, however many columns the group has: rows by
    // extension have 3 columns, so they are at 1 and 2; rows by owner have 4, so they are at 2 and
    // 3.
    const std::size_t n = row.size();
    std::string name;
    switch (request.grouping) {
      case Grouping::Partition:
        name = catalogue::uncName(textOf(row[0]), textOf(row[1]), "", "", Variant(std::string()));
        break;
      case Grouping::Owner:
        name = row[1].isNull() ? textOf(row[0]) : textOf(row[1]) + "\\" + textOf(row[0]);
        break;
      default:
        name = textOf(row[0]);
    }
    // A sum is null when no file in the group has a size; that group is listed with 0 bytes.
    lines.push_back({name, static_cast<std::int64_t>(runtime::toDouble(row[n - 2])),
                     row[n - 1].isNull() ? 0 : runtime::toDouble(row[n - 1])});
  }
  return lines;
}

// The folders of one answer from the roll-up: `path` and the folders below it to the depth
// asked, or for the whole catalogue its total and the servers down.
std::vector<Line> fromRollup(ado::Connection& connection, const DuRequest& request,
                             const FolderPath* path) {
  std::string sql = "SELECT ";
  if (request.top) sql += "TOP " + std::to_string(*request.top) + " ";
  sql += "FolderName, Files, Bytes FROM TarnFolderRollup WHERE ";
  // The requested depth counts from the path, while the table's Depth is absolute. For a path at
  // depth 2 with -d 1 the condition becomes Depth <= 3; without a path the count starts at 0.
  const int from = path ? path->depth : 0;
  if (path) {
    // Matches the folder itself or names that continue it after a backslash, so the path's own row
    // is part of the answer and counts towards --top.
    sql += "ComputerName = " + runtime::sqlLiteral(path->server) +
           " AND (FolderName = " + runtime::sqlLiteral(path->name) + " OR FolderName LIKE " +
           runtime::sqlLiteral(catalogue::likePattern(path->name) + "\\%") + ")";
  } else {
    sql += "Depth >= 1";
  }
  if (request.depth) sql += " AND Depth <= " + std::to_string(from + *request.depth);
  sql += " ORDER BY Bytes DESC, FolderName";
  std::vector<Line> lines;
  auto r = connection.session().execute(sql);
  std::vector<Variant> row;
  while (r->fetch(row))
    lines.push_back({textOf(row[0]), static_cast<std::int64_t>(runtime::toDouble(row[1])),
                     runtime::toDouble(row[2])});
  return lines;
}

// Answers from the sums in memory what fromRollup asks in SQL: the same depth limit, the same
// folder-or-below test, the same order and cut.
std::vector<Line> fromTotals(const std::vector<FolderTotal>& folders, const DuRequest& request,
                             const FolderPath* path) {
  const int from = path ? path->depth : 0;
  const std::string prefix = path ? runtime::toLowerAscii(path->name) : "";
  std::vector<Line> lines;
  for (const auto& f : folders) {
    if (request.depth && f.depth > from + *request.depth) continue;
    if (path) {
      const std::string name = runtime::toLowerAscii(f.name);
      if (name != prefix && name.rfind(prefix + "\\", 0) != 0) continue;
    }
    lines.push_back({f.name, f.files, f.bytes});
  }
  sortLargestFirst(lines);
  // Cut only after sorting, otherwise the rows kept would be the first ones summed and not the
  // largest.
  if (request.top && lines.size() > static_cast<std::size_t>(*request.top))
    lines.resize(static_cast<std::size_t>(*request.top));
  return lines;
}

// The whole catalogue's total, ahead of its servers.
Line catalogueTotal(const std::vector<Line>& servers) {
  // The literal is two backslashes, the name the help text gives to the whole catalogue.
  Line total{"\\\\", 0, 0};
  for (const auto& s : servers) {
    total.files += s.files;
    total.bytes += s.bytes;
  }
  return total;
}

// Picks the source once, the stored roll-up if there is one and fresh sums otherwise, and answers
// every path from it. Returns 1 when a path gives no rows, but still answers the remaining paths.
int answerFolders(ado::Connection& connection, const DuRequest& request, Printer& printer,
                  std::ostream& err) {
  const auto state = rollupBuilt(connection);
  const std::optional<runtime::Date> built =
      state ? std::optional<runtime::Date>(state->built) : std::nullopt;
  std::vector<FolderTotal> summed;
  if (built) {
    // Files catalogued or removed since (a scan, an import) are not in the roll-up: say so.
    const std::int64_t now = state->catalogueFiles >= 0 ? catalogueFiles(connection) : -1;
    // A negative stored count skips counting the catalogue and leaves now at -1, so a stored -1
    // does not read as stale. The note gives both counts only when a real count was made.
    const bool stale = now != state->catalogueFiles;
    printer.note("roll-up of " + dateText(*built, ' ') +
                 (stale && now >= 0
                      ? ", older than the catalogue: " + std::to_string(state->catalogueFiles) +
                            " files then, " + std::to_string(now) + " now"
                      : std::string()) +
                 " (tarn-du --refresh builds it anew)");
    printer.open("{\"built\":\"" + dateText(*built, 'T') +
                 "\",\"stale\":" + (stale ? "true" : "false") + ",\"folders\":[");
  } else {
    printer.note("no roll-up yet: summed from the catalogue now (tarn-du --refresh keeps one)");
    printer.open("{\"built\":null,\"folders\":[");
    // Paths of one server need that server's folders alone.
    const bool oneServer =
        !request.paths.empty() &&
        std::all_of(request.paths.begin(), request.paths.end(), [&](const FolderPath& p) {
          return runtime::equalsNoCase(p.server, request.paths.front().server);
        });
    summed = sumFolders(connection, oneServer ? request.paths.front().server : std::string());
  }
  // The request is a parameter because the whole-catalogue answer below passes altered copies, one
  // for the total and one for the rows under it.
  auto answer = [&](const DuRequest& asked, const FolderPath* path) {
    return built ? fromRollup(connection, asked, path) : fromTotals(summed, asked, path);
  };
  int status = 0;
  if (request.paths.empty()) {
    // The whole catalogue: its total (the sum of its servers), then what lies below it.
    DuRequest servers = request;
    // Depth 1 without a top limit fetches every server. With --top 3 left in place, the total
    // would add up only the three largest.
    servers.depth = 1;
    servers.top.reset();
    if (!request.top || *request.top > 0) printer.line(catalogueTotal(answer(servers, nullptr)));
    if (!request.depth || *request.depth > 0) {
      DuRequest below = request;
      // The total line uses up one of the N: --top 10 prints it and 9 rows below, --top 1 prints
      // it alone. At 0 the total was not printed and the limit stays 0.
      if (below.top && *below.top > 0) --*below.top;
      for (const auto& l : answer(below, nullptr)) printer.line(l);
    }
  }
  // Each path gets its own depth limit and its own top N, in command-line order. Overlapping paths
  // are answered separately, so a folder can be listed twice.
  for (const auto& path : request.paths) {
    const auto lines = answer(request, &path);
    if (lines.empty()) {
      err << "tarn-du: " << path.name << ": no such folder in the catalogue\n";
      status = 1;
    }
    for (const auto& l : lines) printer.line(l);
  }
  printer.close();
  return status;
}

}  // namespace

// Runs in stages, each with its own way out: a bad command line returns 2 and --help returns 0,
// both before a connection exists; a catalogue that cannot be opened returns 1. Only then are the
// refresh and the answers done, where a failure sets status 1 and still goes on to the close.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  DuRequest request;
  try {
    request = parseDuRequest(args);
  } catch (const catalogue::UsageError& e) {
    err << "tarn-du: " << e.what() << "\nTry 'tarn-du --help'.\n";
    return 2;
  }
  try {
    if (request.help) {
      catalogue::ToolOutput output(out);
      output.text() = kDuHelp;
      output.flush();
      return 0;
    }
  } catch (const catalogue::OutputFailed& e) {
    err << "tarn-du: cannot write the output: " << catalogue::errorName(e.error) << "\n";
    return 1;
  }
  ado::Connection connection;
  try {
    connection.setCommandTimeout(0);
    connection.Open(request.connection);
  } catch (const runtime::RuntimeError& e) {
    err << "tarn-du: cannot open the catalogue \"" << request.connection
        << "\": " << runtime::errorText(e) << "\n";
    return 1;
  }
  int status = 0;
  try {
    if (request.refresh) {
      // Read before the catalogue is, so the build time stored and printed is the start of the
      // work and not the end of what may be a long sum.
      const runtime::Date now = platform::clock().now();
      // Counted first: a file catalogued while the folders are summed leaves the roll-up stale.
      const std::int64_t files = catalogueFiles(connection);
      const auto folders = sumFolders(connection);
      storeRollup(connection, folders, now, files);
      // With --json the output is one JSON object: the answer's own "built" says when, and a
      // refresh alone says it in an object of its own.
      catalogue::ToolOutput output(out);
      if (!request.json)
        output.text() = "roll-up of " + std::to_string(folders.size()) +
                        (folders.size() == 1 ? " folder" : " folders") + " built at " +
                        dateText(now, ' ') + "\n";
      else if (request.refreshOnly)
        output.text() = "{\"built\":\"" + dateText(now, 'T') +
                        "\",\"folders\":" + std::to_string(folders.size()) + "}\n";
      // This output and the Printer below have separate buffers over one stream, so this one must
      // be flushed first for the refresh line to come ahead of the answer.
      output.flush();
    }
    if (!request.refreshOnly) {
      Printer printer(out, request);
      if (request.grouping == Grouping::Folders) {
        status = answerFolders(connection, request, printer, err);
      } else {
        printer.open(std::string("{\"by\":\"") +
                     (request.grouping == Grouping::Server      ? "server"
                      : request.grouping == Grouping::Partition ? "partition"
                      : request.grouping == Grouping::Owner     ? "owner"
                      : request.grouping == Grouping::Extension ? "ext"
                                                                : "year") +
                     "\",\"groups\":[");
        // The head is still only in the buffer while the query runs. If the query throws, the
        // buffer goes with the Printer and no half-written JSON object reaches the output.
        for (const auto& l : grouped(connection, request)) printer.line(l);
        printer.close();
      }
    }
  } catch (const catalogue::OutputFailed& e) {
    // OutputFailed does not derive from an exception class, so no handler for runtime errors would
    // catch it; it needs this one of its own.
    err << "tarn-du: cannot write the output: " << catalogue::errorName(e.error) << "\n";
    status = 1;
  } catch (const runtime::RuntimeError& e) {
    err << "tarn-du: the catalogue failed: " << runtime::errorText(e) << "\n";
    status = 1;
  }
  // Reached after a failure as well, since both handlers above set the status and fall through to
  // here.
  runtime::passOver([&] { connection.Close(); });
  return status;
}

}  // namespace tarn::tools::du
