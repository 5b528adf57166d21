/*
 * Decides when the team pages' buttons are disabled and runs two lock actions that report failure
 * as a notification. The pages ask for a reason, attach it to the buttons it concerns and test it
 * again before acting on a click. Both actions return quietly without an open workspace.
 */
#include "vesk-client-ui/ui/engineering/team_actions.hpp"

#include <filesystem>
#include <string>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/engineering/team_logic.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"

namespace vesk_client_ui::ui::engineering {

namespace notifications = vesk_welmo_common::widgets::notifications;

std::optional<std::string_view> team_disabled_reason(const app::ClientApp& app) {
  // A missing workspace outranks a running operation, so one reason is shown at a time.
  if (!app.workspace_root) return app.localized("Open a workspace first", "Abra um workspace primeiro");
  if (app.busy) return app.localized("Operation in progress...", "Operação em andamento...");
  return std::nullopt;
}

vesk_welmo_common::widgets::ActionButton with_disabled_reason(vesk_welmo_common::widgets::ActionButton button,
                                                              std::optional<std::string_view> reason) {
  return reason ? button.disabled_reason(*reason) : button;
}

void cancel_queued_lock(app::ClientApp& app, std::string_view request_id) {
  if (!app.workspace_root) return;
  // Copied first, because erasing from the queue could move or free the text that request_id
  // views.
  const std::string id(request_id);
  // The stored request goes first; if that fails, the queue in memory keeps its row and the user
  // can cancel again.
  auto removed = commands::cmd_remove_pending_lock(*app.workspace_root, id);
  if (!removed) {
    notifications::push_error(app.notifications, removed.error(), app.portuguese ? 1 : 0);
    return;
  }
  std::erase_if(app.lock_queue, [&](const auto& request) { return request.id == id; });
}

void open_lock_in_explorer(app::ClientApp& app, std::string_view lock_path) {
  if (!app.workspace_root) return;
  // The target is checked against the workspace before the shell gets it.
  auto target = lock_explorer_target(*app.workspace_root, lock_path);
  if (!target) {
    notifications::push_error(app.notifications, target.error(), app.portuguese ? 1 : 0);
    return;
  }
  if (auto opened = vesk_client::shell::open_in_explorer(*target); !opened)
    notifications::push_error(app.notifications, opened.error(), app.portuguese ? 1 : 0);
}

}  // namespace vesk_client_ui::ui::engineering
