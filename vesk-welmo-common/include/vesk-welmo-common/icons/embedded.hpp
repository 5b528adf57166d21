#pragma once
// The client's built-in artwork: 16 PNG images carried in the program
// (generated at build time by tools/gen_embedded_images.py), uploaded to the
// window's image store on first use and kept for the window's life.
//
//   id  pixels     PNG       used by
//    0  128 x 128  RGBA      the product mark: main frame, sign-in stage, settings, engineering pages
//    1  128 x 128  RGBA      -
//    2  680 x 382  RGBA      sign-in stage
//    3  760 x 260  RGB       -
//    4  760 x 220  RGBA      engineering pages
//    5  640 x 240  RGBA      settings page
//    6..10 224 x 224 RGBA    engineering pages (8: artist page)
//   11  320 x 160  RGBA      -
//   12  320 x 160  RGB       -
//   13  320 x 160  RGB       -
//   14  320 x 160  RGBA      sign-in stage
//   15  320 x 160  RGBA      sign-in stage
//
// Each id is decoded at most once per cache: a failed decode or a refused
// registration is remembered as absent and never tried again.

#include <cstdint>
#include <functional>
#include <map>
#include <span>

#include "welmo-text/image_store.hpp"

namespace vesk_welmo_common::icons {

inline constexpr std::uint8_t kEmbeddedImageCount = 16;
inline constexpr std::uint8_t kProductMarkImage = 0;

// The PNG bytes of an id; empty past the last one.
[[nodiscard]] std::span<const std::uint8_t> embedded_image_bytes(std::uint8_t id) noexcept;

// The main window's icon: a 64 x 64 RGBA PNG (8 bits a channel, not
// interlaced), generated with the images above but not one of them.
[[nodiscard]] std::span<const std::uint8_t> window_icon_bytes() noexcept;

struct EmbeddedTexture {
  bool present = false;
  std::uint32_t image_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const EmbeddedTexture&, const EmbeddedTexture&) = default;
};

// One per window.
struct EmbeddedTextures {
  std::map<std::uint8_t, EmbeddedTexture> records;
  // Where an id's PNG comes from: the program's own table, or a test's.
  std::function<std::span<const std::uint8_t>(std::uint8_t id)> source = embedded_image_bytes;
};

// The id's texture, decoding and registering it on the first request.
EmbeddedTexture embedded_image_texture(EmbeddedTextures& cache, std::uint8_t id,
                                       welmo_text::image_store::ImageStore& store);
// embedded_image_texture for each id in order, for pages that draw them later.
void preload_embedded_images(EmbeddedTextures& cache, std::span<const std::uint8_t> ids,
                             welmo_text::image_store::ImageStore& store);

}  // namespace vesk_welmo_common::icons
