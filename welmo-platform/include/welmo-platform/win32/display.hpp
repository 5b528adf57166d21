#pragma once
// Display timing and placement for the native window layer: the monitor's
// DPI, where a window fits on its monitor, the refresh rate and HDR state,
// the frame pacer, the run-time looked-up system functions the event loop
// needs (high-resolution timer, registry read, power and low-memory
// notifications) and the system's app theme.

#include <cstdint>
#include <span>
#include <utility>

#include "oslayer/registry.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/window_handler.hpp"

namespace welmo_platform::win32::display {

using oslayer::win32::HANDLE;
using oslayer::win32::HWND;
using oslayer::win32::UINT;

inline constexpr float kDefaultRefreshHz = 120.0f;
inline constexpr float kMaxRefreshHz = 480.0f;
inline constexpr float kMaxHdrHeadroom = 32.0f;
inline constexpr float kSdrWhiteNits = 80.0f;

struct DisplayInfo {
  float refresh_hz = kDefaultRefreshHz;
  float hdr_headroom = 1.0f;
  bool hdr = false;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// Effective DPI of the monitor nearest the screen point, through
// GetDpiForMonitor of "shcore.dll" (loaded around the call); 96 when the
// monitor, the library or the function is missing, the call fails or the
// DPI is below 72.
[[nodiscard]] UINT dpi_at_point(int x, int y);

// The position that keeps a width × height rectangle at (x, y) inside the
// work area of its nearest monitor; CW_USEDEFAULT for both without one.
[[nodiscard]] std::pair<int, int> place_in_work_area(int x, int y, int width, int height);

// GetSystemMetricsForDpi at max(dpi, 96), or GetSystemMetrics when that is 0.
[[nodiscard]] int system_metric_for_dpi(int index, UINT dpi);

// The HDR headroom of an output of that peak luminance (nits): luminance /
// 80 clamped to 1..32, 1 at 80 nits or less.
[[nodiscard]] float hdr_headroom(float max_luminance) noexcept;

// One display output as the graphics layer describes it.
inline constexpr UINT kColourSpaceHdr10 = 12;  // RGB full range, G2084, P2020
struct OutputDesc {
  oslayer::win32::RECT desktop;
  UINT colour_space = 0;
  float max_luminance = 0.0f;
};
// The HDR state of a monitor: the first output whose desktop rectangle
// overlaps the monitor's with a positive area decides.
[[nodiscard]] std::pair<bool, float> hdr_state(const oslayer::win32::RECT& monitor, std::span<const OutputDesc> outputs);

// Refresh rate (compositor, cross-checked with the display mode) and HDR
// state of the window's monitor.
[[nodiscard]] DisplayInfo query_display_info(HWND window);

// Performance-counter deadlines of the next frame.
struct FramePacer {
  bool has_deadline = false;
  std::int64_t deadline = 0;
  std::int64_t frequency = 1;
  std::int64_t ticks_per_frame = 1;

  [[nodiscard]] static FramePacer make(std::int64_t frequency, float refresh_hz) noexcept;
  void set_rate(float refresh_hz) noexcept;
  // After a drawn frame that wants another: keeps the cadence unless the
  // frame is late by more than one frame, which restarts it from now.
  void schedule(std::int64_t now) noexcept;
  void clear() noexcept { has_deadline = false; }
};

// The wait of an idle loop for a runner deadline without the timer: whole
// milliseconds, 0 becomes 1, capped at 0xFFFFFFFE.
[[nodiscard]] std::uint32_t deadline_wait_ms(welmo_platform::window_handler::Deadline d) noexcept;
// The relative due time of the timer for it: 100 ns units, at least 1.
[[nodiscard]] std::int64_t deadline_timer_units(welmo_platform::window_handler::Deadline d) noexcept;
// The paced wait without the timer: ceil(units / 10,000) ms within 1..16.
[[nodiscard]] std::uint32_t paced_wait_ms(std::int64_t units) noexcept;
// Ticks to 100 ns units at `frequency`, without overflow.
[[nodiscard]] std::int64_t ticks_to_units(std::int64_t ticks, std::int64_t frequency) noexcept;

// CreateWaitableTimerExW (high resolution) from "kernel32.dll"; null when
// it is missing.
[[nodiscard]] HANDLE create_frame_timer();

// RegGetValueW from "advapi32.dll", looked up once per process.
using RegGetValueFn = oslayer::registry::Status (*)(const oslayer::registry::Key&, std::string_view,
                                                    std::string_view, std::uint32_t, std::uint32_t*,
                                                    std::uint8_t*, std::uint32_t*);
[[nodiscard]] RegGetValueFn load_reg_get_value();

inline constexpr std::uint8_t kLight = 0;
inline constexpr std::uint8_t kDark = 1;
inline constexpr std::uint8_t kUnknown = 2;
// "AppsUseLightTheme" of the personalisation key: kDark when it is 0,
// kLight when not, kUnknown without the function or the value.
[[nodiscard]] std::uint8_t system_prefers_dark();

// The two power-setting registrations (null when unavailable).
[[nodiscard]] std::pair<HANDLE, HANDLE> register_power_notifications(HWND window);
void unregister_power_notifications(std::pair<HANDLE, HANDLE> handles);

// CreateMemoryResourceNotification(low) from "kernel32.dll"; null when
// missing.
[[nodiscard]] HANDLE create_low_memory_notification();
// Low memory: QueryMemoryResourceNotification (looked up once) succeeds and
// reports true.
[[nodiscard]] bool low_memory_signalled(HANDLE notification);

}  // namespace welmo_platform::win32::display
