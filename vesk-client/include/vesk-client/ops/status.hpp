#pragma once
// The server part of a workspace status: one connection, then who the user
// is, the branch's locks, the team's presence and the branch head, asked
// together and read each on its own. It never fails: a query that fails
// leaves its own items empty, and an unreachable server leaves them all
// empty (the offline status).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/join.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/error.hpp"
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
  bool root_mismatch = false;  // the head is the base revision but its root differs
};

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

// How a changed role or organisation is written (the meta part only).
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

}  // namespace vesk_client::ops
