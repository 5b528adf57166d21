#pragma once
// A WindowHandler that records every slot call by name, in order, and gives
// scripted answers: the platform layers (headless and native) are tested
// against it without a runner.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "welmo-platform/window_handler.hpp"

namespace welmo_testkit::fake_window_handler {

using welmo_platform::CursorIcon;
using welmo_core::input::InputEvent;
using welmo_core::frame_start::PlatformRequest;
using welmo_core::frame_start::WindowCommand;

struct AttachCall {
  welmo_hal::backend::SurfaceHandle surface;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 0.0f;
};

struct PlacementCall {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t maximized = 0;
};

struct ViewportRedrawCall {
  std::uint64_t viewport = 0;
  welmo_hal::backend::SurfaceHandle surface;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 0.0f;
};

class FakeWindowHandler final : public welmo_platform::window_handler::WindowHandler {
 public:
  // Scripted answers. Requests and commands are handed out one frame's worth
  // per after_frame / take_window_commands call, in order.
  std::deque<std::vector<PlatformRequest>> requests_per_frame;
  std::deque<std::vector<WindowCommand>> commands_per_frame;
  std::deque<bool> close_answers;  // main window; empty: agree
  bool viewport_close_answer = true;
  std::uint8_t viewport_outcome = welmo_platform::window_handler::FrameOutcome::kCpuFrame;
  CursorIcon viewport_cursor{};
  bool animation = false;
  welmo_platform::window_handler::Deadline deadline;
  std::string snapshot_root = "fake";

  // What was called.
  std::vector<std::string> calls;
  std::vector<AttachCall> attaches;
  std::vector<PlacementCall> placements;
  std::vector<std::array<std::uint32_t, 2>> resizes;
  std::vector<float> redraw_dts;
  std::vector<std::vector<InputEvent>> pushed;
  std::vector<std::pair<std::uint64_t, std::vector<InputEvent>>> pushed_to_viewport;
  std::vector<ViewportRedrawCall> viewport_redraws;
  std::vector<std::uint64_t> closed_viewports;
  std::vector<std::uint64_t> viewport_frames_taken;

  [[nodiscard]] std::size_t count(std::string_view slot) const;

  void on_window_attached(welmo_hal::backend::SurfaceHandle surface, std::uint32_t width, std::uint32_t height, float scale,
                          std::uintptr_t window, welmo_platform::WindowAlive alive) override;
  void on_surface_recreated(welmo_hal::backend::SurfaceHandle, std::uint32_t, std::uint32_t, float, std::uintptr_t,
                            welmo_platform::WindowAlive) override;
  void on_resize(std::uint32_t width, std::uint32_t height, float scale) override;
  void set_size_move_finished(bool) override;
  void suspend() override;
  void push_input_events(std::span<const InputEvent> events) override;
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
  void perform_a11y_action(std::uint64_t, welmo_platform::window_handler::A11yAction) override;
  void on_theme_changed(bool) override;
  void on_scale_changed(float) override;
  void on_low_power(bool) override;
  void on_memory_pressure() override;
  void reserved_hook() override;
  void after_frame(std::vector<PlatformRequest>& out) override;
  void take_window_commands(std::vector<WindowCommand>& out) override;
  void push_viewport_input(std::uint64_t viewport, std::span<const InputEvent> events) override;
  [[nodiscard]] std::uint8_t redraw_viewport(std::uint64_t viewport, welmo_hal::backend::SurfaceHandle surface,
                                             std::uint32_t width, std::uint32_t height, float scale) override;
  void close_viewport(std::uint64_t viewport) override;
  [[nodiscard]] bool allow_close(std::uint64_t viewport) override;
  [[nodiscard]] CursorIcon cursor_icon(std::uint64_t viewport) override;
  [[nodiscard]] std::optional<std::array<float, 4>> ime_area_viewport(std::uint64_t viewport) override;
  [[nodiscard]] welmo_platform::a11y::SharedSnapshot accessibility_snapshot(std::uint64_t viewport) override;
  void on_tray_menu_command(std::uint32_t) override;
  void on_tray_click(bool) override;
  void on_menu_command(std::uint32_t) override;
  void on_hot_key(std::uint32_t) override;
  void set_display_info(float, std::uint8_t, float) override;
  void set_high_contrast(bool, bool) override;
  [[nodiscard]] std::vector<welmo_platform::window_handler::MenuItem> menu_bar() override;
  [[nodiscard]] std::vector<welmo_platform::window_handler::HotKey> hot_keys() override;
  [[nodiscard]] bool allow_close() override;
  void flush_memory() override;
  void save_window_placement(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                             std::uint8_t maximized) override;
  std::uint64_t record_failure(std::string_view message) override;

 private:
  std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(4, 0);
  std::uint64_t failures_ = 0;
};

}  // namespace welmo_testkit::fake_window_handler
