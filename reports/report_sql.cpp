/*
 * Builds the T-SQL text of the file reports from posted form fields, without running any of it.
 * For the general report, generalConditions reads the fields through a FieldReader and returns the
 * joined conditions with their count, which the statement, count and filter builders then place
 * behind a head. The other reports have builders of their own, and the insert functions wrap
 * finished statements into REPORTS rows. Values enter as escaped literals or reformatted numbers
 * and dates, while operators, connectors, columns and sort directions are matched against fixed
 * words.
 */
#include "reports/report_sql.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "reports/bas_functions.h"

namespace tarn::reports {

using runtime::Date;
using runtime::equalsNoCase;
using runtime::RuntimeError;

namespace {

bool holds(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

// An argument the form never posts: refused before anything of it reaches a statement.
[[noreturn]] void refuse(std::string_view field) {
  throw RuntimeError(runtime::err::kInvalidCall,
                     "Invalid procedure call or argument: " + std::string(field) +
                         " holds a value the report form does not offer");
}

}  // namespace

// ---- heads and sort clauses ---------------------------------------------------------------------

std::string rowCountText(float rowCount) {
  // A whole number below 1e15 is printed digit by digit, so 1500000 gives "1500000" and never an
  // exponent. At most 15 digits and a sign fit easily into the buffer; fractions and larger values
  // go to formatSingle.
  const double value = rowCount;
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.0f", value);
    return digits;
  }
  return runtime::formatSingle(rowCount);
}

// The two modes differ in more than the first words: the procedure limits rows with SET ROWCOUNT
// and keeps plain column names, while custom mode uses TOP and gives the columns captions for
// display.
std::string ReportSqlHead(bool customMode, float rowCount) {
  std::string head;
  if (!customMode) {
    head = "CREATE PROCEDURE [GeneralReport] AS ";
    // In the procedure a row count of 0 means the default limit of 5000; in custom mode below, 0
    // writes no TOP and so sets no limit.
    if (rowCount != 0) {
      head += " SET ROWCOUNT " + rowCountText(rowCount) + "; ";
    } else {
      head += " SET ROWCOUNT 5000; ";
    }
    head +=
        " Select FileSpec.Size, Partition.ComputerName, Partition.PartitionName, "
        "FileSpec.DirName, ";
    head += " FileSpec.CreationTime, FileSpec.AccessTime, FileSpec.WriteTime,";
    head +=
        " FileSpec.filename + case when filespec.extension IS NULL then ' ' else "
        "filespec.extension end as fullpath, FileSpec.Owner, ";
    head += " FileSpec.OwnerDomain From FileSpec join Partition on ";
    head += " FileSpec.PartitionId = Partition.PartitionId ";
    return head;
  }
  head = " Select ";
  if (rowCount != 0) head += " TOP " + rowCountText(rowCount) + " ";
  head +=
      " FileSpec.filename + case when filespec.extension IS NULL then ' ' else filespec.extension "
      "end as [File Name], FileSpec.Size, Partition.ComputerName as Computer, '\\\\' + "
      "rtrim(Partition.ComputerName) + '\\' + Partition.ShareName + FileSpec.DirName as "
      "[Location], ";
  head +=
      " FileSpec.CreationTime as [Create Date], FileSpec.AccessTime as [Access Date], "
      "FileSpec.WriteTime as [Write Date],";
  head += " FileSpec.OwnerDomain + '\\' + FileSpec.Owner as Owner ";
  head += " From FileSpec join Partition on ";
  head += " FileSpec.PartitionId = Partition.PartitionId ";
  return head;
}

// The join is the same as in ReportSqlHead, so conditions written for the report also resolve in
// the count.
std::string CountSqlHead() {
  return std::string(" Select Count(*) ") + " From FileSpec join Partition on " +
         " FileSpec.PartitionId = Partition.PartitionId ";
}

std::string OrderByClause(std::string_view caption) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> columns{{
      {"File Size", "Size"},
      {"File Name", "FileName"},
      {"Extension", "Extension"},
      {"Access Date", "AccessTime"},
      {"Create Date", "CreationTime"},
      {"Modified Date", "WriteTime"},
      {"Partition Name", "PartitionName"},
      {"Owner", "Owner"},
      {"Owner Domain", "OwnerDomain"},
      {"Computer Name", "ComputerName"},
  }};
  // The caption is only compared, exactly and with its case, and never copied into the SQL. An
  // unknown or empty caption sorts by FileName.
  for (const auto& [name, column] : columns) {
    if (caption == name) return "ORDER BY " + std::string(column);
  }
  return "ORDER BY FileName";
}

