#pragma once
// The table through which the platform layer (the event loop, the window
// procedures, the frame pump and the headless runner) drives the runner. The
// operations are declared in slot order: that order is the contract between
// the two sides, and the platform layer depends on this interface only, not
// on the runner. Also the records the operations exchange.
//
// Every operation is called on the UI thread. Buffers an operation hands
// out stay valid until the next call into the handler.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "welmo-core/damage.hpp"
#include "welmo-hal/backend.hpp"
#include "welmo-platform/a11y.hpp"
#include "welmo-platform/records.hpp"

namespace welmo_platform::window_handler {

using welmo_hal::backend::SurfaceHandle;

// What assistive technology asks a widget to do; index() is the tag.
namespace a11y_action {
struct Focus {};
struct Invoke {};
struct Toggle {};
struct SetValue {
  std::string text;
};
struct SetRangeValue {
  double value = 0.0;
};
struct Select {};
struct ScrollBy {
  float dx = 0.0f;
  float dy = 0.0f;
};
}  // namespace a11y_action
using A11yAction = std::variant<a11y_action::Focus, a11y_action::Invoke, a11y_action::Toggle,
                                a11y_action::SetValue, a11y_action::SetRangeValue, a11y_action::Select,
                                a11y_action::ScrollBy>;

// One entry of a menu-bar description. A separator ignores every other field;
// non-empty children make a submenu.
struct MenuItem {
  std::string label;
  std::vector<MenuItem> children;
  std::optional<std::string> shortcut;  // shown right-aligned
  std::uint32_t command = 0;            // reported back by on_menu_command
  std::uint8_t enabled = 1;
  std::uint8_t separator = 0;
  std::uint8_t checked = 0;
};

// A system-wide key combination reported back by on_hot_key.
struct HotKey {
  std::uint8_t ctrl = 0;
  std::uint8_t shift = 0;
  std::uint8_t alt = 0;
  std::uint8_t meta = 0;
  welmo_core::keys::Key key;
  std::uint32_t id = 0;
};

// A software-rendered frame: packed BGRA pixels, rows top-down without gaps,
// and the rectangles that changed (x0, y0, x1, y1, end exclusive).
struct CpuFrame {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const welmo_core::damage::DamageRect> damage;
};

// The result of a redraw.
struct FrameOutcome {
  static constexpr std::uint8_t kNothing = 0;
  static constexpr std::uint8_t kPresentedByGpu = 1;
  static constexpr std::uint8_t kCpuFrame = 2;

  std::uint8_t state = kNothing;
  CpuFrame frame;  // state kCpuFrame only
};

// A span of time until the next frame is wanted.
struct Deadline {
  static constexpr std::uint32_t kNone = 1'000'000'000;
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = kNone;
  [[nodiscard]] bool none() const noexcept { return nanoseconds == kNone; }
};

class WindowHandler {
 public:
  virtual ~WindowHandler() = default;

