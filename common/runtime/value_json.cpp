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

namespace {

// True when `text` can be written between quotes as it is: valid UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF) with no control character, quote or backslash.
bool writesAsItIs(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++p;
      continue;
    }
    int more;
    unsigned lowest;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      lowest = 0x10000;
    } else {
      return false;
    }
    if (end - p <= more) return false;
    unsigned code = c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[k] & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += more + 1;
  }
  return true;
}

void appendNumber(std::string& out, auto number) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void appendTyped(std::string& out, std::string_view type) {
  out += R"({"type":")";
  out += type;
  out += R"(","value":)";
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  if (!writesAsItIs(text)) {
    // Escapes and repairs of bad bytes: exactly as the tree writes them.
    out += jsonText(Json(std::string(text)));
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  out += text;
  out += '"';
}

void appendJsonValue(std::string& out, const Variant& value) {
  switch (value.kind()) {
    case Kind::Empty:
      out += R"({"type":"empty"})";
      return;
    case Kind::Null:
      out += R"({"type":"null"})";
      return;
    case Kind::Object:
      out += R"({"type":"object"})";
      return;
    case Kind::Text:
      appendTyped(out, "text");
      appendJsonString(out, value.as<std::string>());
      break;
    case Kind::Integer:
      appendTyped(out, "integer");
      appendNumber(out, value.as<std::int16_t>());
      break;
    case Kind::Long:
      appendTyped(out, "long");
      appendNumber(out, value.as<std::int32_t>());
      break;
    case Kind::Boolean:
      appendTyped(out, "boolean");
      out += value.as<bool>() ? "true" : "false";
      break;
    case Kind::Date:
      appendTyped(out, "date");
      out += '"';
      out += isoDate(value.as<Date>());
      out += '"';
      break;
    case Kind::Bytes:
      appendTyped(out, "bytes");
      out += '"';
      out += hexText(value.as<Bytes>());
      out += '"';
      break;
    default:
      // Floating numbers and arrays: the tree's own number form.
      out += jsonText(jsonValue(value));
      return;
  }
  out += '}';
}

}  // namespace tarn::runtime
