#pragma once
// A WindowHandler that records every slot call by name, in order, and
// answers from a script: the redraw outcomes (a CPU frame by default), the
// deadline, allow_close, requests and window commands handed out after a
// frame, and a hook that may throw inside any slot.

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "welmo-platform/window_handler.hpp"

namespace welmo_platform::testing {

using welmo_core::frame_start::PlatformRequest;
using welmo_core::frame_start::WindowCommand;
using welmo_core::input::InputEvent;
using welmo_platform::a11y::SharedSnapshot;
using welmo_platform::window_handler::A11yAction;
using welmo_platform::window_handler::CpuFrame;
using welmo_platform::window_handler::Deadline;
using welmo_platform::window_handler::FrameOutcome;
using welmo_platform::window_handler::HotKey;
using welmo_platform::window_handler::MenuItem;
using welmo_platform::window_handler::WindowHandler;

class FakeHandler : public WindowHandler {
  using SurfaceHandle = welmo_hal::backend::SurfaceHandle;

 public:
  // Slot calls, oldest first ("on_window_attached", "redraw", ...).
  std::vector<std::string> calls;
  // The arguments of every set_high_contrast, and the menu description.
  std::vector<std::pair<bool, bool>> contrast_calls;
  std::vector<MenuItem> menu;
  std::vector<HotKey> wanted_hot_keys;
  std::vector<std::uint32_t> hot_key_presses;
  // Called at every slot with its name; may throw.
  std::function<void(const std::string&)> hook;

  // Answers.
  std::deque<FrameOutcome> outcomes;  // redraw; empty: a CPU frame of the last size
  bool animate = false;
  Deadline deadline;                  // none by default
  bool close_allowed = true;
  std::vector<PlatformRequest> requests;   // handed out once by after_frame
  std::vector<WindowCommand> commands;     // handed out once by take_window_commands
  CursorIcon cursor = CursorIcon::Arrow;
  std::optional<welmo_hal::backend::HANDLE> latency;  // frame_latency_waitable

  // What the slots were given.
  std::vector<InputEvent> events;
  std::vector<float> dts;
  std::vector<std::string> failures;
  std::vector<std::array<std::int64_t, 5>> placements;
  std::vector<std::pair<std::uint64_t, std::size_t>> actions;  // node, action index
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 0.0f;
  WindowAlive alive;
  bool dark = false;
  std::uint64_t memory_pressure = 0;

  [[nodiscard]] std::size_t count(std::string_view name) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
  }
  [[nodiscard]] std::ptrdiff_t index_of(std::string_view name) const {
    auto it = std::find(calls.begin(), calls.end(), name);
    return it == calls.end() ? -1 : it - calls.begin();
  }

