#pragma once
// The update tasks of the updates modal and the compact menu: the manual
// check and the manual download and install.
//
//   bridge.spawn(task_check_updates_modal());
//   bridge.spawn(task_manual_update_download(bridge.runtime(), url, version,
//                std::string(update_installer_launched_text(pt)), std::string(updater_task_title(pt)),
//                sha256, signature, size));

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/updater/download.hpp"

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

// What the update download reports, as UpdateDownloadProgress events: only
// multiples of 5, each once (0 first, then 5 ... 95 and 100; never the 97 of
// the verification), each followed by the window's wake.
class UpdateProgressReporter {
 public:
  UpdateProgressReporter(EventSender<BridgeEvent> sender, std::string version, WakeHandle wake,
                         vesk_welmo_common::bridge::WakeCallback post);
  void report(const vesk_client::updater::DownloadProgress& progress);
  // The download's sink, sharing this reporter's state.
  [[nodiscard]] static vesk_client::updater::DownloadProgressSink sink(std::shared_ptr<UpdateProgressReporter> reporter);

 private:
  EventSender<BridgeEvent> sender_;
  std::string version_;
  WakeHandle wake_;
  vesk_welmo_common::bridge::WakeCallback post_;
  std::uint8_t last_percent_ = 255;  // nothing reported yet
};

}  // namespace vesk_client_ui::ui
