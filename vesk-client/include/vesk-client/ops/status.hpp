#pragma once
// The status of a workspace as the client's screens show it: its local
// changes (the status scan, hinted by the file-system agent when it answers
// in time, and the untracked files), and on request the server part: one
// connection, then who the user is, the branch's locks, the team's presence
// and the branch head, asked together and read each on its own. The server
// part never fails: a query that fails leaves its own items empty, and an
// unreachable server leaves them all empty (the offline status).
//
//   auto status = co_await ops::collect_workspace_status(runtime, root, /*with_server=*/true);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/join.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client::ops {

// One lock as the status shows it, with the names of the LockInfo fields.
struct LockRow {
  std::string repo_path;
  std::string owner;
  std::string workspace_id;
  std::int64_t acquired_at_utc = 0;
  std::string comment;
  friend bool operator==(const LockRow&, const LockRow&) = default;
};

[[nodiscard]] LockRow lock_row(const vesk_core::rpc::LockInfo& lock);

// One published item of another workspace, with the PresenceInfo names.
struct PresenceRow {
  std::string user;
  std::string workspace_id;
  std::string changelist_id;
  std::string changelist_description;
  std::string repo_path;
  std::string state;
  friend bool operator==(const PresenceRow&, const PresenceRow&) = default;
};

// What the server adds to a status; empty and absent before it is asked.
struct ServerStatusItems {
  std::vector<LockRow> lock_rows;          // in the server's order, duplicates kept
  std::vector<PresenceRow> presence_rows;  // in the server's order
  std::optional<std::uint64_t> server_head_rev;
  // The head's root id, when the server sent a well-formed 32-byte one.
  std::optional<vesk_core::hash::Blake3Hash> server_root_node_rev_id;
  bool root_mismatch = false;  // the head is the base revision but its non-zero root differs
  // Whether the server answered: absent until it is asked; false when no
  // connection could be made or every call ended without reaching it
  // (refused, unavailable, past its deadline).
  std::optional<bool> reached;
};

// True when the server showed the workspace sitting exactly on its head: the
// head is the base revision and its root id is non-zero and equal to the
// stored one (a state without a stored root is never at the head).
[[nodiscard]] bool at_server_head(const ServerStatusItems& items, const workspace::WorkspaceState& state);

using WhoAmICallResult = grpc::RpcResult<rpc::Response<vesk_core::rpc::WhoAmIResponse>>;
using LocksCallResult = grpc::RpcResult<rpc::Response<vesk_core::rpc::ListLocksResponse>>;
using PresenceCallResult = grpc::RpcResult<rpc::Response<vesk_core::rpc::ListTeamPresenceResponse>>;
using HeadCallResult = grpc::RpcResult<rpc::Response<vesk_core::rpc::GetHeadResponse>>;
using StatusJoinOutcomes =
    std::tuple<runtime::MemberOutcome<WhoAmICallResult>, runtime::MemberOutcome<LocksCallResult>,
               runtime::MemberOutcome<PresenceCallResult>, runtime::MemberOutcome<HeadCallResult>>;

// The four calls in flight together; no member cancels another, outcomes
// in this order.
[[nodiscard]] runtime::Task<StatusJoinOutcomes> status_join(runtime::Task<WhoAmICallResult> who_am_i,
                                                            runtime::Task<LocksCallResult> locks,
                                                            runtime::Task<PresenceCallResult> presence,
                                                            runtime::Task<HeadCallResult> head);

// How a changed role or organisation is written; by default
// workspace::save_role_and_org, which leaves every other field as stored.
using MetaSaver = std::function<vesk_core::CoreResult<void>(const workspace::WorkspaceStore&,
                                                            const workspace::WorkspaceState&)>;

// Fills `items` and refreshes the state's role and organisation (saved only
// when they changed; a failed save is dropped). The caller keeps all three
// alive until the task ends.
[[nodiscard]] runtime::Task<void> fetch_server_status(workspace::WorkspaceState& state,
                                                      const workspace::WorkspaceStore& store,
                                                      ServerStatusItems& items,
                                                      transport::Transport& transport = transport::Transport::process(),
                                                      MetaSaver save_meta = {});

// How long the agent's dirty paths are waited for before a refresh scans
// without them.
inline constexpr std::chrono::milliseconds kDirtyHintBound{50};

// The agent's dirty paths of the workspace, each as reported and with ASCII
// letters lowered, when its answer comes within kDirtyHintBound, tracks the
// workspace and did not overflow; otherwise (no agent, a busy or slow one,
// an error or another kind of answer) nothing.
[[nodiscard]] runtime::Task<std::optional<std::set<std::string>>> dirty_path_hint(std::filesystem::path root);

struct WorkspaceStatus {
  std::filesystem::path root;       // as given
  // As loaded, with the server's role and organisation; its entries and
  // manifests are in `tracked`, in compact form, and its maps are empty.
  workspace::WorkspaceState state;
  workspace::TrackedTable tracked;
  // The tracked entries that differ from the disk, then the untracked files
  // (at most workspace::kUntrackedRowLimit), ordered by the bytes of their
  // paths; equal paths keep that order.
  std::vector<workspace::StatusRow> changes;
  ServerStatusItems server;  // empty without the server part
  bool up_to_date = false;   // at_server_head
};

// Opens the workspace at `root` (which must be the root: no walking up),
// reads its state and stat cache side by side on the blocking pool while the
// agent is asked for a hint, scans (stat-cache rows refreshed) beside the
// untracked listing, tells the agent the changed paths when it gave no hint,
// and with `with_server` adds fetch_server_status. Only the store, the state
// and the scan (its stat cache included) can fail.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<WorkspaceStatus>> collect_workspace_status(
    runtime::Runtime& runtime, std::filesystem::path root, bool with_server,
    transport::Transport& transport = transport::Transport::process());

}  // namespace vesk_client::ops
