#pragma once
// The tasks behind every lock action: watching a lock, releasing and taking
// locks, listing the server's locks, and keeping the workspace's queue of
// pending lock requests moving and visible. Each owns what its submitter
// captured (the localized titles and texts included) and yields one event.
// The listing, the queue reads and drain, and the two lock tasks that show
// the queue while they wait are counted: their submitters below raise the
// reads- or writes-in-flight counter and run them under the shared
// client-activity lock (submit_counted).
//
//   submit_list_locks(app.bridge, app.reads_in_flight, root);
//   submit_lock_selected_changes(app.bridge, app.writes_in_flight, root, path,
//                                std::string(lock_task_title(pt)), app.update_busy);

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/lock_queue/retry.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::ui {

// ---- titles and texts chosen at submission --------------------------------------------

[[nodiscard]] std::string_view watch_lock_task_title(bool portuguese);         // "Watch Lock"
[[nodiscard]] std::string_view watch_lock_success_text(bool portuguese);       // "Lock watch active — ..."
[[nodiscard]] std::string_view unlock_task_title(bool portuguese);             // "Unlock"
[[nodiscard]] std::string_view artist_unlock_task_title(bool portuguese);      // "Unlock Asset"
[[nodiscard]] std::string_view lock_task_title(bool portuguese);               // "Lock"
[[nodiscard]] std::string_view artist_lock_task_title(bool portuguese);        // "Lock Asset"
// "Locking {path}..." of the two counted lock submitters.
[[nodiscard]] std::string locking_busy_label(std::string_view path, bool portuguese);

// The lock dialog's fixed English titles.
inline constexpr std::string_view kDialogWatchLockTitle = "Watch Lock";
inline constexpr std::string_view kDialogUnlockTitle = "Unlock";
inline constexpr std::string_view kDialogLockTitle = "Lock";

// ---- watch -----------------------------------------------------------------------------

// cmd_watch_lock: the captured success text when the server registered the
// watch; a server that did not register it fails with "Watch registered:
// false" rather than promising a notice. Refresh clear.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_watch_lock(
    std::string root, std::string path, std::string success_text, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_artist_watch_lock(
    std::string root, std::string asset_path, std::string success_text, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// The dialog's: "Watch registered: true" or "Watch registered: false", both
// successes, under "Watch Lock".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_watch_lock(
    std::string root, std::string path,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// ---- unlock ----------------------------------------------------------------------------

// cmd_unlock of the one path awaiting confirmation, the lock comment as the
// reason: "Unlocked {} path(s)".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_modal_unlock(
    std::string root, std::string path, std::string reason, bool force, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// "Unlocked {} asset(s)", no reason, no force.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_artist_unlock(
    std::string root, std::string asset_path, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// The dialog's targets, no reason: "Unlocked {} path(s)" under "Unlock".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_unlock(
    std::string root, std::vector<std::string> targets, bool force,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// ---- lock ------------------------------------------------------------------------------

// The dialog's targets with the lock comment: "Locked {} path(s)" under "Lock".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_lock(
    std::string root, std::vector<std::string> targets, std::string comment, bool steal,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// "Locked {} asset(s)", no comment, no steal.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_artist_lock(
    std::string root, std::string asset_path, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// "Locked {} path(s)", no comment, no steal.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_file_details_lock(
    std::string root, std::string path, std::string title,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Where a waiting lock shows the queue: a clone of the result sender and the
// wake handle and its post, taken from the bridge at submission.
struct QueueFeedback {
  EventSender<BridgeEvent> sender;
  WakeHandle wake;
  vesk_welmo_common::bridge::WakeCallback post;
};
[[nodiscard]] QueueFeedback queue_feedback(const ClientBridge& bridge);

// The lock queue's callback while a request of the workspace at `root`
// waits for its retry: the queue read again (inline, on the calling task)
// and sent as LockQueueLoaded, then the window woken.
[[nodiscard]] vesk_client::lock_queue::OnQueued queue_change_callback(QueueFeedback feedback, std::string root);

// The two lock tasks that show the queue while they wait and stop waiting
// while `update_pause_flag` is set ("Lock request kept in queue while ...").
// No comment and no steal from a changes-list row; the locks page passes its
// comment and steal choice.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_lock_selected_changes(
    QueueFeedback feedback, std::string root, std::string path, std::string title,
    vesk_client::lock_queue::PauseFlag update_pause_flag,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process(),
    vesk_client::lock_queue::RetrySettings settings = {});
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_lock_from_locks_page(
    QueueFeedback feedback, std::string root, std::string path, std::string comment, std::string title,
    vesk_client::lock_queue::PauseFlag update_pause_flag, bool steal,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process(),
    vesk_client::lock_queue::RetrySettings settings = {});

// ---- listing and queue -----------------------------------------------------------------

// cmd_list_locks of the root: LocksLoaded.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_list_locks(
    std::string root, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The queue as `read` gives it, on the blocking pool; a read that fails
// (throws) gives the empty queue, never an error.
[[nodiscard]] vesk_client::runtime::Task<std::vector<vesk_client::records::PendingLockRequest>> read_queue_blocking(
    vesk_client::runtime::Runtime& runtime, std::function<std::vector<vesk_client::records::PendingLockRequest>()> read);

// load_pending_requests of the root on the blocking pool: LockQueueLoaded.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_lock_queue_snapshot(vesk_client::runtime::Runtime& runtime,
                                                                               std::string root);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_lock_queue_load(vesk_client::runtime::Runtime& runtime,
                                                                           std::string root);
// cmd_drain_lock_queue: LockQueueProcessed with the requests served and the
// queue left; a drain that fails shows 0 and the queue read again, and its
// text nowhere.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_lock_queue_drain(
    vesk_client::runtime::Runtime& runtime, std::string root,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process(),
    vesk_client::lock_queue::RetrySettings settings = {});

// ---- the counting submitters -----------------------------------------------------------

// Reads in flight.
void submit_list_locks(ClientBridge& bridge, const InFlightCounter& reads_in_flight, std::string root,
                       vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
void submit_lock_queue_refresh(ClientBridge& bridge, const InFlightCounter& reads_in_flight, std::string root);
void submit_lock_queue_load(ClientBridge& bridge, const InFlightCounter& reads_in_flight, std::string root);
// Writes in flight.
void submit_lock_queue_drain(ClientBridge& bridge, const InFlightCounter& writes_in_flight, std::string root,
                             vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process(),
                             vesk_client::lock_queue::RetrySettings settings = {});
void submit_lock_selected_changes(
    ClientBridge& bridge, const InFlightCounter& writes_in_flight, std::string root, std::string path,
    std::string title, vesk_client::lock_queue::PauseFlag update_pause_flag,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process(),
    vesk_client::lock_queue::RetrySettings settings = {});
void submit_lock_from_locks_page(
    ClientBridge& bridge, const InFlightCounter& writes_in_flight, std::string root, std::string path,
    std::string comment, std::string title, vesk_client::lock_queue::PauseFlag update_pause_flag, bool steal,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process(),
    vesk_client::lock_queue::RetrySettings settings = {});

}  // namespace vesk_client_ui::ui
