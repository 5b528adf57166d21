#pragma once
// The shell-integration tasks: the extension's status for the screens that
// show it, and the install and uninstall actions of the shell modal and the
// Explorer page. Every one runs its call on the blocking pool, keeping its
// worker free, and always yields the status as it stands: an action's
// status is read after the action, whatever its outcome.
//
//   bridge.spawn(task_shell_status(bridge.runtime()));
//   bridge.spawn(task_shell_install_all(bridge.runtime(), std::string(shell_task_title(pt)), restart));

#include <functional>
#include <string>
#include <string_view>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client-ui/shell/shell_actions.hpp"
#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client_ui::ui {

// "Shell Integration" / "Integração Shell".
[[nodiscard]] std::string_view shell_task_title(bool portuguese);

// What a status read that never completed shows: every text empty, every
// number 0, every flag clear.
[[nodiscard]] ShellStatus empty_shell_status();

// ShellStatusLoaded. The first holds the shared client-activity lock around
// the read (a lock that cannot be taken is skipped); the menu's and the
// modal's read without it.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shell_status(vesk_client::runtime::Runtime& runtime);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shell_status_menu(vesk_client::runtime::Runtime& runtime);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shell_status_modal(vesk_client::runtime::Runtime& runtime);

// ShellActionFinished: the action's message or error text, and the status
// read after it in the same blocking job. An action that throws gives the
// runtime's text as the failure, with the status read on the worker.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shell_action(
    vesk_client::runtime::Runtime& runtime, std::string title,
    std::function<commands::CommandResult<shell::ShellActionResult>()> action);

// The five actions: essential overlays from the modal and the panel's
// recommended button, all nine from "Install All Icon Slots".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shell_install_modal(vesk_client::runtime::Runtime& runtime,
                                                                               std::string title, bool restart_explorer);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shell_uninstall_modal(
    vesk_client::runtime::Runtime& runtime, std::string title, bool restart_explorer);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shell_install_essential(
    vesk_client::runtime::Runtime& runtime, std::string title, bool restart_explorer);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shell_install_all(vesk_client::runtime::Runtime& runtime,
                                                                             std::string title, bool restart_explorer);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_shell_uninstall(vesk_client::runtime::Runtime& runtime,
                                                                           std::string title, bool restart_explorer);

}  // namespace vesk_client_ui::ui
