#include "vesk-client/avatars/cache.hpp"

#include <string>

#include "oslayer/text.hpp"
#include "vesk-client/token_protection.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_client::avatars {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;

namespace {

std::optional<std::string> normalized_hash(std::string_view hash) {
  const std::string_view t = oslayer::text::trim_unicode_space(hash);
  if (t.size() != 64) return std::nullopt;
  std::string out;
  out.reserve(64);
  for (char c : t) {
    if (oslayer::text::hex_value(c) < 0) return std::nullopt;
    out.push_back(oslayer::text::ascii_lower(c));
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> avatar_cache_path(const std::filesystem::path& config_dir,
                                                       std::string_view hash) {
  auto h = normalized_hash(hash);
  if (!h) return std::nullopt;
  return config_dir / "avatars" / (*h + ".png");
}

std::optional<std::filesystem::path> avatar_cache_path(std::string_view hash) {
  return avatar_cache_path(token_protection::client_config_dir(), hash);
}

CoreResult<std::filesystem::path> cache_avatar_png(const std::filesystem::path& config_dir,
                                                   std::string_view expected_hash,
                                                   std::span<const std::uint8_t> png) {
  auto path = avatar_cache_path(config_dir, expected_hash);
  if (!path) return vesk_core::fail(CoreError::invalid_argument("Invalid avatar hash"));
  const std::string expected = *normalized_hash(expected_hash);
  const std::string actual = vesk_core::hash::blake3_digest(png).to_hex();
  if (actual != expected) return vesk_core::fail(CoreError::integrity_mismatch(expected, actual));
  // write_file_atomic creates the avatars folder when it is missing.
  if (auto w = vesk_core::fs_atomic::write_file_atomic(*path, png, /*harden=*/false); !w) {
    return vesk_core::fail(std::move(w.error()));
  }
  return *path;
}

CoreResult<std::filesystem::path> cache_avatar_png(std::string_view expected_hash, std::span<const std::uint8_t> png) {
  return cache_avatar_png(token_protection::client_config_dir(), expected_hash, png);
}

}  // namespace vesk_client::avatars
