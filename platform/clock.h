// The platform's clock, for the services and components above it: the runtime's process-wide
// clock (common/runtime/clock.h) under the platform's names, so that the layers below the
// platform read the very same clock a test fixes with ScopedClock.
#pragma once

#include "common/runtime/clock.h"

namespace tarn::platform {

using runtime::Clock;
using runtime::clock;
using runtime::ClockDefault;
using runtime::ScopedClock;
using runtime::serialFromCivil;
using runtime::SystemClock;

}  // namespace tarn::platform
