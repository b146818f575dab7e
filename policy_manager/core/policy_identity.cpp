// The identity text of a policy row, through Brantel's GetGUIDField.
#include <cctype>

#include "common/runtime/conversions.h"
#include "policy_manager/core/core_support.h"
#include "registry/brantel.h"

namespace tarn::policy::detail {

namespace {

// The ten bytes of STORAGEPOLICY.ID give twenty hexadecimal digits.
constexpr std::size_t kIdentityDigits = 20;

bool isIdentityText(const std::string& text) {
  if (text.size() != kIdentityDigits) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string identityText(const std::shared_ptr<ado::Recordset>& rs) {
  std::string text;
  {
    auto brantel = std::make_shared<brantel::cInterface>();
    text = runtime::toText(
        brantel->GetGUIDField(runtime::Variant(runtime::ObjectRef(rs)), runtime::Variant("ID")));
  }
  // GetGUIDField answers a failure with the error's number as text. Taking that for an identity
  // would file the criteria under a policy that does not exist and report the save as done.
  if (!isIdentityText(text)) {
    auto number = runtime::parseNumber(text);
    if (number && *number == static_cast<std::int32_t>(*number)) {
      auto n = static_cast<std::int32_t>(*number);
      std::string description = n == ado::code::kNoCurrentRecord || n == ado::code::kItemNotFound ||
                                        n == ado::code::kObjectClosed
                                    ? ado::adoErrorDescription(n)
                                    : runtime::errorDescription(n);
      throw runtime::RuntimeError(n, description);
    }
    runtime::raise(runtime::err::kTypeMismatch);
  }
  return "0x" + text;
}

}  // namespace tarn::policy::detail
