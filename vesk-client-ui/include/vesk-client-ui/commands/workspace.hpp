#pragma once
// The commands that work on one workspace: its status, commit, shelve,
// unshelve, revert, checkout into a folder, lock and unlock. Each is a thin
// shell over one version operation (vesk-client/ops, lock_queue): it shapes
// the inputs the operation expects and turns its failure into text. A root
// outside every workspace fails with the store's "No Vesk workspace found at
// {root}" before any server is contacted.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client/avatars/image.hpp"
#include "vesk-client/lock_queue/queue.hpp"
#include "vesk-client/lock_queue/retry.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/status.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/status.hpp"

namespace vesk_client_ui::commands {

// ---- status ------------------------------------------------------------------------

// What the screens show of one workspace.
struct WorkspaceStatusView {
  std::optional<std::uint64_t> server_head_rev;  // absent without the server part or when GetHead failed
  std::string root;                              // the root as display text
  std::string workspace_id;
  std::string server_origin;
  std::string username;
  std::string branch_path;
  std::uint64_t base_rev = 0;
  std::uint64_t tracked_count = 0;  // entries of the workspace state
  bool vfs_enabled = false;
  std::vector<std::string> sparse_prefixes;
  std::map<std::string, std::string> changelists;
  std::string effective_role;             // after the server's answer
  std::optional<std::string> server_org;  // after the server's answer
  bool up_to_date = false;                // vesk_client::ops::at_server_head
  // The server's head is the base revision under another root: HEAD was
  // amended after this workspace took it.
  bool head_amended = false;
  // Whether the server answered the server part: absent without it.
  std::optional<bool> server_reached;
  // Path, status word, changelist and the scan's optional text ("untracked",
  // "default" and none for a file not tracked), ordered by path bytes.
  std::vector<vesk_client::workspace::StatusRow> changes;
  std::vector<vesk_client::ops::LockRow> locks;
  std::vector<vesk_client::ops::PresenceRow> presence;
};

// The rescans after file changes pass `with_server` false; the refresh and
// opening a workspace pass true, so that what is shown of the server (its
// head above all) follows each refresh. The server part never fails the
// command.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<WorkspaceStatusView>> cmd_workspace_status(
    vesk_client::runtime::Runtime& runtime, std::string root, bool with_server,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// ---- commit, shelve, unshelve, revert ------------------------------------------

// The message, amend and keep-locks flags and the changelist go through as
// given (none: the default changelist); each path is joined to the root
// (join_plain_path), and an absent or empty list restricts nothing.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::ops::CommitOutcome>> cmd_commit(
    vesk_client::runtime::Runtime& runtime, std::string root, std::optional<std::string> message, bool amend,
    std::optional<std::string> changelist, bool keep_locks, std::optional<std::vector<std::string>> paths,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The new shelf's id. No changelist shelves the changes of every changelist;
// the description is trimmed (blank: the changelist's own description); the
// paths are joined as cmd_commit joins them.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::string>> cmd_shelve(
    vesk_client::runtime::Runtime& runtime, std::string root, std::optional<std::string> changelist, std::string description,
    bool local_only, bool keep_local_edits, std::optional<std::vector<std::string>> paths,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The workspace paths the shelf wrote.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<std::string>>> cmd_unshelve(
    vesk_client::runtime::Runtime& runtime, std::string root, std::string shelf_id,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The shelf becomes a commit on the server (ops::promote_shelf, everything
// as given): the new revision.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::uint64_t>> cmd_promote_shelf(
    std::string root, std::string shelf_id, std::string message, bool delete_after,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Deletes the server shelf; a shelf the server kept is a failure.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<bool>> cmd_delete_shelf(
    std::string root, std::string shelf_id,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The reverted workspace paths. Each target goes through
// normalize_target_path; with `all` (or no targets) every change the status
// scan finds is reverted and the targets are ignored.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<std::string>>> cmd_revert(
    vesk_client::runtime::Runtime& runtime, std::string root, std::vector<std::string> paths, bool all,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// ---- checkout --------------------------------------------------------------------

// A new workspace in `folder` (trimmed) from the repository at `address`:
// every file downloaded with `full`, else an on-demand workspace, which is
// then registered among the mounted workspaces (a failed registration is
// dropped: the checkout stands). The connection trusts on first use.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::ops::CheckoutOutcome>> cmd_checkout(
    vesk_client::runtime::Runtime& runtime, std::string address, std::string folder, bool full,
    std::vector<std::string> sparse_prefixes,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// ---- lock and unlock ---------------------------------------------------------------

// What a lock command tells the UI while it runs: after each failed attempt
// that left a request waiting in the queue, the workspace's queued requests
// as the queue file holds them then. Called on the command's task.
class LockProgressReporter {
 public:
  virtual ~LockProgressReporter() = default;
  virtual void queue_loaded(std::vector<vesk_client::records::PendingLockRequest> requests) = 0;
};

// The lock queue's callback for a reporter of the workspace at `root`.
[[nodiscard]] vesk_client::lock_queue::OnQueued queue_progress(std::shared_ptr<LockProgressReporter> reporter,
                                                               std::filesystem::path root);

// Locks each target (normalize_target_path) in order through the lock queue,
// which retries passing failures without limit: the granted locks in target
// order. A file locked by someone else, an untracked one or a permanent
// failure ends the run at once; the locks granted before it stay.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<vesk_client::ops::LockRow>>> lock_paths(
    std::string root, std::vector<std::string> paths, std::string comment, bool steal,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// lock_paths with an optional reporter (null: none) and an optional pause
// flag (null: none), which ends the run with the request kept queued when it
// is set while a request waits.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<vesk_client::ops::LockRow>>> lock_paths_reporting(
    std::shared_ptr<LockProgressReporter> reporter, std::string root, std::vector<std::string> paths,
    std::string comment, bool steal, vesk_client::lock_queue::PauseFlag pause,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process(),
    vesk_client::lock_queue::RetrySettings settings = {});

// Releases each target's lock (normalize_target_path) through the lock
// queue: the workspace-relative paths released.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<std::string>>> cmd_unlock(
    std::string root, std::vector<std::string> paths, bool force_break, std::string reason,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The server's locks for the Locks table, in the server's order. A target
// holding "://" is a repository URL: its locks on every branch, with the
// saved login of its origin and no workspace opened; any other target is a
// path inside a workspace: the whole repository ("/") on the workspace's
// branch. Failures as their display text.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<vesk_client::ops::LockRow>>> cmd_list_locks(
    std::string target, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// What one drain of a workspace's lock queue leaves: how many requests it
// served, and the queue as read again afterwards.
struct DrainedLockQueue {
  std::uint64_t completed = 0;
  std::vector<vesk_client::records::PendingLockRequest> pending;
};

// Works every queued request of the workspace once (LockQueue::drain); the
// drain's failure as its display text, the queue file then as it left it.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<DrainedLockQueue>> cmd_drain_lock_queue(
    std::string root, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process(),
    vesk_client::lock_queue::RetrySettings settings = {});

}  // namespace vesk_client_ui::commands

// ---- sign-in, avatar and watch lock ------------------------------------------------

#include "vesk-core/rpc/auth_responses.hpp"

namespace vesk_client_ui::commands {

// Who a sign-in signed in: the server's spelling of the name, and the role
// saved for the server (saved_server_role). The token stays in the saved
// login.
struct SignedIn {
  std::string username;
  std::string role;
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};

// The role to show for a server's saved login: its effective role without
// the white space around it, or "member" when no login is saved under the
// address's key (transport::credential_key), it has no role, the role is
// blank, or it begins with "vesk_". Never fails: a missing or damaged
// credentials file counts as empty.
[[nodiscard]] std::string saved_server_role(std::string_view server_address);

// Signs in with the name trimmed and the password as typed
// (ops::connect_and_login, trust on first use). A changed certificate is accepted only from a server on this
// machine: an origin whose host is localhost, 127.0.0.1 or ::1.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<SignedIn>> cmd_login(
    std::string server_url, std::string username, std::string password,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// cmd_login with the caller's choice: `trust_new_cert` accepts whatever
// certificate the server presents and pins it in place of the old one.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<SignedIn>> cmd_login_ex(
    std::string server_url, std::string username, std::string password, bool trust_new_cert,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The largest avatar a server takes.
inline constexpr std::uint64_t kMaxAvatarBytes = 2'097'152;

// Sets the signed-in user's avatar on the workspace's server to the file's
// bytes as they are (no image check), or removes it with no path. A file
// above kMaxAvatarBytes is refused before any server is contacted, and at
// most one byte more than the limit is ever read, however the file grows.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_core::rpc::SetUserAvatarResponse>> cmd_set_avatar(
    std::string root, std::optional<std::string> image_path,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The hash and picture of a user's avatar.
struct FetchedAvatar {
  std::string hash;  // empty for a generated default
  vesk_client::avatars::AvatarImage image;
};

// The user's avatar from the workspace's server, scaled to `size`. A known
// hash (trimmed) is sent only while its cached file exists, so that the
// server's not-modified answer can be served from that file; every picture
// received is cached under its hash. No picture gives the default avatar
// drawn for `user` and an empty hash; an undecodable one fails.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<FetchedAvatar>> cmd_get_avatar(
    std::string root, std::string user, std::optional<std::string> known_hash, std::uint32_t size,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Asks the server to tell this workspace when the lock of a file is
// released: whether the watch was registered (false is an answer, not an
// error). The target (trimmed) is a repository path when it begins with "/"
// and does not lie under the root, else a local path, absolute or relative
// to the root, that must lie inside the workspace.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<bool>> cmd_watch_lock(
    std::string root, std::string target,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

}  // namespace vesk_client_ui::commands

// ---- local lists and queues of a workspace ---------------------------------------

#include <cstddef>
#include <utility>

#include "vesk-core/oplog_records.hpp"

namespace vesk_client_ui::commands {

// The operation log's newest `limit` records; the store's error text for a
// folder that holds no workspace.
[[nodiscard]] CommandResult<std::vector<vesk_core::oplog_records::WorkspaceOperation>> cmd_list_operations(
    std::string root, std::size_t limit);

// The target's (normalize_target_path) local properties, with its inherited
// reserved ones when asked, in key order; values read as UTF-8 with invalid
// bytes as U+FFFD.
[[nodiscard]] CommandResult<std::vector<std::pair<std::string, std::string>>> cmd_list_local_properties(
    std::string root, std::string target, bool show_inherited);

// The workspace a target opens (app::resolve_initial_workspace).
[[nodiscard]] std::optional<std::string> resolve_workspace_root(std::optional<std::string> target);

// The mounted workspaces' roots as display texts, in the registry's order.
[[nodiscard]] std::vector<std::string> mounted_workspace_roots();

// The workspace's queued lock requests in file order; never fails.
[[nodiscard]] std::vector<vesk_client::records::PendingLockRequest> pending_lock_requests(std::string root);

// Drops the queued request: whether one was dropped, or the error text.
[[nodiscard]] CommandResult<bool> cmd_remove_pending_lock(std::string root, std::string request_id);

// The resolve dialog's call on the UI thread: the path (normalize_target_path)
// resolved with the mode, the operation's own text.
[[nodiscard]] CommandResult<std::string> cmd_resolve_conflict_sync(std::string root, std::string path,
                                                                   std::string mode);

}  // namespace vesk_client_ui::commands

// ---- workspace change commands ---------------------------------------------------

#include "vesk-client/ops/reconcile.hpp"
#include "vesk-client/ops/revert_unchanged.hpp"
#include "vesk-client/ops/switch.hpp"

namespace vesk_client_ui::commands {

inline constexpr std::string_view kLockPolicyRulesKey = "vesk:lock-policy-rules";

// cmd_commit with no path list: the commit takes the pending changes by its
// own rule.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::ops::CommitOutcome>> cmd_commit_all(
    vesk_client::runtime::Runtime& runtime, std::string root, std::optional<std::string> message, bool amend,
    std::optional<std::string> changelist, bool keep_locks,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The workspace to the revision on its branch (none: the branch head): the
// revision reached and the number of files.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::ops::SwitchResult>> cmd_update(
    vesk_client::runtime::Runtime& runtime, std::string root, std::optional<std::uint64_t> target,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// A versioned property on the target's entry (a local path), kept locally
// until the next commit.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<void>> cmd_set_property(
    std::string root, std::string target, std::string key, std::string value,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

[[nodiscard]] vesk_client::runtime::Task<CommandResult<void>> cmd_delete_property(std::string root, std::string target,
                                                                                  std::string key);

// The preset's rules ("{pattern}={policy}", one a line) as the workspace
// root's "vesk:lock-policy-rules": how many rules were written.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::uint64_t>> cmd_apply_lock_policy_preset(
    std::string root, std::string preset,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Unchanged files of the changelist (none: every one) back to clean, their
// locks released.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::ops::RevertUnchangedOutcome>> cmd_revert_unchanged(
    std::string root, std::optional<std::string> changelist,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_client::ops::ReconcileOutcome>> cmd_reconcile(
    std::string root, vesk_client::ops::ReconcileOptions options,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The new shelf's id.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::string>> cmd_shelve_basic(
    vesk_client::runtime::Runtime& runtime, std::string root, std::optional<std::string> changelist,
    std::string description, bool local_only,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Reverts the committed revision as a new one on the server (an
// administrator's call), the reason sent as typed: the new revision.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::uint64_t>> cmd_repo_undo(
    std::string root, std::uint64_t revision, std::string reason,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The new changelist's id (ops::create_changelist).
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::string>> cmd_create_changelist(std::string root,
                                                                                           std::string description);

}  // namespace vesk_client_ui::commands
