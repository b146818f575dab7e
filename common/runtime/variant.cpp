/*
 * Turns what a Variant holds into its Kind and a Kind into its type name. kind() works from the
 * storage's alternative index and isNumeric() from kind(), so the table below must follow
 * Variant::Storage.
 */
#include "common/runtime/variant.h"

namespace tarn::runtime {

Kind Variant::kind() const {
  // In the order of the Storage alternatives, not of the Kind numbers: a std::string is
  // alternative 7, and kinds[7] is Text, numbered 8.
  static constexpr Kind kinds[] = {Kind::Empty,  Kind::Null,    Kind::Integer, Kind::Long,
                                   Kind::Single, Kind::Double,  Kind::Date,    Kind::Text,
                                   Kind::Object, Kind::Boolean, Kind::Bytes,   Kind::Array};
  return kinds[v_.index()];
}

bool Variant::isNumeric() const {
  switch (kind()) {
    case Kind::Integer:
    case Kind::Long:
    case Kind::Single:
    case Kind::Double:
    case Kind::Boolean:
      return true;
    default:
      return false;
  }
}

const char* typeName(Kind kind) {
  switch (kind) {
    case Kind::Empty:
      return "Empty";
    case Kind::Null:
      return "Null";
    case Kind::Integer:
      return "Integer";
    case Kind::Long:
      return "Long";
    case Kind::Single:
      return "Single";
    case Kind::Double:
      return "Double";
    case Kind::Date:
      return "Date";
    case Kind::Text:
      return "String";
    case Kind::Object:
      return "Object";
    case Kind::Boolean:
      return "Boolean";
    case Kind::Bytes:
      return "Byte()";
    case Kind::Array:
      return "Variant()";
  }
  // Reached only for a number that is no enumerator.
  return "Unknown";
}

}  // namespace tarn::runtime