// ---- values written into conditions -------------------------------------------------------------

std::string dayText(Date value) {
  const runtime::DateParts p = runtime::splitDate(value);
  // Month comes first: 4 July 2023 gives "07/04/2023". A server session that reads dates day first
  // would take this for 7 April.
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", p.month, p.day, p.year);
  return text;
}

Date addDays(Date value, int days) {
  // Moved on the calendar day, not on the serial: serials below 0 count their fraction forward,
  // so plain arithmetic would land on the wrong day around 30 December 1899.
  const runtime::DateParts p = runtime::splitDate(value);
  // Only year, month and day are copied, so the time of day is dropped and the result stands for
  // the day itself.
  runtime::DateParts day;
  day.year = p.year;
  day.month = p.month;
  day.day = p.day;
  return Date{runtime::makeDate(day).serial + days};
}

std::string sizeInBytesText(std::string_view size, bool megabytes) {
  // Text that is not a number counts as 0. With megabytes set, "1.5" becomes 1572864 bytes.
  const double number = runtime::parseNumber(size).value_or(0.0);
  const double bytes = megabytes ? number * 1048576.0 : number;
  // Scaling can push a large but finite number out of range, as with 1e303 megabytes; that raises
  // an overflow instead of writing an infinity into the SQL.
  if (!std::isfinite(bytes)) runtime::raise(runtime::err::kOverflow);
  return runtime::formatDouble(bytes);
}

std::string reportId(std::string_view authUser, Date now) {
  // The id is the user without backslashes plus the time to the second: DOM\ann on 5 March 2024 at
  // 14:07:09 gives "DOMann03052024140709".
  const runtime::DateParts p = runtime::splitDate(now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%04d%02d%02d%02d", p.month, p.day, p.year, p.hour,
                p.minute, p.second);
  return replaceAll(authUser, "\\", "") + stamp;
}

// ---- the general report -------------------------------------------------------------------------

