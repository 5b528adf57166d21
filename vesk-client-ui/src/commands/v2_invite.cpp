// Invite redemption: the link's server, pinned by the link, redeems it for a
// login, which is saved before the optional checkout of the repository.

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "vesk-client-ui/commands/v2.hpp"
#include "vesk-client/machine/identity.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-core/rpc/admin.hpp"
#include "vesk-core/rpc/auth_responses.hpp"

namespace vesk_client_ui::commands {

// On success the first string is the checked-out root, or empty when only a login was made; the
// second is the text for the user. The strings are taken by value and so live in the coroutine
// frame, while runtime and transport are references that must outlive the task.
vesk_client::runtime::Task<CommandResult<std::pair<std::string, std::string>>> cmd_redeem_invite(
    vesk_client::runtime::Runtime& runtime, std::string link, std::string username, std::string password,
    std::string destination, std::string mode, vesk_client::transport::Transport& transport) {
  namespace transport_ns = vesk_client::transport;
  link = trimmed_name(link);
  username = trimmed_name(username);
  destination = trimmed_name(destination);

  // Parsed before connecting, so a link that cannot be read fails without any network call.
  auto payload = vesk_client::ops::parse_invite_link_record(link);
  if (!payload) co_return std::unexpected(core_error_message(std::move(payload).error()));
  // Used twice: as the pin for the connection, and below as the fallback when the client reports
  // no observed certificate.
  const auto link_pin = transport_ns::normalize_pin(payload->tls_cert_sha256);
  const auto& machine = vesk_client::machine::machine_identity();

  // Without a pin in the link the first certificate is taken, and observed.
  transport_ns::ConnectionSettings settings;
  settings.server_url = payload->server_url;
  settings.pinned_cert_sha256 = link_pin;
  settings.insecure_tls = true;
  // The settings name no repository and carry no token; the slug, branch and token used further
  // down come from the server's answer.
  auto client = co_await transport.connect_unscoped(std::move(settings));
  if (!client) co_return std::unexpected(core_error_message(std::move(client).error()));

  vesk_core::rpc::RedeemInviteLinkRequest request;
  request.invite_link = link;
  request.username = username;
  // Moved because nothing later needs the password: the saved login and the checkout both work
  // with the access token. The link and username are copied.
  request.password = std::move(password);
  request.machine_id = machine.machine_id;
  request.machine_label = machine.machine_label;
  auto admin = client->services().repo_admin;
  auto answered = co_await admin.redeem_invite_link(request);
  if (!answered) {
    co_return std::unexpected(server_error_message(std::move(answered.error())));
  }
  auto& joined = answered->message;

  vesk_client::records::SavedCredential login;
  login.username = joined.username;
  login.access_token = joined.access_token;
  login.insecure_tls = true;
  login.effective_role = joined.effective_role;  // kept even when empty
  auto observed = client->observed_cert_sha256();
  // The certificate seen on this connection goes before the pin from the link, and the helper also
  // gets the answer to settle the final value.
  login.pinned_cert_sha256 = vesk_core::rpc::invite_certificate_pin(observed ? observed : link_pin, joined);
  // Saved under the server's origin, where the workspace's connects look.
  if (auto saved = transport_ns::save_credential(payload->server_url, std::move(login)); !saved) {
    // The server has already redeemed the invite here, so a failed save ends the command after
    // that step but before any checkout.
    co_return std::unexpected(core_error_message(std::move(saved).error()));
  }

  // No folder means login only. The empty first string is how a caller tells this from a finished
  // checkout.
  if (destination.empty()) {
    co_return std::pair{std::string(), fmt::format("Authenticated on `{}` ({}) as {} ({})", payload->server_url,
                                                   joined.repo_slug, joined.username, joined.effective_role)};
  }

  vesk_client::ops::CheckoutRequest checkout;
  checkout.server_url = payload->server_url;
  checkout.root = std::filesystem::path(destination);
  checkout.repo_slug = joined.repo_slug;
  checkout.branch = joined.default_branch;
  checkout.sparse_prefixes = joined.sparse_prefixes;
  checkout.access_token = joined.access_token;
  // Both the caller's mode and the server's answer decide whether the checkout is full.
  checkout.materialize = vesk_core::rpc::invite_checkout_is_full(mode, joined);
  checkout.insecure_tls = true;
  auto checked_out = co_await vesk_client::ops::checkout_repository(runtime, std::move(checkout), transport);
  // The login saved above is not undone when the checkout fails.
  if (!checked_out) co_return std::unexpected(core_error_message(std::move(checked_out).error()));
  co_return std::pair{checked_out->root,
                      fmt::format("Joined `{}` ({}/{}) as {} — checked out r{} ({} files)", payload->server_url,
                                  joined.repo_slug, joined.default_branch, joined.username, checked_out->base_rev,
                                  checked_out->files)};
}

}  // namespace vesk_client_ui::commands
