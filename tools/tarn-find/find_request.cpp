#include "tools/tarn-find/find_request.h"

#include <functional>
#include <map>
#include <optional>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "platform/paths.h"
#include "tools/catalogue/catalogue_sql.h"

namespace tarn::tools::find {

namespace {

using catalogue::UsageError;
using runtime::sqlLiteral;

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// A text column equal to a value: the servers compare without regard to case and trailing
// blanks, and the column's own index serves it.
std::string equals(const char* column, const std::string& value) {
  return std::string(column) + " = " + sqlLiteral(value);
}

std::string like(const char* expression, const std::string& glob) {
  return std::string(expression) + " LIKE " + sqlLiteral(catalogue::likePattern(glob));
}

// A predicate's condition from its value; raises UsageError for a value it cannot take.
using Builder = std::function<std::string(const std::string& value, runtime::Date now)>;

// A condition and whether it holds only for the files of a server or a drive.
struct Condition {
  std::string sql;
  bool fewPartitions = false;
};

// The server and drive a glob of the whole name starts with, as conditions the LIKE implies:
// \\FS01\D$\... is on FS01, on its drive D: (or a partition that is no drive, whose first
// folder may be called D$); X:\... is on a partition X:. Empty when the glob starts with a
// wildcard.
std::string impliedByPath(const std::string& glob, bool drive) {
  auto literalUpTo = [&](std::size_t from) -> std::optional<std::string> {
    const auto end = glob.find('\\', from);
    if (end == std::string::npos) return std::nullopt;
    const std::string part = glob.substr(from, end - from);
    if (part.empty() || part.find_first_of("*?") != std::string::npos) return std::nullopt;
    return part;
  };
  if (drive) {
    const auto partition = literalUpTo(0);
    return partition ? "Partition.PartitionName = " + sqlLiteral(*partition) : std::string();
  }
  if (glob.rfind("\\\\", 0) != 0) return {};
  const auto server = literalUpTo(2);
  if (!server) return {};
  std::string implied = "Partition.ComputerName = " + sqlLiteral(*server);
  const auto share = literalUpTo(3 + server->size());
  if (share && share->size() == 2 && share->back() == '$')
    implied += " AND (Partition.PartitionName = " + sqlLiteral(share->substr(0, 1) + ":") +
               " OR Partition.PartitionName NOT LIKE '%:')";
  return implied;
}

std::string ageOf(const char* column, const std::string& option, const std::string& value,
                  runtime::Date now) {
  const auto age = catalogue::parseAge(value);
  if (!age)
    throw UsageError(option + " " + quoted(value) +
                     ": not an age in days (N, +N for more than N days, -N for fewer)");
  return catalogue::ageCondition(column, *age, now);
}

const std::map<std::string, Builder>& predicates() {
  static const std::map<std::string, Builder> table = {
      {"-server",
       [](const std::string& v, runtime::Date) { return equals("Partition.ComputerName", v); }},
      {"-partition",
       [](const std::string& v, runtime::Date) {
         // D and D: name the same drive.
         const bool letter = v.size() == 1 && std::isalpha(static_cast<unsigned char>(v[0]));
         return equals("Partition.PartitionName", letter ? v + ":" : v);
       }},
      {"-path",
       [](const std::string& v, runtime::Date) {
         // X:\... is matched on the partition's own name, anything else through the server.
         const bool drive =
             v.size() >= 2 && v[1] == ':' && std::isalpha(static_cast<unsigned char>(v[0]));
         const std::string matched =
             like(drive ? catalogue::kDriveNameSql : catalogue::kUncNameSql, v);
         const std::string implied = impliedByPath(v, drive);
         return implied.empty() ? matched : implied + " AND " + matched;
       }},
      {"-name",
       [](const std::string& v, runtime::Date) { return like(catalogue::kFileNameSql, v); }},
      {"-ext",
       [](const std::string& v, runtime::Date) {
         if (v.empty() || v == ".") return std::string("FileSpec.Extension IS NULL");
         return equals("FileSpec.Extension", v.front() == '.' ? v : "." + v);
       }},
      {"-owner", [](const std::string& v, runtime::Date) { return equals("FileSpec.Owner", v); }},
      {"-domain",
       [](const std::string& v, runtime::Date) { return equals("FileSpec.OwnerDomain", v); }},
      {"-size",
       [](const std::string& v, runtime::Date) {
         const auto size = catalogue::parseSize(v);
         if (!size)
           throw UsageError("-size " + quoted(v) +
                            ": not a size ([+-]N with c, k, M, G or T, such as +100M)");
         return catalogue::sizeCondition("FileSpec.Size", *size);
       }},
      {"-mtime", [](const std::string& v,
                    runtime::Date now) { return ageOf("FileSpec.WriteTime", "-mtime", v, now); }},
      {"-atime", [](const std::string& v,
                    runtime::Date now) { return ageOf("FileSpec.AccessTime", "-atime", v, now); }},
      {"-ctime",
       [](const std::string& v, runtime::Date now) {
         return ageOf("FileSpec.CreationTime", "-ctime", v, now);
       }},
      {"-newer",
       [](const std::string& v, runtime::Date) {
         const auto date = catalogue::parseUserDate(v);
         if (!date)
           throw UsageError("-newer " + quoted(v) +
                            ": not a date (yyyy-mm-dd or mm/dd/yyyy, optionally hh:mm[:ss])");
         return catalogue::newerCondition("FileSpec.WriteTime", *date);
       }},
  };
  return table;
}

const std::map<std::string, std::string>& sortFields() {
  static const std::map<std::string, std::string> table = {
      {"name", catalogue::kUncNameSql}, {"path", catalogue::kUncNameSql},
      {"size", "FileSpec.Size"},        {"mtime", "FileSpec.WriteTime"},
      {"atime", "FileSpec.AccessTime"}, {"ctime", "FileSpec.CreationTime"},
      {"owner", "FileSpec.Owner"},      {"server", "Partition.ComputerName"},
      {"ext", "FileSpec.Extension"},
  };
  return table;
}

// The expression's tokens, read by recursive descent: OR binds loosest, then AND (also between
// two terms side by side), then NOT.
class ExpressionParser {
 public:
  ExpressionParser(const std::vector<std::string>& tokens, runtime::Date now)
      : tokens_(tokens), now_(now) {}

