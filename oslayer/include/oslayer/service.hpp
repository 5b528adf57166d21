#pragma once
// Windows service control, as a stand-in on the registry stand-in: a service
// is the HKLM key "SYSTEM\CurrentControlSet\Services\{name}" with
//   "ImagePath"  REG_SZ or REG_EXPAND_SZ: the program, then its arguments,
//                split as a command line (blanks separate, double quotes
//                group; no escapes, so Windows paths stay as they are)
//   "Start"      REG_DWORD: 2 automatic, 3 on demand, 4 disabled
//
// Starting a service runs its ImagePath program detached (never through a
// shell) and records its process id in "services\{name}.pid" beside the
// hives; the service counts as running while that process lives.
//
//   Manager scm; open_manager(sc_manager_connect, scm)      OpenSCManagerW
//   Service svc; open_service(scm, name, rights, svc)       OpenServiceW: 1060 when missing
//   query_status(svc, state)                                QueryServiceStatus
//   start_service(svc)                                      StartServiceW: 1056 when running,
//                                                           1058 when disabled
//
// Tests deny rights (access denied, 5) with set_denied_rights.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/registry.hpp"

namespace oslayer::service {

using Status = registry::Status;

namespace status {
inline constexpr Status kSuccess = 0;
inline constexpr Status kAccessDenied = 5;
inline constexpr Status kServiceAlreadyRunning = 1056;
inline constexpr Status kServiceDisabled = 1058;
inline constexpr Status kServiceDoesNotExist = 1060;
}  // namespace status

// Manager rights.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
// Service rights.
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;

inline constexpr std::uint32_t kStartAutomatic = 2;
inline constexpr std::uint32_t kStartDemand = 3;
inline constexpr std::uint32_t kStartDisabled = 4;

enum class State : std::uint8_t { Stopped = 1, Running = 4 };

class Manager {
 public:
  bool is_open() const { return open_; }

 private:
  friend Status open_manager(std::uint32_t, Manager&);
  bool open_ = false;
};

class Service {
 public:
  bool is_open() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  std::uint32_t rights() const { return rights_; }

 private:
  friend Status open_service(const Manager&, std::string_view, std::uint32_t, Service&);
  std::string name_;
  std::uint32_t rights_ = 0;
};

[[nodiscard]] Status open_manager(std::uint32_t rights, Manager& result);
[[nodiscard]] Status open_service(const Manager& manager, std::string_view name, std::uint32_t rights,
                                  Service& result);
[[nodiscard]] Status query_status(const Service& service, State& state);
[[nodiscard]] Status start_service(const Service& service);

// The registry key of a service, relative to HKLM.
std::string service_key(std::string_view name);
// Writes the service's two values (tests and set-up).
[[nodiscard]] Status install(std::string_view name, std::string_view image_path, std::uint32_t start_type);

// ImagePath split into the program and its arguments.
std::vector<std::string> split_image_path(std::string_view image_path);
// The pid file of a service.
std::filesystem::path pid_file(std::string_view name);

// Rights that open_manager / open_service refuse with access denied.
void set_denied_rights(std::uint32_t manager_rights, std::uint32_t service_rights);

}  // namespace oslayer::service
