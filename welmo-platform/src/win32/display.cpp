/*
 * Answers what a window needs to know about the machine: DPI, work area, refresh rate and HDR,
 * dark mode, power and memory notices. Many entry points are looked up by name at run time, and a
 * missing one leads to a default, a null handle or kUnknown instead of an error. The rest is time
 * arithmetic: FramePacer keeps a deadline in performance counter ticks, ticks_to_units turns the
 * time left into 100 ns units for a waitable timer, and the millisecond helpers serve waits
 * without one. Timer and notification handles belong to the caller.
 */
#include "welmo-platform/win32/display.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/dxgi.hpp"
#include "oslayer/numeric.hpp"
#include "oslayer/registry.hpp"

namespace welmo_platform::win32::display {

using welmo_platform::window_handler::Deadline;

namespace ow = oslayer::win32;
namespace modules = oslayer::modules;
using oslayer::numeric::sat_add;
using oslayer::numeric::sat_round;

namespace {

// The entry point of a library the process keeps loaded ("user32.dll",
// "kernel32.dll" are linked into every program).
template <class Fn>
Fn linked_entry(const char16_t* library, const char* name) {
  // GetModuleHandleW takes no reference, so there is nothing to free afterwards. A library that is
  // not loaded gives null, and callers test the pointer before using it.
  modules::HMODULE m = modules::GetModuleHandleW(library);
  if (m == nullptr) return nullptr;
  return reinterpret_cast<Fn>(modules::GetProcAddress(m, name));
}

// Every output of every adapter, in order, through DXGI's factory; empty when
// "dxgi.dll" or its factory is missing. Everything is released, and a
// library loaded here is freed.
std::vector<OutputDesc> dxgi_outputs() {
  namespace d3d = oslayer::d3d11;
  std::vector<OutputDesc> out;
  modules::HMODULE dxgi = modules::GetModuleHandleW(u"dxgi.dll");
  bool loaded_here = false;
  if (dxgi == nullptr) {
    dxgi = modules::LoadLibraryW(u"dxgi.dll");
    // True only for a load that succeeded here. A library that was already present was not counted
    // up, so it must not be freed below.
    loaded_here = dxgi != nullptr;
  }
  if (dxgi == nullptr) return out;
  auto* create = reinterpret_cast<d3d::PFN_CREATE_DXGI_FACTORY1>(modules::GetProcAddress(dxgi, "CreateDXGIFactory1"));
  oslayer::com::ComPtr<d3d::IDXGIFactory1> factory;
  if (create != nullptr && create(d3d::IDXGIFactory1::kIid, reinterpret_cast<void**>(factory.put())) >= 0 && factory) {
    for (UINT a = 0;; ++a) {
      oslayer::com::ComPtr<d3d::IDXGIAdapter1> adapter;
      if (factory->EnumAdapters1(a, adapter.put()) < 0 || !adapter) break;
      for (UINT o = 0;; ++o) {
        oslayer::com::ComPtr<d3d::IDXGIOutput> output;
        if (adapter->EnumOutputs(o, output.put()) < 0 || !output) break;
        // GetDesc1 comes with IDXGIOutput6. An output without that interface is left out of the
        // list and the walk goes on with the next one.
        oslayer::com::ComPtr<d3d::IDXGIOutput6> output6 = output.as<d3d::IDXGIOutput6>();
        d3d::DXGI_OUTPUT_DESC1 desc{};
        if (!output6 || output6->GetDesc1(&desc) < 0) continue;
        const auto& r = desc.DesktopCoordinates;
        out.push_back(OutputDesc{ow::RECT{r.left, r.top, r.right, r.bottom}, static_cast<UINT>(desc.ColorSpace),
                                 desc.MaxLuminance});
      }
    }
  }
  // The factory's code lives in the library, so its reference has to go before FreeLibrary. The
  // adapters and outputs have already gone with their scopes.
  factory.reset();
  if (loaded_here) modules::FreeLibrary(dxgi);
  return out;
}

}  // namespace

// Effective DPI of the monitor holding the point, or of the primary one when the point lies on
// none. Failures and answers below 72 become 96, so the result can be divided by 96 for a scale:
// 144 gives 1.5 and a failed query 1.0.
UINT dpi_at_point(int x, int y) {
  constexpr UINT kDefault = 96;
  ow::HMONITOR monitor = ow::MonitorFromPoint(ow::POINT{x, y}, ow::MONITOR_DEFAULTTOPRIMARY);
  if (monitor == nullptr) return kDefault;
  modules::HMODULE shcore = modules::LoadLibraryW(u"shcore.dll");
  if (shcore == nullptr) return kDefault;
  using Fn = ow::HRESULT (*)(ow::HMONITOR, int, UINT*, UINT*);
  auto* fn = reinterpret_cast<Fn>(modules::GetProcAddress(shcore, "GetDpiForMonitor"));
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  const bool ok = fn != nullptr && fn(monitor, ow::MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) == ow::S_OK;
  // Freed only after the call, since fn points into this library.
  modules::FreeLibrary(shcore);
  return ok && dpi_x >= 72 ? dpi_x : kDefault;
}

std::pair<int, int> place_in_work_area(int x, int y, int width, int height) {
  // The saturating sums keep a far-off position from overflowing, and the minimum of 1 keeps the
  // rectangle from being empty when the nearest monitor is sought.
  const ow::RECT r{x, y, sat_add(x, std::max(width, 1)), sat_add(y, std::max(height, 1))};
  ow::HMONITOR monitor = ow::MonitorFromRect(&r, ow::MONITOR_DEFAULTTONEAREST);
  ow::MONITORINFO info;
  if (monitor == nullptr || ow::GetMonitorInfoW(monitor, &info) == ow::FALSE)
    return {ow::CW_USEDEFAULT, ow::CW_USEDEFAULT};
  const ow::RECT& w = info.rcWork;
  const int work_w = std::max(w.right - w.left, 1);
  const int work_h = std::max(w.bottom - w.top, 1);
  // The upper limit is the right edge minus the window's width: in a work area from 0 to 1920, a
  // window 800 wide at x = 1500 is pulled back to 1120. A window wider than the area counts as
  // exactly as wide and starts at the left edge. The outer max keeps the upper bound from falling
  // below the lower one, which std::clamp requires.
  const int px = std::clamp(x, w.left, std::max(w.right - std::min(width, work_w), w.left));
  const int py = std::clamp(y, w.top, std::max(w.bottom - std::min(height, work_h), w.top));
  return {px, py};
}

int system_metric_for_dpi(int index, UINT dpi) {
  using Fn = int (*)(int, UINT);
  if (auto* fn = linked_entry<Fn>(u"user32.dll", "GetSystemMetricsForDpi"); fn != nullptr) {
    // Zero is taken as failure and leads to the plain metric, which does not follow the dpi
    // argument.
    if (const int v = fn(index, std::max<UINT>(dpi, 96)); v != 0) return v;
  }
  return ow::GetSystemMetrics(index);
}

float hdr_headroom(float max_luminance) noexcept {
  // The negated comparison also catches NaN, which would pass through std::clamp unchanged.
  if (!(max_luminance > kSdrWhiteNits)) return 1.0f;
  return std::clamp(max_luminance / kSdrWhiteNits, 1.0f, kMaxHdrHeadroom);
}

std::pair<bool, float> hdr_state(const ow::RECT& monitor, std::span<const OutputDesc> outputs) {
  for (const OutputDesc& o : outputs) {
    // The overlap is computed in 64 bits so the subtraction cannot overflow. Outputs that merely
    // touch do not count: a monitor from 0 to 1920 and an output from 1920 to 3840 give 1920 -
    // 1920 = 0. The first output with a real overlap decides, even if a later one covers more.
    const std::int64_t w = std::int64_t{std::min(o.desktop.right, monitor.right)} - std::max(o.desktop.left, monitor.left);
    const std::int64_t h = std::int64_t{std::min(o.desktop.bottom, monitor.bottom)} - std::max(o.desktop.top, monitor.top);
    if (w <= 0 || h <= 0) continue;
    if (o.colour_space != kColourSpaceHdr10) return {false, 1.0f};
    return {true, hdr_headroom(o.max_luminance)};
  }
  return {false, 1.0f};
}

DisplayInfo query_display_info(HWND window) {
  DisplayInfo info;
  bool from_compositor = false;
  ow::DWM_TIMING_INFO timing;
  if (ow::DwmGetCompositionTimingInfo(nullptr, &timing) == ow::S_OK && timing.rateRefresh.uiNumerator != 0 &&
      timing.rateRefresh.uiDenominator != 0) {
    const double rate =
        static_cast<double>(timing.rateRefresh.uiNumerator) / static_cast<double>(timing.rateRefresh.uiDenominator);
    // A rate outside this range is ignored and DisplayInfo keeps its initial one. The ratio allows
    // fractions, such as 60000 / 1001 = 59.94.
    if (rate >= 23.0 && rate <= 500.0) {
      info.refresh_hz = static_cast<float>(rate);
      from_compositor = true;
    }
  }
  ow::HMONITOR monitor = ow::MonitorFromWindow(window, ow::MONITOR_DEFAULTTONEAREST);
  ow::MONITORINFOEXW mi;
  // Without a monitor the rate found so far is returned and the HDR fields keep their initial
  // values.
  if (monitor == nullptr || ow::GetMonitorInfoW(monitor, &mi) == ow::FALSE) return info;
  // The compositor often reports a nominal 120 Hz: the display mode knows better.
  if ((!from_compositor || info.refresh_hz == kDefaultRefreshHz) && mi.szDevice[0] != 0) {
    using Fn = ow::BOOL (*)(ow::LPCWSTR, ow::DWORD, ow::DEVMODEW*);
    if (auto* fn = linked_entry<Fn>(u"user32.dll", "EnumDisplaySettingsW"); fn != nullptr) {
      ow::DEVMODEW mode;
      mode.dmSize = 220;
      // Display modes use 0 and 1 for the hardware's default rate, so small numbers are not taken
      // as frequencies and the earlier value stays.
      if (fn(mi.szDevice, ow::ENUM_CURRENT_SETTINGS, &mode) != ow::FALSE && mode.dmDisplayFrequency > 23)
        info.refresh_hz = std::min(static_cast<float>(mode.dmDisplayFrequency), kMaxRefreshHz);
    }
  }
  const auto [hdr, headroom] = hdr_state(mi.rcMonitor, dxgi_outputs());
  info.hdr = hdr;
  info.hdr_headroom = headroom;
  return info;
}

namespace {
std::int64_t frame_ticks(std::int64_t frequency, float rate) noexcept {
  // Rates below 1 Hz count as 1 Hz, and the result is at least one tick so that a deadline moves
  // forward. With 10,000,000 ticks a second, 60 Hz gives 166,667 ticks.
  const double r = std::max(static_cast<double>(rate), 1.0);
  return std::max<std::int64_t>(sat_round<std::int64_t>(static_cast<double>(frequency) / r), 1);
}
}  // namespace

FramePacer FramePacer::make(std::int64_t frequency, float refresh_hz) noexcept {
  FramePacer p;
  p.frequency = frequency < 2 ? 1 : frequency;
  p.ticks_per_frame = frame_ticks(p.frequency, refresh_hz);
  return p;
}

void FramePacer::set_rate(float refresh_hz) noexcept { ticks_per_frame = frame_ticks(frequency, refresh_hz); }

void FramePacer::schedule(std::int64_t now) noexcept {
  using oslayer::numeric::sat_sub;
  // Less than two periods past the deadline, the old rhythm is kept; later than that it starts
  // again from now. With 100 ticks per frame and a deadline of 1000, now = 1150 gives 1100,
  // already past, so the next frame catches up, while now = 1200 gives 1300.
  if (has_deadline && sat_sub(now, ticks_per_frame) < sat_add(deadline, ticks_per_frame)) {
    deadline = sat_add(deadline, ticks_per_frame);
  } else {
    deadline = sat_add(now, ticks_per_frame);
  }
  has_deadline = true;
}

std::uint32_t deadline_wait_ms(Deadline d) noexcept {
  // Parts of a millisecond are cut off: 1 s and 500,000,000 ns give 1500. 999,999 ns gives 0,
  // which is raised to 1 so that the wait does not become a poll.
  const std::uint64_t ms = oslayer::numeric::sat_add(oslayer::numeric::sat_mul<std::uint64_t>(d.seconds, 1000),
                                                     std::uint64_t{d.nanoseconds / 1'000'000});
  if (ms == 0) return 1;
  // 0xFFFFFFFF means INFINITE to the wait functions, so the longest finite wait stops one below
  // it.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0xFFFFFFFEu));
}

std::int64_t deadline_timer_units(Deadline d) noexcept {
  const std::uint64_t units = oslayer::numeric::sat_add(
      oslayer::numeric::sat_mul<std::uint64_t>(d.seconds, 10'000'000), std::uint64_t{d.nanoseconds / 100});
  // Kept at 1 or more because the caller negates it, and a negative due time is what makes a timer
  // relative. 16,666,667 ns become 166,666 units.
  return std::max<std::int64_t>(oslayer::numeric::sat_cast<std::int64_t>(units), 1);
}

std::uint32_t paced_wait_ms(std::int64_t units) noexcept {
  // Rounds up, so 50,001 units become 6 ms. The cap turns a 60 Hz frame of 166,667 units from 17
  // ms into 16.
  const std::int64_t ms = units / 10'000 + (units % 10'000 != 0 ? 1 : 0);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, 16));
}

