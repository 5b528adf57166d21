#include "welmo-widgets/devtools/devtools.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "devtools/devtools_internal.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-core/shortcuts.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/devtools/inspector.hpp"
#include "welmo-widgets/devtools/metrics.hpp"
#include "welmo-widgets/devtools/style_editor.hpp"
#include "welmo-widgets/window.hpp"

namespace welmo_widgets::devtools {
namespace {

using welmo_math::cmd_buf::ClipRect;
using welmo_math::draw_cmd::DrawCmd;
using detail::alpha_k;

constexpr std::size_t kMaxDamageOutlines = 32;
constexpr std::size_t kMaxMeshTriangles = 256;
constexpr std::size_t kHeatmapCommands = 1024;
constexpr std::size_t kGlassCommands = 512;
constexpr std::size_t kHeatColumns = 12;
constexpr std::size_t kHeatRows = 8;
// The shortcut scope above the application's: the tools' binding wins.
constexpr std::uint8_t kToggleScope = 2;

const welmo_core::shortcuts::Shortcut kF12 =
    welmo_core::shortcuts::Shortcut::single(welmo_core::keys::Key{welmo_core::keys::kFunction, 12, 0}, {});

std::uint32_t sat32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

DrawCmd outlined(const ClipRect& r, const ClipRect& clip, std::uint32_t fill, std::uint32_t border, float width) {
  return welmo_math::cmd_buf::rounded_rect_cmd(r, clip, {0, 0, 0, 0}, fill, fill, border, width);
}

// x0, y0, x1, y1 of bounds within clip and the surface; empty when nothing
// of it is left or a coordinate is not finite.
std::optional<ClipRect> visible_part(const DrawCmd& c, float w, float h) {
  const float x0 = std::fmax(std::fmax(c.bounds[0], c.clip[0]), 0.0f);
  const float y0 = std::fmax(std::fmax(c.bounds[1], c.clip[1]), 0.0f);
  const float x1 = std::fmin(std::fmin(c.bounds[2], c.clip[2]), w);
  const float y1 = std::fmin(std::fmin(c.bounds[3], c.clip[3]), h);
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)) || !(x1 > x0) ||
      !(y1 > y0)) {
    return std::nullopt;
  }
  return ClipRect{x0, y0, x1, y1};
}

void damage_outlines(const Context& ctx, const ThemeTokens& theme, const ClipRect& clip, std::vector<DrawCmd>& out) {
  const std::size_t n = std::min(ctx.damage.rects.size(), kMaxDamageOutlines);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& d = ctx.damage.rects[i];
    if (d.empty()) continue;
    out.push_back(outlined({static_cast<float>(d.x0), static_cast<float>(d.y0), static_cast<float>(d.x1),
                            static_cast<float>(d.y1)},
                           clip, alpha_k(theme.amber.dot, 20), alpha_k(theme.amber.dot, 218), 1.5f));
  }
}

void mesh_lines(const Context& ctx, const ThemeTokens& theme, const ClipRect& clip, std::vector<DrawCmd>& out) {
  const auto& m = ctx.meshes;
  const std::uint32_t colour = alpha_k(theme.accent_glacial, 192);
  std::size_t triangles = 0;
  for (const auto& item : m.meshes) {
    // Indices count from the mesh's first vertex.
    for (std::uint32_t t = 0; t + 3 <= item.index_count && triangles < kMaxMeshTriangles; t += 3) {
      ++triangles;
      const std::size_t at = std::size_t{item.index_start} + t;
      if (at + 3 > m.mesh_indices.size()) break;
      std::array<const welmo_math::mesh::MeshVertex*, 3> v{};
      bool ok = true;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t idx = std::size_t{item.vertex_start} + m.mesh_indices[at + k];
        ok = ok && idx < m.mesh_vertices.size();
        if (ok) v[k] = &m.mesh_vertices[idx];
      }
      if (!ok) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        const auto* a = v[k];
        const auto* b = v[(k + 1) % 3];
        out.push_back(welmo_math::cmd_buf::line_cmd({a->x, a->y}, {b->x, b->y}, clip, 1.0f, colour));
      }
    }
    if (triangles >= kMaxMeshTriangles) break;
  }
}

