/*
 * Draws a segmented control and updates the selected index from clicks and keys. The container
 * node comes first, then the selection pill is painted from the previous frame's rectangles, and
 * only then are the segments added, which records their new rectangles for the next frame. Springs
 * keyed by the container id animate the pill, and a layout cache stored under the same id carries
 * label widths and segment rectangles between frames. Equal-width rows compute the pill from the
 * segment index, while vertical, fitted and wrapped layouts use the cached rectangles. Key
 * handling runs last because it needs the segment ids collected in the loop.
 */
#include "welmo-widgets/basic/segmented.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "control.hpp"
#include "oslayer/invariant.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/adorned_input.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::basic {
namespace {

using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::SizeSpec;
using welmo_math::color::mix_rgba8;
using welmo_math::color::scale_alpha;
using welmo_math::color::weight8;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::scalar::clampf;
namespace keys = welmo_core::keys;
using welmo_math::scalar::kHalfPi;

// Channels 0 to 5 are separate springs under one container id, so their numbers must stay distinct
// or two animations would drive the same value.
constexpr std::uint32_t kPosChannel = 0;
constexpr std::uint32_t kPillX = 1;
constexpr std::uint32_t kPillY = 2;
constexpr std::uint32_t kPillW = 3;
constexpr std::uint32_t kPillH = 4;
constexpr std::uint32_t kEmphasisChannel = 5;
// A control with more segments than this allocates its id list on the heap.
constexpr std::size_t kInlineIds = 64;

struct SizeRow {
  float font, padding;
};
// Font size and horizontal padding before scaling. The row index is capped at 3 by the caller, so
// a larger size option uses the last row.
constexpr std::array<SizeRow, 4> kSizes{{{11, 8}, {12, 10}, {13, 13}, {14, 16}}};

// Only width and height must be positive; x and y may be negative, as for a control scrolled
// partly out of view.
bool finite_positive(const welmo_core::context::Box& b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

// The mask has one bit per segment for the first 64. The k < 64 test must come before the shift,
// because shifting a 64-bit value by 64 or more is undefined; later segments can be disabled only
// with the whole control.
bool segment_disabled(const SegmentedOptions& o, bool control_disabled, std::size_t k) {
  return control_disabled || (k < 64 && ((o.disabled_mask >> k) & 1) != 0);
}

float f32_lo(std::uint64_t w) { return std::bit_cast<float>(static_cast<std::uint32_t>(w)); }
float f32_hi(std::uint64_t w) { return std::bit_cast<float>(static_cast<std::uint32_t>(w >> 32)); }
// Two floats share one 64-bit state word bit for bit, lo in the low half, and f32_lo and f32_hi
// read them back without rounding.
std::uint64_t pack(float lo, float hi) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(lo)} | (std::uint64_t{std::bit_cast<std::uint32_t>(hi)} << 32);
}

welmo_math::cmd_buf::ClipRect corners(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }

}  // namespace

// The result depends on the item count, the bytes and their order, with unsigned arithmetic
// wrapping on overflow. It is used only to notice that the labels changed since the cache was
// filled.
std::uint64_t segmented_items_hash(std::span<const std::string_view> items) noexcept {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t h = static_cast<std::uint64_t>(items.size()) ^ 0x9e3779b97f4a7c15ULL;
  for (const std::string_view item : items) {
    for (const char c : item) h = h * kPrime + static_cast<std::uint8_t>(c);
    // The 255 marks the end of each item, a byte that UTF-8 text never contains, so {"ab", "c"}
    // and {"a", "bc"} feed different sequences into the hash.
    h = h * kPrime + 255;
  }
  return h;
}