  Condition parse() {
    if (tokens_.empty()) return {};
    Condition condition = orList();
    if (at_ < tokens_.size()) {
      // Only a ) that opens nothing can stop the lists above before the end.
      throw UsageError("unbalanced parenthesis: " + quoted(tokens_[at_]) + " closes nothing");
    }
    return condition;
  }

 private:
  bool peek(std::initializer_list<const char*> words) const {
    if (at_ >= tokens_.size()) return false;
    for (const char* w : words)
      if (tokens_[at_] == w) return true;
    return false;
  }

  // Alternatives narrow the files to a few partitions only when there is one of them.
  Condition orList() {
    Condition left = andList();
    while (peek({"-or", "-o"})) {
      const std::string op = tokens_[at_++];
      if (at_ >= tokens_.size() || peek({")", "-or", "-o", "-and", "-a"}))
        throw UsageError(quoted(op) + " needs an expression after it");
      left = {left.sql + " OR " + andList().sql, false};
    }
    return left;
  }

  // Terms that must all hold narrow them when one of them does.
  Condition andList() {
    Condition left = unary();
    while (at_ < tokens_.size() && !peek({"-or", "-o", ")"})) {
      if (peek({"-and", "-a"})) {
        const std::string op = tokens_[at_++];
        if (at_ >= tokens_.size() || peek({")", "-or", "-o", "-and", "-a"}))
          throw UsageError(quoted(op) + " needs an expression after it");
      }
      const Condition right = unary();
      left = {left.sql + " AND " + right.sql, left.fewPartitions || right.fewPartitions};
    }
    return left;
  }

  Condition unary() {
    if (at_ >= tokens_.size()) throw UsageError("the expression ends too early");
    const std::string& token = tokens_[at_];
    if (token == "-not" || token == "!") {
      ++at_;
      if (at_ >= tokens_.size()) throw UsageError(quoted(token) + " needs an expression after it");
      // A file whose column is NULL (no extension, no owner) does not match the condition, so
      // it matches its negation: NOT alone would leave such a file out of both.
      return {"CASE WHEN " + unary().sql + " THEN 1 ELSE 0 END = 0", false};
    }
    if (token == "(") {
      ++at_;
      if (peek({")"})) throw UsageError("empty parentheses: '(' ')'");
      Condition inner = orList();
      if (!peek({")"})) throw UsageError("unbalanced parenthesis: '(' is never closed");
      ++at_;
      return {"(" + inner.sql + ")", inner.fewPartitions};
    }
    if (token == ")") throw UsageError("unbalanced parenthesis: ')' closes nothing");
    if (token == "-and" || token == "-a" || token == "-or" || token == "-o")
      throw UsageError(quoted(token) + " needs an expression before it");
    const auto& table = predicates();
    const auto it = table.find(token);
    if (it == table.end()) throw UsageError("unknown predicate " + quoted(token));
    if (at_ + 1 >= tokens_.size()) throw UsageError(token + " needs a value");
    const std::string& value = tokens_[at_ + 1];
    at_ += 2;
    // Each condition stands in parentheses of its own, so no value's text can bind to its
    // neighbours (the values are quoted literals anyway).
    const std::string sql = "(" + it->second(value, now_) + ")";
    // A server's files are few enough to be found through their partitions' index; a drive
    // letter is on every server, so its files are read like any others.
    return {sql, token == "-server" ||
                     (token == "-path" && sql.rfind("(Partition.ComputerName", 0) == 0)};
  }

