/*
 * Runs one main window from creation to teardown and drives the frames of a WindowHandler.
 * run_event_loop sets the window up, pumps a first frame before showing it, then hands over to
 * Loop, which waits, drains messages and pumps a frame when one is due. Win32Window is the shared
 * state: queued input and redraw requests in it decide whether a frame is needed, and code holding
 * just the main HWND reaches it through the window's user data. A failure is stored there and
 * raised only after the exit sequence. The frame flag and window slots are thread-local, so a run
 * stays on one thread.
 */
#include "welmo-platform/win32/event_loop.hpp"
#include "welmo-platform/win32/native_display.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "oslayer/events.hpp"
#include "oslayer/numeric.hpp"
#include "oslayer/uia_pipe.hpp"
#include "oslayer/utf16.hpp"
#include "welmo-platform/win32/chrome.hpp"
#include "window_state.hpp"

namespace welmo_platform::win32::event_loop {

using welmo_core::input::InputEvent;
using welmo_core::frame_start::WindowCommand;
using welmo_platform::window_handler::Deadline;
using welmo_platform::window_handler::WindowHandler;

namespace detail {

namespace {
thread_local bool t_in_frame = false;
thread_local HWND t_main_window = nullptr;
thread_local HWND t_custom_frame_window = nullptr;
thread_local std::exception_ptr t_caught;
}  // namespace

// A nested guard takes nothing and so clears nothing; the flag falls when the outermost guard
// ends.
FrameGuard::FrameGuard() : taken_(!t_in_frame) {
  if (taken_) t_in_frame = true;
}
FrameGuard::~FrameGuard() {
  if (taken_) t_in_frame = false;
}

HWND& main_window_slot() { return t_main_window; }
HWND& custom_frame_slot() { return t_custom_frame_window; }
std::exception_ptr& caught_failure_slot() { return t_caught; }

// For the main window only: a viewport's user data holds a ViewportUserData and must not be read
// through this. The answer is null until run_event_loop stores the pointer and again after it
// clears it, so callers have to check.
Win32Window* state_of(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  return reinterpret_cast<Win32Window*>(ow::GetWindowLongPtrW(hwnd, ow::GWLP_USERDATA));
}

// DPI 0 stands for a failed query and gives the fallback. 144 becomes 1.5, and anything under 48
// stops at 0.5 so that divisions by the scale stay bounded.
float scale_of_dpi(UINT dpi, float fallback) noexcept {
  if (dpi == 0) return fallback;
  return std::max(static_cast<float>(dpi) / 96.0f, 0.5f);
}

bool client_size(HWND hwnd, std::uint32_t& width, std::uint32_t& height) {
  ow::RECT r;
  if (ow::GetClientRect(hwnd, &r) == ow::FALSE) return false;
  // A minimised window has an empty client area, reported here as 1 by 1 so that no zero size is
  // passed on. On failure both outputs keep their old values.
  width = static_cast<std::uint32_t>(std::max<ow::LONG>(r.right - r.left, 1));
  height = static_cast<std::uint32_t>(std::max<ow::LONG>(r.bottom - r.top, 1));
  return true;
}

InputEvent resized_event(std::uint32_t width, std::uint32_t height, float scale) {
  // Physical pixels become logical ones: 1200 by 900 at 1.5 gives 800 by 600.
  const float s = std::max(scale, 0.5f);
  return welmo_core::input::event::Resized{static_cast<float>(width) / s, static_cast<float>(height) / s, scale};
}

void apply_dwm(Win32Window& w) {
  // A transparent window gets backdrop 0, whatever backdrop is stored, so the stored choice
  // survives.
  chrome::apply_frame_attributes(w.hwnd, w.dark, w.transparent ? 0 : w.backdrop, w.custom_frame, w.high_contrast);
}

void apply_viewport_dwm(Win32Window& w, ViewportWindow& v) {
  if (v.transparent) chrome::enable_transparency(v.hwnd, true);
  chrome::apply_frame_attributes(v.hwnd, w.dark, v.transparent ? 0 : w.backdrop, !v.decorated, w.high_contrast);
}

void show_cursor(Win32Window& w, CursorIcon icon) {
  // Repeats are skipped, so w.cursor must match what was last applied; a cursor changed by another
  // route would leave it stale.
  if (icon == w.cursor) return;
  w.cursor = icon;
  seams::apply_cursor_icon(icon);
}

std::int64_t performance_counter() {
  oslayer::kernel::LARGE_INTEGER now;
  oslayer::kernel::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void apply_window_command(Win32Window& w, const WindowCommand& c) {
  using oslayer::numeric::sat_round;
  if (c.viewport == 0) return;
  auto it = std::find_if(w.viewports.begin(), w.viewports.end(),
                         [&](const ViewportWindow& v) { return v.id == c.viewport; });
  const std::u16string title = oslayer::utf16::to_units(c.title);
  if (c.close != 0) {
    if (it == w.viewports.end()) return;
    // The last entry fills the gap, so the order of w.viewports changes and iterators into it must
    // not be kept. The entry leaves the list before destroy() runs, so code reached from there no
    // longer finds this id.
    ViewportWindow closing = std::move(*it);
    if (std::next(it) != w.viewports.end()) *it = std::move(w.viewports.back());
    w.viewports.pop_back();
    closing.destroy();
    w.runner->close_viewport(c.viewport);
    return;
  }
  if (it != w.viewports.end()) {
    ViewportWindow& v = *it;
    // The command gives a client size in logical units, while SetWindowPos wants the outer size in
    // pixels. A width of 400 at scale 1.5 becomes 600, and a decorated window gets its frame added
    // on top.
    ow::RECT r{0, 0, std::max(sat_round<ow::LONG>(c.width * v.scale), 1), std::max(sat_round<ow::LONG>(c.height * v.scale), 1)};
    if (v.decorated)
      ow::AdjustWindowRectExForDpi(&r, static_cast<ow::DWORD>(ow::GetWindowLongW(v.hwnd, ow::GWL_STYLE)), ow::FALSE,
                                   static_cast<ow::DWORD>(ow::GetWindowLongW(v.hwnd, ow::GWL_EXSTYLE)),
                                   std::max<UINT>(ow::GetDpiForWindow(v.hwnd), 96));
    ow::SetWindowTextW(v.hwnd, title.c_str());
    ow::SetWindowPos(v.hwnd, c.always_on_top != 0 ? ow::HWND_TOPMOST : ow::HWND_NOTOPMOST,
                     sat_round<int>(c.x * v.scale), sat_round<int>(c.y * v.scale), std::max(r.right - r.left, 1),
                     std::max(r.bottom - r.top, 1), ow::SWP_NOACTIVATE);
    if (c.take_focus != 0) ow::SetForegroundWindow(v.hwnd);
    return;
  }
  // Create.
  const UINT dpi = display::dpi_at_point(sat_round<int>(c.x * w.scale), sat_round<int>(c.y * w.scale));
  // The monitor's scale is unknown until it has been found, so the probe point uses the main
  // window's scale. Size and position then use the scale found there: a width of 400 at 192 DPI
  // becomes 800.
  const float u = std::max(static_cast<float>(dpi) / 96.0f, 0.5f);
  const ow::DWORD style = c.decorated != 0 ? ow::WS_OVERLAPPEDWINDOW : ow::WS_POPUP;
  ow::DWORD ex_style = c.always_on_top != 0 ? ow::WS_EX_TOPMOST : 0;
  if (c.take_focus == 0) ex_style |= ow::WS_EX_NOACTIVATE;
  ow::RECT r{0, 0, std::max(sat_round<ow::LONG>(c.width * u), 1), std::max(sat_round<ow::LONG>(c.height * u), 1)};
  if (c.decorated != 0) ow::AdjustWindowRectExForDpi(&r, ow::WS_OVERLAPPEDWINDOW, ow::FALSE, ex_style, dpi);
  const int width = std::max(r.right - r.left, 1);
  const int height = std::max(r.bottom - r.top, 1);
  const auto [x, y] = display::place_in_work_area(sat_round<int>(c.x * u), sat_round<int>(c.y * u), width, height);
  // Windows keeps an owned window above its owner and destroys it along with it. A parent that is
  // 0 or not in the list leaves the main window as owner.
  HWND owner = w.hwnd;
  for (const ViewportWindow& v : w.viewports)
    if (c.parent != 0 && v.id == c.parent) owner = v.hwnd;
  HWND hwnd = ow::CreateWindowExW(ex_style, kViewportClass, title.c_str(), style, x, y, width, height, owner, nullptr,
                                  w.instance, nullptr);
  if (hwnd == nullptr) return;
  ViewportWindow v;
  v.id = c.viewport;
  v.hwnd = hwnd;
  v.no_activate = c.take_focus == 0;
  v.decorated = c.decorated != 0;
  v.transparent = c.transparent != 0;
  apply_viewport_dwm(w, v);
  // Allocated on its own, so the address given to the window stays valid while the ViewportWindow
  // that owns it is moved.
  v.user_data = std::make_unique<ViewportUserData>(ViewportUserData{&w, c.viewport});
  ow::SetWindowLongPtrW(hwnd, ow::GWLP_USERDATA, reinterpret_cast<ow::LONG_PTR>(v.user_data.get()));
  // Read from the finished window, since it may have ended up on another monitor than the one
  // probed.
  v.scale = scale_of_dpi(std::max<UINT>(ow::GetDpiForWindow(hwnd), 96), 1.0f);
  client_size(hwnd, v.width, v.height);
  ow::ShowWindow(hwnd, c.take_focus != 0 ? ow::SW_SHOW : ow::SW_SHOWNOACTIVATE);
  v.drop_target = seams::register_drop_target(hwnd, &v.queue);
  if (v.drop_target == nullptr) ow::DragAcceptFiles(hwnd, ow::TRUE);
  w.viewports.push_back(std::move(v));
}

}  // namespace detail

using namespace detail;

bool in_frame() { return t_in_frame; }

void record_window_placement(Win32Window& w) {
  ow::RECT r;
  // The rectangle of a maximised or minimised window is not its normal one, so the last normal
  // placement is kept and saved next to the maximised flag.
  if (ow::IsZoomed(w.hwnd) == ow::FALSE && ow::IsIconic(w.hwnd) == ow::FALSE && ow::GetWindowRect(w.hwnd, &r) != ow::FALSE)
    w.placement = Placement{r.left, r.top, std::max<std::int32_t>(r.right - r.left, 1),
                            std::max<std::int32_t>(r.bottom - r.top, 1)};
  w.runner->save_window_placement(w.placement.left, w.placement.top, static_cast<std::uint32_t>(w.placement.width),
                                  static_cast<std::uint32_t>(w.placement.height),
                                  ow::IsZoomed(w.hwnd) != ow::FALSE ? 1 : 0);
}

namespace {

using oslayer::numeric::sat_add;

std::uint32_t inner_extent(std::uint32_t inner, std::uint32_t minimum, float scale) {
  // The larger of wanted and minimum size, at least 1, goes from logical to physical pixels: 800
  // at 1.25 gives 1000.
  const float logical = static_cast<float>(std::max(std::max(inner, minimum), 1u));
  return std::max<std::uint32_t>(oslayer::numeric::sat_cast<std::uint32_t>(std::round(logical * scale)), 1);
}

// Waits for input or one of the handles; the MsgWait result.
ow::DWORD wait_for(std::initializer_list<HANDLE> handles, ow::DWORD ms) {
  // Null handles are skipped and at most two are kept. The first one kept answers as WAIT_OBJECT_0
  // and input as WAIT_OBJECT_0 plus the count, so without a handle input itself reads as
  // WAIT_OBJECT_0. Compare with that value only when a handle was passed. MWMO_INPUTAVAILABLE also
  // ends the wait for input seen earlier but not yet removed.
  std::array<HANDLE, 2> list{};
  ow::DWORD count = 0;
  for (HANDLE h : handles)
    if (h != nullptr && count < list.size()) list[count++] = h;
  return ow::MsgWaitForMultipleObjectsEx(count, count != 0 ? list.data() : nullptr, ms, ow::QS_ALLINPUT,
                                         ow::MWMO_INPUTAVAILABLE);
}

constexpr std::uint64_t kLowMemoryPoll = 2 * 10'000'000ull;  // 2 s in 100 ns ticks

// The runner hears of the shortage once, on entry; while low_memory stays set, low_memory_step
// just looks for its end.
void enter_low_memory(Win32Window& w, std::uint64_t now) {
  w.low_memory = true;
  w.low_memory_deadline = now + kLowMemoryPoll;
  w.runner->on_memory_pressure();
}

// Borrows the window state and the timer. run_event_loop owns both and closes the timer after
// run() has returned.
struct Loop {
  Win32Window& w;
  display::FramePacer pacer;
  HANDLE timer = nullptr;