// Acts only when one of the given segments holds the focus. It moves the focus itself but leaves
// the selection to the caller: the result is {true, index} for a move and {false, 0} otherwise.
// The index may equal the current selection, so the caller has to compare them.
std::pair<bool, std::size_t> segmented_key_navigation(Context& ctx, std::span<const WidgetId> ids, std::uint16_t axis,
                                                      bool reversed_row, bool control_disabled,
                                                      const SegmentedOptions& o) {
  const std::size_t count = ids.size();
  const WidgetId focused = ctx.input.focused;
  std::size_t k = count;
  for (std::size_t i = 0; i < count; ++i) {
    // An id of 0 stands for no segment, so it must not match a focus value of 0.
    if (ids[i] != 0 && ids[i] == focused) {
      k = i;
      break;
    }
  }
  if (k == count) return {false, 0};
  const auto& in = ctx.input;
  const auto pressed = [&](std::uint8_t kind) { return in.key_pressed(kind, in.modifiers); };
  bool prev = false;
  bool next = false;
  if (axis == kSegmentedVertical) {
    prev = pressed(keys::kUp) || pressed(keys::kNavUp);
    next = pressed(keys::kDown) || pressed(keys::kNavDown);
  } else {
    prev = pressed(keys::kLeft) || pressed(keys::kNavLeft);
    next = pressed(keys::kRight) || pressed(keys::kNavRight);
    // Indices follow item order while a reversed row shows them right to left, so Left has to
    // raise the index there. Home and End below are not swapped: they go to the first and last
    // enabled item in item order.
    if (reversed_row) std::swap(prev, next);
  }
  const auto disabled = [&](std::size_t m) { return segment_disabled(o, control_disabled, m); };
  std::optional<std::size_t> found;
  if (prev || next) {
    // If both directions are pressed in one frame, prev wins.
    const std::size_t m = step_enabled(k, count, prev ? -1 : 1, disabled);
    // step_enabled ends on k itself when every other segment is disabled;
    // that counts as a move only while k itself is enabled.
    if (m != k || !disabled(k)) found = m;
  } else if (pressed(keys::kHome)) {
    for (std::size_t m = 0; m < count; ++m) {
      if (!disabled(m)) {
        found = m;
        break;
      }
    }
  } else if (pressed(keys::kEnd)) {
    for (std::size_t m = count; m-- > 0;) {
      if (!disabled(m)) {
        found = m;
        break;
      }
    }
  }
  if (!found) return {false, 0};
  if (ids[*found] != 0) ctx.input.focused = ids[*found];
  // The arrow moved the focus here; the Context must not move it again.
  if (prev || next) ctx.input.nav_direction = welmo_core::input::kNoDirection;
  return {true, *found};
}

