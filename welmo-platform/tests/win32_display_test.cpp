/*
 * Checks frame pacing, display queries, frame colours and GDI presentation against a fake display
 * backend, so the results do not depend on the machine. DisplayFixture installs the fake for the
 * length of one test. A test sets monitors, rates or failures on the fake, calls the code under
 * test, then compares the returned values or the calls the fake recorded. PresentFixture builds on
 * this with pixel buffers and a view of the recorded blits. Because recorded calls pile up, tests
 * clear them before a step whose calls they count.
 */
#include <gtest/gtest.h>

#include <memory>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/win32/chrome.hpp"
#include "welmo-platform/win32/display.hpp"
#include "welmo-platform/win32/present.hpp"

namespace win32_display_test {

namespace ow = oslayer::win32;
namespace display = welmo_platform::win32::display;
namespace chrome = welmo_platform::win32::chrome;
namespace present = welmo_platform::win32::present;
using welmo_core::damage::DamageRect;
using welmo_platform::window_handler::Deadline;
using ow::HWND;

// The pacer counts in clock ticks. 10'000'000 ticks per second at 60 Hz is 166'666.67 ticks per
// frame, rounded to 166'667.
TEST(FramePacer, TicksPerFrameAndCadence) {
  display::FramePacer p = display::FramePacer::make(10'000'000, 60.0f);
  EXPECT_EQ(p.ticks_per_frame, 166'667);
  EXPECT_FALSE(p.has_deadline);
  // A rate of 0 still gives a frame of at least one tick, so a deadline can move forward.
  EXPECT_EQ(display::FramePacer::make(1, 0.0f).ticks_per_frame, 1);

  // On time: the cadence continues from the deadline, not from now.
  p.schedule(1'000'000);
  // There was no deadline before this call, so it counts from now: 1'000'000 + 166'667.
  EXPECT_EQ(p.deadline, 1'166'667);
  p.schedule(1'170'000);
  // The call came 3'333 ticks after the deadline, well within one frame. The next deadline is
  // 1'166'667 + 166'667; counting from now would give 1'336'667 and let the cadence drift.
  EXPECT_EQ(p.deadline, 1'333'334);
  // More than a frame late: restart from now instead of bursting.
  p.schedule(2'000'000);
  // 2'000'000 is 666'666 ticks past the last deadline, about four frames, so the result is now
  // plus one frame.
  EXPECT_EQ(p.deadline, 2'166'667);
  p.set_rate(120.0f);
  // The clock frequency given to make is kept: 10'000'000 / 120 is 83'333.33, rounded to 83'333.
  EXPECT_EQ(p.ticks_per_frame, 83'333);
}

TEST(FramePacer, WaitsForARunnerDeadline) {
  const Deadline d{0, 400'000};  // 0.4 ms
  // Rounded up to a whole millisecond; rounding down would give 0 and turn the wait into a spin.
  EXPECT_EQ(display::deadline_wait_ms(d), 1u);
  // Timer units are 100 ns, so 400'000 ns is 4'000 of them.
  EXPECT_EQ(display::deadline_timer_units(d), 4'000);
  EXPECT_EQ(display::deadline_wait_ms(Deadline{3, 250'000'000}), 3'250u);
  // A huge deadline saturates one below 0xFFFFFFFF, which Win32 waits read as INFINITE.
  EXPECT_EQ(display::deadline_wait_ms(Deadline{~0ull, 0}), 0xFFFFFFFEu);
  // 50 ns is half a unit and rounds up, so a short wait does not become no wait.
  EXPECT_EQ(display::deadline_timer_units(Deadline{0, 50}), 1);
  EXPECT_EQ(display::paced_wait_ms(1), 1u);
  // The argument is in 100 ns units: 40'001 is 4.0001 ms, rounded up to 5. The next case, 900'000,
  // is 90 ms and is capped at 16.
  EXPECT_EQ(display::paced_wait_ms(40'001), 5u);
  EXPECT_EQ(display::paced_wait_ms(900'000), 16u);
  EXPECT_EQ(display::ticks_to_units(166'667, 10'000'000), 166'667);
  // Three ticks of a 3 Hz clock are one second, which is 10'000'000 units. At 10 MHz, as above, a
  // tick is already one unit.
  EXPECT_EQ(display::ticks_to_units(3, 3), 10'000'000);
}

ow::LRESULT plain_proc(ow::HWND h, ow::UINT m, ow::WPARAM wp, ow::LPARAM lp) { return ow::DefWindowProcW(h, m, wp, lp); }

// The scope is built from fake, so fake has to be declared before it.
struct DisplayFixture : ::testing::Test {
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope{fake};

  // A popup window whose client area is width x height.
  ow::HWND window(int width, int height) {
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &plain_proc;
    // The registration result is ignored because a test may open two windows, and the second call
    // then repeats a class name that is already registered.
    wc.lpszClassName = u"DisplayTest";
    (void)ow::RegisterClassExW(&wc);
    // WS_POPUP adds no caption or border, so the requested size is also the client size that the
    // presentation tests compare with the frame size.
    return ow::CreateWindowExW(0, u"DisplayTest", u"t", ow::WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr,
                               nullptr);
  }
  // Sets the two sources of the refresh rate together: the compositor's as a fraction, such as 229
  // / 10 for 22.9 Hz, and the display mode's as whole hertz. Both records start from their
  // defaults, so other settings are not carried over from an earlier call.
  void set_rates(ow::UINT numerator, ow::UINT denominator, ow::UINT mode_hz) {
    ow::DisplaySettings s;
    s.composition_numerator = numerator;
    s.composition_denominator = denominator;
    fake->set_settings(s);
    ow::MonitorRecord m;
    m.refresh_hz = mode_hz;
    fake->set_monitors({m});
  }
};

TEST_F(DisplayFixture, RefreshRateFromTheCompositorCrossCheckedWithTheDisplayMode) {
  const ow::HWND w = window(100, 100);
  struct Case {
    ow::UINT num, den, mode;
    float expected;
  };
  // An accepted compositor rate gives way to the mode at the nominal 120 Hz; 165 Hz stays although
  // the mode says 60.
  const Case cases[] = {
      {120, 1, 144, 144.0f},  // a nominal 120 Hz: the display mode wins
      {120, 1, 600, 480.0f},  // capped
      {120, 1, 20, 120.0f},   // a mode at or below 23 Hz is ignored
      {229, 10, 60, 60.0f},   // 22.9 Hz is ignored, so the mode decides
      {23, 1, 60, 23.0f},     // 23 Hz is accepted and not cross-checked
      {165, 1, 60, 165.0f},
      {0, 0, 75, 75.0f},      // no compositor timing
  };
  for (const Case& c : cases) {
    set_rates(c.num, c.den, c.mode);
    const display::DisplayInfo info = display::query_display_info(w);
    EXPECT_FLOAT_EQ(info.refresh_hz, c.expected) << c.num << "/" << c.den << " mode " << c.mode;
    // The fake reports no outputs unless a test configures them, so the HDR fields keep their SDR
    // values whatever the rate.
    EXPECT_FALSE(info.hdr);
    EXPECT_FLOAT_EQ(info.hdr_headroom, 1.0f);
  }
  // Without the display-mode function the compositor's 120 Hz stays.
  oslayer::modules::Override o;
  // The override lasts as long as o, here until the test ends. The mode of 144 set below would win
  // if the function could be found.
  o.set_missing("user32.dll", "EnumDisplaySettingsW", true);
  set_rates(120, 1, 144);
  EXPECT_FLOAT_EQ(display::query_display_info(w).refresh_hz, 120.0f);
}

TEST_F(DisplayFixture, DpiAtPointAndHdrHeadroom) {
  ow::MonitorRecord m;
  m.dpi = 70;
  fake->set_monitors({m});
  // A monitor reporting 70 is raised to 96.
  EXPECT_EQ(display::dpi_at_point(10, 10), 96u);
  m.dpi = 144;
  fake->set_monitors({m});
  EXPECT_EQ(display::dpi_at_point(10, 10), 144u);
  {
    oslayer::modules::Override o;
    o.set_absent("shcore.dll", true);
    // The monitor still reports 144, so 96 is the fallback used without the library.
    EXPECT_EQ(display::dpi_at_point(10, 10), 96u);
  }
  // Loads and frees of the library balance, so a query leaves no reference to it behind.
  EXPECT_EQ(oslayer::modules::load_count("shcore.dll"), 0u);

  const ow::RECT mon{0, 0, 1920, 1080};
  const display::OutputDesc outputs[] = {
      {{1920, 0, 3840, 1080}, display::kColourSpaceHdr10, 4000.0f},  // touches only: no area
      {{0, 0, 1920, 1080}, display::kColourSpaceHdr10, 1000.0f},
      {{0, 0, 1920, 1080}, 0, 600.0f},
  };
  // The first output starts at x = 1920, exactly where the monitor ends, so the overlap is empty
  // and its 4000 nits are not used. The second covers the monitor: 1000 / 80 = 12.5.
  EXPECT_EQ(display::hdr_state(mon, outputs), std::pair(true, 12.5f));
  // Dropping the first two outputs leaves the one that is not HDR; its 600 nits then do not count
  // and the headroom is 1.
  EXPECT_EQ(display::hdr_state(mon, std::span(outputs).subspan(2)), std::pair(false, 1.0f));
  EXPECT_EQ(display::hdr_state(mon, {}), std::pair(false, 1.0f));
  EXPECT_FLOAT_EQ(display::hdr_headroom(1000.0f), 12.5f);
  // 4000 / 80 would be 50 and is capped at 32. Below, 60 / 80 is 0.75 and is raised to 1.
  EXPECT_FLOAT_EQ(display::hdr_headroom(4000.0f), 32.0f);
  EXPECT_FLOAT_EQ(display::hdr_headroom(60.0f), 1.0f);
}

TEST_F(DisplayFixture, HdrComesFromTheOutputCoveringTheMonitor) {
  namespace standin = oslayer::d3d11::standin;
  const HWND w = window(100, 100);
  EXPECT_FALSE(display::query_display_info(w).hdr);  // no outputs by default
  const std::int64_t live = oslayer::com::live_objects();
  standin::Config c = standin::config();
  // The configuration outlives this test, so it is kept here and put back at the end. The checks
  // in between use EXPECT, which does not return early, so the restore is reached.
  const standin::Config saved = c;
  struct Case {
    float nits;
    bool hdr;
    float headroom;
  };
  for (const Case k : {Case{1000.0f, true, 12.5f}, Case{4000.0f, true, 32.0f}, Case{60.0f, true, 1.0f}}) {
    // The neighbouring output comes first in the list, so taking the first output instead of the
    // covering one would fail here. The 60-nit case shows that the HDR flag follows the colour
    // space even when the headroom is only 1.
    c.outputs = {{{1920, 0, 3840, 1080}, oslayer::d3d11::DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709, 300.0f},
                 {{0, 0, 1920, 1080}, oslayer::d3d11::DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, k.nits}};
    standin::configure(c);
    const display::DisplayInfo info = display::query_display_info(w);
    EXPECT_EQ(info.hdr, k.hdr);
    EXPECT_FLOAT_EQ(info.hdr_headroom, k.headroom);
  }
  EXPECT_EQ(oslayer::com::live_objects(), live);  // every interface released
  EXPECT_EQ(oslayer::modules::load_count("dxgi.dll"), 0u);
  {
    oslayer::modules::Override o;
    o.set_absent("dxgi.dll", true);
    // The last configuration still has an HDR output over the monitor, so the false comes from the
    // absent library alone.
    EXPECT_FALSE(display::query_display_info(w).hdr);
  }
  standin::configure(saved);
}

TEST_F(DisplayFixture, PlaceInWorkAreaKeepsTheRectangleOnItsMonitor) {
  // Default monitor: work area 0,0 - 1920,1040.
  EXPECT_EQ(display::place_in_work_area(100, 100, 400, 300), std::pair(100, 100));
  // The far edges are pulled inside: 1920 - 400 = 1520 and 1040 - 300 = 740.
  EXPECT_EQ(display::place_in_work_area(1800, 1000, 400, 300), std::pair(1520, 740));
  EXPECT_EQ(display::place_in_work_area(-50, -20, 400, 300), std::pair(0, 0));
  // A rectangle larger than the work area cannot fit, so its top-left corner is the part kept in
  // view.
  EXPECT_EQ(display::place_in_work_area(10, 10, 5000, 5000), std::pair(0, 0));
  fake->set_monitors({});
  // With no monitor there is no work area, and the system is left to choose the position.
  EXPECT_EQ(display::place_in_work_area(10, 10, 100, 100), std::pair(ow::CW_USEDEFAULT, ow::CW_USEDEFAULT));
}

TEST_F(DisplayFixture, LowMemoryNotificationFollowsTheDisplayState) {
  ow::HANDLE n = display::create_low_memory_notification();
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(display::low_memory_signalled(n));
  ow::input::set_low_memory(true);
  EXPECT_TRUE(display::low_memory_signalled(n));
  // The handle can also be waited on directly; the timeout of 0 makes this a poll.
  EXPECT_EQ(ow::WaitForSingleObjectEx(n, 0, ow::FALSE), ow::WAIT_OBJECT_0);
  ow::input::set_low_memory(false);
  EXPECT_FALSE(display::low_memory_signalled(n));
  ow::CloseHandle(n);
  oslayer::modules::Override o;
  o.set_missing("kernel32.dll", "CreateMemoryResourceNotification", true);
  EXPECT_EQ(display::create_low_memory_notification(), nullptr);
}

// The first expected field is the backdrop number plus one. The border is the accent, or white or
// black by theme under high contrast. The caption has a theme colour just without a backdrop, and
// the text has one without a backdrop or under high contrast; otherwise both are left at the
// default.
TEST(FrameColours, CaptionAndTextColoursByThemeBackdropAndContrast) {
  constexpr ow::DWORD accent = 0x00D47800;
  constexpr ow::DWORD def = chrome::kColourDefault;
  struct Case {
    bool dark;
    std::uint8_t backdrop;
    bool high_contrast;
    chrome::FrameColours expected;
  };
  const Case cases[] = {
      {true, 0, false, {1, accent, 0x001E1917, 0x00F4F4F5}},
      {false, 0, false, {1, accent, 0x00F6F4F2, 0x0018181B}},
      {true, 0, true, {1, 0x00FFFFFF, 0x001E1917, 0x00F4F4F5}},
      {false, 0, true, {1, 0x00000000, 0x00F6F4F2, 0x0018181B}},
      {true, 1, false, {2, accent, def, def}},
      {false, 1, false, {2, accent, def, def}},
      {true, 1, true, {2, 0x00FFFFFF, def, 0x00F4F4F5}},
      {false, 1, true, {2, 0x00000000, def, 0x0018181B}},
      {true, 2, false, {3, accent, def, def}},
      {false, 3, true, {4, 0x00000000, def, 0x0018181B}},
      {true, 9, false, {1, accent, 0x001E1917, 0x00F4F4F5}},  // out of range reads as none
  };
  for (const Case& c : cases)
    EXPECT_EQ(chrome::frame_colours(c.dark, c.backdrop, c.high_contrast, accent), c.expected)
        << c.dark << " " << int(c.backdrop) << " " << c.high_contrast;
}

TEST_F(DisplayFixture, FrameAttributesAreSetInOrderWithTheAccentReordered) {
  const ow::HWND w = window(50, 50);
  // Drops whatever the window's creation recorded, so the counts below cover the one call under
  // test.
  fake->clear_calls();
  chrome::apply_frame_attributes(w, true, 0, true, false);
  const auto calls = fake->calls("DwmSetWindowAttribute");
  // ASSERT stops here on a wrong count, because the loop indexes expected by the number of calls.
  // In a recorded call args[1] is the attribute and args[2] its value.
  ASSERT_EQ(calls.size(), 6u);
  const std::int64_t expected[][2] = {{20, 1}, {33, 2}, {38, 1}, {34, 0x00D47800}, {35, 0x001E1917}, {36, 0x00F4F4F5}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].args[1], expected[i][0]) << i;
    EXPECT_EQ(calls[i].args[2], expected[i][1]) << i;
  }
  const auto extend = fake->calls("DwmExtendFrameIntoClientArea");
  ASSERT_EQ(extend.size(), 1u);
  // args[0] is compared with itself, so just the four margins are really checked.
  EXPECT_EQ(extend[0].args, (std::vector<std::int64_t>{extend[0].args[0], 0, 0, 1, 0}));

  // No accent: the border is the default colour.
  ow::DisplaySettings s;
  s.accent.reset();
  fake->set_settings(s);
  fake->clear_calls();
  chrome::apply_frame_attributes(w, false, 1, false, false);
  // Index 3 is the border colour, fourth in the order checked above.
  EXPECT_EQ(fake->calls("DwmSetWindowAttribute")[3].args[2], static_cast<std::int64_t>(chrome::kColourDefault));
  EXPECT_TRUE(fake->calls("DwmExtendFrameIntoClientArea").empty());
}

// GDI presentation.
struct PresentFixture : DisplayFixture {
  std::vector<std::uint8_t> frame(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    // Four bytes per pixel. The cast comes first so that the product is computed in size_t and not
    // in 32 bits.
    return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, value);
  }
  std::vector<std::vector<std::int64_t>> blits() {
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& c : fake->calls("BitBlt")) out.push_back(c.args);
    return out;
  }
};

TEST_F(PresentFixture, SteadyFramesBlitOnlyTheirDamagedRectangles) {
  const ow::HWND w = window(64, 48);
  present::GdiSurface surface;
  const auto first = frame(64, 48, 0x11);
  ASSERT_TRUE(present::present_cpu_frame(surface, w, first, 64, 48, {}));
  // An empty damage list means the whole frame is copied. A recorded blit lists the destination x,
  // y, width and height, then the source x and y.
  EXPECT_EQ(blits(), (std::vector<std::vector<std::int64_t>>{{0, 0, 64, 48, 0, 0}}));
  EXPECT_EQ(fake->calls("CreateDIBSection").size(), 1u);

  fake->clear_calls();
  auto second = first;
  // Changes a block 3 pixels wide and 2 high, one byte per pixel. Pixel (20, 10) starts at byte
  // (10 * 64 + 20) * 4 = 2640.
  for (int y = 10; y < 12; ++y)
    for (int x = 20; x < 23; ++x) second[(static_cast<std::size_t>(y) * 64 + x) * 4] = 0x99;
  // Right and bottom edges are exclusive, so the first rectangle is 3 x 2. The second keeps its
  // part from 0 to 5 on both axes.
  const DamageRect damage[] = {{20, 10, 23, 12}, {-10, -10, 5, 5}, {70, 70, 80, 80}};
  ASSERT_TRUE(present::present_cpu_frame(surface, w, second, 64, 48, damage));
  // The rectangle outside the frame is skipped; the corner one is clipped.
  EXPECT_EQ(blits(), (std::vector<std::vector<std::int64_t>>{{20, 10, 3, 2, 20, 10}, {0, 0, 5, 5, 0, 0}}));
  EXPECT_TRUE(fake->calls("CreateDIBSection").empty());  // the surface is reused
  int fw = 0;
  int fh = 0;
  // The changed pixels all lie in the first rectangle, so copying the damage alone brings the
  // whole window up to date.
  EXPECT_EQ(ow::framebuffer(w, &fw, &fh), second);
  EXPECT_EQ(fw, 64);

  // Every rectangle outside the frame: a full copy, not an empty present.
  fake->clear_calls();
  // Both start on the first column or row past the frame, at x = 64 and y = 48, and so share no
  // pixel with it.
  const DamageRect outside[] = {{64, 0, 70, 10}, {0, 48, 10, 60}};
  ASSERT_TRUE(present::present_cpu_frame(surface, w, first, 64, 48, outside));
  EXPECT_EQ(blits(), (std::vector<std::vector<std::int64_t>>{{0, 0, 64, 48, 0, 0}}));
  EXPECT_EQ(ow::framebuffer(w), first);
}

TEST_F(PresentFixture, ShortBuffersAndOtherSizes) {
  const ow::HWND w = window(801, 600);
  present::GdiSurface surface;
  auto pixels = frame(800, 600, 0x22);
  // One pixel short presents nothing.
  const std::span<const std::uint8_t> short_by_one(pixels.data(), pixels.size() - 4);
  // Too little data counts as handled and not as a failure: the result is true, and no device
  // context is even fetched. A width of 0 below is treated the same way.
  EXPECT_TRUE(present::present_cpu_frame(surface, w, short_by_one, 800, 600, {}));
  EXPECT_TRUE(fake->calls("GetDC").empty());
  EXPECT_TRUE(present::present_cpu_frame(surface, w, pixels, 0, 600, {}));

  // 800 x 600 into 801 x 600: stretched, then flushed.
  EXPECT_TRUE(present::present_cpu_frame(surface, w, pixels, 800, 600, {}));
  EXPECT_EQ(fake->calls("SetStretchBltMode").at(0).args[0], ow::COLORONCOLOR);
  // The destination rectangle comes first, then the source rectangle.
  EXPECT_EQ(fake->calls("StretchDIBits").at(0).args, (std::vector<std::int64_t>{0, 0, 801, 600, 0, 0, 800, 600}));
  EXPECT_EQ(fake->calls("GdiFlush").size(), 1u);
  EXPECT_TRUE(blits().empty());

  // Into 800 x 601: stretched without a flush.
  const ow::HWND tall = window(800, 601);
  fake->clear_calls();
  EXPECT_TRUE(present::present_cpu_frame(surface, tall, pixels, 800, 600, {}));
  EXPECT_EQ(fake->calls("StretchDIBits").size(), 1u);
  EXPECT_TRUE(fake->calls("GdiFlush").empty());
  // The device context is given back on the stretching path too.
  EXPECT_EQ(fake->calls("ReleaseDC").size(), 1u);
}

TEST_F(PresentFixture, FailuresFallBackOrReport) {
  const ow::HWND w = window(32, 32);
  const auto pixels = frame(32, 32, 0x33);
  {
    // No DIB section: the whole frame goes through SetDIBitsToDevice.
    present::GdiSurface surface;
    fake->fail_calls({"CreateDIBSection"});
    EXPECT_TRUE(present::present_cpu_frame(surface, w, pixels, 32, 32, {}));
    // The failed setup leaves the surface empty and not half built, and the frame still reaches
    // the window.
    EXPECT_TRUE(surface.empty());
    EXPECT_EQ(fake->calls("SetDIBitsToDevice").size(), 1u);
    EXPECT_EQ(ow::framebuffer(w), pixels);
  }
  EXPECT_EQ(ow::open_gdi_objects(), 0u);  // the memory DC made on the way was deleted
  present::GdiSurface surface;
  fake->fail_calls({"GetDC"});
  EXPECT_FALSE(present::present_cpu_frame(surface, w, pixels, 32, 32, {}));
  // Ends the injected failures, so the false below comes from the handle that names no window.
  fake->fail_calls({});
  EXPECT_FALSE(present::present_cpu_frame(surface, reinterpret_cast<ow::HWND>(0x1234), pixels, 32, 32, {}));
  // The same surface works again after two failed presents.
  EXPECT_TRUE(present::present_cpu_frame(surface, w, pixels, 32, 32, {}));
  // Released by hand because the count is read while the surface is still in scope.
  surface.release();
  EXPECT_EQ(ow::open_gdi_objects(), 0u);
}

}  // namespace win32_display_test
