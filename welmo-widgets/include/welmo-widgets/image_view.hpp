#pragma once
// The image view: one image in a box of a fixed or automatic size, fitted
// by one of seven modes, tinted, rounded or cut to a circle, flipped or
// tiled. While the caller reports it loading the box shimmers; a missing
// image shows a placeholder icon and, on request, a retry badge whose click
// is reported back. Draw commands carry the texture number and UV the
// image resolves to, never an image key.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/node_style.hpp"

namespace welmo_widgets::image_view {

enum class ImageFit : std::uint8_t {
  Contain = 0,
  Cover = 1,
  Fill = 2,
  FillAlso = 3,  // drawn like Fill
  ScaleDown = 4,
  Tile = 5,
  None = 6,
};

inline constexpr std::uint8_t kPlaceholderIcon = 47;
inline constexpr std::uint8_t kRetryIcon = 28;
inline constexpr std::uint32_t kNoTint = 0xFFFFFFFFu;
inline constexpr int kMaxTiles = 64;  // per row and per column
inline constexpr float kDefaultSide = 64.0f;

struct ImageViewOptions {
  bool keep_aspect = false;
  float aspect = 0;  // width / height; used when positive and finite
  std::optional<std::string_view> description;
  std::uint32_t tint = kNoTint;
  float corner_radius = 0;
  ImageFit fit = ImageFit::Contain;
  bool interactive = false;
  bool flip_x = false;
  bool flip_y = false;
  bool loading = false;  // the skeleton; the source is not looked up
  bool circle = false;
  bool retry = false;  // a missing image gets the retry badge and takes clicks
};

struct ImageViewResponse {
  welmo_core::context::Response response;
  bool retry_clicked = false;
};

// A size and its layout mode: fixed or automatic.
struct ImageSize {
  bool automatic = false;
  float value = 0;
};

struct FittedImage {
  std::array<float, 4> rect{};  // x, y, w, h
  std::array<float, 4> uv{};    // u0, v0, u1, v1
};

// The rectangle and UVs an image of that pixel size takes in the box; both
// unchanged for a box that is not finite or has no area, or an image with a
// zero side.
[[nodiscard]] FittedImage fit_image_rect(const std::array<float, 4>& box, std::uint32_t pixel_width,
                                         std::uint32_t pixel_height, const std::array<float, 4>& uv,
                                         ImageFit fit) noexcept;

[[nodiscard]] ImageViewResponse image_view_with(welmo_core::context::Context& ctx,
                                                const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                const basic::ImageSource& source, ImageSize width, ImageSize height,
                                                float min_width, float min_height, const ImageViewOptions& options,
                                                welmo_layout::text_sizer::TextSizer& measurer);

// A fixed box; a side that is not a positive finite number becomes 64.
[[nodiscard]] ImageViewResponse image_view(welmo_core::context::Context& ctx,
                                           const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                           const basic::ImageSource& source, float width, float height, ImageFit fit,
                                           std::uint32_t tint, float corner_radius,
                                           welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::image_view
