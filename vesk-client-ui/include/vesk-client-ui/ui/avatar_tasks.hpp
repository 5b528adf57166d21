#pragma once
// The avatar tasks: fetching any user's picture for the screens, and
// changing or removing the signed-in user's own from the profile modal.
//
//   bridge.spawn(task_fetch_avatar(root, user, known_hash));
//   bridge.spawn(task_set_avatar(root, picked_path));

#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::ui {

inline constexpr std::string_view kAvatarTaskTitle = "Avatar";

// AvatarLoaded for the captured user name at 96 pixels; a fetch that fails
// in any way gives the default avatar drawn for the name and an empty hash.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_fetch_avatar(
    std::string root, std::string user, std::optional<std::string> known_hash,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// "Updated avatar for `{user}` ({hash})", the hash cut to 12 characters and
// "…"; refresh set.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_set_avatar(
    std::string root, std::string image_path,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// "Removed avatar for `{user}`".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_remove_avatar(
    std::string root, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The success text of a set avatar.
[[nodiscard]] std::string updated_avatar_text(std::string_view user, std::string_view hash);

}  // namespace vesk_client_ui::ui
