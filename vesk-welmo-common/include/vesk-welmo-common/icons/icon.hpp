#pragma once
// The icon atlas as a texture of the window's image store, and the icon
// widget that draws one application icon from it as a tinted rectangle.
//
// IconAtlas::ensure runs at the start of every frame: the first time it
// rasterises the atlas and registers it (trying again the next frame when the
// store refuses), afterwards it asks the store where the image lives now. It
// then publishes (present, texture, UV rectangle) to the calling thread, and
// IconAtlas::lookup and `icon` read only that copy. While the atlas is
// missing, `icon` draws the theme's Info icon in every icon's place.

#include <cstdint>
#include <functional>
#include <source_location>
#include <span>
#include <string_view>

#include "vesk-welmo-common/icons/atlas.hpp"
#include "welmo-core/context.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-text/image_store.hpp"

namespace vesk_welmo_common::icons {

// How the atlas pixels reach the store; tests put a refusing one in.
using RegisterRgba = std::function<welmo_text::image_store::Registered(
    welmo_text::image_store::ImageStore& store, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba)>;

[[nodiscard]] welmo_text::image_store::Registered register_standalone(welmo_text::image_store::ImageStore& store,
                                                                      std::uint32_t w, std::uint32_t h,
                                                                      std::span<const std::uint8_t> rgba);

// One icon's cell: all zero when the thread has no atlas, or for a number
// past the atlas's 64 cells.
struct IconLookup {
  bool present = false;
  std::uint32_t texture = 0;
  welmo_text::atlas::UvRect uv;
};

// One per window.
struct IconAtlas {
  bool built = false;
  std::uint32_t image_id = 0;
  std::uint32_t texture = 0;
  welmo_text::atlas::UvRect uv;  // of the whole atlas
  RegisterRgba register_rgba = register_standalone;

  void ensure(welmo_text::image_store::ImageStore& store);

  // Icon k's cell, column k % 8 and row k / 8 of the published rectangle,
  // inset by 1/1024 of the atlas on every side so bilinear sampling never
  // reaches the neighbouring cells.
  [[nodiscard]] static IconLookup lookup(AppIcon icon) noexcept;
};

// The application icon that stands for a Welmo theme icon number; Info for
// every number without one.
[[nodiscard]] AppIcon theme_icon_to_app_icon(std::uint8_t theme_icon) noexcept;

// One quad of the icon's atlas cell over `box` (device pixels), tinted.
[[nodiscard]] welmo_math::draw_cmd::DrawCmd atlas_cell_cmd(const welmo_core::context::Box& box,
                                                           const IconLookup& cell, std::uint32_t tint) noexcept;

// A leaf of size x size pixels (at least 10) holding the icon, tinted with
// `colour` (RGBA, red in the low byte). Nothing is drawn while the node has
// no usable rectangle.
welmo_core::context::Response icon(welmo_core::context::Context& ctx, std::string_view id, AppIcon icon,
                                   std::uint32_t colour, float size,
                                   std::source_location loc = std::source_location::current());

}  // namespace vesk_welmo_common::icons