void heatmap(const Context& ctx, const ThemeTokens& theme, float w, float h, const ClipRect& clip,
             std::vector<DrawCmd>& out) {
  if (!(w > 1.0f) || !(h > 1.0f)) return;
  const float cw = w / kHeatColumns;
  const float ch = h / kHeatRows;
  std::array<std::uint16_t, kHeatColumns * kHeatRows> counts{};
  const auto cell = [](float v, float size, std::size_t last) {
    const float c = std::floor(v / size);
    return static_cast<std::size_t>(std::clamp(c, 0.0f, static_cast<float>(last)));
  };
  const std::size_t n = std::min(ctx.display_list.size(), kHeatmapCommands);
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = visible_part(ctx.display_list[i], w, h);
    if (!r) continue;
    // The far edges are exclusive: a box ending on a cell boundary does not
    // touch the next cell.
    const std::size_t c0 = cell((*r)[0], cw, kHeatColumns - 1);
    const std::size_t c1 = cell(std::nextafter((*r)[2], (*r)[0]), cw, kHeatColumns - 1);
    const std::size_t r0 = cell((*r)[1], ch, kHeatRows - 1);
    const std::size_t r1 = cell(std::nextafter((*r)[3], (*r)[1]), ch, kHeatRows - 1);
    for (std::size_t row = r0; row <= r1; ++row)
      for (std::size_t col = c0; col <= c1; ++col) {
        std::uint16_t& k = counts[row * kHeatColumns + col];
        if (k < 0xFFFF) ++k;
      }
  }
  for (std::size_t row = 0; row < kHeatRows; ++row)
    for (std::size_t col = 0; col < kHeatColumns; ++col) {
      const std::uint16_t k = counts[row * kHeatColumns + col];
      if (k < 2) continue;
      const std::uint32_t fill = k <= 3   ? alpha_k(theme.emerald.dot, 31)
                                 : k <= 7 ? alpha_k(theme.amber.dot, 46)
                                          : alpha_k(theme.crimson.dot, 61);
      const float x0 = static_cast<float>(col) * cw;
      const float y0 = static_cast<float>(row) * ch;
      out.push_back(outlined({x0, y0, x0 + cw, y0 + ch}, clip, fill, 0, 0.0f));
    }
}

void glass_bounds(const Context& ctx, const ThemeTokens& theme, const ClipRect& clip, std::vector<DrawCmd>& out) {
  constexpr std::uint32_t kGlass = welmo_core::display_list::kPaintGlass | welmo_core::display_list::kPaintGlassBevel;
  const std::size_t n = std::min(ctx.display_list.size(), kGlassCommands);
  for (std::size_t i = 0; i < n; ++i) {
    const DrawCmd& c = ctx.display_list[i];
    if ((c.flags & kGlass) == 0) continue;
    const welmo_core::display_list::Rect b{c.bounds[0], c.bounds[1], c.bounds[2] - c.bounds[0],
                                           c.bounds[3] - c.bounds[1]};
    if (!welmo_core::display_list::usable(b)) continue;
    out.push_back(outlined({c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3]}, clip,
                           alpha_k(theme.emerald.dot, 15), alpha_k(theme.emerald.dot, 218), 1.5f));
  }
}

}  // namespace