namespace {

// The pieces returned by the condition functions start with a blank or "(", because
// generalConditions writes its connector without a blank after it.
std::string textCondition(std::string_view value, std::string_view column, bool include) {
  if (!holds(value, ',')) {
    return include ? LikeOrList(value, column, "'")
                   : likeOrListWith(value, column, "'", "NOT LIKE");
  }
  // The parentheses keep the OR between the items together; without them an AND before or after
  // the list would bind to a single item only.
  return "(" + LikeChain(value, column, include) + ") ";
}

std::string fileNameCondition(std::string_view value, bool include) {
  if (holds(value, ',')) return "(" + LikeChain(value, "FileName", include) + ") ";
  std::string_view comparison;
  // IN compares literally, so a name with a wildcard needs LIKE. A value with a comma has already
  // left through the chain above, so QuotedList yields a single literal here.
  if (holds(value, '*')) {
    comparison = include ? "LIKE" : "NOT LIKE";
  } else {
    comparison = include ? "IN" : "NOT IN";
  }
  return " FileName " + std::string(comparison) + " (" + QuotedList(value) + ")";
}

std::string fileExtensionCondition(std::string_view value, bool include) {
  if (holds(value, ',')) return "(" + ExtensionLikeChain(value, "Extension", include) + ") ";
  // A single extension with a wildcard is matched as a pattern, as a single file name is and as
  // the duplicate-files report does; compared with IN it would look for a literal "%".
  std::string_view comparison;
  if (holds(value, '*')) {
    comparison = include ? "LIKE" : "NOT LIKE";
  } else {
    comparison = include ? "IN" : "NOT IN";
  }
  return " Extension " + std::string(comparison) + " (" + QuotedExtension(value) + ")";
}

std::string fileSizeCondition(const FieldReader& field, std::string_view value) {
  const std::string op = field("EqualFileSize");
  // The operator is pasted into the SQL without quotes, so only these four spellings get through.
  if (op != "=" && op != "<>" && op != "<" && op != ">") refuse("EqualFileSize");
  // Any unit other than BYTES, an empty one included, counts as megabytes: ">" with "2" compares
  // Size with 2097152.
  const bool megabytes = !equalsNoCase(field("FileSizeUnits"), "BYTES");
  return " Size " + op + " " + sizeInBytesText(value, megabytes);
}

Date readDate(std::string_view text) {
  return runtime::toDate(runtime::Variant(text));
}

// Adding zero days strips the time, so two moments of the same day compare as equal.
double daySerial(Date value) {
  return addDays(value, 0).serial;
}

// A posted date stands for a whole day, while the column holds a moment, so each operator is
// written as limits at the edges of the day. The exception is "=" for a request from the duplicate
// files report.
std::string dateCondition(const FieldReader& field, std::string_view name, std::string_view column,
                          std::string_view value) {
  const std::string opField = "Equal" + std::string(name);
  const std::string op = field(opField);
  const std::string col(column);
  if (equalsNoCase(op, "Between")) {
    Date lo = readDate(value);
    Date hi = readDate(field(std::string(name) + "End"));
    // The two dates may be posted in either order; the earlier one becomes the lower limit.
    if (daySerial(hi) < daySerial(lo)) std::swap(lo, hi);
    // Both end days are included: 5 to 7 March 2024 gives > '03/04/2024 23:59:59' and <
    // '03/08/2024'.
    return "(" + col + " > '" + dayText(addDays(lo, -1)) + " 23:59:59" + "' AND " + col + " < '" +
           dayText(addDays(hi, 1)) + "')";
  }
  if (op == "<>") {
    const Date d = readDate(value);
    // Outside the day means before its midnight or after its last second, hence the OR and the
    // parentheses around it.
    return "(" + col + " < '" + dayText(d) + "' OR " + col + " > '" + dayText(d) + " 23:59:59" +
           "')";
  }
  if (op == "=") {
    // Here the value is a full moment as text. It is compared with the column converted in style
    // 109, the same form duplicateStatement gives its time columns in custom mode, and not widened
    // to a day.
    if (field("RequestedBy") == "DuplicateFiles") {
      return " convert(varchar, " + col + ", 109) LIKE '" + runtime::sqlEscape(value) + "'";
    }
    const Date d = readDate(value);
    return "(" + col + " > '" + dayText(addDays(d, -1)) + " 23:59:59" + "' AND " + col + " < '" +
           dayText(addDays(d, 1)) + "')";
  }
  // Neither comparison includes the posted day: ">" starts after its last second, and "<" stops at
  // its midnight.
  if (op == ">") return " " + col + " > '" + dayText(readDate(value)) + " 23:59:59" + "' ";
  if (op == "<") return " " + col + " < '" + dayText(readDate(value)) + "' ";
  // Reached by any other operator. Since refuse never returns, no return value is needed after it.
  refuse(opField);
}

}  // namespace

