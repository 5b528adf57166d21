// The mandatory self-update: an offer starts a background download, the
// verified installer waits until nothing runs, then installs while the
// client closes. One update at a time; any failure returns to none.

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "app/update_flow.hpp"
#include "oslayer/env.hpp"
#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/update_tasks.hpp"
#include "vesk-client/updater/state.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/studio/prefs.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"

namespace vesk_client_ui::app {

namespace app_self_update {

using vesk_welmo_common::widgets::Severity;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace app_self_update

using namespace app_self_update;

namespace update_flow {

std::uint64_t read_count(const ClientApp& app) {
  return saturating_add(app.reads_in_flight->load(std::memory_order_acquire), app.rescan_running ? 1 : 0);
}

std::uint64_t write_count(const ClientApp& app) {
  return saturating_add(app.writes_in_flight->load(std::memory_order_acquire), app.busy_count);
}

void on_available(ClientApp& app, vesk_client::updater::UpdateCheckResult offer) {
  if (!std::holds_alternative<std::monostate>(app.pending_update)) return;
  if (!offer.installer_url || oslayer::text::trim_unicode_space(*offer.installer_url).empty()) return;
  app.pending_update = UpdateDownloading{};
  app.download_version = offer.feed.version;
  app.download_percent = 0;
  TaskRecord record{"download_update", {{"version", offer.feed.version}, {"url", *offer.installer_url}},
                    TaskCount::Detached};
  if (offer.installer_sha256) record.args.emplace_back("sha256", *offer.installer_sha256);
  if (offer.installer_signature) record.args.emplace_back("signature", *offer.installer_signature);
  app.submit(std::move(record), [&] {
    app.bridge.spawn_detached(ui::download_update(app.bridge.event_sender(), app.bridge.wake_handle(),
                                                  app.bridge.wake_callback(), std::move(offer)));
  });
}

void on_progress(ClientApp& app, std::uint8_t percent, std::string_view version) {
  if (!std::holds_alternative<UpdateDownloading>(app.pending_update) || version != app.download_version) return;
  app.download_percent = percent;
}

void on_downloaded(ClientApp& app, ui::DownloadedUpdate update) {
  // Changes seen from now on would only start work the install waits for.
  app.workspace_watch.reset();
  app.rescan_again = false;
  app.update_busy->store(true, std::memory_order_release);
  app.pending_update = std::move(update);
  app.start_update_install();
}

void on_failed(ClientApp& app, std::string_view version, std::string_view error) {
  app.update_busy->store(false, std::memory_order_release);
  app.pending_update = std::monostate{};
  app.watch_workspace();
  vesk_welmo_common::widgets::notifications::push(app.notifications,
                                                  app.localized("Update Error", "Erro na Atualização"),
                                                  fmt::format("v{}: {}", version, error), Severity::Warning);
}

}  // namespace update_flow

void ClientApp::begin_update_check() {
  if (vesk_client::updater::auto_update_disabled() || !std::holds_alternative<std::monostate>(pending_update)) return;
  submit({"refresh_update_state", {}, TaskCount::Detached}, [&] {
    bridge.spawn_detached(ui::refresh_update_state(bridge.event_sender(), bridge.wake_handle(), bridge.wake_callback()));
  });
}

void ClientApp::start_update_install() {
  const auto* downloaded = std::get_if<ui::DownloadedUpdate>(&pending_update);
  if (!downloaded || update_flow::read_count(*this) != 0 || update_flow::write_count(*this) != 0) return;
  ui::DownloadedUpdate update = *downloaded;
  pending_update = UpdateInstalling{update.version};
  // The installer replaces files the watcher would report.
  workspace_watch.reset();
  // The reopened client starts with the preferences as they are now.
  vesk_welmo_common::studio::save_ui_prefs(appearance.prefs);
  // The arguments after the program's name, as the reopened client gets them.
  std::vector<std::string> args = oslayer::env::command_line_args();
  std::optional<std::string> program;
  if (auto exe = oslayer::env::current_exe()) program = vesk_core::codec::utf8::to_lossy(exe->native());

  TaskRecord record{"install_update", {{"version", update.version}, {"installer", update.installer_path}},
                    TaskCount::Detached};
  if (update.expected_sha256) record.args.emplace_back("sha256", *update.expected_sha256);
  if (update.signature) record.args.emplace_back("signature", *update.signature);
  std::string joined;
  for (const std::string& arg : args) joined += (joined.empty() ? "" : "\n") + arg;
  record.args.emplace_back("args", joined);
  if (program) record.args.emplace_back("program", *program);
  submit(std::move(record), [&] {
    vesk_client::updater::InstallerLaunchRequest request;
    request.installer_path = update.installer_path;
    request.version = std::move(update.version);
    if (program) request.relaunch_program = std::filesystem::path(*program);
    request.relaunch_args = std::move(args);
    request.expected_sha256 = std::move(update.expected_sha256);
    request.signature = std::move(update.signature);
    bridge.spawn_detached(ui::install_update(bridge.runtime(), bridge.event_sender(), bridge.wake_handle(),
                                             bridge.wake_callback(), std::move(request)));
  });
}

namespace update_flow {

std::optional<BannerTexts> banner_texts(const ClientApp& app) {
  std::string badge;
  std::string title;
  std::string body;
  if (std::holds_alternative<UpdateDownloading>(app.pending_update)) {
    badge = fmt::format("{}%", app.download_percent);
    title = fmt::format("{} v{}", app.localized("Downloading Mandatory Update", "Baixando Atualização Obrigatória"),
                        app.download_version);
    body = app.localized("Verifying SHA-256 package in background. Current tasks continue normally.",
                         "Verificando pacote SHA-256 em segundo plano. Tarefas atuais continuam normalmente.");
  } else if (const auto* downloaded = std::get_if<ui::DownloadedUpdate>(&app.pending_update)) {
    badge = app.localized("Draining", "Drenando");
    title = fmt::format(
        "{} v{}", app.localized("Waiting for Active Operations to Finish", "Aguardando Operações Ativas Terminarem"),
        downloaded->version);
    body = fmt::format("{}: {} · {}: {} — {}", app.localized("Reads", "Leituras"), read_count(app),
                       app.localized("Writes", "Escritas"), write_count(app),
                       app.localized("Vesk Client will close, upgrade silently, and reopen automatically once idle.",
                                     "O Vesk Client fechará, atualizará silenciosamente e reabrirá automaticamente "
                                     "ao zerar."));
  } else if (const auto* installing = std::get_if<UpdateInstalling>(&app.pending_update)) {
    badge = app.localized("Installing", "Instalando");
    title = fmt::format("{} v{}...", app.localized("Applying Mandatory Update", "Aplicando Atualização Obrigatória"),
                        installing->version);
    body = app.localized("Closing cleanly for zero-UAC upgrade. Vesk Client will reopen automatically.",
                         "Fechando com segurança para atualização sem UAC. O Vesk Client reabrirá automaticamente.");
  } else {
    return std::nullopt;
  }
  return BannerTexts{fmt::format("[{}] {}", badge, title), std::move(body)};
}

}  // namespace update_flow

void ClientApp::mandatory_update_panel(welmo::frame::FrameEnv& env) {
  const std::optional<update_flow::BannerTexts> texts = update_flow::banner_texts(*this);
  if (!texts) return;
  (void)vesk_welmo_common::widgets::notice_card(env.ctx, env.theme, "client_mandatory_update_banner",
                                                Severity::Warning, texts->heading, texts->body, std::nullopt,
                                                env.measurer);
}

}  // namespace vesk_client_ui::app
