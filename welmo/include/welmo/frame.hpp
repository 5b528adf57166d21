#pragma once
// What one frame of the runner hands the application (FrameEnv), the
// runner's frame statistics, the hooks through which a frame reaches layers
// beyond the runner (clipboard, controller haptics, developer tools), and
// the small rules of the frame that stand on their own.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-core/task_pool.hpp"
#include "welmo-platform/window_handler.hpp"
#include "welmo-text/image_store.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo/measurer.hpp"
#include "welmo/run_options.hpp"

namespace welmo::assets {
class AssetSystem;
}
namespace welmo::tickers {
class FrameTickers;
class DepartureHooks;
}  // namespace welmo::tickers
namespace welmo::runner {
struct FailureLog;
struct GpuLog;
}  // namespace welmo::runner

namespace welmo::frame {

// The runner's statistics of the last frame, for the developer tools.
struct FrameStats {
  std::uint64_t frames_rendered = 0;
  std::uint64_t redraw_calls = 0;
  std::uint32_t build_us = 0;
  std::uint32_t present_us = 0;
  std::uint64_t layout_us = 0;
  std::uint64_t asset_bytes = 0;
  std::uint64_t gpu_time_ns = 0;
  std::uint32_t draw_calls = 0;
  std::uint32_t draws_skipped = 0;
  std::uint64_t tiles_drawn = 0;
  std::uint64_t tiles_culled = 0;
  std::uint64_t raster_us = 0;
  float overdraw = 0.0f;
  std::uint32_t frosted = 0;
  std::uint32_t subpixel = 0;
  float fps = 0.0f;
  float r8_atlas_occupancy = 0.0f;
  float rgba_atlas_occupancy = 0.0f;
  std::uint64_t failures = 0;
  std::uint64_t task_outcomes_dropped = 0;  // finished jobs whose results nobody took
  std::uint64_t mesh_triangles = 0;
  std::uint64_t mesh_batches = 0;
  std::uint64_t heap_bytes = 0;  // the frame arena's bytes: the one allocation a frame measures
  std::uint64_t conflicts = 0;   // nothing in this runner conflicts; always 0
};

// A secondary viewport as the developer tools list it.
struct ViewportInfo {
  std::string_view title;  // empty: the viewport has none
  std::uint64_t id = 0;
  std::uint32_t width = 0;  // pixels
  std::uint32_t height = 0;
  float scale = 1.0f;
};

// The render back end and the runner's logs, for the developer tools. The
// views and pointers are valid during the developer tools' frame.
struct HalInfo {
  std::string_view backend;
  std::string_view adapter;  // empty: no adapter
  bool hdr = false;
  bool subpixel = false;
  bool partial_present = false;
  std::span<const ViewportInfo> viewports;
  const runner::GpuLog* gpu_log = nullptr;
  const runner::FailureLog* failure_log = nullptr;
};

// What the runner hands the developer tools' frame: the window's Context,
// the current theme set (the tools' editors may change it), the text
// measurer, the frame time and the figures the panels show.
struct DevtoolsFrame {
  welmo_core::context::Context& ctx;
  welmo_theme::tokens::ThemeTokens& theme;
  welmo_layout::text_sizer::TextSizer& measurer;
  float dt = 0.0f;
  const FrameStats& stats;
  std::uint64_t asset_count = 0;
  std::uint64_t pending_tasks = 0;
  const HalInfo& hal;
};

inline constexpr std::uint8_t kNoThemeRequest = 4;
inline constexpr std::uint8_t kNoViewportThemeRequest = 5;

// Handed to WelmoApp::frame. The application reads it and writes only the
// three out-fields (and may lower the deadline or switch software rendering
// through their references).
struct FrameEnv {
  welmo_core::context::Context& ctx;
  welmo_theme::tokens::ThemeTokens theme;
  measurer::SharedTextMeasurer measurer;
  welmo_text::image_store::ImageStore& images;