Conditions generalConditions(const FieldReader& field) {
  enum class Kind { Text, FileName, FileSize, FileExtension, Date };
  struct GeneralField {
    std::string_view name;
    Kind kind;
    std::string_view column;
  };
  // The fields in the fixed order their conditions are written in.
  static constexpr std::array<GeneralField, 10> fields{{
      {"CompName", Kind::Text, "ComputerName"},
      {"PartName", Kind::Text, "PartitionName"},
      {"FileName", Kind::FileName, "FileName"},
      {"FileSize", Kind::FileSize, "Size"},
      {"FileExtension", Kind::FileExtension, "Extension"},
      {"FileOwner", Kind::Text, "OWNER"},
      {"OwnerDomain", Kind::Text, "OwnerDomain"},
      {"CreateDate", Kind::Date, "CreationTime"},
      {"AccessDate", Kind::Date, "AccessTime"},
      {"ModifiedDate", Kind::Date, "WriteTime"},
  }};

  Conditions out;
  // An empty field adds no condition and its operator and connector are not even read, so
  // leftovers in them cannot cause a refusal.
  for (const GeneralField& f : fields) {
    const std::string value = field(f.name);
    if (value.empty()) continue;
    // The connector belongs to the later of two conditions. The first filled field ignores its own
    // AndOr field, whichever field that is.
    if (out.count > 0) {
      // The connector is written as one of the two keywords, never as the posted text.
      const std::string connectorField = "AndOr" + std::string(f.name);
      const std::string connector = field(connectorField);
      if (equalsNoCase(connector, "AND")) {
        out.text += " AND";
      } else if (equalsNoCase(connector, "OR")) {
        out.text += " OR";
      } else {
        refuse(connectorField);
      }
    }
    // For text kinds anything but "=" means exclusion, so a missing operator excludes as well.
    // Sizes and dates read their operator again themselves and refuse an unknown one.
    const std::string equal = field("Equal" + std::string(f.name));
    switch (f.kind) {
      case Kind::Text:
        out.text += textCondition(value, f.column, equal == "=");
        break;
      case Kind::FileName:
        // Only the first character is tested for file names, so longer operator text that starts
        // with "=" also includes.
        out.text += fileNameCondition(value, !equal.empty() && equal.front() == '=');
        break;
      case Kind::FileSize:
        out.text += fileSizeCondition(field, value);
        break;
      case Kind::FileExtension:
        out.text += fileExtensionCondition(value, equal == "=");
        break;
      case Kind::Date:
        out.text += dateCondition(field, f.name, f.column, value);
        break;
    }
    ++out.count;
  }
  return out;
}

std::string generalStatement(const std::string& head, const Conditions& conditions,
                             std::string_view orderBy, std::string_view ascDesc) {
  std::string statement = head;
  if (conditions.count > 0) statement += " WHERE " + conditions.text;
  statement += " " + OrderByClause(orderBy) + " ";
  // Only these two exact words are appended. Otherwise the direction is left out and the server
  // sorts ascending.
  if (ascDesc == "ASC" || ascDesc == "DESC") statement += ascDesc;
  return statement;
}

std::string generalCountStatement(const Conditions& conditions) {
  std::string count = CountSqlHead();
  // The conversion runs over the finished text because a single file name or extension with a
  // wildcard still carries its "*" at this point.
  if (conditions.count > 0) count += StarToPercent(" WHERE " + conditions.text);
  return count;
}

std::string generalReportFilter(const Conditions& conditions) {
  // No conditions give an empty filter rather than a bare WHERE, which would be a syntax error.
  if (conditions.count == 0) return "";
  return StarToPercent("WHERE " + conditions.text);
}

// ---- the duplicate files report -----------------------------------------------------------------

