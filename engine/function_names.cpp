/*
 * Turns a built-in function's name into the SQLite function that runs it, by one fixed table that
 * is built on the first call; QueryParser::functionCall accepts a name as soon as it is listed
 * here, so its target must exist on the connection.
 */
#include "engine/function_names.h"

#include <string>
#include <unordered_map>

namespace tarn::ado::embedded {

std::string_view sqliteFunctionOf(std::string_view lowerName) {
  static const std::unordered_map<std::string_view, std::string_view> kMap = {
      {"getdate", "tsql_getdate"},
      {"newid", "tsql_newid"},
      {"len", "tsql_len"},
      {"left", "tsql_left"},
      {"right", "tsql_right"},
      {"avg", "tsql_avg"},
      {"isnull", "ifnull"},
      {"charindex", "tsql_charindex"},
      {"substring", "substr"},
      {"isdate", "tsql_isdate"},
      {"dateadd", "tsql_dateadd"},
      {"replicate", "tsql_replicate"},
      {"space", "tsql_space"},
      {"reverse", "tsql_reverse"},
      {"datediff", "tsql_datediff"},
      {"object_id", "tsql_object_id"},
      {"objectproperty", "tsql_objectproperty"},
      {"serverproperty", "tsql_serverproperty"},
      // SQLite's own, under the same name.
      {"rtrim", "rtrim"},
      {"ltrim", "ltrim"},
      {"upper", "upper"},
      {"lower", "lower"},
      {"replace", "replace"},
      {"abs", "abs"},
      {"coalesce", "coalesce"},
      {"nullif", "nullif"},
      {"round", "round"},
      {"count", "count"},
      {"sum", "sum"},
      {"min", "min"},
      {"max", "max"}};
  // The match is exact, so callers pass lower case, as functionCall does. An empty result can
  // stand for "none" because no entry maps to an empty name.
  auto it = kMap.find(lowerName);
  return it == kMap.end() ? std::string_view() : it->second;
}

}  // namespace tarn::ado::embedded
