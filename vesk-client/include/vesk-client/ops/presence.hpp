#pragma once
// Presence: tells the server which files this workspace has changed or
// locked, so that teammates see who works on what. Best effort: nothing is
// reported back.
//
//   co_await ops::publish_presence(client, state);

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/tracked_table.hpp"

namespace vesk_client::ops {

// Sends PublishPresence with one item per entry, in key order, that is not
// "clean" or holds a lock token ("locked" winning over its scheduled state),
// also when there is none; the request's own changelist is always "default"
// with no description. The outcome is dropped: a refused or failed call ends
// like a successful one. The caller keeps both arguments alive and
// unchanged until the call ends.
runtime::Task<void> publish_presence(const transport::ServerClient& client, const workspace::WorkspaceState& state);
// The same with the entries of `tracked` (the state's maps are not read).
runtime::Task<void> publish_presence(const transport::ServerClient& client, const workspace::WorkspaceState& state,
                                     const workspace::TrackedTable& tracked);

}  // namespace vesk_client::ops