DuplicateParts duplicateStatement(const FieldReader& field, bool customMode) {
  // Each of these fields says whether files must agree in that property to count as duplicates.
  // The flags steer the GROUP BY in both modes, and in custom mode also the selected columns.
  auto chosen = [&](std::string_view name) { return equalsNoCase(field(name), "Equal"); };
  const bool accessTime = chosen("EqualAccessTime");
  const bool createTime = chosen("EqualCreateTime");
  const bool fileOwner = chosen("EqualFileOwner");
  const bool fileSize = chosen("EqualFileSize");
  const bool modifiedTime = chosen("EqualModifiedTime");
  const bool partition = chosen("EqualPartition");

  std::string s;
  if (customMode) {
    s = " SELECT Count(*) as [File Count], FileSpec.filename + case when filespec.extension IS "
        "NULL then ' ' else filespec.extension end as [File Name], Avg(Size) as [Average Size]";
    // T-SQL accepts a plain column in the select list only if it is grouped, so each column added
    // here needs its counterpart in the GROUP BY below.
    if (accessTime) s += ", convert(varchar, FileSpec.AccessTime, 109) as [Access Time]";
    if (createTime) s += ", convert(varchar, FileSpec.CreationTime, 109) as [Create Time]";
    if (fileOwner) s += ", FileSpec.Owner as [File Owner]";
    if (fileSize) s += ", FileSpec.Size as [File Size]";
    if (modifiedTime) s += ", convert(varchar, FileSpec.WriteTime, 109) as [Modified Time]";
    if (partition) s += ", Partition.PartitionName as [Partition]";
  } else {
    s = "CREATE PROCEDURE [DuplicateFilesReport] AS  ";
    s += " SET ROWCOUNT 5000; ";
    s += " SELECT Count(*) as FileCount, FileSpec.filename + case when filespec.extension IS NULL "
         "then ' ' else filespec.extension end as File_Name, Avg(Size) as AverageSize";
  }
  s += " FROM FileSpec Join Partition on FileSpec.PartitionId = Partition.PartitionId ";

  DuplicateParts parts;
  // The start ends after the join, before any condition, grouping or sorting; the full statement
  // continues from the same text.
  parts.start = s;

  const std::string fileName = field("filename");
  const std::string fileExtension = field("fileextension");
  std::string conditions;
  if (!fileName.empty()) {
    if (!holds(fileName, ',')) {
      conditions += holds(fileName, '*') ? " FileName LIKE (" : " FileName IN (";
      conditions += QuotedList(fileName) + ")";
    } else {
      conditions += "(" + LikeChain(fileName, "FileName", true) + ")";
    }
  }
  if (!fileExtension.empty()) {
    // The AND is written only when a file name condition stands before it, so an extension alone
    // gives a valid WHERE.
    if (!conditions.empty()) conditions += " AND ";
    if (!holds(fileExtension, ',')) {
      conditions += holds(fileExtension, '*') ? " Extension LIKE (" : " Extension IN (";
      conditions += QuotedExtension(fileExtension) + ")";
    } else {
      const std::string bare = replaceAll(removeBlanks(fileExtension), ".", "");
      conditions += "(" + ExtensionLikeChain(bare, "Extension", true) + ")";
    }
  }
  // Turns the "*" that QuotedList and QuotedExtension leave in place into "%", in one pass over
  // both conditions.
  if (!conditions.empty()) s += " WHERE " + StarToPercent(conditions);

  s += " Group By FileSpec.FileName, FileSpec.Extension";
  if (accessTime) s += " , AccessTime ";
  if (modifiedTime) s += " , WriteTime";
  if (createTime) s += " , CreationTime";
  if (partition) s += " , PartitionName";
  if (fileOwner) s += " , Owner";
  if (fileSize) s += " , Size";

  // A group of one file has no duplicate and is dropped.
  s += " Having Count (*) > 1 ";
  s += " Order By ";
  // The sort columns are aliases from the select list, which differ between the modes, so a
  // renamed alias must be changed here too.
  const std::string countColumn = customMode ? "[File Count]" : "FileCount";
  const std::string sizeColumn = customMode ? "[Average Size]" : "AverageSize";
  const std::string orderBy = field("OrderBy");
  if (orderBy == "File Count ASC") {
    s += countColumn + " ASC";
  } else if (orderBy == "File Size ASC") {
    s += sizeColumn + " ASC";
  } else if (orderBy == "File Size DESC") {
    s += sizeColumn + " DESC";
  } else {
    // Any other value, an empty one included, puts the files with the most copies first.
    s += countColumn + " DESC";
  }
  parts.statement = s;
  return parts;
}

// ---- the fixed reports --------------------------------------------------------------------------

