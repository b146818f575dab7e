// Whatever a user types into a report form stays inside the string literals of the statement
// built from it. Each statement is reduced to its shape (every literal replaced by one marker) and
// compared with the shape built from a harmless value of the same commas and wildcards: a value
// that could close its literal, comment out the rest or add a clause would change the shape.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/runtime/error.h"
#include "reports/report_sql.h"

namespace tarn::reports {
namespace {

// The statement with every '...' literal (doubled quotes inside it included) replaced by "L".
// An unterminated literal is a shape of its own, so it can never compare equal to a sound one.
std::string shape(const std::string& sql) {
  std::string out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '\'') {
      out += sql[i];
      continue;
    }
    std::size_t j = i + 1;
    while (true) {
      if (j >= sql.size()) return out + "<UNTERMINATED>";
      if (sql[j] == '\'') {
        if (j + 1 < sql.size() && sql[j + 1] == '\'') {
          j += 2;
          continue;
        }
        break;
      }
      ++j;
    }
    out += "L";
    i = j;
  }
  return out;
}

// The value with every character but the comma and the wildcard, which decide the statement's
// form, replaced by a harmless letter.
std::string harmless(const std::string& value) {
  std::string out = value;
  for (char& c : out) {
    if (c != ',' && c != '*') c = 'x';
  }
  return out;
}

FieldReader formOf(std::map<std::string, std::string> fields) {
  return [fields = std::move(fields)](std::string_view name) {
    auto it = fields.find(std::string(name));
    return it == fields.end() ? std::string() : it->second;
  };
}

std::vector<std::string> hostileValues() {
  std::vector<std::string> values = {
      "O'Brien",
      "x' OR 1=1 --",
      "'; DROP TABLE REPORTS; --",
      "a'b,c'd",
      "'",
      "''",
      "a', 'b",
      "x'*",
      "', .'",
      "doc ', .txt'",
      "a ' , ' b",
      ".'.'.",
      "' ' '",
      "]'[",
      "\\'",
      ",',",
      "a,'",
      "*' OR '*",
      "doc, .'txt",
  };
  // And a deterministic spread of short values from the characters that matter here.
  std::mt19937 random(20010307);
  const std::string alphabet = "',. *a;-()";
  std::uniform_int_distribution<std::size_t> length(1, 9);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int n = 0; n < 3000; ++n) {
    std::string value;
    for (std::size_t i = length(random); i > 0; --i) value += alphabet[pick(random)];
    values.push_back(value);
  }
  return values;
}

struct Builder {
  std::string name;
  std::function<std::string(const std::string& value)> build;
};

std::vector<Builder> builders() {
  auto general = [](std::map<std::string, std::string> fields, std::string field) {
    return [fields, field](const std::string& value) {
      auto all = fields;
      all[field] = value;
      return generalConditions(formOf(all)).text;
    };
  };
  return {
      {"CompName =", general({{"EqualCompName", "="}}, "CompName")},
      {"PartName <>", general({{"EqualPartName", "<>"}}, "PartName")},
      {"FileName =", general({{"EqualFileName", "="}}, "FileName")},
      {"FileName <>", general({{"EqualFileName", "<>"}}, "FileName")},
      {"FileExtension =", general({{"EqualFileExtension", "="}}, "FileExtension")},
      {"FileExtension <>", general({{"EqualFileExtension", "<>"}}, "FileExtension")},
      {"FileOwner =", general({{"EqualFileOwner", "="}}, "FileOwner")},
      {"OwnerDomain <>", general({{"EqualOwnerDomain", "<>"}}, "OwnerDomain")},
      {"CreateDate as text",
       general({{"EqualCreateDate", "="}, {"RequestedBy", "DuplicateFiles"}}, "CreateDate")},
      {"duplicate filename",
       [](const std::string& v) {
         return duplicateStatement(formOf({{"filename", v}}), true).statement;
       }},
      {"duplicate fileextension",
       [](const std::string& v) {
         return duplicateStatement(formOf({{"fileextension", v}}), false).statement;
       }},
      {"OwnerName", [](const std::string& v) { return fileByOwnerFilter(v); }},
      {"Othertypes",
       [](const std::string& v) {
         return mmFinderFilter(formOf({{"other", "ON"}, {"Othertypes", v}}));
       }},
      {"report ID",
       [](const std::string& v) {
         return insertReportRow(reportId(v, runtime::Date{0}), "S", "C");
       }},
  };
}

TEST(Quoting, NoFormValueChangesTheShapeOfAStatement) {
  const std::vector<std::string> values = hostileValues();
  for (const Builder& b : builders()) {
    int failures = 0;
    for (const std::string& value : values) {
      const std::string built = b.build(value);
      const std::string expected = shape(b.build(harmless(value)));
      if (shape(built) != expected && ++failures <= 3) {
        ADD_FAILURE() << b.name << " with [" << value << "]:\n  " << built << "\n  shape "
                      << shape(built) << "\n  wanted " << expected;
      }
    }
  }
}

// A stored statement is one literal of the INSERT, whatever it holds, and reads back unchanged.
TEST(Quoting, StoredStatementsAreOneLiteralEach) {
  const std::string fixedShape =
      "INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES (L,L, "
      "GetDate(), L)";
  for (const std::string& value : hostileValues()) {
    const std::string statement =
        " Select x WHERE " +
        generalConditions(formOf({{"FileOwner", value}, {"EqualFileOwner", "="}})).text;
    const std::string insert = insertReportRow("ID", statement, statement);
    ASSERT_EQ(shape(insert), fixedShape) << value;
    // The second literal, unquoted once, is the statement itself.
    const std::size_t start = insert.find(",'") + 2;
    const std::size_t end = insert.find("', GetDate()");
    std::string stored;
    for (std::size_t i = start; i < end; ++i) {
      stored += insert[i];
      if (insert[i] == '\'') ++i;
    }
    ASSERT_EQ(stored, statement) << value;
  }
}

}  // namespace
}  // namespace tarn::reports
