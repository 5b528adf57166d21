// The lock and unlock commands over the lock queue, which owns the attempt
// loop, the waits, the queue file and the presence publish.

#include <filesystem>
#include <utility>

#include "vesk-client-ui/commands/paths.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/ops/depot.hpp"

namespace vesk_client_ui::commands {

namespace {

namespace fs = std::filesystem;
namespace lock_queue = vesk_client::lock_queue;
using vesk_client::runtime::Task;

std::vector<fs::path> normalized_targets(const fs::path& root, const std::vector<std::string>& targets) {
  std::vector<fs::path> out;
  out.reserve(targets.size());
  for (const auto& t : targets) out.push_back(normalize_target_path(root, t));
  return out;
}

}  // namespace

lock_queue::OnQueued queue_progress(std::shared_ptr<LockProgressReporter> reporter, fs::path root) {
  if (!reporter) return {};
  return [reporter = std::move(reporter), root = std::move(root)] {
    reporter->queue_loaded(vesk_client::records::load_pending_requests(root));
  };
}

Task<CommandResult<std::vector<vesk_client::ops::LockRow>>> lock_paths(std::string root,
                                                                       std::vector<std::string> paths,
                                                                       std::string comment, bool steal,
                                                                       vesk_client::transport::Transport& transport) {
  co_return co_await lock_paths_reporting(nullptr, std::move(root), std::move(paths), std::move(comment), steal,
                                          nullptr, transport);
}

Task<CommandResult<std::vector<vesk_client::ops::LockRow>>> lock_paths_reporting(
    std::shared_ptr<LockProgressReporter> reporter, std::string root, std::vector<std::string> paths,
    std::string comment, bool steal, lock_queue::PauseFlag pause, vesk_client::transport::Transport& transport,
    lock_queue::RetrySettings settings) {
  const fs::path root_path(std::move(root));
  auto targets = normalized_targets(root_path, paths);
  auto on_queued = queue_progress(std::move(reporter), root_path);
  // Named: as a temporary inside the co_await, g++ 12 destroys the options
  // twice, releasing the pause flag's reference once too often.
  lock_queue::LockQueueOptions options{std::move(pause), /*fail_fast=*/false};
  auto granted = co_await lock_queue::lock_paths(root_path, std::move(targets), std::move(comment), steal,
                                                 std::move(options), std::move(on_queued), transport,
                                                 std::move(settings));
  if (!granted) co_return std::unexpected(core_error_message(std::move(granted).error()));
  std::vector<vesk_client::ops::LockRow> rows;
  rows.reserve(granted->size());
  for (const auto& lock : *granted) rows.push_back(vesk_client::ops::lock_row(lock));
  co_return rows;
}

Task<CommandResult<std::vector<std::string>>> cmd_unlock(std::string root, std::vector<std::string> paths,
                                                         bool force_break, std::string reason,
                                                         vesk_client::transport::Transport& transport) {
  const fs::path root_path(std::move(root));
  auto targets = normalized_targets(root_path, paths);
  auto released = co_await lock_queue::unlock_paths(root_path, std::move(targets), force_break, std::move(reason),
                                                    {nullptr, /*fail_fast=*/false}, transport);
  co_return command_result(std::move(released));
}

Task<CommandResult<std::vector<vesk_client::ops::LockRow>>> cmd_list_locks(
    std::string target, vesk_client::transport::Transport& transport) {
  auto listed = co_await vesk_client::ops::list_locks_for_target(std::move(target), /*insecure_tls=*/true, transport);
  if (!listed) co_return std::unexpected(core_error_message(std::move(listed).error()));
  std::vector<vesk_client::ops::LockRow> rows;
  rows.reserve(listed->size());
  for (const auto& lock : *listed) rows.push_back(vesk_client::ops::lock_row(lock));
  co_return rows;
}

Task<CommandResult<DrainedLockQueue>> cmd_drain_lock_queue(std::string root,
                                                           vesk_client::transport::Transport& transport,
                                                           lock_queue::RetrySettings settings) {
  const fs::path root_path(std::move(root));
  auto report = co_await lock_queue::LockQueue::drain(root_path, transport, std::move(settings));
  if (!report) co_return std::unexpected(core_error_message(std::move(report).error()));
  co_return DrainedLockQueue{.completed = report->completed,
                             .pending = vesk_client::records::load_pending_requests(root_path)};
}

}  // namespace vesk_client_ui::commands
