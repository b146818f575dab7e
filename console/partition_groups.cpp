/*
 * Turns a late-bound recordset into HTML table rows, one pass from its current position to its
 * end. The exported function tests for the end, has one row built, moves on and repeats, so the
 * recordset is left at its end and is not rewound. Each row is built as a string of its own from
 * column values read first, with helpers that settle Null, empty and zero-date values before any
 * markup is joined. The recordset's position is the only state shared between the steps.
 */
#include "console/partition_groups.h"

#include <array>

#include "common/ado/ado.h"
#include "common/com/object.h"
#include "common/runtime/conversions.h"
#include "console/bas_synchronize.h"

namespace tarn::console {

using runtime::Variant;

namespace {

constexpr const char* kNoGroups =
    "<tr><td><font size=2 face=Arial>There are no Partition Groups defined</font></td></tr>";
// Ends in an unquoted href=, so whatever is appended must hold no blank or '>': either would end
// the address early. That is why names and maps go through URLEncode first.
constexpr const char* kLinkStart = "<a style=\"text-decoration: none\"href=";
// Leaves its second table row open; groupRow adds the seven day cells and then closes both the row
// and this inner table.
constexpr const char* kScheduleHead =
    "<table border=1 cellpadding=1 cellspacing=0 width=100%><tr><td><font size=1 "
    "face=Arial>S</td><td><font size=1 face=Arial>M</td><td><font size=1 "
    "face=Arial>T</td><td><font size=1 face=Arial>W</td><td><font size=1 "
    "face=Arial>T</td><td><font size=1 face=Arial>F</td><td><font size=1 "
    "face=Arial>S</td></tr><tr>";
// SQL Server's zero date, as the host writes it.
constexpr const char* kZeroDate = "1/1/1900";

bool atEnd(const Variant& rs) {
  return runtime::toBool(com::invoke(rs, "EOF", com::CallKind::PropertyGet, {}));
}

void moveNext(const Variant& rs) {
  com::invoke(rs, "MoveNext", com::CallKind::Method, {});
}

Variant column(const Variant& rs, const char* name) {
  return ado::fieldValue(rs, Variant(name));
}

// The text of a column that may be Null or empty: "&nbsp;" then, else the text HTML-escaped.
std::string shownOrSpace(const Variant& value) {
  if (value.isNull()) return "&nbsp;";
  const std::string text = runtime::toText(value);
  return text.empty() ? std::string("&nbsp;") : page::Server::HTMLEncode(text);
}

// A job time in the host's text form; the zero date shows as a space. Null cannot be shown.
std::string jobTime(const Variant& value) {
  const std::string text = runtime::toText(value);
  // The comparison is on the whole text, so a value that also shows a time of day is printed as it
  // is.
  return text == kZeroDate ? std::string("&nbsp;") : text;
}

// The seven characters of a day map, one a day; a shorter map leaves the last days empty.
std::array<std::string, 7> days(const std::string& map) {
  std::array<std::string, 7> chars;
  std::size_t at = 0;
  for (auto& day : chars) {
    // Advancing by the size of what was taken keeps `at` within the map, so substr cannot raise.
    // For "YN" the offsets run 0, 1, 2, and from 2 on each piece is empty and `at` stays put.
    const std::string rest = leftCharacters(std::string_view(map).substr(at), 1);
    day = rest;
    at += rest.size();
  }
  return chars;
}

std::string groupRow(const Variant& rs, page::Server& server) {
  const std::string id = "0x" + BinaryFieldToHex(rs, Variant("PartitionGroupId"));
  const std::string name = runtime::toText(column(rs, "PartitionGroupName"));
  const std::string description = shownOrSpace(column(rs, "PartitionGroupDescription"));
  const Variant mapValue = column(rs, "DayOfWeekMap");
  const std::string map = mapValue.isNull() ? std::string() : runtime::toText(mapValue);
  const std::string start = jobTime(column(rs, "LastJobStartTime"));
  const std::string stop = jobTime(column(rs, "LastJobStopTime"));

  std::string row = "<tr><td nowrap align=left><font size=2 face=Arial>";
  row += kLinkStart;
  row += "TarnWorkhorse.asp?Action=ExecuteGroup&GroupID=" + id +
         " target=PG><img src=images/collectfiles.gif border=0 alt=Collect Files></a>";
  row += "</font></td><td><font size=2 face=Arial>";
  row += kLinkStart;
  row += "TarnGroupMembers.asp?groupname=" + server.URLEncode(name) + " target=PG>" +
         page::Server::HTMLEncode(name) + "</a></font></td><td><font size=2 face=Arial>";
  row += description + "</font></td><td><font size=1 face=Arial>";
  row += kScheduleHead;
  // Every day's link carries the whole map, not its own day, so one encoding serves all seven
  // cells.
  const std::string mapAddress = server.URLEncode(map);
  for (const std::string& day : days(map)) {
    row += "<td><font size=1 face=Arial>";
    row += kLinkStart;
    row += "TarnScheduleGroup.asp?MapValues=" + mapAddress + "&GroupName=" + id + ">" +
           page::Server::HTMLEncode(day) + "</a></td>";
  }
  row += "</tr></table></font></td><td nowrap align=left><font size=2 face=Arial>";
  row += start + "</font></td><td nowrap align=left><font size=2 face=Arial>";
  row += stop + "</font></td></tr>";
  return row;
}

}  // namespace

std::string partitionGroupRows(const Variant& rs, page::Server& server) {
  // Tested before the loop so that an empty recordset gives a row with a message instead of no
  // text.
  if (atEnd(rs)) return kNoGroups;
  std::string text;
  while (!atEnd(rs)) {
    text += groupRow(rs, server);
    moveNext(rs);
  }
  return text;
}

}  // namespace tarn::console