  void on_window_attached(SurfaceHandle, std::uint32_t w, std::uint32_t h, float s, std::uintptr_t,
                          WindowAlive a) override {
    slot("on_window_attached");
    width = w;
    height = h;
    scale = s;
    alive = std::move(a);
  }
  void on_surface_recreated(SurfaceHandle, std::uint32_t, std::uint32_t, float, std::uintptr_t, WindowAlive) override {
    slot("on_surface_recreated");
  }
  void on_resize(std::uint32_t w, std::uint32_t h, float s) override {
    slot("on_resize");
    width = w;
    height = h;
    scale = s;
  }
  void set_size_move_finished(bool) override { slot("set_size_move_finished"); }
  void suspend() override { slot("suspend"); }
  void push_input_events(std::span<const InputEvent> e) override {
    slot("push_input_events");
    events.insert(events.end(), e.begin(), e.end());
  }
  FrameOutcome redraw(float dt) override {
    slot("redraw");
    dts.push_back(dt);
    if (!outcomes.empty()) {
      FrameOutcome o = outcomes.front();
      outcomes.pop_front();
      return o;
    }
    pixels_.assign(static_cast<std::size_t>(width) * height * 4, 0x40);
    FrameOutcome o;
    o.state = FrameOutcome::kCpuFrame;
    o.frame = CpuFrame{pixels_, width, height, {}};
    return o;
  }
  bool wants_animation_frame() override {
    slot("wants_animation_frame");
    return animate;
  }
  Deadline next_deadline() override {
    slot("next_deadline");
    return deadline;
  }
  std::optional<welmo_hal::backend::HANDLE> frame_latency_waitable() override {
    slot("frame_latency_waitable");
    return latency;
  }
  std::optional<CpuFrame> viewport_cpu_frame(std::uint64_t) override {
    slot("viewport_cpu_frame");
    return std::nullopt;
  }
  CursorIcon cursor_icon() override {
    slot("cursor_icon");
    return cursor;
  }
  std::optional<std::array<std::int32_t, 2>> ime_position() override {
    slot("ime_position");
    return std::nullopt;
  }
  std::optional<std::array<float, 4>> ime_area() override {
    slot("ime_area");
    return std::nullopt;
  }
  SharedSnapshot accessibility_snapshot() override {
    slot("accessibility_snapshot");
    return nullptr;
  }
  std::optional<std::uint64_t> a11y_focus() override {
    slot("a11y_focus");
    return std::nullopt;
  }
  void perform_a11y_action(std::uint64_t id, A11yAction action) override {
    slot("perform_a11y_action");
    actions.emplace_back(id, action.index());
  }
  void on_theme_changed(bool d) override {
    slot("on_theme_changed");
    dark = d;
  }
  void on_scale_changed(float) override { slot("on_scale_changed"); }
  void on_low_power(bool) override { slot("on_low_power"); }
  void on_memory_pressure() override {
    slot("on_memory_pressure");
    ++memory_pressure;
  }
  void reserved_hook() override { slot("reserved_hook"); }
  void after_frame(std::vector<PlatformRequest>& out) override {
    slot("after_frame");
    for (PlatformRequest& r : requests) out.push_back(std::move(r));
    requests.clear();
  }
  void take_window_commands(std::vector<WindowCommand>& out) override {
    slot("take_window_commands");
    for (WindowCommand& c : commands) out.push_back(std::move(c));
    commands.clear();
  }
  void push_viewport_input(std::uint64_t, std::span<const InputEvent>) override { slot("push_viewport_input"); }
  std::uint8_t redraw_viewport(std::uint64_t, SurfaceHandle, std::uint32_t, std::uint32_t, float) override {
    slot("redraw_viewport");
    return 0;
  }
  void close_viewport(std::uint64_t) override { slot("close_viewport"); }
  bool allow_close(std::uint64_t) override {
    slot("allow_close_viewport");
    return close_allowed;
  }
  CursorIcon cursor_icon(std::uint64_t) override {
    slot("cursor_icon_viewport");
    return CursorIcon::Arrow;
  }
  std::optional<std::array<float, 4>> ime_area_viewport(std::uint64_t) override {
    slot("ime_area_viewport");
    return std::nullopt;
  }
  SharedSnapshot accessibility_snapshot(std::uint64_t) override {
    slot("accessibility_snapshot_viewport");
    return nullptr;
  }
  void on_tray_menu_command(std::uint32_t) override { slot("on_tray_menu_command"); }
  void on_tray_click(bool) override { slot("on_tray_click"); }
  void on_menu_command(std::uint32_t) override { slot("on_menu_command"); }
  void on_hot_key(std::uint32_t id) override {
    slot("on_hot_key");
    hot_key_presses.push_back(id);
  }
  void set_display_info(float, std::uint8_t, float) override { slot("set_display_info"); }
  void set_high_contrast(bool high_contrast, bool reduced_motion) override {
    contrast_calls.emplace_back(high_contrast, reduced_motion);
    slot("set_high_contrast");
  }
  std::vector<MenuItem> menu_bar() override {
    slot("menu_bar");
    return menu;
  }
  std::vector<HotKey> hot_keys() override {
    slot("hot_keys");
    return wanted_hot_keys;
  }
  bool allow_close() override {
    slot("allow_close");
    return close_allowed;
  }
  void flush_memory() override { slot("flush_memory"); }
  void save_window_placement(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                             std::uint8_t maximized) override {
    slot("save_window_placement");
    placements.push_back({x, y, w, h, maximized});
  }
  std::uint64_t record_failure(std::string_view message) override {
    calls.emplace_back("record_failure");
    failures.emplace_back(message);
    return failures.size();
  }

 private:
  void slot(const char* name) {
    calls.emplace_back(name);
    if (hook) hook(name);
  }
  std::vector<std::uint8_t> pixels_;
};

}  // namespace welmo_platform::testing
