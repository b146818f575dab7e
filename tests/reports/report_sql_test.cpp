// The statements the report component builds, compared byte for byte with the texts it must send.
#include "reports/report_sql.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "tests/reports/expected_heads.h"

namespace tarn::reports {
namespace {

using runtime::Date;
using runtime::RuntimeError;

using expected::kCountHead;
using expected::kProcedureHead0;
using expected::kStoredTail;

// The reader owns its map, so it stays usable after the caller's temporary is gone. A field that
// is not in the map reads as empty text, which lets each test list only the fields it is about.
FieldReader formOf(std::map<std::string, std::string> fields) {
  return [fields = std::move(fields)](std::string_view name) {
    auto it = fields.find(std::string(name));
    return it == fields.end() ? std::string() : it->second;
  };
}

// A limit of 0 has two meanings: the procedure falls back to 5000 rows, while the stored statement
// simply has no TOP clause.
TEST(ReportSqlHead, ProcedureAndStoredRowHeadsWithAndWithoutLimit) {
  EXPECT_EQ(ReportSqlHead(false, 0), kProcedureHead0);
  std::string limited = kProcedureHead0;
  // The 20 is the length of the searched text with its leading and trailing blank. Change both
  // together, or the replacement eats into the SELECT or leaves a piece behind. If the text is not
  // found, replace throws out_of_range.
  limited.replace(limited.find(" SET ROWCOUNT 5000; "), 20, " SET ROWCOUNT 250; ");
  EXPECT_EQ(ReportSqlHead(false, 250), limited);
  EXPECT_EQ(ReportSqlHead(true, 0), " Select " + kStoredTail);
  EXPECT_EQ(ReportSqlHead(true, 100), " Select  TOP 100 " + kStoredTail);
  EXPECT_EQ(CountSqlHead(), kCountHead);
}

// Default stream formatting would print ten million as 1e+07. The digits must be written out, and
// a fraction such as 2.5 is kept rather than rounded.
TEST(ReportSqlHead, LimitIsWrittenAsPlainDecimal) {
  EXPECT_EQ(rowCountText(250), "250");
  EXPECT_EQ(rowCountText(10000000), "10000000");
  EXPECT_EQ(rowCountText(2.5f), "2.5");
}

// The caption selects one of a fixed set of clauses and is not copied into the SQL. Empty or
// unknown text, including text with SQL in it, therefore ends up as the FileName order.
TEST(OrderByClause, MapsEveryCaptionAndDefaultsToFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"File Size", "ORDER BY Size"},
      {"File Name", "ORDER BY FileName"},
      {"Extension", "ORDER BY Extension"},
      {"Access Date", "ORDER BY AccessTime"},
      {"Create Date", "ORDER BY CreationTime"},
      {"Modified Date", "ORDER BY WriteTime"},
      {"Partition Name", "ORDER BY PartitionName"},
      {"Owner", "ORDER BY Owner"},
      {"Owner Domain", "ORDER BY OwnerDomain"},
      {"Computer Name", "ORDER BY ComputerName"},
      {"", "ORDER BY FileName"},
      {"Size; DROP TABLE REPORTS", "ORDER BY FileName"},
  };
  for (const auto& [caption, clause] : cases) EXPECT_EQ(OrderByClause(caption), clause) << caption;
}

// The digits are month, day, four-digit year, hour, minute and second, each padded: 7 March 2001
// 14:05:09 gives 03072001140509. Midnight still contributes six zeros, so the numeric part keeps
// its length of fourteen. Only the backslashes leave the user name.
TEST(ReportId, UserWithoutBackslashesAndFourteenDigits) {
  const Date at = runtime::makeDate({2001, 3, 7, 14, 5, 9});
  EXPECT_EQ(reportId("CORP\\jsmith", at), "CORPjsmith03072001140509");
  EXPECT_EQ(reportId("", at), "03072001140509");
  EXPECT_EQ(reportId("A\\B\\c", runtime::makeDate({1999, 12, 31, 0, 0, 0})), "ABc12311999000000");
}

// ---- the general report -------------------------------------------------------------------------

struct ConditionCase {
  std::string name;
  // Names are the form's own field names; whatever is left out counts as not filled in and adds no
  // condition.
  std::map<std::string, std::string> fields;
  // Includes the leading and trailing blanks, which differ between kinds of condition and end up
  // in the joined statement.
  std::string expected;
};

