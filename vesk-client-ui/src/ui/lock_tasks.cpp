/*
 * Runs lock, unlock, watch, listing and queue commands as coroutines, each ending in one
 * BridgeEvent that tells the UI how it went. Command errors are carried inside the event or
 * replaced by a fallback result. Locks taken through the queue also send LockQueueLoaded events
 * while they run, by way of a reporter that holds the bridge's sender and wake parts. The submit
 * functions at the end start tasks through submit_counted, with a counter for reads or for writes.
 * Tasks take strings by value but keep Transport and Runtime as references, so both must outlive
 * every task started with them.
 */
#include "vesk-client-ui/ui/lock_tasks.hpp"

#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "vesk-client-ui/commands/workspace.hpp"

namespace vesk_client_ui::ui {

namespace {

namespace fs = std::filesystem;
using vesk_client::records::PendingLockRequest;
using vesk_client::runtime::Task;

// Sends each queue the lock command reports as LockQueueLoaded.
class QueueFeedbackReporter final : public commands::LockProgressReporter {
 public:
  // The feedback is moved in and kept for the reporter's whole life, so reports can be sent long
  // after the function that started the lock has returned.
  explicit QueueFeedbackReporter(QueueFeedback feedback) : feedback_(std::move(feedback)) {}
  void queue_loaded(std::vector<PendingLockRequest> requests) override {
    // Each report carries the full list it was given, not a difference, and takes ownership of it.
    // The wake goes with the send so that the UI picks the event up without waiting for other
    // input.
    vesk_welmo_common::bridge::send_and_wake(feedback_.sender, feedback_.wake, feedback_.post,
                                             BridgeEvent(event::LockQueueLoaded{std::move(requests)}));
  }

