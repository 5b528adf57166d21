/*
 * Runs a slider as a single call per frame: it adds a leaf, turns input into a new value, then
 * eases and paints the result. Numeric entry gets the first chance and can end the call early;
 * otherwise reset, pointer, wheel and keyboard are applied in that order, each working on the
 * value the one before it left. The mapping between track position and value comes from
 * slider_scale, for input and for drawing. What must survive between frames sits in the context's
 * springs and state map under the widget id. The drawing code changes none of this and works from
 * a snapshot of the eased numbers.
 */
#include "welmo-widgets/basic/slider.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include "control.hpp"
#include "welmo-core/accessibility.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/numeric_entry.hpp"
#include "welmo-widgets/basic/slider_scale.hpp"
#include "welmo-widgets/basic/value_label.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/text_input.hpp"

namespace welmo_widgets::basic::slider {
namespace {

namespace keys = welmo_core::keys;
namespace ss = welmo_widgets::basic::slider_scale;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::color::scale_alpha;
using welmo_math::scalar::clampf;
using welmo_theme::tokens::ThemeTokens;
using welmo_math::scalar::kHalfPi;

constexpr std::uint8_t kSelect = 19;
constexpr std::uint8_t kBack = 20;
// These channels keep the springs of one widget id apart. Two equal numbers would make two
// quantities pull on the same spring.
constexpr std::uint32_t kSizeChannel = 0;
constexpr std::uint32_t kHoverChannel = 1;
constexpr std::uint32_t kPressChannel = 2;
constexpr std::uint32_t kBubbleChannel = 3;
constexpr std::uint32_t kPositionChannel = 4;
constexpr std::uint32_t kSquashChannel = 5;

float clamp01(float x) noexcept { return clampf(x, 0.0f, 1.0f); }
// Carries a packed colour through a float slot bit for bit. A numeric conversion would round
// integers above 2^24 and so change the colour.
float bits_f(std::uint32_t c) noexcept { return std::bit_cast<float>(c); }

// NaN fails the finite tests and an empty box fails the size tests, so draw() can divide and
// position with these numbers without checking them again.
bool usable(const welmo_core::context::Box& r) noexcept {
  return std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]) && r[2] > 0 &&
         r[3] > 0;
}

// A command over (x, y, w, h) with equal radii.
DrawCmd shape(float x, float y, float w, float h, const welmo_math::cmd_buf::ClipRect& clip, float radius, std::uint32_t c1,
              std::uint32_t c2, std::uint32_t c3, std::uint32_t kind, std::array<float, 4> extra) noexcept {
  // Bounds are stored as two corners, not as a corner and a size: x = 10 with w = 30 gives 10 and
  // 40.
  DrawCmd c{};
  c.bounds[0] = x;
  c.bounds[1] = y;
  c.bounds[2] = x + w;
  c.bounds[3] = y + h;
  for (std::size_t i = 0; i < 4; ++i) {
    c.clip[i] = clip[i];
    c.shape[i] = radius;
    c.extra[i] = extra[i];
  }
  c.colour = c1;
  c.colour2 = c2;
  c.value3 = c3;
  c.flags = kind;
  return c;
}

// Replaces the top byte instead of scaling it, whatever alpha rgb had. Alpha must lie in 0..255,
// since higher bits are shifted out: 0xFFFFFF with 235 gives 0xEBFFFFFF.
std::uint32_t with_alpha(std::uint32_t rgb, std::uint32_t alpha) noexcept {
  return (rgb & 0x00FFFFFFu) | (alpha << 24);
}

// The numbers draw() needs for one frame. p and p_prev are the filled fraction now and at the last
// drawing, and c0 is the thumb's base size before the display scale. e rises with hover, focus or
// holding, k and squash with holding, and u fades the value bubble. Springs produce them, so
// draw() bounds those that must not leave their range.
struct Frame {
  bool disabled = false, held = false, hovered = false, focused = false, rtl = false, liquid = false;
  float p = 0, p_prev = 0, c0 = 14, e = 0, k = 0, u = 0, squash = 0, opacity = 1;
};

