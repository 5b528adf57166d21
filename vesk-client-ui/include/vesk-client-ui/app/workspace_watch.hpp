#pragma once
// The open workspace's file watcher as the application holds it: the
// recursive watch of the root, the root it watches and the signals it shares
// with its forwarder task. Dropping it stops both: the watcher's thread is
// joined, and the forwarder is told to end and woken so that it ends at once
// rather than staying parked until a change that never comes. Where the
// watch could not start (no watcher) or the watch limit left folders out,
// a polling task refreshes the status on a timer beside or instead of it;
// it ends at its next wake-up once stopped.

#include <memory>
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

// Whether a watcher item means the workspace changed: not a delivery error,
// not an access (open, read), naming at least one path with no component
// exactly ".vesk" or ".git" (case-sensitive, whole components).
[[nodiscard]] bool workspace_change_relevant(const oslayer::watch::WatchItem& item);

}  // namespace vesk_client_ui::app
