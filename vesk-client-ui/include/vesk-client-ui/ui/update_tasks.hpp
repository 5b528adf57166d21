#pragma once
// The update tasks of the updates modal and the compact menu (the manual
// check and the manual download and install), and the automatic update's
// detached tasks, which send their own events:
//
//   bridge.spawn_detached(periodic_update_check(bridge.event_sender(), bridge.wake_handle(),
//                                               bridge.wake_callback()));
//   bridge.spawn_detached(download_update(sender, wake, post, check_result));
//   bridge.spawn_detached(install_update(bridge.runtime(), sender, wake, post, request));
//
//   bridge.spawn(task_check_updates_modal());
//   bridge.spawn(task_manual_update_download(bridge.runtime(), url, version,
//                std::string(update_installer_launched_text(pt)), std::string(updater_task_title(pt)),
//                sha256, signature, size));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/updater/activity_lock.hpp"
#include "vesk-client/updater/check.hpp"
#include "vesk-client/updater/download.hpp"
#include "vesk-client/updater/installer.hpp"
#include "vesk-core/error.hpp"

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

// ---- the automatic update ----

// The automatic update's waits. Tests scale them down; the tasks read them
// when they start.
struct UpdateTaskTimings {
  // From start-up to the periodic check's first tick.
  std::chrono::nanoseconds first_check = std::chrono::seconds(1) + std::chrono::milliseconds(200);
  // The periodic check's grid.
  std::chrono::nanoseconds check_period = std::chrono::seconds(300);
  // How long the installation waits for running operations to finish, and
  // how often it looks again.
  std::chrono::nanoseconds install_lock_wait = std::chrono::seconds(60);
  std::chrono::nanoseconds install_lock_retry = vesk_client::updater::kActivityLockRetry;
};
[[nodiscard]] UpdateTaskTimings update_task_timings();
// nullopt restores the defaults.
void set_update_task_timings(std::optional<UpdateTaskTimings> timings);

// The feed check the automatic tasks run; empty: updater::check_for_update.
using UpdateCheck = std::function<vesk_client::runtime::Task<vesk_core::CoreResult<vesk_client::updater::UpdateCheckResult>>()>;

// One automatic check: UpdateAvailable with the whole result when it
// announces a newer release that the user has not chosen to skip; nothing
// otherwise (a failed check's error is dropped).
[[nodiscard]] vesk_client::runtime::Task<void> refresh_update_state(EventSender<BridgeEvent> sender, WakeHandle wake,
                                                                    vesk_welmo_common::bridge::WakeCallback post,
                                                                    UpdateCheck check = {});

// The first check after `first_check`, then one on every tick of a
// `check_period` grid counted from the first; a check that overruns the
// period makes the missed ticks fire at once until the grid is caught up.
// Each sends as refresh_update_state does; a failed send ends the task.
[[nodiscard]] vesk_client::runtime::Task<void> periodic_update_check(EventSender<BridgeEvent> sender, WakeHandle wake,
                                                                     vesk_welmo_common::bridge::WakeCallback post,
                                                                     UpdateCheck check = {});

// Downloads and verifies the release's installer with the check's checksum,
// signature and size, reporting progress through an UpdateProgressReporter;
// then UpdateDownloaded, or UpdateFailed with the version and the error's
// text.
[[nodiscard]] vesk_client::runtime::Task<void> download_update(EventSender<BridgeEvent> sender, WakeHandle wake,
                                                               vesk_welmo_common::bridge::WakeCallback post,
                                                               vesk_client::updater::UpdateCheckResult release);
// The UpdateFailed text of a release whose feed names no installer for
// this platform.
inline constexpr std::string_view kNoInstallerText = "The release feed names no Windows installer";

// What hands the installer over; empty: updater::launch_installer. It
// blocks, so it runs on the blocking pool, never on a worker.
using InstallerLauncher = std::function<vesk_core::CoreResult<vesk_client::updater::InstallerPath>(
    const vesk_client::updater::InstallerLaunchRequest&)>;

// Waits up to `install_lock_wait` for the exclusive client-activity lock,
// trying every `install_lock_retry` (after that, or when the lock file
// cannot be opened, it goes on without it); sets the running program as the
// relaunch program and the service restart off; launches; then
// UpdateInstallerLaunched, or records the version as the last failed
// installation and sends UpdateFailed with it and the error's text. The lock
// is held until the event is sent.
[[nodiscard]] vesk_client::runtime::Task<void> install_update(vesk_client::runtime::Runtime& runtime,
                                                              EventSender<BridgeEvent> sender, WakeHandle wake,
                                                              vesk_welmo_common::bridge::WakeCallback post,
                                                              vesk_client::updater::InstallerLaunchRequest request,
                                                              InstallerLauncher launch = {});

}  // namespace vesk_client_ui::ui
