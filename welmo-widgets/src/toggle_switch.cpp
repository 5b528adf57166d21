/*
 * Runs and paints an animated on/off switch that reacts to clicks, activation keys, drags and
 * flicks. Each call adds the control's leaf, turns the input into at most one flip of the caller's
 * value, then moves the springs toward the new value and draws the track, icons, shadow and knob
 * from them. Drag state and the last knob progress live in the state map under the widget id, and
 * the springs are keyed by the same id plus a channel. Input has to be settled before the node is
 * styled and the springs are moved, because both read the value.
 */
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
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/kinetic.hpp"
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

struct TrackSize {
  float width, height, knob, font, row;
};
// Rows run from the smallest size to the largest, in the field order of TrackSize. Lengths are
// unscaled and get multiplied by the context's scale when painting.
constexpr std::array<TrackSize, 4> kTrackSizes{
    {{28, 16, 12, 10.5f, 22}, {34, 19, 15, 11.5f, 24}, {42, 22, 18, 13, 26}, {50, 26, 22, 14, 30}}};

// Springs are told apart by widget id and channel, so these numbers must stay distinct.
constexpr std::uint32_t kKnobChannel = 0;
constexpr std::uint32_t kTrackHoverChannel = 2;
constexpr std::uint32_t kGlowChannel = 3;
constexpr std::uint32_t kStretchChannel = 4;


}  // namespace

// One byte per field: a trailing control of size 2 with the other flags off packs to 0x02000100.
std::uint32_t SwitchOptions::packed() const noexcept {
  return std::uint32_t{disabled} | (std::uint32_t{trailing_control} << 8) | (std::uint32_t{track_icons} << 16) |
         (std::uint32_t{size} << 24);
}

// Any nonzero byte reads as true. The size is taken as it is; toggle_switch caps it at the last
// table row.
SwitchOptions SwitchOptions::from_packed(std::uint32_t bits) noexcept {
  SwitchOptions o;
  o.disabled = (bits & 0xFF) != 0;
  o.trailing_control = ((bits >> 8) & 0xFF) != 0;
  o.track_icons = ((bits >> 16) & 0xFF) != 0;
  o.size = static_cast<std::uint8_t>(bits >> 24);
  return o;
}