std::int64_t ticks_to_units(std::int64_t ticks, std::int64_t frequency) noexcept {
  // The product outgrows 64 bits once ticks pass about 922 billion, hence the wide type. 24,000
  // ticks at 24 MHz give 10,000 units, which is 1 ms.
  const __int128 v = static_cast<__int128>(ticks) * 10'000'000 / std::max<std::int64_t>(frequency, 1);
  constexpr auto kMax = static_cast<__int128>(std::numeric_limits<std::int64_t>::max());
  constexpr auto kMin = static_cast<__int128>(std::numeric_limits<std::int64_t>::min());
  return static_cast<std::int64_t>(std::clamp(v, kMin, kMax));
}

HANDLE create_frame_timer() {
  using Fn = HANDLE (*)(void*, const char16_t*, ow::DWORD, ow::DWORD);
  auto* fn = linked_entry<Fn>(u"kernel32.dll", "CreateWaitableTimerExW");
  if (fn == nullptr) return nullptr;
  // Null, also the answer where the system refuses the high-resolution flag, sends the loop to
  // millisecond waits instead.
  return fn(nullptr, nullptr, oslayer::kernel::CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
            oslayer::kernel::TIMER_ALL_ACCESS);
}

RegGetValueFn load_reg_get_value() {
  // Looked up once: the module table does not change under a running program.
  static const RegGetValueFn fn = linked_entry<RegGetValueFn>(u"advapi32.dll", "RegGetValueW");
  return fn;
}

