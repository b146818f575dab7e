#include "registry/guid_field.h"

#include <array>
#include <new>

#include "common/com/object.h"
#include "common/runtime/conversions.h"
#include "common/runtime/error.h"

namespace tarn::registry {

using runtime::Variant;
namespace err = runtime::err;

namespace {

// rs.Fields.Item(szFieldName).Value, every step by member name.
Variant fieldValue(const Variant& rs, const Variant& szFieldName) {
  const Variant fields = com::invoke(rs, "Fields", com::CallKind::PropertyGet, {});
  std::array<Variant, 1> index{szFieldName};
  const Variant field = com::invoke(fields, "Item", com::CallKind::Method, index);
  return com::invoke(field, "Value", com::CallKind::PropertyGet, {});
}

// The digits of one element: two for a value below 16, otherwise as many as it has (more than two
// only for an element that is not a byte).
void appendHex(std::string& out, std::uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (text.size() == 1) out += '0';
  out += text;
}

// An element of a variant array written the way the runtime's Hex writes it: rounded to a whole
// number, negative numbers in their two's complement (four digits for a 16-bit one).
void appendElementHex(std::string& out, const Variant& element) {
  if (element.isNull()) runtime::raise(err::kInvalidNull);
  if (const auto* small = element.getIf<std::int16_t>()) {
    appendHex(out, static_cast<std::uint16_t>(*small));
    return;
  }
  appendHex(out, static_cast<std::uint32_t>(runtime::toLong(element)));
}

// A Null value is the one the runtime reports as such; anything else that is not the array the
// copy wants is a type mismatch.
[[noreturn]] void notAnArray(const Variant& value) {
  runtime::raise(value.isNull() ? err::kInvalidNull : err::kTypeMismatch);
}

template <class Body>
Variant errorNumberOnFailure(Body body) {
  try {
    return Variant(body());
  } catch (const runtime::RuntimeError& e) {
    return Variant(std::to_string(e.number()));
  } catch (const std::bad_alloc&) {
    return Variant(std::to_string(err::kOutOfMemory));
  }
}

}  // namespace

Variant guidFieldTarnRegistry(const Variant& rs, const Variant& szFieldName) {
  return errorNumberOnFailure([&] {
    const Variant value = fieldValue(rs, szFieldName);
    const auto* bytes = value.getIf<runtime::Bytes>();
    if (!bytes) notAnArray(value);
    return runtime::hexText(*bytes);
  });
}

Variant guidFieldBrantel(const Variant& rs, const Variant& szFieldName) {
  return errorNumberOnFailure([&] {
    const Variant value = fieldValue(rs, szFieldName);
    std::string text;
    if (const auto* bytes = value.getIf<runtime::Bytes>()) {
      for (std::uint8_t b : *bytes) appendHex(text, b);
    } else if (const auto* elements = value.getIf<runtime::VariantArray>()) {
      for (const Variant& e : *elements) appendElementHex(text, e);
    } else {
      // Only an array has elements to index: the runtime's bound check fails on anything else.
      runtime::raise(err::kTypeMismatch);
    }
    return text;
  });
}

Variant guidFieldFerrow(Variant rs, const Variant& szFieldName) {
  try {
    const Variant value = fieldValue(rs, szFieldName);
    std::string text;
    if (const auto* bytes = value.getIf<runtime::Bytes>()) {
      text = runtime::hexText(*bytes);
    } else if (const auto* elements = value.getIf<runtime::VariantArray>()) {
      for (const Variant& e : *elements) {
        if (e.isNull()) runtime::raise(err::kInvalidNull);
        // Converted like a byte: whole numbers 0 to 255 only.
        const std::int32_t n = runtime::toLong(e);
        if (n < 0 || n > 255) runtime::raise(err::kOverflow);
        appendHex(text, static_cast<std::uint32_t>(n));
      }
    } else {
      notAnArray(value);
    }
    return Variant(std::move(text));
  } catch (const runtime::RuntimeError&) {
    return Variant(std::string());
  } catch (const std::bad_alloc&) {
    return Variant(std::string());
  }
}

}  // namespace tarn::registry
