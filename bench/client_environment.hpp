#pragma once
// The environment of a client a benchmark makes below a temporary folder:
// its own home, configuration and cache folders, automatic updates off and
// headless.

#include <filesystem>

#include "oslayer/env.hpp"

namespace vesk_bench {

inline oslayer::env::VariableMap client_environment(const std::filesystem::path& home) {
  oslayer::env::VariableMap vars;
  for (const char* dir : {"local", "config", "cache", "xdg-config", "xdg-cache", "xdg-data"}) {
    std::filesystem::create_directories(home / dir);
  }
  vars.emplace("HOME", home.string());
  vars.emplace("XDG_CONFIG_HOME", (home / "xdg-config").string());
  vars.emplace("XDG_CACHE_HOME", (home / "xdg-cache").string());
  vars.emplace("XDG_DATA_HOME", (home / "xdg-data").string());
  vars.emplace("LOCALAPPDATA", (home / "local").string());
  vars.emplace("VESK_CONFIG_DIR", (home / "config").string());
  vars.emplace("VESK_CACHE_DIR", (home / "cache").string());
  vars.emplace("VESK_DISABLE_AUTO_UPDATE", "1");
  vars.emplace("WELMO_HEADLESS", "1");
  return vars;
}

}  // namespace vesk_bench
