// The agent's status, the merge tool, and the manual update install.

#include "vesk-client-ui/commands/system.hpp"

#include <filesystem>
#include <utility>
#include <variant>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client-ui/commands/paths.hpp"
#include "vesk-client/updater/activity_lock.hpp"
#include "vesk-client/updater/download.hpp"
#include "vesk-client/updater/installer.hpp"
#include "vesk-vfs/ipc.hpp"

namespace vesk_client_ui::commands {

namespace {

namespace fs = std::filesystem;
using vesk_client::runtime::Task;

// A named job for the blocking pool (see Runtime::run_blocking).
struct InstallerLaunchJob {
  // Held by value, so the job carries everything it needs to the worker thread and refers to
  // nothing in the coroutine that started it.
  vesk_client::updater::InstallerLaunchRequest request;
  vesk_core::CoreResult<vesk_client::updater::InstallerPath> operator()() const {
    return vesk_client::updater::launch_installer(request);
  }
};

}  // namespace

// An agent that does not answer is a normal state, not an error: the command has no failure
// result.
Task<AgentStatus> cmd_agent_status() {
  std::optional<std::string> default_pipe;
  vesk_vfs::ipc::IpcSettings settings;
  auto answered = co_await vesk_vfs::ipc::agent_status(std::move(default_pipe), std::move(settings));
  if (!answered) {
    // The cache directory is worked out locally, so the UI can show it without the agent. The
    // other fields keep their defaults.
    co_return AgentStatus{.cache_dir = vesk_cas::chunk_cache::chunk_cache_dir().string()};
  }
  co_return AgentStatus{.cache_dir = std::move(answered->cache_dir),
                        .cache_used_bytes = answered->cache_used_bytes,
                        .cache_max_bytes = answered->cache_max_bytes,
                        .cached_chunks = answered->cached_chunks,
                        .mounted_workspaces = answered->workspaces.size(),
                        .pid = answered->pid,
                        .online = true};
}

// Accepts the target in any form that normalize_target_path understands, such as absolute or
// relative to the root.
Task<CommandResult<vesk_client::difftool::DiffToolLaunch>> cmd_open_diff_tool(std::string root, std::string target,
                                                                             bool structural) {
  // Must come before the next line, which moves root away.
  fs::path file = normalize_target_path(root, target);
  fs::path root_path(std::move(root));
  auto launching = vesk_client::difftool::launch_diff_tool(std::move(root_path), std::move(file), structural);
  co_return command_result(co_await std::move(launching));
}

// Takes the path as it is, without joining it to the root; a caller that holds a repository path
// uses cmd_conflict_merge_tool instead.
Task<CommandResult<vesk_client::difftool::MergeToolOutcome>> cmd_launch_merge_tool(
    std::string root, std::string path, vesk_client::difftool::MergeToolOptions options) {
  fs::path root_path(std::move(root));
  fs::path file(std::move(path));
  // Named, not a temporary inside the co_await (g++ 12).
  auto merging = vesk_client::difftool::launch_merge_tool(std::move(root_path), std::move(file), options);
  co_return command_result(co_await std::move(merging));
}

// For conflict rows, whose path is relative to the workspace. It is joined to the root as plain
// text, without the trimming and leading-slash rules of normalize_target_path.
Task<CommandResult<vesk_client::difftool::MergeToolOutcome>> cmd_conflict_merge_tool(
    std::string root, std::string repo_path, vesk_client::difftool::MergeToolOptions options) {
  // Reads root before the next line moves it.
  fs::path file = join_plain_path(root, repo_path, PathStyle::Native);
  fs::path root_path(std::move(root));
  // Named, not a temporary inside the co_await (g++ 12).
  auto merging = vesk_client::difftool::launch_merge_tool(std::move(root_path), std::move(file), options);
  co_return command_result(co_await std::move(merging));
}

// Downloads first and takes the activity lock only afterwards, so other clients can go on working
// during a long transfer. A failed download returns before any lock is requested or installer
// started.
Task<CommandResult<void>> cmd_download_and_install_update(vesk_client::runtime::Runtime& runtime, std::string url, std::optional<std::string> expected_sha256,
                                                          std::optional<std::string> signature, std::string version,
                                                          std::optional<std::uint64_t> expected_size) {
  vesk_client::updater::DownloadProgressSink no_progress;
  // Only the URL is moved. The version, hash and signature are needed again for the launch
  // request, which passes the same expected values on to the installer step.
  auto downloading = vesk_client::updater::download_update(version, std::move(url), expected_sha256, signature,
                                                           std::move(no_progress), expected_size);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return std::unexpected(core_error_message(std::move(downloaded).error()));

  vesk_client::updater::InstallerLaunchRequest request{
      .installer_path = std::move(*downloaded),
      .version = std::move(version),
      .relaunch_program = std::nullopt,
      .relaunch_args = oslayer::env::command_line_args(),
      .relaunch_dir = std::nullopt,
      .expected_sha256 = std::move(expected_sha256),
      .signature = std::move(signature),
      .restart_server_service = false,
  };
  // Program and directory are both optional: if either cannot be determined, its field stays empty
  // and the installation still goes ahead.
  if (auto exe = oslayer::env::current_exe()) request.relaunch_program = std::move(*exe);
  if (auto cwd = oslayer::dirs::current_dir()) request.relaunch_dir = std::move(*cwd);

  // The installer stops every client: not in the middle of another task's
  // lock or queue write. A lock never freed within the minute is given up on.
  auto waiting = vesk_client::updater::ClientActivityLock::wait_exclusive(60);
  auto exclusive = co_await std::move(waiting);
  InstallerLaunchJob job{std::move(request)};
  // Launching may block, so it runs on the blocking pool while this coroutine waits. The lock
  // result stays in scope meanwhile, so a lock that was obtained is held during the launch.
  auto launched = co_await runtime.run_blocking(std::move(job));
  // Replaces the held lock with an empty one before the results are checked, so a failed launch
  // does not keep other clients waiting. If the wait gave no lock, there is nothing to give back.
  if (exclusive) *exclusive = vesk_client::updater::ClientActivityLock{};
  // Two layers of failure: the outer one means the job itself did not run through and already
  // carries its text, the inner one is the launcher's own error and still has to be formatted.
  if (!launched) co_return std::unexpected(std::move(launched).error());
  if (!*launched) co_return std::unexpected(core_error_message(std::move(*launched).error()));
  co_return CommandResult<void>{};
}

}  // namespace vesk_client_ui::commands
