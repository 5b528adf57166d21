#pragma once
// The update tasks of the updates modal and the compact menu: the manual
// check and the manual download and install.
//
//   bridge.spawn(task_check_updates_modal());
//   bridge.spawn(task_manual_update_download(bridge.runtime(), url, version,
//                std::string(update_installer_launched_text(pt)), std::string(updater_task_title(pt)),
//                sha256, signature, size));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client_ui::ui {

[[nodiscard]] std::string_view updater_task_title(bool portuguese);              // "Updater"
[[nodiscard]] std::string_view update_installer_launched_text(bool portuguese);  // "Update installer launched."

// UpdateCheckFinished with the check's result exactly as returned, its
// error included.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_check_updates_modal();
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_check_updates_menu();

// cmd_download_and_install_update: the captured success text, or the
// command's error text; refresh clear. `expected_size` is the installer
// size the update check carried.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_manual_update_download(
    vesk_client::runtime::Runtime& runtime, std::string url, std::string version, std::string success_text,
    std::string title, std::optional<std::string> expected_sha256, std::optional<std::string> signature,
    std::optional<std::uint64_t> expected_size = std::nullopt);

}  // namespace vesk_client_ui::ui
