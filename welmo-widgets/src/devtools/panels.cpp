// The runtime telemetry window's body and its five tab panels.

#include <algorithm>
#include <array>
#include <cmath>

#include "devtools/devtools_internal.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/progress.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/devtools/devtools.hpp"
#include "welmo/runner.hpp"

namespace welmo_widgets::devtools {
namespace {

using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_layout::text_sizer::TextSizer;
using detail::format_into;

// A tab's position here is its DevtoolsTab value: runtime_window_body casts the index to the enum
// and back. Reordering one without the other would open the wrong panel.
constexpr std::array<std::string_view, 5> kTabLabels = {"Overview", "Flamegraph", "Memory/Atlas", "HAL/Errors",
                                                        "Overlays"};
constexpr float kWellHeight = 64.0f;
// The time a full-height bar stands for at the least, so quick frames look short instead of
// filling the well.
constexpr float kMinFlameScale = 16667.0f;

std::string_view yes_no(bool v) { return v ? "Yes" : "No"; }

// A full-width row that wraps its children when they do not fit, which suits the tabs, the footer
// and the viewport buttons in a narrow window.
LayoutStyle row_style(float gap) {
  LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Row;
  s.width = SizeSpec::percent(100.0f);
  s.height = SizeSpec::automatic();
  s.gap = gap;
  s.wrap = 1;
  s.align_items = welmo_layout::style::Align::Center;
  return s;
}

LayoutStyle column_style(float gap) {
  LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Column;
  s.width = SizeSpec::percent(100.0f);
  s.height = SizeSpec::automatic();
  s.gap = gap;
  return s;
}

// One figure of a panel's grid: the label at the left, the value at the
// right, both in the primary ink; each row is a scope of its own, so equal
// texts in two rows never share an id.
void figure(Context& ctx, const ThemeTokens& theme, std::string_view label, std::string_view value, TextSizer& m,
            bool fps = false) {
  LayoutStyle s = row_style(8);
  // Wrapping is turned off, so that label and value stay on one line and SpaceBetween can push
  // them to opposite edges.
  s.wrap = 0;
  s.justify_content = welmo_layout::style::Distribution::SpaceBetween;
  basic::Container row(ctx, "", WidgetKind::Row, s);
  const float size = basic::font_size_from(13.0f, theme.text_scale);
  (void)basic::label_styled(ctx, theme, label, 0, size, -0.005f, theme.ink_primary, false, 0, 0, m);
  // With fps set, the value uses a fixed size of 12 and different label options; other values
  // follow the theme's text scale, as the labels do.
  if (fps) {
    (void)basic::label_styled(ctx, theme, value, 1, 12.0f, -0.005f, theme.ink_primary, true, 0, 0, m);
  } else {
    (void)basic::label_styled(ctx, theme, value, 0, size, -0.005f, theme.ink_primary, false, 0, 0, m);
  }
}

void line(Context& ctx, const ThemeTokens& theme, std::string_view text, TextSizer& m) {
  (void)basic::label_styled(ctx, theme, text, 0, basic::font_size_from(13.0f, theme.text_scale), -0.005f,
                            theme.ink_primary, false, 0, 0, m);
}

// Draws a standard button in the given variant and reduces its response to whether it was clicked
// this frame.
bool push_button(Context& ctx, const ThemeTokens& theme, std::string_view label, basic::ButtonVariant variant,
                 TextSizer& m) {
  basic::ButtonOptions o = basic::ButtonOptions::defaults();
  o.variant = variant;
  Response r;
  return basic::button(r, ctx, theme, label, o, m).clicked;
}

// The flamegraph's bars: one per recorded frame, oldest at the left, each a
// stack of build, layout, raster (or GPU, when larger) and present.
void flame_bars(Context& ctx, const ThemeTokens& theme, const DevtoolsState& state, std::uint32_t node,
                const welmo_core::context::Box& well, std::vector<welmo_math::draw_cmd::DrawCmd>& out) {
  const std::size_t n = state.frame_count();
  // Written as negated comparisons so that a NaN size is refused too. The height must be at least
  // 1, because the clamp below runs from 1 to the well's height and its bounds may not cross.
  if (n == 0 || !(well[2] > 0) || !(well[3] >= 1)) return;
  // The costliest recorded frame sets the scale for all bars, unless it is below kMinFlameScale.
  // One slow frame therefore shrinks the others until it leaves the record.
  std::uint32_t scale = static_cast<std::uint32_t>(kMinFlameScale);
  for (std::size_t i = 0; i < n; ++i) scale = std::max(scale, state.frame(i).cost());
  // Frames share the width evenly, with one pixel of each pitch left as a gap: 120 frames in 480
  // pixels give a pitch of 4 and bars 3 wide. The floors keep a bar and its gap visible when there
  // are many frames.
  const float pitch = std::fmax(well[2] / static_cast<float>(n), 2.0f);
  const float bar = std::fmax(pitch - 1.0f, 1.0f);
  const float top = well[1];
  const float bottom = well[1] + well[3];
  const welmo_math::cmd_buf::ClipRect clip{well[0], well[1], well[0] + well[2], well[1] + well[3]};
  // The caller passes a buffer it keeps between frames, so the old commands have to go first. The
  // early return above leaves them in place but paints nothing.
  out.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const FrameTiming& t = state.frame(i);
    const float x0 = well[0] + static_cast<float>(i) * pitch;
    // y is the top of the stack so far. It starts at the bottom of the well and moves up with each
    // part drawn.
    float y = bottom;
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 4> parts = {{
        {t.build_us, theme.accent_glacial},
        {t.layout_us, theme.emerald.dot},
        {std::max(t.raster_us, t.gpu_us), theme.amber.dot},
        {t.present_us, theme.crimson.dot},
    }};
    for (const auto& [value, colour] : parts) {
      // A part that took no time is skipped, as the one-pixel minimum below would otherwise give
      // it a visible strip. Once the stack reaches the top, the remaining parts are dropped.
      if (value == 0 || y <= top) continue;
      // With a scale of 16667 and a well 64 high, 4000 us gives 15.36 pixels, while 100 us gives
      // 0.38 and is raised to 1 so that it can be seen.
      const float h =
          std::clamp(static_cast<float>(value) / static_cast<float>(scale) * well[3], 1.0f, well[3]);
      // The one-pixel minimum can make the parts add up to more than the well's height, so the top
      // edge is the limit.
      const float y0 = std::fmax(y - h, top);
      out.push_back(welmo_math::cmd_buf::rounded_rect_cmd({x0, y0, x0 + bar, y}, clip, {0, 0, 0, 0}, colour, colour, 0, 0));
      y = y0;
    }
  }
  ctx.paint(node, out);
}

}  // namespace