// Each form fills in a single field, so exactly one condition comes out and a posted connector is
// ignored, as in the partition case with OR. A single name with a wildcard keeps its star at this
// stage, whereas a comma list already has it turned into a percent sign.
TEST(GeneralConditions, EachFieldKind) {
  // Sizes count in megabytes unless the units say bytes: 2 becomes 2 * 1048576 = 2097152, and text
  // that is no number counts as 0. Stored times carry a time of day, so "=" on a date must cover
  // the whole day: 03/07/2001 becomes later than 03/06 23:59:59 and earlier than 03/08. Between
  // widens both ends the same way and puts reversed dates in order first. 12/30/1899 is day zero
  // of the date type and must still count as a date that was entered.
  const std::vector<ConditionCase> cases = {
      {"computer include",
       {{"CompName", "SRV1"}, {"EqualCompName", "="}},
       " ComputerName LIKE 'SRV1' "},
      {"computer exclude",
       {{"CompName", "SRV1"}, {"EqualCompName", "<>"}},
       " ComputerName NOT LIKE 'SRV1' "},
      {"computers exclude",
       {{"CompName", "SRV1, SRV2"}, {"EqualCompName", "<>"}},
       "(ComputerName NOT LIKE 'SRV1' AND ComputerName NOT LIKE'SRV2') "},
      {"partition first: no connector",
       {{"PartName", "C:"}, {"EqualPartName", "="}, {"AndOrPartName", "OR"}},
       " PartitionName LIKE 'C:' "},
      {"file name pattern",
       {{"FileName", "report*"}, {"EqualFileName", "="}},
       " FileName LIKE ('report*')"},
      {"file name exact",
       {{"FileName", "report"}, {"EqualFileName", "="}},
       " FileName IN ('report')"},
      {"file name excluded",
       {{"FileName", "report"}, {"EqualFileName", "<>"}},
       " FileName NOT IN ('report')"},
      {"file names",
       {{"FileName", "a,b*"}, {"EqualFileName", "="}},
       "(FileName LIKE 'a' OR FileName LIKE'b%') "},
      {"size in megabytes", {{"FileSize", "2"}, {"EqualFileSize", "="}}, " Size = 2097152"},
      {"size in bytes",
       {{"FileSize", "2"}, {"EqualFileSize", ">"}, {"FileSizeUnits", "bytes"}},
       " Size > 2"},
      {"size not a number", {{"FileSize", "abc"}, {"EqualFileSize", "<"}}, " Size < 0"},
      {"huge size", {{"FileSize", "1000000000"}, {"EqualFileSize", "<>"}}, " Size <> 1.048576E+15"},
      {"extension excluded",
       {{"FileExtension", "doc"}, {"EqualFileExtension", "<>"}},
       " Extension NOT IN ('.doc')"},
      {"extension pattern",
       {{"FileExtension", "do*"}, {"EqualFileExtension", "="}},
       " Extension LIKE ('.do*')"},
      {"extensions",
       {{"FileExtension", "doc, .txt"}, {"EqualFileExtension", "="}},
       "(Extension LIKE '.doc' OR Extension LIKE'.txt') "},
      {"owner with quote",
       {{"FileOwner", "O'Brien"}, {"EqualFileOwner", "="}},
       " OWNER LIKE 'O''Brien' "},
      {"domain", {{"OwnerDomain", "CORP"}, {"EqualOwnerDomain", "="}}, " OwnerDomain LIKE 'CORP' "},
      {"created on a day",
       {{"CreateDate", "03/07/2001"}, {"EqualCreateDate", "="}},
       "(CreationTime > '03/06/2001 23:59:59' AND CreationTime < '03/08/2001')"},
      {"modified outside a day",
       {{"ModifiedDate", "03/07/2001"}, {"EqualModifiedDate", "<>"}},
       "(WriteTime < '03/07/2001' OR WriteTime > '03/07/2001 23:59:59')"},
      {"accessed after",
       {{"AccessDate", "3/7/2001"}, {"EqualAccessDate", ">"}},
       " AccessTime > '03/07/2001 23:59:59' "},
      {"accessed before",
       {{"AccessDate", "3/7/2001"}, {"EqualAccessDate", "<"}},
       " AccessTime < '03/07/2001' "},
      {"between",
       {{"CreateDate", "04/01/2001"},
        {"CreateDateEnd", "05/01/2001"},
        {"EqualCreateDate", "Between"}},
       "(CreationTime > '03/31/2001 23:59:59' AND CreationTime < '05/02/2001')"},
      {"between reversed",
       {{"CreateDate", "05/01/2001"},
        {"CreateDateEnd", "04/01/2001"},
        {"EqualCreateDate", "Between"}},
       "(CreationTime > '03/31/2001 23:59:59' AND CreationTime < '05/02/2001')"},
      {"first day of the scale",
       {{"CreateDate", "12/30/1899"}, {"EqualCreateDate", "="}},
       "(CreationTime > '12/29/1899 23:59:59' AND CreationTime < '12/31/1899')"},
      {"duplicate files text match",
       {{"CreateDate", "Mar  7 2001*"},
        {"EqualCreateDate", "="},
        {"RequestedBy", "DuplicateFiles"}},
       " convert(varchar, CreationTime, 109) LIKE 'Mar  7 2001*'"},
  };
  for (const ConditionCase& c : cases) {
    const Conditions got = generalConditions(formOf(c.fields));
    EXPECT_EQ(got.text, c.expected) << c.name;
    // Guards the count separately from the text, since a later field needs its connector only when
    // a condition precedes it.
    EXPECT_EQ(got.count, 1) << c.name;
  }
}

