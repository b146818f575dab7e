// The failure every layer raises: a number and a description, as the Basic runtime and the
// database access layer report them. Routines that catch "the failures raised inside them" catch
// RuntimeError; anything else escaping is a programming fault.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarn::runtime {

class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(std::int32_t number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  std::int32_t number() const { return number_; }
  const std::string& description() const { return description_; }

 private:
  std::int32_t number_;
  std::string description_;
};

// The runtime's own error numbers that this system raises or tests.
namespace err {
inline constexpr std::int32_t kInvalidCall = 5;        // "Invalid procedure call or argument"
inline constexpr std::int32_t kOverflow = 6;           // "Overflow"
inline constexpr std::int32_t kOutOfMemory = 7;        // "Out of memory"
inline constexpr std::int32_t kSubscript = 9;          // "Subscript out of range"
inline constexpr std::int32_t kDivisionByZero = 11;    // "Division by zero"
inline constexpr std::int32_t kTypeMismatch = 13;      // "Type mismatch"
inline constexpr std::int32_t kBadFileNameOrNumber = 52;  // "Bad file name or number"
inline constexpr std::int32_t kFileNotFound = 53;      // "File not found"
inline constexpr std::int32_t kFileAlreadyOpen = 55;   // "File already open"
inline constexpr std::int32_t kFileAlreadyExists = 58; // "File already exists"
inline constexpr std::int32_t kDiskFull = 61;          // "Disk full"
inline constexpr std::int32_t kPermissionDenied = 70;  // "Permission denied"
inline constexpr std::int32_t kPathFileAccess = 75;    // "Path/File access error"
inline constexpr std::int32_t kPathNotFound = 76;      // "Path not found"
inline constexpr std::int32_t kObjectRequired = 424;   // "Object required"
inline constexpr std::int32_t kCantCreateObject = 429; // "ActiveX component can't create object"
inline constexpr std::int32_t kNotSupported = 438;     // "Object doesn't support this property or method"
inline constexpr std::int32_t kWrongArgs = 450;        // "Wrong number of arguments or invalid property assignment"
inline constexpr std::int32_t kInvalidNull = 94;       // "Invalid use of Null"
}  // namespace err

// The runtime's description of one of its own error numbers ("Application-defined or
// object-defined error" for a number it does not know).
std::string errorDescription(std::int32_t number);

// Raises the runtime's error `number` with its usual description.
[[noreturn]] void raise(std::int32_t number);

// "number : description", the text a method returns or a message box shows after a failure.
std::string errorText(std::int32_t number, const std::string& description);
inline std::string errorText(const RuntimeError& e) { return errorText(e.number(), e.description()); }

// Runs `step` and passes over a failure it raises, where the work goes on whatever happened
// (closing what is done with, rolling back, dropping what may not exist, writing a log line): the
// call site shows that the failure is meant to be ignored. Only the failures of the runtime and
// the layers below it are passed over; anything else is a fault and goes on up.
template <class Step>
void passOver(Step&& step) {
  try {
    step();
  } catch (const RuntimeError&) {  // NOLINT(bugprone-empty-catch): passing over is the point
  }
}

}  // namespace tarn::runtime
