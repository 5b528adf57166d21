#include "vesk-client-ui/ui/update_tasks.hpp"

#include <utility>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client-ui/commands/system.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/updater/check.hpp"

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

}  // namespace vesk_client_ui::ui
