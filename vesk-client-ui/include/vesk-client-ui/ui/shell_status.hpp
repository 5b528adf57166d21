#pragma once
// The shell extension's installation as the client sees it: what the
// `shell status` subcommand prints as JSON and the shell events carry.

#include <cstdint>
#include <string>

#include "vesk-core/codec/describe.hpp"

namespace vesk_client_ui::ui {

struct ShellStatus {
  std::string platform = "windows";
  bool installed = false;  // the context-menu key, the library, and 5 or 9 overlay keys
  std::string dll_path;
  bool dll_exists = false;
  std::uint64_t dll_size_bytes = 0;  // 0 when the library does not exist
  std::string icons_dir;
  bool registry_context_menu_ok = false;
  std::uint64_t registry_overlays_count = 0;  // of the nine overlay identifier keys

  friend bool operator==(const ShellStatus&, const ShellStatus&) = default;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<ShellStatus>("ShellStatus", field("platform", &ShellStatus::platform),
                               field("installed", &ShellStatus::installed), field("dll_path", &ShellStatus::dll_path),
                               field("dll_exists", &ShellStatus::dll_exists),
                               field("dll_size_bytes", &ShellStatus::dll_size_bytes),
                               field("icons_dir", &ShellStatus::icons_dir),
                               field("registry_context_menu_ok", &ShellStatus::registry_context_menu_ok),
                               field("registry_overlays_count", &ShellStatus::registry_overlays_count));
  }
};

}  // namespace vesk_client_ui::ui
