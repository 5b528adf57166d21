#pragma once
// What the team pages' buttons do to the application, apart from drawing.

#include <optional>
#include <string_view>

#include "vesk-welmo-common/widgets/buttons.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::engineering {

// The reason both Team pages disable their workspace actions: no workspace
// open, then an operation running; none otherwise.
[[nodiscard]] std::optional<std::string_view> team_disabled_reason(const app::ClientApp& app);
// The button disabled with the reason, when there is one.
[[nodiscard]] vesk_welmo_common::widgets::ActionButton with_disabled_reason(
    vesk_welmo_common::widgets::ActionButton button, std::optional<std::string_view> reason);

// Cancel of a queued lock request: the request leaves the workspace's queue
// file first; only then every row with its id leaves lock_queue, so a failed
// removal is one error notification and the drain still sees what the file
// holds. Without a workspace nothing happens.
void cancel_queued_lock(app::ClientApp& app, std::string_view request_id);

// Open in Explorer of a lock's path: the checked folder target below the
// workspace root (lock_explorer_target), else one error notification.
void open_lock_in_explorer(app::ClientApp& app, std::string_view lock_path);

}  // namespace vesk_client_ui::ui::engineering