namespace detail {

void heading(Context& ctx, const ThemeTokens& theme, std::string_view text,
             welmo_layout::text_sizer::TextSizer& measurer, std::uint16_t weight) {
  (void)basic::label_styled(ctx, theme, text, weight, basic::font_size_from(11.5f, theme.text_scale), 0.008f,
                            theme.ink_muted, false, 0, 0, measurer);
}

void value_row(Context& ctx, const ThemeTokens& theme, std::string_view label, std::string_view value,
               welmo_layout::text_sizer::TextSizer& m) {
  welmo_layout::style::LayoutStyle s = row_of(8);
  s.align_items = welmo_layout::style::Align::Center;
  s.justify_content = welmo_layout::style::Distribution::SpaceBetween;
  basic::Container row(ctx, "", welmo_core::context::WidgetKind::Row, s);
  metric_row(ctx, theme, label, value, m);
}

void count_row(Context& ctx, const ThemeTokens& theme, std::string_view label, std::uint64_t v,
               welmo_layout::text_sizer::TextSizer& m) {
  basic::IntBuffer buf;
  value_row(ctx, theme, label, basic::format_count(buf, v), m);
}

void decimal_row(Context& ctx, const ThemeTokens& theme, std::string_view label, float v, std::string_view suffix,
                 welmo_layout::text_sizer::TextSizer& m) {
  basic::DecimalBuffer buf;
  value_row(ctx, theme, label, basic::format_decimal(buf, v, suffix), m);
}

welmo_layout::style::LayoutStyle panel_style() {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Column;
  s.width = welmo_layout::style::SizeSpec::percent(100.0f);
  s.height = welmo_layout::style::SizeSpec::automatic();
  s.gap = 2;
  return s;
}

welmo_layout::style::LayoutStyle row_of(float gap) {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Row;
  s.width = welmo_layout::style::SizeSpec::percent(100.0f);
  s.height = welmo_layout::style::SizeSpec::automatic();
  s.gap = gap;
  return s;
}

welmo_layout::style::LayoutStyle scroller_style(float gap) {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Column;
  s.width = welmo_layout::style::SizeSpec::percent(100);
  s.height = welmo_layout::style::SizeSpec::fill(1.0f);
  s.flex_basis = welmo_layout::style::SizeSpec::px(0.0f);
  s.scroll_y = 1;
  s.overflow_x = welmo_layout::style::Overflow::Hidden;
  s.overflow_y = welmo_layout::style::Overflow::Scroll;
  s.gap = gap;
  return s;
}

void dress(Context& ctx, std::uint32_t node, const LeafLook& look) {
  if (node >= ctx.nodes.size()) return;
  welmo_core::context::Node& n = ctx.nodes[node];
  n.text_colour = look.text;
  n.fill_colour = look.fill;
  n.border_colour = look.border;
  n.border_width = look.border_width;
  n.paint_flags |= basic::kNodeFill;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) {
    st->corner_radii = {look.radius, look.radius, look.radius, look.radius};
  }
}

}  // namespace detail

std::uint32_t FrameTiming::cost() const noexcept {
  std::uint64_t sum = std::uint64_t{build_us} + layout_us + raster_us + present_us;
  return std::max(sat32(sum), gpu_us);
}

DevtoolsState DevtoolsState::make() {
  DevtoolsState s;
  s.toasts.width(320).max_visible(5);
  for (std::string& t : s.scratch) t.reserve(64);
  s.commands.reserve(128);
  return s;
}

bool DevtoolsState::poll_toggle(Context& ctx, bool enabled) {
  if (!enabled) return false;
  ctx.register_shortcut(toggle_binding, kF12, kToggleScope);
  if (!ctx.shortcut_pressed(toggle_binding, kF12, kToggleScope)) return false;
  open = !open;
  // With every window closed the tools would close again at once: show the
  // runtime window, so F12 always brings them back.
  if (open && !metrics_open && !inspector_open && !style_open && !runtime_open) runtime_open = true;
  ctx.repaint_requested = 1;
  return true;
}

void DevtoolsState::record_frame(const welmo::frame::FrameStats& stats) {
  const FrameTiming t{stats.build_us, sat32(stats.layout_us), sat32(stats.raster_us), stats.present_us,
                      sat32(stats.gpu_time_ns / 1000)};
  if (history_count_ == kFrameHistory) {
    history_start_ = (history_start_ + 1) % kFrameHistory;
    --history_count_;
  }
  history_[(history_start_ + history_count_) % kFrameHistory] = t;
  ++history_count_;
  if (!peak || t.cost() > peak->cost()) peak = t;
}

void overlay_commands(const DevtoolsState& state, const Context& ctx, const ThemeTokens& theme,
                      std::vector<DrawCmd>& out) {
  out.clear();
  const float s = std::fmax(ctx.scale, 0.5f);
  const float w = ctx.viewport[0] * s;
  const float h = ctx.viewport[1] * s;
  const ClipRect clip{0, 0, w, h};
  if (state.overlays[kTileDirtyRect]) damage_outlines(ctx, theme, clip, out);
  if (state.overlays[kWireframeMesh]) mesh_lines(ctx, theme, clip, out);
  if (state.overlays[kOverdrawHeatmap]) heatmap(ctx, theme, w, h, clip, out);
  if (state.overlays[kGlassBounds]) glass_bounds(ctx, theme, clip, out);
}

