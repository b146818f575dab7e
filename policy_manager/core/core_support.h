// Small helpers shared by the policy manager's own sources: trimming fixed-width column values
// and the identity text of a policy row; the passes' throttle (pass_settings.h).
// Internal to tarn_policy_core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/ado/ado.h"
#include "common/runtime/error.h"
#include "policy_manager/core/pass_settings.h"

namespace tarn::policy::detail {

// Whether a single line's failure of this number is logged and passed over by a list pass
// (else it ends the pass).
bool isLoggedLineFailure(std::int32_t number, bool deleting);

// Trailing blanks removed, as fixed-width columns come back padded.
inline std::string rtrim(std::string_view text) {
  auto end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

// The column value as text with trailing blanks removed; Null gives empty text.
std::string trimmedText(ado::Recordset& rs, const char* column);

// "0x" followed by the hexadecimal text of the current row's ID, as Brantel's GetGUIDField gives
// it. The component instance lives only for this call.
std::string identityText(const std::shared_ptr<ado::Recordset>& rs);

}  // namespace tarn::policy::detail