  bool frame_needed() const {
    if (w.redraw_wanted || !w.queue.empty()) return true;
    return std::any_of(w.viewports.begin(), w.viewports.end(),
                       [](const ViewportWindow& v) { return !v.queue.empty() || v.close_requested; });
  }

  // Throttled by the GPU's frame latency object; a signalled one clears
  // the wait.
  bool throttled(HANDLE& latency) {
    latency = nullptr;
    if (!w.awaiting_frame_latency) return false;
    const auto handle = w.runner->frame_latency_waitable();
    if (!handle || *handle == nullptr) return false;
    // A timeout of 0 makes this a poll. Once the signal is taken the flag falls, so the second
    // call in the same pass of run() does not look for another one.
    if (ow::WaitForSingleObjectEx(*handle, 0, ow::FALSE) == ow::WAIT_OBJECT_0) {
      w.awaiting_frame_latency = false;
      return false;
    }
    latency = *handle;
    return true;
  }

  void low_memory_step() {
    if (w.low_memory_notification == nullptr) return;
    const auto now = static_cast<std::uint64_t>(performance_counter());
    // Normal turns to low as soon as the signal is seen. Low turns back only when the deadline has
    // passed and the signal is gone; a signal still up just moves the deadline on.
    if (!w.low_memory) {
      if (display::low_memory_signalled(w.low_memory_notification)) enter_low_memory(w, now);
    } else if (!w.low_memory_deadline || now >= *w.low_memory_deadline) {
      if (display::low_memory_signalled(w.low_memory_notification)) {
        w.low_memory_deadline = now + kLowMemoryPoll;
      } else {
        w.low_memory = false;
        w.low_memory_deadline.reset();
      }
    }
  }