// Lays out the tab buttons, the selected panel and the footer. The tabs run before the switch, so
// a click shows the new panel in the same frame, whereas the buttons drawn before the clicked one
// keep the old highlight until the next frame.
void runtime_window_body(DevtoolsState& state, Context& ctx, const ThemeTokens& theme, TextSizer& m,
                         const welmo::frame::DevtoolsFrame& figures) {
  {
    basic::Container tabs(ctx, "", WidgetKind::Row, row_style(4));
    for (std::size_t i = 0; i < kTabLabels.size(); ++i) {
      const bool selected = static_cast<std::size_t>(state.tab) == i;
      if (push_button(ctx, theme, kTabLabels[i], selected ? basic::ButtonVariant::Primary : basic::ButtonVariant::Ghost,
                      m)) {
        // selected was worked out before the click, so this button also turns Primary one frame
        // later.
        state.tab = static_cast<DevtoolsTab>(i);
      }
    }
  }
  basic::hairline_divider(ctx, theme, m);
  switch (state.tab) {
    case DevtoolsTab::Flamegraph: devtools_flamegraph_panel(state, ctx, theme, m); break;
    case DevtoolsTab::MemoryAtlas: devtools_memory_panel(state, ctx, theme, m, figures); break;
    case DevtoolsTab::HalErrors: devtools_hal_panel(state, ctx, theme, m, figures); break;
    case DevtoolsTab::Overlays: devtools_overlays_panel(state, ctx, theme, m); break;
    // Telemetry is the fallback: the first tab lands here, and so would a value outside the enum's
    // range.
    default: devtools_telemetry_panel(state, ctx, theme, m, figures); break;
  }
  basic::hairline_divider(ctx, theme, m);
  {
    basic::Container footer(ctx, "", WidgetKind::Row, row_style(6));
    // The footer flips flags and draws none of the windows itself. A second click on the same
    // button closes what the first one opened.
    const auto normal = basic::ButtonOptions::defaults().variant;
    if (push_button(ctx, theme, "Metrics", normal, m)) state.metrics_open = !state.metrics_open;
    if (push_button(ctx, theme, "Inspector", normal, m)) state.inspector_open = !state.inspector_open;
    if (push_button(ctx, theme, "Style", normal, m)) state.style_open = !state.style_open;
  }
}