 private:
  QueueFeedback feedback_;
};

// Common ending for the commands that return a list: await the command, then put either a sentence
// with the number of results or the error into OperationFinished. With kUnlockedPaths, three
// results give "Unlocked 3 path(s)". An empty list is still a success and reads "Unlocked 0
// path(s)". The element type does not matter, since only the size is used.
template <class T>
Task<BridgeEvent> operation_finished(Task<commands::CommandResult<std::vector<T>>> command, std::string title,
                                     bool refresh, std::string_view format) {
  auto result = co_await caught(std::move(command));
  // The refresh flag is set before the outcome is known, so a failed command asks for the same
  // refresh as a successful one.
  event::OperationFinished finished{.refresh = refresh, .title = std::move(title), .outcome = {}};
  if (result) {
    // fmt::runtime turns off the compile-time check of the format, so a text that does not suit a
    // single count fails only when this line runs. The view is also read after a suspension, so it
    // must refer to text that is still alive then, as the constants below do.
    finished.outcome = fmt::format(fmt::runtime(format), result->size());
  } else {
    finished.outcome = std::unexpected(std::move(result).error());
  }
  co_return finished;
}

// Each of these texts has exactly one placeholder, filled with the result count by
// operation_finished. The path and asset wordings differ only in what the user reads; the commands
// behind them are the same.
constexpr std::string_view kUnlockedPaths = "Unlocked {} path(s)";
constexpr std::string_view kUnlockedAssets = "Unlocked {} asset(s)";
constexpr std::string_view kLockedPaths = "Locked {} path(s)";
constexpr std::string_view kLockedAssets = "Locked {} asset(s)";

// Shared body of the two watch tasks that bring their own success text. It separates three cases:
// the command failed, it answered false, or it answered true. Only the last one shows the success
// text. A watch changes no lock, so no refresh is requested.
Task<BridgeEvent> watch_task(std::string root, std::string path, std::string success_text, std::string title,
                             vesk_client::transport::Transport& transport) {
  auto registered = co_await caught(commands::cmd_watch_lock(std::move(root), std::move(path), transport));
  event::OperationFinished finished{.refresh = false, .title = std::move(title), .outcome = {}};
  // The error check has to come first, because the next branch dereferences the result.
  if (!registered) {
    finished.outcome = std::unexpected(std::move(registered).error());
  } else if (!*registered) {
    // The fixed text promises a notice that will never come.
    finished.outcome = std::unexpected(std::string("Watch registered: false"));
  } else {
    finished.outcome = std::move(success_text);
  }
  co_return finished;
}

// Locks a single path through the queue-aware command. The reporter passes queue changes to the UI
// while the command runs, and the returned event gives the final result, so the UI can receive
// several events for one call.
Task<BridgeEvent> queued_lock_task(QueueFeedback feedback, std::string root, std::string path, std::string comment,
                                   std::string title, vesk_client::lock_queue::PauseFlag pause, bool steal,
                                   vesk_client::transport::Transport& transport,
                                   vesk_client::lock_queue::RetrySettings settings) {
  // The reporter is handed over as a shared pointer, so the command can keep it alive by itself
  // while this coroutine is suspended.
  auto reporter = std::make_shared<QueueFeedbackReporter>(std::move(feedback));
  std::vector<std::string> one{std::move(path)};
  // The command's task is made before the co_await: as a temporary inside
  // it, g++ 12 releases the pause flag's reference twice.
  auto locking = commands::lock_paths_reporting(std::move(reporter), std::move(root), std::move(one),
                                                std::move(comment), steal, std::move(pause), transport,
                                                std::move(settings));
  co_return co_await operation_finished(std::move(locking), std::move(title), true, kLockedPaths);
}

// A named job for the blocking pool.
struct QueueReadJob {
  // Must hold a callable: running the job with an empty std::function throws
  // std::bad_function_call.
  std::function<std::vector<PendingLockRequest>()> read;
  std::vector<PendingLockRequest> operator()() const { return read(); }
};

// Builds the read without running it. The closure owns its own path, so it can run later on
// another thread without touching the caller's string.
std::function<std::vector<PendingLockRequest>()> queue_of(std::string root) {
  return [root = fs::path(std::move(root))] { return vesk_client::records::load_pending_requests(root); };
}

}  // namespace

std::string_view watch_lock_task_title(bool portuguese) { return portuguese ? "Vigiar Trava" : "Watch Lock"; }
std::string_view watch_lock_success_text(bool portuguese) {
  return portuguese ? "Vigilância ativa — você será avisado quando destravar."
                    : "Lock watch active — you will be notified when unlocked.";
}
std::string_view unlock_task_title(bool portuguese) { return portuguese ? "Destravar" : "Unlock"; }
std::string_view artist_unlock_task_title(bool portuguese) { return portuguese ? "Destravar Asset" : "Unlock Asset"; }
std::string_view lock_task_title(bool portuguese) { return portuguese ? "Travar" : "Lock"; }
std::string_view artist_lock_task_title(bool portuguese) { return portuguese ? "Travar Asset" : "Lock Asset"; }
// For the path "art/tree.png" this gives "Locking art/tree.png...". The path is inserted as it is,
// without shortening.
std::string locking_busy_label(std::string_view path, bool portuguese) {
  return fmt::format("{} {}...", portuguese ? "Travando" : "Locking", path);
}

// ---- watch -----------------------------------------------------------------------------

Task<BridgeEvent> task_watch_lock(std::string root, std::string path, std::string success_text, std::string title,
                                  vesk_client::transport::Transport& transport) {
  co_return co_await watch_task(std::move(root), std::move(path), std::move(success_text), std::move(title),
                                transport);
}

// Behaves exactly like task_watch_lock. What the artist view shows differently comes entirely from
// the title and success text passed in.
Task<BridgeEvent> task_artist_watch_lock(std::string root, std::string asset_path, std::string success_text,
                                         std::string title, vesk_client::transport::Transport& transport) {
  co_return co_await watch_task(std::move(root), std::move(asset_path), std::move(success_text), std::move(title),
                                transport);
}

// Unlike watch_task, this one reports the raw answer. Both true and false end as a successful
// outcome, and only a command error becomes a failed one.
Task<BridgeEvent> task_dialog_watch_lock(std::string root, std::string path,
                                         vesk_client::transport::Transport& transport) {
  auto registered = co_await caught(commands::cmd_watch_lock(std::move(root), std::move(path), transport));
  event::OperationFinished finished{.refresh = false, .title = std::string(kDialogWatchLockTitle), .outcome = {}};
  if (registered) {
    // fmt prints a bool as a word, so the text is "Watch registered: true" or "Watch registered:
    // false".
    finished.outcome = fmt::format("Watch registered: {}", *registered);
  } else {
    finished.outcome = std::unexpected(std::move(registered).error());
  }
  co_return finished;
}

// ---- unlock ----------------------------------------------------------------------------

Task<BridgeEvent> task_modal_unlock(std::string root, std::string path, std::string reason, bool force,
                                    std::string title, vesk_client::transport::Transport& transport) {
  // The command works on lists, so the single path is wrapped in one. Of the unlock tasks here,
  // this is the only one that passes a reason along.
  std::vector<std::string> one{std::move(path)};
  co_return co_await operation_finished(
      commands::cmd_unlock(std::move(root), std::move(one), force, std::move(reason), transport), std::move(title),
      true, kUnlockedPaths);
}

// Force is fixed to false and the reason is left empty, so this route cannot ask for a forced
// unlock, whatever the caller does.
Task<BridgeEvent> task_artist_unlock(std::string root, std::string asset_path, std::string title,
                                     vesk_client::transport::Transport& transport) {
  std::vector<std::string> one{std::move(asset_path)};
  co_return co_await operation_finished(commands::cmd_unlock(std::move(root), std::move(one), false, {}, transport),
                                        std::move(title), true, kUnlockedAssets);
}

// Takes a whole list of targets and lets the caller choose force, but sends an empty reason.
Task<BridgeEvent> task_dialog_unlock(std::string root, std::vector<std::string> targets, bool force,
                                     vesk_client::transport::Transport& transport) {
  co_return co_await operation_finished(
      commands::cmd_unlock(std::move(root), std::move(targets), force, {}, transport),
      std::string(kDialogUnlockTitle), true, kUnlockedPaths);
}

// ---- lock ------------------------------------------------------------------------------

Task<BridgeEvent> task_dialog_lock(std::string root, std::vector<std::string> targets, std::string comment, bool steal,
                                   vesk_client::transport::Transport& transport) {
  // Uses lock_paths without a reporter, so the UI hears nothing about the queue while this runs
  // and gets only the final event. Use the queued tasks below where queue changes should show up.
  co_return co_await operation_finished(
      commands::lock_paths(std::move(root), std::move(targets), std::move(comment), steal, transport),
      std::string(kDialogLockTitle), true, kLockedPaths);
}

Task<BridgeEvent> task_artist_lock(std::string root, std::string asset_path, std::string title,
                                   vesk_client::transport::Transport& transport) {
  std::vector<std::string> one{std::move(asset_path)};
  // An empty comment and steal set to false are fixed here, so this route does not ask to take
  // over a lock.
  co_return co_await operation_finished(commands::lock_paths(std::move(root), std::move(one), {}, false, transport),
                                        std::move(title), true, kLockedAssets);
}

// The same request as task_artist_lock; only the result text differs, counting paths instead of
// assets.
Task<BridgeEvent> task_file_details_lock(std::string root, std::string path, std::string title,
                                         vesk_client::transport::Transport& transport) {
  std::vector<std::string> one{std::move(path)};
  co_return co_await operation_finished(commands::lock_paths(std::move(root), std::move(one), {}, false, transport),
                                        std::move(title), true, kLockedPaths);
}

// Collects what a task needs to reach the UI. Tasks receive this bundle instead of the bridge, so
// they keep no reference to the bridge itself.
QueueFeedback queue_feedback(const ClientBridge& bridge) {
  return QueueFeedback{.sender = bridge.event_sender(), .wake = bridge.wake_handle(), .post = bridge.wake_callback()};
}

// Gives other callers the same queue reporting that the lock tasks use. The reporter is created
// here and shared with the callback, so the caller has no separate object to keep alive.
vesk_client::lock_queue::OnQueued queue_change_callback(QueueFeedback feedback, std::string root) {
  return commands::queue_progress(std::make_shared<QueueFeedbackReporter>(std::move(feedback)),
                                  fs::path(std::move(root)));
}

// Fixed variant of queued_lock_task for the changes list: no comment and no stealing. The inner
// task is a named local before the co_await, for the same reason as in queued_lock_task.
Task<BridgeEvent> task_lock_selected_changes(QueueFeedback feedback, std::string root, std::string path,
                                             std::string title, vesk_client::lock_queue::PauseFlag update_pause_flag,
                                             vesk_client::transport::Transport& transport,
                                             vesk_client::lock_queue::RetrySettings settings) {
  auto locking = queued_lock_task(std::move(feedback), std::move(root), std::move(path), {}, std::move(title),
                                  std::move(update_pause_flag), false, transport, std::move(settings));
  co_return co_await std::move(locking);
}

// Here the caller supplies both the comment and the steal choice, and both go through to the lock
// command unchanged.
Task<BridgeEvent> task_lock_from_locks_page(QueueFeedback feedback, std::string root, std::string path,
                                            std::string comment, std::string title,
                                            vesk_client::lock_queue::PauseFlag update_pause_flag, bool steal,
                                            vesk_client::transport::Transport& transport,
                                            vesk_client::lock_queue::RetrySettings settings) {
  auto locking = queued_lock_task(std::move(feedback), std::move(root), std::move(path), std::move(comment),
                                  std::move(title), std::move(update_pause_flag), steal, transport,
                                  std::move(settings));
  co_return co_await std::move(locking);
}

// ---- listing and queue -----------------------------------------------------------------

Task<BridgeEvent> task_list_locks(std::string root, vesk_client::transport::Transport& transport) {
  // The result goes into the event as it is, whether list or error. Whoever handles LocksLoaded
  // must therefore check for failure before reading the locks.
  auto listed = co_await caught(commands::cmd_list_locks(std::move(root), transport));
  co_return event::LocksLoaded{std::move(listed)};
}

Task<std::vector<PendingLockRequest>> read_queue_blocking(vesk_client::runtime::Runtime& runtime,
                                                          std::function<std::vector<PendingLockRequest>()> read) {
  // Named, not a temporary inside the co_await (g++ 12).
  QueueReadJob job{std::move(read)};
  // The file read runs on the blocking pool, and this coroutine is suspended meanwhile, so slow
  // disk access does not hold up the thread it was running on.
  auto read_back = co_await runtime.run_blocking(std::move(job));
  // A job that could not be completed yields an empty list, so callers get a plain vector and have
  // no error to handle. In the resulting event this looks the same as a queue with no entries.
  if (!read_back) co_return std::vector<PendingLockRequest>{};
  co_return std::move(*read_back);
}

Task<BridgeEvent> task_lock_queue_snapshot(vesk_client::runtime::Runtime& runtime, std::string root) {
  auto requests = co_await read_queue_blocking(runtime, queue_of(std::move(root)));
  co_return event::LockQueueLoaded{std::move(requests)};
}

// Does the same work as the snapshot task and ends in the same LockQueueLoaded event, so a change
// to the snapshot also changes this one.
Task<BridgeEvent> task_lock_queue_load(vesk_client::runtime::Runtime& runtime, std::string root) {
  co_return co_await task_lock_queue_snapshot(runtime, std::move(root));
}

Task<BridgeEvent> task_lock_queue_drain(vesk_client::runtime::Runtime& runtime, std::string root,
                                        vesk_client::transport::Transport& transport,
                                        vesk_client::lock_queue::RetrySettings settings) {
  // Root is copied here rather than moved, because the fallback below still needs it when the
  // drain fails.
  auto drained = co_await caught(commands::cmd_drain_lock_queue(root, transport, std::move(settings)));
  // On success both numbers come from the drain itself: with 2 requests done and 1 left, the event
  // has completed 2 and one pending entry.
  if (drained) co_return event::LockQueueProcessed{.completed = drained->completed, .pending = std::move(drained->pending)};
  // After a failed drain the queue is read back from its records, so the UI still shows what is
  // waiting. The event then reports 0 completed, and the error text is not part of it.
  auto pending = co_await read_queue_blocking(runtime, queue_of(std::move(root)));
  co_return event::LockQueueProcessed{.completed = 0, .pending = std::move(pending)};
}

// ---- the counting submitters -----------------------------------------------------------

void submit_list_locks(ClientBridge& bridge, const InFlightCounter& reads_in_flight, std::string root,
                       vesk_client::transport::Transport& transport) {
  // Listing changes nothing, so it is counted with the reads. Callers must pass the counter that
  // matches the kind of work, since both kinds have the same type and a mix-up would compile.
  submit_counted(bridge, reads_in_flight, task_list_locks(std::move(root), transport));
}

void submit_lock_queue_refresh(ClientBridge& bridge, const InFlightCounter& reads_in_flight, std::string root) {
  submit_counted(bridge, reads_in_flight, task_lock_queue_snapshot(bridge.runtime(), std::move(root)));
}

void submit_lock_queue_load(ClientBridge& bridge, const InFlightCounter& reads_in_flight, std::string root) {
  submit_counted(bridge, reads_in_flight, task_lock_queue_load(bridge.runtime(), std::move(root)));
}

// Counted as a write although it starts from the stored queue, because draining carries out the
// waiting lock requests.
void submit_lock_queue_drain(ClientBridge& bridge, const InFlightCounter& writes_in_flight, std::string root,
                             vesk_client::transport::Transport& transport,
                             vesk_client::lock_queue::RetrySettings settings) {
  submit_counted(bridge, writes_in_flight,
                 task_lock_queue_drain(bridge.runtime(), std::move(root), transport, std::move(settings)));
}

// The feedback is taken from the bridge at submission and moved into the task along with the
// strings. The transport is passed by reference and has to stay valid until the task ends.
void submit_lock_selected_changes(ClientBridge& bridge, const InFlightCounter& writes_in_flight, std::string root,
                                  std::string path, std::string title,
                                  vesk_client::lock_queue::PauseFlag update_pause_flag,
                                  vesk_client::transport::Transport& transport,
                                  vesk_client::lock_queue::RetrySettings settings) {
  submit_counted(bridge, writes_in_flight,
                 task_lock_selected_changes(queue_feedback(bridge), std::move(root), std::move(path), std::move(title),
                                            std::move(update_pause_flag), transport, std::move(settings)));
}

// Differs from the submitter above only in the comment and steal arguments. Both end in
// queued_lock_task, so queue reports and the final event look the same to the UI.
void submit_lock_from_locks_page(ClientBridge& bridge, const InFlightCounter& writes_in_flight, std::string root,
                                 std::string path, std::string comment, std::string title,
                                 vesk_client::lock_queue::PauseFlag update_pause_flag, bool steal,
                                 vesk_client::transport::Transport& transport,
                                 vesk_client::lock_queue::RetrySettings settings) {
  submit_counted(bridge, writes_in_flight,
                 task_lock_from_locks_page(queue_feedback(bridge), std::move(root), std::move(path),
                                           std::move(comment), std::move(title), std::move(update_pause_flag), steal,
                                           transport, std::move(settings)));
}

}  // namespace vesk_client_ui::ui
