// A library with its own copy of the platform layer, loaded by the process-default tests the way
// a host loads a component: what it reads must be what the loading program installed.
#include "platform/clock.h"
#include "platform/identity.h"
#include "platform/log_appender.h"

extern "C" __attribute__((visibility("default"))) double tarn_probe_clock_serial() {
  return tarn::platform::clock().now().serial;
}

extern "C" __attribute__((visibility("default"))) bool tarn_probe_revert_to_self() {
  return tarn::platform::defaultIdentity().revertToSelf();
}

extern "C" __attribute__((visibility("default"))) void tarn_probe_log(const char* path,
                                                                      const char* text) {
  tarn::platform::appendLogLine(path, text);
}
