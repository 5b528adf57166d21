#include "oslayer/env.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include "oslayer/invariant.hpp"
#include "oslayer/utf8.hpp"

namespace oslayer::env {

namespace {

struct Source {
  std::shared_mutex mutex;
  const VariableMap* map = nullptr;  // nullptr: the process environment
};

Source& source() {
  static Source s;
  return s;
}

std::optional<std::string> non_empty(std::string_view name) {
  auto v = variable(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// The home folder of the passwd entry, or what a test put in its place.
struct PasswdOverride {
  std::mutex mutex;
  bool active = false;
  std::optional<std::string> home;
};

PasswdOverride& passwd_override() {
  static PasswdOverride o;
  return o;
}

std::optional<std::string> passwd_home() {
  {
    PasswdOverride& o = passwd_override();
    std::lock_guard lock(o.mutex);
    if (o.active) return o.home;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 4096, '\0');
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
}

std::filesystem::path home_or_dot(const char* rel) {
  if (auto home = non_empty("HOME")) return std::filesystem::path(*home) / rel;
  return std::filesystem::path(".");
}

}  // namespace

ScopedVariables::ScopedVariables(VariableMap variables) : variables_(std::move(variables)) {
  Source& s = source();
  std::unique_lock lock(s.mutex);
  previous_ = s.map;
  s.map = &variables_;
}

ScopedVariables::~ScopedVariables() {
  Source& s = source();
  std::unique_lock lock(s.mutex);
  OSLAYER_INVARIANT(s.map == &variables_, "environment scopes must end in reverse order");
  s.map = previous_;
}

std::optional<std::string> variable(std::string_view name) {
  Source& s = source();
  std::shared_lock lock(s.mutex);
  if (s.map != nullptr) {
    auto it = s.map->find(name);
    if (it == s.map->end()) return std::nullopt;
    return it->second;
  }
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> unicode_variable(std::string_view name) {
  auto v = variable(name);
  if (!v || !utf8::is_valid(*v)) return std::nullopt;
  return v;
}

std::filesystem::path local_app_data() {
  if (auto v = non_empty("LOCALAPPDATA")) return std::filesystem::path(*v);
  if (auto xdg = non_empty("XDG_DATA_HOME")) return std::filesystem::path(*xdg);
  return home_or_dot(".local/share");
}

std::filesystem::path roaming_app_data() {
  if (auto v = non_empty("APPDATA")) return std::filesystem::path(*v);
  if (auto xdg = non_empty("XDG_CONFIG_HOME")) return std::filesystem::path(*xdg);
  return home_or_dot(".config");
}

std::filesystem::path temp_dir() {
  if (auto v = non_empty("TMPDIR")) return std::filesystem::path(*v);
  return std::filesystem::path("/tmp");
}

std::optional<std::filesystem::path> profile_dir() {
  if (auto home = non_empty("HOME")) return std::filesystem::path(*home);
  if (auto home = passwd_home()) return std::filesystem::path(*home);
  return std::nullopt;
}

std::optional<std::filesystem::path> documents_dir() {
  if (auto docs = non_empty("XDG_DOCUMENTS_DIR")) return std::filesystem::path(*docs);
  if (auto home = non_empty("HOME")) return std::filesystem::path(*home) / "Documents";
  return std::nullopt;
}

ScopedPasswdHome::ScopedPasswdHome(std::optional<std::string> home) {
  PasswdOverride& o = passwd_override();
  std::lock_guard lock(o.mutex);
  OSLAYER_INVARIANT(!o.active, "passwd overrides do not nest");
  o.active = true;
  o.home = std::move(home);
}

ScopedPasswdHome::~ScopedPasswdHome() {
  PasswdOverride& o = passwd_override();
  std::lock_guard lock(o.mutex);
  o.active = false;
  o.home.reset();
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

std::vector<std::filesystem::path> path_folders() {
  std::vector<std::filesystem::path> out;
  const auto path = variable("PATH");
  if (!path) return out;
  std::string_view rest = *path;
  for (;;) {
    const auto colon = rest.find(':');
    const auto entry = rest.substr(0, colon);
    // Only absolute entries: an empty or relative one ("." or "bin") is read
    // against the current folder, which may be a workspace whose files came
    // from the server.
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

IoResult<std::filesystem::path> current_exe() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);  // possibly cut off: try again with more room
  }
}

IoResult<std::filesystem::path> current_exe_dir() {
  auto exe = current_exe();
  if (!exe) return exe;
  return exe->parent_path();
}

bool is_headless() { return variable("WELMO_HEADLESS") == "1"; }

std::vector<std::string> command_line_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  bool first = true;
  while (std::getline(in, arg, '\0')) {
    if (!first) args.push_back(arg);
    first = false;
  }
  return args;
}

std::optional<std::string> current_user_name() {
  if (auto u = non_empty("USERNAME")) return u;
  return non_empty("USER");
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> machine_id() {
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(p);
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  return std::nullopt;
}

}  // namespace oslayer::env