// Appends commands from back to front: track, fill, ticks, glow, shadow, thumb, bubble. Changing
// the order changes what covers what. Sizes written as constants are multiplied by the context
// scale, while r.rect is used as it comes.
void draw(Context& ctx, const ThemeTokens& theme, const Response& r, const Frame& f, float value,
          const SliderOptions& o, welmo_layout::text_sizer::TextSizer& measurer, const TextDrawer* drawer,
          value_label::SliderState* label_state, std::vector<DrawCmd>& out) {
  const auto& v = r.rect;
  const float X = v[0], Y = v[1], W = v[2], H = v[3];
  const float m = ctx.scale;
  const float op = f.opacity;
  const bool light = (static_cast<std::uint8_t>(theme.variant) & 1) != 0;
  // Track, fill and tick marks are cut at the widget's own box. Glow, shadow, thumb and bubble
  // reach beyond it and use the screen clip instead.
  const welmo_math::cmd_buf::ClipRect clip{X, Y, X + W, Y + H};
  // The lower limit of 1 keeps the screen clip from being empty when the viewport is zero.
  const float vw = std::fmax(std::round(ctx.viewport[0] * m), 1.0f);
  const float vh = std::fmax(std::round(ctx.viewport[1] * m), 1.0f);
  const welmo_math::cmd_buf::ClipRect screen{0, 0, vw, vh};

  const float t = std::fmax(std::round(6 * m), 4.0f);
  // Speed is the change of position between two drawn frames. A move of 0.1 gives 2.8 and a
  // stretch of 0.0896, so the thumb becomes about 9% longer and slightly thinner. The stretch
  // reaches its limit of 0.18 at a speed of 5.625.
  const float vel = clampf((f.p - f.p_prev) * 28, -6.0f, 6.0f);
  const float stretch = theme.reduced_motion ? 0.0f : std::fmin(0.18f, 0.032f * std::fabs(vel));
  // The same signal gets three ceilings. The thumb's size uses q and may swell past its held size
  // up to 1.2, while s stops at 1 because opacity, blur and colour mixing use it as a blend
  // weight.
  const float squash = std::fmin(1.25f, std::fmax(0.0f, f.squash));
  const float q = std::fmin(1.2f, squash);
  const float s = std::fmin(1.0f, q);
  const float g = clampf(o.thumb_scale, 0.6f, 1.45f);
  // At scale 1 and c0 = 14 the resting thumb is 23 by 14. Held with a squash of 1 and a thumb
  // scale of 1, it grows to 33 by 19.
  const float a = std::round(f.c0 * m);
  const float b = std::round(1.65f * f.c0 * m);
  const float along = std::round((1 + stretch) * b * (1 + 0.44f * q * g));
  const float cross = std::fmax(std::round((1 - 0.2f * stretch) * a * (1 + 0.36f * q * g)), 4.0f);
  // Right-to-left mirrors a horizontal slider only; a vertical one has its low end at the bottom
  // in either direction.
  const float pr = f.rtl && !o.vertical ? 1 - f.p : f.p;

  float tx = 0, ty = 0, tw = 0, th = 0, fx = 0, fy = 0, fw = 0, fh = 0, cx = 0, cy = 0, thw = 0, thh = 0;
  if (!o.vertical) {
    tx = X, ty = Y + (H - t) / 2, tw = W, th = t;
    fw = std::round(f.p * W), fh = t, fy = ty;
    fx = f.rtl ? X + W - fw : X;
    // The centre travels W - b, not W, so the resting thumb stays within the track at both ends.
    // With W = 180 and b = 23 it runs from 11.5 to 168.5. The fmax pins it in place when the track
    // is shorter than the thumb.
    cx = X + b / 2 + pr * std::fmax(W - b, 0.0f);
    cy = ty + t / 2;
    thw = along, thh = cross;
  } else {
    tx = X + (W - t) / 2, ty = Y, tw = t, th = H;
    // Screen y grows downwards, so the fill's top edge is found by going up from the bottom by its
    // height.
    fh = std::round(f.p * H), fw = t, fx = tx, fy = Y + H - fh;
    cy = Y + H - b / 2 - f.p * std::fmax(H - b, 0.0f);
    cx = tx + t / 2;
    thw = cross, thh = along;
  }
  const float thx = cx - thw / 2, thy = cy - thh / 2;

  const std::uint32_t fill =
      scale_alpha(light ? theme.accent_glacial : welmo_math::color::lerp_rgba(0xFFDDD5D0u, theme.accent_glacial, f.e), op);
  const std::uint32_t fill2 = scale_alpha(welmo_math::color::adjust_lightness_oklch(fill, 0.18f), op);
  float thumb_o = clampf(o.thumb_opacity, 0.05f, 1.0f);
  // A liquid thumb turns clearer as it is squeezed: from full opacity, s = 0.5 leaves 0.275, and
  // at s = 1 the factor is negative, so the clamp holds it at 0.03.
  if (f.liquid && (thumb_o < 0.95f || s > 0.08f)) thumb_o = clampf(thumb_o * (1 - 1.45f * s), 0.03f, 1.0f);
  // Tests the opacity from the options again, because thumb_o has just been reduced and no longer
  // tells what was asked for.
  const bool liquid = f.liquid && (clampf(o.thumb_opacity, 0.05f, 1.0f) < 0.95f || s > 0.08f);
  thumb_o *= op;

  // Track and fill.
  out.push_back(shape(tx, ty, tw, th, clip, t / 2, scale_alpha(theme.bg_well_recessed, op),
                      scale_alpha(theme.bg_well_recessed, op), scale_alpha(theme.border_hairline, op), 0x100,
                      {0.5f * m, 0, bits_f(scale_alpha(theme.rim_well_inner_dark, op)), 1.0f}));
  out.push_back(shape(fx, fy, fw, fh, clip, t / 2, fill, fill2, 0, f.e > 0.05f ? 0x2061u : 0x61u, {0, 0, 0, 1.0f}));

  // Detent ticks with their labels.
  if (o.ticks >= 2) {
    // Ticks divide the track into one interval fewer than their number, so 5 ticks stand at 0,
    // 0.25, 0.5, 0.75 and 1. At least two ticks are required, which keeps n from being zero.
    const float n = static_cast<float>(o.ticks - 1);
    for (std::uint16_t i = 0; i < o.ticks; ++i) {
      const float fi = static_cast<float>(i) / n;
      // With 5 ticks the highlight reaches 0.035 to each side, with 11 ticks 0.028. It stays below
      // half an interval, so two ticks are never highlighted together.
      const bool near = std::fabs(f.p - fi) <= std::fmin(0.28f / n, 0.035f);
      const float thick = near ? 1.6f * m : m;
      const float len = near ? 4.5f * m : 3 * m;
      float x = 0, y = 0, w = 0, h = 0;
      if (!o.vertical) {
        x = X + fi * W - thick / 2, y = ty + t + 2 * m, w = thick, h = len;
      } else {
        x = tx + t + 2 * m, y = Y + H - fi * H - thick / 2, w = len, h = thick;
      }
      const std::uint32_t c = near ? scale_alpha(theme.accent_glacial, op) : scale_alpha(theme.ink_muted, 0.45f * op);
      out.push_back(shape(x, y, w, h, clip, 0, c, c, 0, near ? 0x2000u : 0u, {0, 0, 0, 1.0f}));
      // The label list may be shorter than the tick count. Ticks beyond its end, or with an empty
      // label, get a mark without text.
      if (drawer != nullptr && i < o.tick_labels.size() && !o.tick_labels[i].empty()) {
        const std::string_view text = o.tick_labels[i];
        // Text is measured at the unscaled font size and the width scaled afterwards, to match the
        // scaled font size in the run.
        const float lw = welmo_widgets::text_input::text_width(text, 9.5f, 0, measurer) * m;
        welmo_layout::text_sizer::TextRun run{};
        run.position = o.vertical ? std::array<float, 2>{x + w + 3 * m, y + h / 2 - 6 * m}
                                  : std::array<float, 2>{x + w / 2 - lw / 2, y + h + 2 * m};
        run.size = {lw + 2 * m, 12 * m};
        run.clip = {0, 0, vw, vh};
        run.colour = scale_alpha(near ? theme.ink_primary : theme.ink_muted, op);
        run.font_size = 9.5f * m;
        run.font = 0;
        run.monospace = 1;
        drawer->draw(text, run, out);
      }
    }
  }

  // Glow, shadow, thumb.
  if (f.e > 0.05f && !liquid) {
    // At scale 1 and full hover the glow spreads 2 with alpha 34; a full press raises this to 4
    // and 58.
    const float sp = std::round((1.5f * f.k + 2) * f.e * m);
    // The clamp must come before the cast, since converting a negative or too large float to an
    // unsigned integer is undefined.
    const auto alpha = static_cast<std::uint32_t>(clampf(std::round((24 * f.k + 34) * f.e * op), 0, 255));
    const std::uint32_t c = with_alpha(theme.accent_glacial, alpha);
    out.push_back(shape(thx - sp, thy - sp, thw + 2 * sp, thh + 2 * sp, screen, (2 * sp + thh) / 2, c, c, 0, 0x2000,
                        {0, 0, 0, 1.0f}));
  }
  // Half of the shorter side rounds the thumb into a capsule, whichever way the slider runs.
  const float radius = std::fmin(along, cross) / 2;
  const bool finite = std::isfinite(thx) && std::isfinite(thy) && std::isfinite(thw) && std::isfinite(thh);
  if (finite) {
    const float blur = std::fmax((3.2f * s + 2.5f) * m, 0.5f);
    const float dy = (2.2f * s + 1.5f) * m;
    // The rectangle grows by three blur widths so the soft edge has room to fade, while the true
    // half sizes travel in the extra slots. At rest and scale 1 a blur of 2.5 gives 8.
    const float ext = std::ceil(3 * blur);
    const std::uint32_t shadow = scale_alpha(with_alpha(0, light ? 56u : 145u), op);
    out.push_back(shape(thx - ext, thy + dy - ext, thw + 2 * ext, thh + 2 * ext, screen, radius, shadow, shadow, 0, 3,
                        {thw / 2, thh / 2, blur, 1.0f}));
  } else {
    // A zeroed command takes the shadow's place, so the number of commands does not depend on
    // whether the position was finite.
    DrawCmd zero{};
    zero.flags = 3;
    out.push_back(zero);
  }
  const std::uint32_t top = with_alpha(0xFFFFFF, static_cast<std::uint32_t>(std::lround(255 * clamp01(thumb_o))));
  const std::uint32_t bottom =
      scale_alpha(welmo_math::color::mix_rgba8(0xFFF4ECE8u, 0xFFFFFFFFu, welmo_math::color::weight8(0.85f * s)), thumb_o);
  // Focus wins over both thumb styles. Its accent needs no opacity factor, because opacity differs
  // from 1 only for a disabled slider, which this case excludes.
  const std::uint32_t rim = f.focused && !f.disabled ? theme.accent_glacial
                            : liquid                 ? scale_alpha(with_alpha(0xFFFFFF, 235), op)
                                                     : scale_alpha(with_alpha(0, 110), op);
  std::uint32_t kind = liquid ? 0x141004C1u : 0xC1u;
  if (liquid && f.held) kind |= 0x20000000u;
  const std::uint32_t fourth = liquid ? with_alpha(0xFFFFFF, 95) : with_alpha(0, 150);
  out.push_back(shape(thx, thy, thw, thh, screen, radius, top, bottom, rim, kind,
                      {(0.3f * s + 1) * m, kHalfPi, bits_f(scale_alpha(fourth, op)), 1.0f}));

  // Value bubble.
  const bool bubble = drawer != nullptr && !f.disabled && (f.u > 0.05f || f.held || f.focused || f.hovered);
  if (bubble && label_state != nullptr) {
    const value_label::ValueLabel lab =
        value_label::cached_label(*label_state, o.prefix, value, o.suffix, o.step, measurer);
    const float twm = lab.width * m;
    // The 14 is the text inset of 7 on each side, used again for the text run below; change them
    // together.
    const float bw = std::fmax(twm + 14 * m, 28 * m);
    const float bh = std::round(18 * m);
    // Focus or holding shows the bubble at 0.85 or more at once, so the value can be read before
    // the spring has risen.
    const float ba = f.focused || f.held ? std::fmax(f.u, 0.85f) : f.u;
    float x = 0, y = 0;
    if (!o.vertical) {
      // The bubble leans with the movement by up to 6 scaled units and keeps 4 away from the
      // screen edges. The inner fmax keeps the upper limit from falling below the lower one when
      // the bubble is wider than the viewport.
      x = clampf(cx - bw / 2 + vel * m, 4.0f, std::fmax(vw - bw - 4, 4.0f));
      y = std::fmax(thy - bh - (2 * f.u + 3) * m, 4.0f);
    } else {
      x = thx + thw + (2 * f.u + 4) * m;
      // Without room on the right the bubble moves to the other side of the thumb.
      if (x + bw > vw - 4) x = std::fmax(thx - bw - (2 * f.u + 4) * m, 4.0f);
      y = clampf(cy - bh / 2 + vel * m, 4.0f, std::fmax(vh - bh - 4, 4.0f));
    }
    const auto& gl = theme.glass_floating;
    out.push_back(shape(x, y, bw, bh, screen, bh / 2, scale_alpha(gl.fill_top, ba), scale_alpha(gl.fill_bottom, ba),
                        scale_alpha(theme.accent_glacial, ba), 0x22C1,
                        {m, kHalfPi, bits_f(scale_alpha(gl.rim_nadir, ba)), 1.0f}));
    if (!o.vertical) {
      // The screen limits can push the bubble away from the thumb, so its small foot follows the
      // thumb's centre and stops 6 units short of the bubble's ends. Subtracting 2.5 centres its
      // width of 5.
      const float left = clampf(cx, x + 6 * m, x + bw - 6 * m) - 2.5f * m;
      const std::uint32_t c = scale_alpha(theme.accent_glacial, 0.85f * ba);
      out.push_back(shape(left, y + bh - m, 5 * m, 3 * m, screen, 1.5f * m, c, c, 0, 0, {0, 0, 0, 1.0f}));
    }
    welmo_layout::text_sizer::TextRun run{};
    run.position = {x + 7 * m, y};
    run.size = {std::fmax(bw - 14 * m, 4.0f), bh};
    run.clip = {0, 0, vw, vh};
    run.colour = scale_alpha(theme.ink_primary, ba);
    run.font_size = 11 * m;
    run.font = value_label::kLabelWeight;
    run.monospace = 1;
    drawer->draw(lab.text, run, out);
  }
}

}  // namespace