  std::string backend_name;
  std::optional<std::uint64_t> backend_status;  // the adapter's LUID
  bool backend_capability = false;

  float dt = 0.0f;
  std::uint64_t frames_rendered = 0;
  std::uint64_t time_to_first_frame_ms = 0;
  std::array<std::int32_t, 2> position{};
  std::array<std::uint32_t, 2> size{};
  std::array<float, 4> safe_insets{};  // top, right, bottom, left
  std::uint64_t viewport_id = 0;

  float entrance = 0.0f;
  bool entrance_started = false;
  bool maximized = false;
  bool low_power = false;
  bool ui_sounds = false;
  welmo_theme::tokens::FormFactor form_factor = welmo_theme::tokens::FormFactor::Desktop;

  welmo_core::task_pool::TaskPool& tasks;
  assets::AssetSystem& assets;
  tickers::FrameTickers& tickers;
  tickers::DepartureHooks& departures;
  std::vector<std::uint8_t>& sound_cues;
  welmo_platform::window_handler::Deadline& next_deadline;
  bool& software_rendering;
  welmo_core::task_pool::WakeHandle wake;

  bool request_frame = false;
  std::uint8_t theme_request = kNoThemeRequest;                   // 0..3: a ThemeVariant
  std::uint8_t viewport_theme_request = kNoViewportThemeRequest;  // 4: follow the main window
};

// Hooks into layers beyond the runner; an empty hook does nothing (a read
// answers none, the developer tools are closed).
struct FrameHooks {
  std::function<std::optional<std::string>()> clipboard_get;
  std::function<bool(std::string_view)> clipboard_set;
  std::function<void(std::uint8_t preset)> play_haptic;
  // The developer tools: the toggle with the option, whether they are open,
  // the toasts' remaining lifetimes and timing values (seconds), their frame,
  // a log line and the frame statistics.
  std::function<void(welmo_core::context::Context& ctx, bool enabled)> devtools_poll_toggle;
  std::function<bool()> devtools_open;
  std::function<std::vector<double>()> devtools_toast_seconds;
  std::function<void(const DevtoolsFrame& frame)> devtools_frame;
  std::function<void(std::string_view text, double value, std::uint8_t level)> devtools_log;
  std::function<void(const FrameStats& stats)> devtools_record_frame;
  // The developer tools' overlays over the frame once it is laid out: the
  // commands drawn above everything, from this frame's display list, damage
  // and meshes (none: no overlay).
  std::function<void(const welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                     std::vector<welmo_math::draw_cmd::DrawCmd>& out)>
      devtools_overlays;
};

// The frame time the frame works with: not finite → 1/120 s, else 0..0.25 s.
[[nodiscard]] float clamp_frame_dt(float dt) noexcept;

// The earlier of two deadlines; none loses against any value.
[[nodiscard]] welmo_platform::window_handler::Deadline earlier(welmo_platform::window_handler::Deadline a, welmo_platform::window_handler::Deadline b) noexcept;
[[nodiscard]] welmo_platform::window_handler::Deadline to_deadline(std::chrono::nanoseconds span) noexcept;

// The eight effect parameters: vibrancy saturation, refraction, dispersion,
// bevel width, fresnel gain, adaptive luma, scale, blur spread.
using EffectParams = std::array<float, 8>;
inline constexpr EffectParams kDefaultEffectParams = {1, 0, 0, 1, 0, 0, 1, 1};
[[nodiscard]] EffectParams effect_params(const welmo_theme::tokens::ThemeTokens& theme, float scale, bool power_saving_active,
                                         welmo_core::frame_start::Backdrop backdrop) noexcept;

// The safe-area insets of a frame: the given ones, raised on a television to
// 5 % of the logical size (top and bottom of the height, sides of the width).
[[nodiscard]] std::array<float, 4> frame_insets(std::array<float, 4> insets, welmo_theme::tokens::FormFactor form_factor,
                                                float logical_width, float logical_height) noexcept;

}  // namespace welmo::frame
