/*
 * Turns comma-separated form values into quoted T-SQL literals and LIKE chains by plain text
 * replacement. The list is first cleaned of blanks or dots and its quotes are doubled, then each
 * comma is replaced by text that closes one literal and opens the next. That order matters: the
 * quotes added as separators must not be doubled themselves.
 */
#include "reports/bas_functions.h"

#include "common/runtime/conversions.h"

namespace tarn::reports {

using runtime::sqlEscape;

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text would match at every position without moving pos on, and the loop below
  // would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string removeBlanks(std::string_view text) {
  return replaceAll(text, " ", "");
}

std::string StarToPercent(std::string_view text) {
  return replaceAll(text, "*", "%");
}

std::string likeOrListWith(std::string_view list, std::string_view column, std::string_view quote,
                           std::string_view comparison) {
  // The quotes of the values are doubled before the list is cut into literals, so a value can
  // never close its literal early.
  const std::string values = sqlEscape(removeBlanks(StarToPercent(list)));
  // The text that replaces a comma. With column C, quote ' and LIKE, "a*,b" has become "a%,b" and
  // ends as " C LIKE 'a%' OR C LIKE 'b' ".
  std::string repeat;
  repeat.append(quote).append(" OR ").append(column).append(" ").append(comparison).append(" ");
  repeat.append(quote);
  std::string out = " ";
  out.append(column).append(" ").append(comparison).append(" ").append(quote);
  out += replaceAll(values, ",", repeat);
  out.append(quote).append(" ");
  return out;
}

std::string LikeOrList(std::string_view list, std::string_view column, std::string_view quote) {
  return likeOrListWith(list, column, quote, "LIKE");
}

std::string QuotedList(std::string_view value) {
  return "'" + replaceAll(sqlEscape(value), ", ", "', '") + "'";
}

namespace {

void dotInFront(std::string& text) {
  if (text.empty() || text.front() != '.') text.insert(text.begin(), '.');
}

// The values must arrive with their quotes already doubled, since they are pasted in as they are.
std::string chain(const std::string& values, std::string_view column, bool include) {
  const std::string_view comparison = include ? "LIKE" : "NOT LIKE";
  const std::string_view joint = include ? "' OR " : "' AND ";
  std::string repeat(joint);
  repeat.append(column).append(" ").append(comparison).append("'");
  std::string out(column);
  out.append(" ").append(comparison).append(" '");
  out += replaceAll(values, ",", repeat);
  out += "'";
  return out;
}

}  // namespace

std::string QuotedExtension(std::string_view value) {
  std::string rest = sqlEscape(value);
  std::string out;
  // Each turn cuts off the text up to a blank and puts a dot before both halves: "doc, xls" gives
  // ".doc, " and ".xls", and the replacement below makes '.doc', '.xls' of them. Every turn uses
  // up one blank, so the loop ends.
  for (std::size_t blank = rest.find(' '); blank != std::string::npos; blank = rest.find(' ')) {
    std::string head = rest.substr(0, blank + 1);
    rest.erase(0, blank + 1);
    dotInFront(head);
    dotInFront(rest);
    out += head;
  }
  out += rest;
  out = replaceAll(out, ", .", "', '.");
  dotInFront(out);
  return "'" + out + "'";
}

std::string LikeChain(std::string_view list, std::string_view column, bool include) {
  return chain(sqlEscape(StarToPercent(removeBlanks(list))), column, include);
}

std::string ExtensionLikeChain(std::string_view list, std::string_view column, bool include) {
  // Existing dots go first so that none is doubled: "doc, .xls" becomes "doc,xls" and then
  // ".doc,.xls".
  std::string values = replaceAll(removeBlanks(list), ".", "");
  values.insert(values.begin(), '.');
  values = StarToPercent(replaceAll(values, ",", ",."));
  return chain(sqlEscape(values), column, include);
}

std::string QuotedExtensionList(std::string_view list) {
  // The items must come without dots, because one is added to each here.
  return "'." + replaceAll(removeBlanks(sqlEscape(list)), ",", "','.") + "'";
}

}  // namespace tarn::reports