void devtools_overlays(const DevtoolsState& state, const Context& ctx, const ThemeTokens& theme,
                       std::vector<DrawCmd>& out) {
  out.clear();
  const auto& o = state.overlays;
  if (state.open && (o[0] || o[1] || o[2] || o[3])) overlay_commands(state, ctx, theme, out);
}

void devtools_frame(DevtoolsState& state, const welmo::frame::DevtoolsFrame& f) {
  Context& ctx = f.ctx;
  // 1
  if (!state.toasts.is_empty()) toasts::toasts(state.toasts, ctx, f.theme, f.dt, f.measurer);
  // 2: the overlays are drawn once the frame is laid out, from its own
  // damage and display list (devtools_overlays, called by the runner).
  // 3
  if (!state.open) return;
  // 4
  if (state.metrics_open) metrics_window(ctx, f.theme, state.metrics_open, f.measurer);
  if (state.inspector_open) inspector_window(ctx, f.theme, state.inspector_open, f.measurer);
  if (state.style_open) style_physics_editor(ctx, f.theme, state.style_open, f.measurer);
  if (state.runtime_open) {
    window::FloatingWindow w = window::FloatingWindow::make(kRuntimeWindowId, kRuntimeWindowTitle);
    w.position = {380, 48};
    w.size = {390, 350};
    w.min_size = {280, 220};
    w.open = &state.runtime_open;
    (void)w.show(ctx, f.theme, f.measurer,
                 [&](Context& c) { runtime_window_body(state, c, f.theme, f.measurer, f); });
  }
  // 5
  if (!state.metrics_open && !state.inspector_open && !state.style_open && !state.runtime_open) state.open = false;
}

void retain_window_states(Context& ctx) {
  auto& map = ctx.state_map;
  const auto touch = [&]<class T>(std::uint64_t id) {
    if (map.get<T>(id, 0) != nullptr) (void)map.get_or_default<T>(id, 0);
  };
  touch.template operator()<MetricsPanelState>(kMetricsStateKey);
  touch.template operator()<SparklineBuffer>(kMetricsStateKey);
  touch.template operator()<InspectorState>(kInspectorStateKey);
  touch.template operator()<float>(kStyleEditorKey);
}

std::shared_ptr<DevtoolsState> install_devtools(welmo::frame::FrameHooks& hooks) {
  auto state = std::make_shared<DevtoolsState>(DevtoolsState::make());
  hooks.devtools_poll_toggle = [state](Context& ctx, bool enabled) {
    (void)state->poll_toggle(ctx, enabled);
    retain_window_states(ctx);
  };
  hooks.devtools_open = [state] { return state->open; };
  hooks.devtools_toast_seconds = [state] {
    std::vector<double> out;
    out.reserve(state->toasts.items.size());
    for (const toasts::Toast& t : state->toasts.items) out.push_back(t.remaining);
    return out;
  };
  hooks.devtools_frame = [state](const welmo::frame::DevtoolsFrame& f) { devtools_frame(*state, f); };
  hooks.devtools_log = [state](std::string_view text, double value, std::uint8_t level) {
    // A day at most: the conversion to float must stay in range.
    const float seconds = std::isfinite(value) ? static_cast<float>(std::clamp(value, 0.0, 86400.0)) : 0.0f;
    state->toasts.push(text, seconds, static_cast<toasts::ToastSeverity>(std::min<std::uint8_t>(level, 4)));
  };
  hooks.devtools_record_frame = [state](const welmo::frame::FrameStats& stats) { state->record_frame(stats); };
  hooks.devtools_overlays = [state](const Context& ctx, const ThemeTokens& theme, std::vector<DrawCmd>& out) {
    devtools_overlays(*state, ctx, theme, out);
  };
  return state;
}

ThemeTokens for_mode(std::uint8_t mode) noexcept {
  return ThemeTokens::base_variant(mode <= 3 ? static_cast<welmo_theme::tokens::ThemeVariant>(mode)
                                             : welmo_theme::tokens::ThemeVariant::Dark);
}

}  // namespace welmo_widgets::devtools