// Returns true only when a click or key changed the selection in this call. Pulling an
// out-of-range index back is not reported, so a caller that passes 7 for three items gets 2 in
// selected and may still see false.
bool segmented_control(Context& ctx, const ThemeTokens& theme, std::string_view id,
                       std::span<const std::string_view> items, std::size_t& selected, const SegmentedOptions& o,
                       welmo_layout::text_sizer::TextSizer& measurer, std::source_location where) {
  const std::size_t count = items.size();
  if (count == 0) return false;
  selected = std::min(selected, count - 1);
  const bool disabled = o.disabled || control::scope_disabled(ctx) || control::scope_inert(ctx);
  const bool vertical = o.axis == kSegmentedVertical;
  // Measured mode means the pill follows cached segment rectangles instead of index arithmetic. A
  // plain vertical control is measured and still gives its segments a shared width, so the two
  // flags are not opposites.
  const bool measured_mode = vertical || o.fit_to_labels || o.wrap;
  const bool shared_width = !o.fit_to_labels && !o.wrap;
  const bool reversed_row = o.reversed && !vertical;

  const float t = theme.text_scale;
  const float d = theme.density_scale;
  const std::size_t si = std::min<std::size_t>(o.size, 3);
  const float font = kSizes[si].font * t;
  const float pad = kSizes[si].padding * t * d;
  float height = std::fmax(theme.control_heights[si] * d, 26.0f);
  if (control::touch_form(ctx)) height = std::fmax(height, 48.0f);
  // The 4 taken off is the container's 2 of padding above and below. At the minimum height of 26
  // the segment is 22 high and its corner radius 11.
  const float seg_h = std::fmax(height - 4, 18.0f);
  const float r = std::isfinite(seg_h / 2) && seg_h / 2 > 0 ? seg_h / 2 : 0.0f;
  const float icon_size = std::fmin(15.0f, std::fmax(11.0f, 1.1f * font));
  const float control_radius = (vertical || o.wrap) ? theme.squircle_radii[2] : height / 2;
  const bool light = (static_cast<std::uint8_t>(theme.variant) & 1) != 0;

  IdScope scope(ctx, id);
  welmo_layout::style::LayoutStyle cs;
  cs.width = SizeSpec::automatic();
  if (vertical || o.wrap) {
    cs.height = SizeSpec::automatic();
  } else {
    cs.height = SizeSpec::px(height);
  }
  cs.mode = vertical ? (o.reversed ? LayoutMode::ColumnReverse : LayoutMode::Column)
                     : (o.reversed ? LayoutMode::RowReverse : LayoutMode::Row);
  cs.padding = {2, 2, 2, 2};
  cs.gap = 2;
  cs.align_items = welmo_layout::style::Align::Center;
  cs.min_height = height;
  cs.wrap = (o.wrap && !vertical) ? 1 : 0;
  Container control_node(ctx, id, WidgetKind::SegmentedControl, cs, welmo_core::context::kInheritLayer);
  const std::uint32_t node = control_node.node;
  const WidgetId cid = node < ctx.nodes.size() ? ctx.nodes[node].id : 0;

  adorned_input::paint_well(ctx, node, theme, control_radius, theme.border_hairline);

  const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(cid);
  const float s = ctx.scale;
  bool hovered = false;
  // The hit test uses last frame's rectangle, scaling the pointer by s to match it. The intervals
  // are half open, so a pointer exactly on the right or bottom edge is outside.
  if (!disabled && !ctx.is_hot(cid) && prev != nullptr && finite_positive(prev->rect) && ctx.input.pointer_valid) {
    const float px = ctx.input.pointer_pos.x * s;
    const float py = ctx.input.pointer_pos.y * s;
    const auto& b = prev->rect;
    hovered = b[0] <= px && px < b[0] + b[2] && b[1] <= py && py < b[1] + b[3];
  }
  if (node < ctx.nodes.size()) {
    auto& n = ctx.nodes[node];
    n.paint_flags = hovered ? (n.paint_flags | kNodeHoverGlow) : (n.paint_flags & ~kNodeHoverGlow);
  }

  const SpringParams snappy = spring_params(theme, SpringKind::Snappy);
  auto& springs = ctx.springs;
  // The position spring runs in visual order, left to right. In a reversed row of four, item 0
  // sits at place 3.
  const auto pill_index = [&](std::size_t k) { return reversed_row ? count - 1 - k : k; };
  const float pos =
      springs.animate(cid, kPosChannel, static_cast<float>(pill_index(selected)), snappy.omega0, snappy.zeta);

  float v = 0;
  {
    auto& rec = ctx.scroll_state(cid);
    const float previous = f32_lo(rec.state[0]);
    float seen = f32_hi(rec.state[0]);
    if (seen > 0.5f && !theme.reduced_motion) {
      // The change in position per call, times 60, approximates segments per second at 60 frames
      // per second: moving from 0 to 0.05 gives 3. The seen flag keeps the first call from
      // treating an unset previous position as motion. Under reduced motion v stays 0, so there is
      // no stretch.
      v = std::fabs(pos - previous) * 60.0f;
    } else {
      seen = 1.0f;
    }
    rec.state[0] = pack(pos, seen);
  }

  // The cache is moved out for the frame: the segment pass creates other
  // state entries, which may move the stored one.
  SegmentedLayoutCache cache = std::move(ctx.state_map.get_or_default<SegmentedLayoutCache>(cid, kSegmentedCacheKey));
  const std::uint64_t hash = segmented_items_hash(items);
  // Comparing the font size by its bits keeps a NaN size equal to itself; an ordinary comparison
  // would measure all labels again on each frame.
  if (hash != cache.items_hash || std::bit_cast<std::uint32_t>(font) != std::bit_cast<std::uint32_t>(cache.font_size) ||
      count != cache.label_widths.size()) {
    cache.items_hash = hash;
    cache.font_size = font;
    cache.label_widths.clear();
    cache.widest_label = 0;
    for (const std::string_view item : items) {
      // Labels are measured with the same style value 2 that the selected segment's text gets
      // below, so the minimum widths leave room for that style whichever segment is selected.
      const float w = measurer.measure(item, 2, font, false, 0).width;
      cache.label_widths.push_back(w);
      // A non-finite width stays in the list to keep indices aligned with the items, but must not
      // reach the shared maximum.
      if (std::isfinite(w)) cache.widest_label = std::fmax(cache.widest_label, w);
    }
  }

  const bool pointer_held = ctx.input.button_down[0];
  const bool emphasis_on = !disabled && !theme.reduced_motion && (v > 0.08f || (pointer_held && hovered));
  const SpringParams emph_p = control::fixed_spring(theme, 16.0f, 0.6f);
  // The spring is damped below 1 and can overshoot, so e may pass 1 but is held to 1.25. The
  // growth factors below rely on that bound.
  const float e = clampf(springs.animate(cid, kEmphasisChannel, emphasis_on ? 1.0f : 0.0f, emph_p.omega0, emph_p.zeta),
                         0.0f, 1.25f);
  const bool glass_on = theme.enable_liquid_glass && theme.enable_frosted_backdrop && !theme.reduced_transparency &&
                        (e > 0.08f || o.glass);
  const std::uint32_t kind_bits = (hovered ? 0x1000u : 0u) | (glass_on ? 0x100400u : 0u);
  // Another frame is requested while either spring still moves; otherwise the animation could stop
  // halfway when no input arrives.
  for (const std::uint32_t ch : {kPosChannel, kEmphasisChannel}) {
    if (!springs.is_settled(cid, ch).settled) ctx.repaint_requested = 1;
  }

  // The pill, from the previous frame's visible rectangle.
  const bool have_rect = prev != nullptr && finite_positive(prev->visible_rect);
  bool measured_painted = false;
  welmo_core::context::Box base{};
  if (have_rect) {
    base = prev->visible_rect;
    const float x = base[0], y = base[1], w = base[2], h = base[3];
    const float g = 2 * s;
    welmo_math::cmd_buf::ClipRect clip = corners(x, y, w, h);
    // An emphasised pill grows beyond the track, so the clip widens by 6 scaled units on each side
    // to avoid cutting it off.
    if (e > 0.01f) {
      const float grow = 6 * s;
      clip = {x - grow, y - grow, x - grow + std::fmax(w + 2 * grow, 0.0f), y - grow + std::fmax(h + 2 * grow, 0.0f)};
    }
    std::optional<std::array<float, 4>> pill;  // x, y, w, h
    float pill_w = 0, pill_h = 0;
    welmo_math::cmd_buf::CmdBuf<66> cmds;
    if (measured_mode) {
      // These rectangles were stored by an earlier call. Until one exists for the selected segment
      // no pill is drawn, and the segment loop fills the selected node itself.
      if (selected < cache.segment_rects.size()) {
        const auto& sr = cache.segment_rects[selected];
        if (sr[2] > 1 && sr[3] > 1) {
          const float px0 = springs.animate(cid, kPillX, x + sr[0], snappy.omega0, snappy.zeta);
          const float py0 = springs.animate(cid, kPillY, y + sr[1], snappy.omega0, snappy.zeta);
          const float w0 = std::fmax(springs.animate(cid, kPillW, sr[2], snappy.omega0, snappy.zeta), 4.0f);
          const float h0 = std::fmax(springs.animate(cid, kPillH, sr[3], snappy.omega0, snappy.zeta), 4.0f);
          pill_w = w0 * (1 + 0.11f * e);
          pill_h = h0 * (1 + 0.22f * e);
          // Half of the growth is taken from each origin coordinate, which keeps the enlarged pill
          // centred on its segment.
          pill = std::array<float, 4>{px0 - (pill_w - w0) / 2, py0 - (pill_h - h0) / 2, pill_w, pill_h};
          measured_painted = true;
          for (const std::uint32_t ch : {kPillX, kPillY, kPillW, kPillH}) {
            if (!springs.is_settled(cid, ch).settled) ctx.repaint_requested = 1;
          }
        }
      }
    } else {
      const float n = static_cast<float>(count);
      // This repeats the container's layout, with padding and gap both g. For w = 300, s = 1 and
      // three segments, g is 2, seg_w is (300 - 4 - 4) / 3 = 97.33 and pitch is 99.33. A change to
      // the container's padding or gap must be made here too.
      const float seg_w = std::fmax(w - 2 * g - g * (n - 1), 1.0f) / n;
      const float pitch = seg_w + g;
      // Fast motion widens the pill, by at most 24 percent of a segment.
      const float stretch = std::fmin(1.15f * v, 0.24f * seg_w);
      const float h0 = std::fmax(h - 2 * g, 4.0f);
      pill_w = (seg_w + stretch) * (1 + 0.11f * e);
      pill_h = h0 * (1 + 0.22f * e);
      const float raw = x + g + pitch * pos - stretch / 2 - (pill_w - seg_w - stretch) / 2;
      const float lo = x + g - 3 * s * e;
      // Taking at least lo keeps the clamp range valid when the pill is wider than the track.
      const float hi = std::fmax(x + w - g + 3 * s * e - pill_w, lo);
      pill = std::array<float, 4>{clampf(raw, lo, hi), y + g - (pill_h - h0) / 2, pill_w, pill_h};
      // Dividers fade out where the pill passes; at most 63 fit the buffer
      // beside the shadow and the pill.
      for (std::size_t i = 1; i < count && cmds.size() < 64; ++i) {
        const float fi = static_cast<float>(i);
        // Divider i lies between places i - 1 and i. With the pill at rest on place 1, divider 1
        // gets 0 and is skipped, divider 2 gets 0.5 - 0.35 = 0.15, and divider 3 reaches full
        // strength.
        const float a = clampf(std::fmin(std::fabs(fi - 0.5f - pos), std::fabs(fi - pos)) - 0.35f, 0.0f, 1.0f);
        if (a <= 0.08f) continue;
        // The gap is 2 * s wide and ends where segment i starts, so stepping back by s puts the
        // line in its middle.
        const float xi = x + g + fi * pitch - s;
        const float top = y + 7 * s;
        const float bottom = y + h0 - 3 * s;
        DrawCmd line{};
        line.bounds[0] = xi - 2;
        line.bounds[1] = top - 2;
        line.bounds[2] = xi + 2;
        line.bounds[3] = bottom + 2;
        line.clip[0] = x;
        line.clip[1] = y;
        line.clip[2] = x + w;
        line.clip[3] = y + h;
        line.shape[0] = 1;
        line.shape[1] = 1;
        line.colour = scale_alpha(theme.border_hairline, a);
        line.flags = welmo_math::draw_cmd::ShadeMode::kLine;
        line.extra[0] = xi;
        line.extra[1] = top;
        line.extra[2] = xi;
        line.extra[3] = bottom;
        cmds.push(line);
      }
    }
    if (pill) {
      const auto& gs = theme.glass_surface_3;
      const float kf = clampf(1 - 0.18f * e, 0.0f, 1.0f);
      std::uint32_t top = scale_alpha(gs.fill_top, kf);
      std::uint32_t bottom = scale_alpha(gs.fill_bottom, kf);
      if (glass_on) {
        const std::uint32_t cap = light ? 36 : 26;
        // The cap lowers only the top byte, the alpha, and leaves the colour alone: in the light
        // case 0x80112233 becomes 0x24112233.
        const auto limit = [cap](std::uint32_t c) { return (c & 0x00FFFFFFu) | (std::min(c >> 24, cap) << 24); };
        top = limit(top);
        bottom = limit(bottom);
      }
      const std::uint32_t highlight = light ? 0xF5FFFFFFu : 0xD7FFFFFFu;
      const std::uint32_t rim = mix_rgba8(gs.rim_zenith, highlight, weight8(clampf(0.85f * e, 0.0f, 1.0f)));
      const float shadow_a = std::round(
          clampf(static_cast<float>(std::min<std::uint32_t>(gs.shadow_alpha, 125)) * (1 + 0.25f * e), 0.0f, 165.0f));
      const float oy = (2 + 1.4f * e) * s;
      const float blur = std::fmax((2.5f + 1.8f * e) * s, 0.5f);
      const auto& p = *pill;
      DrawCmd shadow{};
      if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]) && p[2] > 0 &&
          p[3] > 0) {
        shadow = welmo_math::cmd_buf::shadow_cmd({p[0], p[1] + oy, p[0] + p[2], p[1] + oy + p[3]}, clip, blur,
                                                 static_cast<std::uint32_t>(shadow_a) << 24);
        shadow.colour2 = 0;
        shadow.extra[0] = p[2] / 2;
        shadow.extra[1] = p[3] / 2;
      } else {
        shadow.flags = welmo_math::draw_cmd::ShadeMode::kShadow;
        shadow.extra[2] = blur;
        for (std::size_t i = 0; i < 4; ++i) shadow.clip[i] = clip[i];
      }
      // The shadow is pushed before the body so that it comes earlier in the command list, after
      // any dividers.
      cmds.push(shadow);
      const float pr = p[3] > 0 ? p[3] / 2 : 0.0f;
      DrawCmd body = welmo_math::cmd_buf::rounded_rect_cmd({p[0], p[1], p[0] + p[2], p[1] + p[3]}, clip,
                                                           {pr, pr, pr, pr}, top, bottom, rim, 0.0f);
      body.flags = 0xC1u | kind_bits;
      body.extra[0] = s;
      body.extra[1] = kHalfPi;
      body.extra[2] = std::bit_cast<float>(gs.rim_nadir);
      body.extra[3] = 1;
      cmds.push(body);
      ctx.paint(node, cmds.view());
    }
  }

  // Segment ids: up to 64 on the stack, more on the heap.
  std::array<WidgetId, kInlineIds> inline_ids{};
  std::vector<WidgetId> heap_ids;
  // The span refers to one of the two buffers above, so both must outlive its last use in key
  // navigation.
  std::span<WidgetId> ids(inline_ids.data(), std::min(count, kInlineIds));
  if (count > kInlineIds) {
    heap_ids.assign(count, 0);
    ids = heap_ids;
  }
  cache.segment_rects.resize(count, {0, 0, 0, 0});

  bool changed = false;
  for (std::size_t k = 0; k < count; ++k) {
    // Segment ids derive from the index, not the label, so renaming an item keeps its focus and
    // press state.
    IdScope seg_scope(ctx, static_cast<std::uint64_t>(k));
    // The selection is read before this segment's click is handled. A clicked segment therefore
    // keeps its unselected look for this frame, and the pill starts toward it on the next call.
    const std::size_t sel = selected;
    const bool dis = segment_disabled(o, disabled, k);
    std::optional<welmo_theme::icons::IconId> icon;
    if (o.icons && k < o.icons->size()) {
      const auto c = static_cast<std::uint8_t>((*o.icons)[k]);
      if (c != kSegmentNoIcon) icon = static_cast<welmo_theme::icons::IconId>(c);
    }
    const float a_k = icon ? icon_size + 5 : 0.0f;
    const float lw = k < cache.label_widths.size() ? cache.label_widths[k] : 0.0f;
    welmo_core::context::LeafOptions lo;
    lo.style.width = shared_width ? SizeSpec::fill(1) : SizeSpec::automatic();
    lo.style.height = SizeSpec::px(seg_h);
    lo.style.padding = {a_k + pad / 2, 2, pad / 2, 2};
    // With a shared width each segment must hold the widest label: a label of 40 with padding 13
    // needs 40 + 26 + 4 = 70, plus any icon space. Otherwise only the segment's own label counts.
    lo.style.min_width = shared_width ? a_k + std::fmax(cache.widest_label + 2 * pad + 4, 48.0f)
                                      : std::fmax(lw + pad + a_k + 4, a_k + 32);
    lo.style.min_height = 0;
    lo.style.align_self = welmo_layout::style::Align::Center;
    lo.font_size = font;
    lo.interactive = dis ? 0 : 1;
    lo.focusable = dis ? 0 : 1;
    lo.disabled = dis ? 1 : 0;
    lo.kind = WidgetKind::Button;
    const Response rr = ctx.add_leaf(std::nullopt, items[k], lo, measurer);
    oslayer::invariant::check(k < ids.size() && k < cache.segment_rects.size(), "segment index within its lists",
                              where);
    ids[k] = rr.id;
    const auto& vr = rr.rect;
    const bool vr_ok = finite_positive(vr);
    // Rectangles are stored relative to the container's previous visible rectangle, and the pill
    // code adds the container origin back. Without a usable rectangle the old entry stays.
    if (have_rect && vr_ok) cache.segment_rects[k] = {vr[0] - base[0], vr[1] - base[1], vr[2], vr[3]};
    if (rr.node >= ctx.nodes.size()) continue;

    if (auto* st = ctx.style_mut(rr.node)) st->mode_bytes[2] = k == sel ? 1 : 0;
    {
      auto& n = ctx.nodes[rr.node];
      n.paint_flags = (rr.hovered && !dis) ? (n.paint_flags | kNodeHoverGlow) : (n.paint_flags & ~kNodeHoverGlow);
    }
    if (rr.clicked && !dis) {
      auto& ph = ctx.state_map.get_or_default<PressHighlightState>(rr.id, kPressHighlightKey);
      // The offset runs from -0.9 to 0.9 across the box, with 0 at the centre. In a box starting
      // at 100 and 80 wide, a pointer at 160 gives (160 - 140) / 40 = 0.5. A click with the
      // pointer outside the box keeps the centre.
      ph.offset = {0, 0};
      const auto& lb = rr.layout_box;
      const float px = ctx.input.pointer_pos.x * s;
      const float py = ctx.input.pointer_pos.y * s;
      if (lb[2] > 1 && lb[3] > 1 && lb[0] <= px && px < lb[0] + lb[2] && lb[1] <= py && py < lb[1] + lb[3]) {
        ph.offset = {clampf((px - (lb[0] + lb[2] / 2)) / (lb[2] / 2), -0.9f, 0.9f),
                     clampf((py - (lb[1] + lb[3] / 2)) / (lb[3] / 2), -0.9f, 0.9f)};
      }
      ph.flash = std::fmax(ph.flash, 0.065f);
      ph.level = 0.72f;
      ph.sticky = 1;
      ph.active = 1;
    }
    if (!dis && vr_ok) {
      press_highlight(ctx, theme, rr.id, rr.node, vr, vr, {vr[3] / 2, vr[3] / 2, vr[3] / 2, vr[3] / 2},
                      theme.accent_glacial, false, false, rr, 0);
    }
    if (k != sel && rr.clicked && !dis) {
      selected = k;
      changed = true;
      // The position spring gets a push toward the clicked place, compared in visual order so that
      // it also points the right way in a reversed row. Key moves get no push.
      const float kick = static_cast<float>(pill_index(k)) > pos ? 1.4f : -1.4f;
      springs.add_velocity(cid, kPosChannel, kick, snappy.omega0, snappy.zeta);
    }
    ctx.set_node_text_style(rr.node, k == sel ? 2 : 0, font, -0.005f, 0, measurer);
    const std::uint32_t ink = dis                                           ? theme.ink_disabled
                              : (k == sel || rr.hovered || rr.has_focus) ? theme.ink_primary
                                                                           : theme.ink_secondary;
    {
      auto& n = ctx.nodes[rr.node];
      n.cursor = dis ? control::kCursorNotAllowed : control::kCursorPointer;
      n.text_colour = ink;
      // Stands in for the pill while measured mode has no rectangle to paint it from, as on the
      // first frame.
      if (measured_mode && k == sel && !measured_painted) {
        const auto& gs = theme.glass_surface_3;
        n.fill_colour = gs.fill_top;
        n.border_colour = rr.has_focus ? theme.accent_glacial : gs.rim_zenith;
        n.border_width = 1.0f;
        n.paint_flags |= kNodeFill;
        if (auto* st = ctx.style_mut(rr.node)) {
          st->gradient_enabled = 1;
          st->gradient_colour = gs.fill_bottom;
          st->gradient_angle = kHalfPi;
          st->third_colour = gs.rim_nadir;
          st->corner_radii = {r, r, r, r};
        }
      } else {
        n.fill_colour = 0;
        n.border_colour = 0;
        n.border_width = 0;
        if (auto* st = ctx.style_mut(rr.node)) st->corner_radii = {r, r, r, r};
      }
    }
    if (icon && vr_ok) {
      const float is = icon_size * s;
      // The icon starts at half the padding, and the leaf's left padding of a_k + pad / 2 keeps
      // the label clear of it by 5 units.
      const welmo_theme::icons::IconRect ir{vr[0] + s * pad / 2, vr[1] + (vr[3] - is) / 2, is, is};
      const auto icmds = welmo_theme::icons::paint_icon(*icon, ir, ir, ink, s, welmo_theme::icons::IconWeight::Regular);
      ctx.paint(rr.node, icmds.view());
    }
    focus_emphasis(ctx, theme, rr.id, rr.node, vr, r, !dis && rr.has_focus);
  }

  // The entry is looked up again because the loop may have moved it. A return added between the
  // move out and this line would lose the cached widths and rectangles.
  ctx.state_map.get_or_default<SegmentedLayoutCache>(cid, kSegmentedCacheKey) = std::move(cache);

  if (!disabled) {
    const auto [moved, m] = segmented_key_navigation(ctx, ids, o.axis, reversed_row, disabled, o);
    // Focus may have moved even when the index equals the selection, but only a different index
    // counts as a change.
    if (moved && m != selected) {
      selected = m;
      changed = true;
    }
  }
  return changed;
}

}  // namespace welmo_widgets::basic