  void wait_idle() {
    pacer.clear();
    const Deadline d = w.runner->next_deadline();
    if (d.none()) {
      // Without a deadline the thread sleeps until something happens. The notification can end
      // that sleep in the normal state, but during a shortage it stays signalled and would end
      // each wait at once, so a plain wait of 2000 ms takes its place.
      if (w.low_memory_notification == nullptr) {
        (void)wait_for({}, ow::INFINITE);
      } else if (w.low_memory) {
        (void)wait_for({}, 2000);
      } else if (wait_for({w.low_memory_notification}, ow::INFINITE) == ow::WAIT_OBJECT_0) {
        enter_low_memory(w, static_cast<std::uint64_t>(performance_counter()));
      }
      return;
    }
    // A deadline already due asks for a frame without sleeping.
    if (d.seconds == 0 && d.nanoseconds == 0) {
      w.redraw_wanted = true;
      return;
    }
    if (timer != nullptr) {
      // A negative due time counts from now. With one handle passed, WAIT_OBJECT_0 is the timer;
      // input gives another value, and an idle next pass asks for the deadline afresh.
      ow::LARGE_INTEGER due{-display::deadline_timer_units(d)};
      ow::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, ow::FALSE);
      if (wait_for({timer}, ow::INFINITE) == ow::WAIT_OBJECT_0) w.redraw_wanted = true;
    } else if (wait_for({}, display::deadline_wait_ms(d)) == ow::WAIT_TIMEOUT) {
      w.redraw_wanted = true;
    }
  }

