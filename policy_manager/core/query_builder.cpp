// Criteria and the query of a policy: the field and operator vocabulary, one criterion's SQL text,
// and the SELECT that names each matching file and where it is to go.
#include <charconv>
#include <cmath>

#include "common/runtime/conversions.h"
#include "policy_manager/core/core_support.h"
#include "policy_manager/core/policy_manager.h"

namespace tarn::policy {

using runtime::RuntimeError;

// The single table behind the field list, the hints and buildCriterion, so a field added here
// reaches all three. Names are matched exactly, including case. Each column text carries a blank
// at both ends, which keeps it apart from the operator that follows.
const std::vector<FieldDefinition>& fieldDefinitions() {
  static const std::vector<FieldDefinition> fields = {
      {"Access Date", " AccessTime ", ValueForm::TextLiteral, "mm/dd/yyyy"},
      {"Creation Date", " CreationTime ", ValueForm::TextLiteral, "mm/dd/yyyy"},
      {"Directory", " DirName ", ValueForm::TextLiteral, ""},
      {"Domain", " OwnerDomain ", ValueForm::TextLiteral, "Domain Name"},
      {"File Extension", " Extension ", ValueForm::Extension, "e.g. .ext or ext"},
      {"File Name", " FileName ", ValueForm::TextLiteral, "File Name (no extension)"},
      {"Modified Date", " WriteTime ", ValueForm::TextLiteral, "mm/dd/yyyy"},
      {"Owner", " Owner ", ValueForm::TextLiteral, "NT Username"},
      {"Partition", " PartitionName ", ValueForm::TextLiteral, "e.g. D:\\ or C:\\"},
      {"Partition Group", " PartitionGroupName ", ValueForm::TextLiteral,
       "Velm Partition Group Name"},
      {"Path", " (PartitionName + DirName) ", ValueForm::TextLiteral, "e.g. D:\\Temp"},
      {"Server", " ComputerName ", ValueForm::TextLiteral, "Server Name"},
      {"Size", " Size ", ValueForm::Bytes, "Size in MB"},
  };
  return fields;
}

// LIKE needs no blanks of its own: the column text before it ends in one and the value after it
// starts with one.
const std::vector<std::string>& operatorTexts() {
  static const std::vector<std::string> operators = {
      " = ", " < ", " > ", " <= ", " >= ", " <> ", "LIKE"};
  return operators;
}

std::string fieldHint(std::string_view field) {
  for (const auto& f : fieldDefinitions()) {
    if (field == f.name) return f.hint;
  }
  return {};
}

namespace {

// A number in plain decimal notation: up to 15 significant digits, never an exponent, no point
// for a whole number. Independent of the user's locale.
std::string plainDecimal(double value) {
  // Infinity and NaN have no decimal notation and would also make the logarithm below useless.
  if (!std::isfinite(value)) runtime::raise(runtime::err::kOverflow);
  // Zero has no finite logarithm, so it must leave before the next step. Negative zero compares
  // equal and leaves here too.
  if (value == 0) return "0";
  // The power of ten of the leading digit: 6 for 1572864, and -1 for 0.5 because floor rounds
  // downwards.
  int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  // Fifteen significant digits need 14 decimals less the magnitude. For 104857.6 the magnitude is
  // 5, giving 9 decimals, which rounds away the binary noise of a product such as 0.1 * 1048576.
  // From magnitude 14 upwards no decimals are left.
  int decimals = std::max(0, 14 - magnitude);
  // Large enough for any finite double: the greatest has 309 digits before the point, and the
  // smallest needs fewer than 350 characters.
  char buffer[512];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  // Zeros may go only behind a point; without this test 1000 would shrink to 1. So
  // "1572864.00000000" loses its zeros, then its point.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

}  // namespace

// Joins column, operator and value into one condition that BuildSQLStatement can combine with
// others. The field's form decides how the value is written: Size, " > " and "1.5" give " Size  >
// 1572864 ", while text forms are quoted.
std::string buildCriterion(std::string_view field, std::string_view operatorText,
                           std::string_view value) {
  const FieldDefinition* definition = nullptr;
  for (const auto& f : fieldDefinitions()) {
    if (field == f.name) definition = &f;
  }
  if (!definition) runtime::raise(runtime::err::kInvalidCall);
  std::string criterion = std::string(definition->column) + std::string(operatorText);
  switch (definition->form) {
    case ValueForm::TextLiteral:
      return criterion + " '" + runtime::sqlEscape(value) + "' ";
    // Extensions are compared with their leading dot, so "txt" and ".txt" both become ".txt". An
    // empty value becomes a lone dot.
    case ValueForm::Extension: {
      std::string extension =
          !value.empty() && value.front() == '.' ? std::string(value) : "." + std::string(value);
      return criterion + " '" + runtime::sqlEscape(extension) + "' ";
    }
    case ValueForm::Bytes: {
      auto megabytes = runtime::parseNumber(value);
      if (!megabytes) runtime::raise(runtime::err::kTypeMismatch);
      // Megabytes become bytes at 1024 * 1024 each. The number is written again from its parsed
      // value, not copied from the input, so no exponent or typed spelling reaches the statement.
      return criterion + " " + plainDecimal(*megabytes * 1048576.0) + " ";
    }
  }
  return criterion;
}

void PolicyManager::populateFieldList(ChoiceListView& list) {
  try {
    for (const auto& f : fieldDefinitions()) list.addEntry(f.name);
    list.selectFirst();
  } catch (const RuntimeError& e) {
    report(e, "populateFieldList subroutine");
  }
}

void PolicyManager::AddOperators(ChoiceListView& list) {
  try {
    for (const auto& op : operatorTexts()) list.addEntry(op);
    list.selectFirst();
  } catch (const RuntimeError& e) {
    report(e, "AddOperators subroutine");
  }
}

// The criterion goes both into criteria(), which holds the data, and into the visible list; the
// two must receive the same text in the same order. buildCriterion throws before either is
// changed, so a rejected value adds nothing and stays in its box for correction.
void PolicyManager::cmdAdd_Click(PolicyEditorView& editor) {
  try {
    editor.setSaveEnabled(true);
    editor.setBusy(true);
    auto criterion = buildCriterion(editor.fieldText(), editor.operatorText(), editor.valueText());
    editor.criteria().push_back(criterion);
    editor.addCriterionEntry(criterion);
    editor.setValueText("");
    editor.setBusy(false);
  } catch (const RuntimeError& e) {
    // The normal path has not reached its own setBusy(false) when something throws, and the busy
    // state should end before the message box waits for the user.
    editor.setBusy(false);
    report(e, "cmdAdd_click method");
  }
}

// Gives each file's present path as FilePath and its target as Destination. Computer SRV1,
// partition D:, directory \Data\, file report and extension .txt give \\SRV1\D$\Data\report.txt;
// with destination E:\Keep the target is E:\Keep\Data\report.txt. A NULL extension is replaced by
// a blank, since NULL would otherwise make the whole concatenation NULL. The text ends after the
// joins, so a WHERE clause can be appended directly.
std::string BuildSelectClause(const std::string& destination, bool /*preserveHierarchy*/) {
  // The directory structure below the scanned partition is kept whatever the flag says. Putting
  // every file straight into the destination folder would let two listed files of the same name
  // land on one path, and the second move would replace the first file after its source was
  // already deleted.
  std::string folder = destination;
  // The statement strips one leading backslash from dirname, so the folder must end in one for the
  // two parts to meet at a single separator.
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return std::string(
             " SELECT '\\\\' + RTRIM(Partition.ComputerName) + '\\' +  case when "
             "Partition.PartitionName like '%:'  "
             " then LEFT(Partition.PartitionName, 1) + '$' else '' end"
             " + DirName + FileSpec.FileName + case when filespec.extension IS NULL then ' ' "
             "else "
             " filespec.extension end AS FilePath, "
             "'") +
         runtime::sqlEscape(folder) +
         "' + "
         " case when LEFT(filespec.dirname, 1) = '\\' then RIGHT(filespec.dirname, "
         "LEN(filespec.dirname) - 1 ) else  filespec.dirname end "
         " + (FileSpec.FileName +  case when filespec.extension IS NULL then ' ' else "
         "filespec.extension end) "
         " as Destination "
         " FROM PartitionGroup INNER JOIN"
         " Partition ON"
         " PartitionGroup.PartitionGroupId = Partition.PartitionGroupId INNER"
         " Join FileSpec ON Partition.PartitionId = FileSpec.PartitionId ";
}

// All criteria must hold together: two of them give " WHERE first AND second". An empty list gives
// an empty clause, which leaves a query unrestricted.
std::string PolicyManager::BuildSQLStatement(const std::vector<std::string>& criteria) {
  try {
    if (criteria.empty()) return {};
    std::string clause = " WHERE ";
    for (std::size_t i = 0; i < criteria.size(); ++i) {
      if (i > 0) clause += " AND ";
      clause += criteria[i];
    }
    return clause;
  } catch (const RuntimeError& e) {
    report(e, "BuildSQLStatement function");
    return {};
  }
}

// Has three outcomes: the complete SELECT, the word "nodata" when the join finds no row, or an
// empty text after a reported failure. A policy that exists but has no criteria also gives
// "nodata", because the inner join drops it.
std::string PolicyManager::getQuery(const std::string& name) {
  std::shared_ptr<ado::Connection> conn;
  try {
    conn = openConnection();
    auto rs = conn->Execute(
        "SELECT STORAGEPOLICY.NAME, STORAGEPOLICY.DESTINATION, STORAGEPOLICY.PRESERVEHIERARCHY, "
        "POLICYDEF.VALUE"
        " FROM STORAGEPOLICY INNER JOIN POLICYDEF ON STORAGEPOLICY.ID = POLICYDEF.POLICYID"
        " WHERE STORAGEPOLICY.NAME = '" +
        runtime::sqlEscape(name) + "'");
    std::string query;
    if (rs->EOF_()) {
      query = "nodata";
    } else {
      // Destination and flag are the same in every joined row, so the first row is enough. They
      // must be read before the loop moves to the end.
      auto destinationValue = rs->value("DESTINATION");
      // A policy row without a destination would send every file below the machine's root.
      if (destinationValue.isNull()) runtime::raise(runtime::err::kInvalidNull);
      auto head = BuildSelectClause(detail::rtrim(runtime::toText(destinationValue)),
                                    runtime::toBool(rs->value("PRESERVEHIERARCHY")));
      std::vector<std::string> criteria;
      while (!rs->EOF_()) {
        criteria.push_back(detail::trimmedText(*rs, "VALUE"));
        rs->MoveNext();
      }
      // At least one row was read in this branch, so the query never goes out without a WHERE
      // clause.
      query = head + BuildSQLStatement(criteria);
    }
    runtime::passOver([&] { rs->Close(); });
    runtime::passOver([&] { conn->Close(); });
    return query;
  } catch (const RuntimeError& e) {
    report(e, "getQuery function");
    if (conn) runtime::passOver([&] { conn->Close(); });
    return {};
  }
}

}  // namespace tarn::policy
