#pragma once
// What the client knows of the Explorer shell extension's installation: the
// answer of the status query, printed by `shell status` (text or JSON, in
// this field order) and carried to the window by its status task.

#include <cstdint>
#include <string>

#include "vesk-core/codec/describe.hpp"

namespace vesk_client_ui::shell {

inline constexpr std::string_view kShellPlatform = "windows";

struct ShellStatus {
  std::string platform{kShellPlatform};
  // The context-menu key, the library, and 5 or 9 overlay keys.
  bool installed = false;
  std::string dll_path;  // display form
  bool dll_exists = false;
  std::uint64_t dll_size_bytes = 0;
  std::string icons_dir;  // display form
  bool registry_context_menu_ok = false;
  std::uint64_t registry_overlays_count = 0;

  friend bool operator==(const ShellStatus&, const ShellStatus&) = default;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<ShellStatus>("ShellStatus", field("platform", &ShellStatus::platform),
                               field("installed", &ShellStatus::installed),
                               field("dll_path", &ShellStatus::dll_path),
                               field("dll_exists", &ShellStatus::dll_exists),
                               field("dll_size_bytes", &ShellStatus::dll_size_bytes),
                               field("icons_dir", &ShellStatus::icons_dir),
                               field("registry_context_menu_ok", &ShellStatus::registry_context_menu_ok),
                               field("registry_overlays_count", &ShellStatus::registry_overlays_count));
  }
};

}  // namespace vesk_client_ui::shell
