#include "vesk-client/ops/presence.hpp"

#include <utility>

#include "oslayer/clock.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-core/rpc/lock.hpp"

namespace vesk_client::ops {

namespace {

constexpr const char* kLockedState = "locked";

vesk_core::rpc::PublishPresenceRequest request_of(const workspace::WorkspaceState& state) {
  vesk_core::rpc::PublishPresenceRequest request;
  request.workspace_id = state.workspace_id;
  request.branch_path = state.branch_path;
  request.changelist_id = workspace::kDefaultChangelistId;
  return request;
}

// One item, for an entry that is not clean or is locked.
void add_item(vesk_core::rpc::PublishPresenceRequest& request, const workspace::WorkspaceState& state,
              const workspace::WorkspaceEntrySnapshot& entry, std::int64_t now_utc) {
  const bool locked = entry.lock_token.has_value();
  vesk_core::rpc::PresenceInfo item;
  item.user = state.username;
  item.workspace_id = state.workspace_id;
  item.branch_path = state.branch_path;
  item.changelist_id = entry.changelist_id;
  if (const auto found = state.changelists.find(entry.changelist_id); found != state.changelists.end())
    item.changelist_description = found->second;
  item.repo_path = workspace::repo_path_form(entry.repo_path);
  item.state = locked ? kLockedState : entry.scheduled_state;
  item.updated_at_utc = now_utc;
  request.items.push_back(std::move(item));
}

vesk_core::rpc::PublishPresenceRequest presence_request(const workspace::WorkspaceState& state,
                                                        std::int64_t now_utc) {
  auto request = request_of(state);
  for (const auto& [path, entry] : state.entries) {
    if (entry.scheduled_state == workspace::kStateClean && !entry.lock_token) continue;
    add_item(request, state, entry, now_utc);
  }
  return request;
}

vesk_core::rpc::PublishPresenceRequest presence_request(const workspace::WorkspaceState& state,
                                                        const workspace::TrackedTable& tracked,
                                                        std::int64_t now_utc) {
  auto request = request_of(state);
  tracked.for_each([&](const workspace::TrackedTable::View& view) {
    if (!view.has_entry()) return;
    // Most entries are clean and unlocked: only the others are decoded.
    if (view.scheduled_state() == workspace::kStateClean && !view.lock_token()) return;
    add_item(request, state, view.entry(), now_utc);
  });
  return request;
}

}  // namespace

runtime::Task<void> publish_presence(const transport::ServerClient& client, const workspace::WorkspaceState& state) {
  // Everything is copied out before the first wait.
  auto request = presence_request(state, oslayer::clock::unix_now_secs());
  rpc::LockServiceClient locks = client.services().locks;
  // What the server did with it changes nothing for the caller.
  (void)co_await locks.publish_presence(std::move(request));
}

runtime::Task<void> publish_presence(const transport::ServerClient& client, const workspace::WorkspaceState& state,
                                     const workspace::TrackedTable& tracked) {
  auto request = presence_request(state, tracked, oslayer::clock::unix_now_secs());
  rpc::LockServiceClient locks = client.services().locks;
  (void)co_await locks.publish_presence(std::move(request));
}

}  // namespace vesk_client::ops
