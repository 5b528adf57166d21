#pragma once
// The runtime developer tools every Welmo window host carries. F12 opens
// them; they then show floating windows over the application: the runtime
// telemetry window (frame rate, CPU rasteriser and GPU figures, a frame-time
// flamegraph, memory and atlas use, the render back end and its errors,
// secondary viewports), the metrics window, the widget inspector and the
// style and physics editor (which edits the runner's live theme tokens), and
// can draw four diagnostic overlays over the window's own content. Log lines the frame queues for the
// runner show as toasts, also while the tools are closed.
//
// The state belongs to the host; install_devtools fills the runner's hooks
// with one state, and the runner then drives it:
//
//   welmo::runner::RunnerSeams seams;
//   auto tools = welmo_widgets::devtools::install_devtools(seams.hooks);
//   auto runner = welmo::runner::Runner::make(std::move(app), options, std::move(seams));
//
// Everything runs on the UI thread inside the runner's frame.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "welmo-arena/hash.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/toasts.hpp"
#include "welmo/frame.hpp"

namespace welmo_widgets::devtools {

using welmo_core::context::Context;
using welmo_theme::tokens::ThemeTokens;

// Microseconds of one recorded frame.
struct FrameTiming {
  std::uint32_t build_us = 0;
  std::uint32_t layout_us = 0;
  std::uint32_t raster_us = 0;
  std::uint32_t present_us = 0;
  std::uint32_t gpu_us = 0;

  // max(build + layout + raster + present, gpu), the sum saturating.
  [[nodiscard]] std::uint32_t cost() const noexcept;
  friend bool operator==(const FrameTiming&, const FrameTiming&) = default;
};

enum class DevtoolsTab : std::uint8_t { Overview = 0, Flamegraph = 1, MemoryAtlas = 2, HalErrors = 3, Overlays = 4 };

enum Overlay : std::uint8_t { kWireframeMesh = 0, kOverdrawHeatmap = 1, kTileDirtyRect = 2, kGlassBounds = 3 };

inline constexpr std::size_t kFrameHistory = 48;
// The binding id the F12 shortcut is registered under.
inline constexpr std::uint64_t kToggleBinding = welmo_arena::hash::fnv1a64("__welmo_devtools_toggle");

struct DevtoolsState {
  std::optional<std::uint64_t> selected_viewport;
  toasts::ToastQueue toasts;
  std::array<std::string, 3> scratch;  // texts the panels format into
  std::vector<welmo_math::draw_cmd::DrawCmd> commands;  // overlays and flamegraph
  std::optional<FrameTiming> peak;  // the costliest frame since the last reset
  std::uint64_t toggle_binding = kToggleBinding;
  bool open = false;
  bool metrics_open = true;
  bool inspector_open = false;
  bool style_open = false;
  bool runtime_open = true;
  std::array<bool, 4> overlays{};  // by Overlay
  DevtoolsTab tab = DevtoolsTab::Overview;

  [[nodiscard]] static DevtoolsState make();

  // F12 without modifiers flips `open` (and asks for a repaint); nothing,
  // and the key left to the application, when not enabled. True when it
  // flipped.
  bool poll_toggle(Context& ctx, bool enabled);
  // Records the frame's timings, dropping the oldest of kFrameHistory.
  void record_frame(const welmo::frame::FrameStats& stats);

  // The recorded frames, oldest first.
  [[nodiscard]] std::size_t frame_count() const noexcept { return history_count_; }
  [[nodiscard]] const FrameTiming& frame(std::size_t i) const noexcept {
    return history_[(history_start_ + i) % kFrameHistory];
  }
  [[nodiscard]] const FrameTiming* newest() const noexcept {
    return history_count_ == 0 ? nullptr : &frame(history_count_ - 1);
  }

 private:
  std::array<FrameTiming, kFrameHistory> history_{};
  std::size_t history_start_ = 0;
  std::size_t history_count_ = 0;
};

// The developer tools' frame, after the application's: the toasts, then
// (while open) the metrics window, the inspector, the style editor and the
// runtime telemetry window. The overlays come later (devtools_overlays).
// Closes the tools when every window flag is clear.
void devtools_frame(DevtoolsState& state, const welmo::frame::DevtoolsFrame& frame);

// Marks the windows' retained states (metrics samples, inspector state,
// the style editor's note time) used, so they live as long as the Context
// while their windows are closed; the toggle hook calls it every frame.
void retain_window_states(Context& ctx);

// The overlays over a laid-out frame while the tools are open (its damage,
// display list and mesh are this frame's): overlay_commands, else nothing.
// The runner draws them above everything; being no node, they take no
// input.
void devtools_overlays(const DevtoolsState& state, const Context& ctx, const ThemeTokens& theme,
                       std::vector<welmo_math::draw_cmd::DrawCmd>& out);

// Fills the seven developer-tools hooks with one new state, which they share.
std::shared_ptr<DevtoolsState> install_devtools(welmo::frame::FrameHooks& hooks);

// The overlays the state's flags ask for, in surface pixels, clipped to the
// surface: the frame's damage rectangles (at most 32), its mesh as lines (at
// most 256 triangles), the overdraw heatmap of the first 1,024 display-list
// commands and the liquid-glass bounds among the first 512.
void overlay_commands(const DevtoolsState& state, const Context& ctx, const ThemeTokens& theme,
                      std::vector<welmo_math::draw_cmd::DrawCmd>& out);

inline constexpr std::string_view kRuntimeWindowId = "__welmo_runtime_telemetry";
inline constexpr std::string_view kRuntimeWindowTitle = "Runtime Telemetry (F12)";

// The runtime telemetry window's body: the five tab buttons, the selected
// tab's panel and the footer that toggles the other windows.
void runtime_window_body(DevtoolsState& state, Context& ctx, const ThemeTokens& theme,
                         welmo_layout::text_sizer::TextSizer& measurer, const welmo::frame::DevtoolsFrame& figures);

// The five tab panels, drawn into the current parent.
void devtools_telemetry_panel(DevtoolsState& state, Context& ctx, const ThemeTokens& theme,
                              welmo_layout::text_sizer::TextSizer& measurer, const welmo::frame::DevtoolsFrame& figures);
void devtools_flamegraph_panel(DevtoolsState& state, Context& ctx, const ThemeTokens& theme,
                               welmo_layout::text_sizer::TextSizer& measurer);
void devtools_memory_panel(DevtoolsState& state, Context& ctx, const ThemeTokens& theme,
                           welmo_layout::text_sizer::TextSizer& measurer, const welmo::frame::DevtoolsFrame& figures);
void devtools_hal_panel(DevtoolsState& state, Context& ctx, const ThemeTokens& theme,
                        welmo_layout::text_sizer::TextSizer& measurer, const welmo::frame::DevtoolsFrame& figures);
void devtools_overlays_panel(DevtoolsState& state, Context& ctx, const ThemeTokens& theme,
                             welmo_layout::text_sizer::TextSizer& measurer);

// The default tokens of a theme mode byte: 1 light, 2 and 3 the high-contrast
// dark and light sets, anything else dark.
[[nodiscard]] ThemeTokens for_mode(std::uint8_t mode) noexcept;

}  // namespace welmo_widgets::devtools
