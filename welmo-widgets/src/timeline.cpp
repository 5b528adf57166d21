/*
 * Builds a row or column of clickable items and returns the index of the one clicked in this call.
 * An item is a focusable container with two children: a rail showing a dot and connector lines,
 * and a body of text. The nodes are declared anew on each call, while hover and entrance progress
 * persist in the context's springs and state map under ids made from the timeline id and the item
 * index. The rail is drawn from the rectangle it had in the previous frame, so a new item shows
 * its text first and its dot one frame later.
 */
#include "welmo-widgets/timeline.hpp"

#include <algorithm>
#include <cmath>

#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::timeline {
namespace {

using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::LeafOptions;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::scalar::clampf;
using welmo_theme::tokens::ThemeTokens;

// The hover spring is stored under the item's id and the entrance spring under the rail's id. A
// channel number must stay distinct among the springs of one id.
constexpr std::uint32_t kHoverChannel = 0;
constexpr std::uint32_t kEntranceChannel = 1;

// The finiteness tests matter for infinite sizes, which would pass the `> 0` tests; a NaN size
// fails either way.
bool usable(const Box& b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

// A line command with its bounds widened by `pad`.
DrawCmd line(float x0, float y0, float x1, float y1, const welmo_math::cmd_buf::ClipRect& clip, float width,
             float pad, std::uint32_t colour) {
  // The bounds set by `line_cmd` are replaced. fmin and fmax accept end points in either order: x
  // from 10 to 4 with a pad of 2 gives bounds from 2 to 12.
  DrawCmd c = welmo_math::cmd_buf::line_cmd({x0, y0}, {x1, y1}, clip, width, colour);
  c.bounds[0] = std::fmin(x0, x1) - pad;
  c.bounds[1] = std::fmin(y0, y1) - pad;
  c.bounds[2] = std::fmax(x0, x1) + pad;
  c.bounds[3] = std::fmax(y0, y1) + pad;
  return c;
}

// Drawn as a square of side 2r whose four corner radii are r, with no border.
DrawCmd circle(float cx, float cy, float r, const welmo_math::cmd_buf::ClipRect& clip, std::uint32_t colour) {
  return welmo_math::cmd_buf::rounded_rect_cmd({cx - r, cy - r, cx + r, cy + r}, clip, {r, r, r, r}, colour, colour, 0,
                                               0.0f);
}

// Adds a label leaf, then sets weight, spacing, font and colour on the node it became. The zero
// minimum width lets the label shrink below its natural width, which truncation and wrapping
// depend on.
Response text(Context& ctx, std::string_view s, float size, float spacing, std::uint16_t weight, bool mono,
              bool full_width, welmo_layout::style::TextWrap wrap, std::uint32_t colour,
              welmo_layout::text_sizer::TextSizer& measurer) {
  LeafOptions lo;
  if (full_width) lo.style.width = SizeSpec::fill(1);
  lo.style.min_width = 0;
  lo.style.text_wrap = wrap;
  lo.font_size = size;
  lo.kind = WidgetKind::Label;
  const Response r = ctx.add_leaf(std::nullopt, s, lo, measurer);
  if (r.node < ctx.nodes.size()) {
    ctx.set_node_text_style(r.node, weight, size, spacing, mono ? 1 : 0, measurer);
    ctx.nodes[r.node].text_colour = colour;
  }
  return r;
}

}  // namespace

// Tone 1 and values above 4 fall to the default, emerald.
std::uint32_t timeline_dot_colour(const ThemeTokens& theme, std::uint8_t tone) noexcept {
  switch (tone) {
    case 0: return theme.ink_muted;
    case 2: return theme.amber.dot;
    case 3: return theme.crimson.dot;
    case 4: return theme.glacial_info.dot;
    default: return theme.emerald.dot;
  }
}

// An orientation other than `kTimelineHorizontal` is laid out vertically. Empty input returns
// before a scope or node is made, so the timeline then takes no part in the layout.
std::optional<std::size_t> timeline_oriented(Context& ctx, const ThemeTokens& theme, std::string_view id,
                                             std::span<const TimelineItem> items, std::uint16_t orientation,
                                             welmo_layout::text_sizer::TextSizer& measurer) {
  if (items.empty()) return std::nullopt;
  const bool horizontal = orientation == kTimelineHorizontal;
  std::optional<std::size_t> result;
  basic::IdScope scope(ctx, id);
  LayoutStyle rs;
  rs.width = SizeSpec::percent(100.0f);
  rs.height = SizeSpec::automatic();
  rs.mode = horizontal ? LayoutMode::Row : LayoutMode::Column;
  // Vertical items touch, so a connector that ends at the bottom of one rail can run on from the
  // top of the next.
  rs.gap = horizontal ? 10.0f : 0.0f;
  basic::Container root(ctx, id, horizontal ? WidgetKind::Row : WidgetKind::Column, rs);

  // Bit 0 of the variant selects the light palette, and variants 2 and 3 are the strong ones, so
  // variant 3 is both light and strong.
  const bool light = (static_cast<std::uint8_t>(theme.variant) & 1) != 0;
  const auto mode = static_cast<std::uint8_t>(theme.variant);
  const bool strong = theme.is_high_contrast || mode == 2 || mode == 3;
  // The alpha goes in the top byte. A strong light theme gives 28 << 24 over 0x2A170F, which is
  // 0x1C2A170F; a plain dark one gives 0x0AFFFFFF.
  const std::uint32_t hover_fill =
      (light ? 0x2A170Fu : 0xFFFFFFu) | (std::uint32_t{strong ? (light ? 28u : 32u) : 10u} << 24);
  const basic::SpringParams hover_p = basic::spring_params(theme, basic::SpringKind::Snappy);
  const basic::SpringParams enter_p =
      theme.reduced_motion ? basic::SpringParams{120.0f, 1.0f} : basic::SpringParams{14.0f, 0.9f};
  const float s = ctx.scale;
  // The subtraction cannot wrap, because an empty list has already returned.
  const std::size_t last = items.size() - 1;

  for (std::size_t i = 0; i < items.size(); ++i) {
    const TimelineItem& item = items[i];
    // The containers below use the same names for each item, so the index in the scope is what
    // keeps their ids apart. State therefore belongs to a position: an item inserted at the front
    // takes over the springs of the one it displaces.
    basic::IdScope item_scope(ctx, static_cast<std::uint64_t>(i));
    LayoutStyle is;
    is.width = SizeSpec::percent(100.0f);
    is.height = SizeSpec::automatic();
    is.mode = horizontal ? LayoutMode::Column : LayoutMode::Row;
    is.align_items = welmo_layout::style::Align::Stretch;
    is.gap = 8;
    basic::Container row(ctx, "row", horizontal ? WidgetKind::Column : WidgetKind::Row, is);
    if (row.node >= ctx.nodes.size()) continue;
    auto& rn = ctx.nodes[row.node];
    rn.interactive = 1;
    ctx.set_focusable(row.node);
    // The id is copied out here and `rn` is not used again; later steps go through the node index,
    // which does not depend on where the nodes are stored.
    const welmo_core::id::WidgetId item_id = rn.id;
    const Response r = ctx.interact(item_id, row.node, true, false);
    if (r.clicked) result = i;
    // Focus lights an item just as hovering does and adds a border, so keyboard users can tell it
    // from a hovered one.
    const bool lit = r.hovered || r.has_focus;
    if (lit) {
      auto& n = ctx.nodes[row.node];
      n.fill_colour = hover_fill;
      n.paint_flags |= basic::kNodeFill;
      n.border_width = r.has_focus ? 1.0f : 0.0f;
      n.border_colour = r.has_focus ? theme.accent_glacial : 0;
      const float q = theme.squircle_radii[1];
      if (auto* st = ctx.style_mut(row.node)) st->corner_radii = {q, q, q, q};
    }
    ctx.nodes[row.node].cursor = 1;

    LayoutStyle rail_s;
    if (horizontal) {
      rail_s.width = SizeSpec::percent(100.0f);
      rail_s.height = SizeSpec::px(20);
    } else {
      rail_s.width = SizeSpec::px(18);
      rail_s.height = SizeSpec::automatic();
      rail_s.min_height = 28;
      rail_s.align_self = welmo_layout::style::Align::Stretch;
    }
    rail_s.mode = horizontal ? LayoutMode::Row : LayoutMode::Column;
    {
      basic::Container rail(ctx, "rail", horizontal ? WidgetKind::Row : WidgetKind::Column, rail_s);
      const welmo_core::id::WidgetId rail_id = rail.node < ctx.nodes.size() ? ctx.nodes[rail.node].id : 0;
      // The target is a scale factor for the dot: 1.18 when lit, 1 at rest.
      const float g = ctx.springs.animate(item_id, kHoverChannel, lit ? 1.18f : 1.0f, hover_p.omega0, hover_p.zeta);
      // On the first frame the entrance spring is given target 0, and from the next frame on
      // target 1, so the accent has a start to grow from. With reduced motion the target is 1 at
      // once. The old flag is copied before it is set.
      std::uint8_t& seen = ctx.state_map.get_or_default<std::uint8_t>(rail_id, kRailSeenKey);
      const bool was_seen = seen != 0;
      seen = 1;
      const float e = clampf(ctx.springs.animate(rail_id, kEntranceChannel,
                                                 (was_seen || theme.reduced_motion) ? 1.0f : 0.0f, enter_p.omega0,
                                                 enter_p.zeta),
                             0.0f, 1.0f);
      // On its first frame the entrance spring may already rest at its target of 0. Without the
      // `!was_seen` test nothing would then ask for the frame that sends it towards 1.
      if (!ctx.springs.is_settled(item_id, kHoverChannel).settled ||
          !ctx.springs.is_settled(rail_id, kEntranceChannel).settled || !was_seen)
        ctx.repaint_requested = 1;

      const auto* prev = ctx.prev_rect_of(rail_id);
      if (prev != nullptr && usable(prev->visible_rect)) {
        const auto& v = prev->visible_rect;
        const float x = v[0], y = v[1], w = v[2], h = v[3];
        const welmo_math::cmd_buf::ClipRect clip{x, y, x + w, y + h};
        const std::uint32_t dot = timeline_dot_colour(theme, item.tone);
        // Keeps the colour and takes three quarters of the alpha, rounded: 255 becomes 191.
        const std::uint32_t accent =
            (dot & 0x00FFFFFFu) | (static_cast<std::uint32_t>(static_cast<float>(dot >> 24) * 0.75f + 0.5f) << 24);
        // At scale 1 the accent line is 1.6 wide; below a scale of 0.75 it stays at 1.2.
        const float a = std::fmax(std::fmax(1.6f * s, 1.2f), 0.5f);
        const float apad = 0.5f * a + 1.5f;
        // At most six commands are pushed: two connectors of two lines and two circles.
        welmo_math::cmd_buf::CmdBuf<18> cmds;
        // A connector from (x0, y0) to (x1, y1) with its accent part from its start.
        const auto connector = [&](float x0, float y0, float x1, float y1) {
          cmds.push(line(x0, y0, x1, y1, clip, 1.0f, 2.0f, theme.border_hairline));
          // The accent covers the fraction `e` of the connector, so at 0.5 it reaches the middle.
          if (e > 0.01f) cmds.push(line(x0, y0, x0 + (x1 - x0) * e, y0 + (y1 - y0) * e, clip, a, apad, accent));
        };
        if (horizontal) {
          const float cx = x + 12 * s, cy = y + h / 2;
          // Radii are rounded to whole pixels after scaling. At scale 1 the dot is 4 at rest and,
          // from 4.48, still 4 when lit, while the halo grows from 7 to 8.
          const float rr = std::round(3.8f * s * g);
          const float q = std::round(7 * s * g);
          // The connector stops 2 units short of the dot and is clamped to the rail, so a narrow
          // rail cannot make it run backwards. The first item has nothing before it and the last
          // nothing after it.
          if (i > 0) connector(x, cy, std::fmax(cx - rr - 2 * s, x), cy);
          if (i < last) connector(std::fmin(cx + rr + 2 * s, x + w), cy, x + w, cy);
          cmds.push(circle(cx, cy, q, clip, (dot & 0x00FFFFFFu) | 0x38000000u));
          cmds.push(circle(cx, cy, rr, clip, dot));
          ctx.paint(rail.node, cmds.view());
        } else {
          const bool has_icon = item.icon != kTimelineNoIcon;
          // The centre is a fixed distance from the top, not the middle of the rail, so the dot
          // stays beside the first line when a description makes the item taller.
          const float cx = x + w / 2, cy = y + 10 * s;
          const float rr = std::round((has_icon ? 6.5f : 3.4f) * s * g);
          const float q = std::round(3 * s * g + rr);
          if (i > 0) connector(cx, y, cx, std::fmax(cy - rr - 2 * s, y));
          if (i < last) connector(cx, std::fmin(cy + rr + 2 * s, y + h), cx, y + h);
          cmds.push(circle(cx, cy, q, clip, (dot & 0x00FFFFFFu) | 0x30000000u));
          // An icon takes the place of the inner dot. It is painted after the halo so that it lies
          // on top.
          if (!has_icon) cmds.push(circle(cx, cy, rr, clip, dot));
          ctx.paint(rail.node, cmds.view());
          if (has_icon) {
            const welmo_theme::icons::IconRect ir{cx - rr, cy - rr, 2 * rr, 2 * rr};
            const auto icmds = welmo_theme::icons::paint_icon(static_cast<welmo_theme::icons::IconId>(item.icon), ir,
                                                              {clip[0], clip[1], w, h}, dot, s,
                                                              welmo_theme::icons::IconWeight::Regular);
            ctx.paint(rail.node, icmds.view());
          }
        }
      }
    }

    LayoutStyle bs;
    bs.width = SizeSpec::fill(1);
    // Without the zero minimum a long title could widen the body instead of being truncated.
    bs.min_width = 0;
    bs.height = SizeSpec::automatic();
    bs.mode = LayoutMode::Column;
    bs.padding = {0, 2, 2, 8};
    bs.gap = 2;
    basic::Container body(ctx, "body", WidgetKind::Column, bs);
    {
      LayoutStyle ts;
      ts.width = SizeSpec::percent(100.0f);
      ts.align_items = welmo_layout::style::Align::Center;
      ts.justify_content = welmo_layout::style::Distribution::SpaceBetween;
      ts.gap = 6;
      basic::Container top(ctx, "top", WidgetKind::Row, ts);
      (void)text(ctx, item.title, 12.5f, -0.004f, 2, false, true, welmo_layout::style::TextWrap::Truncate,
                 theme.ink_primary, measurer);
      (void)text(ctx, item.time, 11, 0, 1, true, false, welmo_layout::style::TextWrap::None, theme.ink_muted,
                 measurer);
    }
    if (item.description) {
      (void)text(ctx, *item.description, 11.5f, 0, 0, false, true, welmo_layout::style::TextWrap::Wrap,
                 theme.ink_secondary, measurer);
    }
  }
  return result;
}

std::optional<std::size_t> timeline(Context& ctx, const ThemeTokens& theme, std::string_view id,
                                    std::span<const TimelineItem> items, welmo_layout::text_sizer::TextSizer& measurer) {
  return timeline_oriented(ctx, theme, id, items, kTimelineVertical, measurer);
}

}  // namespace welmo_widgets::timeline
