#pragma once
// Release signatures and file digests of downloaded installers.
//
// A release is signed with Ed25519 (pure, RFC 8032) over
//   "VESK-RELEASE-V1\n" version "\n" sha256-hex "\n" size
// where the version has lost its blanks and leading 'v'/'V', the digest is
// lower-case hex and the size decimal. The key is pinned only by the
// environment (VESK_UPDATE_PUBKEY_HEX, 64 hex digits); there is no key in the
// client itself.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "oslayer/file.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::updater {

// 15 printable characters and a line feed; the release-signing tool uses the
// same bytes.
inline constexpr std::string_view kReleaseSignaturePrefix = "VESK-RELEASE-V1\n";
static_assert(kReleaseSignaturePrefix.size() == 16);

inline constexpr std::string_view kUpdatePublicKeyVariable = "VESK_UPDATE_PUBKEY_HEX";

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// True when the 32 bytes decode to a point of the curve (RFC 8032 5.1.3: y
// below p, x squared a square, no negative zero).
bool is_valid_ed25519_point(std::span<const std::uint8_t, 32> key);

// What the environment pins: `set` when the variable holds more than white
// space; `key` when that value is a usable key.
struct PinnedKeyReading {
  bool set = false;
  std::optional<Ed25519PublicKey> key;
};
PinnedKeyReading read_pinned_update_key();

// The pinned key, or none when the variable is unset, blank or unusable.
std::optional<Ed25519PublicKey> update_public_key();

// The exact bytes that are signed.
std::string release_signed_message(std::string_view version, std::string_view sha256_hex, std::uint64_t size);

// Pure Ed25519 (RFC 8032) of `message` with the key: InvalidArgument
// "Invalid Ed25519 update public key: {}" for a key that is no curve point,
// IntegrityMismatch when the signature does not verify.
[[nodiscard]] vesk_core::CoreResult<void> verify_ed25519(std::span<const std::uint8_t, 32> key,
                                           std::span<const std::uint8_t> message,
                                           std::span<const std::uint8_t, 64> signature);

// InvalidArgument "Invalid Ed25519 update public key: {}", "Malformed hex
// Ed25519 update signature: {}" or "Ed25519 update signature must be 64
// bytes (128 hex chars)"; IntegrityMismatch when the signature does not verify.
[[nodiscard]] vesk_core::CoreResult<void> verify_release_signature(std::span<const std::uint8_t, 32> key, std::string_view version,
                                                     std::string_view sha256_hex, std::uint64_t size,
                                                     std::string_view signature_hex);

struct FileDigest {
  std::string sha256_hex;  // 64 lower-case digits
  std::uint64_t size = 0;
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// Reads in blocks of 256 KiB. Io when the file cannot be opened or read.
[[nodiscard]] vesk_core::CoreResult<FileDigest> sha256_file_hex(const std::filesystem::path& path);
// The same of an open file, whole from its start.
[[nodiscard]] vesk_core::CoreResult<FileDigest> sha256_file_hex(const oslayer::file::File& file);

// An expected SHA-256 trimmed of white space and lower-cased; nothing
// unless that is exactly 64 hex digits.
std::optional<std::string> normalized_sha256_hex(const std::optional<std::string>& text);

// A running SHA-256 (GnuTLS).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string finish_hex();

 private:
  void* state_ = nullptr;
};

// Lower-case hex of bytes, and its inverse (an error text for an odd length
// or a non-hex character).
std::string to_hex(std::span<const std::uint8_t> bytes);
std::optional<std::string> decode_hex(std::string_view text, std::string& out);

}  // namespace vesk_client::updater
