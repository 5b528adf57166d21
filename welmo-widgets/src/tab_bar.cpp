/*
 * Builds a scrolling tab strip anew on each call, measuring it with the rectangles of the previous
 * frame, because the current frame has no layout yet. State that must outlive a frame is copied
 * out of the context's state map, changed locally and stored back at the end. Within a call, the
 * scroll offset settles first, then the tabs are laid out and polled, then drags and keys act on
 * the results, and finally the indicator is painted and the overflow menu run. Selection is
 * written straight to the caller's index, while closing and reordering are only reported, so the
 * caller must apply them to its own list.
 */
#include "welmo-widgets/basic/tab_bar.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "control.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/basic/kinetic.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/overlays.hpp"
#include "welmo-widgets/text_popovers.hpp"

namespace welmo_widgets::basic {
namespace {

using welmo_core::context::Box;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_math::color::mix_rgba8;
using welmo_math::color::scale_alpha;
using welmo_math::color::weight8;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::scalar::clampf;
namespace keys = welmo_core::keys;
using welmo_math::scalar::kHalfPi;

// Level and indicator X are both channel 0 yet do not collide: the first is animated under a
// pill's id, the second under the strip's. The ghost channels also use the strip's id, so they
// must differ from the indicator's two.
constexpr std::uint32_t kLevelChannel = 0;
constexpr std::uint32_t kCloseChannel = 2;
constexpr std::uint32_t kShiftChannel = 3;
constexpr std::uint32_t kIndicatorX = 0;
constexpr std::uint32_t kIndicatorW = 1;
constexpr std::uint32_t kGhostX = 13;
constexpr std::uint32_t kGhostY = 14;
constexpr float kDragSlop = 6.0f;
constexpr std::uint8_t kCrossIcon = 2;
constexpr std::uint8_t kDotsIcon = 14;
constexpr float kMenuWidth = 184.0f;

// Rejects NaN and infinite edges as well as empty or negative sizes, so callers may divide up and
// clamp against a box that passes.
bool valid(const Box& b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}
// The right and bottom edges are exclusive, so a point on the border of two touching boxes belongs
// to one of them. Box and point must be in the same unit, either both logical or both device
// pixels.
bool inside(const Box& b, float px, float py) {
  return valid(b) && b[0] <= px && px < b[0] + b[2] && b[1] <= py && py < b[1] + b[3];
}
float positive_or_zero(float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; }
// Replaces the top byte, which holds alpha, and keeps the lower 24 bits. The level is on the 0 to
// 255 scale and is clamped before the cast so that it cannot spill over or go negative.
std::uint32_t with_rounded_alpha(std::uint32_t c, float a) {
  return (c & 0x00FFFFFFu) | (static_cast<std::uint32_t>(clampf(std::round(a), 0.0f, 255.0f)) << 24);
}
float alpha_level(std::uint32_t c) { return static_cast<float>(c >> 24); }

// Bounds are given as two corners, but the clip arrives as position and size and is converted: a
// clip box of {10, 0, 50, 20} becomes the corners {10, 0, 60, 20}. All of it is in device pixels.
DrawCmd dot_cmd(float x0, float y0, float x1, float y1, const Box& clip, float r, std::uint32_t colour) {
  DrawCmd c{};
  c.bounds[0] = x0;
  c.bounds[1] = y0;
  c.bounds[2] = x1;
  c.bounds[3] = y1;
  c.clip[0] = clip[0];
  c.clip[1] = clip[1];
  c.clip[2] = clip[0] + clip[2];
  c.clip[3] = clip[1] + clip[3];
  for (float& p : c.shape) p = r;
  c.colour = c.colour2 = colour;
  c.flags = 0x2000;
  c.extra[3] = 1;
  return c;
}

// Theme icon painted into a node's visible rectangle.
void paint_icon_into(Context& ctx, std::uint32_t node, const Box& v, std::uint8_t icon, std::uint32_t colour) {
  // A leaf without a usable rectangle, or whose node index is out of range, gets no icon in this
  // frame.
  if (!valid(v) || node >= ctx.nodes.size()) return;
  const welmo_theme::icons::IconRect r{v[0], v[1], v[2], v[3]};
  const auto cmds = welmo_theme::icons::paint_icon(static_cast<welmo_theme::icons::IconId>(icon), r, r, colour,
                                                   ctx.scale, welmo_theme::icons::IconWeight::Regular);
  ctx.paint(node, cmds.view());
}

struct Sizes {
  float bar, tab, label, small;
};
// Each size has a floor that holds for tiny, negative or non-finite scales. A density of 0.5 gives
// a bar of 16, raised to 24; a text scale of 1 gives a label of 12 and small text of 11, since
// 10.5 rounds up.
Sizes sizes_of(const ThemeTokens& theme) {
  const float d = theme.density_scale;
  const float t = theme.text_scale;
  Sizes s{};
  s.bar = std::fmax(positive_or_zero(32 * d), 24.0f);
  s.tab = std::fmax(positive_or_zero(26 * d), 20.0f);
  s.label = std::isfinite(t) ? std::fmax(std::round(12 * t), 9.0f) : 9.0f;
  s.small = std::isfinite(t) ? std::fmax(std::round(10.5f * t), 9.0f) : 9.0f;
  return s;
}

}  // namespace

TabBarResponse tab_bar_response(Context& ctx, const ThemeTokens& theme, std::string_view id,
                                std::span<const TabItem> items, std::size_t& selected,
                                welmo_layout::text_sizer::TextSizer& measurer) {
  TabBarResponse out;
  const std::size_t count = items.size();
  // Leaving here keeps count - 1 below from wrapping around. No container is opened and the stored
  // state is left untouched.
  if (count == 0) {
    selected = 0;
    return out;
  }
  // The caller's index may be stale after tabs were removed: 5 with three tabs left becomes 2.
  selected = std::min(selected, count - 1);
  // Compared after the loop to notice a selection made by a click or key within this call; changes
  // made by the caller between frames are caught through last_selected instead.
  const std::size_t selected_at_start = selected;
  IdScope bar_scope(ctx, id);
  const Sizes sz = sizes_of(theme);
  const float k = ctx.scale;
  auto& in = ctx.input;
  // Rectangles from the context are in device pixels and the pointer is in logical ones. The
  // scaled pair is for tests against raw rectangles, the unscaled pointer for rectangles already
  // divided by k.
  const float pxd = in.pointer_pos.x * k;  // pointer in device pixels
  const float pyd = in.pointer_pos.y * k;

  LayoutStyle bs;
  bs.width = SizeSpec::percent(100.0f);
  bs.height = SizeSpec::automatic();
  bs.min_height = sz.bar;
  bs.gap = 2;
  bs.align_items = welmo_layout::style::Align::Center;
  Container bar(ctx, id, WidgetKind::TabBar, bs);

  TabBarState st{};
  const WidgetId bar_id = bar.node < ctx.nodes.size() ? ctx.nodes[bar.node].id : 0;
  // Works on a copy. No path returns between here and the write at the end, so changes to st are
  // not lost.
  if (const TabBarState* kept = ctx.state_map.get<TabBarState>(bar_id, kTabBarStateKey)) st = *kept;

  const SpringParams micro = spring_params(theme, SpringKind::Micro);
  const SpringParams snappy = spring_params(theme, SpringKind::Snappy);
  const float r_tab = theme.squircle_radii[1];
  // Declared outside the strip's block because the overflow button, added after the strip is
  // closed, depends on it.
  float overflow = 0;
  Box strip_visible{};
  WidgetId strip_id = 0;
  bool label_focused = false;
  std::optional<Box> overflow_button_rect;
  {
    LayoutStyle ss;
    ss.width = SizeSpec::percent(100.0f);
    ss.height = SizeSpec::automatic();
    ss.padding = {2, 2, 2, 4};
    ss.min_height = sz.bar;
    ss.gap = 4;
    ss.align_items = welmo_layout::style::Align::Center;
    ss.overflow_x = welmo_layout::style::Overflow::Hidden;
    ss.scroll_x = 1;
    // The strip gives way to the overflow button beside it.
    ss.flex_shrink = 1;
    ss.min_width = 0;
    Container strip(ctx, "strip", WidgetKind::Row, ss);
    strip_id = strip.node < ctx.nodes.size() ? ctx.nodes[strip.node].id : 0;
    // Null until the strip has been through a layout. Hit tests, overflow and scroll limits all
    // hang on this rectangle, so they stay off while strip_valid is false.
    const welmo_core::context::NodeRect* sprev = ctx.prev_rect_of(strip_id);
    const bool strip_valid = sprev != nullptr && valid(sprev->rect);
    // A new bar learns its widths from its first laid-out frame: ask for it.
    if (sprev == nullptr) ctx.repaint_requested = 1;
    // Rectangles are device pixels; the scroll offset is logical, so the
    // strip's measures are brought to logical pixels for the scroll rules.
    Box sr{};
    if (strip_valid) sr = {sprev->rect[0] / k, sprev->rect[1] / k, sprev->rect[2] / k, sprev->rect[3] / k};
    // Stays in device pixels, unlike sr, since it is used for painting.
    if (sprev != nullptr) strip_visible = sprev->visible_rect;
    const float x = sr[0], w = sr[2];
    // Until a content width has been learned the strip's own width stands in, which gives no
    // overflow. Content of 500 in a strip of 320 gives 180, the largest allowed scroll offset.
    if (strip_valid) overflow = std::fmax(0.0f, (st.content_width > 0 ? st.content_width : w) - w);

    if (strip_valid && inside(sr, in.pointer_pos.x, in.pointer_pos.y) && !ctx.is_hot(strip_id) && overflow > 0) {
      // Both axes are added, so a vertical wheel scrolls the strip sideways. A summed delta of 640
      // gives s = 10: the offset drops by 5.5 at once and the velocity by 65, which carries the
      // rest of the movement.
      const float s = static_cast<float>(in.scroll_delta_x + in.scroll_delta_y) / 64.0f;
      if (s != 0) {
        st.scroll_offset -= 0.55f * s;
        st.scroll_velocity = clampf(st.scroll_velocity - 6.5f * s, -2600.0f, 2600.0f);
      }
    }
    const float step = kinetic::clamp_dt(ctx.last_dt);
    // Decay is scaled by elapsed time, so the glide does not depend on frame rate: a step of 0.016
    // s keeps about 85% of the velocity. Repaints are requested until it falls to 0.5, then it is
    // zeroed so the bar can go idle.
    if (overflow > 0 && std::fabs(st.scroll_velocity) > 0.5f) {
      st.scroll_offset += step * st.scroll_velocity;
      st.scroll_velocity *= std::exp(-10.0f * step);
      if (std::fabs(st.scroll_velocity) > 0.5f) {
        ctx.repaint_requested = 1;
      } else {
        st.scroll_velocity = 0;
      }
    } else {
      st.scroll_velocity = 0;
    }
    // The offset is kept between frames, so a non-finite value could otherwise be carried on into
    // later ones.
    if (!std::isfinite(st.scroll_offset)) st.scroll_offset = 0;
    if (strip_valid) {
      // Reaching either end drops the remaining velocity, so the strip does not go on pushing
      // against the edge.
      if (st.scroll_offset <= 0 || st.scroll_offset >= overflow) st.scroll_velocity = 0;
      st.scroll_offset = std::min(overflow, std::max(0.0f, st.scroll_offset));
    } else {
      // With no measured width the overflow is 0, and using it as a limit here would throw away
      // the kept offset.
      st.scroll_offset = std::max(0.0f, st.scroll_offset);
    }

    // Starts at the left padding. Still having this value after the loop means no pill had a
    // usable rectangle, and the learned width is then left alone.
    float content_right = x + 2;
    std::array<std::uint64_t, kTabSlots> new_identity{};
    std::array<float, kTabSlots> new_x{};
    Box sel_visible{};
    // Insertion slot for a drop, from 0 to count: the dragged tab would land before the tab with
    // this index, and count means after the last one.
    std::size_t slot = count;
    float marker_x = 0;
    bool marker = false;
    bool found = false;
    const bool held_down = in.button_down[0];

    for (std::size_t i = 0; i < count; ++i) {
      const TabItem& tab = items[i];
      // Read again for each tab because a click on an earlier one in this loop may already have
      // changed it.
      const std::size_t s = selected;
      // Ids are built from the index, so springs and previous rectangles belong to a position, not
      // to a tab. That is why a hash of the label is kept as well, to notice that a tab has moved
      // to another position.
      IdScope tab_scope(ctx, static_cast<std::uint64_t>(i));
      const std::uint64_t identity = welmo_arena::hash::fnv1a64(tab.label);

      LayoutStyle ps;
      ps.width = SizeSpec::automatic();
      ps.height = SizeSpec::automatic();
      ps.padding = {6, 2, 6, 2};
      ps.min_height = sz.tab;
      ps.gap = 4;
      ps.align_items = welmo_layout::style::Align::Center;
      const std::uint32_t pill_node = ctx.begin_container("tab_pill", WidgetKind::Row, ps,
                                                          welmo_core::context::kInheritLayer);
      const WidgetId pid = pill_node < ctx.nodes.size() ? ctx.nodes[pill_node].id : 0;
      const welmo_core::context::NodeRect* pprev = ctx.prev_rect_of(pid);
      const bool pill_ok = pprev != nullptr && valid(pprev->rect);
      Box pr{};
      if (pill_ok) {
        pr = {pprev->rect[0] / k, pprev->rect[1] / k, pprev->rect[2] / k, pprev->rect[3] / k};
        // Pills were laid out shifted left by the applied offset, so adding it back makes the
        // measure independent of scrolling. A pill at 200, 80 wide, with an offset of 60 ends at
        // 340.
        content_right = std::max(content_right, pr[0] + pr[2] + st.applied_offset);
      }
      if (i == s && pprev != nullptr) sel_visible = pprev->visible_rect;

      // Tabs past kTabSlots still work; they are just not tracked for the sliding motion after a
      // reorder.
      if (i < kTabSlots) {
        new_identity[i] = identity;
        new_x[i] = pill_ok ? st.applied_offset + pr[0] : 0.0f;
        // Zero in new_x stands for not measured, so such a slot is not compared.
        if (strip_valid && st.slot_count > 0 && new_x[i] > 0) {
          const std::size_t limit = std::min<std::size_t>(st.slot_count, kTabSlots);
          for (std::size_t m = 0; m < limit; ++m) {
            if (st.slot_identity[m] != identity) continue;
            // Points from the new place back to the old one. A tab going from 100 to 180 gives -80
            // and a kick of -1120, which throws the pill towards where it was before the spring
            // returns it to 0. Moves of 1 px or less and of 600 or more are left unanimated. The
            // new slots are stored after the loop, so the tab then matches its own index and is
            // not kicked again.
            const float disp = st.slot_x[m] - new_x[i];
            if (m != i && std::fabs(disp) > 1 && std::fabs(disp) < 600) {
              ctx.springs.add_velocity(pid, kShiftChannel, 14.0f * disp, snappy.omega0, snappy.zeta);
            }
            break;
          }
        }
      }
      // The target is always 0: the shift is a passing displacement and the resting place is the
      // one layout gives.
      const float shift = ctx.springs.animate(pid, kShiftChannel, 0.0f, snappy.omega0, snappy.zeta);
      if (!ctx.springs.is_settled(pid, kShiftChannel).settled) ctx.repaint_requested = 1;
      // Offsets up to a quarter pixel are skipped, which spares marking layout dirty for motion
      // nobody would see.
      if (std::fabs(shift) > 0.25f && pill_node < ctx.layout.styles.size()) {
        auto& ls = ctx.layout.styles.edit(pill_node);
        ls.position = welmo_layout::style::Position::Relative;
        ls.inset_left = shift;
        ctx.layout.mark_dirty(pill_node);
      }
      // Covers the whole pill, including badge and close button, where the label itself is not
      // hovered. The second test keeps a pill that reaches beyond the strip's edge from lighting
      // up out there.
      const bool over = pill_ok && strip_valid && inside(pr, in.pointer_pos.x, in.pointer_pos.y) &&
                        inside(sr, in.pointer_pos.x, in.pointer_pos.y);

      if (tab.icon != kTabNoIcon) {
        welmo_core::context::LeafOptions io;
        io.style.width = SizeSpec::px(14);
        io.style.height = SizeSpec::px(14);
        io.style.min_width = 14;
        io.style.min_height = 14;
        io.kind = WidgetKind::IconButton;
        const Response ir = ctx.add_leaf("ic", "", io, measurer);
        const std::uint32_t ic = tab.disabled ? theme.ink_disabled : i == s ? theme.accent_glacial : theme.ink_secondary;
        paint_icon_into(ctx, ir.node, ir.rect, tab.icon, ic);
      }

      welmo_core::context::LeafOptions lo;
      lo.style.padding = {4, 2, 4, 2};
      lo.style.min_width = 24;
      lo.style.min_height = 22;
      lo.style.align_items = welmo_layout::style::Align::Center;
      lo.style.justify_content = welmo_layout::style::Distribution::Center;
      lo.font_size = sz.label;
      lo.interactive = tab.disabled ? 0 : 1;
      lo.focusable = tab.disabled ? 0 : 1;
      lo.disabled = tab.disabled ? 1 : 0;
      lo.kind = WidgetKind::Button;
      const Response R = ctx.add_leaf(std::nullopt, tab.label, lo, measurer);
      const bool has_node = R.node < ctx.nodes.size();
      if (has_node) {
        ctx.set_node_text_style(R.node, i == s ? 2 : 0, sz.label, -0.004f, 0, measurer);
        auto& n = ctx.nodes[R.node];
        n.cursor = tab.disabled ? control::kCursorNotAllowed : control::kCursorPointer;
        n.paint_flags = (R.hovered && !tab.disabled) ? (n.paint_flags | kNodeHoverGlow) : (n.paint_flags & ~kNodeHoverGlow);
        n.drag_capture = tab.disabled ? 0 : 1;
        focus_emphasis(ctx, theme, R.id, R.node, R.rect, r_tab, R.has_focus);
      }

      if (R.clicked && !tab.disabled) selected = i;
      // Only the index is reported; the tab stays in the list until the caller removes it.
      if (R.middle_clicked && tab.closable && !tab.disabled) out.close_request = i;
      // Dragging: a press arms it, 6 px of travel while held starts it.
      const bool held = held_down && in.active == R.id && R.id != 0;
      // The id check in held matters because an id of 0 could otherwise match an active id of 0.
      // The press position is recorded on the frame of the press, so travel is measured from
      // there.
      if (!tab.disabled && held && in.button_pressed[0]) {
        st.press = i;
        st.press_pos = {in.pointer_pos.x, in.pointer_pos.y};
      }
      if (!tab.disabled && held && st.press == i) {
        const float dx = in.pointer_pos.x - st.press_pos[0];
        const float dy = in.pointer_pos.y - st.press_pos[1];
        // Compares squares to avoid a root: travel of (4, 4) gives 32, below 36, while (4, 5)
        // gives 41 and starts the drag. Once started, moving back within the distance does not
        // cancel it.
        if (dx * dx + dy * dy >= kDragSlop * kDragSlop) st.drag = i;
      }
      if (st.drag == i && pill_node < ctx.nodes.size()) ctx.nodes[pill_node].opacity = 0.25f;
      // Looks for the first label whose centre lies right of the pointer and keeps moving the slot
      // past each label before it. With centres at 50, 150 and 250 and the pointer at 160, the
      // slot is 2. If none is found, it ends up after the last label that had a rectangle.
      if (st.drag && !found && valid(R.rect)) {
        marker = true;
        const auto& l = R.rect;
        if (l[0] + l[2] / 2 > pxd) {
          slot = i;
          marker_x = l[0];
          found = true;
        } else {
          slot = i + 1;
          marker_x = l[0] + l[2];
        }
      }

      // Picks up a click on this very tab, so its highlight starts rising now. Pills before it in
      // the loop were already drawn with the old selection and catch up next frame.
      const std::size_t s_now = selected;
      float level_target = 0;
      if (i == s_now) {
        level_target = 1;
      } else if (!tab.disabled && (R.hovered || over)) {
        level_target = 0.45f;
      }
      const float level = ctx.springs.animate(pid, kLevelChannel, level_target, micro.omega0, micro.zeta);
      if (!ctx.springs.is_settled(pid, kLevelChannel).settled) ctx.repaint_requested = 1;
      if (has_node) {
        ctx.nodes[R.node].text_colour =
            tab.disabled ? theme.ink_disabled
                         : mix_rgba8(theme.ink_secondary, theme.ink_primary, weight8(clampf(level, 0.0f, 1.0f)));
      }

      // Strength of the close cross, from 0 to 1. The unsaved dot is drawn with 1 - c, so one
      // fades in as the other fades out.
      float c = 0;
      if (tab.closable) {
        const bool hover = !tab.disabled && (R.hovered || over);
        // Hover brings the cross to full strength. An unhovered dirty tab goes to 0 to leave the
        // place to the dot, and otherwise the selected tab shows a stronger cross than the rest.
        const float target = hover ? 1.0f : tab.dirty ? 0.0f : i == s_now ? 0.8f : 0.45f;
        c = clampf(ctx.springs.animate(pid, kCloseChannel, target, micro.omega0, micro.zeta), 0.0f, 1.0f);
        if (!ctx.springs.is_settled(pid, kCloseChannel).settled) ctx.repaint_requested = 1;
      }
      const float dot_r = std::fmax(3 * k, 2.0f);
      if (tab.dirty && valid(R.rect) && has_node) {
        // Without a close button there is nothing to trade places with, so the dot stays at full
        // strength.
        const float a = tab.closable ? 1 - c : 1.0f;
        if (a > 0.02f) {
          const auto& l = R.rect;
          const DrawCmd d = dot_cmd(l[0] + l[2] - 2 * dot_r, l[1] + 3 * k, l[0] + l[2], l[1] + 3 * k + 2 * dot_r, l,
                                    dot_r, scale_alpha(theme.amber.dot, a));
          ctx.paint(R.node, {&d, 1});
        }
      }

      // The selected pill is left out because the sliding indicator is its background. For the
      // others, a hover level of 0.45 and a theme alpha of 200 give an alpha of 63.
      if (i != s_now && level > 0.05f && pill_node < ctx.nodes.size()) {
        const auto& g = theme.glass_surface_1;
        const float fa = clampf(std::round(level * alpha_level(g.fill_top) * 0.7f), 0.0f, 255.0f);
        const float ra = clampf(std::round(level * alpha_level(g.rim_zenith) * 0.7f), 0.0f, 255.0f);
        auto& n = ctx.nodes[pill_node];
        n.fill_colour = with_rounded_alpha(g.fill_top, fa);
        n.border_colour = with_rounded_alpha(g.rim_zenith, ra);
        n.border_width = 1;
        n.paint_flags |= kNodeFill;
        if (auto* ps2 = ctx.style_mut(pill_node)) {
          ps2->gradient_enabled = 1;
          ps2->gradient_colour = with_rounded_alpha(g.fill_bottom, fa);
          ps2->gradient_angle = kHalfPi;
          ps2->third_colour = 0;
          ps2->corner_radii = {r_tab, r_tab, r_tab, r_tab};
        }
      }

      if (tab.badge) {
        welmo_core::context::LeafOptions bo;
        bo.style.height = SizeSpec::px(17);
        bo.style.padding = {5, 1, 5, 1};
        bo.style.align_items = welmo_layout::style::Align::Center;
        bo.style.justify_content = welmo_layout::style::Distribution::Center;
        bo.font_size = sz.small;
        bo.kind = WidgetKind::Badge;
        const Response br = ctx.add_leaf(std::nullopt, *tab.badge, bo, measurer);
        if (br.node < ctx.nodes.size()) {
          ctx.set_node_text_style(br.node, 2, sz.small, 0, 0, measurer);
          auto& n = ctx.nodes[br.node];
          n.fill_colour = theme.accent_glacial_glow;
          n.text_colour = theme.ink_primary;
          n.border_colour = 0;
          n.border_width = 0;
          if (auto* bst = ctx.style_mut(br.node)) bst->corner_radii = {8.5f, 8.5f, 8.5f, 8.5f};
        }
      }

      if (tab.closable) {
        welmo_core::context::LeafOptions co;
        co.style.width = SizeSpec::px(20);
        co.style.height = SizeSpec::px(20);
        co.style.min_width = 20;
        co.style.min_height = 20;
        co.font_size = 11;
        co.interactive = tab.disabled ? 0 : 1;
        co.disabled = tab.disabled ? 1 : 0;
        co.kind = WidgetKind::IconButton;
        const Response C = ctx.add_leaf("close", "", co, measurer);
        if (C.node < ctx.nodes.size()) {
          ctx.nodes[C.node].cursor = control::kCursorPointer;
          // The same dot is also drawn centred in the close button, and gives way as soon as that
          // button is hovered.
          if (!C.hovered && tab.dirty && c < 0.92f && valid(C.rect)) {
            const float cx = C.rect[0] + C.rect[2] / 2;
            const float cy = C.rect[1] + C.rect[3] / 2;
            const DrawCmd d =
                dot_cmd(cx - dot_r, cy - dot_r, cx + dot_r, cy + dot_r, C.rect, dot_r, scale_alpha(theme.amber.dot, 1 - c));
            ctx.paint(C.node, {&d, 1});
          }
          // Hovering the button itself shows the cross in crimson at once, whatever the spring has
          // reached.
          if (C.hovered) {
            paint_icon_into(ctx, C.node, C.rect, kCrossIcon, theme.crimson.dot);
          } else if (c > 0.03f) {
            paint_icon_into(ctx, C.node, C.rect, kCrossIcon, scale_alpha(theme.ink_secondary, c));
          }
        }
        if (C.clicked) out.close_request = i;
      }

      ctx.end_container();  // the pill
      if (R.has_focus) label_focused = true;
    }

    // Adds the right padding: a strip at 10 whose last pill ends at 410 has a width of 402.
    if (strip_valid && content_right > x + 2) {
      const float learned = std::fmax(content_right - x + 2, 0.0f);
      // The overflow (and its button) follows from this width next frame.
      if (learned != st.content_width) ctx.repaint_requested = 1;
      st.content_width = learned;
    }
    // Replaces the whole record, so the next frame compares against exactly this one. Slots past
    // the count hold zeros.
    st.slot_count = std::min<std::size_t>(count, kTabSlots);
    st.slot_identity = new_identity;
    st.slot_x = new_x;

    // The end of a drag: Escape cancels, a release lands it, a button found
    // up without a release abandons it.
    if (st.drag) st.drop = slot;
    // Escape is tested before the release, so when both arrive in one frame nothing is reordered.
    if (in.key_pressed(keys::kEscape, keys::Modifiers{}) && st.drag) {
      st.drag.reset();
      st.drop.reset();
      st.press.reset();
    } else if (in.button_released[0]) {
      if (st.drag && st.drop) {
        const std::size_t from = *st.drag;
        // The slot counts the dragged tab itself, so moving right needs one less: from 1 to slot 3
        // gives 2, while from 3 to slot 1 stays 1. Slots from and from + 1 both mean its own place
        // and report nothing.
        std::size_t to = from < *st.drop ? *st.drop - 1 : *st.drop;
        to = std::min(to, count - 1);
        if (to != from) out.reorder = std::pair{from, to};
      }
      st.drag.reset();
      st.drop.reset();
      st.press.reset();
    } else if (!in.button_down[0]) {
      st.drag.reset();
      st.drop.reset();
      st.press.reset();
    } else if (st.drag && *st.drag < count) {
      // Getting here requires the dragged index to be below count, as the list may have shrunk
      // during the drag and the index is used on items below.
      const Box& v = strip_visible;
      if (marker && valid(v)) {
        // The marker is held within the strip's visible area, so it still shows when the target
        // edge is scrolled out of view. The upper limit is raised to at least the lower one to
        // keep the clamp valid on a very narrow strip.
        const float lo = v[0] + 2 * k;
        float hi = std::fmax(v[0] + v[2] - 4 * k, lo);
        if (std::isnan(hi)) hi = v[0] + v[2] - 4 * k;
        const float mx = clampf(marker_x, lo, hi);
        const std::uint32_t a = theme.accent_glacial >> 24;
        // Integer scaling by 82/256 with rounding, roughly a third: an alpha of 255 becomes 82.
        const std::uint32_t glow_c = (theme.accent_glacial & 0x00FFFFFFu) | (((a * 82 + 128) >> 8) << 24);
        // The wide faint bar comes first so that the narrow solid one is drawn over it.
        const std::array<DrawCmd, 2> m{
            dot_cmd(mx - 2.5f * k, v[1] + 3 * k, mx + 2.5f * k, v[1] + 3 * k + std::fmax(v[3] - 6 * k, 8.0f), v,
                    2.5f * k, glow_c),
            dot_cmd(mx - 1.25f * k, v[1] + 4 * k, mx - 1.25f * k + std::fmax(2.5f * k, 2.0f),
                    v[1] + 4 * k + std::fmax(v[3] - 8 * k, 6.0f), v, 1.25f * k, theme.accent_glacial)};
        ctx.paint(strip.node, m);
      }
      // The ghost trails the pointer on springs, in logical pixels, offset so that it does not sit
      // under the cursor.
      const float gx = ctx.springs.animate(strip_id, kGhostX, in.pointer_pos.x + 12, snappy.omega0, snappy.zeta);
      const float gy = ctx.springs.animate(strip_id, kGhostY, in.pointer_pos.y + 10, snappy.omega0, snappy.zeta);
      LayoutStyle gs;
      gs.padding = {12, 6, 12, 6};
      gs.gap = 6;
      gs.align_items = welmo_layout::style::Align::Center;
      gs.overlay = 1;
      const std::uint32_t ghost =
          ctx.begin_container("tab_bar_drag_ghost", WidgetKind::Tooltip, gs, welmo_core::context::kPopupLayer);
      ctx.set_node_position(ghost, gx, gy);
      ctx.repaint_requested = 1;
      if (ghost < ctx.nodes.size()) {
        const auto& g = theme.glass_floating;
        auto& n = ctx.nodes[ghost];
        // The ghost follows the pointer closely and must not take hits from the tabs below.
        n.interactive = 0;
        n.fill_colour = g.fill_top;
        n.border_colour = theme.accent_glacial;
        n.border_width = 1;
        const bool liquid = theme.enable_frosted_backdrop && !theme.reduced_transparency && theme.enable_liquid_glass;
        n.paint_flags |= 0x10u | 0x80u | 0x200u | 0x400u | (liquid ? 0x100000u : 0u);
        if (auto* gst = ctx.style_mut(ghost)) {
          gst->gradient_enabled = 1;
          gst->gradient_colour = g.fill_bottom;
          gst->gradient_angle = kHalfPi;
          gst->third_colour = g.rim_nadir;
          const float rp = theme.radius_popover;
          gst->corner_radii = {rp, rp, rp, rp};
          gst->shadow_offset = {0, g.shadow_offset_y};
          gst->shadow_blur = g.shadow_sigma;
          gst->shadow_colour = std::uint32_t{g.shadow_alpha} << 24;
          gst->liquid_glass = liquid ? 1 : 0;
        }
      }
      welmo_core::context::LeafOptions gl;
      gl.font_size = 12;
      const Response lr = ctx.add_leaf(std::nullopt, items[*st.drag].label, gl, measurer);
      if (lr.node < ctx.nodes.size()) {
        ctx.set_node_text_style(lr.node, 2, 12, -0.005f, 0, measurer);
        ctx.nodes[lr.node].text_colour = theme.ink_primary;
      }
      ctx.end_container();
    }

    // Keyboard on a focused tab label: next wins over previous.
    if (label_focused) {
      // Asks with the modifiers currently held, unlike Escape and the menu keys, which ask for
      // none.
      const auto pressed = [&](std::uint8_t kind) { return in.key_pressed(kind, in.modifiers); };
      const auto disabled = [&](std::size_t m) { return items[m].disabled; };
      const bool next = pressed(keys::kRight) || pressed(keys::kNavRight);
      const bool prev = pressed(keys::kLeft) || pressed(keys::kNavLeft);
      if (next || prev) {
        const std::size_t m = step_enabled(selected, count, next ? 1 : -1, disabled);
        // The step can still end on a disabled tab, for example when no tab is enabled; the
        // selection then stays.
        if (!disabled(m)) selected = m;
        // The input is shared by reference, so clearing the direction keeps this arrow press from
        // moving the focus as well.
        in.nav_direction = welmo_core::input::kNoDirection;
      } else if (pressed(keys::kHome) || pressed(keys::kEnd)) {
        const bool home = pressed(keys::kHome);
        // Home scans from the first tab and End from the last, stopping at the first enabled one.
        // With every tab disabled the selection is unchanged.
        for (std::size_t j = 0; j < count; ++j) {
          const std::size_t m = home ? j : count - 1 - j;
          if (!disabled(m)) {
            selected = m;
            break;
          }
        }
      }
    }

    // Scroll a newly selected tab into view, 6 px clear of the edge. Its
    // pill id is the one it had in this frame's pass.
    if (strip_valid && (selected != st.last_selected || selected != selected_at_start)) {
      // Rebuilds the id scope the loop used for this tab. It must run while the strip's scope is
      // still open and use the same label, or the lookup finds nothing.
      ctx.push_index_id(selected);
      const WidgetId tid = ctx.id_stack.labelled_id("tab_pill");
      ctx.pop_id();
      if (const welmo_core::context::NodeRect* tp = ctx.prev_rect_of(tid); tp != nullptr && valid(tp->rect)) {
        const float tx = tp->rect[0] / k, tw = tp->rect[2] / k;
        // In a strip at 0 and 300 wide, a tab at 280 and 80 wide ends at 360, so the offset grows
        // by 60 + 6. A tab at -40 lowers it by 46, but not below 0.
        if (x > tx) {
          st.scroll_offset = std::max(st.scroll_offset - (x - tx) - 6, 0.0f);
        } else if (tx + tw > x + w) {
          st.scroll_offset = std::min(st.scroll_offset + (tx + tw) - (x + w) + 6, overflow);
        }
      }
    }
    if (strip_valid) st.scroll_offset = std::min(overflow, std::max(0.0f, st.scroll_offset));
    st.last_selected = selected;

    // The previous rectangles were laid out with this older offset, so it is saved before the new
    // one replaces it.
    const float a_prev = st.applied_offset;
    st.applied_offset = st.scroll_offset;
    if (strip.node < ctx.layout.node_count()) ctx.layout.set_scroll_offset(strip.node, st.scroll_offset, 0);

    const Box& v = strip_visible;
    if (valid(v)) {
      // These values serve when the selected tab has no visible part: the indicator shrinks
      // towards the strip's left end.
      float target_x = 0, target_w = 0, iy = v[1] + 2 * k, ih = std::fmax(v[3] - 4 * k, 16 * k);
      const Box& sv = sel_visible;
      if (std::isfinite(sv[0]) && std::isfinite(sv[1]) && std::isfinite(sv[2]) && std::isfinite(sv[3]) && sv[2] > 0 &&
          sv[3] > 0) {
        // The spring runs in content coordinates, with the old scroll added back, and x0 takes off
        // the new scroll. Scrolling therefore moves the indicator together with the tabs instead
        // of setting off its spring. With k = 2, strip at 20, tab at 120 and old offset 30 the
        // target is 160; a new offset of 50 draws it at 80 once settled.
        target_x = sv[0] - v[0] + a_prev * k;
        target_w = sv[2];
        iy = sv[1];
        ih = sv[3];
      }
      const float ix = ctx.springs.animate(strip_id, kIndicatorX, target_x, snappy.omega0, snappy.zeta);
      const float iw = ctx.springs.animate(strip_id, kIndicatorW, target_w, snappy.omega0, snappy.zeta);
      for (const std::uint32_t ch : {kIndicatorX, kIndicatorW}) {
        if (!ctx.springs.is_settled(strip_id, ch).settled) ctx.repaint_requested = 1;
      }
      const float w_ = std::fmax(iw, 4.0f);
      const float x0 = v[0] + ix - st.scroll_offset * k;
      const welmo_math::cmd_buf::ClipRect clip{v[0], v[1], v[0] + v[2], v[1] + v[3]};
      const auto& g = theme.glass_surface_1;
      const float rr = theme.squircle_radii[1] * k;
      // Drawn in array order: the indicator body, the hairline along the strip's bottom, then the
      // accent underline over that hairline.
      std::array<DrawCmd, 3> cmds{};
      cmds[0] = welmo_math::cmd_buf::rounded_rect_cmd({x0, iy, x0 + w_, iy + ih}, clip, {rr, rr, rr, rr}, g.fill_top,
                                                      g.fill_bottom, g.rim_zenith, 0.0f);
      cmds[0].flags = 0x10C1;
      cmds[0].extra[0] = k;
      cmds[0].extra[1] = kHalfPi;
      // The colour's bits travel unchanged in a float slot; a numeric conversion would alter them.
      cmds[0].extra[2] = std::bit_cast<float>(g.rim_nadir);
      cmds[0].extra[3] = 1;
      cmds[1] = welmo_math::cmd_buf::rounded_rect_cmd({v[0], v[1] + v[3] - 1, v[0] + v[2], v[1] + v[3]}, clip, {},
                                                      theme.border_hairline, theme.border_hairline, 0, 0.0f);
      cmds[1].flags = 0;
      const float t_ = std::fmax(2 * k, 1.5f);
      cmds[2] = welmo_math::cmd_buf::rounded_rect_cmd({x0, v[1] + v[3] - t_, x0 + w_, v[1] + v[3]}, clip, {k, k, k, k},
                                                      theme.accent_glacial, theme.accent_glacial, 0, 0.0f);
      cmds[2].flags = 0x2000;
      ctx.paint(strip.node, cmds);
    }
  }

  // The overflow button and its menu.
  if (count != 1 && overflow > 2) {
    welmo_core::context::LeafOptions ob;
    ob.style.width = SizeSpec::px(22);
    ob.style.height = SizeSpec::px(22);
    ob.style.min_width = 22;
    ob.style.min_height = 22;
    ob.font_size = 12;
    ob.interactive = 1;
    ob.focusable = 1;
    ob.kind = WidgetKind::IconButton;
    const Response B = ctx.add_leaf("tab_overflow", "", ob, measurer);
    if (B.node < ctx.nodes.size()) {
      auto& n = ctx.nodes[B.node];
      n.cursor = control::kCursorPointer;
      n.paint_flags = B.hovered ? (n.paint_flags | kNodeHoverGlow) : (n.paint_flags & ~kNodeHoverGlow);
      paint_icon_into(ctx, B.node, B.rect, kDotsIcon,
                      (B.hovered || st.menu_open) ? theme.ink_primary : theme.ink_secondary);
    }
    // With the menu open, Enter chooses its highlighted row even while the
    // button has the focus; it does not also close the menu as an activation.
    const bool menu_enter = st.menu_open && in.key_pressed(keys::kEnter, keys::Modifiers{});
    // A mouse release in the same frame marks a real click on the button, which still toggles the
    // menu even if Enter is pressed too.
    if (B.clicked && !(menu_enter && !in.button_released[0])) {
      st.menu_open = !st.menu_open;
      st.menu_highlight = selected;
    }
    // Separate from menu_open: Escape hides the menu at once, while choosing a row with Enter
    // closes it but still draws it for this frame.
    bool draw = st.menu_open;
    if (st.menu_open) {
      const keys::Modifiers none{};
      // The id must be built from the same label and in the same scope as the menu container
      // opened below.
      if (overlays::consume_escape(ctx, ctx.id_stack.labelled_id("tab_ov_pop"))) {
        st.menu_open = false;
        draw = false;
      } else if (in.key_pressed(keys::kDown, none)) {
        // Wraps around at both ends, so with 5 tabs Down on row 4 goes to 0. Disabled rows can be
        // highlighted, but Enter on one does nothing and leaves the menu open.
        st.menu_highlight = (st.menu_highlight + 1) % count;
      } else if (in.key_pressed(keys::kUp, none)) {
        st.menu_highlight = st.menu_highlight == 0 ? count - 1 : st.menu_highlight - 1;
      } else if (in.key_pressed(keys::kEnter, none)) {
        // The highlight is kept between frames and may lie past the end of a list that has since
        // become shorter.
        const std::size_t h = std::min<std::size_t>(st.menu_highlight, count - 1);
        if (!items[h].disabled) {
          // The strip has already stored last_selected, so the next frame sees a difference and
          // scrolls the chosen tab into view.
          selected = h;
          st.menu_open = false;
        }
      }
    }
    if (draw) {
      const welmo_core::context::NodeRect* bp = ctx.prev_rect_of(B.id);
      // Fallback place for a frame in which the button has no previous rectangle.
      float left = 8, top = 34;
      if (bp != nullptr && valid(bp->rect)) {
        const Box b{bp->rect[0] / k, bp->rect[1] / k, bp->rect[2] / k, bp->rect[3] / k};
        // Lines up the right edges: a button ending at 400 puts the menu at 216. It is not placed
        // further left than 6.
        left = std::fmax(b[0] + b[2] - kMenuWidth, 6.0f);
        top = b[1] + b[3] + 4;
      }
      LayoutStyle ms;
      ms.width = SizeSpec::px(kMenuWidth);
      ms.height = SizeSpec::automatic();
      ms.mode = welmo_layout::style::LayoutMode::Column;
      ms.padding = {4, 4, 4, 4};
      ms.max_height = 240;
      ms.gap = 2;
      ms.overflow_y = welmo_layout::style::Overflow::Hidden;
      ms.overlay = 1;
      const std::uint32_t menu =
          ctx.begin_container("tab_ov_pop", WidgetKind::ContextMenu, ms, welmo_core::context::kPopupLayer);
      ctx.set_node_position(menu, left, top);
      const WidgetId menu_id = menu < ctx.nodes.size() ? ctx.nodes[menu].id : 0;
      if (menu < ctx.nodes.size()) ctx.nodes[menu].interactive = 1;
      overlays::paint_surface(ctx, menu, theme, theme.radius_popover, 1.0f);
      for (std::size_t r = 0; r < count; ++r) {
        IdScope row_scope(ctx, static_cast<std::uint64_t>(r));
        const bool dis = items[r].disabled;
        // Pushed and popped around each row so that a disabled tab does not affect the rows after
        // it.
        ctx.enabled_stack.push_back(dis ? 0 : 1);
        const Response Q = text_popovers::menu_item(ctx, theme, items[r].label,
                                                    r == selected || r == st.menu_highlight, measurer);
        ctx.enabled_stack.pop_back();
        if (Q.node < ctx.nodes.size()) {
          auto& n = ctx.nodes[Q.node];
          n.cursor = control::kCursorPointer;
          n.text_colour = dis ? theme.ink_disabled : r == selected ? theme.accent_glacial : theme.ink_primary;
        }
        if (Q.clicked && !dis) {
          selected = r;
          st.menu_open = false;
        }
      }
      const welmo_core::context::NodeRect* mp = ctx.prev_rect_of(menu_id);
      const bool press = in.button_pressed[0] || in.button_pressed[1];
      // Uses raw device rectangles with the scaled pointer. A press on the button is excluded
      // because it would close the menu here and the click that follows would open it again. On
      // the first frame of the menu there is no rectangle, so the press test is skipped.
      if (mp != nullptr && valid(mp->rect) && press && !inside(mp->rect, pxd, pyd) &&
          !(bp != nullptr && inside(bp->rect, pxd, pyd))) {
        st.menu_open = false;
      }
      ctx.end_container();
    }
  } else {
    // When the tabs fit again the menu is closed for good, so it does not spring open when
    // overflow returns.
    st.menu_open = false;
  }

  // Stored last, so that changes made by the strip, the drag and the menu are all included.
  ctx.state_map.get_or_default<TabBarState>(bar_id, kTabBarStateKey) = st;
  return out;
}

// Same bar for callers that only handle closing; a reorder made by dragging is dropped here.
std::optional<std::size_t> tab_bar(Context& ctx, const ThemeTokens& theme, std::string_view id,
                                   std::span<const TabItem> items, std::size_t& selected,
                                   welmo_layout::text_sizer::TextSizer& measurer) {
  return tab_bar_response(ctx, theme, id, items, selected, measurer).close_request;
}

}  // namespace welmo_widgets::basic
