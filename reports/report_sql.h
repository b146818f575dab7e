// The statements of the report component: the heads every report shares, the conditions of the
// general report, the duplicate-files statement, the filters of the fixed reports and the REPORTS
// rows. Pure text builders over the posted form; Reports (reports.h) sends what they build.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/runtime/variant.h"

namespace tarn::reports {

// Reads one posted form field as text; a field that was not posted reads as "".
using FieldReader = std::function<std::string(std::string_view name)>;

// ---- heads and sort clauses ---------------------------------------------------------------
// Procedure mode (customMode false): "CREATE PROCEDURE [GeneralReport] AS " with SET ROWCOUNT;
// stored-row mode: a plain SELECT, with TOP when rowCount is not 0.
std::string ReportSqlHead(bool customMode, float rowCount);
std::string CountSqlHead();
// "ORDER BY " and the column for a caption of the general form; FileName for any other.
std::string OrderByClause(std::string_view caption);
// A row limit as the statements write it: a whole number in full digits, else its short form.
std::string rowCountText(float rowCount);

// ---- values written into conditions --------------------------------------------------------
// mm/dd/yyyy of the day of `value`.
std::string dayText(runtime::Date value);
// `value` moved by whole days (the time of day is dropped).
runtime::Date addDays(runtime::Date value, int days);
// A size field as the bytes it stands for, in plain decimal text: a number times 1048576 when
// `megabytes`, the number itself otherwise; a text that is not a number counts as 0.
std::string sizeInBytesText(std::string_view size, bool megabytes);

// The report ID: the user name without backslashes and the time as mmddyyyyhhmmss.
std::string reportId(std::string_view authUser, runtime::Date now);

// ---- the general report ---------------------------------------------------------------------
struct Conditions {
  std::string text;  // the conditions joined by their AND / OR, without "WHERE"
  int count = 0;
};
// The conditions of the general form, fields in their fixed order. Raises RuntimeError 13 for a
// date that cannot be read and 5 for an operator or connector the form never offers (such text
// never reaches a statement).
Conditions generalConditions(const FieldReader& field);
// The head, " WHERE " and the conditions when there are any, then the sort clause.
std::string generalStatement(const std::string& head, const Conditions& conditions,
                             std::string_view orderBy, std::string_view ascDesc);
// The count statement of the general report ("*" of the conditions already as "%").
std::string generalCountStatement(const Conditions& conditions);
// What ReturnedRows appends to its count head after the general report: the same filter that the
// report itself runs, so that its count agrees with the report's rows.
std::string generalReportFilter(const Conditions& conditions);

// ---- the duplicate files report --------------------------------------------------------------
struct DuplicateParts {
  std::string start;      // the select list and FROM
  std::string statement;  // the whole statement
};
DuplicateParts duplicateStatement(const FieldReader& field, bool customMode);

// ---- the fixed reports ----------------------------------------------------------------------
std::string fileTypeSummaryStatement(std::string_view sortfield, std::string_view sortorder);
std::string fileByOwnerFilter(std::string_view ownerName);
std::string largestFileFilter(std::string_view size);
std::string mmFinderExtensionList(const FieldReader& field);
std::string mmFinderFilter(const FieldReader& field);
// The stale date: the field read as a date, else day 0 (30 December 1899).
runtime::Date staleDate(std::string_view text);
std::string staleFileFilter(std::string_view staleDateText);
std::string staleFileOrder(std::string_view orderBy);
inline constexpr std::string_view kBySizeDescending = " ORDER BY Size DESC;";

// ---- REPORTS rows -------------------------------------------------------------------------
std::string insertReportRow(std::string_view id, std::string_view statement,
                            std::string_view countStatement);
std::string insertReportRowNullCount(std::string_view id, std::string_view statement);
std::string insertReportRowWithoutCount(std::string_view id, std::string_view statement);

// The connection string with the value of every password item left out (for texts a page shows).
std::string withoutPassword(std::string_view connectionString);

}  // namespace tarn::reports
