/*
 * Helpers that widgets use to dress a node they have already added: one paints a theme icon into
 * it, one gives it a glass look. A third is independent of nodes and turns an image source, either
 * an atlas entry or a registry key, into texture coordinates, a texture and a size. Bad input
 * makes them do nothing or report not found.
 */
#include "welmo-widgets/basic/node_style.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::basic {

void paint_node_icon(Context& ctx, std::uint32_t node, welmo_theme::icons::IconRect rect,
                     welmo_theme::icons::IconId icon, std::uint32_t colour) {
  // A stale or absent node index draws nothing.
  if (node >= ctx.nodes.size()) return;
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.w) || !std::isfinite(rect.h) ||
      !(rect.w > 0) || !(rect.h > 0))
    return;
  // Strokes may reach past the icon box; the window bounds the clip.
  const float s = ctx.scale;
  // The clip is the viewport times the scale, 1600 for a width of 800 at scale 2, so rect must be
  // in those scaled units too.
  const welmo_theme::icons::IconRect clip{0.0f, 0.0f, ctx.viewport[0] * s, ctx.viewport[1] * s};
  const auto cmds = welmo_theme::icons::paint_icon(icon, rect, clip, colour, s,
                                                   welmo_theme::icons::IconWeight::Regular);
  if (cmds.view().empty()) return;
  ctx.paint(node, cmds.view());
}

void apply_glass(Context& ctx, std::uint32_t node, const welmo_theme::tokens::GlassSurface& group,
                 const std::array<float, 4>& radii, std::optional<std::uint32_t> border) {
  welmo_core::context::NodeStyle* st = ctx.style_mut(node);
  // Leaves before the node is indexed below, so a node without a style is not half changed.
  if (st == nullptr) return;
  st->gradient_enabled = 1;
  st->gradient_colour = group.fill_bottom;
  st->gradient_angle = std::numbers::pi_v<float> / 2;
  // The bottom rim colour; the lit-border bit of the fill bits runs the rim
  // from the border colour down to it.
  st->third_colour = group.rim_nadir;
  st->corner_radii = radii;
  // With no blur or no alpha, the shadow fields keep whatever they held.
  if (group.shadow_sigma > 0 && group.shadow_alpha != 0) {
    st->shadow_offset = {0.0f, group.shadow_offset_y};
    st->shadow_blur = group.shadow_sigma;
    // Black with the given alpha: 40 becomes 0x28000000. It is widened first so that the shift
    // works on unsigned 32 bits.
    st->shadow_colour = std::uint32_t{group.shadow_alpha} << 24;
  }
  welmo_core::context::Node& n = ctx.nodes[node];
  n.fill_colour = group.fill_top;
  // A border passed as 0 is used as it is; only an absent one falls back to the rim colour.
  n.border_colour = border.value_or(group.rim_zenith);
  n.border_width = 1.0f;
  n.paint_flags |= kNodeFill;
}

ResolvedImage resolve_image_source(const ImageSource& source) {
  ResolvedImage out;
  if (source.tag == ImageSource::Tag::Atlas) {
    out.found = true;
    out.uv = source.atlas.uv;
    out.texture = 0;
    out.width = source.atlas.width;
    out.height = source.atlas.height;
  } else {
    const ImageRegistry* reg = source.image.registry;
    // A null registry or an unknown key returns with found unset, before the size floor below is
    // applied.
    if (reg == nullptr) return out;
    const auto it = reg->entries.find(source.image.key);
    if (it == reg->entries.end()) return out;
    out.found = true;
    out.uv = it->second.uv;
    out.texture = it->second.texture;
    out.width = it->second.width;
    out.height = it->second.height;
  }
  // A size of 0 by 64 becomes 1 by 64, so a found image can be used in a ratio without dividing by
  // zero.
  out.width = std::max(out.width, 1u);
  out.height = std::max(out.height, 1u);
  return out;
}

}  // namespace welmo_widgets::basic
