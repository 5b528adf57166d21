/*
 * Lays out a checkbox, toggles the caller's value and paints box, mark and optional lens.
 * checkbox() adds a control leaf, decides the new state from click or key, then animates five
 * springs stored under the widget id. Painting uses the new state at once, but the caller's value
 * is written at the end. The last invalid flag is kept in the state map so that a change can be
 * noticed in a later frame.
 */
#include "welmo-widgets/basic/checkbox.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "control.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::basic {
namespace {

using welmo_core::context::Response;
using welmo_math::scalar::clampf;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::color::mix_rgba8;
using welmo_math::color::scale_alpha;
using control::as_float;
using control::blend;
using welmo_math::scalar::kHalfPi;

// Sizes in logical pixels; painting multiplies the edge by the context scale.
struct BoxSize {
  float edge, font, row;
};
constexpr std::array<BoxSize, 4> kBoxSizes{{{12, 10.5f, 20}, {14, 11.5f, 22}, {16, 13, 24}, {18, 14, 28}}};

// Each spring of a checkbox shares the widget id, so the channel numbers must differ or two
// motions would overwrite each other.
constexpr std::uint32_t kCheckChannel = 0;
constexpr std::uint32_t kHoverChannel = 1;
constexpr std::uint32_t kPopChannel = 2;
constexpr std::uint32_t kPressChannel = 3;
constexpr std::uint32_t kShakeChannel = 4;

std::uint32_t darken(std::uint32_t c, std::uint32_t k) { return mix_rgba8(c, 0xFF000000u, k); }

}  // namespace

// Gives each flag a byte of its own and puts size in bits 32 to 39. Disabled with size 2 packs to
// 0x200000001. The operands are widened to 64 bits first, since a shift by 32 needs the room.
std::uint64_t CheckboxOptions::packed() const noexcept {
  return std::uint64_t{disabled} | (std::uint64_t{invalid} << 8) | (std::uint64_t{trailing_control} << 16) |
         (std::uint64_t{glass_lens} << 24) | (std::uint64_t{size} << 32);
}

// Reads the layout written by packed(). Any non-zero byte counts as true, and bits above 39 are
// ignored.
CheckboxOptions CheckboxOptions::from_packed(std::uint64_t bits) noexcept {
  CheckboxOptions o;
  o.disabled = (bits & 0xFF) != 0;
  o.invalid = ((bits >> 8) & 0xFF) != 0;
  o.trailing_control = ((bits >> 16) & 0xFF) != 0;
  o.glass_lens = ((bits >> 24) & 0xFF) != 0;
  o.size = static_cast<std::uint8_t>((bits >> 32) & 0xFF);
  return o;
}

