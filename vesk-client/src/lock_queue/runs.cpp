/*
 * Runs lock and unlock requests against the server, path by path, and replays the requests that
 * stayed queued on disk. lock_paths and unlock_paths open a Run, work through its paths, and pass
 * the result to finish, which saves the changed lock fields and publishes presence. Each path goes
 * through attempt_until_answered, which repeats call_server and keeps a pending record while the
 * failure may pass. LockQueue::drain sends the stored records through the same two functions, with
 * one attempt for each.
 */
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "vesk-client/lock_queue/queue.hpp"
#include "vesk-client/ops/presence.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/rpc/lock.hpp"

namespace vesk_client::lock_queue {

using vesk_core::CoreResult;
using vesk_core::error::CoreError;
using vesk_core::rpc::LockInfo;

namespace {

// A count at the maximum stays there; wrapping to 0 would send lock_retry_delay_ms back to the
// first delay.
std::uint32_t saturating_next(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

// What one run shares between its paths.
struct Run {
  std::filesystem::path root;
  std::shared_ptr<workspace::WorkspaceStore> store;
  workspace::WorkspaceState state;  // its maps empty: the entries are `tracked`
  workspace::TrackedTable tracked;
  LockQueueOptions options;
  // Borrowed: open_run stores the address of its argument, so the texts must outlive the run.
  const RunTexts* texts = nullptr;
  OnQueued on_queued;
  // Borrowed from the caller, who must keep it alive until the run's task has finished.
  transport::Transport* transport = nullptr;
  RetrySettings settings;
  // The lock fields the server changed, in order, saved at the end.
  std::vector<workspace::EntryLockChange> changes;
};

// The workspace is loaded once here. Later attempts work from this copy, which record_lock_fields
// keeps current; only finish loads the stored state again.
CoreResult<Run> open_run(const std::filesystem::path& root, LockQueueOptions options, const RunTexts& texts,
                         OnQueued on_queued, transport::Transport& transport, RetrySettings settings) {
  Run run;
  run.root = root;
  run.store = VESK_TRY(workspace::open_workspace_store_shared(root));
  workspace::TrackedState loaded = VESK_TRY(workspace::load_tracked_state(*run.store));
  run.state = std::move(loaded.state);
  run.tracked = std::move(loaded.tracked);
  run.options = std::move(options);
  run.texts = &texts;
  run.on_queued = std::move(on_queued);
  run.transport = &transport;
  run.settings = std::move(settings);
  return run;
}

// The tracked entry of a local path: its key and repository path.
struct Target {
  std::string rel_path;
  std::string repo_path;
};

// The repository path comes from the tracked entry, not from the local path. An untracked path
// fails here, before any call to the server or any pending record.
CoreResult<Target> target_of(const Run& run, const std::filesystem::path& local) {
  std::string rel = VESK_TRY(workspace::local_to_repo_path(run.root, local.string()));
  const auto entry = run.tracked.entry(rel);
  if (!entry) return vesk_core::fail(CoreError::not_found(fmt::format(fmt::runtime(kNotTrackedTemplate), rel)));
  return Target{std::move(rel), workspace::repo_path_form(entry->repo_path)};
}

using Answer = std::variant<vesk_core::rpc::AcquireLockResponse, vesk_core::rpc::ReleaseLockResponse>;

// One attempt: a fresh connection (or the cached channel) and the call.
runtime::Task<CoreResult<Answer>> call_server(const Run& run, const Target& target,
                                              const records::PendingLockAction& action) {
  auto client = co_await transport::connect_for_workspace(run.state, *run.transport);
  if (!client) co_return vesk_core::fail(std::move(client).error());
  rpc::LockServiceClient locks = client->services().locks;
  if (const auto* acquire = std::get_if<records::PendingLockAcquire>(&action.value)) {
    vesk_core::rpc::AcquireLockRequest request;
    request.repo_path = target.repo_path;
    request.workspace_id = run.state.workspace_id;
    request.comment = acquire->comment;
    request.steal = acquire->steal;
    // The comment doubles as the reason for a steal; without a steal the reason is sent empty.
    request.steal_reason = acquire->steal ? acquire->comment : std::string();
    request.branch = std::string(run.state.branch_name());
    auto answered = co_await locks.acquire_lock(request);
    // The attempt loop decides between retrying and giving up by the kind and message of the error
    // made here.
    if (!answered) co_return vesk_core::fail(transport::classify_server_error(std::move(answered.error())));
    co_return Answer(std::move(answered->message));
  }
  const auto& release = std::get<records::PendingLockRelease>(action.value);
  vesk_core::rpc::ReleaseLockRequest request;
  request.repo_path = target.repo_path;
  // The entry is there: target_of found the same key on this Run, and record_lock_fields replaces
  // entries but removes none.
  const auto entry = run.tracked.find(target.rel_path);
  // An entry without a stored token still sends the request, with an empty token.
  request.token = entry->lock_token().value_or(std::string());
  request.force_break = release.force_break;
  request.reason = release.reason;
  auto answered = co_await locks.release_lock(request);
  if (!answered) co_return vesk_core::fail(transport::classify_server_error(std::move(answered.error())));
  co_return Answer(std::move(answered->message));
}

// Attempts until the server answers; a passing failure is queued (or its
// queued request refreshed) and waited out, anything else ends the path.
runtime::Task<CoreResult<Answer>> attempt_until_answered(Run& run, const Target& target,
                                                         records::PendingLockAction action) {
  // The id of this path's pending record. It stays empty until the first passing failure, so
  // drop_queued does nothing for a path answered at once.
  std::optional<std::string> queued;
  std::uint32_t attempts = 0;
  const auto drop_queued = [&] {
    // A failed removal is ignored, so that the caller still gets the outcome of the attempt
    // itself.
    if (queued) (void)records::remove_pending_lock(run.root, *queued);
  };
  for (;;) {
    // Checked before each attempt, the first included. A record queued by an earlier round is left
    // in place here.
    if (is_paused(run.options.pause)) co_return vesk_core::fail(CoreError::network(run.texts->paused));
    attempts = saturating_next(attempts);
    CoreResult<Answer> answered = co_await call_server(run, target, action);
    if (answered) {
      drop_queued();
      co_return answered;
    }
    CoreError error = std::move(answered).error();
    const LockFailureKind kind = classify_lock_failure(error);
    // With fail_fast even a passing failure ends the path on its first attempt, before anything is
    // queued. drain relies on this: its requests already have a record, and a second one would
    // repeat them.
    if (kind == LockFailureKind::Permanent || run.options.fail_fast) {
      drop_queued();
      co_return vesk_core::fail(std::move(error));
    }
    // Without this the next call_server could pick up the channel that has just failed.
    transport::invalidate_cached_channel(run.state.server_origin, *run.transport);
    const std::string text = error.to_string();
    const bool updating = kind == LockFailureKind::ServerUpdating;
    // The first passing failure creates the record and later ones update it: failure 1 enqueues,
    // failure 2 writes an attempt count of 2. If the record cannot be created the path ends, since
    // the wait below needs its id.
    if (!queued) {
      auto request = records::enqueue_pending_lock(run.root, target.rel_path, target.repo_path, action, updating, text);
      if (!request) co_return vesk_core::fail(std::move(request).error());
      queued = request->id;
    } else {
      auto found = records::update_pending_lock(run.root, *queued, attempts, updating, text);
      // A successful update that reports false means the record is gone, so the path stops instead
      // of going on with a withdrawn request. An update that fails outright does not count as
      // gone, and the loop carries on.
      if (found && !*found) co_return vesk_core::fail(CoreError::network(run.texts->vanished));
    }
    // Called after every passing failure, not just the first, so the callback must cope with
    // repeated calls for one path.
    if (run.on_queued) run.on_queued();
    const RetryWaitOutcome outcome = co_await LockQueue::wait_retry(
        lock_retry_delay_ms(attempts, run.settings), run.root, *queued, run.options.pause, run.settings);
    // Cancelling withdraws the request, so its record goes too; a pause, handled below, leaves the
    // record for a later drain. After any other outcome the loop makes the next attempt.
    if (outcome == RetryWaitOutcome::Cancelled) {
      drop_queued();
      co_return vesk_core::fail(CoreError::network(run.texts->cancelled));
    }
    if (outcome == RetryWaitOutcome::Paused) co_return vesk_core::fail(CoreError::network(run.texts->kept));
  }
}

// Updates the table in memory, which finish may use for presence, and notes the same change for
// the save at the end. Two empty optionals clear the lock. The path must have passed target_of,
// because value() needs an existing entry.
void record_lock_fields(Run& run, const std::string& rel_path, std::optional<std::string> token,
                        std::optional<std::string> owner) {
  auto entry = run.tracked.entry(rel_path).value();
  // Copied, not moved: both values are still needed for the change record below.
  entry.lock_token = token;
  entry.lock_owner = owner;
  run.tracked.put_entry(rel_path, std::move(entry));
  run.changes.push_back({rel_path, std::move(token), std::move(owner)});
}

// The end of every run: the lock fields the server changed, then (after a
// run that succeeded) presence. A save failure fails only a run that had
// succeeded.
template <class T>
runtime::Task<CoreResult<T>> finish(Run& run, CoreResult<T> result) {
  // Changes are saved even when the run failed, because the server has already acted on them. With
  // paths A, B and C and a failure on B, the token for A is still written; otherwise a later
  // unlock of A would not have it. A failed run without changes skips the save.
  if (!run.changes.empty() || result) {
    auto saved = workspace::save_entry_locks(*run.store, run.changes);
    if (!saved && result) co_return vesk_core::fail(std::move(saved).error());
  }
  if (!result) co_return result;
  // Presence from what is stored now, so changes saved by others count too.
  auto current = workspace::load_tracked_state(*run.store);
  // If the reload fails, the run's own copy is shown instead. Both references point into objects
  // that live until this coroutine ends, so they hold across the awaits below.
  const workspace::WorkspaceState& shown = current ? current->state : run.state;
  const workspace::TrackedTable& shown_tracked = current ? current->tracked : run.tracked;
  // Presence is best effort: when no connection can be made, the run still returns its successful
  // result.
  auto client = co_await transport::connect_for_workspace(shown, *run.transport);
  if (client) co_await ops::publish_presence(*client, shown, shown_tracked);
  co_return result;
}

// Stops at the first path that fails. Locks taken before it are not given back; they stay in
// run.changes for finish to save, although the caller receives only the error.
runtime::Task<CoreResult<std::vector<LockInfo>>> lock_each(Run& run, const std::vector<std::filesystem::path>& paths,
                                                           const std::string& comment, bool steal) {
  std::vector<LockInfo> taken;
  for (const auto& local : paths) {
    auto target = target_of(run, local);
    if (!target) co_return vesk_core::fail(std::move(target).error());
    // Named first: g++ 12 destroys a temporary written inside co_await twice.
    const records::PendingLockAction action{records::PendingLockAcquire{comment, steal}};
    auto answered = co_await attempt_until_answered(run, *target, action);
    if (!answered) co_return vesk_core::fail(std::move(answered).error());
    // An answer from the server need not grant the lock. acquired_lock then yields an error that
    // ends the run without another attempt, as the pending record was dropped when the answer
    // came.
    auto granted = vesk_core::rpc::acquired_lock(std::get<vesk_core::rpc::AcquireLockResponse>(*answered));
    if (!granted) co_return vesk_core::fail(std::move(granted).error());
    // Recorded before the attribute change: the server holds the lock even
    // when the file cannot be made writable.
    record_lock_fields(run, target->rel_path, granted->token, granted->owner);
    auto writable = workspace::set_file_readonly(workspace::workspace_abs_path(run.root, target->rel_path), false);
    if (!writable) co_return vesk_core::fail(std::move(writable).error());
    taken.push_back(std::move(*granted));
  }
  co_return taken;
}

// Like lock_each, this stops at the first error and leaves the releases already made recorded in
// run.changes.
runtime::Task<CoreResult<std::vector<std::string>>> unlock_each(Run& run,
                                                                const std::vector<std::filesystem::path>& paths,
                                                                bool force_break, const std::string& reason) {
  std::vector<std::string> released;
  for (const auto& local : paths) {
    auto target = target_of(run, local);
    if (!target) co_return vesk_core::fail(std::move(target).error());
    const records::PendingLockAction action{records::PendingLockRelease{force_break, reason}};
    auto answered = co_await attempt_until_answered(run, *target, action);
    if (!answered) co_return vesk_core::fail(std::move(answered).error());
    // The server answered but released nothing: the stored token and the file attribute stay as
    // they are, the path is left out of the result, and the run goes on.
    if (!std::get<vesk_core::rpc::ReleaseLockResponse>(*answered).released) continue;
    record_lock_fields(run, target->rel_path, std::nullopt, std::nullopt);
    // Locking makes a file writable whatever its policy, but only a file whose policy is Required
    // turns read-only again. A path with no policy entry keeps its attribute.
    const auto policy = run.state.lock_policies.find(target->rel_path);
    if (policy != run.state.lock_policies.end() && policy->second == vesk_core::records::LockPolicy::Required) {
      auto readonly = workspace::set_file_readonly(workspace::workspace_abs_path(run.root, target->rel_path), true);
      if (!readonly) co_return vesk_core::fail(std::move(readonly).error());
    }
    released.push_back(target->rel_path);
  }
  co_return released;
}

}  // namespace

// The arguments are taken by value so that they live in this coroutine's frame: lock_each holds
// references to the paths and the comment while it is suspended.
runtime::Task<CoreResult<std::vector<LockInfo>>> lock_paths(std::filesystem::path root,
                                                            std::vector<std::filesystem::path> paths,
                                                            std::string comment, bool steal, LockQueueOptions options,
                                                            OnQueued on_queued, transport::Transport& transport,
                                                            RetrySettings settings) {
  auto run = open_run(root, std::move(options), kLockRunTexts, std::move(on_queued), transport, std::move(settings));
  if (!run) co_return vesk_core::fail(std::move(run).error());
  auto result = co_await lock_each(*run, paths, comment, steal);
  co_return co_await finish(*run, std::move(result));
}

runtime::Task<CoreResult<std::vector<std::string>>> unlock_paths(std::filesystem::path root,
                                                                 std::vector<std::filesystem::path> paths,
                                                                 bool force_break, std::string reason,
                                                                 LockQueueOptions options,
                                                                 transport::Transport& transport,
                                                                 RetrySettings settings) {
  // The empty callback means that a release that gets queued notifies nobody.
  auto run = open_run(root, std::move(options), kUnlockRunTexts, OnQueued(), transport, std::move(settings));
  if (!run) co_return vesk_core::fail(std::move(run).error());
  auto result = co_await unlock_each(*run, paths, force_break, reason);
  co_return co_await finish(*run, std::move(result));
}

// Replays the records found at the start, one after another, and counts each as completed, failed
// or deferred. A request that fails does not stop the others; only a store that cannot be opened
// makes the drain itself fail.
runtime::Task<CoreResult<LockQueueDrainReport>> LockQueue::drain(std::filesystem::path root,
                                                                 transport::Transport& transport,
                                                                 RetrySettings settings) {
  LockQueueDrainReport report;
  const std::vector<records::PendingLockRequest> requests = records::load_pending_requests(root);
  if (requests.empty()) co_return report;
  // Held for the whole drain, so each run reuses the open database.
  auto store = workspace::open_workspace_store_shared(root);
  if (!store) co_return vesk_core::fail(std::move(store).error());
  const LockQueueOptions options{nullptr, true};
  const OnQueued no_notification;
  for (const auto& request : requests) {
    // Records hold workspace-relative paths, while the run functions expect local ones and map
    // them back in target_of.
    std::vector<std::filesystem::path> local{workspace::workspace_abs_path(root, request.rel_path)};
    CoreResult<void> outcome;
    if (const auto* release = std::get_if<records::PendingLockRelease>(&request.action.value)) {
      auto released = co_await unlock_paths(root, std::move(local), release->force_break, release->reason, options,
                                            transport, settings);
      if (!released) outcome = vesk_core::fail(std::move(released).error());
    } else {
      const auto& acquire = std::get<records::PendingLockAcquire>(request.action.value);
      auto locked =
          co_await lock_paths(root, std::move(local), acquire.comment, acquire.steal, options, no_notification,
                              transport, settings);
      if (!locked) outcome = vesk_core::fail(std::move(locked).error());
    }
    // This includes a release that the server answered with nothing released: the request is
    // settled and its record goes.
    if (outcome) {
      (void)records::remove_pending_lock(root, request.id);
      ++report.completed;
      continue;
    }
    // Errors raised before the call are sorted here as well. A path no longer tracked gives a
    // not-found error, which is permanent, so its record is removed and reported as failed.
    const LockFailureKind kind = classify_lock_failure(outcome.error());
    if (kind == LockFailureKind::Permanent) {
      (void)records::remove_pending_lock(root, request.id);
      report.failed.emplace_back(request.rel_path, outcome.error().to_string());
      continue;
    }
    (void)records::update_pending_lock(root, request.id, saturating_next(request.attempts),
                                       kind == LockFailureKind::ServerUpdating, outcome.error().to_string());
    // The record stays for a later drain, with its stored attempt count raised by one, so 3
    // becomes 4.
    ++report.deferred;
  }
  co_return report;
}

}  // namespace vesk_client::lock_queue
