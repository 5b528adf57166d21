/*
 * Keeps a ring of per-frame CPU and layout times, draws it as a sparkline inside a floating
 * window, and exports it as CSV or JSON text. metrics_window runs the cycle: it records a sample
 * unless paused, has metrics_panel_body draw the controls, chart and counters, then carries out
 * what the buttons asked for and paints the damage overlay. The panel state outlives the frame,
 * while export requests last for one call. Drawing that needs a widget's place uses the rectangle
 * it had in the previous frame, so the chart appears one frame after its widget.
 */
#include "welmo-widgets/devtools/metrics.hpp"

#include <algorithm>
#include <cmath>

#include "devtools/devtools_internal.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/progress.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/window.hpp"

namespace welmo_widgets::devtools {
namespace {

using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_layout::text_sizer::TextSizer;
using welmo_math::cmd_buf::ClipRect;
using welmo_math::scalar::clampf;
using detail::alpha_k;

constexpr float kSparkHeight = 54.0f;
// The chart's full height stands for at least this many microseconds, so an idle program's tiny
// timings are not stretched into tall spikes.
constexpr float kMinScaleUs = 100.0f;
constexpr float kAmberUs = 8333.0f;
constexpr float kCrimsonUs = 16667.0f;
constexpr std::size_t kMaxDamageRects = 256;

// Maps NaN and infinities to zero, so that one bad timing cannot spread into coordinates or the
// badge text.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The segment colour of a value: crimson from 16,667 us, amber from 8,333.
std::uint32_t threshold_colour(const ThemeTokens& theme, float v) {
  // Both limits are inclusive: 8333 is already amber and 16667 already crimson. The crimson test
  // has to come first, since such a value passes the amber test too.
  return v >= kCrimsonUs ? theme.crimson.dot : v >= kAmberUs ? theme.amber.dot : theme.accent_glacial;
}

// The frame's damage rectangles, faded by e, over the window's content.
void damage_overlay(Context& ctx, const ThemeTokens& theme, float e) {
  // The damage rectangles are used without scaling, so the clip is brought to pixels by
  // multiplying the viewport by the scale. The floor of 0.25 keeps a zero or tiny scale from
  // collapsing the clip and the border width.
  const float s = std::fmax(ctx.scale, 0.25f);
  const ClipRect clip{0, 0, ctx.viewport[0] * s, ctx.viewport[1] * s};
  // Turns a fraction into a 256-based factor, rounding to nearest. At e = 1 the fill gets 256 *
  // 0.08 + 0.5 = 20.98, so 20, and the border gets 218.1, so 218.
  const auto k = [](float f) { return static_cast<std::uint32_t>(std::trunc(256.0f * f + 0.5f)); };
  const std::uint32_t fill = alpha_k(theme.amber.dot, k(0.08f * e));
  const std::uint32_t border = alpha_k(theme.amber.dot, k(0.85f * e));
  welmo_math::cmd_buf::CmdBuf<kMaxDamageRects> cmds;
  for (const auto& d : ctx.damage.rects) {
    if (d.empty()) continue;
    // A push that fails ends the loop; the rectangles gathered so far are still painted. The same
    // clip serves all of them, and the corners are square.
    if (!cmds.push(welmo_math::cmd_buf::rounded_rect_cmd(
            {static_cast<float>(d.x0), static_cast<float>(d.y0), static_cast<float>(d.x1), static_cast<float>(d.y1)},
            clip, {0, 0, 0, 0}, fill, fill, border, s))) {
      break;
    }
  }
  LayoutStyle ls;
  ls.overlay = 1;
  // The node is sized in the viewport's own units, unlike the commands above, which are in pixels.
  ls.width = SizeSpec::px(ctx.viewport[0]);
  ls.height = SizeSpec::px(ctx.viewport[1]);
  basic::Container node(ctx, "dmg_vis_batch", WidgetKind::Custom, ls, welmo_core::context::kToolOverlay);
  ctx.set_node_position(node.node, 0, 0);
  welmo_core::context::Node& n = ctx.nodes[node.node];
  // The node spans the whole viewport, so it is made non-interactive to leave the pointer to the
  // widgets below it. Clearing the follow-layout flag goes with the position set by hand at 0, 0.
  n.interactive = 0;
  n.flags &= static_cast<std::uint16_t>(~welmo_core::context::kFlagFollowLayout);
  if (!cmds.empty()) ctx.paint(node.node, cmds.view());
}

}  // namespace

// Records one frame in both rings at the same slot, so index i of one belongs to index i of the
// other. head is the next slot to write and wraps at kMetricSamples; count grows until it reaches
// that size and then stays there. The rings take the raw values, non-finite ones included, which
// is why readers filter them.
void MetricsPanelState::push(float cpu_us, float layout_us) noexcept {
  const std::size_t at = static_cast<std::size_t>(head % kMetricSamples);
  cpu[at] = cpu_us;
  layout[at] = layout_us;
  head = (at + 1) % kMetricSamples;
  count = std::min<std::uint64_t>(count + 1, kMetricSamples);
  const auto as_us = [](float v) {
    // Converting a float that is negative, NaN or too large to an unsigned integer is undefined,
    // so those cases are caught first. The cap of 1.8e19 lies just below 2^64, about 1.845e19. The
    // fraction is dropped: 120.9 becomes 120.
    return v > 0 && std::isfinite(v) ? static_cast<std::uint64_t>(std::min(v, 1.8e19f)) : std::uint64_t{0};
  };
  peak_cpu = std::max(peak_cpu, as_us(cpu_us));
  peak_layout = std::max(peak_layout, as_us(layout_us));
}

// Unrolls a ring into out, oldest sample first, and returns how many entries were written; the
// rest of out is left as it was. out must not be the ring itself, because a rotated copy in place
// would overwrite samples before they are read.
std::size_t MetricsPanelState::copy_samples(const SampleRing& ring, SampleRing& out) const noexcept {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kMetricSamples));
  // Until the ring is full, slot 0 holds the oldest sample. Once full, the oldest is the one due
  // to be overwritten next, at head: with four slots and head at 1, the order is 1, 2, 3, 0.
  const std::size_t first = n < kMetricSamples ? 0 : static_cast<std::size_t>(head % kMetricSamples);
  for (std::size_t i = 0; i < n; ++i) out[i] = ring[(first + i) % kMetricSamples];
  return n;
}

