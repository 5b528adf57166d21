#pragma once
// The file-system agent's tasks: its status, the hydrate and prune requests
// of its page, and the list of mounted workspaces. The status and the list
// hold the shared client-activity lock around their work (skipped when it
// cannot be taken); none of them fails as a task.
//
//   bridge.spawn(task_agent_status(bridge.runtime()));
//   bridge.spawn(task_vfs_prune(std::string(vfs_prune_task_title(pt)), roots));

#include <string>
#include <string_view>
#include <vector>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client_ui::ui {

[[nodiscard]] std::string_view vfs_hydrate_task_title(bool portuguese);  // "VFS Hydrate"
[[nodiscard]] std::string_view vfs_prune_task_title(bool portuguese);    // "VFS Prune"

// AgentStatusLoaded; an unreachable agent is the offline status.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_agent_status(vesk_client::runtime::Runtime& runtime);
// "Hydrated {} file(s)" for the open workspace's root, refresh set.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_vfs_hydrate(std::string title, std::string root);
// "Pruned {} VFS entries" for the open workspace's root, or for an empty
// list (the agent's choice) when none is open; refresh set.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_vfs_prune(std::string title,
                                                                     std::vector<std::string> paths);
// MountedWorkspacesLoaded, read on the blocking pool; a read that never
// completes is the empty list.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_mounted_workspaces(vesk_client::runtime::Runtime& runtime);

}  // namespace vesk_client_ui::ui