// Shows the frame's rendering counters, one figure per row. The rows share a single scratch
// string, so each text must be used by its row before the next format_into overwrites it; keeping
// two of these views at once would make both show the later text.
void devtools_telemetry_panel(DevtoolsState& state, Context& ctx, const ThemeTokens& theme, TextSizer& m,
                              const welmo::frame::DevtoolsFrame& f) {
  basic::Container col(ctx, "", WidgetKind::Column, column_style(2));
  detail::heading(ctx, theme, "CPU RASTER & GPU TELEMETRY", m);
  std::string& t = state.scratch[0];
  const auto& s = f.stats;
  figure(ctx, theme, "FPS (EMA)", format_into(t, "{:.1f}", s.fps), m, true);
  figure(ctx, theme, "CPU Tiles", format_into(t, "{} (culled {})", s.tiles_drawn, s.tiles_culled), m);
  figure(ctx, theme, "Overdraw Avg", format_into(t, "{:.2f}x", s.overdraw), m);
  figure(ctx, theme, "Frosted / Subpx", format_into(t, "{} / {}", s.frosted, s.subpixel), m);
  figure(ctx, theme, "GPU Draw Calls", format_into(t, "{} (skip {})", s.draw_calls, s.draws_skipped), m);
  figure(ctx, theme, "Assets / Tasks", format_into(t, "{} / {}", f.asset_count, f.pending_tasks), m);
}

