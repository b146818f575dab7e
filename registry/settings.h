// Reading and writing single values of the machine-wide hive, and obtaining and continuing the
// product's service: the one implementation behind TarnRegistry's and Brantel's cInterface.
// Stateless: every call opens and closes its own key handle.
#pragma once

#include <string>

#include "common/runtime/variant.h"
#include "platform/hive.h"
#include "platform/service_control.h"

namespace tarn::registry {

// The value named sItemName under the key sTarnKey: the text of a REG_SZ value (every stored byte,
// a stored terminator included), the number of a REG_DWORD value, or empty in every other case.
// Never raises.
runtime::Variant getRegistryInformation(platform::Hive& hive, const runtime::Variant& sTarnKey,
                                        const runtime::Variant& sItemName);

// Stores sNewValue as REG_SZ (bIsString true) or REG_DWORD under the existing key sTarnKey.
// True exactly when the value was stored. A value that cannot be converted raises the conversion
// error (13, 6 or 94) and stores nothing.
bool setRegistryInformation(platform::Hive& hive, const runtime::Variant& sTarnKey,
                            const runtime::Variant& sKeyItem, const runtime::Variant& sNewValue,
                            const runtime::Variant& bIsString);

// The service the console controls, and the value its handle is kept in between page requests.
inline constexpr const char* kServiceName = "TarnService";
inline constexpr const char* kServiceHandleValue = "ServiceHandle";

// Opens "TarnService", stores the handle's number as "ServiceHandle" under sRegistryKey and returns
// it as decimal text ("0" when the service cannot be opened); an error text on failure.
runtime::Variant startService(platform::Hive& hive, platform::ServiceControl& services,
                              const runtime::Variant& sRegistryKey);

// Sends the continue request to the handle stored in "ServiceHandle" under sRegKey (0 when there
// is none) and returns the request's result as decimal text ("0" on failure); an error text when
// the stored value is not a number.
runtime::Variant stopService(platform::Hive& hive, platform::ServiceControl& services,
                             const runtime::Variant& sRegKey);

}  // namespace tarn::registry
