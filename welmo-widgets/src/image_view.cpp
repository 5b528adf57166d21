/*
 * Declares an image as one leaf widget, then paints its content as draw commands over that leaf.
 * Control runs through image_view_with: resolve the source, settle whether the widget takes input,
 * add the leaf, style its node, and then take one of four exits for skeleton, missing picture,
 * tiling or a single fitted image. Painting uses the rectangle recorded earlier for the same
 * widget id, so a widget without one gets its node styled but draws no content. The press spring
 * and the skeleton tick live in the context between calls, and both request repaints while motion
 * lasts.
 */
#include "welmo-widgets/image_view.hpp"

#include <algorithm>
#include <cmath>

#include "welmo-arena/hash.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::image_view {
namespace {

using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::LeafOptions;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::SizeSpec;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::scalar::clampf;
using welmo_theme::tokens::ThemeTokens;

constexpr std::uint32_t kPressChannel = 9;
// Looked up under id 0 rather than a widget's id, so all skeletons share one slot.
constexpr std::uint64_t kSkeletonTickKey = welmo_arena::hash::fnv1a64("ImageViewSkeletonTick");

// Boxes are x, y, width, height. NaN, infinity and empty sizes are all rejected here, so later
// divisions by a side have a positive divisor.
bool usable(const Box& b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}
bool positive(float v) { return std::isfinite(v) && v > 0; }

DrawCmd rect_cmd(const Box& b, const welmo_math::cmd_buf::ClipRect& clip, float r, std::uint32_t colour) {
  return welmo_math::cmd_buf::rounded_rect_cmd({b[0], b[1], b[0] + b[2], b[1] + b[3]}, clip, {r, r, r, r}, colour,
                                               colour, 0, 0.0f);
}

// Builds on the rounded rectangle for geometry, clip and radius, then reuses its fields: the
// texture goes where the second colour was, and the uv corners go into extra.
DrawCmd image_cmd(const Box& b, const welmo_math::cmd_buf::ClipRect& clip, float r, std::uint32_t tint,
                  std::uint32_t texture, const std::array<float, 4>& uv) {
  DrawCmd c = rect_cmd(b, clip, r, tint);
  c.flags = welmo_math::draw_cmd::ShadeMode::kImage;
  c.colour2 = texture;
  for (std::size_t i = 0; i < 4; ++i) c.extra[i] = uv[i];
  return c;
}

void icon_in(Context& ctx, std::uint32_t node, const Box& sq, std::uint8_t icon, std::uint32_t colour) {
  basic::paint_node_icon(ctx, node, {sq[0], sq[1], sq[2], sq[3]}, static_cast<welmo_theme::icons::IconId>(icon),
                         colour);
}

}  // namespace

// Contain, ScaleDown and None change the rectangle, while Cover keeps it and crops the uv instead.
// Any other mode, an unusable box or a zero pixel size returns both inputs unchanged, which
// stretches the image over the box.
FittedImage fit_image_rect(const std::array<float, 4>& box, std::uint32_t pw, std::uint32_t ph,
                           const std::array<float, 4>& uv, ImageFit fit) noexcept {
  FittedImage out{box, uv};
  if (!usable(box) || pw == 0 || ph == 0) return out;
  const float x = box[0], y = box[1], w = box[2], h = box[3];
  const float iw = static_cast<float>(pw), ih = static_cast<float>(ph);
  const float ra = w / std::fmax(h, 1e-5f);
  const float ia = iw / std::fmax(ih, 1e-5f);
  // The tighter side fills the box and the other is centred. A 100x100 image in a 200x100 box has
  // ra 2 and ia 1, so it becomes 100 wide and starts 50 in from the left.
  const auto contain = [&] {
    if (ra < ia) {
      const float nh = w / ia;
      out.rect = {x, y + (h - nh) / 2, w, nh};
    } else {
      const float nw = ia * h;
      out.rect = {x + (w - nw) / 2, y, nw, h};
    }
  };
  // The result can be larger than the box; image_view_with relies on its clip to cut off the
  // excess.
  const auto natural = [&] { out.rect = {x + (w - iw) / 2, y + (h - ih) / 2, iw, ih}; };
  switch (fit) {
    case ImageFit::Contain: contain(); break;
    case ImageFit::Cover:
      // A 200x100 image in a square box gives d = (1 - 0.5) * 0.5 = 0.25, so u runs from 0.25 to
      // 0.75. Scaling by the signed uv span keeps this right for flipped images: 1 to 0 becomes
      // 0.75 to 0.25.
      if (ra < ia) {
        const float d = (1 - std::fmin(ra / ia, 1.0f)) * 0.5f * (uv[2] - uv[0]);
        out.uv[0] += d;
        out.uv[2] -= d;
      } else if (ra > ia) {
        const float d = (1 - std::fmin(ia / ra, 1.0f)) * 0.5f * (uv[3] - uv[1]);
        out.uv[1] += d;
        out.uv[3] -= d;
      }
      break;
    case ImageFit::ScaleDown:
      // Natural size needs both sides to fit. A 100x40 image in a 50x50 box fails on width and is
      // contained at 50x20.
      if (w >= iw && h >= ih) {
        natural();
      } else {
        contain();
      }
      break;
    case ImageFit::None: natural(); break;
    default: break;
  }
  return out;
}

