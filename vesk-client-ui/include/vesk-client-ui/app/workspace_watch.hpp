#pragma once
// The open workspace's file watcher as the application holds it: the
// recursive watch of the root, the root it watches and the signals it shares
// with its forwarder task. Dropping it stops both: the watcher's thread is
// joined, and the forwarder is told to end and woken so that it ends at once
// rather than staying parked until a change that never comes. Where the
// watch could not start (no watcher) or the watch limit left folders out,
// a polling task refreshes the status on a timer beside or instead of it;
// it ends at its next wake-up once stopped.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "oslayer/watch.hpp"
#include "vesk-client-ui/ui/watch_tasks.hpp"

namespace vesk_client_ui::app {

struct WorkspaceWatch {
  WorkspaceWatch(std::unique_ptr<oslayer::watch::RecursiveWatcher> w, std::string r, ui::WorkspaceWatchSignals s)
      : watcher(std::move(w)), root(std::move(r)), signals(std::move(s)) {}
  ~WorkspaceWatch();
  WorkspaceWatch(const WorkspaceWatch&) = delete;
  WorkspaceWatch& operator=(const WorkspaceWatch&) = delete;

  std::unique_ptr<oslayer::watch::RecursiveWatcher> watcher;  // null: not watched
  std::string root;
  ui::WorkspaceWatchSignals signals;
  bool polling = false;  // the polling task runs
};

// The workspace's operation log as the file system shows it: every local
// operation (this window's or another's) writes it, a status scan never.
struct OplogStamp {
  std::uintmax_t size = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const OplogStamp&, const OplogStamp&) = default;
};
[[nodiscard]] std::optional<OplogStamp> oplog_stamp(const std::string& root);

// Whether a watcher item is a write of the operation log of the workspace
// at `root` (its own .vesk folder, not a nested workspace's).
[[nodiscard]] bool oplog_changed(const oslayer::watch::WatchItem& item, const std::filesystem::path& oplog);

// Whether a watcher item means the workspace changed: not a delivery error,
// not an access (open, read), naming at least one path with no component
// exactly ".vesk" or ".git" (case-sensitive, whole components).
[[nodiscard]] bool workspace_change_relevant(const oslayer::watch::WatchItem& item);

}  // namespace vesk_client_ui::app