// Edits value in place and hands the same response back through out and as the result. The two
// limits may come in either order. When activated is set, a value was stored through write()
// during this call.
Response slider(Response& out, Context& ctx, const ThemeTokens& theme, std::string_view label, float& value, float a,
                float b, const SliderOptions& o, welmo_layout::text_sizer::TextSizer& measurer, const TextDrawer* drawer) {
  auto& in = ctx.input;
  // Disabled changes looks, focus and cursor. An inert scope keeps the normal look and withholds
  // numeric entry and the keyboard, so the two flags stay separate and only interactive joins
  // them.
  const bool disabled = o.disabled || control::scope_disabled(ctx);
  const bool inert = control::scope_inert(ctx);
  const bool interactive = !disabled && !inert;
  const bool rtl = control::root_rtl(ctx);
  const bool shift = in.modifiers.shift != 0;

  const float thick = control::touch_form(ctx) ? 48.0f : 24.0f;
  welmo_core::context::LeafOptions lo;
  lo.style.width = welmo_layout::style::SizeSpec::px(o.vertical ? thick : 180.0f);
  lo.style.height = welmo_layout::style::SizeSpec::px(o.vertical ? 160.0f : thick);
  lo.style.min_width = o.vertical ? thick : 80.0f;
  lo.style.min_height = o.vertical ? 80.0f : thick;
  lo.style.gap = 8;
  lo.font_size = 12;
  lo.interactive = disabled ? 0 : 1;
  lo.focusable = disabled ? 0 : 1;
  lo.disabled = disabled ? 1 : 0;
  lo.kind = welmo_core::context::WidgetKind::Slider;
  Response r = ctx.add_leaf(std::nullopt, label, lo, measurer);
  const WidgetId id = r.id;
  // Each later access to the node depends on this test, because the index may lie outside the node
  // list.
  const bool have_node = r.node < ctx.nodes.size();
  if (have_node) {
    ctx.nodes[r.node].cursor = disabled ? control::kCursorNotAllowed
                               : inert  ? control::kCursorDefault
                                        : (o.vertical ? control::kCursorResizeNs : control::kCursorResizeWe);
  }

  const ss::SliderBounds bounds = ss::SliderBounds::order(a, b);
  const float lo_v = bounds.lo, hi_v = bounds.hi;
  // A NaN or infinite value is replaced before the position maths and the springs see it. This
  // does not count as an edit, so activated stays unset.
  if (!std::isfinite(value)) value = lo_v;
  const ss::Scale scale{bounds, o.logarithmic, o.step};
  // Reads value at the time of the call, so it must run after the last edit on each way out of the
  // function.
  const auto publish_range = [&] {
    if (!have_node) return;
    if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) {
      welmo_core::accessibility::encode_access_values(st->access_values, {value, lo_v, hi_v});
    }
  };

  // While this returns true, the rest of the frame's work is skipped, including springs and
  // painting.
  if (interactive && numeric_entry::numeric_entry(ctx, theme, r, value, lo_v, hi_v, o.prefix, o.suffix, measurer)) {
    publish_range();
    out = r;
    return r;
  }
  const auto write = [&](float v) {
    value = v;
    r.activated = true;
  };

  // Reset.
  if (o.reset_value && ((in.button_pressed[2] && r.hovered) ||
                        (r.clicked && in.modifiers.ctrl != 0 && in.modifiers.alt != 0))) {
    const float v = ss::clamp_and_snap(*o.reset_value, bounds, o.step);
    // A reset that would change nothing is not reported as an edit.
    if (std::fabs(v - value) > 1e-6f) write(v);
  }

  // Pointer: follows while held, and lands on the release of a click.
  if (r.pressed || (r.clicked && in.button_released[0])) {
    // The pointer is measured against layout_box, while drawing uses rect. Boxes of length 1 or
    // less are ignored, which keeps the division away from zero.
    const auto& lb = r.layout_box;
    std::optional<float> t;
    if (!o.vertical && lb[2] > 1) {
      const float u = clamp01((in.pointer_pos.x - lb[0]) / lb[2]);
      t = rtl ? 1 - u : u;
    } else if (o.vertical && lb[3] > 1) {
      t = clamp01(1 - (in.pointer_pos.y - lb[1]) / lb[3]);
    }
    // The position is first pulled to a nearby tick, then turned into a value, then snapped to the
    // step, so the step has the last word. On 0..100 with 5 ticks, 0.51 becomes 0.5 and then 50; a
    // step of 30 moves that to 60. Shift turns off the pull of the ticks.
    if (t) write(ss::clamp_and_snap(ss::log_scale(ss::detent(*t, o.ticks, shift), lo_v, hi_v, o.logarithmic), bounds,
                                    o.step));
  }

  // Wheel: taken whole, so an enclosing scroll area does not scroll too.
  {
    const float x = static_cast<float>(in.scroll_delta_x) / 64.0f;
    const float y = static_cast<float>(in.scroll_delta_y) / 64.0f;
    // The axis with the larger movement decides, the vertical one on a tie. Only the sign of d is
    // used below, so a frame moves the value by one increment however far the wheel turned.
    const float d = std::fabs(x) > std::fabs(y) ? -x : y;
    if (d != 0 && r.hovered) {
      write(ss::wheel_value(scale, value, d > 0 ? 1.0f : -1.0f, shift));
      in.scroll_delta_x = 0;
      in.scroll_delta_y = 0;
    }
  }

  // Keyboard.
  bool adjusting = false;
  if (r.has_focus && interactive) {
    // The flag is loaded only while the slider has focus but stored back in each full pass, so
    // losing focus ends adjusting.
    if (const PressAnimState* kept = ctx.state_map.get<PressAnimState>(id, kPressAnimKey)) adjusting = kept->adjusting;
    const keys::Modifiers held = in.modifiers;
    const keys::Modifiers none{};
    // Matches with whatever modifiers are down, so shift can select the finer fraction without
    // hiding the arrow key. Enter, Escape, Home and End are asked for with no modifiers.
    const auto pressed = [&](std::uint8_t kind) { return in.key_pressed(kind, held); };
    bool dec = false, inc = false;
    float fraction = shift ? 0.005f : 0.025f;
    // In this form factor arrows change the value only after Select or Enter has switched
    // adjusting on; until then they are left for navigation.
    if (ctx.form_factor == 3) {
      fraction = shift ? 0.01f : 0.05f;
      if (in.key_pressed(kSelect, none) || in.key_pressed(keys::kEnter, none)) {
        adjusting = !adjusting;
      } else if (adjusting && (in.key_pressed(kBack, none) || in.key_pressed(keys::kEscape, none))) {
        adjusting = false;
      }
      if (adjusting) {
        const bool across = o.vertical ? pressed(keys::kLeft) || pressed(keys::kRight) || pressed(keys::kNavLeft) ||
                                             pressed(keys::kNavRight)
                                       : pressed(keys::kUp) || pressed(keys::kDown) || pressed(keys::kNavUp) ||
                                             pressed(keys::kNavDown);
        // An arrow across the slider's axis ends adjusting and leaves nav_direction alone, so the
        // same press can still move on.
        if (across) {
          adjusting = false;
        } else {
          if (o.vertical) {
            dec = pressed(keys::kDown) || pressed(keys::kNavDown);
            inc = pressed(keys::kUp) || pressed(keys::kNavUp);
          } else {
            dec = pressed(keys::kLeft) || pressed(keys::kNavLeft);
            inc = pressed(keys::kRight) || pressed(keys::kNavRight);
            if (rtl) std::swap(dec, inc);
          }
          // Consumes the direction, so one press does not both change the value and navigate.
          if (dec || inc) in.nav_direction = welmo_core::input::kNoDirection;
        }
      }
    } else if (o.vertical) {
      dec = pressed(keys::kDown) || pressed(keys::kLeft) || pressed(keys::kNavDown);
      inc = pressed(keys::kUp) || pressed(keys::kRight) || pressed(keys::kNavUp);
    } else {
      dec = pressed(keys::kLeft) || pressed(keys::kNavLeft);
      inc = pressed(keys::kRight) || pressed(keys::kNavRight);
      if (rtl) std::swap(dec, inc);
    }
    if (dec || inc) {
      write(ss::key_value(scale, value, dec ? -1.0f : 1.0f, fraction));
    } else if (!in.key_events.empty()) {
      // Home and End count only in a frame without an arrow step. Both snap, so End can stop below
      // the upper limit: 0..10 with a step of 3 gives 9.
      if (in.key_pressed(keys::kHome, none)) write(ss::clamp_and_snap(lo_v, bounds, o.step));
      if (in.key_pressed(keys::kEnd, none)) write(ss::clamp_and_snap(hi_v, bounds, o.step));
    }
  }
  // Stored outside the focus test on purpose: this is what clears the flag after focus has gone.
  ctx.state_map.get_or_default<PressAnimState>(id, kPressAnimKey).adjusting = adjusting;

  publish_range();

  // Springs and the node's hover and lift bits.
  auto& springs = ctx.springs;
  const bool held = r.pressed;
  const bool focused = r.has_focus;
  const SpringParams micro = spring_params(theme, SpringKind::Micro);
  const SpringParams snappy = spring_params(theme, SpringKind::Snappy);
  const SpringParams spatial = spring_params(theme, SpringKind::Spatial);
  Frame f;
  f.disabled = disabled;
  f.held = held && !disabled;
  f.hovered = r.hovered;
  f.focused = focused;
  f.rtl = rtl;
  f.opacity = disabled ? theme.disabled_opacity : 1.0f;
  f.liquid = theme.enable_frosted_backdrop && theme.enable_liquid_glass && !theme.reduced_transparency;
  f.c0 = springs.animate(id, kSizeChannel, !disabled && (r.hovered || focused) && !held ? 14.8f : 14.0f,
                         micro.omega0, micro.zeta);
  f.e = springs.animate(id, kHoverChannel, !disabled && (held || r.hovered || focused) ? 1.0f : 0.0f, micro.omega0,
                        micro.zeta);
  f.k = springs.animate(id, kPressChannel, f.held ? 1.0f : 0.0f, micro.omega0, micro.zeta);
  const SpringParams squash = control::fixed_spring(theme, 16.0f * (f.held ? 1.0f : 1.12f), 0.6f);
  f.squash = springs.animate(id, kSquashChannel, f.held ? 1.0f : 0.0f, squash.omega0, squash.zeta);
  const float bubble_target = disabled ? 0.0f : (held || focused) ? 1.0f : r.hovered ? 0.72f : 0.0f;
  f.u = springs.animate(id, kBubbleChannel, bubble_target, spatial.omega0, spatial.zeta);
  const float p = ss::position_of(value, lo_v, hi_v, o.logarithmic);
  // In the frame of the press the thumb glides towards the pointer. While held it then sits
  // exactly at the value, and the stiff spring is still stepped so that its stored position is
  // close when easing takes over on release. Reduced motion takes the exact branch throughout. The
  // eased branches clamp, since a spring may pass its target.
  if (held && in.button_pressed[0] && !theme.reduced_motion) {
    f.p = clamp01(springs.animate(id, kPositionChannel, p, snappy.omega0, snappy.zeta));
  } else if (held || theme.reduced_motion) {
    (void)springs.animate(id, kPositionChannel, p, 120.0f, 1.0f);
    f.p = p;
  } else {
    f.p = clamp01(springs.animate(id, kPositionChannel, p, snappy.omega0, snappy.zeta));
  }
  // Must be asked before get_or_default creates the entry. On the first frame the previous
  // position equals the current one, so the thumb does not appear stretched by a jump from 0.
  const bool first = ctx.state_map.get<DragValueState>(id, kDragValueKey) == nullptr;
  DragValueState& drawn = ctx.state_map.get_or_default<DragValueState>(id, kDragValueKey);
  f.p_prev = first ? f.p : drawn.fraction;
  drawn.fraction = f.p;
  for (const std::uint32_t ch : {kSizeChannel, kHoverChannel, kPressChannel, kBubbleChannel, kPositionChannel,
                                 kSquashChannel}) {
    // One unsettled spring is enough to ask for another frame; without this the easing would stop
    // as soon as input stops.
    if (!springs.is_settled(id, ch).settled) ctx.repaint_requested = 1;
  }

  if (have_node) {
    welmo_core::context::Node& n = ctx.nodes[r.node];
    if (r.hovered && !disabled) {
      n.paint_flags |= kNodeHoverGlow;
    } else {
      n.paint_flags &= ~kNodeHoverGlow;
    }
    if (held && !disabled) {
      n.paint_flags |= kNodeLifted;
    } else {
      n.paint_flags &= ~kNodeLifted;
    }
    // The node's own colours, border and corners are emptied, so they add nothing to the commands
    // painted below.
    n.text_colour = 0;
    n.fill_colour = 0;
    n.border_colour = 0;
    n.border_width = 0;
    if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) st->corner_radii = {};

    if (usable(r.rect)) {
      // The buffer keeps its capacity between sliders on the same thread, which saves an
      // allocation per call. It still holds the previous slider's commands, hence the clear.
      thread_local std::vector<DrawCmd> scratch;
      scratch.clear();
      value_label::SliderState& label_state =
          ctx.state_map.get_or_default<value_label::SliderState>(id, value_label::kSliderStateKey);
      draw(ctx, theme, r, f, value, o, measurer, drawer, &label_state, scratch);
      ctx.paint(r.node, scratch);
    }
    focus_emphasis(ctx, theme, id, r.node, r.rect, 6.0f, focused && !disabled);
  }
  out = r;
  return r;
}

}  // namespace welmo_widgets::basic::slider
