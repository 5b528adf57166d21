#pragma once
// The runner owns one running Welmo application and everything its window
// needs: the application, the run options, the Context (with the UI memory),
// the text system and the image store, the background task pool, the theme,
// the optional GPU back end and CPU renderer, and the logs the developer
// tools show. The platform layer drives it only through the WindowHandler
// table; the runner answers through the request and command lists it hands
// over after each frame.
//
//   auto runner = welmo::Runner::make(std::make_unique<MyApp>(), options);
//   handler_loop(*runner);   // the event loop or the headless runner
//
// Everything runs on the UI thread. Instants come from one injectable clock
// and the GPU back end from an injectable factory, so tests drive both.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/clock.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/task_pool.hpp"
#include "welmo-cpu/renderer.hpp"
#include "welmo-hal/backend.hpp"
#include "welmo-platform/records.hpp"
#include "welmo-platform/window_handler.hpp"
#include "welmo-text/image_store.hpp"
#include "welmo-text/text_system.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-theme/transition.hpp"
#include "welmo/assets.hpp"
#include "welmo/frame.hpp"
#include "welmo/measurer.hpp"
#include "welmo/run_options.hpp"
#include "welmo/texture_sync.hpp"
#include "welmo/tickers.hpp"
#include "welmo/viewport.hpp"

namespace welmo::runner {

using welmo_hal::backend::SurfaceHandle;
using welmo_platform::window_handler::A11yAction;
using welmo_platform::CursorIcon;
using welmo_platform::WakeHandle;
using welmo_platform::WindowAlive;

// What the runner tells the application about the system; kind byte first.
struct SystemEvent {
  static constexpr std::uint8_t kResumed = 0;
  static constexpr std::uint8_t kFocusLost = 1;
  static constexpr std::uint8_t kSuspended = 2;
  static constexpr std::uint8_t kLowMemory = 3;
  static constexpr std::uint8_t kBack = 4;
  static constexpr std::uint8_t kLowPower = 5;        // flag
  static constexpr std::uint8_t kScaleChanged = 6;
  static constexpr std::uint8_t kSafeAreaInsets = 9;  // insets: top, right, bottom, left
  static constexpr std::uint8_t kDisplayChanged = 10;  // flag: HDR
  static constexpr std::uint8_t kMediaKey = 11;       // code