// The order comes from the builder, not from the form: size precedes owner although the owner is
// listed first here. The connector belongs to the later condition and is written in upper case.
TEST(GeneralConditions, ConnectorsJoinInFieldOrder) {
  const Conditions got = generalConditions(formOf({
      {"CompName", "SRV1"},
      {"EqualCompName", "="},
      {"FileOwner", "jsmith"},
      {"EqualFileOwner", "="},
      {"AndOrFileOwner", "or"},
      {"FileSize", "1"},
      {"EqualFileSize", ">"},
      {"AndOrFileSize", "AND"},
  }));
  EXPECT_EQ(got.count, 3);
  // The double blank before AND is the computer condition's trailing blank followed by the
  // connector's leading one. There are no parentheses around the conditions, so SQL binds AND
  // first: computer and size together, or else the owner.
  EXPECT_EQ(got.text, " ComputerName LIKE 'SRV1'  AND Size > 1048576 OR OWNER LIKE 'jsmith' ");
}

// Comparisons and connectors are written outside any literal, where doubling quotes cannot contain
// them, so they must match a fixed set. Missing ones are refused like unknown ones, and even "<=",
// valid SQL in itself, is not accepted for a date.
TEST(GeneralConditions, RefusesWhatTheFormNeverPosts) {
  const std::vector<std::map<std::string, std::string>> forms = {
      {{"CompName", "a"}, {"PartName", "b"}, {"AndOrPartName", "AND 1=1 OR"}},
      {{"CompName", "a"}, {"PartName", "b"}},
      {{"FileSize", "1"}, {"EqualFileSize", ">= 0 OR Size"}},
      {{"FileSize", "1"}},
      {{"AccessDate", "03/07/2001"}, {"EqualAccessDate", "<="}},
  };
  for (const auto& form : forms) {
    try {
      generalConditions(formOf(form));
      ADD_FAILURE() << "accepted " << form.begin()->first;
    } catch (const RuntimeError& e) {
      // Error 5 marks a refused choice; an unreadable date raises 13 instead.
      EXPECT_EQ(e.number(), 5);
    }
  }
}

// A date that cannot be read must stop the report instead of quietly becoming some other day.
// Between needs both ends, so a missing CreateDateEnd fails exactly like unreadable text. The
// stale file filter behaves differently and falls back to day zero.
TEST(GeneralConditions, UnreadableDateIsATypeMismatch) {
  const std::vector<std::map<std::string, std::string>> forms = {
      {{"CreateDate", "yesterday"}, {"EqualCreateDate", "="}},
      {{"CreateDate", "03/07/2001"}, {"EqualCreateDate", "Between"}},
      {{"ModifiedDate", "13/45/2001"}, {"EqualModifiedDate", ">"}},
  };
  for (const auto& form : forms) {
    try {
      generalConditions(formOf(form));
      ADD_FAILURE() << "accepted " << form.begin()->second;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), 13);
      EXPECT_EQ(e.description(), "Type mismatch");
    }
  }
}

