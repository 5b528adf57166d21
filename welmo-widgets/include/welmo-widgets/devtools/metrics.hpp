#pragma once
// The developer tools' "Metrics & Frame Telemetry" window: the CPU and
// layout times of the last 64 sampled frames as a sparkline with peaks, the
// frame's node, primitive, arena, state, spring and ripple counters, and the
// damage and mesh figures; it pauses sampling, resets the peaks, exports the
// samples to the clipboard as CSV or one-line JSON and flashes the frame's
// damage rectangles over the window.
//
// The samples come from the Context's statistics of the last finished frame
// (Context::stats) and its damage tracker; they are taken in every frame the
// window is drawn and survive closing it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::devtools {

using welmo_core::context::Context;
using welmo_theme::tokens::ThemeTokens;

inline constexpr std::size_t kMetricSamples = 64;
// The state map's id of the window's state and of its spring: "METRICS", 1.
inline constexpr std::uint64_t kMetricsStateKey = 0x4D45545249435301ULL;
// Spring channel of the damage overlay's fade.
inline constexpr std::uint32_t kDamageFadeChannel = 2;

inline constexpr std::string_view kMetricsWindowId = "devtools_metrics";
inline constexpr std::string_view kMetricsWindowTitle = "Metrics & Frame Telemetry";

using SampleRing = std::array<float, kMetricSamples>;

struct MetricsPanelState {
  std::optional<std::uint64_t> pinned;  // the sample the paused chart marks
  SampleRing cpu{};                     // microseconds
  SampleRing layout{};
  std::uint64_t head = 0;  // where the next sample goes, in both rings
  std::uint64_t count = 0;  // valid samples, at most 64
  std::uint64_t peak_cpu = 0;
  std::uint64_t peak_layout = 0;
  bool paused = false;
  bool damage_overlay = false;

  // Adds one sample to both rings and raises the peaks.
  void push(float cpu_us, float layout_us) noexcept;
  // Writes the ring's valid samples into out, oldest first; their count.
  std::size_t copy_samples(const SampleRing& ring, SampleRing& out) const noexcept;
};

// The sparkline's draw commands, kept from frame to frame so their storage
// is reused.
struct SparklineBuffer {
  std::vector<welmo_math::draw_cmd::DrawCmd> cmds;
};

// The exports: "sample,cpu_us,layout_us" and one line per sample, every line
// ending in a line feed; and one JSON line without a final line feed.
[[nodiscard]] std::string metrics_csv(const MetricsPanelState& state);
[[nodiscard]] std::string metrics_json(const MetricsPanelState& state, std::uint64_t frame);

// What the window hands its body: the state, the frame's figures and the
// two export requests the body may set. Counters are the Context's.
struct MetricsPanelInputs {
  MetricsPanelState& state;
  const ThemeTokens& theme;
  std::uint64_t frame = 0;
  std::uint64_t nodes = 0;
  std::uint64_t primitives = 0;
  std::uint64_t layout_us = 0;
  std::uint64_t cpu_us = 0;
  std::uint64_t arena_bytes = 0;
  std::uint64_t dirty_rects = 0;
  bool& json_requested;
  bool& csv_requested;
  SparklineBuffer& scratch;
  std::uint64_t state_entries = 0;
  std::uint64_t state_pruned = 0;
  std::uint64_t springs = 0;
  std::uint64_t ripples = 0;
  std::uint32_t damage_ppm = 0;
  std::uint64_t dirty_nodes = 0;
  bool full_repaint = false;
  std::uint64_t mesh_batches = 0;
  std::uint64_t mesh_vertices = 0;
  float scale = 1.0f;
  float viewport_w = 0.0f;
  float viewport_h = 0.0f;
};

// The window while `open` is set (the close button clears it): samples the
// frame unless paused, draws the body, then runs the requested export into
// the Context's clipboard text (JSON when both were asked) and draws the
// damage overlay while it is on or still fading out.
void metrics_window(Context& ctx, const ThemeTokens& theme, bool& open, welmo_layout::text_sizer::TextSizer& measurer);

// The window's body, inside its floating window.
void metrics_panel_body(Context& ctx, const MetricsPanelInputs& in, welmo_layout::text_sizer::TextSizer& measurer);

// A compact push button; the active one in the accent. True when clicked.
bool devtools_button(Context& ctx, const ThemeTokens& theme, std::string_view label, bool active,
                     welmo_layout::text_sizer::TextSizer& measurer);

// A label and its value as two leaves of the current parent.
void metric_row(Context& ctx, const ThemeTokens& theme, std::string_view label, std::string_view value,
                welmo_layout::text_sizer::TextSizer& measurer);

// The frame-time chart: the CPU and layout series in a well 54 high, scaled
// to at least 100 us, with guides at 8,333 and 16,667 us once the scale
// reaches them, and a cursor on the hovered or (while paused) pinned sample.
void frame_sparkline(Context& ctx, const ThemeTokens& theme, std::string_view id, std::span<const float> cpu,
                     std::span<const float> layout, bool paused, MetricsPanelState& state, SparklineBuffer& buffer,
                     welmo_layout::text_sizer::TextSizer& measurer);

// The other names these go by.
inline void devtools_metrics_window(Context& ctx, const ThemeTokens& theme, bool& open,
                                    welmo_layout::text_sizer::TextSizer& measurer) {
  metrics_window(ctx, theme, open, measurer);
}
inline bool devtools_row(Context& ctx, const ThemeTokens& theme, std::string_view label, bool active,
                         welmo_layout::text_sizer::TextSizer& measurer) {
  return devtools_button(ctx, theme, label, active, measurer);
}
inline void devtools_kv_row(Context& ctx, const ThemeTokens& theme, std::string_view label, std::string_view value,
                            welmo_layout::text_sizer::TextSizer& measurer) {
  metric_row(ctx, theme, label, value, measurer);
}
inline void devtools_inspector_panel(Context& ctx, const ThemeTokens& theme, std::string_view id,
                                     std::span<const float> cpu, std::span<const float> layout, bool paused,
                                     MetricsPanelState& state, SparklineBuffer& buffer,
                                     welmo_layout::text_sizer::TextSizer& measurer) {
  frame_sparkline(ctx, theme, id, cpu, layout, paused, state, buffer, measurer);
}

}  // namespace welmo_widgets::devtools
