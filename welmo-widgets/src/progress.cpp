/*
 * Lays out a progress bar as one leaf node and paints it as a single batch of draw commands,
 * continuous or split into segments. The target fraction drives a spring; a determinate bar's
 * length follows the spring, while its accessibility values and percentage follow the target. A
 * second spring channel gives a brief flash when the target reaches 1, and the last target is kept
 * in the state map to notice that moment. Commands are listed from back to front: track, secondary
 * fill, main fill with its highlights, text.
 */
#include "welmo-widgets/basic/progress.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "control.hpp"
#include "welmo-core/accessibility.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-core/style_hash.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/tone.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::basic {
namespace {

using welmo_math::scalar::clampf;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::color::scale_alpha;

constexpr std::uint32_t kValueChannel = 0;
constexpr std::uint32_t kPulseChannel = 1;

// Moves each byte, alpha included, a quarter of the way to 255: 0 becomes 64, 128 becomes 160 and
// 255 stays 255.
std::uint32_t lighter(std::uint32_t c) {
  std::uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) out |= (((192 * ((c >> sh) & 0xFF) + 16448) >> 8) & 0xFF) << sh;
  return out;
}

// Scales alpha by k/256, so an opaque colour with k 72 gets alpha 72. k has to stay below 128: at
// 128 an opaque colour reaches alpha 128, which the mask turns into 0.
std::uint32_t faint(std::uint32_t c, std::uint32_t k) {
  return (c & 0x00FFFFFFu) | ((((k * (c >> 24) + 128) >> 8) & 0x7F) << 24);
}

DrawCmd fill(float x0, float y0, float x1, float y1, const welmo_math::cmd_buf::ClipRect& clip, float r, std::uint32_t c0,
             std::uint32_t c1, std::uint32_t kind) {
  DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd({x0, y0, x1, y1}, clip, {r, r, r, r}, c0, c1, 0, 0.0f);
  c.flags = kind;
  return c;
}

DrawCmd track(const ThemeTokens& t, float x0, float y0, float x1, float y1, const welmo_math::cmd_buf::ClipRect& clip,
              float r, float s) {
  DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd({x0, y0, x1, y1}, clip, {r, r, r, r}, t.bg_well_recessed,
                                           t.bg_well_recessed, t.border_hairline, 0.5f * s);
  c.flags = 0x100;
  // The colour's bits travel unchanged in a float slot; converting the number instead could lose
  // its low bits.
  c.extra[2] = std::bit_cast<float>(t.rim_well_inner_dark);
  return c;
}

}  // namespace

std::uint32_t progress_tone_colour(const ThemeTokens& theme, ProgressTone tone) noexcept {
  const auto v = static_cast<std::uint8_t>(tone);
  // Relies on ProgressTone and Tone using the same numbers from 1 to 4.
  if (v >= 1 && v <= 4) return tone_colours(theme, static_cast<Tone>(v)).dot;
  if (v == 0) return theme.ink_muted;
  return theme.accent_glacial;
}