Response checkbox(Response& out, Context& ctx, const ThemeTokens& theme, std::string_view label, bool& value,
                  CheckboxOptions o, welmo_layout::text_sizer::TextSizer& measurer) {
  const bool disabled = o.disabled || control::scope_disabled(ctx);
  const bool inert = control::scope_inert(ctx);
  // An inert scope blocks the change just as disabled does, but leaves the opacity at 1.
  const bool changeable = !disabled && !inert;
  // The box moves to the right edge when exactly one of right-to-left layout and trailing_control
  // holds; with both, they cancel out.
  const bool at_end = control::root_rtl(ctx) != o.trailing_control;
  const float opacity = disabled ? theme.disabled_opacity : 1.0f;
  const BoxSize& sz = kBoxSizes[std::min<std::size_t>(o.size, 3)];

  Response r = control::add_control_leaf(ctx, label, {sz.edge + 10, sz.row, sz.font}, at_end, disabled,
                                         welmo_core::context::WidgetKind::Checkbox, measurer);
  const WidgetId id = r.id;

  const bool key = !disabled && r.has_focus && control::activation_key(ctx);
  bool checked = value;
  auto& springs = ctx.springs;
  const SpringParams check = control::fixed_spring(theme, 30.0f, 0.94f);
  const SpringParams pop = control::fixed_spring(theme, 26.0f, 0.96f);
  const SpringParams snappy = spring_params(theme, SpringKind::Snappy);
  const SpringParams micro = spring_params(theme, SpringKind::Micro);
  if (changeable && (key || r.clicked)) {
    checked = !value;
    r.activated = true;
    // The kick is given only when checking, so unchecking settles without glow or bounce.
    if (checked) {
      springs.add_velocity(id, kCheckChannel, 5.5f, check.omega0, check.zeta);
      springs.add_velocity(id, kPopChannel, 10.0f, pop.omega0, pop.zeta);
    }
  }

  const bool* was_invalid = ctx.state_map.get<bool>(id, kCheckboxInvalidKey);
  const bool previous_invalid = was_invalid != nullptr && *was_invalid;
  // Shakes when the box first becomes invalid and again at each attempt to toggle it while
  // invalid. Without the stored flag it would be kicked in every frame.
  if (o.invalid && (key || r.clicked || !previous_invalid)) {
    springs.add_velocity(id, kShakeChannel, 48.0f, snappy.omega0, snappy.zeta);
  }
  // Written only on a change, so a checkbox that has always been valid gets no entry.
  if (previous_invalid != o.invalid) ctx.state_map.get_or_default<bool>(id, kCheckboxInvalidKey) = o.invalid;

  control::style_control_node(ctx, r, checked, sz.font, disabled, inert, scale_alpha(theme.ink_primary, opacity), measurer);

  const SpringParams cp = checked ? check : snappy;
  // The raw value is kept beside the clamped one because the overshoot above 1 later enlarges the
  // mark.
  const float p_raw = springs.animate(id, kCheckChannel, checked ? 1.0f : 0.0f, cp.omega0, cp.zeta);
  const float p = clampf(p_raw, 0.0f, 1.0f);
  const float hover = springs.animate(id, kHoverChannel, !disabled && (r.hovered || r.has_focus) ? 1.0f : 0.0f,
                                      micro.omega0, micro.zeta);
  const float pop_v = springs.animate(id, kPopChannel, 0.0f, pop.omega0, pop.zeta);
  const float press = clampf(springs.animate(id, kPressChannel, !disabled && r.pressed ? 1.0f : 0.0f, micro.omega0,
                                             micro.zeta),
                             0.0f, 1.0f);
  const float shake_raw = springs.animate(id, kShakeChannel, 0.0f, snappy.omega0, snappy.zeta);
  // The spring still runs under reduced motion, so it settles normally; only the sideways offset
  // is suppressed.
  const float shake = theme.reduced_motion ? 0.0f : clampf(shake_raw, -8.0f, 8.0f);
  for (const std::uint32_t ch : {kCheckChannel, kHoverChannel, kPopChannel, kPressChannel, kShakeChannel}) {
    if (!springs.is_settled(id, ch).settled) ctx.repaint_requested = 1;
  }

  const auto& v = r.rect;
  if (welmo_core::display_list::usable(v) && r.node < ctx.nodes.size()) {
    const float s = ctx.scale;
    // Press shrinks the box by up to 6%: an edge of 16 at scale 1 gives 15.04, rounded to 15.
    // Rounding to whole device pixels keeps the edges crisp.
    const float b = std::fmax(std::round(sz.edge * s * std::fmax(0.9f, 1 - 0.06f * press)), 4.0f);
    const float bx = (at_end ? v[0] + v[2] - b - 2 * s : v[0] + 2 * s) + shake * s;
    const float by = v[1] + (v[3] - b) / 2;
    const welmo_math::cmd_buf::ClipRect clip{v[0], v[1], v[0] + v[2], v[1] + v[3]};
    welmo_math::cmd_buf::CmdBuf<8> cmds;

    if (const float g = clampf(pop_v, 0.0f, 1.0f); g > 0.04f) {
      // The glow spreads as it fades: at scale 1 it reaches 2 pixels out at full strength and 3 at
      // half strength.
      const float e = std::round((1 - 0.3f * g) * 3.5f * s);
      const std::uint32_t c = scale_alpha(theme.accent_glacial, std::fmin(1.0f, 0.55f * g));
      cmds.push(welmo_math::cmd_buf::glow_cmd({bx - e, by - e, bx + b + e, by + b + e}, clip, 7.5f * s, c, c, 0, 0.0f));
    }

    const std::uint32_t base =
        o.invalid ? theme.crimson.dot : blend(theme.border_hairline, theme.accent_glacial, 0.65f * hover);
    const std::uint32_t rim = r.has_focus && !disabled ? theme.accent_glacial
                                                       : scale_alpha(blend(base, 0x76FFFFFFu, p), opacity);
    const float rr = 4.5f * s;
    DrawCmd box = welmo_math::cmd_buf::rounded_rect_cmd({bx, by, bx + b, by + b}, clip, {rr, rr, rr, rr}, 0, 0, rim, 0.0f);
    box.extra[0] = s;
    // Below this threshold the box is drawn as an empty well without a mark. Both parts use the
    // same limit, so a mark does not appear on an empty well.
    if (p > 0.08f) {
      box.colour = scale_alpha(welmo_math::color::lerp_rgba(theme.bg_well_recessed, theme.accent_glacial, p), opacity);
      box.colour2 = scale_alpha(
          welmo_math::color::lerp_rgba(theme.bg_well_recessed, darken(theme.accent_glacial, 36), p), opacity);
      box.flags = 0xD1;
      box.extra[1] = kHalfPi;
      box.extra[2] = as_float(0x28000000u);
    } else {
      box.colour = box.colour2 = scale_alpha(theme.bg_well_recessed, opacity);
      box.flags = 0x110;
      box.extra[1] = 0;
      box.extra[2] = as_float(theme.rim_well_inner_dark);
    }
    cmds.push(box);

    if (p > 0.08f) {
      const std::uint32_t mark = scale_alpha(0xFFFFFFFFu, p * opacity);
      // While the spring runs, the mark is drawn as two strokes. The first uses progress up to 0.4
      // and the second the rest, so at 0.7 the second is half drawn. Near the end, or with reduced
      // motion, the icon takes over.
      if (p < 0.96f && !theme.reduced_motion) {
        float sw = std::fmax(1.75f * s, 1.4f);
        if (!std::isfinite(sw) || !(sw > 0.5f)) sw = 0.5f;
        const auto at = [&](float u, float w) { return welmo_math::cmd_buf::LinePoint{bx + u * b, by + w * b}; };
        const auto a = at(0.22f, 0.52f), bp = at(0.43f, 0.72f), c = at(0.80f, 0.28f);
        const float t1 = std::fmin(1.0f, p / 0.4f);
        cmds.push(welmo_math::cmd_buf::line_cmd(a, {a.x + (bp.x - a.x) * t1, a.y + (bp.y - a.y) * t1}, clip, sw, mark));
        if (p > 0.4f) {
          const float t2 = clampf((p - 0.4f) / 0.6f, 0.0f, 1.0f);
          cmds.push(welmo_math::cmd_buf::line_cmd(bp, {bp.x + (c.x - bp.x) * t2, bp.y + (c.y - bp.y) * t2}, clip, sw, mark));
        }
      } else {
        // The mark swells while the check spring overshoots.
        const float d = clampf(std::fmax(p_raw - 1, 0.0f) * (-1.6f * s) + (1 - p) * 2.5f * s, -1.5f * s, 3 * s);
        welmo_theme::icons::IconRect ir{bx, by, b, b};
        if (std::fabs(d) > 0.1f) ir = {bx + d, by + d, std::fmax(b - 2 * d, 4.0f), std::fmax(b - 2 * d, 4.0f)};
        const auto icon = welmo_theme::icons::paint_icon(welmo_theme::icons::IconId::Check, ir,
                                                         {v[0], v[1], v[2], v[3]}, mark, s,
                                                         welmo_theme::icons::IconWeight::Regular);
        for (const DrawCmd& c : icon) cmds.push(c);
      }
    }

    // The lens is pushed last to lie over box and mark, and only if the buffer of 8 still has a
    // free slot.
    if (o.glass_lens && theme.enable_liquid_glass && theme.enable_frosted_backdrop && !theme.reduced_transparency &&
        cmds.size() < 8) {
      const float m = 1.2f + 0.05f * press + 0.02f * hover;
      // The lens stays at least one logical pixel larger than the box on each side, even when
      // rounding would make it smaller.
      const float l = std::fmax(std::round(m * b), 2 * s + b);
      const float cx = bx + b / 2, cy = by + b / 2;
      const float lr = std::fmin(m * 5.5f * s, 0.42f * l);
      const float e = 8 * s;
      const auto a1 = static_cast<std::uint32_t>(clampf(std::round((4 * hover + 10) * opacity), 0.0f, 255.0f));
      DrawCmd lens = welmo_math::cmd_buf::rounded_rect_cmd({cx - l / 2, cy - l / 2, cx + l / 2, cy + l / 2},
                                                  {clip[0] - e, clip[1] - e, clip[2] + e, clip[3] + e},
                                                  {lr, lr, lr, lr}, 0x00FFFFFFu | (a1 << 24),
                                                  0x00FFF0E6u | ((a1 >= 2 ? a1 - 2 : 0) << 24),
                                                  scale_alpha(0xE8FFFFFFu, opacity), 0.0f);
      lens.flags = press > 0.06f ? 0x341004D1u : 0x141004D1u;
      lens.extra[0] = (0.25f * press + 0.95f) * s;
      lens.extra[1] = kHalfPi;
      lens.extra[2] = as_float(scale_alpha(0x5CFFFFFFu, opacity));
      lens.extra[3] = 1.0f;
      cmds.push(lens);
    }
    ctx.paint(r.node, cmds.view());
  }

  focus_emphasis(ctx, theme, id, r.node, v, 4.5f, !disabled && r.has_focus);
  // Written last, because the code above compares the old value with the new one and paints from
  // checked.
  if (r.activated) value = checked;
  out = r;
  return r;
}

}  // namespace welmo_widgets::basic
