#include "platform/service_control.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace tarn::platform {

namespace {

struct OpenHandle {
  bool isManager = false;
  std::string service;  // the name as it was asked for
  std::uint32_t access = 0;
};

// A value of the service's key, as text; nothing when it is missing or not text.
bool readTextValue(Hive& hive, HiveKey key, const char* name, std::string* out) {
  ValueKind kind = ValueKind::None;
  std::uint32_t size = 0;
  if (hive.queryValue(key, name, &kind, nullptr, &size) != HiveStatus::Success) return false;
  if (kind != ValueKind::Sz && kind != ValueKind::ExpandSz) return false;
  std::string text(size, '\0');
  if (hive.queryValue(key, name, &kind, reinterpret_cast<std::uint8_t*>(text.data()), &size) !=
      HiveStatus::Success) {
    return false;
  }
  text.resize(size);
  // A terminator stored by another writer is not part of the path.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  *out = std::move(text);
  return true;
}

// The process id in a pid file: one positive decimal number, blanks around it allowed. Zero and
// negative numbers are refused because kill() would take them for a process group or for every
// process of the user.
bool readPid(const std::string& pidFile, pid_t* pid) {
  std::ifstream in(pidFile);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  const auto last = text.find_last_not_of(" \t\r\n");
  text = text.substr(first, last - first + 1);
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0 ||
      value > static_cast<long>(INT32_MAX)) {
    return false;
  }
  *pid = static_cast<pid_t>(value);
  return true;
}

class HiveServiceControl final : public ServiceControl {
 public:
  // `hive` null: follow defaultHive() at each call.
  explicit HiveServiceControl(std::shared_ptr<Hive> hive)
      : hive_(std::move(hive)),
        // Numbers differ from one process to the next, so a handle stored by an earlier web
        // server process is unlikely to name a live handle of this one.
        nextHandle_(0x00100000u + ((static_cast<std::uint32_t>(::getpid()) & 0x3FFFu) << 16)) {}

  ServiceHandle openManager(std::uint32_t access) override {
    if ((access & service_access::kManagerConnect) == 0) return 0;
    std::lock_guard lock(mutex_);
    return add(OpenHandle{true, {}, access});
  }

  ServiceHandle openService(ServiceHandle manager, std::string_view name,
                            std::uint32_t access) override {
    {
      std::lock_guard lock(mutex_);
      const auto it = handles_.find(manager);
      if (it == handles_.end() || !it->second.isManager) return 0;
    }
    if (name.empty() || name.find('\\') != std::string_view::npos) return 0;
    auto hive = currentHive();
    HiveKey key = 0;
    if (hive->openKey(serviceKey(name), key_access::kQueryValue, &key) != HiveStatus::Success) {
      return 0;
    }
    hive->closeKey(key);
    std::lock_guard lock(mutex_);
    return add(OpenHandle{false, std::string(name), access});
  }

  bool controlService(ServiceHandle service, std::uint32_t control,
                      ServiceStatus* status) override {
    OpenHandle handle;
    {
      std::lock_guard lock(mutex_);
      const auto it = handles_.find(service);
      if (it == handles_.end() || it->second.isManager) return false;
      handle = it->second;
    }
    int signal = 0;
    std::uint32_t needed = 0;
    std::uint32_t state = service_state::kRunning;
    switch (control) {
      case service_control_code::kStop:
        signal = SIGTERM;
        needed = service_access::kStop;
        state = service_state::kStopPending;
        break;
      case service_control_code::kPause:
        signal = SIGSTOP;
        needed = service_access::kPauseContinue;
        state = service_state::kPaused;
        break;
      case service_control_code::kContinue:
        signal = SIGCONT;
        needed = service_access::kPauseContinue;
        break;
      case service_control_code::kInterrogate:
        signal = 0;
        needed = service_access::kInterrogate;
        break;
      default:
        return false;
    }
    if ((handle.access & needed) == 0) return false;
    // The process is looked up at each request: the service may have been restarted since the
    // handle was opened.
    auto hive = currentHive();
    HiveKey key = 0;
    if (hive->openKey(serviceKey(handle.service), key_access::kQueryValue, &key) !=
        HiveStatus::Success) {
      return false;
    }
    std::string pidFile;
    const bool havePidFile = readTextValue(*hive, key, "PidFile", &pidFile);
    hive->closeKey(key);
    pid_t pid = 0;
    if (!havePidFile || !readPid(pidFile, &pid)) return false;
    if (::kill(pid, signal) != 0) return false;
    if (status) {
      *status = ServiceStatus{};
      status->serviceType = 0x10;  // a service in a process of its own
      status->currentState = state;
    }
    return true;
  }

  bool closeHandle(ServiceHandle handle) override {
    std::lock_guard lock(mutex_);
    return handles_.erase(handle) > 0;
  }

 private:
  static std::string serviceKey(std::string_view name) {
    return std::string(kServicesKey) + "\\" + std::string(name);
  }

  std::shared_ptr<Hive> currentHive() const { return hive_ ? hive_ : defaultHive(); }

  ServiceHandle add(OpenHandle handle) {
    ServiceHandle number = nextHandle_;
    nextHandle_ += 4;
    if (nextHandle_ >= 0x7FFFFFF0u) nextHandle_ = 0x00100000u;
    handles_[number] = std::move(handle);
    return number;
  }

  std::shared_ptr<Hive> hive_;
  std::mutex mutex_;
  std::map<ServiceHandle, OpenHandle> handles_;
  ServiceHandle nextHandle_;
};

}  // namespace

std::shared_ptr<ServiceControl> hiveServiceControl(std::shared_ptr<Hive> hive) {
  return std::make_shared<HiveServiceControl>(std::move(hive));
}

// The default is shared by every copy of this code in the process, so a handle given by the
// program's copy is valid in a component library's copy and the other way round; it lives as long
// as the process, so the handles it gave stay valid until the end.
std::shared_ptr<ServiceControl> ServiceControlDefault::makeDefault() {
  return std::make_shared<HiveServiceControl>(nullptr);
}

ServiceControl& defaultServiceControl() {
  return *runtime::ProcessDefault<ServiceControlDefault>::current();
}

}  // namespace tarn::platform