// Without conditions the word WHERE has to disappear too, from the statement, the count and the
// filter alike. An unknown direction is dropped, which leaves only the blank after the column
// name.
TEST(GeneralStatement, StatementCountAndFilterAgreeOnWildcards) {
  const Conditions none;
  EXPECT_EQ(generalStatement("H", none, "File Size", "DESC"), "H ORDER BY Size DESC");
  EXPECT_EQ(generalStatement("H", none, "", "sideways"), "H ORDER BY FileName ");
  EXPECT_EQ(generalCountStatement(none), kCountHead);
  EXPECT_EQ(generalReportFilter(none), "");

  // A single pattern shows the difference, because its condition text still holds the star: the
  // report statement keeps it, while the count and the filter carry a percent sign. Only the
  // condition part may be converted, as the head's Count(*) has to survive.
  const Conditions c = generalConditions(formOf({{"FileName", "report*"}, {"EqualFileName", "="}}));
  EXPECT_EQ(generalStatement("H", c, "File Name", "ASC"),
            "H WHERE  FileName LIKE ('report*') ORDER BY FileName ASC");
  EXPECT_EQ(generalCountStatement(c), kCountHead + " WHERE  FileName LIKE ('report%')");
  // ReturnedRows counts with the filter the report runs, wildcard already as "%".
  EXPECT_EQ(generalReportFilter(c), "WHERE  FileName LIKE ('report%')");
}

// ---- the duplicate files report -----------------------------------------------------------------

TEST(DuplicateStatement, NothingChosenInBothModes) {
  // False builds the procedure, with a row limit and plain column aliases; true builds the
  // statement for a stored row, with bracketed captions. With nothing chosen, files count as
  // duplicates when name and extension match, and the largest groups come first.
  EXPECT_EQ(
      duplicateStatement(formOf({}), false).statement,
      "CREATE PROCEDURE [DuplicateFilesReport] AS   SET ROWCOUNT 5000;  SELECT Count(*) as "
      "FileCount, FileSpec.filename + case when filespec.extension IS NULL then ' ' else "
      "filespec.extension end as File_Name, Avg(Size) as AverageSize FROM FileSpec Join "
      "Partition on FileSpec.PartitionId = Partition.PartitionId  Group By FileSpec.FileName, "
      "FileSpec.Extension Having Count (*) > 1  Order By FileCount DESC");
  // Sorting by file size uses the average, because a grouped query cannot order by a Size that is
  // not grouped.
  EXPECT_EQ(duplicateStatement(formOf({{"OrderBy", "File Size ASC"}}), true).statement,
            " SELECT Count(*) as [File Count], FileSpec.filename + case when filespec.extension IS "
            "NULL then ' ' else filespec.extension end as [File Name], Avg(Size) as [Average Size] "
            "FROM FileSpec Join Partition on FileSpec.PartitionId = Partition.PartitionId  Group "
            "By FileSpec.FileName, FileSpec.Extension Having Count (*) > 1  Order By [Average "
            "Size] ASC");
}

