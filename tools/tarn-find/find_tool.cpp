// tarn-find's run: the request is read and checked, the catalogue opened, the one SELECT run, and
// each row written as it is read, to standard output or to a new list file.
#include "tools/tarn-find/find_tool.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unordered_set>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "common/runtime/value_json.h"
#include "platform/clock.h"
#include "tools/catalogue/catalogue_sql.h"
#include "tools/catalogue/tool_output.h"
#include "tools/tarn-find/find_request.h"
#include "tools/tarn-find/list_file.h"

namespace tarn::tools::find {

extern const char* const kFindHelp;

namespace {

using runtime::Variant;

const std::string& textOf(const Variant& v) {
  static const std::string none;
  const auto* text = v.getIf<std::string>();
  return text ? *text : none;
}

// A row's catalogue name, as printed (no blank for a missing extension).
std::string nameOf(const std::vector<Variant>& row, std::string_view missingExtension = "") {
  return catalogue::uncName(textOf(row[0]), textOf(row[1]), textOf(row[2]), textOf(row[3]), row[4],
                            missingExtension);
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void appendDate(std::string& out, const Variant& v, char between) {
  if (const auto* d = v.getIf<runtime::Date>()) {
    runtime::appendDateTime(out, *d, between);
  } else {
    out += between == 'T' ? "null" : "-";
  }
}

void appendSize(std::string& out, const Variant& v) {
  char buffer[32];
  const double size = v.isNull() ? 0 : runtime::toDouble(v);
  std::snprintf(buffer, sizeof buffer, "%.0f", size);
  out += buffer;
}

void appendJsonText(std::string& out, const Variant& v) {
  if (v.isNull())
    out += "null";
  else
    runtime::appendJsonString(out, trimmed(runtime::toText(v)));
}

void appendJson(std::string& out, const std::vector<Variant>& row) {
  out += "{\"name\":";
  runtime::appendJsonString(out, nameOf(row));
  out += ",\"server\":";
  appendJsonText(out, row[0]);
  out += ",\"partition\":";
  appendJsonText(out, row[1]);
  out += ",\"size\":";
  appendSize(out, row[5]);
  out += ",\"owner\":";
  appendJsonText(out, row[6]);
  out += ",\"domain\":";
  appendJsonText(out, row[7]);
  const char* keys[] = {",\"mtime\":", ",\"atime\":", ",\"ctime\":"};
  for (int i = 0; i < 3; ++i) {
    out += keys[i];
    if (row[8 + i].isNull()) {
      out += "null";
    } else {
      out += '"';
      appendDate(out, row[8 + i], 'T');
      out += '"';
    }
  }
  out += "}\n";
}

void appendLong(std::string& out, const std::vector<Variant>& row) {
  std::string size;
  appendSize(size, row[5]);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%14s ", size.c_str());
  out += buffer;
  std::string owner = row[6].isNull() ? "-" : trimmed(runtime::toText(row[6]));
  if (!row[7].isNull()) owner = trimmed(runtime::toText(row[7])) + "\\" + owner;
  std::snprintf(buffer, sizeof buffer, "%-20s", owner.c_str());
  out += owner.size() >= 20 ? owner : buffer;
  for (int i = 0; i < 3; ++i) {
    out += ' ';
    appendDate(out, row[8 + i], ' ');
  }
  out += ' ';
  out += nameOf(row);
  out += '\n';
}

// Where a listed file goes: the folder, then (keeping the structure) its folders below the
// partition, then its name, exactly as a policy's list writes it.
std::string destinationOf(const FindRequest& request, const std::vector<Variant>& row) {
  std::string to = request.destination;
  if (request.keepStructure) {
    std::string_view dir = textOf(row[2]);
    if (!dir.empty() && dir.front() == '\\') dir.remove_prefix(1);
    to += dir;
  }
  to += textOf(row[3]);
  if (const auto* ext = row[4].getIf<std::string>())
    to += *ext;
  else
    to += ' ';
  return to;
}

// Two lines with one destination would have the second move replace the first file, whose
// source is gone by then: the key a destination is known by on a Windows server (case and
// trailing blanks aside).
std::uint64_t destinationKey(const std::string& destination) {
  return std::hash<std::string>{}(runtime::toLowerAscii(trimmed(destination)));
}

bool listable(const std::string& name) {
  for (const char c : name)
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string absoluteList(const std::string& name) {
  std::error_code failed;
  auto absolute = std::filesystem::absolute(name, failed);
  return failed ? name : absolute.lexically_normal().string();
}

int writeList(const FindRequest& request, ado::Results& results, std::ostream& out,
              std::ostream& err) {
  ListFile list(absoluteList(request.listFile));
  std::unordered_set<std::uint64_t> destinations;
  std::vector<Variant> row;
  std::string line;
  std::int64_t files = 0;
  while (results.fetch(row)) {
    const std::string to = destinationOf(request, row);
    const std::string from = nameOf(row, " ");
    // The catalogue's names come from scan data: a quote or a line end in one would make the
    // line say something else to the passes (another source, another destination). The source
    // holds the server's name and every folder even when the destination does not.
    if (!listable(from) || !listable(to)) {
      err << "tarn-find: the name of " << nameOf(row)
          << " holds a quote or a control character, which a list line cannot carry; nothing "
             "was written\n";
      return 1;
    }
    if (!destinations.insert(destinationKey(to)).second) {
      err << "tarn-find: two files would go to " << trimmed(to) << " (the second is " << nameOf(row)
          << ")" << (request.keepStructure ? "" : "; --keep-structure keeps their folders apart")
          << "; nothing was written\n";
      return 1;
    }
    line.clear();
    line += '"';
    line += from;
    line += "\",\"";
    line += to;
    line += "\"\r\n";
    list.write(line);
    ++files;
  }
  list.commit();
  catalogue::ToolOutput output(out);
  output.text() = std::to_string(files) + (files == 1 ? " file" : " files") + " listed in " +
                  list.path() + "\n";
  output.flush();
  return 0;
}

int printRows(const FindRequest& request, ado::Results& results, std::ostream& out) {
  catalogue::ToolOutput output(out);
  std::vector<Variant> row;
  while (results.fetch(row)) {
    std::string& text = output.text();
    switch (request.form) {
      case OutputForm::Names:
        text += nameOf(row);
        text += '\n';
        break;
      case OutputForm::NullSeparated:
        text += nameOf(row);
        text += '\0';
        break;
      case OutputForm::Json:
        appendJson(text, row);
        break;
      case OutputForm::Long:
        appendLong(text, row);
        break;
      case OutputForm::List:
        break;
    }
    output.rowDone();
  }
  output.flush();
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FindRequest request;
  try {
    request = parseFindRequest(args, platform::clock().now());
  } catch (const catalogue::UsageError& e) {
    err << "tarn-find: " << e.what() << "\nTry 'tarn-find --help'.\n";
    return 2;
  }
  if (request.help) {
    catalogue::ToolOutput output(out);
    output.text() = kFindHelp;
    try {
      output.flush();
    } catch (const catalogue::OutputFailed& e) {
      err << "tarn-find: cannot write the output: " << catalogue::errorName(e.error) << "\n";
      return 1;
    }
    return 0;
  }
  ado::Connection connection;
  try {
    connection.setCommandTimeout(0);
    connection.Open(request.connection);
  } catch (const runtime::RuntimeError& e) {
    err << "tarn-find: cannot open the catalogue \"" << request.connection
        << "\": " << runtime::errorText(e) << "\n";
    return 1;
  }
  int status = 0;
  try {
    auto results = connection.session().execute(findStatement(request));
    status = request.form == OutputForm::List ? writeList(request, *results, out, err)
                                              : printRows(request, *results, out);
  } catch (const catalogue::OutputFailed& e) {
    err << "tarn-find: cannot write the output: " << catalogue::errorName(e.error) << "\n";
    status = 1;
  } catch (const ListFailed& e) {
    err << "tarn-find: " << e.what() << "\n";
    status = 1;
  } catch (const runtime::RuntimeError& e) {
    err << "tarn-find: the catalogue failed: " << runtime::errorText(e) << "\n";
    status = 1;
  }
  runtime::passOver([&] { connection.Close(); });
  return status;
}

}  // namespace tarn::tools::find
