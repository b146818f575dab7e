#include "web/html.h"

#include <algorithm>
#include <cstdio>

#include "common/page/page.h"
#include "common/runtime/conversions.h"
#include "common/runtime/passwords.h"

namespace tarn::web {

std::string escape(std::string_view text) {
  std::string out = page::Server::HTMLEncode(text);
  // HTMLEncode leaves the apostrophe, which ends a single-quoted attribute.
  std::string result;
  result.reserve(out.size());
  // A second pass, after HTMLEncode: done first, the ampersand of the entity written here would
  // itself be encoded, and the reader would see the entity's letters instead of an apostrophe.
  for (const char c : out) {
    if (c == '\'')
      result += "&#39;";
    else
      result.push_back(c);
  }
  return result;
}

std::string componentText(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kPieces[] = {{"&lt;br&gt;", "<br>"},
                                                                          {"&lt;BR&gt;", "<br>"},
                                                                          {"&lt;p&gt;", "<p>"},
                                                                          {"&lt;/p&gt;", "</p>"},
                                                                          {"&amp;nbsp;", "&nbsp;"}};
  // A component's failure may quote the connection string it was given, password and all.
  std::string out = escape(runtime::maskPasswords(text));
  for (const auto& [escaped, markup] : kPieces) {
    for (std::size_t at = out.find(escaped); at != std::string::npos;
         at = out.find(escaped, at + markup.size()))
      out.replace(at, escaped.size(), markup);
  }
  return out;
}

namespace {

bool startsFormTag(std::string_view html, std::size_t at) {
  static constexpr std::string_view kTag = "<form";
  // The extra 1 is the byte behind the name, which must end it, so that a tag named formula is
  // passed over. Text that stops right after the name is no tag. `at` must lie within `html`, or
  // the subtraction would wrap.
  if (html.size() - at < kTag.size() + 1) return false;
  for (std::size_t i = 0; i < kTag.size(); ++i)
    if (runtime::lowerAscii(html[at + i]) != kTag[i]) return false;
  const char next = html[at + kTag.size()];
  return next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '/';
}

// Where the tag opened at `at` ends: just past its ">", quotes taken into account; npos when
// the text ends first.
std::size_t tagEnd(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < html.size(); ++i) {
    const char c = html[i];
    // Inside a value just the quote that opened it closes it, so an apostrophe between double
    // quotes, or a > in an address, does not end the tag.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string insertToken(std::string_view html, std::string_view token) {
  const std::string field = "<input type=hidden name=TarnToken value=" + std::string(token) + ">";
  std::string out;
  out.reserve(html.size() + field.size() * 2);
  // What lies before `done` is already in `out`.
  std::size_t done = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (!startsFormTag(html, at)) continue;
    const std::size_t end = tagEnd(html, at);
    // A form tag that is not closed gets no field; the append after the loop copies it with the
    // rest.
    if (end == std::string_view::npos) break;
    out.append(html.substr(done, end - done));
    out += field;
    done = end;
    // Back onto the tag's last byte, as the loop searches from at + 1: with `end` at 8, `at`
    // becomes 7 and the search resumes at 8, finding a tag that follows directly.
    at = end - 1;
  }
  out.append(html.substr(done));
  return out;
}

namespace {

// The way home and out, on every page a logged-in user sees.
constexpr std::string_view kNav =
    "<nav><a href=\"/\">Tarn console</a> | <form method=post action=\"/logout\" "
    "style=\"display:inline\"><button type=submit>Log out</button></form></nav>\n";

}  // namespace

std::string withConsoleNav(std::string_view html) {
  // Right after the opening body tag, which the components write in lower case; else first.
  std::size_t at = 0;
  if (const auto body = html.find("<body"); body != std::string_view::npos) {
    const auto end = html.find('>', body);
    if (end != std::string_view::npos) at = end + 1;
  }
  std::string page(html.substr(0, at));
  page += kNav;
  page.append(html.substr(at));
  return page;
}

std::string consolePage(std::string_view title, std::string_view body, bool loggedIn) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=utf-8><title>" +
      (title == "Tarn console" ? std::string() : escape(title) + " - ") +
      "Tarn console</title>\n"
      "<style>body{font-family:Arial,sans-serif;font-size:14px;margin:1.5em}"
      "table.rows{border-collapse:collapse}table.rows td,table.rows th{border:1px solid #bbb;"
      "padding:2px 6px;text-align:left}table.rows th{background:#e8eef6}"
      ".failure{color:#a00;white-space:pre-wrap}nav form{display:inline}"
      ".charts{display:flex;flex-wrap:wrap;gap:2em;align-items:flex-start;margin:1em 0}"
      ".paging form{display:inline;margin-left:.5em}</style></head><body>\n";
  if (loggedIn) page += kNav;
  page += "<h1>" + escape(title) + "</h1>\n";
  page.append(body);
  page += "\n</body></html>\n";
  return page;
}

std::string barChart(std::string_view title, const std::vector<Bar>& bars,
                     std::string (*valueText)(double)) {
  std::vector<Bar> shown;
  for (const Bar& bar : bars)
    if (bar.value > 0) shown.push_back(bar);
  // Past this point `most` is above zero, which the division for the bar lengths needs.
  if (shown.empty()) return {};
  double most = 0;
  for (const Bar& bar : shown) most = std::max(most, bar.value);

  constexpr int kLabel = 160, kBars = 360, kRow = 22, kTop = 28;
  const int height = kTop + kRow * static_cast<int>(shown.size()) + 8;
  const int width = kLabel + kBars + 110;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=img class=chart width=\"" +
                    std::to_string(width) + "\" height=\"" + std::to_string(height) +
                    "\" aria-label=\"" + escape(title) + "\">";
  svg += "<text x=\"0\" y=\"16\" font-family=\"Arial\" font-size=\"14\" font-weight=\"bold\">" +
         escape(title) + "</text>";
  int y = kTop;
  for (const Bar& bar : shown) {
    // With a largest value of 200, a bar of 50 is 360 * 50 / 200 = 90 pixels long; one of 0.1
    // would come to 0 and is raised to 1, so that it still shows.
    const int length = std::max(1, static_cast<int>(kBars * bar.value / most));
    std::string label = bar.label.empty() ? "(none)" : bar.label;
    if (label.size() > 24) label = label.substr(0, 23) + "\xE2\x80\xA6";
    svg += "<g><title>" + escape(bar.label) + ": " + escape(valueText(bar.value)) + "</title>";
    svg += "<text x=\"" + std::to_string(kLabel - 6) + "\" y=\"" + std::to_string(y + 14) +
           "\" text-anchor=\"end\" font-family=\"Arial\" font-size=\"12\">" + escape(label) +
           "</text>";
    svg += "<rect x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 2) +
           "\" width=\"" + std::to_string(length) + "\" height=\"" + std::to_string(kRow - 6) +
           "\" fill=\"#3b6ea5\"/>";
    svg += "<text x=\"" + std::to_string(kLabel + length + 6) + "\" y=\"" + std::to_string(y + 14) +
           "\" font-family=\"Arial\" font-size=\"12\">" + escape(valueText(bar.value)) +
           "</text></g>";
    y += kRow;
  }
  svg += "</svg>";
  return svg;
}

std::string sizeText(double bytes) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  int unit = 0;
  // 1536 passes once and gives 1.5 KB. The bound on `unit` keeps it inside the six names: larger
  // sizes stay in PB with a bigger number.
  while (bytes >= 1024 && unit < 5) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  else
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  return text;
}

}  // namespace tarn::web
