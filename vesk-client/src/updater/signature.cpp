#include "vesk-client/updater/signature.hpp"

#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <gmp.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "vesk-client/updater/feed.hpp"

namespace vesk_client::updater {

namespace {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;

constexpr std::size_t kDigestBlock = 256 * 1024;

// RAII for the few GMP integers of the point check.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

struct PubKey {
  gnutls_pubkey_t key = nullptr;
  PubKey() { gnutls_pubkey_init(&key); }
  ~PubKey() {
    if (key != nullptr) gnutls_pubkey_deinit(key);
  }
  PubKey(const PubKey&) = delete;
  PubKey& operator=(const PubKey&) = delete;
};

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::optional<std::string> decode_hex(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (oslayer::text::hex_value(text[i]) < 0) {
      return fmt::format("invalid character {:?} at position {}", text[i], i);
    }
  }
  if (text.size() % 2 != 0) return std::string("odd number of digits");
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<char>(oslayer::text::hex_value(text[i]) * 16 + oslayer::text::hex_value(text[i + 1])));
  }
  return std::nullopt;
}

bool is_valid_ed25519_point(std::span<const std::uint8_t, 32> key) {
  std::array<std::uint8_t, 32> y_bytes{};
  std::memcpy(y_bytes.data(), key.data(), 32);
  const bool x_negative = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  Mpz p, y, d, u, v, t;
  mpz_ui_pow_ui(p.v, 2, 255);
  mpz_sub_ui(p.v, p.v, 19);
  // Little-endian bytes, least significant first.
  mpz_import(y.v, 32, -1, 1, 0, 0, y_bytes.data());
  if (mpz_cmp(y.v, p.v) >= 0) return false;

  // d = -121665 / 121666 (mod p)
  mpz_set_ui(t.v, 121666);
  if (mpz_invert(t.v, t.v, p.v) == 0) return false;
  mpz_set_ui(d.v, 121665);
  mpz_neg(d.v, d.v);
  mpz_mul(d.v, d.v, t.v);
  mpz_mod(d.v, d.v, p.v);

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  mpz_mul(t.v, y.v, y.v);
  mpz_mod(t.v, t.v, p.v);
  mpz_sub_ui(u.v, t.v, 1);
  mpz_mod(u.v, u.v, p.v);
  mpz_mul(v.v, d.v, t.v);
  mpz_add_ui(v.v, v.v, 1);
  mpz_mod(v.v, v.v, p.v);
  if (mpz_invert(v.v, v.v, p.v) == 0) return false;
  mpz_mul(t.v, u.v, v.v);
  mpz_mod(t.v, t.v, p.v);  // x^2
  if (mpz_sgn(t.v) == 0) return !x_negative;  // x = 0 has no negative form
  return mpz_legendre(t.v, p.v) == 1;
}

PinnedKeyReading read_pinned_update_key() {
  PinnedKeyReading out;
  const auto value = oslayer::env::variable(kUpdatePublicKeyVariable);
  if (!value) return out;
  const std::string_view trimmed = oslayer::text::trim_unicode_space(*value);
  out.set = !trimmed.empty();
  // A value that is not Unicode cannot name a key.
  const auto text = oslayer::env::unicode_variable(kUpdatePublicKeyVariable);
  if (!text) return out;
  const std::string_view hex = oslayer::text::trim_unicode_space(*text);
  if (hex.size() != 64) return out;
  std::string bytes;
  if (decode_hex(hex, bytes)) return out;
  Ed25519PublicKey key{};
  std::memcpy(key.data(), bytes.data(), 32);
  if (!is_valid_ed25519_point(key)) return out;
  out.key = key;
  return out;
}

std::optional<Ed25519PublicKey> update_public_key() { return read_pinned_update_key().key; }

std::string release_signed_message(std::string_view version, std::string_view sha256_hex, std::uint64_t size) {
  std::string digest(oslayer::text::trim_unicode_space(sha256_hex));
  for (char& c : digest) c = oslayer::text::ascii_lower(c);
  return fmt::format("{}{}\n{}\n{}", kReleaseSignaturePrefix, normalize_release_version(version), digest, size);
}

