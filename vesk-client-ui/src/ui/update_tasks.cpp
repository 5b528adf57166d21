#include "vesk-client-ui/ui/update_tasks.hpp"

#include <mutex>
#include <utility>

#include "oslayer/env.hpp"
#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client-ui/commands/system.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/updater/activity_lock.hpp"
#include "vesk-client/updater/check.hpp"
#include "vesk-client/updater/state.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Runtime;
using vesk_client::runtime::Task;

Task<BridgeEvent> update_check() {
  auto checked = co_await vesk_client::updater::check_for_update();
  event::UpdateCheckFinished finished;
  if (checked) {
    finished.result = std::move(*checked);
  } else {
    finished.result = std::unexpected(commands::core_error_message(std::move(checked).error()));
  }
  co_return finished;
}

using vesk_welmo_common::bridge::WakeCallback;
using vesk_welmo_common::bridge::send_and_wake;
namespace updater = vesk_client::updater;

std::mutex g_timings_mutex;
UpdateTaskTimings g_timings;

// Steps shared by the one-off and the periodic check: the release when the
// check announces a newer one that is not skipped.
Task<std::optional<updater::UpdateCheckResult>> automatic_update_check(const UpdateCheck& check) {
  auto checking = check ? check() : updater::check_for_update();
  auto checked = co_await std::move(checking);
  if (!checked || !checked->update_available) co_return std::nullopt;
  if (updater::load_updater_state().is_skipped_version(checked->feed.version)) co_return std::nullopt;
  co_return std::move(*checked);
}

// A named job for the blocking pool (see Runtime::run_blocking).
struct InstallJob {
  updater::InstallerLaunchRequest request;
  InstallerLauncher launch;
  vesk_core::CoreResult<updater::InstallerPath> operator()() const {
    return launch ? launch(request) : updater::launch_installer(request);
  }
};

// The exclusive client-activity lock once no operation holds it shared, or
// nothing when the wait runs out or the lock file cannot be opened.
Task<std::optional<updater::ClientActivityLock>> wait_for_idle_clients(const UpdateTaskTimings& timings) {
  const auto deadline = std::chrono::steady_clock::now() + timings.install_lock_wait;
  for (;;) {
    auto tried = updater::ClientActivityLock::try_acquire_exclusive();
    if (!tried) co_return std::nullopt;
    if (*tried) co_return std::move(**tried);
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    co_await vesk_client::runtime::sleep_for(timings.install_lock_retry);
  }
}

}  // namespace

std::string_view updater_task_title(bool portuguese) { return portuguese ? "Atualizador" : "Updater"; }
std::string_view update_installer_launched_text(bool portuguese) {
  return portuguese ? "Instalador de atualização iniciado." : "Update installer launched.";
}

Task<BridgeEvent> task_check_updates_modal() { return update_check(); }
Task<BridgeEvent> task_check_updates_menu() { return update_check(); }

Task<BridgeEvent> task_manual_update_download(Runtime& runtime, std::string url, std::string version,
                                              std::string success_text, std::string title,
                                              std::optional<std::string> expected_sha256,
                                              std::optional<std::string> signature,
                                              std::optional<std::uint64_t> expected_size) {
  // Made before the co_await (g++ 12 and temporaries inside it).
  auto installing = commands::cmd_download_and_install_update(runtime, std::move(url), std::move(expected_sha256),
                                                              std::move(signature), std::move(version), expected_size);
  auto installed = co_await caught(std::move(installing));
  event::OperationFinished finished{.refresh = false, .title = std::move(title), .outcome = {}};
  if (installed) {
    finished.outcome = std::move(success_text);
  } else {
    finished.outcome = std::unexpected(std::move(installed).error());
  }
  co_return finished;
}

UpdateProgressReporter::UpdateProgressReporter(EventSender<BridgeEvent> sender, std::string version, WakeHandle wake,
                                               vesk_welmo_common::bridge::WakeCallback post)
    : sender_(std::move(sender)), version_(std::move(version)), wake_(std::move(wake)), post_(std::move(post)) {}