  std::uint8_t kind = kResumed;
  std::uint8_t flag = 0;
  std::uint8_t code = 0;
  std::array<float, 4> insets{};
  friend bool operator==(const SystemEvent&, const SystemEvent&) = default;
};

using frame::FrameEnv;
using frame::FrameStats;

// The application as the runner sees it. Only frame and on_start are
// required; every other operation has a body that does nothing (or the
// answer noted).
class WelmoApp {
 public:
  virtual ~WelmoApp() = default;
  virtual void frame(frame::FrameEnv& env) = 0;
  // Once, at the first attach of the main window.
  virtual void on_start(std::uintptr_t window, WindowAlive alive) = 0;
  virtual void viewport_frame(frame::FrameEnv& env) { (void)env; }
  virtual void on_system_event(const SystemEvent& event) { (void)event; }
  virtual void on_files_dropped(std::span<const std::string> paths) { (void)paths; }
  // After a frame for which a full redraw was asked: its pixels as
  // CpuRenderer::read_pixels gives them (bytes R, G, B, A, premultiplied).
  virtual void on_frame_pixels(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    (void)width, (void)height, (void)rgba;
  }
  virtual void on_failure(std::string_view message) { (void)message; }
  [[nodiscard]] virtual bool handles_back() { return false; }
  [[nodiscard]] virtual bool back_closes_window() { return true; }
  virtual void play_sound_cue(std::uint8_t cue) { (void)cue; }
  virtual void on_gpu_notice(std::string_view text, bool is_error) { (void)text, (void)is_error; }
  [[nodiscard]] virtual std::optional<CursorIcon> cursor_override() { return std::nullopt; }
  // Logical pixels: x, y, width, height.
  [[nodiscard]] virtual std::optional<std::array<float, 4>> ime_area_override() { return std::nullopt; }
  // Physical pixels.
  [[nodiscard]] virtual std::optional<std::array<std::int32_t, 2>> ime_point_override() { return std::nullopt; }
};

inline constexpr std::size_t kMaxFailures = 32;
inline constexpr std::size_t kMaxGpuLines = 16;

struct FailureEntry {
  std::uint64_t frame = 0;
  std::string message;
};

// The last kMaxFailures failures, oldest dropped first, and how many were
// ever recorded (saturating).
struct FailureLog {
  std::deque<FailureEntry> entries;
  std::uint64_t count = 0;
  // The new count.
  std::uint64_t record(std::uint64_t frame, std::string_view message);
};

// The last kMaxGpuLines lines about the GPU back end, oldest dropped first.
struct GpuLog {
  std::deque<std::string> lines;
  void push(std::string line);
};

using BackendFactory = std::function<welmo_hal::backend::BackendResult<std::unique_ptr<welmo_hal::backend::GpuBackend>>(
    SurfaceHandle surface, std::uint32_t width, std::uint32_t height)>;
using Clock = std::function<oslayer::clock::MonotonicTime()>;

// Replaceable collaborators; empty members take the real ones
// (GpuBackend::create_for_window, the monotonic clock).
struct RunnerSeams {
  BackendFactory make_backend;
  Clock now;
  frame::FrameHooks hooks;  // empty members: the platform's clipboard, nothing else
};

// Where the window was last reported: screen position and physical size.
struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class Runner final : public welmo_platform::window_handler::WindowHandler {
 public:
  // The runner of an application with these options: the UI memory is read
  // (a restored placement replaces the options'), the Context is sized from
  // the start size and scale, the services are created. Never fails: an
  // unreadable UI memory starts empty.
  [[nodiscard]] static std::unique_ptr<Runner> make(std::unique_ptr<WelmoApp> app, run_options::WindowOptions options,
                                                    RunnerSeams seams = {});
  // Writes the UI memory, stops the task pool (queued jobs are cancelled),
  // then drops the application before everything else.
  ~Runner() override;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // ---- the handler table ----
  void on_window_attached(SurfaceHandle surface, std::uint32_t width, std::uint32_t height, float scale,
                          std::uintptr_t window, WindowAlive alive) override;
  void on_surface_recreated(SurfaceHandle surface, std::uint32_t width, std::uint32_t height, float scale,
                            std::uintptr_t window, WindowAlive alive) override;
  void on_resize(std::uint32_t width, std::uint32_t height, float scale) override;
  void set_size_move_finished(bool finished) override;
  void suspend() override;
  void push_input_events(std::span<const welmo_core::input::InputEvent> events) override;
  [[nodiscard]] welmo_platform::window_handler::FrameOutcome redraw(float dt) override;
  [[nodiscard]] bool wants_animation_frame() override;
  [[nodiscard]] welmo_platform::window_handler::Deadline next_deadline() override;
  [[nodiscard]] std::optional<welmo_hal::backend::HANDLE> frame_latency_waitable() override;
  [[nodiscard]] std::optional<welmo_platform::window_handler::CpuFrame> viewport_cpu_frame(std::uint64_t viewport) override;
  [[nodiscard]] CursorIcon cursor_icon() override;
  [[nodiscard]] std::optional<std::array<std::int32_t, 2>> ime_position() override;
  [[nodiscard]] std::optional<std::array<float, 4>> ime_area() override;
  [[nodiscard]] welmo_platform::a11y::SharedSnapshot accessibility_snapshot() override;
  [[nodiscard]] std::optional<std::uint64_t> a11y_focus() override;
  void perform_a11y_action(std::uint64_t id, A11yAction action) override;
  void on_theme_changed(bool system_prefers_dark) override;
  void on_scale_changed(float scale) override;
  void on_low_power(bool on) override;
  void on_memory_pressure() override;
  void reserved_hook() override {}
  void after_frame(std::vector<welmo_core::frame_start::PlatformRequest>& out) override;
  void take_window_commands(std::vector<welmo_core::frame_start::WindowCommand>& out) override;
  void push_viewport_input(std::uint64_t viewport, std::span<const welmo_core::input::InputEvent> events) override;
  [[nodiscard]] std::uint8_t redraw_viewport(std::uint64_t viewport, SurfaceHandle surface, std::uint32_t width,
                                             std::uint32_t height, float scale) override;
  void close_viewport(std::uint64_t viewport) override;
  [[nodiscard]] bool allow_close(std::uint64_t viewport) override;
  [[nodiscard]] CursorIcon cursor_icon(std::uint64_t viewport) override;
  [[nodiscard]] std::optional<std::array<float, 4>> ime_area_viewport(std::uint64_t viewport) override;
  // Viewports are answered with the main window's snapshot.
  [[nodiscard]] welmo_platform::a11y::SharedSnapshot accessibility_snapshot(std::uint64_t) override {
    return accessibility_snapshot();
  }
  void on_tray_menu_command(std::uint32_t) override {}
  void on_tray_click(bool) override {}
  void on_menu_command(std::uint32_t) override {}
  void on_hot_key(std::uint32_t) override {}
  void set_display_info(float refresh_hz, std::uint8_t hdr, float hdr_headroom) override;
  void set_high_contrast(bool high_contrast, bool animations_off) override;
  [[nodiscard]] std::vector<welmo_platform::window_handler::MenuItem> menu_bar() override { return {}; }
  [[nodiscard]] std::vector<welmo_platform::window_handler::HotKey> hot_keys() override { return {}; }
  [[nodiscard]] bool allow_close() override { return true; }
  void flush_memory() override { flush_ui_memory(true); }
  void save_window_placement(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                             std::uint8_t maximized) override;
  std::uint64_t record_failure(std::string_view message) override;

  // ---- the runner's own operations ----
  // Switches the theme to the variant's default set; blended over a short
  // transition unless immediate or reduced motion is asked for.
  void apply_theme_mode(welmo_theme::tokens::ThemeVariant variant, bool immediate);
  // Applies a changed software-rendering flag.
  void set_software_rendering(bool on);
  // Creates the GPU back end when allowed and due.
  void ensure_gpu_backend();
  // Writes the UI memory when it changed: forced at once, otherwise at
  // most every memory_flush_ms, not during an interaction, and after a
  // failed write not before its back-off (500 ms doubling to 30 s).
  void flush_ui_memory(bool forced);
  void log_gpu_event(std::string line) { gpu_log_.push(std::move(line)); }
  // The CPU path of a frame: renders the damaged rectangles (all of the
  // surface when `full`) and presents through a back end when one exists.
  [[nodiscard]] welmo_platform::window_handler::FrameOutcome present_cpu(const frame::EffectParams& effects, bool full,
                                                         float dt, std::uint32_t build_us,
                                                         oslayer::clock::MonotonicTime draw_start);
  void update_frame_stats(float dt, std::uint32_t build_us, std::uint32_t present_us);

  // Creates or renames viewports for the commands (id 0 and closes skipped).
  void apply_window_commands(std::span<const welmo_core::frame_start::WindowCommand> commands);
  // Appends the developer tools' overlays to the laid-out frame and damages
  // where they were and are when they changed.
  void apply_devtools_overlays();
  // A full CPU render of one viewport, copied out for on_frame_pixels.
  void render_viewport_cpu(std::size_t index, const welmo_theme::tokens::ThemeTokens& frame_theme);
  [[nodiscard]] const std::vector<std::unique_ptr<viewport::Viewport>>& viewports() const noexcept {
    return viewports_;
  }

  // A measurer over the runner's text system for code inside a frame.
  [[nodiscard]] measurer::SharedTextMeasurer text_measurer() noexcept { return {text_, text_guard_, text_misses_}; }

  // ---- state, for the frame and for tests ----
  [[nodiscard]] welmo_core::context::Context& context() noexcept { return ctx_; }
  [[nodiscard]] const run_options::WindowOptions& options() const noexcept { return options_; }
  [[nodiscard]] std::array<std::uint32_t, 2> physical_size() const noexcept { return {width_, height_}; }
  [[nodiscard]] float scale() const noexcept { return scale_; }
  [[nodiscard]] const Placement& placement() const noexcept { return placement_; }
  [[nodiscard]] bool maximized() const noexcept { return maximized_; }
  [[nodiscard]] bool started() const noexcept { return started_; }
  [[nodiscard]] const SurfaceHandle& surface() const noexcept { return surface_; }
  [[nodiscard]] WakeHandle wake_handle() const { return {window_, alive_}; }
  [[nodiscard]] welmo_hal::backend::GpuBackend* backend() noexcept { return backend_.get(); }
  [[nodiscard]] bool has_cpu_renderer() const noexcept { return cpu_.has_value(); }
  [[nodiscard]] const std::optional<welmo_cpu::renderer::CpuRenderer>& cpu_renderer() const noexcept { return cpu_; }
  [[nodiscard]] bool gpu_retry_pending() const noexcept { return gpu_retry_pending_; }
  [[nodiscard]] std::uint32_t gpu_failures() const noexcept { return gpu_failures_; }
  [[nodiscard]] std::uint32_t gpu_retry_countdown() const noexcept { return gpu_retry_countdown_; }
  [[nodiscard]] bool software_rendering() const noexcept { return software_; }
  [[nodiscard]] bool low_power() const noexcept { return low_power_; }
  [[nodiscard]] const FailureLog& failure_log() const noexcept { return failures_; }
  [[nodiscard]] const GpuLog& gpu_log() const noexcept { return gpu_log_; }
  [[nodiscard]] welmo_theme::tokens::ThemeVariant theme_variant() const noexcept { return variant_; }
  [[nodiscard]] const welmo_theme::tokens::ThemeTokens& tokens() const noexcept { return theme_.current(); }
  [[nodiscard]] const welmo_theme::transition::ThemeTransition& theme() const noexcept { return theme_; }
  [[nodiscard]] std::span<const welmo_core::input::InputEvent> queued_input() const noexcept { return queue_; }
  [[nodiscard]] std::uint64_t frames_rendered() const noexcept { return frames_rendered_; }
  [[nodiscard]] std::uint64_t text_misses() const noexcept { return text_misses_; }
  [[nodiscard]] welmo_text::text_system::TextSystem& text_system() noexcept { return text_; }
  [[nodiscard]] measurer::TextGuard& text_guard() noexcept { return text_guard_; }
  [[nodiscard]] welmo_text::image_store::ImageStore& images() noexcept { return images_; }
  [[nodiscard]] welmo_core::task_pool::TaskPool& tasks() noexcept { return tasks_; }
  [[nodiscard]] assets::AssetSystem& assets() noexcept { return assets_; }
  [[nodiscard]] tickers::FrameTickers& frame_tickers() noexcept { return tickers_; }
  [[nodiscard]] tickers::DepartureHooks& departures() noexcept { return departures_; }
  [[nodiscard]] const FrameStats& frame_stats() const noexcept { return stats_; }
  [[nodiscard]] std::uint64_t redraw_calls() const noexcept { return redraw_calls_; }
  [[nodiscard]] const std::vector<welmo_core::damage::DamageRect>& last_damage() const noexcept { return damage_; }

 private:
  Runner(std::unique_ptr<WelmoApp> app, run_options::WindowOptions options, RunnerSeams seams, float scale,
         std::array<std::uint32_t, 2> physical, welmo_core::ui_memory::MemoryStore memory);

  [[nodiscard]] oslayer::clock::MonotonicTime now() const { return clock_(); }
  void request_repaint() noexcept;
  void send(const SystemEvent& event);
  void drop_backend() noexcept;
  // A replaced or dropped back end took the viewports' swap chains with it:
  // each viewport creates its own again at its next GPU frame.
  void mark_viewport_swap_chains_lost() noexcept;
  void mark_all_uploads() noexcept;
  // Applies a resized or rescaled surface; no change within 0.0001 of the
  // scale and the same size does nothing.
  void resize(std::uint32_t width, std::uint32_t height, float scale);
  // The GPU retry rule after a scale or display change.
  void arm_gpu_retry() noexcept;
  // What the application's frame of the window (viewport 0) or of a viewport
  // is handed: the runner's own state beside the frame's context and theme.
  [[nodiscard]] frame::FrameEnv frame_env(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                   tickers::DepartureHooks& departures, std::uint64_t viewport_id,
                                   std::string backend_name, float dt, std::uint64_t frames,
                                   const std::array<float, 4>& insets, bool& software_request, WakeHandle wake);

  // Declared first so it is the last to go.
  std::unique_ptr<welmo_hal::backend::GpuBackend> backend_;
  std::optional<welmo_hal::backend::AdapterInfo> adapter_;
  std::optional<welmo_cpu::renderer::CpuRenderer> cpu_;

  run_options::WindowOptions options_;
  welmo_core::context::Context ctx_;
  welmo_text::image_store::ImageStore images_;
  welmo_text::text_system::TextSystem text_;
  measurer::TextGuard text_guard_;
  std::uint64_t text_misses_ = 0;
  welmo_core::task_pool::TaskPool tasks_;
  assets::AssetSystem assets_;
  tickers::FrameTickers tickers_;
  tickers::DepartureHooks departures_;
  FrameStats stats_;
  frame::FrameHooks hooks_;
  welmo_platform::window_handler::Deadline next_deadline_;
  std::uint8_t keep_animating_ = 0;
  float entrance_ = 0.0f;
  bool entrance_started_ = false;
  std::uint64_t time_to_first_ms_ = 0;
  std::vector<std::uint8_t> sound_cues_;
  std::vector<welmo_core::damage::DamageRect> damage_;
  std::uint32_t drawn_canvas_ = 0;  // the clear colour of the last drawn frame
  // The developer tools' overlay commands of this frame and of the last one.
  std::vector<welmo_math::draw_cmd::DrawCmd> overlay_cmds_, drawn_overlay_;
  std::vector<welmo_text::image_store::TextureView> texture_views_;
  std::vector<welmo_cpu::renderer::TextureEntry> texture_entries_;

  BackendFactory make_backend_;
  Clock clock_;

  SurfaceHandle surface_;
  std::optional<std::uintptr_t> window_;
  WindowAlive alive_;

  std::uint32_t width_ = 1;
  std::uint32_t height_ = 1;
  float scale_ = 1.0f;
  Placement placement_;

  bool software_ = false;
  bool gpu_retry_pending_ = false;
  std::uint32_t gpu_failures_ = 0;
  std::uint32_t gpu_retry_countdown_ = 0;
  bool display_hdr_ = false;
  std::uint8_t hdr_sent_ = 0;
  bool full_redraw_requested_ = false;
  texture_sync::TextureSyncState texture_sync_;

  welmo_theme::transition::ThemeTransition theme_;
  welmo_theme::tokens::ThemeVariant variant_ = welmo_theme::tokens::ThemeVariant::Dark;
  bool follow_system_theme_ = false;
  bool system_reduced_motion_ = false;  // the system's client-area animations are off
  bool size_moving_ = false;           // the user moves or sizes the window
  welmo_theme::tokens::FormFactor form_factor_ = welmo_theme::tokens::FormFactor::Desktop;

  oslayer::clock::MonotonicTime start_;
  std::uint64_t frames_rendered_ = 0;
  std::uint64_t redraw_calls_ = 0;

  bool low_power_ = false;

  std::optional<std::filesystem::path> memory_path_;
  std::uint64_t written_revision_ = 0;
  bool memory_dirty_ = false;
  oslayer::clock::MonotonicTime last_write_;
  std::optional<oslayer::clock::MonotonicTime> last_failed_write_;
  std::uint64_t backoff_ms_ = 0;

  std::vector<welmo_core::input::InputEvent> queue_;
  std::vector<std::uint8_t> pixel_copy_;
  std::vector<std::unique_ptr<viewport::Viewport>> viewports_;  // creation order
  [[nodiscard]] viewport::Viewport* find_viewport(std::uint64_t id) noexcept;
  void render_viewport(viewport::Viewport& v, const welmo_theme::tokens::ThemeTokens& frame_theme, bool full);
  // The GPU half of a viewport frame: nullopt means the CPU path follows.
  [[nodiscard]] std::optional<std::uint8_t> redraw_viewport_gpu(viewport::Viewport& v, SurfaceHandle surface,
                                                                const welmo_theme::tokens::ThemeTokens& frame_theme,
                                                                bool forced);
  std::vector<welmo_core::accessibility::A11yNode> a11y_scratch_;
  std::vector<frame::ViewportInfo> devtools_viewports_;  // refilled for each developer-tools frame

  FailureLog failures_;
  GpuLog gpu_log_;

  bool started_ = false;
  bool maximized_ = false;

  // Declared last so it goes first.
  std::unique_ptr<WelmoApp> app_;
};

}  // namespace welmo::runner
