/*
 * Watches the open workspace for changes on disk and falls back to polling when the watcher cannot
 * start. ClientApp holds at most one WorkspaceWatch, tied to its root. The watcher's callback
 * sorts each item and only sets marks on the WorkspaceWatchSignals; a detached task gets a copy of
 * those signals, with the event sender and the wake-up. Tearing a watch down stops the forwarder
 * first and the watcher second.
 */
#include "vesk-client-ui/app/workspace_watch.hpp"

#include <chrono>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"

namespace vesk_client_ui::app {

namespace {

// The workspace's own bookkeeping and a Git repository beside it: their
// changes are never the user's edits.
bool outside_bookkeeping(const std::filesystem::path& path) {
  for (const std::filesystem::path& part : path) {
    const std::string_view name = part.native();
    if (name == ".vesk" || name == ".git") return false;
  }
  return true;
}

}  // namespace

// The stamp pairs size with modification time, so a change of either one makes it differ. It is
// nullopt when either cannot be read, for instance while the log does not exist.
std::optional<OplogStamp> oplog_stamp(const std::string& root) {
  const std::filesystem::path oplog = std::filesystem::path(root) / ".vesk" / vesk_client::workspace::kOplogDbFile;
  const auto found = oslayer::file::status(oplog);
  const auto changed = oslayer::file::modified_time(oplog);
  if (!found || !changed) return std::nullopt;
  return OplogStamp{found->size, std::chrono::duration_cast<std::chrono::nanoseconds>(changed->time_since_epoch()).count()};
}

// Paths are compared as written, without resolving links, so oplog must be spelled the way the
// watcher reports it. Access events are left out, as merely reading the log changes nothing.
bool oplog_changed(const oslayer::watch::WatchItem& item, const std::filesystem::path& oplog) {
  const auto* change = std::get_if<oslayer::watch::Change>(&item);
  if (change == nullptr || change->kind == oslayer::watch::ChangeKind::Access) return false;
  for (const std::filesystem::path& path : change->paths)
    if (path == oplog) return true;
  return false;
}

// The watcher is null when the workspace is only polled.
WorkspaceWatch::~WorkspaceWatch() {
  signals.stop_forwarder();
  if (watcher) watcher->stop();
}

// One path outside the bookkeeping is enough, even if the others lie in .vesk. A change without
// paths is not relevant, and neither is a DeliveryError, which callers must therefore handle
// themselves.
bool workspace_change_relevant(const oslayer::watch::WatchItem& item) {
  const auto* change = std::get_if<oslayer::watch::Change>(&item);
  if (change == nullptr || change->kind == oslayer::watch::ChangeKind::Access) return false;
  for (const std::filesystem::path& path : change->paths) {
    if (outside_bookkeeping(path)) return true;
  }
  return false;
}

ClientApp::~ClientApp() {
  // Before the bridge goes: the forwarder's wake-up lives on its runtime.
  workspace_watch.reset();
}

// Can be called repeatedly: the same root keeps its watch, while another root or none drops the
// old one first.
void ClientApp::watch_workspace() {
  if (!workspace_root) {
    workspace_watch.reset();
    return;
  }
  if (workspace_watch && workspace_watch->root == *workspace_root) return;
  workspace_watch.reset();

  const std::string root = *workspace_root;
  auto kind = oslayer::file::status(root, /*follow_links=*/true);
  // A root that is missing or not a folder ends with no watch and no polling.
  if (!kind || !kind->is_directory()) return;

  ui::WorkspaceWatchSignals signals(bridge.runtime().executor());
  const std::filesystem::path oplog = std::filesystem::path(root) / ".vesk" / vesk_client::workspace::kOplogDbFile;
  auto on_change = [signals, oplog](const oslayer::watch::WatchItem& item) {
    // Events may still arrive between stopping the forwarder and stopping the watcher; once stop
    // is set they are dropped here.
    if (signals.stop->load(std::memory_order_acquire)) return;
    // Lost events are changes nobody knows: the forwarder says so.
    if (const auto* lost = std::get_if<oslayer::watch::DeliveryError>(&item)) {
      signals.mark_lost(lost->limit_reached);
      return;
    }
    if (workspace_change_relevant(item)) signals.mark_dirty();
    else if (oplog_changed(item, oplog)) signals.mark_bookkeeping();
  };
  // Nothing below .git, and nothing below .vesk but its own files (where
  // another window's operations show in the operation log), can be
  // relevant: no watches are spent there.
  auto watcher = oslayer::watch::RecursiveWatcher::start(
      root, std::move(on_change), {.skip_names = {".git"}, .shallow_names = {".vesk"}});
  if (!watcher) {
    // Stored before the polling call, which returns at once without a watch and takes root and
    // signals from it. The stored root also means that a later watch_workspace for the same folder
    // does not try the watcher again.
    workspace_watch = std::make_unique<WorkspaceWatch>(nullptr, root, std::move(signals));
    poll_unwatched_workspace(fmt::format("{} {}: {}", root, localized("is not watched", "não é monitorado"),
                                         watcher.error().text));
    return;
  }

  // The lambda refers to the local signals, which is moved from right below, so it has to run
  // before submit returns.
  submit({"task_watch_workspace", {{"root", root}}, TaskCount::Detached}, [&] {
    bridge.spawn_detached(
        ui::task_watch_workspace(bridge.event_sender(), root, signals, bridge.wake_handle(), bridge.wake_callback()));
  });
  workspace_watch = std::make_unique<WorkspaceWatch>(std::move(*watcher), root, std::move(signals));
}

void ClientApp::poll_unwatched_workspace(std::string_view why) {
  // The polling flag limits the notice and the task to one per watch.
  if (!workspace_watch || workspace_watch->polling) return;
  const std::chrono::seconds interval = ui::status_refresh_interval();
  vesk_welmo_common::widgets::notifications::push(
      notifications, localized("File Watcher", "Monitor de Arquivos"),
      fmt::format("{}. {} {} s.", why,
                  localized("Changes on disk show as the status refreshes, every",
                            "Alterações no disco aparecem quando o status é atualizado, a cada"),
                  interval.count()),
      vesk_welmo_common::widgets::Severity::Warning);
  // Copies, because the task takes both by move while the watch keeps its own for later use.
  std::string root = workspace_watch->root;
  ui::WorkspaceWatchSignals signals = workspace_watch->signals;
  submit({"task_poll_workspace", {{"root", root}, {"interval", fmt::format("{}", interval.count())}},
          TaskCount::Detached},
         [&] {
           bridge.spawn_detached(ui::task_poll_workspace(bridge.event_sender(), std::move(root), std::move(signals),
                                                         interval, bridge.wake_handle(), bridge.wake_callback()));
         });
  workspace_watch->polling = true;
}

}  // namespace vesk_client_ui::app
