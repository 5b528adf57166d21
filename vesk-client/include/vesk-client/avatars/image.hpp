#pragma once
// Avatar pictures: a square 8-bit RGBA image decoded from a cached PNG or
// drawn for a user without one, always round.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vesk-core/error.hpp"

namespace vesk_client::avatars {

struct AvatarImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes per pixel, no padding
};

// Every avatar's side lies in this range; requested sizes are clamped to it.
inline constexpr std::uint32_t kMinAvatarSide = 16;
inline constexpr std::uint32_t kMaxAvatarSide = 512;
// The size to draw at when the caller has none of its own.
inline constexpr std::uint32_t kDefaultAvatarSide = 96;

// Cached pictures come from the server, so the decoder refuses what no
// avatar needs before it allocates for it: wider or taller images, ancillary
// chunks above the byte limit and more ancillary chunks than the count limit.
inline constexpr std::uint32_t kMaxDecodedSide = 4096;
inline constexpr std::size_t kMaxChunkBytes = std::size_t{1} << 20;
inline constexpr std::uint32_t kMaxAncillaryChunks = 64;

constexpr std::uint32_t avatar_side(std::uint32_t requested) {
  return requested < kMinAvatarSide ? kMinAvatarSide : requested > kMaxAvatarSide ? kMaxAvatarSide : requested;
}

// Clears alpha outside the inscribed circle and fades it over a 1.5-pixel
// rim; colour channels are left alone.
void apply_circle_mask(AvatarImage& image);

// Decodes a cached PNG and scales it (Lanczos, three lobes, aspect ratio not
// kept) to a round avatar of the requested side, clamped to 16..512.
// InvalidArgument "Failed decoding cached avatar PNG: {}" with the decoder's
// message when the bytes are not a PNG within the limits above.
vesk_core::CoreResult<AvatarImage> load_cached_avatar(std::span<const std::uint8_t> png, std::uint32_t size);

// A coloured disc with the user's initials; the colour follows the name,
// whatever its letter case or surrounding blanks.
AvatarImage generate_default_avatar(std::string_view user_name, std::uint32_t size = kDefaultAvatarSide);

}  // namespace vesk_client::avatars
