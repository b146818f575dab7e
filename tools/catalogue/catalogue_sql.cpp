#include "tools/catalogue/catalogue_sql.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/runtime/conversions.h"

namespace tarn::catalogue {

const char* const kUncNameSql =
    "'\\\\' + RTRIM(Partition.ComputerName) + '\\' + CASE WHEN Partition.PartitionName LIKE '%:' "
    "THEN LEFT(Partition.PartitionName, 1) + '$' ELSE '' END + FileSpec.DirName + "
    "FileSpec.FileName + ISNULL(FileSpec.Extension, '')";
const char* const kDriveNameSql =
    "Partition.PartitionName + FileSpec.DirName + FileSpec.FileName + "
    "ISNULL(FileSpec.Extension, '')";
const char* const kFileNameSql = "FileSpec.FileName + ISNULL(FileSpec.Extension, '')";

std::string fromClause(bool fewPartitions) {
  return fewPartitions
             ? " FROM Partition INNER JOIN FileSpec ON Partition.PartitionId = FileSpec.PartitionId"
             : " FROM Partition INNER JOIN FileSpec ON Partition.PartitionId = "
               "+FileSpec.PartitionId";
}

std::string uncName(std::string_view computer, std::string_view partition, std::string_view dir,
                    std::string_view file, const runtime::Variant& extension,
                    std::string_view missingExtension) {
  while (!computer.empty() && computer.back() == ' ') computer.remove_suffix(1);
  std::string name;
  name.reserve(computer.size() + dir.size() + file.size() + 16);
  name += "\\\\";
  name += computer;
  name += '\\';
  if (!partition.empty() && partition.back() == ':') {
    name += partition.front();
    name += '$';
  }
  name += dir;
  name += file;
  if (const auto* text = extension.getIf<std::string>())
    name += *text;
  else
    name += missingExtension;
  return name;
}

std::string likePattern(std::string_view glob) {
  std::string pattern;
  pattern.reserve(glob.size() + 8);
  for (const char c : glob) {
    switch (c) {
      case '*':
        pattern += '%';
        break;
      case '?':
        pattern += '_';
        break;
      case '[':
        pattern += "[[]";
        break;
      case '%':
        pattern += "[%]";
        break;
      case '_':
        pattern += "[_]";
        break;
      default:
        pattern += c;
    }
  }
  return pattern;
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

namespace {

char signOf(std::string_view& text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const char sign = text.front();
    text.remove_prefix(1);
    return sign;
  }
  return 0;
}

// A whole number too large for any catalogue is still a number: past `limit` it stands as
// `limit` (a size or an age beyond every stored one). Nothing when the text is no number.
std::optional<std::int64_t> boundedNumber(std::string_view text, std::int64_t limit) {
  if (const auto n = wholeNumber(text)) return std::min(*n, limit);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return limit;
}

}  // namespace

std::optional<SizeTest> parseSize(std::string_view text) {
  SizeTest test;
  test.sign = signOf(text);
  if (!text.empty()) {
    constexpr std::int64_t k = 1024;
    switch (text.back()) {
      case 'c':
        test.unitBytes = 1;
        break;
      case 'k':
        test.unitBytes = k;
        break;
      case 'M':
        test.unitBytes = k * k;
        break;
      case 'G':
        test.unitBytes = k * k * k;
        break;
      case 'T':
        test.unitBytes = k * k * k * k;
        break;
      default:
        test.unitBytes = 0;
    }
    if (test.unitBytes != 0)
      text.remove_suffix(1);
    else
      test.unitBytes = 1;
  }
  // Past 2^62 bytes nothing is stored: a larger size counts as one unit more than that, so the
  // products below stay in range and +N finds nothing, -N everything.
  const auto units = boundedNumber(text, (std::int64_t{1} << 62) / test.unitBytes + 1);
  if (!units) return std::nullopt;
  test.units = *units;
  return test;
}

std::string sizeCondition(std::string_view column, const SizeTest& test) {
  const std::string c(column);
  const std::int64_t bytes = test.units * test.unitBytes;
  if (test.sign == '+') return c + " > " + std::to_string(bytes);
  // Rounded up to whole units, less than N units is at most N-1 of them.
  if (test.sign == '-') return c + " <= " + std::to_string(bytes - test.unitBytes);
  if (test.unitBytes == 1) return c + " = " + std::to_string(bytes);
  // Rounded up to whole units, the size is N: more than N-1 units, at most N.
  if (test.units == 0) return c + " = 0";
  return "(" + c + " > " + std::to_string(bytes - test.unitBytes) + " AND " + c +
         " <= " + std::to_string(bytes) + ")";
}

std::optional<AgeTest> parseAge(std::string_view text) {
  AgeTest test;
  test.sign = signOf(text);
  // Past 3 000 000 days (before the calendar of either server) every age reads alike.
  const auto days = boundedNumber(text, 3000000);
  if (!days) return std::nullopt;
  test.days = *days;
  return test;
}

namespace {

// The first day a datetime column holds on SQL Server (1 January 1753): a boundary before it is
// no date the server takes (the statement would fail), and no stored time lies before it.
bool beforeStoredTimes(runtime::Date date) {
  static const double firstDay = runtime::makeDate(runtime::DateParts{1753, 1, 1, 0, 0, 0}).serial;
  // A serial's whole part is its day (its fraction the time, counted forward also before 1900).
  return std::trunc(date.serial) < firstDay;
}

// `days` whole days before `now`, at the same time of day. Before 30 December 1899 a serial is
// the day, negative, with the time as its fraction's magnitude, so days are not simply taken
// off.
runtime::Date daysBefore(runtime::Date now, std::int64_t days) {
  const double day = std::floor(now.serial);
  const double time = now.serial - day;  // now is after 1899
  const double target = day - static_cast<double>(days);
  return runtime::Date{target >= 0 ? target + time : target - time};
}

}  // namespace

std::string ageCondition(std::string_view column, const AgeTest& test, runtime::Date now) {
  const std::string c(column);
  // The moment `days` before now, or nothing when it is before any stored time.
  auto before = [&](std::int64_t days) -> std::optional<std::string> {
    const runtime::Date date = daysBefore(now, days);
    if (beforeStoredTimes(date)) return std::nullopt;
    return sqlDate(date);
  };
  // An age of N whole days: written at least N and less than N+1 days ago.
  if (test.sign == '+') {
    const auto limit = before(test.days + 1);
    return limit ? c + " <= " + *limit : std::string("1 = 0");
  }
  if (test.sign == '-') {
    const auto limit = before(test.days);
    return limit ? c + " > " + *limit : c + " IS NOT NULL";
  }
  const auto older = before(test.days + 1), newer = before(test.days);
  if (!newer) return "1 = 0";
  if (!older) return c + " <= " + *newer;
  return "(" + c + " > " + *older + " AND " + c + " <= " + *newer + ")";
}

std::string newerCondition(std::string_view column, runtime::Date date) {
  const std::string c(column);
  if (beforeStoredTimes(date)) return c + " IS NOT NULL";
  return c + " > " + sqlDate(date);
}

std::optional<runtime::Date> parseUserDate(std::string_view text) {
  // A time alone is no date to compare with.
  if (text.find_first_of("-/") == std::string_view::npos) return std::nullopt;
  if (text.front() == '-' || text.front() == '+') return std::nullopt;
  return runtime::parseDate(text);
}

std::string sqlDate(runtime::Date date) {
  const runtime::DateParts p = runtime::splitDate(date);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day,
                p.hour, p.minute, p.second);
  return runtime::sqlLiteral(buffer);
}

std::string humanSize(double bytes) {
  if (bytes < 1024) return std::to_string(static_cast<std::int64_t>(bytes));
  static const char units[] = "KMGTPE";
  int unit = -1;
  do {
    bytes /= 1024;
    ++unit;
  } while (bytes >= 1024 && unit < 5);
  char buffer[32];
  // Rounded up, as du does: a size is never shown smaller than it is.
  if (bytes < 10)
    std::snprintf(buffer, sizeof buffer, "%.1f%c", std::ceil(bytes * 10) / 10, units[unit]);
  else
    std::snprintf(buffer, sizeof buffer, "%.0f%c", std::ceil(bytes), units[unit]);
  return buffer;
}

}  // namespace tarn::catalogue
