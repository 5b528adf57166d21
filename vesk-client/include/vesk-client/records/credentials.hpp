#pragma once
// `credentials.json`: the saved server logins, one per server origin. The
// file belongs to the user alone (owner-only from its first byte) and holds
// every access token in protected form only ("dpapi:" + hex); in memory the
// tokens are plain.
//
//   {
//     "schema_version": 1,
//     "servers": {
//       "https://vesk.example:7443": {
//         "username": "ana",
//         "access_token": "dpapi:0a1b...",
//         "cert_pem_path": null,
//         "insecure_tls": false,
//         "effective_role": "admin",
//         "server_org": null,
//         "pinned_cert_sha256": "ab12..."
//       }
//     }
//   }
//
// Servers are written in ascending byte order of their keys. Changes run
// under the advisory lock of credentials.json.lock (locked_json.hpp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client/records/schema_version.hpp"
#include "vesk-core/codec/describe.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::records {

inline constexpr const char* kCredentialsFileName = "credentials.json";

struct SavedCredential {
  std::string username;
  std::string access_token;  // plain in memory
  std::optional<std::string> cert_pem_path;
  bool insecure_tls = false;
  std::optional<std::string> effective_role;
  std::optional<std::string> server_org;
  std::optional<std::string> pinned_cert_sha256;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<SavedCredential>("SavedCredential",
                                   field("username", &SavedCredential::username),
                                   field("access_token", &SavedCredential::access_token),
                                   field("cert_pem_path", &SavedCredential::cert_pem_path),
                                   field("insecure_tls", &SavedCredential::insecure_tls),
                                   field("effective_role", &SavedCredential::effective_role),
                                   field("server_org", &SavedCredential::server_org),
                                   field("pinned_cert_sha256", &SavedCredential::pinned_cert_sha256));
  }
  friend bool operator==(const SavedCredential&, const SavedCredential&) = default;
};

struct CredentialsFile {
  std::uint32_t schema_version = default_schema_version();
  std::map<std::string, SavedCredential> servers;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<CredentialsFile>("CredentialsFile", Missing::Default,
                                   field("schema_version", &CredentialsFile::schema_version),
                                   field("servers", &CredentialsFile::servers));
  }
  friend bool operator==(const CredentialsFile&, const CredentialsFile&) = default;
};

// How tokens are protected for storage and recovered. `protect` keeps empty
// and already protected ("dpapi:") texts unchanged and fails rather than ever
// handing back a plain token; `unprotect` returns texts without the prefix
// unchanged and, when a protected text cannot be recovered, logs the warning
// "Failed to decrypt DPAPI-protected Vesk access token; re-authentication
// required" and gives the empty text.
struct TokenProtection {
  std::function<vesk_core::CoreResult<std::string>(std::string_view)> protect;
  std::function<std::string(std::string_view)> unprotect;
};

// The client's own protection (token_protection.hpp: user-scoped data
// protection). A token it cannot protect fails the save (Io) instead of
// being stored empty or in the clear.
const TokenProtection& client_token_protection();

// Body for with_locked_json_file on credentials.json: strict read (a corrupt
// file is moved aside and the save fails), every stored token unprotected,
// `credential` stored under `server_key` (replacing that whole entry), every
// token protected, written owner-only. A protection failure fails the save
// and leaves the file as it was.
vesk_core::CoreResult<void> locked_save_credential(const std::filesystem::path& credentials_path,
                                                   const std::string& server_key,
                                                   SavedCredential credential,
                                                   const TokenProtection& protection);

// Body for with_locked_json_file: deletes the file (no file: success).
vesk_core::CoreResult<void> locked_clear_credentials(const std::filesystem::path& credentials_path);

// The file in `config_dir`, changed under its lock with the standard 5 s
// wait. Saving creates the folder first. Clearing without a file succeeds
// without taking the lock (and creates no lock file).
vesk_core::CoreResult<void> save_credential(const std::filesystem::path& config_dir,
                                            const std::string& server_key, SavedCredential credential,
                                            const TokenProtection& protection);
vesk_core::CoreResult<void> clear_credentials(const std::filesystem::path& config_dir);

// Reads credentials.json in `config_dir` without the lock. Missing or
// unreadable: the default document. Not parsable: warning "Credentials file
// is corrupt; quarantining backup copy instead of overwriting", the file is
// moved aside, the default document. Tokens come back plain. Never fails.
CredentialsFile load_credentials(const std::filesystem::path& config_dir,
                                 const TokenProtection& protection);

}  // namespace vesk_client::records
