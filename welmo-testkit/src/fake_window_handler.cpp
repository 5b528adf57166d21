#include "welmo-testkit/fake_window_handler.hpp"

#include <algorithm>
#include <memory>

namespace welmo_testkit::fake_window_handler {

std::size_t FakeWindowHandler::count(std::string_view slot) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), slot));
}

void FakeWindowHandler::on_window_attached(welmo_hal::backend::SurfaceHandle surface, std::uint32_t width,
                                           std::uint32_t height, float scale, std::uintptr_t,
                                           welmo_platform::WindowAlive) {
  calls.emplace_back("on_window_attached");
  attaches.push_back({surface, width, height, scale});
}
void FakeWindowHandler::on_surface_recreated(welmo_hal::backend::SurfaceHandle, std::uint32_t, std::uint32_t, float,
                                             std::uintptr_t, welmo_platform::WindowAlive) {
  calls.emplace_back("on_surface_recreated");
}
void FakeWindowHandler::on_resize(std::uint32_t width, std::uint32_t height, float) {
  calls.emplace_back("on_resize");
  resizes.push_back({width, height});
}
void FakeWindowHandler::set_size_move_finished(bool) { calls.emplace_back("set_size_move_finished"); }
void FakeWindowHandler::suspend() { calls.emplace_back("suspend"); }
void FakeWindowHandler::push_input_events(std::span<const InputEvent> events) {
  calls.emplace_back("push_input_events");
  pushed.emplace_back(events.begin(), events.end());
}
welmo_platform::window_handler::FrameOutcome FakeWindowHandler::redraw(float dt) {
  calls.emplace_back("redraw");
  redraw_dts.push_back(dt);
  return {};
}
bool FakeWindowHandler::wants_animation_frame() {
  calls.emplace_back("wants_animation_frame");
  return animation;
}
welmo_platform::window_handler::Deadline FakeWindowHandler::next_deadline() {
  calls.emplace_back("next_deadline");
  return deadline;
}
std::optional<welmo_hal::backend::HANDLE> FakeWindowHandler::frame_latency_waitable() {
  calls.emplace_back("frame_latency_waitable");
  return std::nullopt;
}
std::optional<welmo_platform::window_handler::CpuFrame> FakeWindowHandler::viewport_cpu_frame(std::uint64_t viewport) {
  calls.emplace_back("viewport_cpu_frame");
  viewport_frames_taken.push_back(viewport);
  welmo_platform::window_handler::CpuFrame f;
  f.pixels = pixels_;
  f.width = 1;
  f.height = 1;
  return f;
}
CursorIcon FakeWindowHandler::cursor_icon() {
  calls.emplace_back("cursor_icon");
  return {};
}
std::optional<std::array<std::int32_t, 2>> FakeWindowHandler::ime_position() {
  calls.emplace_back("ime_position");
  return std::nullopt;
}
std::optional<std::array<float, 4>> FakeWindowHandler::ime_area() {
  calls.emplace_back("ime_area");
  return std::nullopt;
}
welmo_platform::a11y::SharedSnapshot FakeWindowHandler::accessibility_snapshot() {
  calls.emplace_back("accessibility_snapshot");
  auto s = std::make_shared<welmo_platform::a11y::A11ySnapshot>();
  s->root_name = snapshot_root;
  return s;
}
std::optional<std::uint64_t> FakeWindowHandler::a11y_focus() {
  calls.emplace_back("a11y_focus");
  return std::nullopt;
}
void FakeWindowHandler::perform_a11y_action(std::uint64_t, welmo_platform::window_handler::A11yAction) {
  calls.emplace_back("perform_a11y_action");
}
void FakeWindowHandler::on_theme_changed(bool) { calls.emplace_back("on_theme_changed"); }
void FakeWindowHandler::on_scale_changed(float) { calls.emplace_back("on_scale_changed"); }
void FakeWindowHandler::on_low_power(bool) { calls.emplace_back("on_low_power"); }
void FakeWindowHandler::on_memory_pressure() { calls.emplace_back("on_memory_pressure"); }
void FakeWindowHandler::reserved_hook() { calls.emplace_back("reserved_hook"); }
void FakeWindowHandler::after_frame(std::vector<PlatformRequest>& out) {
  calls.emplace_back("after_frame");
  if (requests_per_frame.empty()) return;
  for (auto& r : requests_per_frame.front()) out.push_back(std::move(r));
  requests_per_frame.pop_front();
}
void FakeWindowHandler::take_window_commands(std::vector<WindowCommand>& out) {
  calls.emplace_back("take_window_commands");
  if (commands_per_frame.empty()) return;
  for (auto& c : commands_per_frame.front()) out.push_back(std::move(c));
  commands_per_frame.pop_front();
}
void FakeWindowHandler::push_viewport_input(std::uint64_t viewport, std::span<const InputEvent> events) {
  calls.emplace_back("push_viewport_input");
  pushed_to_viewport.emplace_back(viewport, std::vector<InputEvent>(events.begin(), events.end()));
}
std::uint8_t FakeWindowHandler::redraw_viewport(std::uint64_t viewport, welmo_hal::backend::SurfaceHandle surface,
                                                std::uint32_t width, std::uint32_t height, float scale) {
  calls.emplace_back("redraw_viewport");
  viewport_redraws.push_back({viewport, surface, width, height, scale});
  return viewport_outcome;
}
void FakeWindowHandler::close_viewport(std::uint64_t viewport) {
  calls.emplace_back("close_viewport");
  closed_viewports.push_back(viewport);
}
bool FakeWindowHandler::allow_close(std::uint64_t) {
  calls.emplace_back("allow_close_viewport");
  return viewport_close_answer;
}
CursorIcon FakeWindowHandler::cursor_icon(std::uint64_t) {
  calls.emplace_back("cursor_icon_viewport");
  return viewport_cursor;
}
std::optional<std::array<float, 4>> FakeWindowHandler::ime_area_viewport(std::uint64_t) {
  calls.emplace_back("ime_area_viewport");
  return std::nullopt;
}
welmo_platform::a11y::SharedSnapshot FakeWindowHandler::accessibility_snapshot(std::uint64_t) {
  calls.emplace_back("accessibility_snapshot_viewport");
  return accessibility_snapshot();
}
void FakeWindowHandler::on_tray_menu_command(std::uint32_t) { calls.emplace_back("on_tray_menu_command"); }
void FakeWindowHandler::on_tray_click(bool) { calls.emplace_back("on_tray_click"); }
void FakeWindowHandler::on_menu_command(std::uint32_t) { calls.emplace_back("on_menu_command"); }
void FakeWindowHandler::on_hot_key(std::uint32_t) { calls.emplace_back("on_hot_key"); }
void FakeWindowHandler::set_display_info(float, std::uint8_t, float) { calls.emplace_back("set_display_info"); }
void FakeWindowHandler::set_high_contrast(bool, bool) { calls.emplace_back("set_high_contrast"); }
std::vector<welmo_platform::window_handler::MenuItem> FakeWindowHandler::menu_bar() {
  calls.emplace_back("menu_bar");
  return {};
}
std::vector<welmo_platform::window_handler::HotKey> FakeWindowHandler::hot_keys() {
  calls.emplace_back("hot_keys");
  return {};
}
bool FakeWindowHandler::allow_close() {
  calls.emplace_back("allow_close");
  if (close_answers.empty()) return true;
  const bool answer = close_answers.front();
  close_answers.pop_front();
  return answer;
}
void FakeWindowHandler::flush_memory() { calls.emplace_back("flush_memory"); }
void FakeWindowHandler::save_window_placement(std::int32_t x, std::int32_t y, std::uint32_t width,
                                              std::uint32_t height, std::uint8_t maximized) {
  calls.emplace_back("save_window_placement");
  placements.push_back({x, y, width, height, maximized});
}
std::uint64_t FakeWindowHandler::record_failure(std::string_view) {
  calls.emplace_back("record_failure");
  return ++failures_;
}

}  // namespace welmo_testkit::fake_window_handler