  const std::vector<std::string>& tokens_;
  runtime::Date now_;
  std::size_t at_ = 0;
};

std::string destinationFolder(const std::string& value) {
  if (value.empty()) throw UsageError("--destination needs a folder");
  try {
    const auto resolved = platform::resolveCatalogueName(value, platform::PathRoots{});
    if (resolved.isServer) throw runtime::RuntimeError(runtime::err::kBadFileNameOrNumber, "");
  } catch (const runtime::RuntimeError&) {
    throw UsageError("--destination " + quoted(value) +
                     ": not a catalogue name (X:\\folder or \\\\SERVER\\SHARE\\folder)");
  }
  if (value.find('"') != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
    throw UsageError("--destination " + quoted(value) +
                     ": a Windows name holds no quote or line end");
  return value.back() == '\\' ? value : value + "\\";
}

}  // namespace

FindRequest parseFindRequest(const std::vector<std::string>& args, runtime::Date now) {
  FindRequest request;
  std::vector<std::string> expression;
  bool formGiven = false;
  auto setForm = [&](OutputForm form, const std::string& arg) {
    if (formGiven && request.form != form)
      throw UsageError(arg + ": only one of -0, --json, -ls and --list may be given");
    formGiven = true;
    request.form = form;
  };
  auto valueOf = [&](std::size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    return args[++i];
  };
  bool destinationGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-help" || arg == "-h") {
      request.help = true;
      return request;
    } else if (arg == "--dsn") {
      request.connection = valueOf(i);
    } else if (arg == "-0" || arg == "-print0") {
      setForm(OutputForm::NullSeparated, arg);
    } else if (arg == "--json") {
      setForm(OutputForm::Json, arg);
    } else if (arg == "-ls") {
      setForm(OutputForm::Long, arg);
    } else if (arg == "--list") {
      setForm(OutputForm::List, arg);
      request.listFile = valueOf(i);
      if (request.listFile.empty()) throw UsageError("--list needs a file name");
    } else if (arg == "--destination") {
      request.destination = destinationFolder(valueOf(i));
      destinationGiven = true;
    } else if (arg == "--keep-structure") {
      request.keepStructure = true;
    } else if (arg == "-limit") {
      const std::string& v = valueOf(i);
      request.limit = catalogue::wholeNumber(v);
      if (!request.limit) throw UsageError("-limit " + quoted(v) + ": not a whole number");
    } else if (arg == "-sort") {
      std::string field = valueOf(i);
      const bool descending = !field.empty() && field.front() == '-';
      if (descending) field.erase(0, 1);
      const auto it = sortFields().find(field);
      if (it == sortFields().end())
        throw UsageError("-sort " + quoted(args[i]) +
                         ": not a field (name, path, size, mtime, atime, ctime, owner, server, "
                         "ext; -FIELD for the largest first)");
      request.orderBy += std::string(request.orderBy.empty() ? "" : ", ") + it->second +
                         (descending ? " DESC" : "");
    } else {
      expression.push_back(arg);
      // A predicate's value is the predicate's, whatever it looks like (-name -x).
      if (predicates().count(arg) && i + 1 < args.size()) expression.push_back(args[++i]);
    }
  }
  if (request.form == OutputForm::List && !destinationGiven)
    throw UsageError("--list needs --destination FOLDER: where the listed files are to go");
  if (request.form != OutputForm::List && (destinationGiven || request.keepStructure))
    throw UsageError(std::string(destinationGiven ? "--destination" : "--keep-structure") +
                     " goes with --list FILE");
  const Condition condition = ExpressionParser(expression, now).parse();
  request.where = condition.sql;
  request.fewPartitions = condition.fewPartitions;
  return request;
}

std::string findStatement(const FindRequest& request) {
  std::string sql = "SELECT ";
  if (request.limit) sql += "TOP " + std::to_string(*request.limit) + " ";
  sql +=
      "Partition.ComputerName, Partition.PartitionName, FileSpec.DirName, FileSpec.FileName, "
      "FileSpec.Extension";
  if (request.form == OutputForm::Json || request.form == OutputForm::Long)
    sql +=
        ", FileSpec.Size, FileSpec.Owner, FileSpec.OwnerDomain, FileSpec.WriteTime, "
        "FileSpec.AccessTime, FileSpec.CreationTime";
  sql += catalogue::fromClause(request.fewPartitions);
  if (!request.where.empty()) sql += " WHERE " + request.where;
  if (!request.orderBy.empty()) sql += " ORDER BY " + request.orderBy;
  return sql;
}

}  // namespace tarn::tools::find
