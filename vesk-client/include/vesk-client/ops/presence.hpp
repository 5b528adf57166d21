#pragma once
// Presence: tells the server which files this workspace has changed or
// locked, so that teammates see who works on what. Best effort: nothing is
// reported back.
//
//   co_await ops::publish_presence(client, state);

#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-core/rpc/lock.hpp"

namespace vesk_client::ops {

inline constexpr const char* kPresenceLockedState = "locked";

// The request publish_presence sends: one item per entry, in key order, that
// is not "clean" or holds a lock token ("locked" winning over its scheduled
// state); the request's own changelist is always "default" with no
// description. `now_utc` stamps every item.
[[nodiscard]] vesk_core::rpc::PublishPresenceRequest presence_request(const workspace::WorkspaceState& state,
                                                                      std::int64_t now_utc);

// Sends PublishPresence, also with no items, and drops the outcome: a refused
// or failed call ends like a successful one. Both arguments are read before
// the first wait only, but the caller keeps them unchanged for the call.
runtime::Task<void> publish_presence(const transport::ServerClient& client, const workspace::WorkspaceState& state);

}  // namespace vesk_client::ops