void UpdateProgressReporter::report(const vesk_client::updater::DownloadProgress& progress) {
  const std::uint8_t p = progress.percent;
  if (p == last_percent_ || p % 5 != 0) return;
  last_percent_ = p;
  vesk_welmo_common::bridge::send_and_wake(sender_, wake_, post_,
                                           BridgeEvent(event::UpdateDownloadProgress{p, version_}));
}

vesk_client::updater::DownloadProgressSink UpdateProgressReporter::sink(std::shared_ptr<UpdateProgressReporter> reporter) {
  return [reporter = std::move(reporter)](const vesk_client::updater::DownloadProgress& progress) {
    reporter->report(progress);
  };
}

UpdateTaskTimings update_task_timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

void set_update_task_timings(std::optional<UpdateTaskTimings> timings) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = timings.value_or(UpdateTaskTimings{});
}

Task<void> refresh_update_state(EventSender<BridgeEvent> sender, WakeHandle wake, WakeCallback post,
                                UpdateCheck check) {
  auto release = co_await automatic_update_check(check);
  if (!release) co_return;
  send_and_wake(sender, wake, post, BridgeEvent(event::UpdateAvailable{std::move(*release)}));
}

Task<void> periodic_update_check(EventSender<BridgeEvent> sender, WakeHandle wake, WakeCallback post,
                                 UpdateCheck check) {
  const auto timings = update_task_timings();
  co_await vesk_client::runtime::sleep_for(timings.first_check);
  // Tick k is due at first + k periods, however long the checks take.
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (due > now) co_await vesk_client::runtime::sleep_for(due - now);
    due += timings.check_period;
    auto release = co_await automatic_update_check(check);
    if (!release) continue;
    if (!send_and_wake(sender, wake, post, BridgeEvent(event::UpdateAvailable{std::move(*release)}))) co_return;
  }
}

Task<void> download_update(EventSender<BridgeEvent> sender, WakeHandle wake, WakeCallback post,
                           updater::UpdateCheckResult release) {
  std::string version = release.feed.version;
  if (!release.installer_url) {
    send_and_wake(sender, wake, post,
                  BridgeEvent(event::UpdateFailed{std::move(version), std::string(kNoInstallerText)}));
    co_return;
  }
  auto reporter = std::make_shared<UpdateProgressReporter>(sender, version, wake, post);
  auto downloading =
      updater::download_update(version, *release.installer_url, release.installer_sha256, release.installer_signature,
                               UpdateProgressReporter::sink(reporter), release.installer_size);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) {
    send_and_wake(sender, wake, post,
                  BridgeEvent(event::UpdateFailed{std::move(version),
                                                  commands::core_error_message(std::move(downloaded).error())}));
    co_return;
  }
  DownloadedUpdate update{.version = std::move(version),
                          .expected_sha256 = std::move(release.installer_sha256),
                          .signature = std::move(release.installer_signature),
                          .installer_path = downloaded->string()};
  send_and_wake(sender, wake, post, BridgeEvent(event::UpdateDownloaded{std::move(update)}));
}

Task<void> install_update(Runtime& runtime, EventSender<BridgeEvent> sender, WakeHandle wake, WakeCallback post,
                          updater::InstallerLaunchRequest request, InstallerLauncher launch) {
  const auto timings = update_task_timings();
  // Held until the event is sent: no operation of any client starts before
  // the installer has been handed over.
  auto idle = co_await wait_for_idle_clients(timings);
  request.relaunch_program.reset();
  if (auto exe = oslayer::env::current_exe()) request.relaunch_program = std::move(*exe);
  request.restart_server_service = false;
  std::string version = request.version;
  InstallJob job{std::move(request), std::move(launch)};
  auto launched = co_await runtime.run_blocking(std::move(job));
  if (launched && *launched) {
    send_and_wake(sender, wake, post, BridgeEvent(event::UpdateInstallerLaunched{}));
    co_return;
  }
  std::string error = launched ? commands::core_error_message(std::move(*launched).error()) : std::move(launched).error();
  (void)updater::record_failed_install(version);
  send_and_wake(sender, wake, post, BridgeEvent(event::UpdateFailed{std::move(version), std::move(error)}));
}

}  // namespace vesk_client_ui::ui
