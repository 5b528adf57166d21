#include "oslayer/env.hpp"

#include <unistd.h>

#include <cstdlib>

namespace oslayer::env {

namespace {

std::optional<std::string> non_empty(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

std::filesystem::path local_app_data() {
  if (auto xdg = non_empty("XDG_DATA_HOME")) return std::filesystem::path(*xdg);
  if (auto home = non_empty("HOME")) return std::filesystem::path(*home) / ".local" / "share";
  return std::filesystem::path(".");
}

std::optional<std::string> current_user_name() {
  if (auto u = non_empty("USERNAME")) return u;
  return non_empty("USER");
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace oslayer::env
