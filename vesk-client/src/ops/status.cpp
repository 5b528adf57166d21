#include "vesk-client/ops/status.hpp"

#include <utility>

#include "vesk-client/workspace/db.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/repo.hpp"

namespace vesk_client::ops {

namespace {

using vesk_core::hash::Blake3Hash;

// Only successes are read: a call's failure and an escaped exception alike
// leave nothing.
template <class T>
const T* answered(const runtime::MemberOutcome<grpc::RpcResult<rpc::Response<T>>>& outcome) {
  if (!outcome || !*outcome) return nullptr;
  return &(*outcome)->message;
}

bool refresh_user(workspace::WorkspaceState& state, const vesk_core::rpc::WhoAmIResponse& who) {
  bool changed = false;
  if (!who.effective_role.empty() && who.effective_role != state.effective_role) {
    state.effective_role = who.effective_role;
    changed = true;
  }
  std::optional<std::string> org;
  if (!who.server_org.empty()) org = who.server_org;
  if (org != state.server_org) {
    state.server_org = std::move(org);
    changed = true;
  }
  return changed;
}

}  // namespace

runtime::Task<StatusJoinOutcomes> status_join(runtime::Task<WhoAmICallResult> who_am_i,
                                              runtime::Task<LocksCallResult> locks,
                                              runtime::Task<PresenceCallResult> presence,
                                              runtime::Task<HeadCallResult> head) {
  co_return co_await runtime::join_all(std::move(who_am_i), std::move(locks), std::move(presence), std::move(head));
}

runtime::Task<void> fetch_server_status(workspace::WorkspaceState& state, const workspace::WorkspaceStore& store,
                                        ServerStatusItems& items, transport::Transport& transport,
                                        MetaSaver save_meta) {
  items = ServerStatusItems{};
  auto client = co_await transport::connect_for_workspace(state, transport);
  if (!client) co_return;  // offline: no server items

  const std::string branch(state.branch_name());
  vesk_core::rpc::ListLocksRequest lock_request;
  lock_request.path = "/";
  lock_request.branch = branch;
  vesk_core::rpc::ListTeamPresenceRequest presence_request;
  presence_request.path = "/";
  vesk_core::rpc::GetHeadRequest head_request;
  head_request.path = "/";
  head_request.branch = branch;
  // Each member calls through its own copy of its service client.
  rpc::AuthServiceClient auth = client->services().auth;
  rpc::LockServiceClient lock_client = client->services().locks;
  rpc::LockServiceClient presence_client = client->services().locks;
  rpc::RepoServiceClient repo = client->services().repo;
  auto [who, locks, presence, head] =
      co_await status_join(auth.who_am_i(vesk_core::rpc::WhoAmIRequest{}), lock_client.list_locks(lock_request),
                           presence_client.list_team_presence(presence_request), repo.get_head(head_request));

  if (const auto* got = answered(head)) {
    items.server_head_rev = got->head_rev;
    if (got->head_rev == state.base_rev && state.base_root_node_rev_id) {
      const auto root = vesk_core::rpc::hash_if_valid(got->root_node_rev_id);
      if (root && *root != Blake3Hash{} && *root != *state.base_root_node_rev_id) items.root_mismatch = true;
    }
  }
  if (const auto* got = answered(who); got && refresh_user(state, *got)) {
    const auto saved = save_meta ? save_meta(store, state) : workspace::save_meta(store, state);
    (void)saved;  // the status shows the new values either way
  }
  if (const auto* got = answered(locks))
    for (const auto& l : got->locks)
      items.lock_rows.push_back({l.repo_path, l.owner, l.workspace_id, l.acquired_at_utc, l.comment});
  if (const auto* got = answered(presence))
    for (const auto& p : got->items)
      items.presence_rows.push_back(
          {p.user, p.workspace_id, p.changelist_id, p.changelist_description, p.repo_path, p.state});
}

}  // namespace vesk_client::ops