// Shows the newest frame's times as text, the recorded frames as bars, and the worst frame with a
// reset button when there is one. The bars are drawn into the well's rectangle from the previous
// frame, so the well is empty when the tab first opens.
void devtools_flamegraph_panel(DevtoolsState& state, Context& ctx, const ThemeTokens& theme, TextSizer& m) {
  basic::Container col(ctx, "", WidgetKind::Column, column_style(4));
  detail::heading(ctx, theme, "FRAME FLAMEGRAPH PROFILER", m);
  // Taken as a copy, with a default FrameTiming standing in while nothing has been recorded, so
  // the line below can be formatted either way.
  const FrameTiming last = state.newest() != nullptr ? *state.newest() : FrameTiming{};
  line(ctx, theme,
       format_into(state.scratch[0], "Build {}us | Layout {}us | Raster {}us | Present {}us | GPU {}us", last.build_us,
                   last.layout_us, last.raster_us, last.present_us, last.gpu_us),
       m);

  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::percent(100.0f);
  o.style.height = SizeSpec::px(kWellHeight);
  o.style.min_height = kWellHeight;
  o.kind = WidgetKind::Custom;
  // The fixed id is what lets prev_rect_of find the same well again in the next frame.
  const Response well = ctx.add_leaf(std::string_view("__devtools_flame_well"), "", o, m);
  if (well.node < ctx.nodes.size()) {
    welmo_core::context::Node& n = ctx.nodes[well.node];
    n.fill_colour = theme.bg_well_recessed;
    n.border_colour = theme.border_hairline;
    n.border_width = 1.0f;
    n.paint_flags |= basic::kNodeFill;
    if (welmo_core::context::NodeStyle* st = ctx.style_mut(well.node)) {
      const float r = theme.squircle_radii[1];
      st->corner_radii = {r, r, r, r};
    }
    // The rectangle is missing on the well's first frame. Its four values must be finite, because
    // flame_bars checks the size but not the position.
    if (const auto* p = ctx.prev_rect_of(well.id); p != nullptr && std::isfinite(p->rect[0]) &&
                                                   std::isfinite(p->rect[1]) && std::isfinite(p->rect[2]) &&
                                                   std::isfinite(p->rect[3])) {
      flame_bars(ctx, theme, state, well.node, p->rect, state.commands);
    }
  }

  if (state.peak) {
    basic::Container row(ctx, "", WidgetKind::Row, row_style(8));
    // p refers to the value inside the optional, so the reset has to come after its last use: the
    // text is formatted and drawn first, then the button may clear the peak.
    const FrameTiming& p = *state.peak;
    line(ctx, theme,
         format_into(state.scratch[1], "Peak Spike: {}us (build {} / layout {} / gpu {})", p.cost(), p.build_us,
                     p.layout_us, p.gpu_us),
         m);
    if (push_button(ctx, theme, "Reset", basic::ButtonVariant::Ghost, m)) state.peak.reset();
  }
}

// Shows allocation, mesh, asset and task figures, followed by a text line and a bar for each of
// the two glyph and image atlases' occupancy values. As in the telemetry panel, one scratch string
// serves the rows in turn.
void devtools_memory_panel(DevtoolsState& state, Context& ctx, const ThemeTokens& theme, TextSizer& m,
                           const welmo::frame::DevtoolsFrame& f) {
  basic::Container col(ctx, "", WidgetKind::Column, column_style(2));
  detail::heading(ctx, theme, "MEMORY & ATLAS PROFILER", m);
  std::string& t = state.scratch[0];
  const auto& s = f.stats;
  figure(ctx, theme, "Heap Alloc / Frame", format_into(t, "{} B", s.heap_bytes), m);
  figure(ctx, theme, "Mesh Tris / Batches", format_into(t, "{} / {}", s.mesh_triangles, s.mesh_batches), m);
  // Bytes are divided by 1024 in floating point to keep the decimal: 1536 bytes print as 1.5 KiB.
  figure(ctx, theme, "Asset RAM / Count",
         format_into(t, "{:.1f} KiB ({})", static_cast<double>(s.asset_bytes) / 1024.0, f.asset_count), m);
  figure(ctx, theme, "Tasks / Borrow Conf", format_into(t, "{} / {}", f.pending_tasks, s.conflicts), m);
  const auto occupancy = [&](std::string_view name, std::string_view id, float v) {
    // Text and bar use the same cleaned fraction, so they agree: 0.374 prints as 37% and fills
    // 0.374 of the bar, 1.2 counts as full, and NaN or infinity counts as empty.
    const float f01 = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    line(ctx, theme, format_into(t, "{} Atlas {:.0f}%", name, 100.0 * f01), m);
    basic::progress_bar(ctx, theme, id, f01, basic::ProgressOptions::defaults(), m);
  };
  occupancy("R8", "__dt_r8_occ", s.r8_atlas_occupancy);
  occupancy("RGBA", "__dt_rgba_occ", s.rgba_atlas_occupancy);
}

