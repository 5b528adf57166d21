#pragma once
// The commands of the client's own services: the file-system agent, and the
// external diff and merge tools.

#include <cstdint>
#include <optional>
#include <string>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client/difftool/diff_launch.hpp"
#include "vesk-client/difftool/merge.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client_ui::commands {

// What the agent reports of itself and its chunk cache. When the agent does
// not answer, the folder is the local chunk-cache folder, every number is 0
// and `online` is clear: a normal answer, not an error.
struct AgentStatus {
  std::string cache_dir;
  std::uint64_t cache_used_bytes = 0;
  std::uint64_t cache_max_bytes = 0;
  std::uint64_t cached_chunks = 0;
  std::uint64_t mounted_workspaces = 0;
  std::uint32_t pid = 0;
  bool online = false;
  friend bool operator==(const AgentStatus&, const AgentStatus&) = default;
};

// One status request to the agent over the default per-user pipe; any
// failure (no agent, a broken pipe, a reply of another kind) is the offline
// status with the local chunk-cache folder.
[[nodiscard]] vesk_client::runtime::Task<AgentStatus> cmd_agent_status();

// The external diff tool on the file `target` names below the root (as the
// changes list holds it), started and left running; the base side is empty
// when the server cannot supply it.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::difftool::DiffToolLaunch>> cmd_open_diff_tool(
    std::string root, std::string target, bool structural = false);

// The merge tool on the conflicted file at the local `path`.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::difftool::MergeToolOutcome>>
cmd_launch_merge_tool(std::string root, std::string path,
                      vesk_client::difftool::MergeToolOptions options = {});
// The same for a repository path, joined below the root with the native
// separator.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::difftool::MergeToolOutcome>>
cmd_conflict_merge_tool(std::string root, std::string repo_path,
                        vesk_client::difftool::MergeToolOptions options = {});

// The manual install: the installer downloaded and verified (no progress
// shown), then, once no client operation holds the activity lock (waited
// for up to a minute, then given up on), handed to the installer launcher on
// the blocking pool: never on a worker, which the launcher may not block.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<void>> cmd_download_and_install_update(
    vesk_client::runtime::Runtime& runtime, std::string url, std::optional<std::string> expected_sha256, std::optional<std::string> signature,
    std::string version, std::optional<std::uint64_t> expected_size = std::nullopt);

}  // namespace vesk_client_ui::commands