CoreResult<void> verify_ed25519(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> message,
                                std::span<const std::uint8_t, 64> signature) {
  // GnuTLS takes any 32 bytes as a key (and checks nothing more when asked
  // to verify the parameters), so the point is decoded here first.
  if (!is_valid_ed25519_point(key)) {
    return vesk_core::fail(
        CoreError::invalid_argument("Invalid Ed25519 update public key: not a point of the curve"));
  }
  PubKey pub;
  if (pub.key == nullptr) {
    return vesk_core::fail(CoreError::invalid_argument("Invalid Ed25519 update public key: out of memory"));
  }
  gnutls_datum_t x{const_cast<unsigned char*>(key.data()), 32};
  if (const int rc = gnutls_pubkey_import_ecc_raw(pub.key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr); rc < 0) {
    return vesk_core::fail(
        CoreError::invalid_argument(fmt::format("Invalid Ed25519 update public key: {}", gnutls_strerror(rc))));
  }
  gnutls_datum_t msg{const_cast<unsigned char*>(message.data()), static_cast<unsigned>(message.size())};
  gnutls_datum_t sig{const_cast<unsigned char*>(signature.data()), 64};
  if (gnutls_pubkey_verify_data2(pub.key, GNUTLS_SIGN_EDDSA_ED25519, 0, &msg, &sig) < 0) {
    return vesk_core::fail(
        CoreError::integrity_mismatch("valid Ed25519 release signature", "signature verification failed"));
  }
  return {};
}

CoreResult<void> verify_release_signature(std::span<const std::uint8_t, 32> key, std::string_view version,
                                          std::string_view sha256_hex, std::uint64_t size,
                                          std::string_view signature_hex) {
  if (!is_valid_ed25519_point(key)) {
    return vesk_core::fail(
        CoreError::invalid_argument("Invalid Ed25519 update public key: not a point of the curve"));
  }
  std::string signature;
  if (auto err = decode_hex(oslayer::text::trim_unicode_space(signature_hex), signature)) {
    return vesk_core::fail(CoreError::invalid_argument(fmt::format("Malformed hex Ed25519 update signature: {}", *err)));
  }
  if (signature.size() != 64) {
    return vesk_core::fail(CoreError::invalid_argument("Ed25519 update signature must be 64 bytes (128 hex chars)"));
  }
  const std::string message = release_signed_message(version, sha256_hex, size);
  return verify_ed25519(key,
                        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()),
                                                      message.size()),
                        std::span<const std::uint8_t, 64>(reinterpret_cast<const std::uint8_t*>(signature.data()), 64));
}

Sha256::Sha256() {
  gnutls_hash_hd_t h = nullptr;
  gnutls_hash_init(&h, GNUTLS_DIG_SHA256);
  state_ = h;
}

Sha256::~Sha256() {
  if (state_ != nullptr) gnutls_hash_deinit(static_cast<gnutls_hash_hd_t>(state_), nullptr);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (state_ != nullptr && !bytes.empty()) gnutls_hash(static_cast<gnutls_hash_hd_t>(state_), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  std::array<std::uint8_t, 32> digest{};
  if (state_ != nullptr) {
    gnutls_hash_deinit(static_cast<gnutls_hash_hd_t>(state_), digest.data());
    state_ = nullptr;
  }
  return to_hex(digest);
}

CoreResult<FileDigest> sha256_file_hex(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return vesk_core::fail(vesk_core::error::io_error_with_context("open", path.string(), file.error()));
  return sha256_file_hex(*file);
}

CoreResult<FileDigest> sha256_file_hex(const oslayer::file::File& file) {
  std::vector<std::uint8_t> block(kDigestBlock);
  Sha256 hash;
  FileDigest out;
  for (;;) {
    auto n = file.read_at(block, out.size);
    if (!n) return vesk_core::fail(vesk_core::error::io_error_with_context("read", file.path(), n.error()));
    if (*n == 0) break;
    hash.update(std::span<const std::uint8_t>(block.data(), *n));
    out.size += *n;
  }
  out.sha256_hex = hash.finish_hex();
  return out;
}

std::optional<std::string> normalized_sha256_hex(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string s(oslayer::text::trim_unicode_space(*text));
  if (s.size() != 64) return std::nullopt;
  for (char& c : s) {
    if (oslayer::text::hex_value(c) < 0) return std::nullopt;
    c = oslayer::text::ascii_lower(c);
  }
  return s;
}

}  // namespace vesk_client::updater
