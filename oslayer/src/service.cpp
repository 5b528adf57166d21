#include "oslayer/service.hpp"

#include <signal.h>

#include <atomic>
#include <charconv>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/process.hpp"

namespace oslayer::service {

namespace {

std::atomic<std::uint32_t> g_denied_manager{0};
std::atomic<std::uint32_t> g_denied_service{0};

// The live process id the pid file names, if any.
std::optional<std::int32_t> running_pid(std::string_view name) {
  auto f = file::File::open(pid_file(name), file::OpenMode::ReadOnly);
  if (!f) return std::nullopt;
  auto bytes = f->read_to_end();
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::int32_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc{} || pid <= 0) return std::nullopt;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return std::nullopt;
  return pid;
}

Status read_text(const registry::Key& key, std::string_view value, std::string& out) {
  std::uint32_t size = 0;
  std::uint32_t type = 0;
  Status st = registry::get_value(key, "", value, registry::kRrfRtRegSz | registry::kRrfRtRegExpandSz,
                                  &type, nullptr, &size);
  if (st != registry::status::kSuccess) return st;
  std::vector<std::uint8_t> data(size);
  st = registry::get_value(key, "", value, registry::kRrfRtRegSz | registry::kRrfRtRegExpandSz, &type,
                           data.data(), &size);
  if (st != registry::status::kSuccess) return st;
  data.resize(size);
  out = registry::sz_text(data);
  return st;
}

Status read_dword(const registry::Key& key, std::string_view value, std::uint32_t& out) {
  std::uint8_t data[4] = {};
  std::uint32_t size = sizeof data;
  std::uint32_t type = 0;
  const Status st = registry::get_value(key, "", value, registry::kRrfRtRegDword, &type, data, &size);
  if (st != registry::status::kSuccess) return st;
  out = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
        std::uint32_t(data[3]) << 24;
  return st;
}

}  // namespace

std::string service_key(std::string_view name) {
  return fmt::format("SYSTEM\\CurrentControlSet\\Services\\{}", name);
}

std::filesystem::path pid_file(std::string_view name) {
  return registry::root() / "services" / fmt::format("{}.pid", name);
}

void set_denied_rights(std::uint32_t manager_rights, std::uint32_t service_rights) {
  g_denied_manager.store(manager_rights);
  g_denied_service.store(service_rights);
}

Status open_manager(std::uint32_t rights, Manager& result) {
  result = Manager{};
  if ((rights & g_denied_manager.load()) != 0) return status::kAccessDenied;
  result.open_ = true;
  return status::kSuccess;
}

Status open_service(const Manager& manager, std::string_view name, std::uint32_t rights, Service& result) {
  result = Service{};
  if (!manager.is_open()) return registry::status::kInvalidHandle;
  if (name.empty()) return status::kServiceDoesNotExist;
  registry::Key key;
  if (registry::open_key(registry::Key::local_machine(), service_key(name), key) != registry::status::kSuccess) {
    return status::kServiceDoesNotExist;
  }
  (void)registry::close_key(key);
  if ((rights & g_denied_service.load()) != 0) return status::kAccessDenied;
  result.name_ = std::string(name);
  result.rights_ = rights;
  return status::kSuccess;
}

Status query_status(const Service& service, State& state) {
  if (!service.is_open()) return registry::status::kInvalidHandle;
  if ((service.rights() & kServiceQueryStatus) == 0) return status::kAccessDenied;
  state = running_pid(service.name()) ? State::Running : State::Stopped;
  return status::kSuccess;
}

Status start_service(const Service& service) {
  if (!service.is_open()) return registry::status::kInvalidHandle;
  if ((service.rights() & kServiceStart) == 0) return status::kAccessDenied;
  if (running_pid(service.name())) return status::kServiceAlreadyRunning;
  registry::Key key;
  Status st = registry::open_key(registry::Key::local_machine(), service_key(service.name()), key);
  if (st != registry::status::kSuccess) return status::kServiceDoesNotExist;
  std::uint32_t start = kStartDemand;
  if (read_dword(key, "Start", start) == registry::status::kSuccess && start == kStartDisabled) {
    (void)registry::close_key(key);
    return status::kServiceDisabled;
  }
  std::string image;
  st = read_text(key, "ImagePath", image);
  (void)registry::close_key(key);
  if (st != registry::status::kSuccess) return st;
  auto argv = split_image_path(image);
  if (argv.empty()) return registry::status::kFileNotFound;
  const std::filesystem::path program = argv.front();
  argv.erase(argv.begin());
  auto child = process::Child::launch(program, argv);
  if (!child) return child.error().os_code != 0 ? child.error().os_code : registry::status::kFileNotFound;
  const auto path = pid_file(service.name());
  const std::string pid = std::to_string(child->pid());
  const auto tmp = std::filesystem::path(path.string() + ".tmp");
  auto written = dirs::create_dir_all(path.parent_path());
  if (written) {
    auto f = file::File::open(tmp, file::OpenMode::CreateAlways);
    if (!f) {
      written = std::unexpected(f.error());
    } else {
      written = f->write_all(std::span(reinterpret_cast<const std::uint8_t*>(pid.data()), pid.size()));
    }
  }
  if (written) written = file::move_replace(tmp, path);
  if (!written) return written.error().os_code != 0 ? written.error().os_code : registry::status::kInternalError;
  return status::kSuccess;  // the child is reaped in the background when it ends
}

std::vector<std::string> split_image_path(std::string_view image_path) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  bool have = false;
  for (const char c : image_path) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (have) out.push_back(std::move(current));
      current.clear();
      have = false;
    } else {
      current.push_back(c);
      have = true;
    }
  }
  if (have) out.push_back(std::move(current));
  return out;
}

Status install(std::string_view name, std::string_view image_path, std::uint32_t start_type) {
  registry::Key key;
  Status st = registry::create_key(registry::Key::local_machine(), service_key(name), key);
  if (st != registry::status::kSuccess) return st;
  st = registry::set_value(key, "ImagePath", registry::kRegSz, registry::sz_data(image_path));
  if (st == registry::status::kSuccess) {
    const std::uint8_t dword[4] = {std::uint8_t(start_type), std::uint8_t(start_type >> 8),
                                   std::uint8_t(start_type >> 16), std::uint8_t(start_type >> 24)};
    st = registry::set_value(key, "Start", registry::kRegDword, dword);
  }
  (void)registry::close_key(key);
  return st;
}

}  // namespace oslayer::service