  /* 0 */ virtual void on_window_attached(SurfaceHandle surface, std::uint32_t width, std::uint32_t height,
                                          float scale, std::uintptr_t window, WindowAlive alive) = 0;
  /* 1 */ virtual void on_surface_recreated(SurfaceHandle surface, std::uint32_t width, std::uint32_t height,
                                            float scale, std::uintptr_t window, WindowAlive alive) = 0;
  /* 2 */ virtual void on_resize(std::uint32_t width, std::uint32_t height, float scale) = 0;
  // False when the user starts moving or sizing the window, true when that ends.
  /* 3 */ virtual void set_size_move_finished(bool finished) = 0;
  /* 4 */ virtual void suspend() = 0;
  /* 5 */ virtual void push_input_events(std::span<const welmo_core::input::InputEvent> events) = 0;
  /* 6 */ [[nodiscard]] virtual FrameOutcome redraw(float dt) = 0;
  /* 7 */ [[nodiscard]] virtual bool wants_animation_frame() = 0;
  /* 8 */ [[nodiscard]] virtual Deadline next_deadline() = 0;
  /* 9 */ [[nodiscard]] virtual std::optional<welmo_hal::backend::HANDLE> frame_latency_waitable() = 0;
  /* 10 */ [[nodiscard]] virtual std::optional<CpuFrame> viewport_cpu_frame(std::uint64_t viewport) = 0;
  /* 11 */ [[nodiscard]] virtual CursorIcon cursor_icon() = 0;
  // Physical pixels.
  /* 12 */ [[nodiscard]] virtual std::optional<std::array<std::int32_t, 2>> ime_position() = 0;
  // Logical pixels: x, y, width, height.
  /* 13 */ [[nodiscard]] virtual std::optional<std::array<float, 4>> ime_area() = 0;
  // The snapshot of the frame just drawn, built on request.
  /* 14 */ [[nodiscard]] virtual a11y::SharedSnapshot accessibility_snapshot() = 0;
  /* 15 */ [[nodiscard]] virtual std::optional<std::uint64_t> a11y_focus() = 0;
  /* 16 */ virtual void perform_a11y_action(std::uint64_t id, A11yAction action) = 0;
  /* 17 */ virtual void on_theme_changed(bool system_prefers_dark) = 0;
  /* 18 */ virtual void on_scale_changed(float scale) = 0;
  /* 19 */ virtual void on_low_power(bool on) = 0;
  /* 20 */ virtual void on_memory_pressure() = 0;
  /* 21 */ virtual void reserved_hook() = 0;
  /* 22 */ virtual void after_frame(std::vector<welmo_core::frame_start::PlatformRequest>& out) = 0;
  /* 23 */ virtual void take_window_commands(std::vector<welmo_core::frame_start::WindowCommand>& out) = 0;
  /* 24 */ virtual void push_viewport_input(std::uint64_t viewport, std::span<const welmo_core::input::InputEvent> events) = 0;
  // 0 nothing to present, 1 presented by the GPU back end, 2 a CPU frame is
  // ready (viewport_cpu_frame).
  /* 25 */ [[nodiscard]] virtual std::uint8_t redraw_viewport(std::uint64_t viewport, SurfaceHandle surface,
                                                              std::uint32_t width, std::uint32_t height,
                                                              float scale) = 0;
  /* 26 */ virtual void close_viewport(std::uint64_t viewport) = 0;
  /* 27 */ [[nodiscard]] virtual bool allow_close(std::uint64_t viewport) = 0;
  /* 28 */ [[nodiscard]] virtual CursorIcon cursor_icon(std::uint64_t viewport) = 0;
  /* 29 */ [[nodiscard]] virtual std::optional<std::array<float, 4>> ime_area_viewport(std::uint64_t viewport) = 0;
  /* 30 */ [[nodiscard]] virtual a11y::SharedSnapshot accessibility_snapshot(std::uint64_t viewport) = 0;
  /* 31 */ virtual void on_tray_menu_command(std::uint32_t command) = 0;
  /* 32 */ virtual void on_tray_click(bool double_click) = 0;
  /* 33 */ virtual void on_menu_command(std::uint32_t command) = 0;
  /* 34 */ virtual void on_hot_key(std::uint32_t id) = 0;
  /* 35 */ virtual void set_display_info(float refresh_hz, std::uint8_t hdr, float hdr_headroom) = 0;
  /* 36 */ virtual void set_high_contrast(bool high_contrast, bool animations_off) = 0;
  /* 37 */ [[nodiscard]] virtual std::vector<MenuItem> menu_bar() = 0;
  /* 38 */ [[nodiscard]] virtual std::vector<HotKey> hot_keys() = 0;
  /* 39 */ [[nodiscard]] virtual bool allow_close() = 0;
  /* 40 */ virtual void flush_memory() = 0;
  /* 41 */ virtual void save_window_placement(std::int32_t x, std::int32_t y, std::uint32_t width,
                                              std::uint32_t height, std::uint8_t maximized) = 0;
  // The new failure count.
  /* 42 */ virtual std::uint64_t record_failure(std::string_view message) = 0;
};

}  // namespace welmo_platform::window_handler