Response toggle_switch(Response& out, Context& ctx, const ThemeTokens& theme, std::string_view label, bool& value,
                       SwitchOptions o, welmo_layout::text_sizer::TextSizer& measurer) {
  const bool disabled = o.disabled || control::scope_disabled(ctx);
  const bool inert = control::scope_inert(ctx);
  const bool changeable = !disabled && !inert;
  const bool rtl = control::root_rtl(ctx);
  // Right-to-left layout swaps the sides, so the track sits at the right edge when exactly one of
  // the two flags is set.
  const bool at_end = rtl != o.trailing_control;
  const float opacity = disabled ? theme.disabled_opacity : 1.0f;
  const bool light = (static_cast<std::uint8_t>(theme.variant) & 1) != 0;
  const TrackSize& sz = kTrackSizes[std::min<std::size_t>(o.size, 3)];

  Response r = control::add_control_leaf(ctx, label, {sz.width + 8, sz.row, sz.font}, at_end, disabled,
                                         welmo_core::context::WidgetKind::Toggle, measurer);
  const WidgetId id = r.id;
  const bool key = !disabled && r.has_focus && control::activation_key(ctx);

  auto& springs = ctx.springs;
  const SpringParams snappy = spring_params(theme, SpringKind::Snappy);
  const SpringParams micro = spring_params(theme, SpringKind::Micro);
  const SpringParams glow_p = control::fixed_spring(theme, 26.0f, 0.96f);
  const SpringParams stretch_p = control::fixed_spring(theme, 16.0f, 0.6f);

  // This is a working copy. Changes to it last beyond this call only through the write-back after
  // the progress update below.
  SwitchDragState st{};
  if (const SwitchDragState* kept = ctx.state_map.get<SwitchDragState>(id, kSwitchDragKey)) st = *kept;
  // Every flip goes through here so that the value, the activated flag and the spring kicks stay
  // in step. The knob's kick points toward its new side.
  const auto flip_to = [&](bool on) {
    value = on;
    r.activated = true;
    springs.add_velocity(id, kKnobChannel, on ? 2.5f : -2.5f, snappy.omega0, snappy.zeta);
    springs.add_velocity(id, kGlowChannel, 10.0f, glow_p.omega0, glow_p.zeta);
  };
  const float x = ctx.input.pointer_pos.x;
  if (changeable && r.pressed) {
    bool drag_flip = false;
    // The first pressed frame only records the starting point, since there is no earlier position
    // to measure a speed from.
    if (st.dragging == 0) {
      st.drag_start_x = st.last_pointer_x = x;
      st.pointer_velocity = 0;
      st.dragging = 1;
      st.flipped_by_drag = 0;
    } else {
      const float dt = kinetic::clamp_dt(ctx.last_dt);
      // The speed is smoothed over frames: a new sample of 300 after a kept speed of 100 gives 165
      // + 45 = 210.
      st.pointer_velocity = (x - st.last_pointer_x) / dt * 0.55f + st.pointer_velocity * 0.45f;
      st.last_pointer_x = x;
      // Distance counts from the press, not from the last flip, so undoing a drag flip means going
      // back past the start by the full threshold. The sign is mirrored for right-to-left so that
      // positive means toward on.
      float dx = x - st.drag_start_x;
      if (rtl) dx = -dx;
      // The threshold is in pointer units, the same at every DPI scale.
      if (std::fabs(dx) >= kSwitchDragShare * sz.width && (dx > 0) != value) {
        st.flipped_by_drag = 1;
        drag_flip = true;
        flip_to(dx > 0);
      }
    }
    // A drag flip in this frame wins over a click or key, which would otherwise turn the value
    // straight back.
    if (!drag_flip && (key || r.clicked)) flip_to(!value);
  } else {
    float vel = rtl ? -st.pointer_velocity : st.pointer_velocity;
    if (!std::isfinite(vel)) vel = 0;
    // Without a drag flip, a release fast enough and toward the other state counts as a flick.
    // This branch skips the click handling below, so the same release cannot flip twice.
    if (changeable && st.dragging != 0 && st.flipped_by_drag == 0 && std::fabs(vel) > kSwitchFlickSpeed &&
        (vel > 0) != value) {
      st.dragging = st.flipped_by_drag = 0;
      st.pointer_velocity = 0;
      flip_to(vel > 0);
    } else {
      // Read before the reset: the click that ends a drag which already flipped the value must not
      // flip it again, unless an activation key is also down to ask for it.
      const bool had_drag_flip = st.flipped_by_drag != 0;
      st.dragging = st.flipped_by_drag = 0;
      st.pointer_velocity = 0;
      if (r.clicked) {
        if (changeable && (!had_drag_flip || key)) flip_to(!value);
      } else if (changeable && key) {
        flip_to(!value);
      }
    }
  }

  control::style_control_node(ctx, r, value, sz.font, disabled, inert, scale_alpha(theme.ink_primary, opacity), measurer);

  const float target = value ? 1.0f : 0.0f;
  const float p_raw = springs.animate(id, kKnobChannel, target, snappy.omega0, snappy.zeta);
  // The raw progress may overshoot its target, which feeds the speed and stretch; colours and knob
  // position use the clamped one.
  const float p = clampf(p_raw, 0.0f, 1.0f);
  float speed = 0;
  if (st.has_last_progress != 0) {
    // Speed becomes extra knob width: a step of 0.05 in one frame gives 2.1 units, and the painter
    // stops at 5.
    speed = std::fabs(p_raw - st.last_progress) * 60.0f * 0.7f;
  } else {
    st.has_last_progress = 1;
  }
  st.last_progress = p_raw;
  // Keep this after the last change to the working copy, or the next frame loses it.
  ctx.state_map.get_or_default<SwitchDragState>(id, kSwitchDragKey) = st;

  // With reduced motion only a press stretches the knob; otherwise it also stays stretched while
  // travelling.
  const bool stretch_on = theme.reduced_motion ? (!disabled && r.pressed)
                                               : (!disabled && (r.pressed || std::fabs(p_raw - target) > 0.08f));
  const float stretch = springs.animate(id, kStretchChannel, stretch_on ? 1.0f : 0.0f, stretch_p.omega0, stretch_p.zeta);
  const float hover = springs.animate(id, kTrackHoverChannel, !disabled && (r.hovered || r.has_focus) ? 1.0f : 0.0f,
                                      micro.omega0, micro.zeta);
  const float glow = springs.animate(id, kGlowChannel, !disabled && r.has_focus ? 0.45f : 0.0f, glow_p.omega0,
                                     glow_p.zeta);
  for (const std::uint32_t ch : {kKnobChannel, kTrackHoverChannel, kGlowChannel, kStretchChannel}) {
    // Asks for another frame until all four springs have come to rest.
    if (!springs.is_settled(id, ch).settled) ctx.repaint_requested = 1;
  }

  const auto& v = r.rect;
  if (welmo_core::display_list::usable(v) && r.node < ctx.nodes.size()) {
    const float s = ctx.scale;
    const float tw = std::round(sz.width * s);
    const float th = std::round(sz.height * s);
    const float tx = at_end ? v[0] + v[2] - tw - 2 * s : v[0] + 2 * s;
    const float ty = v[1] + (v[3] - th) / 2;
    const float kd = std::round(sz.knob * s);
    // The resting knob is wider than its nominal size but leaves room to travel. For size 2 at
    // scale 1 it is 25 wide in a 42 wide track.
    const float km = std::fmin(std::round(1.38f * sz.knob * s), tw - 6 * s);
    const float sigma_s = clampf(stretch, 0.0f, 1.25f);
    const float bs = std::fmin(sigma_s, 1.0f);
    // The hover growth of 5% fades out as the press stretch takes over.
    const float f = 1 + 0.05f * hover * (1 - bs);
    const float kh = std::round((0.28f * sigma_s + f) * kd);
    const float mv = theme.reduced_motion ? 0.0f : std::fmin(speed, 5.0f);
    const float kw = std::round(mv * s + (0.34f * sigma_s + f) * km);
    const float travel = rtl ? 1 - p : p;
    // The centre moves over what the knob leaves free: in that same example 42 - 25 - 4 = 13
    // units, from tx + 14.5 when off to tx + 27.5 when on in left-to-right layout.
    const float cx = tx + 2 * s + km / 2 + travel * std::fmax(tw - km - 4 * s, 0.0f);
    const float kx = cx - kw / 2;
    const float ky = ty + (th - kh) / 2;
    const welmo_math::cmd_buf::ClipRect clip{v[0], v[1], v[0] + v[2], v[1] + v[3]};
    welmo_math::cmd_buf::ClipRect knob_clip = clip;
    // A stretched knob can be taller than the track, and its shadow reaches further still, so both
    // are clipped to the viewport instead of the row.
    if (sigma_s > 0.02f) {
      knob_clip = {0, 0, std::fmax(std::round(ctx.viewport[0] * s), 1.0f), std::fmax(std::round(ctx.viewport[1] * s), 1.0f)};
    }
    // Ten slots are enough because the icons stop at eight and the shadow and knob take one each.
    // Commands go in from back to front.
    welmo_math::cmd_buf::CmdBuf<10> cmds;

    if (const float g = clampf(glow, 0.0f, 1.0f); g > 0.04f) {
      const float e = std::round(3.5f * s);
      const std::uint32_t c = scale_alpha(theme.accent_glacial, std::fmin(1.0f, 0.45f * g));
      cmds.push(welmo_math::cmd_buf::glow_cmd({tx - e, ty - e, tx + tw + e, ty + th + e}, clip, (th + 2 * e) / 2, c, c, 0, 0.0f));
    }

    std::uint32_t rim = theme.accent_glacial;
    // A focused, enabled switch keeps the full accent rim. Otherwise the rim blends from a faint
    // neutral to the accent at three quarters of its alpha, following the progress.
    if (!(r.has_focus && !disabled)) {
      const std::uint32_t a = theme.accent_glacial >> 24;
      const std::uint32_t on = (theme.accent_glacial & 0x00FFFFFFu) | (((a * 192 + 128) >> 8) << 24);
      // The hover spring may overshoot, so the alpha is clamped before it is shifted into the top
      // byte.
      const auto off_a = static_cast<std::uint32_t>(clampf(std::round(30 * hover + (light ? 42.0f : 26.0f)), 0, 255));
      const std::uint32_t off = (light ? 0x2A170Fu : 0xFFFFFFu) | (off_a << 24);
      rim = scale_alpha(blend(off, on, p), opacity);
    }
    const float tr = th / 2;
    DrawCmd track = welmo_math::cmd_buf::rounded_rect_cmd(
        {tx, ty, tx + tw, ty + th}, clip, {tr, tr, tr, tr},
        scale_alpha(welmo_math::color::lerp_rgba(theme.bg_well_recessed, mix_rgba8(theme.accent_glacial, 0xFF000000u, 20), p),
                    opacity),
        scale_alpha(welmo_math::color::lerp_rgba(theme.bg_well_recessed, mix_rgba8(theme.accent_glacial, 0xFFFFFFFFu, 36), p),
                    opacity),
        rim, 0.0f);
    track.flags = 0xC1;
    track.extra[0] = s;
    track.extra[1] = kHalfPi;
    track.extra[2] = as_float(scale_alpha(0x10FFFFFFu, opacity));
    cmds.push(track);

    if (o.track_icons) {
      // Icons scale with the current knob height but not below 5. Check lies on the side the knob
      // leaves when on, Close on the side it leaves when off, and both show during the middle of
      // the travel.
      const float q = std::fmax(0.62f * kh, 5.0f);
      const auto icon = [&](welmo_theme::icons::IconId which, float vis, bool at_left, std::uint32_t colour) {
        const float e = q * clampf(0.45f * vis + 0.55f, 0.4f, 1.05f);
        const float ix = at_left ? tx + 4 * s : tx + tw - 4 * s - e;
        const auto cmds_icon = welmo_theme::icons::paint_icon(which, {ix, ty + (th - e) / 2, e, e},
                                                              {v[0], v[1], v[2], v[3]}, colour, s,
                                                              welmo_theme::icons::IconWeight::Regular);
        for (const DrawCmd& c : cmds_icon) {
          if (cmds.size() >= 8) break;  // room stays for the knob's two commands
          cmds.push(c);
        }
      };
      if (p > 0.15f) icon(welmo_theme::icons::IconId::Check, p, !rtl, scale_alpha(0xFFFFFFFFu, 0.9f * p * opacity));
      if (p < 0.85f) {
        icon(welmo_theme::icons::IconId::Close, 1 - p, rtl, scale_alpha(theme.ink_muted, 0.75f * (1 - p) * opacity));
      }
    }

    float sigma = std::fmax((2.4f * bs + 2.2f) * s, 0.5f);
    if (!std::isfinite(sigma)) sigma = 0.5f;
    const float oy = (1.8f * bs + 1.5f) * s;
    // The bounds reach three sigma beyond the knob: at rest and scale 1, sigma is 2.2 and the
    // margin 7.
    const float e = std::ceil(3 * sigma);
    DrawCmd shadow{};
    // If the geometry is unusable, the shadow keeps zero bounds and draws no stray shape.
    if (kh > 0 && kw > 0 && std::isfinite(kx) && std::isfinite(ky) && std::isfinite(oy)) {
      shadow.bounds[0] = kx - e;
      shadow.bounds[1] = ky + oy - e;
      shadow.bounds[2] = shadow.bounds[0] + std::fmax(kw + 2 * e, 0.0f);
      shadow.bounds[3] = shadow.bounds[1] + std::fmax(kh + 2 * e, 0.0f);
      for (int i = 0; i < 4; ++i) shadow.shape[i] = kh / 2;
      shadow.colour = scale_alpha(light ? 0x34000000u : 0x87000000u, opacity);
      shadow.extra[0] = kw / 2;
      shadow.extra[1] = kh / 2;
      shadow.extra[2] = sigma;
      shadow.extra[3] = 1.0f;
    }
    for (int i = 0; i < 4; ++i) shadow.clip[i] = knob_clip[static_cast<std::size_t>(i)];
    shadow.flags = welmo_math::draw_cmd::ShadeMode::kShadow;
    cmds.push(shadow);

    const bool glass = theme.enable_frosted_backdrop && theme.enable_liquid_glass && !theme.reduced_transparency &&
                       bs > 0.08f;
    const std::uint32_t rest = light ? 0xFFFFFFFFu : 0xFFF6F0ECu;
    // On glass the body thins out as the stretch grows: at half stretch it keeps 0.275 of its
    // opacity, and 0.03 is the floor.
    const std::uint32_t body = scale_alpha(blend(rest, 0xFFFFFFFFu, std::fmax(std::fmax(p, 0.6f * hover), 0.9f * bs)),
                                           opacity * (glass ? clampf(1 - 1.45f * bs, 0.03f, 1.0f) : 1.0f));
    const float kr = kh / 2;
    DrawCmd knob = welmo_math::cmd_buf::rounded_rect_cmd({kx, ky, kx + kw, ky + kh}, knob_clip, {kr, kr, kr, kr}, body,
                                                blend(body, 0xFFECE2DCu, 0.14f * (1 - bs)),
                                                scale_alpha(glass ? 0xEBFFFFFFu : 0xFFFFFFFFu, opacity), 0.0f);
    knob.flags = glass ? (0x141004C1u | (r.pressed ? 0x20000000u : 0u)) : 0xC1u;
    knob.extra[0] = (0.35f * bs + 0.9f) * s;
    knob.extra[1] = kHalfPi;
    knob.extra[2] = as_float(scale_alpha(glass ? 0x5FFFFFFFu : 0x1CFFFFFFu, opacity));
    knob.extra[3] = 1.0f;
    cmds.push(knob);
    ctx.paint(r.node, cmds.view());
  }

  focus_emphasis(ctx, theme, id, r.node, v, sz.height / 2, !disabled && r.has_focus);
  out = r;
  return r;
}

}  // namespace welmo_widgets::basic