std::uint8_t system_prefers_dark() {
  RegGetValueFn fn = load_reg_get_value();
  if (fn == nullptr) return kUnknown;
  namespace reg = oslayer::registry;
  std::uint32_t value = 0;
  std::uint32_t size = sizeof(value);
  std::uint32_t type = 0;
  const reg::Status s = fn(reg::Key::current_user(), "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                           "AppsUseLightTheme", reg::kRrfRtRegDword, &type,
                           reinterpret_cast<std::uint8_t*>(&value), &size);
  // On kUnknown, run_event_loop goes by the preference in the window attributes. The registry
  // value speaks of light mode, so zero means dark.
  if (s != reg::status::kSuccess || size != sizeof(value)) return kUnknown;
  return value == 0 ? kDark : kLight;
}

std::pair<HANDLE, HANDLE> register_power_notifications(HWND window) {
  using Fn = ow::HPOWERNOTIFY (*)(HANDLE, const ow::GUID*, ow::DWORD);
  auto* fn = linked_entry<Fn>(u"user32.dll", "RegisterPowerSettingNotification");
  if (fn == nullptr) return {nullptr, nullptr};
  // The two registrations are independent and either may come back null. Their notices arrive as
  // messages at this window.
  return {fn(window, &ow::GUID_ACDC_POWER_SOURCE, ow::DEVICE_NOTIFY_WINDOW_HANDLE),
          fn(window, &ow::GUID_POWER_SAVING_STATUS, ow::DEVICE_NOTIFY_WINDOW_HANDLE)};
}

