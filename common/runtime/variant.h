// The value every component member takes and returns, with the kinds the Basic runtime knew.
// Conversions between kinds follow that runtime's rules (see conversions.h); the texts the system
// writes into SQL, HTML and logs depend on them. A Variant is a plain value: copy it freely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tarn::com {
class Object;
}

namespace tarn::runtime {

// A point in time as the Basic runtime keeps it: days since 30 December 1899, the fraction being
// the time of day. Negative values count back, their fraction still forward (the OLE convention).
struct Date {
  double serial = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

using Bytes = std::vector<std::uint8_t>;
using ObjectRef = std::shared_ptr<com::Object>;

class Variant;
using VariantArray = std::vector<Variant>;

// The kinds, numbered as the runtime's VarType numbers them (Bytes is a byte array: 8192 + 17).
enum class Kind : int {
  Empty = 0,
  Null = 1,
  Integer = 2,  // 16-bit
  Long = 3,     // 32-bit
  Single = 4,
  Double = 5,
  Date = 7,
  Text = 8,
  Object = 9,
  Boolean = 11,
  Bytes = 8209,
  Array = 8204,
};

class Variant {
 public:
  using Storage = std::variant<Empty, Null, std::int16_t, std::int32_t, float, double, Date,
                               std::string, ObjectRef, bool, Bytes, VariantArray>;

  Variant() = default;
  Variant(Empty) {}
  Variant(Null v) : v_(v) {}
  Variant(std::int16_t v) : v_(v) {}
  Variant(std::int32_t v) : v_(v) {}
  Variant(float v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(Date v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(std::string_view v) : v_(std::string(v)) {}
  Variant(ObjectRef v) : v_(std::move(v)) {}
  Variant(bool v) : v_(v) {}
  Variant(Bytes v) : v_(std::move(v)) {}
  Variant(VariantArray v) : v_(std::move(v)) {}

  static Variant null() { return Variant(Null{}); }

  Kind kind() const;
  bool isEmpty() const { return std::holds_alternative<Empty>(v_); }
  bool isNull() const { return std::holds_alternative<Null>(v_); }
  bool isText() const { return std::holds_alternative<std::string>(v_); }
  bool isObject() const { return std::holds_alternative<ObjectRef>(v_); }
  bool isNumeric() const;  // Integer, Long, Single, Double, Boolean

  // Direct access to one kind; the caller has checked kind(). Throws std::bad_variant_access.
  template <class T>
  const T& as() const {
    return std::get<T>(v_);
  }
  template <class T>
  T& as() {
    return std::get<T>(v_);
  }
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(&v_);
  }

  const Storage& storage() const { return v_; }

  friend bool operator==(const Variant& a, const Variant& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

// The name of a kind as the runtime's TypeName gives it ("Empty", "Null", "Integer", "Long",
// "Single", "Double", "Date", "String", "Object", "Boolean", "Byte()", "Variant()").
const char* typeName(Kind kind);

}  // namespace tarn::runtime
