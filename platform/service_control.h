// Service control: obtaining a handle to one of the machine's services and sending it a control
// request, the way a console page starts and continues the product's service. A service is
// described in the hive under SYSTEM\CurrentControlSet\Services\<name>; its value "PidFile"
// (REG_SZ or REG_EXPAND_SZ) names the file that holds the decimal process id it runs as.
// Handles are numbers valid for the whole process, so one page request can store a handle and a
// later request, in another object on another thread, can use it. Thread safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/runtime/process_default.h"
#include "platform/hive.h"

namespace tarn::platform {

// A handle to the manager or to a service; 0 is no handle. Handles stay below 2^31 so that they
// survive a round trip through a signed 32-bit registry number.
using ServiceHandle = std::uint32_t;

namespace service_access {
inline constexpr std::uint32_t kManagerConnect = 0x0001;
inline constexpr std::uint32_t kQueryStatus = 0x0004;
inline constexpr std::uint32_t kStop = 0x0020;
inline constexpr std::uint32_t kPauseContinue = 0x0040;
inline constexpr std::uint32_t kInterrogate = 0x0080;
}  // namespace service_access

namespace service_control_code {
inline constexpr std::uint32_t kStop = 1;         // the terminate signal
inline constexpr std::uint32_t kPause = 2;        // the stop signal
inline constexpr std::uint32_t kContinue = 3;     // the continue signal
inline constexpr std::uint32_t kInterrogate = 4;  // is the process there
}  // namespace service_control_code

namespace service_state {
inline constexpr std::uint32_t kStopped = 1;
inline constexpr std::uint32_t kStopPending = 3;
inline constexpr std::uint32_t kRunning = 4;
inline constexpr std::uint32_t kPaused = 7;
}  // namespace service_state

// The status record a control request fills.
struct ServiceStatus {
  std::uint32_t serviceType = 0;
  std::uint32_t currentState = 0;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // A handle to the local machine's service manager; 0 unless `access` asks for kManagerConnect.
  virtual ServiceHandle openManager(std::uint32_t access) = 0;
  // A handle to the installed service `name` (compared without regard to case) with the rights
  // `access`; 0 when `manager` is not a manager handle or the service is not installed.
  virtual ServiceHandle openService(ServiceHandle manager, std::string_view name,
                                    std::uint32_t access) = 0;
  // Sends `control` to the service. True when it was delivered; false for an unknown handle, a
  // handle without the right the control needs, an unknown control, or a service whose process
  // cannot be found or signalled. `status` is filled on success.
  virtual bool controlService(ServiceHandle service, std::uint32_t control,
                              ServiceStatus* status) = 0;
  // Releases a handle; false when it was not open.
  virtual bool closeHandle(ServiceHandle handle) = 0;
};

// The key path below which services are described.
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// Services described in `hive`, reached by signals to their processes.
std::shared_ptr<ServiceControl> hiveServiceControl(std::shared_ptr<Hive> hive);

// The process's service control over defaultHive() (a hive installed later by ScopedHive is
// followed), unless a ScopedServiceControl is active. Handles it gives stay valid for the process.
ServiceControl& defaultServiceControl();

struct ServiceControlDefault {
  using Service = ServiceControl;
  static constexpr const char* kName = "service control";
  static std::shared_ptr<ServiceControl> makeDefault();
};

// Installs a service control for the lifetime of this object, then restores the previous one.
using ScopedServiceControl = runtime::ProcessDefault<ServiceControlDefault>::Scoped;

}  // namespace tarn::platform