std::string fileTypeSummaryStatement(std::string_view sortfield, std::string_view sortorder) {
  std::string column = "[File Count]";
  std::string direction = "DESC";
  // The sort order counts only together with a sort field. Without a field the result is [File
  // Count] DESC; an unknown field keeps [File Count] but takes the posted direction.
  if (!sortfield.empty()) {
    if (sortfield == "File Type") {
      column = "[File Type]";
    } else if (sortfield == "Average Size") {
      column = "[Average Size]";
    } else if (sortfield == "Total Space Used") {
      column = "[Total Space Used]";
    }
    // An unknown order leaves the direction empty, which the server takes as ascending.
    direction = (sortorder == "ASC" || sortorder == "DESC") ? std::string(sortorder) : "";
  }
  return std::string(
             "SELECT Extension as [File Type], Count(*) as [File Count], Sum(Size) as [Total Space "
             "Used], Avg(Size) as [Average Size] ") +
         " FROM FileSpec " + " Group By Extension " + " ORDER BY " + column + " " + direction;
}

std::string fileByOwnerFilter(std::string_view ownerName) {
  if (ownerName.empty()) return "";
  // Several owners may be given: "ann,b*" matches the owner ann or any owner starting with b.
  // LikeOrList removes blanks, also those inside a name.
  return " WHERE " + LikeOrList(ownerName, "FileSpec.Owner", "'");
}

std::string largestFileFilter(std::string_view size) {
  // The size is read as megabytes, so "10" keeps files above 10485760 bytes, and text that is not
  // a number keeps all files above 0.
  return " WHERE FileSpec.Size > " + sizeInBytesText(size, true);
}

std::string mmFinderExtensionList(const FieldReader& field) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kinds{{
      {"compuserve", "'.gif'"},
      {"jpeg", "'.jpg', '.jif', '.jpeg'"},
      {"psp", "'.psp'"},
      {"pshop", "'.psd'"},
      {"bmp", "'.bmp'"},
      {"audio", "'.wav', '.snd', '.au', '.aif', '.aifc', '.aiff'"},
      {"midi", "'.mid', '.rmi'"},
      {"mp3", "'.mp3', '.m3u'"},
      {"stream", "'.asf', '.asx'"},
      {"movies", "'.m1v', '.mp2', '.mpa', '.mpeg'"},
      {"quicktime", "'.mov', '.qt'"},
      {"video", "'.avi'"},
  }};
  std::string list;
  // Items may hold several literals, so the comma is written between groups, and only once
  // something is in the list.
  auto append = [&](std::string_view items) {
    if (!list.empty()) list += ",";
    list += items;
  };
  for (const auto& [name, extensions] : kinds) {
    if (equalsNoCase(field(name), "ON")) append(extensions);
  }
  if (equalsNoCase(field("other"), "ON")) {
    // Dots are removed because both branches add their own: "xcf, .tga" becomes "xcf,tga" and then
    // '.xcf','.tga'.
    const std::string others = replaceAll(removeBlanks(field("Othertypes")), ".", "");
    append(holds(others, ',') ? QuotedExtensionList(others) : runtime::sqlLiteral("." + others));
  }
  if (!list.empty() && list.back() == ',') list.pop_back();
  return list;
}

std::string mmFinderFilter(const FieldReader& field) {
  const std::string list = mmFinderExtensionList(field);
  // With nothing chosen the filter is left out and all extensions match, since an empty IN () is
  // not valid T-SQL.
  if (list.empty()) return "";
  return " WHERE Extension IN (" + list + ")";
}

Date staleDate(std::string_view text) {
  // Text that is not a date falls back to serial 0, which is 30 December 1899, instead of raising
  // an error.
  return runtime::parseDate(text).value_or(Date{0});
}

std::string staleFileFilter(std::string_view staleDateText) {
  // The date without a time means its midnight: for 03/05/2024 a file last read at noon that day
  // is not included.
  return " WHERE AccessTime <= '" + dayText(staleDate(staleDateText)) + "'";
}