void progress_bar(Context& ctx, const ThemeTokens& theme, std::string_view id, float fraction,
                  const ProgressOptions& o, welmo_layout::text_sizer::TextSizer& measurer, const TextDrawer* drawer) {
  const float h = std::fmax(o.height, 4.0f);
  const bool with_text = drawer != nullptr && (o.show_value || o.label.has_value());
  // Text needs a taller node, but the bar keeps its own height and is centred: height 6 with text
  // gives a node of 16 and, at scale 1, a bar starting 5 down.
  const float node_h = with_text ? std::fmax(h, 16.0f) : h;

  welmo_core::context::LeafOptions lo;
  lo.style.width = welmo_layout::style::SizeSpec::percent(100.0f);
  lo.style.height = welmo_layout::style::SizeSpec::px(node_h);
  lo.style.min_height = node_h;
  lo.font_size = 11.0f;
  lo.kind = welmo_core::context::WidgetKind::ProgressBar;
  // The id names the node; its text is never drawn.
  const welmo_core::context::Response r = ctx.add_leaf(id, {}, lo, measurer);
  if (r.node >= ctx.nodes.size()) return;
  const WidgetId wid = r.id;

  // NaN fails both comparisons of fmax/fmin and lands on 0.
  const float t = std::isnan(fraction) ? 0.0f : clampf(fraction, 0.0f, 1.0f);
  if (!o.indeterminate) {
    if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) {
      welmo_core::accessibility::encode_access_values(st->access_values, {t, 0.0, 1.0});
    }
  }

  auto& springs = ctx.springs;
  const float omega = theme.reduced_motion ? 120.0f : 20.0f;
  const float u = springs.animate(wid, kValueChannel, t, omega, 1.0f);
  const float pw = theme.reduced_motion ? 120.0f : 26.0f;
  const float pz = theme.reduced_motion ? 1.0f : 0.96f;
  const float* kept = ctx.state_map.get<float>(wid, kProgressTargetKey);
  const float prev = kept != nullptr ? *kept : t;
  // Compares targets, not the animated length, so the flash fires once on going from, say, 0.9 to
  // 1. A bar first seen at 1 has no stored target, takes prev from t and does not flash. The new
  // target may be stored only after this test.
  if (t >= 1.0f && prev < 1.0f && !o.indeterminate) springs.add_velocity(wid, kPulseChannel, 10.0f, pw, pz);
  ctx.state_map.get_or_default<float>(wid, kProgressTargetKey) = t;
  const float q = clampf(springs.animate(wid, kPulseChannel, 0.0f, pw, pz), 0.0f, 1.0f);
  const bool shimmer = t > 0.01f && t < 0.999f && !o.indeterminate && !theme.reduced_motion;
  const auto moving = [&](std::uint32_t ch) {
    const auto st = springs.is_settled(wid, ch);
    return st.exists && !st.settled;
  };
  if (moving(kValueChannel) || moving(kPulseChannel) || (o.indeterminate && !theme.reduced_motion) || shimmer) {
    ctx.repaint_requested = 1;
  }

  const std::uint32_t c = progress_tone_colour(theme, o.tone);
  const std::uint32_t c2 = lighter(c);
  const bool rtl = control::root_rtl(ctx);
  {
    welmo_core::context::Node& n = ctx.nodes[r.node];
    n.text_colour = 0;
    n.fill_colour = 0;
    n.border_colour = 0;
    n.border_width = 0;
    if (n.style != welmo_core::context::kNone) ctx.node_styles[n.style].corner_radii = {};
  }

  const auto& v = r.rect;
  // Comes after the spring and target updates, so a bar without a usable rectangle still keeps its
  // animation going.
  if (!welmo_core::display_list::usable(v)) return;
  const float s = ctx.scale;
  const float x = v[0], w = v[2];
  const float b = std::fmax(3.0f, std::round(h * s));
  const float y0 = v[1] + (v[3] - b) / 2;
  const float rad = std::fmin(h / 2, 6.0f) * s;
  const welmo_math::cmd_buf::ClipRect clip{v[0], v[1], v[0] + v[2], v[1] + v[3]};
  const float elapsed = static_cast<float>(ctx.elapsed);
  const std::uint32_t fill_kind = q > 0.05f ? 0x2041u : 0x41u;
  // Built in a kept scratch list and painted as one batch: one hash, one
  // command range, and no allocation once the list has grown.
  thread_local std::vector<DrawCmd> list;
  list.clear();

  if (o.segments < 2 || o.indeterminate) {
    list.push_back(track(theme, x, y0, x + w, y0 + b, clip, rad, s));
    if (o.secondary && !o.indeterminate) {
      const float sn = std::round(w * clampf(*o.secondary, 0.0f, 1.0f));
      if (sn > 0.5f) {
        const float g0 = rtl ? x + w - sn : x;
        const std::uint32_t fc = faint(c, 72);
        list.push_back(fill(g0, y0, g0 + sn, y0 + b, clip, rad, fc, fc, 0));
      }
    }
    float g = x, e = 0;
    if (!o.indeterminate) {
      e = std::round(clampf(u, 0.0f, 1.0f) * w);
      g = rtl ? x + w - e : x;
    } else {
      const float ph = theme.reduced_motion ? 0.35f : std::fmod(0.85f * elapsed, 1.0f);
      const float l = std::fmax(0.32f * w, 16 * s);
      // The runner starts fully left of the track and ends fully right of it, so the jump back is
      // not seen. With w 100 and scale 1 it is 32 long, and at phase 0.5 it begins 34 in.
      const float k = x - l + (w + l) * ph;
      g = std::fmax(k, x);
      e = std::fmax(0.0f, std::fmin(k + l, x + w) - g);
    }
    if (e > 0.5f) {
      list.push_back(fill(g, y0, g + e, y0 + b, clip, rad, c, c2, fill_kind));
      if (shimmer && e > 12 * s) {
        const float bw = std::fmin(36 * s, std::fmax(10 * s, 0.3f * e));
        const float phi = std::fmod(0.9f * elapsed, 1.0f);
        // The sheen band travels from just before the fill to just past it, clipped to the fill:
        // for a fill of 60 at scale 1 the band is 18 wide and its left edge goes from -18 to 78.
        const float start = (g - bw) + (2 * bw + e) * phi;
        DrawCmd sh = fill(start, y0, start + bw, y0 + b, {g, y0, g + e, y0 + b}, rad, 0, 0x5CFFFFFFu, 0x41);
        sh.extra[1] = 0.35f;
        list.push_back(sh);
      }
      if (q > 0.04f) {
        const std::uint32_t gc = scale_alpha(0xFFFFFFFFu, std::fmin(1.0f, 0.45f * q));
        list.push_back(fill(g, y0, g + e, y0 + b, clip, rad, gc, gc, 0x2000));
      }
      if (e > 6 * s && !o.indeterminate) {
        const float l = std::fmin(8 * s, e);
        // The bright cap sits at the moving end, which is the left one in right-to-left layout.
        const float lx = rtl ? g : g + e - l;
        list.push_back(fill(lx, y0, lx + l, y0 + b, clip, b / 2, 0x6EFFFFFFu, 0x6EFFFFFFu, 0));
      }
    }
  } else {
    const std::uint32_t n = std::min<std::uint32_t>(o.segments, kMaxProgressSegments);
    const float gap = std::fmax(3 * s, 2.0f);
    // With w 100, five segments and scale 1, the gaps take 12 and each segment 17.6.
    const float sw = std::fmax(3.0f, (w - static_cast<float>(n - 1) * gap) / static_cast<float>(n));
    const auto filled = static_cast<std::uint32_t>(std::round(clampf(u, 0.0f, 1.0f) * static_cast<float>(n)));
    const auto second = o.secondary ? static_cast<std::uint32_t>(
                                          std::round(clampf(*o.secondary, 0.0f, 1.0f) * static_cast<float>(n)))
                                    : 0u;
    const std::uint32_t fc = faint(c, 77);
    for (std::uint32_t i = 0; i < n; ++i) {
      // i counts in filling order and j is the place on screen, so right-to-left fills from the
      // last place.
      const std::uint32_t j = rtl ? n - 1 - i : i;
      const float sx = x + static_cast<float>(j) * (sw + gap);
      list.push_back(track(theme, sx, y0, sx + sw, y0 + b, clip, rad, s));
      if (filled <= i && i < second) list.push_back(fill(sx, y0, sx + sw, y0 + b, clip, rad, fc, fc, 0));
      if (i < filled) list.push_back(fill(sx, y0, sx + sw, y0 + b, clip, rad, c, c2, fill_kind));
    }
  }

  if (with_text) {
    // Declared outside the branch because text points into it until the draw call. t is at most 1,
    // so "100%" is the longest text it holds.
    std::array<char, 32> buf{};
    std::string_view text;
    if (o.label) {
      text = *o.label;
    } else {
      IntBuffer ib{};
      // Rounded from the target: 0.426 shows 43%, and 0.996 already shows 100%.
      const float pct = std::round(t * 100.0f);
      const std::string_view digits = format_int(ib, std::isfinite(pct) ? static_cast<std::int64_t>(pct) : 0);
      std::copy(digits.begin(), digits.end(), buf.begin());
      buf[digits.size()] = '%';
      text = {buf.data(), digits.size() + 1};
    }
    TextRun run{};
    run.position = {x + 6 * s, v[1]};
    run.size = {std::fmax(0.0f, w - 12 * s), v[3]};
    run.clip = {clip[0], clip[1], clip[2], clip[3]};
    run.colour = theme.ink_primary;
    run.font_size = 10.5f * s;
    run.letter_spacing = 0;
    run.font = 1;  // weight index
    run.single_line = 1;
    run.monospace = 1;
    drawer->draw(text, run, list);
  }

  ctx.paint(r.node, list);
}

}  // namespace welmo_widgets::basic
