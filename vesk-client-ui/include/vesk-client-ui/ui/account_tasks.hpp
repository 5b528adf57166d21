#pragma once
// The tasks that connect the client to a server account: signing in (from
// the onboarding card or the main window's modal) and redeeming a studio
// invite (joining with an account or registering one). Each runs one command
// and carries its result unchanged in its event; what the result does to the
// client is the event handler's business.
//
//   app.bridge.spawn(task_sign_in(url, user, password, /*trust=*/false));

#include <string>
#include <string_view>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::ui {

// "Signing in to Vesk server...".
[[nodiscard]] std::string_view sign_in_busy_label(bool portuguese);
// "Joining studio via invite and cloning workspace...".
[[nodiscard]] std::string_view join_by_invite_busy_label(bool portuguese);
// "Creating account and cloning workspace..." with the clone option on,
// else "Registering new Vesk account...".
[[nodiscard]] std::string_view register_by_invite_busy_label(bool clone, bool portuguese);

// cmd_login_ex trusting the server's certificate only for `trust` (the
// failure card's "Trust Self-Signed TLS & Retry"), else cmd_login: the user
// name trimmed, the password as typed. SignInFinished names the server URL.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_onboarding_sign_in(
    std::string server_url, std::string username, std::string password, bool trust,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_sign_in(
    std::string server_url, std::string username, std::string password, bool trust,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// cmd_redeem_invite with the five texts in order: AccountReady.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_join_by_invite(
    vesk_client::runtime::Runtime& runtime, std::string link, std::string username, std::string password,
    std::string folder, std::string clone_mode,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// The same with no folder (no checkout) unless `clone`.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_register_by_invite(
    vesk_client::runtime::Runtime& runtime, std::string link, std::string username, std::string password,
    std::string folder, std::string clone_mode, bool clone,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

}  // namespace vesk_client_ui::ui