// Writes a header and one line per sample, numbered from 0 for the oldest rather than by frame.
// Times are rounded to whole microseconds, so 120.4 and 30.0 in the first sample give 0,120,30.
// With no samples the header stands alone.
std::string metrics_csv(const MetricsPanelState& state) {
  SampleRing cpu, layout;
  // Both copies use the same head and count, so one n holds for the two arrays. Entries from n
  // onwards are not filled and must not be read.
  const std::size_t n = state.copy_samples(state.cpu, cpu);
  (void)state.copy_samples(state.layout, layout);
  std::string out = "sample,cpu_us,layout_us\n";
  for (std::size_t i = 0; i < n; ++i) fmt::format_to(std::back_inserter(out), "{},{:.0f},{:.0f}\n", i, cpu[i], layout[i]);
  return out;
}

// Builds one object with the frame number, the two peaks and an array of cpu, layout pairs, oldest
// first. The peaks cover the time since the last reset, so they can exceed every sample listed
// once the spike has left the ring.
std::string metrics_json(const MetricsPanelState& state, std::uint64_t frame) {
  SampleRing cpu, layout;
  const std::size_t n = state.copy_samples(state.cpu, cpu);
  (void)state.copy_samples(state.layout, layout);
  // Doubled braces are the formatter's escape for a literal brace. The array opened here is closed
  // after the loop, where the text is appended plainly and needs no escape.
  std::string out = fmt::format(R"({{"frame":{},"peak_cpu_us":{},"peak_layout_us":{},"samples":[)", frame,
                                state.peak_cpu, state.peak_layout);
  // The separator goes before each pair except the first, so no comma trails and an empty ring
  // yields an empty array.
  for (std::size_t i = 0; i < n; ++i)
    fmt::format_to(std::back_inserter(out), "{}[{:.0f},{:.0f}]", i == 0 ? "" : ",", cpu[i], layout[i]);
  out += "]}";
  return out;
}