  void wait_throttled(HANDLE latency) {
    pacer.clear();
    const ow::DWORD r = wait_for({latency}, 50);
    // A signal that never came would stop drawing for good, so after 50 ms the hold is lifted as
    // if it had come. Input leaves the hold in place, and messages are still handled meanwhile.
    if (r == ow::WAIT_TIMEOUT || r == ow::WAIT_OBJECT_0) w.awaiting_frame_latency = false;
  }

  void wait_animating() {
    const std::int64_t now = performance_counter();
    // The first wait of an animation has no rhythm to follow yet, so it aims one full period
    // ahead.
    if (!pacer.has_deadline) {
      pacer.deadline = sat_add(now, pacer.ticks_per_frame);
      pacer.has_deadline = true;
    }
    if (now >= pacer.deadline) {
      (void)wait_for({}, 0);
      return;
    }
    const std::int64_t units = display::ticks_to_units(pacer.deadline - now, pacer.frequency);
    if (units <= 0) {
      (void)wait_for({}, 0);
    } else if (timer != nullptr) {
      // The wait below is also limited to 20 ms, so a timer that fails to fire cannot stall the
      // animation.
      ow::LARGE_INTEGER due{-units};
      ow::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, ow::FALSE);
      (void)wait_for({timer}, 20);
    } else {
      (void)wait_for({}, display::paced_wait_ms(units));
    }
  }

