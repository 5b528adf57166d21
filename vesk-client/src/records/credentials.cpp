#include "vesk-client/records/credentials.hpp"

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/events.hpp"
#include "oslayer/file.hpp"
#include "vesk-client/locked_json.hpp"
#include "vesk-client/token_protection.hpp"
#include "vesk-client/transport/log_target.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client::records {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;

namespace {

constexpr std::string_view kProtectedPrefix = "dpapi:";

// The reader quotes the string values it did not expect. In this file such a
// value can be a token, which must not reach a log or an error text.
std::string redact_string_values(std::string_view message) {
  std::string out;
  constexpr std::string_view marker = "string \"";
  std::size_t pos = 0;
  while (pos < message.size()) {
    const std::size_t hit = message.find(marker, pos);
    if (hit == std::string_view::npos) {
      out.append(message.substr(pos));
      break;
    }
    out.append(message.substr(pos, hit - pos));
    out.append("a string");
    std::size_t i = hit + marker.size();
    while (i < message.size() && message[i] != '"') i += message[i] == '\\' ? 2 : 1;
    pos = i + 1;
  }
  return out;
}

CoreResult<CredentialsFile> read_credentials_strict(const std::filesystem::path& path) {
  auto bytes = VESK_TRY(locked_json::read_existing_file(path));
  if (!bytes) return CredentialsFile{};
  auto doc = vesk_core::codec::read_json<CredentialsFile>(std::span<const std::uint8_t>(*bytes));
  if (!doc) {
    return vesk_core::fail(locked_json::quarantine_unparsable(
        path, kCredentialsFileName, redact_string_values(doc.error().to_string())));
  }
  if (doc->schema_version > 1) {
    return vesk_core::fail(
        CoreError::unsupported_format_version(kCredentialsFileName, doc->schema_version, 1, 1));
  }
  return std::move(*doc);
}

}  // namespace

const TokenProtection& client_token_protection() {
  static const TokenProtection client{
      [](std::string_view token) -> CoreResult<std::string> {
        std::string stored = token_protection::protect_token(token);
        // The protector answers a failure with the empty text; storing that
        // would silently drop the login, so the save fails instead.
        if (stored.empty() && !token.empty()) {
          return vesk_core::fail(CoreError::from_io(oslayer::IoError::with_text(
              oslayer::IoErrorKind::Other, "could not protect the access token for storage")));
        }
        return stored;
      },
      [](std::string_view stored) -> std::string { return token_protection::unprotect_token(stored); }};
  return client;
}

CoreResult<void> locked_save_credential(const std::filesystem::path& credentials_path,
                                        const std::string& server_key, SavedCredential credential,
                                        const TokenProtection& protection) {
  CredentialsFile doc = VESK_TRY(read_credentials_strict(credentials_path));
  for (auto& [key, saved] : doc.servers) saved.access_token = protection.unprotect(saved.access_token);
  doc.servers.insert_or_assign(server_key, std::move(credential));
  for (auto& [key, saved] : doc.servers) {
    saved.access_token = VESK_TRY(protection.protect(saved.access_token));
    // A protector that hands back a plain token would put it on disk.
    if (!saved.access_token.empty() && !saved.access_token.starts_with(kProtectedPrefix)) {
      return vesk_core::fail(CoreError::from_io(oslayer::IoError::with_text(
          oslayer::IoErrorKind::InvalidData, "token protection returned an unprotected token")));
    }
  }
  return locked_json::write_pretty_document(credentials_path, doc, /*harden=*/true);
}

CoreResult<void> locked_clear_credentials(const std::filesystem::path& credentials_path) {
  if (!oslayer::attributes::get_attributes(credentials_path, true)) return {};
  VESK_TRY_IO(oslayer::file::remove_file(credentials_path));
  return {};
}

CoreResult<void> save_credential(const std::filesystem::path& config_dir, const std::string& server_key,
                                 SavedCredential credential, const TokenProtection& protection) {
  VESK_TRY_IO(oslayer::dirs::create_dir_all(config_dir));
  const std::filesystem::path path = config_dir / kCredentialsFileName;
  return locked_json::with_locked_json_file(
      vesk_core::fs_atomic::lock_path_for(path), locked_json::kDefaultLockTimeout,
      [&]() { return locked_save_credential(path, server_key, std::move(credential), protection); });
}

CoreResult<void> clear_credentials(const std::filesystem::path& config_dir) {
  const std::filesystem::path path = config_dir / kCredentialsFileName;
  if (!oslayer::attributes::get_attributes(path, true)) return {};
  return locked_json::with_locked_json_file(vesk_core::fs_atomic::lock_path_for(path),
                                            locked_json::kDefaultLockTimeout,
                                            [&]() { return locked_clear_credentials(path); });
}

CredentialsFile load_credentials(const std::filesystem::path& config_dir, const TokenProtection& protection) {
  const std::filesystem::path path = config_dir / kCredentialsFileName;
  auto bytes = locked_json::read_existing_file(path);
  if (!bytes || !*bytes) return CredentialsFile{};
  auto doc = vesk_core::codec::read_json<CredentialsFile>(std::span<const std::uint8_t>(**bytes));
  if (!doc) {
    oslayer::events::warn(transport::kTransportTarget, "Credentials file is corrupt; quarantining backup copy instead of overwriting",
                          {oslayer::events::field("path", path.string()),
                           oslayer::events::field("error", redact_string_values(doc.error().to_string()))});
    (void)vesk_core::fs_atomic::quarantine_corrupt_file(path);
    return CredentialsFile{};
  }
  for (auto& [key, saved] : doc->servers) saved.access_token = protection.unprotect(saved.access_token);
  return std::move(*doc);
}

}  // namespace vesk_client::records