ImageViewResponse image_view_with(Context& ctx, const ThemeTokens& theme, std::string_view id,
                                  const basic::ImageSource& source, ImageSize width, ImageSize height, float min_width,
                                  float min_height, const ImageViewOptions& o,
                                  welmo_layout::text_sizer::TextSizer& measurer) {
  ImageViewResponse out;
  basic::ResolvedImage img;
  // A loading image is not resolved at all, and so never counts as missing.
  if (!o.loading) img = basic::resolve_image_source(source);
  const bool missing = !o.loading && !img.found;
  // A plain image still becomes clickable when it is missing and retry is on. An empty enabled
  // stack means enabled.
  const bool wanted = o.interactive || (o.retry && missing);
  const bool enabled = ctx.enabled_stack.empty() || ctx.enabled_stack.back() != 0;
  const bool interactive = wanted && enabled;

  const bool aspect_ok = o.keep_aspect && positive(o.aspect);
  // Only a fixed width with an automatic height is completed from the aspect. Width 320 at 16:9
  // gives height 180, and the minimum height rises to at least 45.
  if (aspect_ok && !width.automatic && height.automatic) {
    height = {false, std::fmax(width.value / o.aspect, min_height)};
    min_height = std::fmax(min_height, height.value / 4);
  }

  basic::IdScope scope(ctx, id);
  LeafOptions lo;
  lo.style.width = width.automatic ? SizeSpec::automatic() : SizeSpec::px(width.value);
  lo.style.height = height.automatic ? SizeSpec::automatic() : SizeSpec::px(height.value);
  lo.style.min_width = min_width;
  lo.style.min_height = min_height;
  const float t = theme.text_scale;
  lo.font_size = std::isfinite(t) ? std::fmax(std::round(t * 11), 9.0f) : 9.0f;
  lo.kind = interactive ? WidgetKind::Button : WidgetKind::Custom;
  lo.interactive = interactive ? 1 : 0;
  lo.focusable = interactive ? 1 : 0;
  // Set only for widgets that would take input, so a decorative image inside a disabled scope is
  // not marked.
  lo.disabled = wanted && !enabled ? 1 : 0;
  const Response r = ctx.add_leaf(id, "", lo, measurer);
  out.response = r;
  if (r.node >= ctx.nodes.size()) return out;
  if (o.description) ctx.set_accessible_name(r.node, *o.description);

  const float s = ctx.scale;
  float inset = 0;
  if (interactive) {
    const basic::SpringParams sp = basic::spring_params(theme, basic::SpringKind::Snappy);
    // The spring is keyed by widget id and channel, and asks for repaints until it settles.
    // Clamping removes overshoot, so the inset stays between 0 and 2.2 scaled units.
    const float v = ctx.springs.animate(r.id, kPressChannel, r.pressed ? 1.0f : 0.0f, sp.omega0, sp.zeta);
    if (!ctx.springs.is_settled(r.id, kPressChannel).settled) ctx.repaint_requested = 1;
    inset = std::fmin(clampf(v, 0.0f, 1.0f) * 2.2f * s, 4 * s);
  }

  const auto* prev = ctx.prev_rect_of(r.id);
  {
    auto& n = ctx.nodes[r.node];
    n.fill_colour = theme.bg_well_recessed;
    if (interactive) {
      n.cursor = 1;
      n.border_width = 1;
      n.border_colour = (r.hovered || r.has_focus) ? theme.accent_glacial : theme.border_hairline;
      n.paint_flags = r.hovered ? (n.paint_flags | basic::kNodeHoverGlow) : (n.paint_flags & ~basic::kNodeHoverGlow);
      if (r.has_focus) n.paint_flags |= basic::kNodeFocusRing;
    } else {
      n.border_width = 0;
      n.border_colour = 0;
    }
    float radius = std::fmax(o.corner_radius, 0.0f);
    if (o.circle && prev != nullptr && usable(prev->rect)) {
      // Style radii are unscaled while the recorded rectangle is scaled, hence the division: 80x60
      // at scale 2 gives 30 / 2 = 15. The painted radius rr below stays in scaled units.
      radius = std::fmin(prev->rect[2], prev->rect[3]) / 2 / s;
    }
    if (auto* st = ctx.style_mut(r.node)) st->corner_radii = {radius, radius, radius, radius};
  }

  // With nothing to paint into, a retry click must still be reported before leaving.
  if (prev == nullptr || !usable(prev->visible_rect)) {
    out.retry_clicked = o.retry && missing && r.clicked;
    return out;
  }
  Box box = prev->visible_rect;
  // Shrinks the box to the requested aspect and centres it before any fit mode applies. Aspect 2
  // in a 100x100 box leaves 100x50, moved down by 25.
  if (aspect_ok) {
    if (o.aspect < box[2] / std::fmax(box[3], 1.0f)) {
      const float nw = o.aspect * box[3];
      box = {box[0] + (box[2] - nw) / 2, box[1], nw, box[3]};
    } else {
      const float nh = box[2] / o.aspect;
      box = {box[0], box[1] + (box[3] - nh) / 2, box[2], nh};
    }
  }
  // Each side must exceed three insets, so that taking away two still leaves more than one.
  if (inset > 0.05f && 3 * inset < box[2] && 3 * inset < box[3]) {
    box = {box[0] + inset, box[1] + inset, box[2] - 2 * inset, box[3] - 2 * inset};
  }
  const float rr = o.circle ? std::fmin(box[2], box[3]) / 2 : std::fmax(o.corner_radius, 0.0f) * s;
  const welmo_math::cmd_buf::ClipRect clip{box[0], box[1], box[0] + box[2], box[1] + box[3]};

  if (o.loading) {
    const float phase = theme.reduced_motion ? 0.5f : static_cast<float>(std::fmod(ctx.elapsed * 0.85, 1.0));
    const float bw = std::fmax(0.42f * box[2], 24 * s);
    // The band travels from just outside the left edge to beyond the right one. For a box 100 wide
    // at scale 1, bw is 42 and the travel 184, so phase 0.5 puts it at 50 to 92. Reduced motion
    // holds it there.
    const float left = (2 * bw + box[2]) * phase + box[0] - bw;
    const float x0 = std::fmax(left, box[0]);
    const float x1 = std::fmin(left + bw, box[0] + box[2]);
    std::array<DrawCmd, 2> cmds{};
    std::size_t n = 0;
    cmds[n++] = rect_cmd(box, clip, rr, theme.bg_well_recessed);
    // Near both ends of the travel the clipped band has no width and is left out.
    if (x1 > x0) {
      const std::uint32_t lit = welmo_math::color::adjust_lightness_oklch(theme.bg_well_recessed, 0.1f);
      const std::uint32_t a = static_cast<std::uint32_t>((lit >> 24) * 0.75f + 0.5f);
      cmds[n++] = rect_cmd({x0, box[1], x1 - x0, box[3]}, clip, rr, (lit & 0x00FFFFFFu) | (a << 24));
    }
    ctx.paint(r.node, {cmds.data(), n});
    if (!theme.reduced_motion) {
      // The first skeleton of a frame asks for the next one.
      auto& tick = ctx.state_map.get_or_default<std::uint64_t>(0, kSkeletonTickKey);
      // Storing the counter plus one keeps a stored 0 from matching frame 0. In frame 7 the first
      // skeleton stores 8, and the others find 8 and skip the request.
      if (tick != ctx.frame_counter + 1) {
        tick = ctx.frame_counter + 1;
        ctx.repaint_requested = 1;
      }
    }
    return out;
  }

  if (missing) {
    // In a 100x60 box at scale 1 the icon side is 0.42 * 60 = 25.2, within the limits of 12 and
    // 32.
    const float side = clampf(0.42f * std::fmin(box[2], box[3]), 12 * s, 32 * s);
    const Box sq{box[0] + (box[2] - side) / 2, box[1] + (box[3] - side) / 2, side, side};
    icon_in(ctx, r.node, sq, kPlaceholderIcon, theme.ink_muted);
    if (o.retry) {
      const float b = clampf(0.52f * side, 10 * s, 18 * s);
      // The retry badge overlaps the icon's lower right corner by 35 percent of its own side and
      // hangs out by the rest.
      const Box badge{sq[0] + sq[2] - 0.35f * b, sq[1] + sq[3] - 0.35f * b, b, b};
      icon_in(ctx, r.node, badge, kRetryIcon, r.hovered ? theme.accent_glacial : theme.ink_secondary);
      out.retry_clicked = r.clicked;
    }
    return out;
  }

  std::uint32_t tint = o.tint;
  if (interactive && r.hovered) tint = welmo_math::color::adjust_lightness_oklch(tint, 0.08f);
  std::array<float, 4> uv = img.uv;
  // Swapping uv ends mirrors the picture without touching the rectangle, so both fitting and
  // tiling inherit the flip.
  if (o.flip_x) std::swap(uv[0], uv[2]);
  if (o.flip_y) std::swap(uv[1], uv[3]);

  if (o.fit == ImageFit::Tile) {
    // The floor of 8 keeps tiny images from dividing by zero or producing huge tile counts.
    const float tw = std::fmax(static_cast<float>(img.width) * s, 8.0f);
    const float th = std::fmax(static_cast<float>(img.height) * s, 8.0f);
    // The visible area is the box cut to the viewport, so tiles that are off screen produce no
    // commands.
    const float left = std::fmax(box[0], 0.0f);
    const float top = std::fmax(box[1], 0.0f);
    const float right = std::fmin(box[0] + box[2], std::fmax(std::round(ctx.viewport[0] * s), 1.0f));
    const float bottom = std::fmin(box[1] + box[3], std::fmax(std::round(ctx.viewport[1] * s), 1.0f));
    const welmo_math::cmd_buf::ClipRect vis{left, top, right, bottom};
    // Returns a half-open index range. With origin 0, extent 100 and size 30 there are 4 tiles; a
    // visible stretch from 35 to 70 gives first 1 and last 3, so tiles 1 and 2 are drawn. An empty
    // stretch yields no iterations.
    const auto span = [](float lo, float hi, float origin, float extent, float size) {
      const int first = std::max(0, static_cast<int>(std::floor((lo - origin) / size)));
      const int all = static_cast<int>(clampf(std::ceil(extent / size), 1.0f, static_cast<float>(kMaxTiles)));
      const int last = std::min(static_cast<int>(std::ceil((hi - origin) / size)), all);
      return std::pair{first, last};
    };
    const auto [c0, c1] = span(left, right, box[0], box[2], tw);
    const auto [r0, r1] = span(top, bottom, box[1], box[3], th);
    welmo_math::cmd_buf::CmdBuf<64> row;
    for (int ry = r0; ry < r1; ++ry) {
      for (int cx = c0; cx < c1; ++cx) {
        const float x = box[0] + static_cast<float>(cx) * tw;
        const float y = box[1] + static_cast<float>(ry) * th;
        if (std::fmin(x + tw, right) - std::fmax(x, left) <= 0 || std::fmin(y + th, bottom) - std::fmax(y, top) <= 0)
          continue;
        row.push(image_cmd({x, y, tw, th}, vis, 0, tint, img.texture, uv));
      }
      // Each row is painted on its own and the buffer emptied, so its capacity has to hold one row
      // rather than the whole grid.
      ctx.paint(r.node, row.view());
      row.count = 0;
    }
    return out;
  }
  const FittedImage f = fit_image_rect(box, img.width, img.height, uv, o.fit);
  const DrawCmd c = image_cmd(f.rect, clip, rr, tint, img.texture, f.uv);
  ctx.paint(r.node, {&c, 1});
  return out;
}

ImageViewResponse image_view(Context& ctx, const ThemeTokens& theme, std::string_view id,
                             const basic::ImageSource& source, float width, float height, ImageFit fit,
                             std::uint32_t tint, float corner_radius, welmo_layout::text_sizer::TextSizer& measurer) {
  // Zero, negative and non-finite sizes fall back to the default side. The minimum is then 16 or
  // the size itself if smaller, so a 10 unit image is not forced up to 16.
  if (!positive(width)) width = kDefaultSide;
  if (!positive(height)) height = kDefaultSide;
  ImageViewOptions o;
  o.fit = fit;
  o.tint = tint;
  o.corner_radius = corner_radius;
  return image_view_with(ctx, theme, id, source, {false, width}, {false, height}, std::fmin(width, 16.0f),
                         std::fmin(height, 16.0f), o, measurer);
}

}  // namespace welmo_widgets::image_view
