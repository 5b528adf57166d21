#pragma once
// The saved logins of the client's own configuration folder
// (token_protection::client_config_dir, VESK_CONFIG_DIR when set), with the
// client's token protection: the forms the transport and the sign-in,
// invite and sign-out operations call. records/credentials.hpp has the
// behaviour.

#include <cstdint>
#include <string>
#include <string_view>

#include "vesk-client/records/credentials.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::transport {

// The key a server's login is kept under: the origin of the address
// (parse_server_url), else the address without the white space around it
// and without trailing "/" characters. Every lookup of a saved login goes
// by the origin, so "https://host", "https://host:7443/" and
// "https://host:7443" are one server.
std::string credential_key(std::string_view server_address);

// Never fails: a missing or damaged file gives the empty document.
records::CredentialsFile load_credentials();
// Saved under credential_key(server_address), replacing that server's login.
[[nodiscard]] vesk_core::CoreResult<void> save_credential(const std::string& server_address,
                                                          records::SavedCredential credential);
[[nodiscard]] vesk_core::CoreResult<void> clear_credentials();

// Whole seconds since 1970-01-01 00:00 UTC; 0 while the clock is before it.
std::uint64_t unix_now_secs();

}  // namespace vesk_client::transport