// Shows the backend's abilities and draw counters, then sections that appear when they have
// content: the secondary viewports, the last GPU error and the last recorded failure.
void devtools_hal_panel(DevtoolsState& state, Context& ctx, const ThemeTokens& theme, TextSizer& m,
                        const welmo::frame::DevtoolsFrame& f) {
  basic::Container col(ctx, "", WidgetKind::Column, column_style(2));
  detail::heading(ctx, theme, "HAL / SHADER / ERRORS INSPECTOR", m);
  std::string& t = state.scratch[0];
  const auto& h = f.hal;
  const auto& s = f.stats;
  figure(ctx, theme, "Backend", h.backend, m);
  // An empty adapter name is replaced by a fixed text, so the row does not look blank.
  figure(ctx, theme, "Adapter", h.adapter.empty() ? std::string_view("Software / Default") : h.adapter, m);
  figure(ctx, theme, "HDR / Subpx / Partial",
         format_into(t, "{} / {} / {}", yes_no(h.hdr), yes_no(h.subpixel), yes_no(h.partial_present)), m);
  figure(ctx, theme, "Draws / Skipped", format_into(t, "{} / {}", s.draw_calls, s.draws_skipped), m);
  figure(ctx, theme, "FFI Panics / Conflicts", format_into(t, "{} / {}", s.failures, s.conflicts), m);

  if (!h.viewports.empty()) {
    detail::heading(ctx, theme, "SECONDARY VIEWPORTS", m);
    basic::Container row(ctx, "", WidgetKind::Row, row_style(4));
    for (const welmo::frame::ViewportInfo& v : h.viewports) {
      const std::string_view label =
          v.title.empty() ? format_into(t, "#{} {}x{}@{:.1f}x", v.id, v.width, v.height, v.scale)
                          : format_into(t, "{} ({}x{})", v.title, v.width, v.height);
      const bool selected = state.selected_viewport == v.id;
      // Scoping by the viewport's id keeps the buttons apart when two viewports have the same
      // title and size, and thus the same label.
      basic::IdScope scope(ctx, v.id);
      if (push_button(ctx, theme, label, selected ? basic::ButtonVariant::Primary : basic::ButtonVariant::Ghost, m)) {
        // At most one viewport is selected. Clicking the selected one clears the choice, and
        // clicking another replaces it.
        if (selected) {
          state.selected_viewport.reset();
        } else {
          state.selected_viewport = v.id;
        }
      }
    }
  }
  // The log may be absent or empty, and back() on an empty container is undefined, so both are
  // tested first. Just the latest entry is shown.
  if (h.gpu_log != nullptr && !h.gpu_log->lines.empty())
    line(ctx, theme, format_into(t, "Last GPU err: {}", h.gpu_log->lines.back()), m);
  if (h.failure_log != nullptr && !h.failure_log->entries.empty()) {
    // The same two tests guard this log. The entry is held by reference and read within this
    // block.
    const auto& e = h.failure_log->entries.back();
    line(ctx, theme, format_into(t, "Last FFI panic @{}: {}", e.frame, e.message), m);
  }
}

// Offers one checkbox per debug overlay. It changes the flags in state and draws no overlay
// itself.
void devtools_overlays_panel(DevtoolsState& state, Context& ctx, const ThemeTokens& theme, TextSizer& m) {
  basic::Container col(ctx, "", WidgetKind::Column, column_style(4));
  detail::heading(ctx, theme, "LIVE CANVAS DEBUG OVERLAYS", m);
  constexpr std::array<std::string_view, 4> kNames = {"Wireframe Mesh", "Overdraw Heatmap", "Tile Dirty-Rect",
                                                      "Liquid Glass Refraction Bounds"};
  // The index links a name to its flag in state.overlays, so the names must keep the order of the
  // flags, and there must be a flag for each name. The response is ignored, as the flag is all the
  // panel needs.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    Response r;
    (void)basic::checkbox(r, ctx, theme, kNames[i], state.overlays[i], basic::CheckboxOptions::defaults(), m);
  }
}

}  // namespace welmo_widgets::devtools
