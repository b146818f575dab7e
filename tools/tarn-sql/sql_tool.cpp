#include "tools/tarn-sql/sql_tool.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "common/runtime/value_json.h"

namespace tarn::tools {

using runtime::Json;

namespace {

using runtime::Kind;

constexpr const char* kUsage = "usage: tarn-sql [--json] CONNECTION-STRING (STATEMENT | -f FILE)\n";

constexpr const char* kHelp =
    "usage: tarn-sql [--json] CONNECTION-STRING STATEMENT\n"
    "       tarn-sql [--json] CONNECTION-STRING -f FILE      FILE - reads standard input\n"
    "\n"
    "Runs one statement, or a script split into batches at lines holding only GO, on a\n"
    "connection of the database layer. CONNECTION-STRING is one of:\n"
    "  Provider=TarnEmbedded;Data Source=FILE   the embedded engine on an existing FILE;\n"
    "                                           ;Create=True creates FILE when it is missing\n"
    "  DSN=NAME                                 the ODBC data source NAME (the file ODBCINI\n"
    "                                           names, else ~/.odbc.ini of the account, then\n"
    "                                           odbc.ini in ODBCSYSINI, normally /etc)\n"
    "  anything else                            an ODBC connection string\n"
    "\n"
    "Output: each result as a line of column names and a line per row, joined by tabs\n"
    "(NULL, 0x... for bytes, YYYY-MM-DD HH:MM:SS for dates, and \\t \\n \\r \\\\ for a tab,\n"
    "newline, carriage return or backslash inside a value); a statement that only changes rows\n"
    "prints (N rows affected). Rows are written as they are read.\n"
    "  --json   {\"results\": [{\"columns\": [...], \"rows\": [[V, ...]]}]}, each value as\n"
    "           {\"type\": T, \"value\": X}\n"
    "\n"
    "Exit status: 0 when every batch ran; 1 when one failed (the rest do not run; every message\n"
    "as Msg NUMBER: DESCRIPTION on standard error) or the script cannot be read; 2 for a bad\n"
    "command line.\n"
    "\n"
    "Example:\n"
    "  tarn-sql \"Provider=TarnEmbedded;Data Source=$HOME/tarn/catalogue.db;Create=True\" \\\n"
    "      -f catalogue/catalogue.sql\n";

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

struct Failure {
  std::vector<ado::ErrorRecord> records;
};

void printFailure(const Failure& f, std::ostream& err) {
  for (const auto& r : f.records) err << "Msg " << r.number << ": " << r.description << "\n";
}

}  // namespace

std::vector<std::string> splitBatches(std::string_view script) {
  std::vector<std::string> batches;
  std::string current;
  // A script saved by a Windows editor may open with a UTF-8 byte order mark.
  if (script.substr(0, 3) == "\xEF\xBB\xBF") script.remove_prefix(3);
  std::size_t pos = 0;
  while (pos <= script.size()) {
    std::size_t end = script.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = script.size();
    const std::string_view line = script.substr(pos, end - pos);
    if (runtime::equalsNoCase(trimmed(line), "GO")) {
      if (!blank(current)) batches.push_back(current);
      current.clear();
    } else {
      current.append(line);
      if (!last) current.push_back('\n');
    }
    if (last) break;
    pos = end + 1;
  }
  if (!blank(current)) batches.push_back(current);
  return batches;
}

std::string cellText(const runtime::Variant& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "NULL";
    case Kind::Empty:
      return "";
    case Kind::Bytes:
      return "0x" + runtime::hexText(value.as<runtime::Bytes>());
    case Kind::Date: {
      const runtime::DateParts p = runtime::splitDate(value.as<runtime::Date>());
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                    p.hour, p.minute, p.second);
      return buffer;
    }
    case Kind::Text:
      return escaped(value.as<std::string>());
    case Kind::Object:
      return "(object)";
    case Kind::Array:
      return "(array)";
    default:
      return escaped(runtime::toText(value));
  }
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kHelp;
    return 0;
  }
  bool json = false;
  std::vector<std::string> rest;
  for (const auto& a : args) {
    if (a == "--json" && rest.empty() && !json)
      json = true;
    else
      rest.push_back(a);
  }
  std::vector<std::string> batches;
  if (rest.size() == 2 && rest[1] != "-f") {
    batches.push_back(rest[1]);
  } else if (rest.size() == 3 && rest[1] == "-f") {
    std::stringstream text;
    if (rest[2] == "-") {
      text << std::cin.rdbuf();
    } else {
      std::ifstream in(rest[2], std::ios::binary);
      if (!in) {
        err << "tarn-sql: cannot read " << rest[2] << "\n";
        return 1;
      }
      text << in.rdbuf();
    }
    batches = splitBatches(text.str());
  } else {
    err << kUsage;
    return 2;
  }

  Json results = Json::array();
  int status = 0;
  ado::Connection connection;
  try {
    connection.setCommandTimeout(0);  // an administrator's statement may take as long as it takes
    connection.Open(rest[0]);
  } catch (const ado::DatabaseError& e) {
    printFailure({e.records()}, err);
    return 1;
  } catch (const runtime::RuntimeError& e) {
    printFailure({{ado::ErrorRecord{e.number(), e.description(), "", 0, ""}}}, err);
    return 1;
  }

  for (const auto& batch : batches) {
    try {
      std::unique_ptr<ado::Results> r = connection.session().execute(batch);
      do {
        if (r->hasRowset()) {
          const auto& columns = r->columns();
          Json names = Json::array();
          std::string header;
          for (std::size_t i = 0; i < columns.size(); ++i) {
            names.push_back(columns[i].name);
            if (i) header += '\t';
            header += escaped(columns[i].name);
          }
          if (!json) out << header << "\n";
          Json rows = Json::array();
          std::vector<runtime::Variant> row;
          while (r->fetch(row)) {
            if (json) {
              Json values = Json::array();
              for (const auto& v : row) values.push_back(runtime::jsonValue(v));
              rows.push_back(std::move(values));
            } else {
              std::string line;
              for (std::size_t i = 0; i < row.size(); ++i) {
                if (i) line += '\t';
                line += cellText(row[i]);
              }
              out << line << "\n";
            }
          }
          if (json) results.push_back({{"columns", std::move(names)}, {"rows", std::move(rows)}});
        } else if (r->rowsAffected() >= 0 && !json) {
          out << "(" << r->rowsAffected() << " rows affected)\n";
        }
      } while (r->nextResult());
    } catch (const ado::DatabaseError& e) {
      printFailure({e.records()}, err);
      status = 1;
      break;
    } catch (const runtime::RuntimeError& e) {
      printFailure({{ado::ErrorRecord{e.number(), e.description(), "", 0, ""}}}, err);
      status = 1;
      break;
    }
  }
  // What ran before a failure is still shown: those statements took effect.
  if (json) out << runtime::jsonText(Json{{"results", std::move(results)}}) << "\n";
  try {
    connection.Close();
  } catch (const runtime::RuntimeError& e) {
    printFailure({{ado::ErrorRecord{e.number(), e.description(), "", 0, ""}}}, err);
    status = 1;
  }
  out.flush();
  return status;
}

}  // namespace tarn::tools
