#pragma once
// Shared internals of the event loop, the window procedures and the pump.

#include "welmo-platform/win32/event_loop.hpp"

namespace welmo_platform::win32::event_loop::detail {

namespace ow = oslayer::win32;

// The thread's in-frame guard, taken for a scope when it is free.
class FrameGuard {
 public:
  FrameGuard();
  ~FrameGuard();
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;
  [[nodiscard]] bool taken() const noexcept { return taken_; }

 private:
  bool taken_;
};

// Thread slots of the UI thread.
HWND& main_window_slot();
HWND& custom_frame_slot();
std::exception_ptr& caught_failure_slot();

[[nodiscard]] Win32Window* state_of(HWND hwnd);
[[nodiscard]] float scale_of_dpi(UINT dpi, float fallback) noexcept;
// The client size, each side at least 1; false when GetClientRect failed.
bool client_size(HWND hwnd, std::uint32_t& width, std::uint32_t& height);
// The logical form of a physical size at a scale.
[[nodiscard]] welmo_core::input::InputEvent resized_event(std::uint32_t width, std::uint32_t height, float scale);
void apply_dwm(Win32Window& w);
void apply_viewport_dwm(Win32Window& w, ViewportWindow& v);
void apply_window_command(Win32Window& w, const welmo_core::frame_start::WindowCommand& c);
// The cursor icon on screen, when it changed.
void show_cursor(Win32Window& w, CursorIcon icon);
[[nodiscard]] std::int64_t performance_counter();

}  // namespace welmo_platform::win32::event_loop::detail
