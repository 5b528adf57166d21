// A demo application's first frame under the windowed run_app on a real X
// server (a private Xvfb): the window's picture, taken with xwd, equals the
// CPU frame the runner drew. Both PNGs stay in the build folder for review.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/win32.hpp"
#include "oslayer/x11/display.hpp"
#include "oslayer/x11/xvfb.hpp"
#include "raster_test_support.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-core/frame_start.hpp"
#include "welmo-layout/types.hpp"
#include "welmo/app_entry.hpp"

// After every other header: Xlib's macros (None, Bool, Status) would
// rename their identifiers.
#include <X11/Xlib.h>

#include "oslayer/x11/events.hpp"
#include "oslayer/x11/test_peer.hpp"

namespace windowed_x11_screenshot_test {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(15);

// What the application hands the driver thread.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<welmo_cpu_test::Image> first_frame;  // RGBA, as the runner reads its frame back
};

// A small screen of panels, labels and buttons that stays the same from
// frame to frame; the first frame asks for its pixels.
class DemoApp final : public welmo::runner::WelmoApp {
 public:
  explicit DemoApp(Shared* shared) : shared_(shared) {
    label_.kind = welmo_core::context::WidgetKind::Label;
    button_.kind = welmo_core::context::WidgetKind::Button;
    button_.interactive = 1;
    button_.focusable = 1;
    panel_.mode = welmo_layout::style::LayoutMode::Column;
  }
  void on_start(std::uintptr_t, welmo_platform::WindowAlive) override {}
  void frame(welmo::frame::FrameEnv& env) override {
    welmo_core::context::Context& ctx = env.ctx;
    ctx.begin_container({}, welmo_core::context::WidgetKind::Panel, panel_, welmo_core::context::kInheritLayer);
    ctx.add_leaf("title", "Shots to review", label_, sizer_);
    ctx.add_leaf("count", "12 assets changed", label_, sizer_);
    ctx.add_leaf("submit", "Submit", button_, sizer_);
    ctx.add_leaf("revert", "Revert", button_, sizer_);
    ctx.end_container();
    if (frames_++ == 0) {
      welmo_core::frame_start::RunnerCommand full;
      full.kind = welmo_core::frame_start::RunnerCommand::Kind::FullRedraw;
      ctx.runner_commands.push_back(full);
    }
  }
  void on_frame_pixels(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->first_frame) return;
    shared_->first_frame = welmo_cpu_test::Image{width, height, {rgba.begin(), rgba.end()}};
    shared_->changed.notify_all();
  }

 private:
  Shared* shared_;
  std::uint64_t frames_ = 0;
  welmo_layout::types::BuiltinTextSizer sizer_;
  welmo_core::context::LeafOptions label_;
  welmo_core::context::LeafOptions button_;
  welmo_layout::style::LayoutStyle panel_;
};

void close_window(oslayer::x11::TestPeer& peer, Window w) {
  oslayer::x11::request_close(peer.dpy, w);
  XSync(peer.dpy, False);
}

TEST(WindowedX11, TheDemoAppsFirstFrameOnTheScreenIsItsCpuFrame) {
  const std::optional<std::string> name = oslayer::x11::test_display();
  if (!name) GTEST_SKIP() << "no X server (DISPLAY unset and no Xvfb)";
  for (const char* tool : {"xwd", "convert", "compare"})
    if (vesk_testing::command_output(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " missing";
  auto display = oslayer::x11::X11Display::open({.name = *name});
  ASSERT_TRUE(display->available());
  oslayer::win32::BackendScope scope(display);

  const std::string dir = VESK_TEST_BINARY_DIR;
  const std::string shot = dir + "/x11-demo-first-frame-screen.png";
  const std::string cpu = dir + "/x11-demo-first-frame-cpu.png";
  std::remove(shot.c_str());
  std::remove(cpu.c_str());
  Shared shared;
  std::string metric;
  std::optional<welmo_cpu_test::Image> frame;
  std::thread driver([&] {
    oslayer::x11::TestPeer peer(*name);
    if (peer.dpy == nullptr) std::abort();
    // A window that never shows ends the program: the loop would
    // otherwise idle for ever.
    const auto deadline = Clock::now() + kBound;
    const Window shown = peer.wait_viewable([&] { return display->x_windows(); }, kBound);
    if (shown == 0) {
      std::fputs("the demo window never showed\n", stderr);
      std::abort();
    }
    {
      std::unique_lock lock(shared.mutex);
      if (!shared.changed.wait_for(lock, kBound, [&] { return shared.first_frame.has_value(); })) std::abort();
      frame = shared.first_frame;
    }
    if (welmo_cpu_test::write_png(cpu, *frame)) {
      // The window was presented before it was mapped: it shows the frame
      // once the exposed window has been drawn again.
      while (Clock::now() < deadline) {
        vesk_testing::command_output("xwd -silent -display '" + *name + "' -id " + std::to_string(shown) + " | convert xwd:- png:'" +
                       shot + "'");
        metric = vesk_testing::command_output("compare -metric AE -channel RGB '" + shot + "' '" + cpu + "' null:");
        if (metric == "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    close_window(peer, shown);
  });

  welmo::run_options::WindowOptions options;
  vesk_testing::TempDir memory;
  options.title = "Demo";
  options.inner_size = {320, 200};
  options.position = welmo::run_options::WindowPosition{100, 80};
  options.memory_path = memory / "ui-memory.ini";
  options.software_rendering = true;
  const welmo::app_entry::RunResult result =
      welmo::app_entry::run_app(std::move(options), std::make_unique<DemoApp>(&shared));
  driver.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 320u);
  EXPECT_EQ(frame->height, 200u);
  EXPECT_EQ(metric, "0") << "screenshot " << shot << " differs from the CPU frame " << cpu;
}

}  // namespace windowed_x11_screenshot_test
