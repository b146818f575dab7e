#include "common/runtime/value_json.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "common/runtime/conversions.h"

namespace tarn::runtime {

namespace {

Json typed(const char* type, Json value) {
  Json out = Json::object();
  out["type"] = type;
  out["value"] = std::move(value);
  return out;
}

Json bare(const char* type) {
  Json out = Json::object();
  out["type"] = type;
  return out;
}

// The shortest decimal form of the float read back as a double: 0.1f is written 0.1, not
// 0.100000001490116.
double shortest(float f) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
  double d = f;
  std::from_chars(buffer, result.ptr, d);
  return d;
}

std::string isoDate(Date date) {
  const DateParts p = splitDate(date);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day,
                p.hour, p.minute, p.second);
  return buffer;
}

}  // namespace

Json jsonValue(const Variant& value) {
  switch (value.kind()) {
    case Kind::Empty:
      return bare("empty");
    case Kind::Null:
      return bare("null");
    case Kind::Object:
      return bare("object");
    case Kind::Text:
      return typed("text", value.as<std::string>());
    case Kind::Integer:
      return typed("integer", value.as<std::int16_t>());
    case Kind::Long:
      return typed("long", value.as<std::int32_t>());
    case Kind::Single:
      return typed("single", shortest(value.as<float>()));
    case Kind::Double:
      return typed("double", value.as<double>());
    case Kind::Boolean:
      return typed("boolean", value.as<bool>());
    case Kind::Date:
      return typed("date", isoDate(value.as<Date>()));
    case Kind::Bytes:
      return typed("bytes", hexText(value.as<Bytes>()));
    case Kind::Array: {
      Json items = Json::array();
      for (const Variant& item : value.as<VariantArray>()) items.push_back(jsonValue(item));
      return typed("array", std::move(items));
    }
  }
  return bare("empty");
}

std::string jsonText(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarn::runtime