// Adds a compact text button and reports whether it was clicked this frame. active marks a mode
// that is switched on; it changes the colours alone, and the caller owns the state behind it.
bool devtools_button(Context& ctx, const ThemeTokens& theme, std::string_view label, bool active, TextSizer& m) {
  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::automatic();
  o.style.height = SizeSpec::px(24.0f);
  o.style.min_height = 24.0f;
  o.style.padding = {10, 4, 10, 4};
  o.font_size = 11.5f;
  o.interactive = 1;
  o.focusable = 1;
  o.kind = WidgetKind::Custom;
  const Response r = ctx.add_leaf(std::nullopt, label, o, m);
  // The returned index is checked before it is used on the node array. If it is out of range the
  // styling is skipped, but the click is still passed on.
  if (r.node >= ctx.nodes.size()) return r.clicked;
  welmo_core::context::Node& n = ctx.nodes[r.node];
  n.border_width = 1.0f;
  n.cursor = 1;
  n.paint_flags |= basic::kNodeFill;
  if (r.has_focus) n.paint_flags |= basic::kNodeFocusRing;
  // The active look takes precedence over hover and press. Out of 256, the factors 61 and 154 give
  // about 24% for the fill and 60% for the border.
  if (active) {
    n.text_colour = theme.accent_glacial;
    n.fill_colour = alpha_k(theme.accent_glacial, 61);
    n.border_colour = alpha_k(theme.accent_glacial, 154);
  } else {
    n.text_colour = theme.ink_primary;
    n.border_colour = theme.border_hairline;
    // Pressed is tested before hovered, since a button under the pointer is normally both and
    // should show the stronger state.
    n.fill_colour = r.pressed   ? theme.glass_surface_3.fill_top
                    : r.hovered ? theme.glass_surface_2.fill_top
                                : theme.glass_surface_1.fill_top;
  }
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) {
    const float rad = theme.squircle_radii[1];
    st->corner_radii = {rad, rad, rad, rad};
  }
  return r.clicked;
}

// Adds two sibling labels and opens no container, so their arrangement comes from whichever
// container the caller has open.
void metric_row(Context& ctx, const ThemeTokens& theme, std::string_view label, std::string_view value, TextSizer& m) {
  (void)basic::label_styled(ctx, theme, label, 0, 12.0f, -0.005f, theme.ink_secondary, false, 0, 0, m);
  (void)basic::label_styled(ctx, theme, value, 1, 12.0f, 0.0f, theme.ink_primary, true, 0, 0, m);
}

