// What the screens show, kept consistent with the state: the sign-in
// form, the settings page, and the questions screens ask every frame (the
// depot's rows: depot_listing.cpp).

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/transport/credentials.hpp"

namespace vesk_client_ui::app {

void ClientApp::reset_login_form() {
  sign_in_error.reset();
  sign_in_details_open = false;
  sign_in_password_input.set_text("");
  if (!status) {
    const std::string server = server_url_input.buffer.text();
    if (oslayer::text::trim_unicode_space(sign_in_url_input.buffer.text()).empty() && !oslayer::text::trim_unicode_space(server).empty())
      sign_in_url_input.set_text(oslayer::text::trim_unicode_space(server));
  } else {
    if (!oslayer::text::trim_unicode_space(status->server_origin).empty()) sign_in_url_input.set_text(status->server_origin);
    if (!oslayer::text::trim_unicode_space(status->username).empty()) sign_in_user_input.set_text(status->username);
  }
  sign_in_modal_open = true;
}

void ClientApp::open_settings() {
  settings_open = true;
  palette.open = false;
  appearance.about_open = false;
}

std::optional<std::string> ClientApp::current_user_name() const {
  if (status && !oslayer::text::trim_unicode_space(status->username).empty()) return status->username;
  if (signed_in_account) return signed_in_account->user_name;
  return std::nullopt;
}

bool ClientApp::past_sign_in() const {
  return signed_in_override || signed_in_account.has_value() ||
         (status.has_value() && !oslayer::text::trim_unicode_space(status->username).empty());
}

bool ClientApp::folder_has_entries(std::string_view path) {
  const std::string_view text = oslayer::text::trim_unicode_space(path);
  if (text.empty()) return false;
  if (text == folder_check_text) return folder_check_result;
  bool answer = false;
  auto found = oslayer::file::status(std::filesystem::path(std::string(text)));
  if (found && found->is_directory()) {
    auto names = oslayer::dirs::list_names(std::filesystem::path(std::string(text)));
    answer = names && !names->empty();
  }
  folder_check_text = std::string(text);
  folder_check_result = answer;
  return answer;
}

void ClientApp::reload_saved_accounts(std::string_view server) {
  const vesk_client::records::CredentialsFile file = vesk_client::transport::load_credentials();
  std::optional<SignedInAccount> account;
  if (oslayer::text::trim_unicode_space(server).empty()) {
    account = saved_account(file);
  } else if (auto it = file.servers.find(vesk_client::transport::credential_key(server)); it != file.servers.end()) {
    // After a sign-in only that server's login may stand for the account:
    // another saved server's would show the wrong user.
    vesk_client::records::CredentialsFile one;
    one.servers.insert(*it);
    account = saved_account(one);
    // The signed-in role is the one rule's: blank or token-like is "member".
    if (account) account->role = commands::saved_server_role(server);
  }
  if (!account) return;
  signed_in_account = std::move(account);
  if (!oslayer::text::trim_unicode_space(signed_in_account->server).empty()) {
    server_url_input.set_text(signed_in_account->server);
    sign_in_url_input.set_text(signed_in_account->server);
  }
}

}  // namespace vesk_client_ui::app
