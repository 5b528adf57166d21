#pragma once
// The records the platform layer and the runner exchange beside the input
// events and requests of welmo-core: the cursor icon byte, the main window's
// attributes, the shared alive flag and the wake message that background
// work posts to the UI thread.

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "welmo-core/frame_start.hpp"
#include "welmo-core/input.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-core/task_pool.hpp"

namespace welmo_platform {

// The cursor the platform shows, one byte.
enum class CursorIcon : std::uint8_t {
  Arrow = 0,
  Hand = 1,
  Text = 2,
  ResizeNs = 3,
  ResizeWe = 4,
  ResizeNwse = 5,
  ResizeNesw = 6,
  ResizeN = 7,   // shown as the north-south arrow
  ResizeS = 8,   // shown as the north-south arrow
  ResizeW = 9,   // shown as the west-east arrow
  ResizeE = 10,  // shown as the west-east arrow
  Grab = 11,
  Grabbing = 12,
  Move = 13,
  Wait = 14,
  Progress = 15,
  ZoomIn = 16,
  ZoomOut = 17,
  Crosshair = 18,
  NotAllowed = 19,
  Hidden = 20,
};

// Pixels of a window icon: RGBA8 rows.
struct IconPixels {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The window options' part of the attributes, in field order.
struct WindowBase {
  std::string title;
  std::optional<std::int32_t> x;  // initial screen position: both or neither
  std::optional<std::int32_t> y;
  std::uint32_t inner_width = 0;   // logical; 0 is read as 1
  std::uint32_t inner_height = 0;
  std::uint32_t min_width = 0;     // logical; 0 means none
  std::uint32_t min_height = 0;
  std::uint8_t maximized = 0;
  std::uint8_t custom_frame = 0;            // the application draws its title bar
  std::uint8_t custom_caption_buttons = 0;  // and its caption buttons
  std::uint8_t resizable = 1;
  std::uint8_t prefer_dark = 0;  // used only when the system's app theme cannot be read
  std::uint8_t backdrop = 0;     // 0..3
};

// The main window as the event loop creates it.
struct WindowAttributes {
  std::string title;
  bool has_position = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t inner_width = 0;
  std::uint32_t inner_height = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  std::uint8_t maximized = 0;
  std::uint8_t custom_frame = 0;
  std::uint8_t custom_caption_buttons = 0;
  std::uint8_t resizable = 1;
  std::uint8_t prefer_dark = 0;
  std::uint8_t backdrop = 0;
  std::optional<IconPixels> icon;  // absent: the program's icon resource 1
  std::uint8_t decorated = 1;
  std::uint8_t transparent = 0;
  std::uint8_t always_on_top = 0;

  // No icon, not transparent, not always on top.
  static WindowAttributes make(WindowBase base, bool decorated);
  [[nodiscard]] WindowAttributes with_icon(std::optional<IconPixels> icon) &&;
};

// Set while the main window exists; shared by the platform layer, the runner
// and every background task that may wake the UI (the `alive` of a
// welmo_core::task_pool::WakeHandle).
using WindowAlive = std::shared_ptr<std::atomic<bool>>;
[[nodiscard]] WindowAlive make_window_alive();

// The main window's handle with its alive flag: what work finishing on
// another thread needs to wake the UI thread.
using welmo_core::task_pool::WakeHandle;

// WM_APP + 1, posted to the main window with wParam = lParam = 0.
inline constexpr std::uint32_t kWakeMessage = 0x8001;

// Posts the wake message to the window (a handle as std::uintptr_t, the
// form task pools carry) unless `alive` is a cleared flag; from any thread,
// never blocking. Whether the post succeeded.
bool wake_ui(std::uintptr_t window, const std::shared_ptr<const std::atomic<bool>>& alive = nullptr);

// The task pool's wake callback: wake_ui without a flag (the pool checks the
// job's own flag before calling).
[[nodiscard]] std::function<void(std::uintptr_t)> wake_callback();

}  // namespace welmo_platform
