/*
 * Writes a Variant as a JSON object holding a "type" name and, for kinds that carry one, a
 * "value". There are two routes: jsonValue builds a tree, while appendJsonValue appends the text
 * straight to a string. The direct route goes back to the tree for arrays, for text that is not
 * valid UTF-8 and for doubles it does not write itself. Both spell out the type names and value
 * forms, so a change to one needs the same change in the other.
 */
#include "common/runtime/value_json.h"

#include <charconv>
#include <cmath>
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

// For kinds without a value: the "value" key is left out altogether, not written as null.
Json bare(const char* type) {
  Json out = Json::object();
  out["type"] = type;
  return out;
}

// The shortest decimal form of the float read back as a double: 0.1f is written 0.1, not
// 0.100000001490116.
double shortest(float f) {
  char buffer[32];
  // Without a precision, to_chars writes the fewest digits that read back as the same float. It
  // adds no terminator, so result.ptr marks the end.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
  // Starts as the plain widening, which from_chars leaves in place if it cannot read the text.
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

// The double as the tree writes it: a whole number below 10^15 as its digits and ".0", anything
// else through the tree's own number writer.
void appendDouble(std::string& out, double value) {
  // Zero is left to the tree's writer because the integer cast would lose the sign of -0.0. NaN
  // fails the comparison with trunc and infinity fails the limit, so neither reaches the cast,
  // where it would be undefined. 42.0 becomes "42" and then ".0".
  if (value != 0 && value == std::trunc(value) && std::fabs(value) < 1e15) {
    char buffer[24];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    out.append(buffer, result.ptr);
    out += ".0";
    return;
  }
  out += Json(value).dump();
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
      // Each element becomes a typed object of its own, in array order, and nested arrays recurse.
      // An empty array gives an empty list.
      for (const Variant& item : value.as<VariantArray>()) items.push_back(jsonValue(item));
      return typed("array", std::move(items));
    }
  }
  return bare("empty");
}

std::string jsonText(const Json& json) {
  // Compact, on one line, with non-ASCII characters left as UTF-8. The replace handler substitutes
  // U+FFFD for bad bytes, where the default handler would throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// True when `text` is valid UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view text) {
  // Read as unsigned, since plain char may be signed and bytes from 0x80 up would then compare as
  // negative.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int more;
    unsigned lowest;
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation bytes, so
    // none of them may lead.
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
    // The lead byte counts in end - p, so a three-byte character with only two bytes left gives 2
    // <= 2 and fails before anything past the end is read.
    if (end - p <= more) return false;
    // The mask keeps the lead's payload bits: five, four or three for one, two or three following
    // bytes. E2 82 AC gives 2, then 130, then 8364, which is U+20AC.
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

// Fills from the right and pads with zeros: 7 at width 2 gives "07". Value must not be negative,
// digits beyond the width are dropped, and no terminator is written.
void putDigits(char* to, int value, int width) {
  for (int k = width - 1; k >= 0; --k) {
    to[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void appendNumber(std::string& out, auto number) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

// Leaves the object open: the caller must add the value and the closing brace. The type is not
// escaped, so it must be a plain name.
void appendTyped(std::string& out, std::string_view type) {
  out += R"({"type":")";
  out += type;
  out += R"(","value":)";
}

}  // namespace

void appendDateTime(std::string& out, Date date, char between) {
  const DateParts p = splitDate(date);
  if (p.year < 0 || p.year > 9999) {
    std::string text = isoDate(date);
    text[10] = between;
    out += text;
    return;
  }
  // Ten characters of date, the separator and eight of time, with no terminator; the append below
  // therefore passes the size.
  char text[19];
  putDigits(text, p.year, 4);
  text[4] = '-';
  putDigits(text + 5, p.month, 2);
  text[7] = '-';
  putDigits(text + 8, p.day, 2);
  text[10] = between;
  putDigits(text + 11, p.hour, 2);
  text[13] = ':';
  putDigits(text + 14, p.minute, 2);
  text[16] = ':';
  putDigits(text + 17, p.second, 2);
  out.append(text, sizeof text);
}

void appendJsonString(std::string& out, std::string_view text) {
  // Checked over the whole text first, so the loop below can copy bytes from 0x80 up unchanged.
  if (!validUtf8(text)) {
    // Bad bytes are repaired exactly as the tree writer repairs them.
    out += jsonText(Json(std::string(text)));
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Everything before this index is already written. Ordinary characters are only passed over,
  // then copied as one run when an escape or the end is reached.
  std::size_t done = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + done, i - done);
    done = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  out.append(text.data() + done, text.size() - done);
  out += '"';
}

// Kinds that break out of the switch still need the closing brace added at the end; those that
// return have already written a complete object.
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
      appendDateTime(out, value.as<Date>(), 'T');
      out += '"';
      break;
    case Kind::Bytes:
      appendTyped(out, "bytes");
      out += '"';
      out += hexText(value.as<Bytes>());
      out += '"';
      break;
    case Kind::Double:
      appendTyped(out, "double");
      appendDouble(out, value.as<double>());
      break;
    case Kind::Single:
      appendTyped(out, "single");
      appendDouble(out, shortest(value.as<float>()));
      break;
    case Kind::Array:
      // The tree's text includes its own closing brace, so this case must return, not break.
      out += jsonText(jsonValue(value));
      return;
  }
  out += '}';
}

}  // namespace tarn::runtime
