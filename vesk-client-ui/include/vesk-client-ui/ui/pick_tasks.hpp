#pragma once
// The desktop chooser's run for a file or folder pick, off the UI thread,
// and the remembering of a workspace the user opened.
//
//   bridge.spawn(task_pick_path(bridge.runtime(), chooser, request, serial));   // PathChosen

#include <cstdint>
#include <string>

#include "oslayer/dialogs.hpp"
#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client_ui::ui {

// Runs the chooser on the blocking pool: PathChosen with the serial and the
// first path chosen (none for a cancel), or the failure to start it.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_pick_path(vesk_client::runtime::Runtime& runtime,
                                                                     oslayer::dialogs::Chooser chooser,
                                                                     oslayer::dialogs::Request request,
                                                                     std::uint64_t serial);

// Adds the root to the registry of the user's workspaces (a failure leaves
// it out), then MountedWorkspacesLoaded with the registry as it stands.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_remember_workspace(vesk_client::runtime::Runtime& runtime,
                                                                              std::string root);

}  // namespace vesk_client_ui::ui