void unregister_power_notifications(std::pair<HANDLE, HANDLE> handles) {
  using Fn = ow::BOOL (*)(ow::HPOWERNOTIFY);
  auto* fn = linked_entry<Fn>(u"user32.dll", "UnregisterPowerSettingNotification");
  if (fn == nullptr) return;
  if (handles.first != nullptr) fn(handles.first);
  if (handles.second != nullptr) fn(handles.second);
}

HANDLE create_low_memory_notification() {
  using Fn = HANDLE (*)(int);
  auto* fn = linked_entry<Fn>(u"kernel32.dll", "CreateMemoryResourceNotification");
  // The object stays signalled for as long as memory is low, so a wait on it returns at once
  // during that time; wait_idle allows for this.
  return fn != nullptr ? fn(ow::LowMemoryResourceNotification) : nullptr;
}

bool low_memory_signalled(HANDLE notification) {
  using Fn = ow::BOOL (*)(HANDLE, ow::BOOL*);
  static const Fn fn = linked_entry<Fn>(u"kernel32.dll", "QueryMemoryResourceNotification");
  ow::BOOL state = ow::FALSE;
  // A missing entry point, a null notification and a failed query all read as not signalled.
  return fn != nullptr && notification != nullptr && fn(notification, &state) != ow::FALSE && state != ow::FALSE;
}

}  // namespace welmo_platform::win32::display