// Adds the chart's widget, then draws into the rectangle it had last frame, since this frame's
// layout is not known yet. Both spans must run oldest first. Hovering marks the nearest CPU
// sample; a click while paused pins it in state so that the mark stays after the pointer leaves.
// The commands gather in buffer and are painted once at the end.
void frame_sparkline(Context& ctx, const ThemeTokens& theme, std::string_view id, std::span<const float> cpu,
                     std::span<const float> layout, bool paused, MetricsPanelState& state, SparklineBuffer& buffer,
                     TextSizer& m) {
  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::percent(100.0f);
  o.style.height = SizeSpec::px(kSparkHeight);
  o.style.min_height = kSparkHeight;
  o.interactive = 1;
  o.kind = WidgetKind::Canvas2D;
  const Response r = ctx.add_leaf(id, "", o, m);
  if (r.node >= ctx.nodes.size()) return;
  {
    // The reference stays within this block. The badge further down adds another leaf, and nodes
    // are then looked up by index again.
    welmo_core::context::Node& n = ctx.nodes[r.node];
    n.fill_colour = theme.bg_well_recessed;
    n.border_colour = theme.border_hairline;
    n.border_width = 1.0f;
    n.paint_flags |= basic::kNodeFill;
    if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) {
      const float rad = theme.squircle_radii[1];
      st->corner_radii = {rad, rad, rad, rad};
    }
  }
  // Cleared before the early return, so a frame that cannot be plotted does not leave the previous
  // frame's commands in the buffer.
  buffer.cmds.clear();
  const auto* prev = ctx.prev_rect_of(r.id);
  // Two samples are the minimum: with one there is no segment to draw, and x_of would divide by n
  // - 1 = 0.
  if (prev == nullptr || !welmo_core::display_list::usable(prev->rect) || cpu.size() < 2) return;

  // 2: the plot, in pixels.
  const float s = ctx.scale;
  const auto& well = prev->rect;
  // The plot is inset by 4 units on each side, scaled to pixels. The floor of 4 pixels keeps width
  // and height positive when the well is smaller than its inset.
  const float px = well[0] + 4 * s;
  const float py = well[1] + 4 * s;
  const float pw = std::fmax(well[2] - 8 * s, 4.0f);
  const float ph = std::fmax(well[3] - 8 * s, 4.0f);
  const float bottom = py + ph;
  // Both series share one scale, the largest finite value of either, so their heights can be
  // compared directly. Starting at kMinScaleUs also rules out a division by zero in y_of.
  float g = kMinScaleUs;
  for (const float v : cpu)
    if (std::isfinite(v)) g = std::fmax(g, v);
  for (const float v : layout)
    if (std::isfinite(v)) g = std::fmax(g, v);
  // Zero sits on the bottom edge and g on the top; values outside are clamped to the edges. With
  // ph = 46 and g = 20000, a value of 5000 lies 11.5 pixels above the bottom.
  const auto y_of = [&](float v) { return bottom - std::fmin(1.0f, std::fmax(0.0f, finite_or_zero(v)) / g) * ph; };
  // Spreads n samples over the full width, first at the left edge and last at the right. n must be
  // at least 2.
  const auto x_of = [&](std::size_t k, std::size_t n) {
    return px + static_cast<float>(k) * pw / static_cast<float>(n - 1);
  };
  const ClipRect clip{well[0], well[1], well[0] + well[2], well[1] + well[3]};
  auto& out = buffer.cmds;

  // 3
  const float mid = py + ph / 2;
  out.push_back(welmo_math::cmd_buf::line_cmd({px, mid}, {px + pw, mid}, clip, 1.0f, theme.border_row_whisper));
  // The guide appears once the scale reaches 60% of its threshold: 0.6 * 8333 = 4999.8, and
  // likewise 0.6 * 16667 = 10000.2 below. Until g reaches the threshold itself, y_of clamps the
  // guide to the top edge; at g = 6000 the amber line lies there.
  if (g >= 4999.8f) {
    const float y = y_of(kAmberUs);
    out.push_back(welmo_math::cmd_buf::line_cmd({px, y}, {px + pw, y}, clip, 1.0f, alpha_k(theme.amber.dot, 141)));
  }
  if (g >= 10000.2f) {
    const float y = y_of(kCrimsonUs);
    out.push_back(welmo_math::cmd_buf::line_cmd({px, y}, {px + pw, y}, clip, 1.0f, alpha_k(theme.crimson.dot, 141)));
  }
  const float cpu_width = std::fmax(1.6f * s, 1.2f);
  // A segment takes the colour of its higher end, so a lone spike colours the lines on both sides
  // of it. From 5000 to 9000 the segment is amber. Writing the bound as k + 1 < size avoids
  // subtracting from an unsigned zero.
  for (std::size_t k = 0; k + 1 < cpu.size(); ++k) {
    const float hi = std::fmax(finite_or_zero(cpu[k]), finite_or_zero(cpu[k + 1]));
    out.push_back(welmo_math::cmd_buf::line_cmd({x_of(k, cpu.size()), y_of(cpu[k])},
                                                {x_of(k + 1, cpu.size()), y_of(cpu[k + 1])}, clip, cpu_width,
                                                threshold_colour(theme, hi)));
  }
  // Drawn after the CPU line, so it lies on top. It has its own length check, because the early
  // return above tests the CPU span alone.
  if (layout.size() >= 2) {
    const float w = std::fmax(1.2f * s, 1.0f);
    for (std::size_t k = 0; k + 1 < layout.size(); ++k) {
      out.push_back(welmo_math::cmd_buf::line_cmd({x_of(k, layout.size()), y_of(layout[k])},
                                                  {x_of(k + 1, layout.size()), y_of(layout[k + 1])}, clip, w,
                                                  theme.emerald.dot));
    }
  }

  // 4: the cursor.
  const std::size_t n = cpu.size();
  // The marked sample comes from the pointer first, then from the pin. While sampling runs and the
  // pointer is elsewhere the pin is dropped, since new samples shift through the ring and the
  // index would soon mean another frame.
  std::optional<std::size_t> mark;
  if (r.hovered) {
    const auto& box = prev->viewport_box;
    // The pointer is compared with viewport_box, which is not in pixels, so the inset here is a
    // plain 4 without the scale. In a box 328 wide, a pointer 160 past the inset gives 0.5; with
    // 121 samples that rounds to index 60.
    const float f = clampf((ctx.input.pointer_pos.x - (box[0] + 4)) / std::fmax(box[2] - 8, 4.0f), 0.0f, 1.0f);
    mark = static_cast<std::size_t>(std::round(f * static_cast<float>(n - 1)));
    if (r.clicked && paused) state.pinned = *mark;
  } else if (!paused) {
    state.pinned.reset();
  } else if (state.pinned) {
    // Limits a stored index to the samples at hand: a pin at 90 with 60 samples marks index 59.
    mark = static_cast<std::size_t>(std::min<std::uint64_t>(*state.pinned, n - 1));
  }
  if (mark) {
    const float v = cpu[*mark];
    const std::uint32_t colour = threshold_colour(theme, finite_or_zero(v));
    const float x = x_of(*mark, n);
    const float y = y_of(v);
    out.push_back(welmo_math::cmd_buf::line_cmd({x, py}, {x, bottom}, clip, 1.0f, alpha_k(theme.ink_muted, 166)));
    // Half the side of the marker's box, which is centred on the sample and grows with the scale.
    const float d = 3 * s;
    out.push_back(welmo_math::cmd_buf::glow_cmd({x - d, y - d, x + d, y + d}, clip, d, colour, colour, 0, 0));

    basic::DecimalBuffer buf;
    welmo_core::context::LeafOptions b;
    b.style.overlay = 1;
    b.style.padding = {5, 1, 5, 1};
    b.font_size = 10.0f;
    b.kind = WidgetKind::Badge;
    const Response br = ctx.add_leaf(std::string_view("spark_us_badge"), basic::format_decimal(buf, finite_or_zero(v), " us"), b, m);
    if (br.node < ctx.nodes.size()) {
      ctx.nodes[br.node].text_colour = colour;
      // x is in pixels, so it is divided by the scale to match viewport_box: at scale 2, x = 300
      // puts the badge at 154.
      ctx.set_node_position(br.node, x / s + 4, prev->viewport_box[1] + 2);
    }
  }

  // 5
  ctx.paint(r.node, out);
}

