#include "vesk-client/transport/credentials.hpp"

#include <algorithm>

#include "oslayer/clock.hpp"
#include "oslayer/text.hpp"
#include "vesk-client/transport/url.hpp"
#include "vesk-client/token_protection.hpp"

namespace vesk_client::transport {

records::CredentialsFile load_credentials() {
  return records::load_credentials(token_protection::client_config_dir(), records::client_token_protection());
}

std::string credential_key(std::string_view server_address) {
  if (auto endpoint = parse_server_url(server_address)) return std::move(endpoint->origin);
  std::string_view key = oslayer::text::trim_unicode_space(server_address);
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  return std::string(key);
}

vesk_core::CoreResult<void> save_credential(const std::string& server_address, records::SavedCredential credential) {
  return records::save_credential(token_protection::client_config_dir(), credential_key(server_address),
                                  std::move(credential), records::client_token_protection());
}

vesk_core::CoreResult<void> clear_credentials() {
  return records::clear_credentials(token_protection::client_config_dir());
}

std::uint64_t unix_now_secs() {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, oslayer::clock::unix_now_secs()));
}

}  // namespace vesk_client::transport
