// Sign-in: the connect-and-login operation with the trust decision of each
// form, and the role the saved login then holds.

#include <utility>

#include "oslayer/text.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/transport/url.hpp"

namespace vesk_client_ui::commands {

namespace {

namespace transport = vesk_client::transport;
using vesk_client::runtime::Task;

// Roles the server hands to its own service accounts, never shown as such.
constexpr std::string_view kServiceRolePrefix = "vesk_";
constexpr std::string_view kDefaultRole = "member";

}  // namespace

std::string saved_server_role(std::string_view server_address) {
  const auto saved = transport::load_credentials();
  const auto found = saved.servers.find(transport::credential_key(server_address));
  if (found == saved.servers.end() || !found->second.effective_role) return std::string(kDefaultRole);
  const std::string_view role = oslayer::text::trim_unicode_space(*found->second.effective_role);
  if (role.empty() || role.starts_with(kServiceRolePrefix)) return std::string(kDefaultRole);
  return std::string(role);
}

Task<CommandResult<SignedIn>> cmd_login(std::string server_url, std::string username, std::string password,
                                        transport::Transport& transport) {
  // An address that does not parse fails again, with its text, in the login.
  bool trust_new_cert = false;
  if (auto endpoint = transport::parse_server_url(server_url)) trust_new_cert = transport::is_loopback_url(endpoint->origin);
  co_return co_await cmd_login_ex(std::move(server_url), std::move(username), std::move(password), trust_new_cert,
                                  transport);
}

Task<CommandResult<SignedIn>> cmd_login_ex(std::string server_url, std::string username, std::string password,
                                           bool trust_new_cert, transport::Transport& transport) {
  auto login = co_await vesk_client::ops::connect_and_login(server_url, trimmed_name(username), std::move(password), "",
                                                            /*insecure_tls=*/true, trust_new_cert, transport);
  if (!login) co_return std::unexpected(core_error_message(std::move(login).error()));
  co_return SignedIn{std::move(login->username), saved_server_role(server_url)};
}

}  // namespace vesk_client_ui::commands