  // False when the loop ends.
  bool drain() {
    ow::MSG msg;
    while (ow::PeekMessageW(&msg, nullptr, 0, 0, ow::PM_REMOVE) != ow::FALSE) {
      if (msg.message == ow::WM_QUIT) return false;
      ow::TranslateMessage(&msg);
      ow::DispatchMessageW(&msg);
      // A failure kept during dispatch ends the loop before the next message is handled.
      if (w.failure) return false;
    }
    return true;
  }

  void frame() {
    // Cleared before the frame, so that a redraw requested while it runs survives into the next
    // pass.
    w.redraw_wanted = false;
    std::uint8_t state = 0;
    {
      FrameGuard guard;
      state = pump_frame(w);
    }
    // With a zero state the deadline is dropped even if the runner wants to animate, and
    // wait_animating then begins a new one.
    if (state != 0 && w.runner->wants_animation_frame()) {
      pacer.schedule(performance_counter());
    } else {
      pacer.clear();
    }
  }

  void run() {
    for (;;) {
      if (w.display_changed) {
        w.display_changed = false;
        pacer.set_rate(w.display.refresh_hz);
      }
      low_memory_step();
      HANDLE latency = nullptr;
      const bool needed = frame_needed();
      const bool held = throttled(latency);
      if (held || !needed) {
        // The GPU hold matters only when there is something to draw. Otherwise the loop sleeps as
        // if idle and does not wait for the latency object.
        if (held && (needed || w.runner->wants_animation_frame())) {
          wait_throttled(latency);
        } else if (w.runner->wants_animation_frame()) {
          wait_animating();
        } else {
          wait_idle();
        }
      }
      if (!drain()) return;
      // The wait and the messages just handled may have changed both answers, so they are asked
      // for again. An animation gets its frame even with nothing queued.
      const bool needed_now = frame_needed();
      if (throttled(latency) || (!needed_now && !w.runner->wants_animation_frame())) continue;
      frame();
    }
  }
};

// A failure out of the loop's own frame is kept like one a window
// procedure caught, so the exit sequence still runs before it is raised.
void keep_failure(Win32Window& w, std::exception_ptr failure) {
  const std::string message = failure_message(failure, kMainFailure);
  try {
    (void)w.runner->record_failure(message);
  } catch (...) {  // the first failure is the one raised
  }
  w.failure = std::move(failure);
}

}  // namespace