// Draws the window's content from the figures in the inputs, and writes back through the
// references they hold: pause, peaks, the overlay flag and the export requests. The controls come
// first, so a pause or a peak reset already shows in the chart and rows drawn below it in the same
// frame.
void metrics_panel_body(Context& ctx, const MetricsPanelInputs& in, TextSizer& m) {
  const ThemeTokens& theme = in.theme;
  MetricsPanelState& st = in.state;
  {
    LayoutStyle s;
    s.mode = welmo_layout::style::LayoutMode::Row;
    s.width = SizeSpec::percent(100.0f);
    s.height = SizeSpec::automatic();
    s.gap = 4;
    s.wrap = 1;
    basic::Container row(ctx, "metrics_ctrl", WidgetKind::Row, s);
    if (devtools_button(ctx, theme, st.paused ? "Resume Sampling" : "Pause Sampling", st.paused, m))
      st.paused = !st.paused;
    if (devtools_button(ctx, theme, "Reset Peaks", false, m)) {
      // The peaks restart from the current frame's figures rather than from zero. While paused
      // nothing is pushed, so they keep these values until sampling resumes.
      st.peak_cpu = in.cpu_us;
      st.peak_layout = in.layout_us;
    }
    // The buttons just raise a flag; metrics_window builds the text once the window is done.
    if (devtools_button(ctx, theme, "JSON", false, m)) in.json_requested = true;
    if (devtools_button(ctx, theme, "CSV", false, m)) in.csv_requested = true;
  }
  {
    Response r;
    (void)basic::checkbox(r, ctx, theme, "Damage Rect Overlay", st.damage_overlay, basic::CheckboxOptions::defaults(),
                          m);
  }
  detail::heading(ctx, theme, "FRAME PROFILER (CPU / LAYOUT US)", m);
  {
    // Copies on the stack: the chart reads them oldest first.
    SampleRing cpu, layout;
    const std::size_t n = st.copy_samples(st.cpu, cpu);
    (void)st.copy_samples(st.layout, layout);
    frame_sparkline(ctx, theme, "frame_spark", std::span<const float>(cpu.data(), n),
                    std::span<const float>(layout.data(), n), st.paused, st, in.scratch, m);
  }
  detail::heading(ctx, theme, "FRAME TIMING & MEMORYSTORE", m);
  {
    basic::Container panel(ctx, "", WidgetKind::Panel, detail::panel_style());
    detail::count_row(ctx, theme, "Frame", in.frame, m);
    detail::count_row(ctx, theme, "Nodes", in.nodes, m);
    detail::count_row(ctx, theme, "Primitives", in.primitives, m);
    detail::count_row(ctx, theme, "Layout / Peak (us)", st.peak_layout, m);
    detail::count_row(ctx, theme, "CPU / Peak (us)", st.peak_cpu, m);
    detail::count_row(ctx, theme, "Arena (B)", in.arena_bytes, m);
    detail::count_row(ctx, theme, "MemoryStore Entries", in.state_entries, m);
    detail::count_row(ctx, theme, "MemoryStore Pruned", in.state_pruned, m);
    detail::count_row(ctx, theme, "Springs", in.springs, m);
    detail::count_row(ctx, theme, "Active Ripples", in.ripples, m);
  }
  basic::hairline_divider(ctx, theme, m);
  detail::heading(ctx, theme, "CPU / GPU PARITY & DAMAGE", m);
  // Parts per million become a fraction, so 250000 fills a quarter of the bar, and anything above
  // one million shows as full.
  basic::progress_bar(ctx, theme, "dmg_ratio", std::fmin(1.0f, static_cast<float>(in.damage_ppm) / 1'000'000.0f),
                      basic::ProgressOptions::defaults(), m);
  {
    basic::Container panel(ctx, "", WidgetKind::Panel, detail::panel_style());
    detail::count_row(ctx, theme, "Dirty Rects", in.dirty_rects, m);
    detail::count_row(ctx, theme, "Dirty Nodes", in.dirty_nodes, m);
    detail::count_row(ctx, theme, "Mesh Batches", in.mesh_batches, m);
    detail::count_row(ctx, theme, "Mesh Vertices", in.mesh_vertices, m);
    detail::value_row(ctx, theme, "Full Repaint", in.full_repaint ? "Yes" : "No", m);
    detail::decimal_row(ctx, theme, "Scale", in.scale, "x", m);
    detail::decimal_row(ctx, theme, "Viewport W", in.viewport_w, "pt", m);
    detail::decimal_row(ctx, theme, "Viewport H", in.viewport_h, "pt", m);
  }
}