// Each "Equal" choice, in any letter case, adds its column twice: to the select list and to Group
// By, since SQL Server rejects a selected column that is neither grouped nor aggregated. The two
// lists have different orders, so a new choice must be placed in both.
TEST(DuplicateStatement, EveryChoiceAndConditions) {
  const DuplicateParts p = duplicateStatement(formOf({{"filename", "read*"},
                                                      {"fileextension", ".txt, doc"},
                                                      {"EqualAccessTime", "Equal"},
                                                      {"EqualCreateTime", "EQUAL"},
                                                      {"EqualFileOwner", "Equal"},
                                                      {"EqualFileSize", "equal"},
                                                      {"EqualModifiedTime", "Equal"},
                                                      {"EqualPartition", "Equal"},
                                                      {"OrderBy", "File Count ASC"}}),
                                              true);
  // Unlike in the general report, a single pattern has its percent sign already. The extension
  // chain stands in parentheses so that AND applies to all of it and not just to its first
  // comparison.
  EXPECT_EQ(p.statement,
            " SELECT Count(*) as [File Count], FileSpec.filename + case when filespec.extension IS "
            "NULL then ' ' else filespec.extension end as [File Name], Avg(Size) as [Average "
            "Size], convert(varchar, FileSpec.AccessTime, 109) as [Access Time], convert(varchar, "
            "FileSpec.CreationTime, 109) as [Create Time], FileSpec.Owner as [File Owner], "
            "FileSpec.Size as [File Size], convert(varchar, FileSpec.WriteTime, 109) as [Modified "
            "Time], Partition.PartitionName as [Partition] FROM FileSpec Join Partition on "
            "FileSpec.PartitionId = Partition.PartitionId  WHERE  FileName LIKE ('read%') AND "
            "(Extension LIKE '.txt' OR Extension LIKE'.doc') Group By FileSpec.FileName, "
            "FileSpec.Extension , AccessTime  , WriteTime , CreationTime , PartitionName , Owner , "
            "Size Having Count (*) > 1  Order By [File Count] ASC");

  // The form of the value picks the comparison: one plain name uses IN, one name with a star uses
  // LIKE, and a comma list becomes a LIKE chain in parentheses.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> names = {
      {{{"filename", "readme"}}, " WHERE  FileName IN ('readme')"},
      {{{"filename", "readme, setup"}}, " WHERE (FileName LIKE 'readme' OR FileName LIKE'setup')"},
      {{{"fileextension", "doc"}}, " WHERE  Extension IN ('.doc')"},
      {{{"fileextension", "d*"}}, " WHERE  Extension LIKE ('.d%')"},
      {{{"filename", "O'Brien"}}, " WHERE  FileName IN ('O''Brien')"},
  };
  for (const auto& [form, where] : names) {
    const std::string s = duplicateStatement(formOf(form), false).statement;
    // Searching for the clause together with the following Group By also proves that nothing else
    // was appended to the condition.
    EXPECT_NE(s.find(where + " Group By"), std::string::npos) << s;
  }
}

// ---- the fixed reports --------------------------------------------------------------------------

TEST(FileTypeSummaryStatement, SortColumnsAndDirections) {
  // The part that does not depend on the choices; only the sort column and its direction vary
  // after it.
  const std::string head =
      "SELECT Extension as [File Type], Count(*) as [File Count], Sum(Size) as [Total Space Used], "
      "Avg(Size) as [Average Size]  FROM FileSpec  Group By Extension  ORDER BY ";
  // An empty caption means the default order and overrides the ASC passed with it. An unknown
  // caption, as in the last case, falls back to the same column but not to DESC: "up" is no
  // direction, so none is written and SQL sorts ascending.
  EXPECT_EQ(fileTypeSummaryStatement("", "ASC"), head + "[File Count] DESC");
  EXPECT_EQ(fileTypeSummaryStatement("Total Space Used", "ASC"), head + "[Total Space Used] ASC");
  EXPECT_EQ(fileTypeSummaryStatement("File Type", "DESC"), head + "[File Type] DESC");
  EXPECT_EQ(fileTypeSummaryStatement("Average Size", ""), head + "[Average Size] ");
  EXPECT_EQ(fileTypeSummaryStatement("Anything", "up"), head + "[File Count] ");
}