// An error string comes back only when the main window cannot be created. A failure after that
// skips the rest of the setup or ends the loop, the exit sequence still runs, and the exception is
// raised at the very end.
std::expected<void, std::string> run_event_loop(WindowAttributes attributes, WindowHandler& runner) {
  // A real display for this run, gone (with its windows) when it ends.
  std::optional<ow::BackendScope> native;
  if (auto display = native_display::for_run()) native.emplace(std::move(display));
  // On a real display other programs read the window's element tree through
  // the automation core of real runs, for as long as the run lasts.
  std::unique_ptr<oslayer::uia_pipe::Reader> automation_reader;
  // Declared after native, so it is destroyed first, while the display is still there.
  if (native) automation_reader = oslayer::uia_pipe::Reader::start();
  // 1-2.
  caught_failure_slot() = nullptr;
  // Has to precede the DPI queries and the window, since both depend on the awareness in force.
  ow::SetProcessDpiAwarenessContext(ow::DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The image holding this code stands for the module's instance handle.
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(
      const_cast<void*>(oslayer::modules::image_containing(reinterpret_cast<const void*>(&main_wndproc))));
  const std::u16string title = oslayer::utf16::to_units(attributes.title);
  // 3.
  auto w = std::make_unique<Win32Window>();
  w->runner = &runner;
  w->instance = instance;
  std::tie(w->high_contrast, w->reduced_motion) = chrome::read_accessibility_settings();
  w->last_system_dark = display::system_prefers_dark();
  w->dark = w->last_system_dark == display::kUnknown ? attributes.prefer_dark != 0
                                                      : w->last_system_dark == display::kDark;
  // 4.
  ow::POINT reference{attributes.x, attributes.y};
  // Without a given position, the monitor under the mouse pointer supplies the DPI for the first
  // size estimate.
  if (!attributes.has_position) ow::GetCursorPos(&reference);
  UINT dpi = display::dpi_at_point(reference.x, reference.y);
  w->scale = scale_of_dpi(dpi, 1.0f);
  // 5-6.
  const int big_w = std::max(display::system_metric_for_dpi(ow::SM_CXICON, dpi), 32);
  const int big_h = std::max(display::system_metric_for_dpi(ow::SM_CYICON, dpi), 32);
  const int small_w = std::max(display::system_metric_for_dpi(ow::SM_CXSMICON, dpi), 16);
  const int small_h = std::max(display::system_metric_for_dpi(ow::SM_CYSMICON, dpi), 16);
  HICON big = nullptr;
  HICON small = nullptr;
  // An icon in the attributes replaces these and is set once the window exists. Handles loaded
  // with LR_SHARED are not ours to destroy, so the exit sequence leaves them alone.
  if (!attributes.icon) {
    big = static_cast<HICON>(ow::LoadImageW(instance, ow::MAKEINTRESOURCEW(1), ow::IMAGE_ICON, big_w, big_h, ow::LR_SHARED));
    small = static_cast<HICON>(
        ow::LoadImageW(instance, ow::MAKEINTRESOURCEW(1), ow::IMAGE_ICON, small_w, small_h, ow::LR_SHARED));
  }
  for (const auto& [name, proc] : {std::pair{kMainClass, &main_wndproc}, std::pair{kViewportClass, &viewport_wndproc}}) {
    ow::WNDCLASSEXW wc;
    wc.style = ow::CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hIcon = big;
    wc.hIconSm = small;
    wc.hCursor = ow::LoadCursorW(nullptr, ow::IDC_ARROW);
    wc.lpszClassName = name;
    (void)ow::RegisterClassExW(&wc);
  }
  // 7-11.
  const bool framed = attributes.decorated != 0 || attributes.custom_frame != 0;
  const ow::DWORD style = framed ? (attributes.resizable != 0 ? ow::WS_OVERLAPPEDWINDOW : 0x00CA0000u) : 0x800A0000u;
  const ow::DWORD ex_style = attributes.always_on_top != 0 ? ow::WS_EX_TOPMOST : 0;
  // Capped before the cast, as a larger unsigned value would turn negative in an int.
  int width = static_cast<int>(std::min<std::uint32_t>(
      inner_extent(attributes.inner_width, attributes.min_width, w->scale), 0x7FFFFFFF));
  int height = static_cast<int>(std::min<std::uint32_t>(
      inner_extent(attributes.inner_height, attributes.min_height, w->scale), 0x7FFFFFFF));
  // The runner's description is empty in this system, so there is no menu bar.
  if (attributes.decorated != 0 && attributes.custom_frame == 0) {
    w->menu = chrome::build_menu_bar(runner.menu_bar());
    ow::RECT r{0, 0, width, height};
    // Up to here width and height mean the client area; this adds borders, caption and menu. A
    // custom frame skips the step and keeps the client size as its outer size.
    ow::AdjustWindowRectExForDpi(&r, style, w->menu != nullptr ? ow::TRUE : ow::FALSE, ex_style, dpi);
    width = std::max(r.right - r.left, 1);
    height = std::max(r.bottom - r.top, 1);
  }
  int x = ow::CW_USEDEFAULT;
  int y = ow::CW_USEDEFAULT;
  if (attributes.has_position) std::tie(x, y) = display::place_in_work_area(attributes.x, attributes.y, width, height);
  // 12.
  HWND hwnd = ow::CreateWindowExW(ex_style, kMainClass, title.c_str(), style, x, y, width, height, nullptr, w->menu,
                                  instance, nullptr);
  if (hwnd == nullptr) {
    // A menu goes with its window only once there is one, so after a failed creation it is
    // destroyed here.
    if (w->menu != nullptr) ow::DestroyMenu(w->menu);
    return std::unexpected(std::string(kCreateFailed));
  }
  w->hwnd = hwnd;
  // 13.
  main_window_slot() = hwnd;
  // The real window's DPI replaces the estimate made before it existed.
  if (const UINT window_dpi = ow::GetDpiForWindow(hwnd); window_dpi != 0) {
    w->scale = scale_of_dpi(window_dpi, w->scale);
    dpi = window_dpi;
  }
  w->icon = std::move(attributes.icon);
  if (w->icon) seams::set_window_icons(hwnd, instance, w->icon, std::max<UINT>(dpi, 96), w->big_icon, w->small_icon);
  // 14-15.
  w->custom_frame = attributes.custom_frame != 0;
  w->custom_caption_buttons = attributes.custom_caption_buttons != 0;
  w->resizable = attributes.resizable != 0;
  w->decorated = attributes.decorated != 0;
  w->transparent = attributes.transparent != 0;
  w->backdrop = attributes.backdrop < 4 ? attributes.backdrop : 0;
  w->min_width = attributes.min_width;
  w->min_height = attributes.min_height;
  chrome::enable_transparency(hwnd, w->transparent);
  apply_dwm(*w);
  // A cloaked window is not drawn on screen even when shown. It stays so until the first frame has
  // been pumped, which keeps an empty window from flashing up.
  const ow::DWORD cloak_on = ow::TRUE;
  (void)ow::DwmSetWindowAttribute(hwnd, ow::DWMWA_CLOAK, &cloak_on, sizeof(cloak_on));
  // 16.
  ow::RECT wr;
  if (ow::GetWindowRect(hwnd, &wr) != ow::FALSE)
    w->placement = Placement{wr.left, wr.top, std::max<std::int32_t>(wr.right - wr.left, 1),
                             std::max<std::int32_t>(wr.bottom - wr.top, 1)};
  client_size(hwnd, w->width, w->height);
  // 17-18.
  WindowAlive alive = make_window_alive();
  const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd));
  const welmo_hal::backend::SurfaceHandle surface{welmo_hal::backend::SurfaceHandle::kWindow, handle,
                                         static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(instance))};
  w->display = display::query_display_info(hwnd);
  std::vector<std::uint32_t> hot_keys;
  oslayer::win32::HANDLE timer = nullptr;
  try {
    FrameGuard guard;
    runner.on_window_attached(surface, w->width, w->height, w->scale, static_cast<std::uintptr_t>(handle), alive);
    runner.on_theme_changed(w->dark);
    runner.set_high_contrast(w->high_contrast, w->reduced_motion);
    runner.save_window_placement(w->placement.left, w->placement.top, static_cast<std::uint32_t>(w->placement.width),
                                 static_cast<std::uint32_t>(w->placement.height), attributes.maximized);
    runner.set_display_info(w->display.refresh_hz, w->display.hdr ? 1 : 0, w->display.hdr_headroom);
  } catch (...) {
    keep_failure(*w, std::current_exception());
  }
  // 19.
  w->previous_frame = static_cast<std::uint64_t>(performance_counter());
  // Until now state_of(hwnd) gave null, so messages sent during creation and attachment found no
  // state to act on. From here to the exit sequence, the window holds a raw pointer to w.
  ow::SetWindowLongPtrW(hwnd, ow::GWLP_USERDATA, reinterpret_cast<ow::LONG_PTR>(w.get()));
  Loop loop{*w, {}, nullptr};
  if (!w->failure) {
    try {
      // 20.
      if (w->custom_frame) {
        custom_frame_slot() = hwnd;
        // Nothing moves or resizes; SWP_FRAMECHANGED makes Windows work out the client area again.
        // The slot is set beforehand, and the size is read afterwards because the client area may
        // have changed.
        ow::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                         ow::SWP_FRAMECHANGED | ow::SWP_NOACTIVATE | ow::SWP_NOZORDER | ow::SWP_NOMOVE | ow::SWP_NOSIZE);
        FrameGuard guard;
        client_size(hwnd, w->width, w->height);
        runner.on_resize(w->width, w->height, w->scale);
      }
      // 21-23.
      {
        FrameGuard guard;
        (void)pump_frame(*w);
      }
      ow::ShowWindow(hwnd, attributes.maximized != 0 ? ow::SW_SHOWMAXIMIZED : ow::SW_SHOW);
      const ow::DWORD cloak_off = ow::FALSE;
      (void)ow::DwmSetWindowAttribute(hwnd, ow::DWMWA_CLOAK, &cloak_off, sizeof(cloak_off));
      w->shown = true;
      {
        FrameGuard guard;
        record_window_placement(*w);
      }
      // 24-29.
      (void)ow::CoInitializeEx(nullptr, ow::COINIT_APARTMENTTHREADED);
      w->gamepad.load();
      // The target keeps the raw address of w->queue, so it has to be revoked before w goes.
      w->drop_target = seams::register_drop_target(hwnd, &w->queue);
      if (w->drop_target == nullptr) ow::DragAcceptFiles(hwnd, ow::TRUE);
      hot_keys = seams::register_hot_keys(hwnd, runner.hot_keys());
      w->power = display::register_power_notifications(hwnd);
      w->low_memory_notification = display::create_low_memory_notification();
      ow::LARGE_INTEGER frequency;
      // Without a usable frequency 10 MHz is assumed, so later divisions have a positive number to
      // work with.
      if (ow::QueryPerformanceFrequency(&frequency) == ow::FALSE || frequency.QuadPart <= 0)
        frequency.QuadPart = 10'000'000;
      loop.pacer = display::FramePacer::make(frequency.QuadPart, w->display.refresh_hz);
      timer = display::create_frame_timer();
      loop.timer = timer;
      // The first frame or a message during setup may already have left a failure, and then the
      // loop is not entered.
      if (!w->failure) loop.run();
    } catch (...) {
      keep_failure(*w, std::current_exception());
    }
  }

  // Exit: release what was taken, stop wakes, then destroy the window.
  if (timer != nullptr) ow::CloseHandle(timer);
  if (w->low_memory_notification != nullptr) ow::CloseHandle(w->low_memory_notification);
  display::unregister_power_notifications(w->power);
  seams::unregister_hot_keys(hwnd, hot_keys);
  if (w->big_icon != nullptr) ow::DestroyIcon(w->big_icon);
  if (w->small_icon != nullptr) ow::DestroyIcon(w->small_icon);
  main_window_slot() = nullptr;
  if (w->raw_input) {
    (void)set_raw_mouse_input(hwnd, false);
    w->raw_input = false;
  }
  // Revoked while the window still exists, as RevokeDragDrop needs its handle.
  if (w->drop_target != nullptr) seams::revoke_drop_target(hwnd, w->drop_target);
  {
    FrameGuard guard;
    destroy_viewports(*w);
  }
  // The surface was made for this window, so it goes before DestroyWindow.
  w->surface.release();
  // Holders of the flag, the runner among them, can read false before the handle becomes invalid.
  alive->store(false, std::memory_order_release);
  // Confinement of the mouse pointer applies to the whole desktop, so it is lifted explicitly.
  ow::ClipCursor(nullptr);
  // DestroyWindow sends further messages; with the slot cleared, state_of gives null for them and
  // w is left alone.
  ow::SetWindowLongPtrW(hwnd, ow::GWLP_USERDATA, 0);
  if (w->menu != nullptr) {
    // DestroyWindow also destroys a menu that is still attached, so it is detached first and
    // destroyed once.
    ow::SetMenu(hwnd, nullptr);
    ow::DestroyMenu(w->menu);
  }
  ow::DestroyWindow(hwnd);
  // Raised only now that everything taken has been released. The window's own failure wins; one
  // left in the slot is cleared when the next run starts.
  if (w->failure) std::rethrow_exception(w->failure);
  if (std::exception_ptr caught = std::exchange(caught_failure_slot(), nullptr)) std::rethrow_exception(caught);
  return {};
}

int run_program(const std::function<int()>& body, const FailureLine& line) {
  try {
    return body();
  } catch (...) {
    // Said before the exit, or the process ends without a word.
    const std::string what = failure_message(std::current_exception(), kUnknownFailureText);
    std::string told = what;
    // If the caller's line function throws, told still holds the plain message, so the failure is
    // reported either way.
    try {
      if (line) told = line(what);
    } catch (...) {
    }
    std::fputs((told + "\n").c_str(), stderr);
    std::fflush(stderr);
    if (oslayer::events::sink_installed())
      oslayer::events::emit(oslayer::events::Level::Error, "welmo_platform::win32::event_loop", told);
    return kFailureExitCode;
  }
}

}  // namespace welmo_platform::win32::event_loop
