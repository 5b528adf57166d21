#pragma once
// A square 8-bit RGBA avatar picture and the round mask every avatar gets.

#include <cstdint>
#include <vector>

namespace vesk_client::avatars {

struct AvatarImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes per pixel, no padding
};

// Clears alpha outside the inscribed circle and fades it over a 1.5-pixel
// rim; colour channels are left alone.
void apply_circle_mask(AvatarImage& image);

}  // namespace vesk_client::avatars