// Call this once per frame, as each call while not paused records a sample. Sampling and the
// damage overlay do not depend on open, so both go on when the window is closed.
void metrics_window(Context& ctx, const ThemeTokens& theme, bool& open, TextSizer& m) {
  // 1-2
  basic::StateLease<MetricsPanelState> st(ctx, kMetricsStateKey, 0);
  // The command buffer is kept between frames apart from the leased panel state, under the same
  // key.
  SparklineBuffer& spark = ctx.state_map.get_or_default<SparklineBuffer>(kMetricsStateKey, 0);
  const auto& stats = ctx.stats;
  // Pushing before the body is drawn puts the newest sample in this frame's chart and in an export
  // asked for now.
  if (!st->paused) st->push(static_cast<float>(stats.frame_us), static_cast<float>(stats.layout_us));

  // 3
  bool json = false;
  bool csv = false;
  // The inputs hold references to the leased state and to the two local flags, so they must not
  // outlive this call. The flags start false each time, which makes one click produce one export.
  const MetricsPanelInputs inputs{
      .state = *st,
      .theme = theme,
      .frame = ctx.frame_counter,
      .nodes = stats.nodes,
      .primitives = stats.draw_cmds,
      .layout_us = stats.layout_us,
      .cpu_us = stats.frame_us,
      .arena_bytes = stats.arena_bytes,
      .dirty_rects = stats.damage_rects,
      .json_requested = json,
      .csv_requested = csv,
      .scratch = spark,
      .state_entries = stats.state_entries,
      .state_pruned = stats.state_pruned,
      .springs = stats.springs,
      .ripples = stats.ripples_active,
      .damage_ppm = ctx.damage.damage_ppm,
      .dirty_nodes = stats.dirty_nodes,
      .full_repaint = ctx.damage.full_frame,
      .mesh_batches = stats.mesh_batches,
      .mesh_vertices = stats.mesh_vertices,
      .scale = ctx.scale,
      .viewport_w = ctx.viewport[0],
      .viewport_h = ctx.viewport[1],
  };
  window::FloatingWindow w = window::FloatingWindow::make(kMetricsWindowId, kMetricsWindowTitle);
  w.position = {24, 48};
  w.size = {360, 420};
  w.min_size = {280, 240};
  w.open = &open;
  (void)w.show(ctx, theme, m, [&](Context& c) {
    // The figures are taller than the window's first size: they scroll.
    basic::scroll_area::scroll_area(c, "metrics_scroll", theme, detail::scroller_style(8), false,
                                    basic::scroll_bars::ScrollBarMode::Auto, nullptr,
                                    [&](Context& inner) { metrics_panel_body(inner, inputs, m); });
  });

  // 4: the exports, then the damage overlay.
  if (json) {
    // Done after the window, so the text reflects a peak reset made in this frame. If both were
    // requested, JSON wins.
    ctx.clipboard_out = metrics_json(*st, ctx.frame_counter);
  } else if (csv) {
    ctx.clipboard_out = metrics_csv(*st);
  }
  const auto sp = basic::spring_params(theme, basic::SpringKind::Snappy);
  // A spring can overshoot its target, so the result is clamped before it is used as an opacity.
  const float e = clampf(
      ctx.springs.animate(kMetricsStateKey, kDamageFadeChannel, st->damage_overlay ? 1.0f : 0.0f, sp.omega0, sp.zeta),
      0.0f, 1.0f);
  // The overlay is painted while the box is ticked, even at the start of the fade, and after it is
  // cleared until the fade drops to 0.02.
  if (e > 0.02f || st->damage_overlay) damage_overlay(ctx, theme, e);
}

}  // namespace welmo_widgets::devtools
