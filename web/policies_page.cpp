/*
 * Builds the HTML of the storage policies page in one of two shapes: the list of stored policies,
 * or the preview of the one named in the query. policiesPage opens a connection, reads through the
 * catalogue functions and hands the result to helpers that each return a piece of HTML as a
 * string. Names, destinations and criteria go through escape where they enter a cell or a
 * sentence, and the tags are put around them afterwards. The helpers keep no state between calls,
 * so requests on different threads share nothing here.
 */
#include "web/policies_page.h"

#include <cstdio>

#include "common/ado/ado.h"
#include "common/page/page.h"
#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "tools/catalogue/policy_preview.h"
#include "web/html.h"

namespace tarn::web {

namespace {

using catalogue::Amount;

// Gives digits with at most a minus sign, so the callers put it into the page without escape.
std::string count(std::int64_t n) {
  return std::to_string(n);
}

// Fills two columns, files and size, so a table needs two header cells for each call: the criteria
// table has #, Criterion and two calls, six in all.
std::string amountCells(const Amount& a) {
  return "<td class=number>" + count(a.files) + "</td><td class=number>" +
         escape(sizeText(a.bytes)) + "</td>";
}

// Each criterion is escaped before the line break tag goes between them; escaping the joined text
// would show the tag as words.
std::string criteriaList(const std::vector<std::string>& criteria) {
  if (criteria.empty()) return "<em>none: it selects no files</em>";
  std::string html;
  for (const auto& c : criteria) html += (html.empty() ? "" : "<br>") + escape(c);
  return html;
}

std::string policyList(const std::vector<catalogue::StoredPolicy>& policies) {
  if (policies.empty()) return "<p>No storage policies are stored in this catalogue.</p>";
  std::string html =
      "<table class=rows><tr><th>Policy</th><th>Destination</th><th>Criteria</th><th></th></tr>";
  for (const auto& p : policies) {
    // A link, not a form: the console gives every form the session's token, which has no
    // place in an address.
    const std::string href = "/policies?name=" + page::Server::URLEncode(p.name);
    // The name is encoded for the address, then the whole address is escaped for the attribute.
    // Without the encoding a name such as A&B would end at the & when the query is split.
    html += "<tr><td>" + escape(p.name) + "</td><td>" + escape(p.destination) + "</td><td>" +
            criteriaList(p.criteria) + "</td><td><a href=\"" + escape(href) +
            "\">Preview</a></td></tr>";
  }
  return html + "</table>";
}

// title goes into the heading unescaped, so it must be a literal such as "by server", as
// previewSection passes.
std::string splitSection(const char* title, const std::vector<catalogue::SplitEntry>& split) {
  std::string html = std::string("<h3>Selected files ") + title + "</h3>";
  if (split.empty()) return html + "<p>None.</p>";
  std::vector<Bar> bars;
  html += "<table class=rows><tr><th>Name</th><th>Files</th><th>Size</th></tr>";
  for (const auto& e : split) {
    html += "<tr><td>" + escape(e.name) + "</td>" + amountCells(e.amount) + "</tr>";
    bars.push_back({e.name, e.amount.bytes});
  }
  return html + "</table>" + barChart(std::string("Size ") + title, bars, &sizeText);
}

std::string previewSection(const catalogue::PolicyPreview& p) {
  std::string html = "<h2>Preview of " + escape(p.name) + "</h2>";
  html += "<p>Destination " + escape(p.destination) + ". The policy selects <strong>" +
          count(p.selected.files) + " files, " + escape(sizeText(p.selected.bytes)) +
          "</strong> of the " + count(p.catalogue.files) + " files, " +
          escape(sizeText(p.catalogue.bytes)) +
          " on the partitions of a group. Nothing has been moved: this is what a run would "
          "list.</p>";
  // With no criteria there is nothing to narrow or split, so the tables and charts are left out.
  if (p.criteria.empty()) return html + "<p>It has no criteria, so it selects no files.</p>";
  html +=
      "<h3>Criteria, in the order they are applied</h3><table class=rows><tr><th>#</th>"
      "<th>Criterion</th><th>Alone: files</th><th>size</th><th>With those before: files</th>"
      "<th>size</th></tr>";
  std::vector<Bar> narrowing;
  for (std::size_t i = 0; i < p.criteria.size(); ++i) {
    const auto& c = p.criteria[i];
    html += "<tr><td>" + count(static_cast<std::int64_t>(i + 1)) + "</td><td>" +
            escape(c.criterion) + "</td>" + amountCells(c.alone) + amountCells(c.narrowed) +
            "</tr>";
    // The label carries the row's number, "1. " for i = 0, so two equal criteria stay apart in the
    // chart.
    narrowing.push_back({count(static_cast<std::int64_t>(i + 1)) + ". " + c.criterion,
                         static_cast<double>(c.narrowed.files)});
  }
  html += "</table>";
  // Bars hold doubles. The cast back makes 1200 print as 1200, where std::to_string of the double
  // would give 1200.000000.
  html += barChart("Files left as each criterion is added", narrowing,
                   [](double files) { return std::to_string(static_cast<std::int64_t>(files)); });
  return html + splitSection("by server", p.byServer) + splitSection("by owner", p.byOwner) +
         splitSection("by extension", p.byExtension);
}

}  // namespace

WebResponse policiesPage(const Settings& settings, const WebRequest& request) {
  const auto asked = request.query.find("name");
  std::string body;
  try {
    ado::Connection connection;
    // In ADO a command timeout of 0 waits without limit, as a preview over a large catalogue may
    // take long.
    connection.setCommandTimeout(0);
    connection.Open(settings.connectionString);
    // Presence decides, not content: "?name=" asks for a policy with an empty name and does not
    // show the list.
    if (asked != request.query.end()) {
      const auto preview = catalogue::previewPolicy(connection, asked->second);
      // preview is still read after this, so it must hold its data itself and not draw on the
      // connection.
      runtime::passOver([&] { connection.Close(); });
      if (!preview)
        return htmlPage("Storage policies",
                        "<p>There is no policy named " + escape(asked->second) +
                            ".</p><p><a href=\"/policies\">All policies</a></p>",
                        404);
      body = previewSection(*preview) + "<p><a href=\"/policies\">All policies</a></p>";
    } else {
      body =
          "<p>The storage policies the policy manager keeps, read-only. Preview one to see "
          "what it would select before anyone runs it.</p>" +
          policyList(catalogue::storedPolicies(connection));
      runtime::passOver([&] { connection.Close(); });
    }
  } catch (const runtime::RuntimeError& e) {
    return htmlPage("Storage policies", failureText(runtime::errorText(e)), 500);
  }
  return htmlPage("Storage policies", body);
}

}  // namespace tarn::web
