#pragma once
// The saved logins of the client's own configuration folder
// (token_protection::client_config_dir, VESK_CONFIG_DIR when set), with the
// client's token protection: the forms the transport and the sign-in,
// invite and sign-out operations call. records/credentials.hpp has the
// behaviour.

#include <cstdint>
#include <string>

#include "vesk-client/records/credentials.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::transport {

// Never fails: a missing or damaged file gives the empty document.
records::CredentialsFile load_credentials();
[[nodiscard]] vesk_core::CoreResult<void> save_credential(const std::string& server_origin,
                                                          records::SavedCredential credential);
[[nodiscard]] vesk_core::CoreResult<void> clear_credentials();

// Whole seconds since 1970-01-01 00:00 UTC; 0 while the clock is before it.
std::uint64_t unix_now_secs();

}  // namespace vesk_client::transport
