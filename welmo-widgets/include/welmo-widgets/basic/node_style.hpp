#pragma once
// Styling shared by the composite widgets: a theme icon drawn into a node,
// a node dressed as a glass surface, and an image source resolved to a
// texture region.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "welmo-core/context.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic {

using welmo_core::context::Context;

// Draws the icon into the node's display-list range, stroked at the Context's
// display scale. A rectangle that is not finite or has no area draws nothing.
// Pixel coordinates.
void paint_node_icon(Context& ctx, std::uint32_t node, welmo_theme::icons::IconRect rect,
                     welmo_theme::icons::IconId icon, std::uint32_t colour);

// Dresses the node as a glass surface of the theme: the group's vertical
// fill gradient, a 1-px rim from the border colour (the group's top rim
// when none is given) down to its bottom rim, the given corner radii and the
// group's drop shadow when it has one. Node indices beyond the frame's nodes
// are ignored.
void apply_glass(Context& ctx, std::uint32_t node, const welmo_theme::tokens::GlassSurface& group,
                 const std::array<float, 4>& radii, std::optional<std::uint32_t> border = std::nullopt);

// One registered image: where it lives in which texture, and its pixel size.
struct ImageEntry {
  std::array<float, 4> uv{};
  std::uint32_t texture = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The asset service's table of registered images by key.
struct ImageRegistry {
  std::unordered_map<std::uint32_t, ImageEntry> entries;
};

// What an image view draws from: a region of the shared atlas (texture 0) or
// a registered image.
struct AtlasRegion {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<float, 4> uv{};
};
struct RegisteredImage {
  std::uint32_t key = 0;
  const ImageRegistry* registry = nullptr;
};
struct ImageSource {
  enum class Tag : std::uint8_t { Registered = 0, Atlas = 1 };
  Tag tag = Tag::Atlas;
  AtlasRegion atlas{};
  RegisteredImage image{};
};

struct ResolvedImage {
  bool found = false;
  std::array<float, 4> uv{};
  std::uint32_t texture = 0;
  std::uint32_t width = 1;   // at least 1
  std::uint32_t height = 1;  // at least 1
};

// A registered key the registry does not hold is not found; a size of 0 on
// either side counts as 1, so callers never divide by it.
[[nodiscard]] ResolvedImage resolve_image_source(const ImageSource& source);

}  // namespace welmo_widgets::basic