// These filters bring their own WHERE, or are empty when nothing was asked for, so they can be
// appended as they are.
TEST(FixedReportFilters, OwnersSizesKindsAndStaleDates) {
  EXPECT_EQ(fileByOwnerFilter(""), "");
  EXPECT_EQ(fileByOwnerFilter("jsmith, mary*"),
            " WHERE  FileSpec.Owner LIKE 'jsmith' OR FileSpec.Owner LIKE 'mary%' ");
  EXPECT_EQ(largestFileFilter("10"), " WHERE FileSpec.Size > 10485760");
  // Empty or unreadable input counts as 0 megabytes, which leaves out only files of size zero.
  EXPECT_EQ(largestFileFilter(""), " WHERE FileSpec.Size > 0");
  EXPECT_EQ(largestFileFilter("abc"), " WHERE FileSpec.Size > 0");

  EXPECT_EQ(mmFinderFilter(formOf({})), "");
  // One box can stand for several extensions. Its group is a ready-made text with ", " inside, and
  // groups are joined by a bare comma, which explains the uneven blanks.
  EXPECT_EQ(mmFinderFilter(formOf({{"jpeg", "ON"}, {"video", "on"}})),
            " WHERE Extension IN ('.jpg', '.jif', '.jpeg','.avi')");
  EXPECT_EQ(mmFinderFilter(formOf({{"other", "ON"}, {"Othertypes", ".xcf, tga"}})),
            " WHERE Extension IN ('.xcf','.tga')");
  // The ticked box alone is enough to add the list, so an empty type field gives '.' and not an
  // empty IN (), which would be a syntax error.
  EXPECT_EQ(mmFinderFilter(formOf({{"other", "ON"}})), " WHERE Extension IN ('.')");
  EXPECT_EQ(mmFinderFilter(formOf({{"other", "ON"}, {"Othertypes", "x'cf"}})),
            " WHERE Extension IN ('.x''cf')");
  // Only "on" counts as ticked, in either case; a field that is present with "off" adds nothing.
  EXPECT_EQ(mmFinderFilter(formOf(
                {{"compuserve", "ON"}, {"other", "ON"}, {"Othertypes", "xcf"}, {"bmp", "off"}})),
            " WHERE Extension IN ('.gif','.xcf')");

  // Day zero stands in for an empty or unreadable date, so the query stays valid and no error is
  // raised.
  EXPECT_EQ(staleFileFilter(""), " WHERE AccessTime <= '12/30/1899'");
  EXPECT_EQ(staleFileFilter("not a date"), " WHERE AccessTime <= '12/30/1899'");
  EXPECT_EQ(staleFileFilter("3/7/2001"), " WHERE AccessTime <= '03/07/2001'");
  // Column and direction arrive as one caption. The result ends in a semicolon, so nothing may be
  // added to the statement after it.
  EXPECT_EQ(staleFileOrder("Access Date ASC"), " ORDER BY AccessTime ASC;");
  EXPECT_EQ(staleFileOrder("Access Date DESC"), " ORDER BY AccessTime DESC;");
  EXPECT_EQ(staleFileOrder("File Size ASC"), " ORDER BY Size ASC;");
  EXPECT_EQ(staleFileOrder("File Size DESC"), " ORDER BY Size DESC;");
  EXPECT_EQ(staleFileOrder(""), " ORDER BY AccessTime DESC;");
}

// The statement becomes a literal itself, so every quote in it is doubled again: 'O''Brien' is
// stored as ''O''''Brien''. The server undoes one level on insert, and the row then holds the
// runnable text.
TEST(ReportRows, InsertStatementsQuoteTheStatementOnceMore) {
  EXPECT_EQ(insertReportRow("CORPjsmith03072001140509", "SELECT 'a'", "SELECT Count(*) 'b'"),
            "INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES "
            "('CORPjsmith03072001140509','SELECT ''a''', GetDate(), 'SELECT Count(*) ''b''')");
  // Null must be the bare keyword; in quotes it would store the word. The variant without a count
  // leaves the column out of the list altogether.
  EXPECT_EQ(insertReportRowNullCount("O'Neil1", "S"),
            "INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES ('O''Neil1','S', "
            "GetDate(), Null)");
  EXPECT_EQ(insertReportRowWithoutCount("X", "S 'O''Brien'"),
            "INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('X','S ''O''''Brien''', GetDate())");
}

// The key stays exactly as written, in any letter case, and only its value goes. Finding the end
// of the value needs the quoting rules: in {a}}b;c} the doubled brace is a literal one, so the
// value ends at the last brace and not at the first semicolon. Items without "=" pass through.
TEST(WithoutPassword, LeavesOutPasswordValuesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DSN=VELMTARN", "DSN=VELMTARN"},
      {"DSN=X;UID=sa;PWD=secret", "DSN=X;UID=sa;PWD="},
      {"Driver={SQL Server};Server=s;pwd={a;b};Database=c",
       "Driver={SQL Server};Server=s;pwd=;Database=c"},
      {"Provider=SQLOLEDB;Password=x;User ID=u;", "Provider=SQLOLEDB;Password=;User ID=u;"},
      // A ";" inside a braced or quoted password belongs to the password, not to the next item.
      {"DSN=X;PWD={a}}b;c};UID=u", "DSN=X;PWD=;UID=u"},
      {"Provider=SQLOLEDB;Password=\"a;b\";User ID=u", "Provider=SQLOLEDB;Password=;User ID=u"},
      {"Password = 'it''s;x' ;Data Source=d", "Password =;Data Source=d"},
      {"Server=s;Trusted_Connection", "Server=s;Trusted_Connection"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withoutPassword(in), out) << in;
}

}  // namespace
}  // namespace tarn::reports