std::string staleFileOrder(std::string_view orderBy) {
  if (orderBy == "Access Date ASC") return " ORDER BY AccessTime ASC;";
  if (orderBy == "File Size ASC") return " ORDER BY Size ASC;";
  if (orderBy == "File Size DESC") return " ORDER BY Size DESC;";
  // Any other caption sorts by the latest access first. Each clause ends the statement with ";",
  // so nothing may be appended after it.
  return " ORDER BY AccessTime DESC;";
}

// ---- REPORTS rows -------------------------------------------------------------------------------

std::string insertReportRow(std::string_view id, std::string_view statement,
                            std::string_view countStatement) {
  // The stored statement contains quoted literals of its own, so it has to be escaped again as one
  // value. GetDate() takes the creation time from the database server's clock.
  return "INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES (" + runtime::sqlLiteral(id) +
         "," + runtime::sqlStoredLiteral(statement) + ", GetDate(), " +
         runtime::sqlStoredLiteral(countStatement) + ")";
}

// Writes an explicit Null for the count, whereas insertReportRowWithoutCount leaves the column
// out, so that the table's default applies there.
std::string insertReportRowNullCount(std::string_view id, std::string_view statement) {
  return "INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES (" + runtime::sqlLiteral(id) +
         "," + runtime::sqlStoredLiteral(statement) + ", GetDate(), Null)";
}

std::string insertReportRowWithoutCount(std::string_view id, std::string_view statement) {
  return "INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES (" + runtime::sqlLiteral(id) + "," +
         runtime::sqlStoredLiteral(statement) + ", GetDate())";
}

// ---- texts for the page -------------------------------------------------------------------------

std::string withoutPassword(std::string_view connectionString) {
  // Items end at the first ";" that is not inside a value's braces ({...}, "}}" standing for one
  // "}") or quotes ("..." or '...', the quote doubled inside): the value must be cut where the
  // connection reads it, or part of a password holding ";" would be shown. A password item keeps
  // its key and loses its value.
  const std::string_view cs = connectionString;
  std::string out;
  std::size_t i = 0;
  while (true) {
    std::size_t keyEnd = i;
    while (keyEnd < cs.size() && cs[keyEnd] != '=' && cs[keyEnd] != ';') ++keyEnd;
    std::size_t end = keyEnd;
    // An item without "=" has no value; end then stays at keyEnd and the item is copied whole.
    if (keyEnd < cs.size() && cs[keyEnd] == '=') {
      std::size_t v = keyEnd + 1;
      while (v < cs.size() && (cs[v] == ' ' || cs[v] == '\t')) ++v;
      if (v < cs.size() && (cs[v] == '{' || cs[v] == '"' || cs[v] == '\'')) {
        const char close = cs[v] == '{' ? '}' : cs[v];
        std::size_t j = v + 1;
        while (j < cs.size()) {
          if (cs[j] == close) {
            // A doubled closing mark belongs to the value and is skipped as a pair, so {x}};y}
            // ends only at its last brace.
            if (j + 1 < cs.size() && cs[j + 1] == close) {
              j += 2;
              continue;
            }
            break;
          }
          ++j;
        }
        // If the closing mark is missing, j has reached the end of the text and everything left
        // counts as part of this value.
        end = j;
      } else {
        end = v;
      }
      while (end < cs.size() && cs[end] != ';') ++end;
    }
    const std::string key(cs.substr(i, keyEnd - i));
    // Lower case and removed blanks make "PWD", " Pwd" and "User Password" all recognizable; the
    // output keeps the key as it was written.
    const std::string bare = runtime::toLowerAscii(removeBlanks(key));
    const bool secret =
        keyEnd < end && (bare == "pwd" || bare.find("password") != std::string::npos);
    // For example, "Server=a;PWD={x;y};Db=b" becomes "Server=a;PWD=;Db=b".
    out += secret ? key + "=" : std::string(cs.substr(i, end - i));
    // A ";" at the very end leads to one more turn with an empty item, so the mark is kept and the
    // loop then stops here.
    if (end >= cs.size()) break;
    out += ';';
    i = end + 1;
  }
  return out;
}

}  // namespace tarn::reports
