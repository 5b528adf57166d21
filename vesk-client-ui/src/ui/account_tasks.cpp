#include "vesk-client-ui/ui/account_tasks.hpp"

#include <utility>

#include "oslayer/text.hpp"
#include "vesk-client-ui/commands/v2.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/ops/checkout.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Task;

std::string trimmed(const std::string& text) { return std::string(oslayer::text::trim_unicode_space(text)); }

Task<BridgeEvent> sign_in(std::string server_url, std::string username, std::string password, bool trust,
                          vesk_client::transport::Transport& transport) {
  std::string url = server_url;
  commands::CommandResult<commands::SignedIn> signed_in;
  if (trust) {
    signed_in = co_await caught(commands::cmd_login_ex(std::move(server_url), trimmed(username), std::move(password),
                                                       /*trust_new_cert=*/true, transport));
  } else {
    signed_in =
        co_await caught(commands::cmd_login(std::move(server_url), trimmed(username), std::move(password), transport));
  }
  co_return event::SignInFinished{.outcome = std::move(signed_in), .server_url = std::move(url)};
}

}  // namespace

std::string_view sign_in_busy_label(bool portuguese) {
  return portuguese ? "Autenticando no servidor Vesk..." : "Signing in to Vesk server...";
}

std::string_view join_by_invite_busy_label(bool portuguese) {
  return portuguese ? "Entrando no estúdio via convite e clonando workspace..."
                    : "Joining studio via invite and cloning workspace...";
}

std::string_view register_by_invite_busy_label(bool clone, bool portuguese) {
  if (clone) return portuguese ? "Criando conta e clonando workspace..." : "Creating account and cloning workspace...";
  return portuguese ? "Registrando nova conta Vesk..." : "Registering new Vesk account...";
}

Task<BridgeEvent> task_onboarding_sign_in(std::string server_url, std::string username, std::string password,
                                          bool trust, vesk_client::transport::Transport& transport) {
  co_return co_await sign_in(std::move(server_url), std::move(username), std::move(password), trust, transport);
}

Task<BridgeEvent> task_sign_in(std::string server_url, std::string username, std::string password, bool trust,
                               vesk_client::transport::Transport& transport) {
  co_return co_await sign_in(std::move(server_url), std::move(username), std::move(password), trust, transport);
}

Task<BridgeEvent> task_join_by_invite(vesk_client::runtime::Runtime& runtime, std::string link, std::string username,
                                      std::string password, std::string folder, std::string clone_mode,
                                      vesk_client::transport::Transport& transport) {
  // The server the invite joins: the account to show once it is ready.
  std::string server;
  if (auto payload = vesk_client::ops::parse_invite_link_record(trimmed(link))) server = payload->server_url;
  auto redeemed = co_await caught(commands::cmd_redeem_invite(runtime, std::move(link), trimmed(username),
                                                              std::move(password), trimmed(folder),
                                                              std::move(clone_mode), transport));
  co_return event::AccountReady{std::move(redeemed), std::move(server)};
}

Task<BridgeEvent> task_register_by_invite(vesk_client::runtime::Runtime& runtime, std::string link,
                                          std::string username, std::string password, std::string folder,
                                          std::string clone_mode, bool clone,
                                          vesk_client::transport::Transport& transport) {
  if (!clone) folder.clear();
  co_return co_await task_join_by_invite(runtime, std::move(link), std::move(username), std::move(password),
                                         std::move(folder), std::move(clone_mode), transport);
}

}  // namespace vesk_client_ui::ui
