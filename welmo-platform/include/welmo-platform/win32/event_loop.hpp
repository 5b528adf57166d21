#pragma once
// The native window layer's life of an interactive application: the main
// window and its secondary viewport windows, their window procedures, the
// frame pump and the paced message loop. Everything runs on the UI thread;
// the runner is reached only through its welmo_platform::window_handler::WindowHandler.
//
//   run_event_loop(attributes, runner)   create cloaked, first frame, show,
//                                        loop until quit, release, destroy
//   main_wndproc / viewport_wndproc      messages into input events and
//                                        runner calls, custom frame, the
//                                        failure boundary
//   pump_frame(window)                   one frame of every window
//
// A failure inside a window procedure is recorded with the runner, ends the
// loop, and is raised again once the window is destroyed; run_program turns
// that into exit code 101.
//
// On the X back end (native_display.hpp) the run also installs the
// automation core of real runs (oslayer/uia_pipe.hpp): other programs read
// the window's element tree over the pipe "vesk-uia-{pid}" while it lasts.

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oslayer/win32.hpp"
#include "welmo-platform/a11y_actions.hpp"
#include "welmo-platform/records.hpp"
#include "welmo-platform/win32/display.hpp"
#include "welmo-platform/win32/present.hpp"
#include "welmo-platform/win32/seams.hpp"
#include "welmo-platform/window_handler.hpp"

namespace welmo_platform::win32::event_loop {

using oslayer::win32::HANDLE;
using oslayer::win32::HICON;
using oslayer::win32::HINSTANCE;
using oslayer::win32::HWND;
using oslayer::win32::LPARAM;
using oslayer::win32::LRESULT;
using oslayer::win32::UINT;
using oslayer::win32::WPARAM;

inline constexpr char16_t kMainClass[] = u"WelmoWindowClass";
inline constexpr char16_t kViewportClass[] = u"WelmoViewportClass";
inline constexpr const char* kMainFailure = "panic across Win32 WndProc FFI boundary";
inline constexpr const char* kViewportFailure = "panic across Win32 secondary viewport WndProc FFI boundary";
inline constexpr const char* kCreateFailed = "CreateWindowExW failed";
inline constexpr int kFailureExitCode = 101;

struct Win32Window;

// A viewport window's user data: the main state and the viewport's id.
struct ViewportUserData {
  Win32Window* main = nullptr;
  std::uint64_t id = 0;
};

struct ViewportWindow {
  std::vector<welmo_core::input::InputEvent> queue;
  std::uint64_t id = 0;
  HWND hwnd = nullptr;
  present::GdiSurface surface;
  void* drop_target = nullptr;
  std::unique_ptr<ViewportUserData> user_data;
  std::uint16_t pending_surrogate = 0;
  float scale = 1.0f;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool mouse_tracking = false;
  bool close_requested = false;
  bool no_activate = false;
  bool decorated = false;
  bool transparent = false;
  std::uint8_t held_buttons = 0;

  // Releases the surface and the drop target, clears the user data and
  // destroys the window.
  void destroy();
};

struct MaxButtonRect {
  bool present = false;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

struct Placement {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 1;
  std::int32_t height = 1;
};

struct Win32Window {
  // Identity.
  HWND hwnd = nullptr;
  HINSTANCE instance = nullptr;
  welmo_platform::window_handler::WindowHandler* runner = nullptr;
  // Queues.
  std::vector<welmo_core::input::InputEvent> queue;
  std::vector<welmo_core::frame_start::PlatformRequest> requests;
  std::vector<welmo_core::frame_start::PlatformRequest> spare_requests;
  std::vector<welmo_core::frame_start::WindowCommand> commands;
  std::vector<a11y_actions::QueuedAction> actions;
  std::vector<ViewportWindow> viewports;
  // Presentation.
  present::GdiSurface surface;
  std::uint8_t last_state = 0;
  bool awaiting_frame_latency = false;
  // Geometry.
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  float scale = 1.0f;
  Placement placement;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  MaxButtonRect max_button;
  // Display.
  display::DisplayInfo display;
  bool display_changed = false;
  // Frame flags.
  bool dark = false;
  bool custom_frame = false;
  bool custom_caption_buttons = false;
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool high_contrast = false;
  bool reduced_motion = false;
  bool low_memory = false;
  bool accessibility_active = false;
  bool shown = false;
  bool redraw_wanted = false;
  bool mouse_tracking = false;
  bool nc_mouse_tracking = false;
  bool raw_input = false;
  std::uint8_t last_system_dark = display::kUnknown;
  std::uint8_t backdrop = 0;
  CursorIcon cursor = CursorIcon::Arrow;
  std::uint8_t held_buttons = 0;
  // Pointer lock.
  bool lock_mode = false;
  oslayer::win32::POINT pinned;
  // Text input.
  std::uint16_t pending_surrogate = 0;
  // Accessibility focus announcements.
  bool focus_announced = false;
  std::uint64_t announced_focus = 0;
  seams::GamepadState gamepad;
  // Timing (monotonic 100 ns ticks).
  std::uint64_t previous_frame = 0;
  std::optional<std::uint64_t> low_memory_deadline;
  // Released at exit.
  std::optional<IconPixels> icon;
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;
  oslayer::win32::HMENU menu = nullptr;
  std::pair<HANDLE, HANDLE> power{nullptr, nullptr};
  HANDLE low_memory_notification = nullptr;
  void* drop_target = nullptr;
  // A failure caught by a window procedure, raised again after the window
  // is destroyed.
  std::exception_ptr failure;
};

// The text a caught failure reports: its own message when it carries one.
[[nodiscard]] std::string failure_message(const std::exception_ptr& failure, std::string_view fallback);

LRESULT main_wndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT viewport_wndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The custom frame's hit test at a client point.
[[nodiscard]] LRESULT custom_frame_hit_test(const Win32Window& w, int x, int y, int right, int bottom,
                                            bool maximized, UINT dpi);

// One frame of the main window and every viewport: the main frame state
// (0 nothing, 1 GPU, 2 CPU).
std::uint8_t pump_frame(Win32Window& w);

// Applies one platform request to the main window.
void apply_request(Win32Window& w, const welmo_core::frame_start::PlatformRequest& request);

// Pointer lock's raw input registration (RegisterRawInputDevices looked up
// at each call); false when it failed or is missing.
bool set_raw_mouse_input(HWND window, bool enable);

// Records the window rectangle (when neither maximized nor minimized) and
// reports the last placement to the runner.
void record_window_placement(Win32Window& w);

void destroy_viewports(Win32Window& w);

// The in-frame guard of the calling thread.
[[nodiscard]] bool in_frame();

// The whole interactive life; "CreateWindowExW failed" when the main window
// cannot be made. A caught failure is rethrown after the window is gone.
[[nodiscard]] std::expected<void, std::string> run_event_loop(WindowAttributes attributes, welmo_platform::window_handler::WindowHandler& runner);

// What run_program says of a failure that escaped the program, made from
// the failure's text (the exception's own, else kUnknownFailureText).
using FailureLine = std::function<std::string(std::string_view what)>;
inline constexpr std::string_view kUnknownFailureText = "unknown failure";

// A program's entry around a run: `body`'s exit code, or 101 when a failure
// escaped it, once that failure has been told: its line (`line` of the text,
// else the text itself) on the error stream and, when events go elsewhere,
// as an error event of target "welmo_platform::win32::event_loop" too.
[[nodiscard]] int run_program(const std::function<int()>& body, const FailureLine& line = {});

}  // namespace welmo_platform::win32::event_loop
