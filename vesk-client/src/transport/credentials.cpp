#include "vesk-client/transport/credentials.hpp"

#include <algorithm>

#include "oslayer/clock.hpp"
#include "vesk-client/token_protection.hpp"

namespace vesk_client::transport {

records::CredentialsFile load_credentials() {
  return records::load_credentials(token_protection::client_config_dir(), records::client_token_protection());
}

vesk_core::CoreResult<void> save_credential(const std::string& server_origin, records::SavedCredential credential) {
  return records::save_credential(token_protection::client_config_dir(), server_origin, std::move(credential),
                                  records::client_token_protection());
}

vesk_core::CoreResult<void> clear_credentials() {
  return records::clear_credentials(token_protection::client_config_dir());
}

std::uint64_t unix_now_secs() {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, oslayer::clock::unix_now_secs()));
}

}  // namespace vesk_client::transport
