#pragma once
// The per-user cache of profile pictures: one PNG per picture in the
// "avatars" folder of the client configuration folder, named by the BLAKE3
// digest of its bytes (64 lower-case hex digits, then ".png").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "vesk-core/error.hpp"

namespace vesk_client::avatars {

// The cache file of a hash given in either case with blanks around it;
// nullopt unless the trimmed text is exactly 64 hex digits. Creates nothing.
std::optional<std::filesystem::path> avatar_cache_path(std::string_view hash);
std::optional<std::filesystem::path> avatar_cache_path(const std::filesystem::path& config_dir, std::string_view hash);

// Stores the bytes after checking their digest against `expected_hash`:
// InvalidArgument "Invalid avatar hash", or IntegrityMismatch (nothing is
// written). Returns the cache file.
vesk_core::CoreResult<std::filesystem::path> cache_avatar_png(std::string_view expected_hash,
                                                              std::span<const std::uint8_t> png);
vesk_core::CoreResult<std::filesystem::path> cache_avatar_png(const std::filesystem::path& config_dir,
                                                              std::string_view expected_hash,
                                                              std::span<const std::uint8_t> png);

}  // namespace vesk_client::avatars
