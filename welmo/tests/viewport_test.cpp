// Secondary viewports: creation by command, input and redraw, closing with
// descendants, CPU frames and the theme that follows the main window.
#include "welmo/viewport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "oslayer/d3d11/standin.hpp"
#include "oslayer/fault.hpp"
#include "runner_fakes.hpp"
#include "welmo-platform/headless.hpp"
#include "welmo/runner.hpp"

namespace viewport_test {

using welmo::runner::Runner;
using welmo_core::frame_start::WindowCommand;
using welmo_hal::backend::SurfaceHandle;
using welmo_platform::window_handler::FrameOutcome;

// Stands for a viewport without a native window. Its frames are CPU frames, and a theme change
// lands in it at once.
constexpr SurfaceHandle kNoSurface{SurfaceHandle::kNone, 0, 0};
// Counts as a native window: with a back end the viewport gets a swap chain on it, and a theme
// change is animated.
constexpr SurfaceHandle kWindowSurface{SurfaceHandle::kWindow, 0x10, 0x20};

// Builds a command that creates or updates a viewport. Tests that want a close set the close field
// themselves afterwards.
WindowCommand command(std::uint64_t id, std::uint64_t parent, std::string title, float w = 200, float h = 100) {
  WindowCommand c;
  c.viewport = id;
  c.parent = parent;
  c.title = std::move(title);
  c.width = w;
  c.height = h;
  return c;
}

// A runner that was never attached to a window and so has no back end: viewports draw on the CPU
// even when they are given a window surface. The runner is declared last and therefore destroyed
// first, while the clock and the back end script it was built from still exist.
struct Rig {
  // Shared with the FakeApp that the runner owns, so a test can set scripts and read counters from
  // outside.
  std::shared_ptr<welmo_test::AppLog> app = std::make_shared<welmo_test::AppLog>();
  welmo_test::ManualClock clock;
  welmo_test::BackendScript gpu;
  std::unique_ptr<Runner> runner;
  explicit Rig(float scale = 1.0f) {
    welmo::run_options::WindowOptions o;
    o.scale_factor = scale;
    o.inner_size = {320, 200};
    runner = Runner::make(std::make_unique<welmo_test::FakeApp>(app), o, {gpu.factory(), clock.clock(), {}});
  }
  // Returns null for an unknown id. The pointer is only borrowed: the runner owns the viewport,
  // and closing it ends the pointer's use.
  [[nodiscard]] const welmo::viewport::Viewport* find(std::uint64_t id) const {
    for (const auto& v : runner->viewports())
      if (v->id == id) return v.get();
    return nullptr;
  }
};

TEST(Viewports, CommandsCreateAndRename) {
  Rig rig(2.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Covers the odd inputs in one batch: id 0, a NaN and an infinite width, a height below one, an
  // empty title and a second command for the same id.
  const WindowCommand cmds[] = {
      command(0, 0, "nobody"),   command(5, 1, "Tools", nan, 300), command(5, 0, ""),
      command(6, 0, "Closing"),  command(7, 0, "Inf", std::numeric_limits<float>::infinity(), 0.2f),
  };
  std::vector<WindowCommand> list(std::begin(cmds), std::end(cmds));
  list[3].close = 1;  // a close never creates
  rig.runner->apply_window_commands(list);
  // Only 5 and 7 are left: id 0 names no viewport, and 6 arrives as a close.
  ASSERT_EQ(rig.runner->viewports().size(), 2u);
  const welmo::viewport::Viewport* v = rig.find(5);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->title, "Tools");  // the empty title of the second command keeps it
  EXPECT_EQ(v->parent, 1u);      // and its parent 0 keeps the parent
  // A NaN width falls back to 640. The second command for id 5 carries the helper's default size
  // of 200 by 100, but a command for an existing viewport does not resize it.
  EXPECT_EQ(v->ctx.viewport[0], 640.0f);
  EXPECT_EQ(v->ctx.viewport[1], 300.0f);
  // Sizes in commands are logical; the viewport's width and height are in pixels. At scale 2, 640
  // by 300 becomes 1280 by 600.
  EXPECT_EQ(v->width, 1280u);
  EXPECT_EQ(v->height, 600u);
  EXPECT_EQ(v->scale, 2.0f);
  const welmo::viewport::Viewport* w = rig.find(7);
  ASSERT_NE(w, nullptr);
  // Infinity gets the same fallback as NaN, while the finite height of 0.2 is raised to 1.
  EXPECT_EQ(w->ctx.viewport[0], 640.0f);
  EXPECT_EQ(w->ctx.viewport[1], 1.0f);
  EXPECT_EQ(rig.find(0), nullptr);
  EXPECT_EQ(rig.find(6), nullptr);
}

TEST(Viewports, IdZeroIsIgnoredAndUnknownIdsCreate) {
  Rig rig;
  const welmo_core::input::InputEvent focus = welmo_core::input::event::FocusGained{};
  // Input, redraw and the CPU frame query all accept id 0 without failing, and none of them may
  // create a viewport for it.
  rig.runner->push_viewport_input(0, std::span(&focus, 1));
  EXPECT_EQ(rig.runner->redraw_viewport(0, kNoSurface, 100, 100, 1.0f), FrameOutcome::kNothing);
  EXPECT_TRUE(rig.runner->viewports().empty());
  EXPECT_FALSE(rig.runner->viewport_cpu_frame(0).has_value());

  // Input for an unknown id creates the viewport with the default size, and the event waits in its
  // queue instead of being lost.
  rig.runner->push_viewport_input(9, std::span(&focus, 1));
  ASSERT_NE(rig.find(9), nullptr);
  EXPECT_EQ(rig.find(9)->ctx.viewport[0], 640.0f);
  EXPECT_EQ(rig.find(9)->queue.size(), 1u);
  // A width of 0 and a NaN scale do not stop the frame: the width is raised to 1 pixel and a CPU
  // frame is still drawn.
  EXPECT_EQ(rig.runner->redraw_viewport(11, kNoSurface, 0, 50, std::nanf("")), FrameOutcome::kCpuFrame);
  ASSERT_NE(rig.find(11), nullptr);
  EXPECT_EQ(rig.find(11)->width, 1u);
  EXPECT_EQ(fmt::format("{}", welmo::viewport::ViewportId{42}), "ViewportId(42)");
}

TEST(Viewports, ClosingAParentClosesItsDescendants) {
  Rig rig;
  // The tree is 1 over 2 and 3, and 2 over 4. Closing 1 has to reach 4 through 2, not just the
  // direct children.
  rig.runner->apply_window_commands(std::vector<WindowCommand>{
      command(1, 0, "parent"), command(2, 1, "child a"), command(3, 1, "child b"), command(4, 2, "grandchild"),
      command(5, 0, "unrelated")});
  // Empties the context's own command list first, so that what is taken below comes from the close
  // alone.
  rig.runner->context().window_commands.clear();
  rig.runner->close_viewport(1);
  ASSERT_EQ(rig.runner->viewports().size(), 1u);
  EXPECT_EQ(rig.runner->viewports()[0]->id, 5u);
  std::vector<WindowCommand> queued;
  rig.runner->take_window_commands(queued);
  // Three commands, for 2, 3 and 4. Viewport 1 gets none, because the caller who closed it already
  // knows.
  ASSERT_EQ(queued.size(), 3u);
  std::vector<std::uint64_t> ids;
  for (const WindowCommand& c : queued) {
    EXPECT_EQ(c.close, 1);
    ids.push_back(c.viewport);
  }
  // Sorted because the order in which descendants are closed is not part of what is checked.
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 3, 4}));
  // A closed viewport's commands do not bring it back.
  EXPECT_EQ(rig.runner->viewports().size(), 1u);
}

TEST(Viewports, FramesDrawWithTheCpuAndHandOutTheirPixels) {
  Rig rig;
  // Counts runs of the application's frame with a viewport id set. It has to stay 0, as the script
  // hangs on the main frame and redraw_viewport must not run that one.
  std::uint32_t viewport_frames = 0;
  rig.app->frame_script = [&](welmo::frame::FrameEnv& env) {
    if (env.viewport_id != 0) ++viewport_frames;
  };
  EXPECT_EQ(rig.runner->redraw_viewport(3, kNoSurface, 64, 32, 1.0f), FrameOutcome::kCpuFrame);
  const auto frame = rig.runner->viewport_cpu_frame(3);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 64u);
  EXPECT_EQ(frame->height, 32u);
  EXPECT_EQ(frame->pixels.size(), 64u * 32u * 4u);
  // Without a native window every frame is a CPU frame, even undamaged.
  for (int i = 0; i < 3; ++i) {
    rig.clock.advance_ms(16);
    EXPECT_EQ(rig.runner->redraw_viewport(3, kNoSurface, 64, 32, 1.0f), FrameOutcome::kCpuFrame);
  }
  EXPECT_EQ(viewport_frames, 0u);  // the application's main frame is not run for a viewport
}

TEST(Viewports, HeadlessRunDrawsEveryViewportFrameOnTheCpu) {
  Rig rig;
  rig.app->frame_script = [&](welmo::frame::FrameEnv& env) {
    // Pushed in the first frame only; later frames would otherwise queue the same command again.
    if (rig.app->frames == 1) env.ctx.window_commands.push_back(command(8, 0, "Inspector", 120, 80));
  };
  // Three steps, so that frames follow the one in which the command is queued and the new viewport
  // gets drawn.
  const std::vector<welmo_platform::headless::Step> steps(3);
  const auto report = welmo_platform::headless::run_headless(320, 200, 1.0f, *rig.runner, steps);
  ASSERT_EQ(report.viewports.size(), 1u);
  EXPECT_EQ(report.viewports[0].title, "Inspector");
  ASSERT_NE(rig.find(8), nullptr);
  ASSERT_TRUE(rig.runner->viewport_cpu_frame(8).has_value());
  EXPECT_EQ(rig.runner->viewport_cpu_frame(8)->width, 120u);
}

TEST(Viewports, AMainWindowTransitionReachesAViewportAsItsOwn) {
  Rig rig;
  // Draws once before the switch, so the viewport already exists with the old theme and has
  // something to change from.
  EXPECT_EQ(rig.runner->redraw_viewport(4, kWindowSurface, 64, 32, 1.0f), FrameOutcome::kCpuFrame);
  const auto before = rig.runner->tokens().variant;
  // Picks the opposite of whatever variant the runner starts with, so the test does not depend on
  // the default.
  const auto other = before == welmo_theme::tokens::ThemeVariant::Light ? welmo_theme::tokens::ThemeVariant::Dark
                                                                  : welmo_theme::tokens::ThemeVariant::Light;
  rig.runner->apply_theme_mode(other, true);  // the main window lands at once
  ASSERT_EQ(rig.runner->tokens().variant, other);
  rig.clock.advance_ms(100);
  (void)rig.runner->redraw_viewport(4, kWindowSurface, 64, 32, 1.0f);
  const welmo::viewport::Viewport* v = rig.find(4);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->theme.running());
  // The transition takes 0.26 s. After 100 ms it stands at 0.1 / 0.26, about 0.385; after 200 ms
  // it still runs; after 300 ms it is over.
  EXPECT_NEAR(v->theme.progress(), 0.1f / 0.26f, 1e-3f);
  rig.clock.advance_ms(100);
  (void)rig.runner->redraw_viewport(4, kWindowSurface, 64, 32, 1.0f);
  EXPECT_TRUE(v->theme.running());
  rig.clock.advance_ms(100);
  (void)rig.runner->redraw_viewport(4, kWindowSurface, 64, 32, 1.0f);
  EXPECT_FALSE(v->theme.running());
  EXPECT_EQ(v->theme.current().variant, other);
  // On a surface without a window the change lands at once.
  rig.runner->apply_theme_mode(before, true);
  (void)rig.runner->redraw_viewport(4, kNoSurface, 64, 32, 1.0f);
  EXPECT_FALSE(v->theme.running());
  EXPECT_EQ(v->theme.current().variant, before);
}

// A runner attached to a window with a GPU back end at once.
struct GpuRig {
  std::shared_ptr<welmo_test::AppLog> app = std::make_shared<welmo_test::AppLog>();
  welmo_test::ManualClock clock;
  welmo_test::BackendScript gpu;
  std::unique_ptr<Runner> runner;
  explicit GpuRig(bool software = false) {
    welmo::run_options::WindowOptions o;
    o.inner_size = {320, 200};
    // Without deferral the back end is made while the window is being attached, so tests can use
    // it as soon as the rig is built.
    o.defer_gpu_init = false;
    // Software rendering chosen here, before the window is attached, leaves the runner without a
    // back end. Switching it on later keeps the one that exists.
    o.software_rendering = software;
    runner = Runner::make(std::make_unique<welmo_test::FakeApp>(app), o, {gpu.factory(), clock.clock(), {}});
    runner->on_window_attached(kWindowSurface, 320, 200, 1.0f, 0x10, welmo_platform::make_window_alive());
  }
  [[nodiscard]] const welmo::viewport::Viewport* find(std::uint64_t id) const {
    for (const auto& v : runner->viewports())
      if (v->id == id) return v.get();
    return nullptr;
  }
  // One redraw at a fixed size, 16 ms after the last. With the size and surface unchanged, a
  // repeated call is an undamaged frame unless something else changed.
  [[nodiscard]] std::uint8_t frame(std::uint64_t id) {
    clock.advance_ms(16);
    return runner->redraw_viewport(id, kWindowSurface, 64, 32, 1.0f);
  }
  // Gives an empty string when nothing was logged, since back() on an empty list is undefined. A
  // missing line then shows up as a failed comparison.
  [[nodiscard]] std::string last_log() const {
    return runner->gpu_log().lines.empty() ? std::string() : runner->gpu_log().lines.back();
  }
};

TEST(ViewportGpu, SwapChainIsCreatedOnceAndFramesRenderThroughIt) {
  GpuRig rig;
  ASSERT_NE(rig.runner->backend(), nullptr);
  EXPECT_EQ(rig.frame(4), FrameOutcome::kPresentedByGpu);
  EXPECT_EQ(rig.gpu.log->viewport_creates, std::vector<std::uint64_t>{4});
  ASSERT_EQ(rig.gpu.log->viewport_renders.size(), 1u);
  EXPECT_EQ(rig.gpu.log->viewport_renders[0].first, 4u);
  // The new swap chain's first frame covers it whole.
  const std::vector<welmo_core::damage::DamageRect> whole{{0, 0, 64, 32}};
  EXPECT_EQ(rig.gpu.log->viewport_renders[0].second, whole);
  EXPECT_TRUE(rig.find(4)->swap_chain_created);
  // Once settled, an undamaged frame presents nothing and creates nothing.
  std::uint8_t outcome = FrameOutcome::kPresentedByGpu;
  // The number of frames needed to settle is left open: the loop stops at the first frame that
  // presents nothing and gives up after four.
  for (int i = 0; i < 4 && outcome != FrameOutcome::kNothing; ++i) outcome = rig.frame(4);
  EXPECT_EQ(outcome, FrameOutcome::kNothing);
  EXPECT_EQ(rig.gpu.log->viewport_creates.size(), 1u);
  EXPECT_FALSE(rig.runner->viewport_cpu_frame(4).has_value());  // the CPU renderer is never made
  // A size change resizes the created swap chain.
  rig.clock.advance_ms(16);
  // Only the size differs from the earlier frames, and the resize log shows that the existing
  // chain was reused.
  EXPECT_EQ(rig.runner->redraw_viewport(4, kWindowSurface, 80, 40, 1.0f), FrameOutcome::kPresentedByGpu);
  EXPECT_EQ(rig.gpu.log->viewport_resizes, std::vector<std::uint64_t>{4});
}

TEST(ViewportGpu, CreationFailuresPresentNothingAndAreLogged) {
  using welmo_hal::backend::BackendError;
  struct Case {
    BackendError error;
    std::string log;
    bool back_end_kept;
  };
  // The two errors differ in reach: a lost device takes the whole back end with it and leaves a
  // retry pending, while any other failure here concerns viewport 4 alone.
  const Case cases[] = {
      {BackendError::device_lost(), "secondary DeviceLost create(ViewportId(4))", false},
      {BackendError::init_failed("no surface"), "secondary create(ViewportId(4)) GPU init failed: no surface", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    GpuRig rig;
    ASSERT_EQ(rig.frame(9), FrameOutcome::kPresentedByGpu);  // another viewport's chain exists
    rig.gpu.log->viewport_create_results.push_back(std::unexpected(c.error));
    // Read before the redraw, because the log line carries the frame number as it stood when the
    // failure happened.
    const std::uint64_t frames = rig.runner->frames_rendered();
    // A failed creation shows nothing in this frame and does not fall back to the CPU, unlike the
    // render failure in the next test.
    EXPECT_EQ(rig.frame(4), FrameOutcome::kNothing);
    EXPECT_EQ(rig.last_log(), fmt::format("frame {}: {}", frames, c.log));
    EXPECT_EQ(rig.runner->backend() != nullptr, c.back_end_kept);
    EXPECT_EQ(rig.runner->gpu_retry_pending(), !c.back_end_kept);
    EXPECT_EQ(rig.find(9)->swap_chain_created, c.back_end_kept);
    EXPECT_FALSE(rig.find(4)->swap_chain_created);
    // The single render is that of viewport 9; viewport 4 never got as far as rendering.
    EXPECT_TRUE(rig.gpu.log->viewport_renders.size() == 1u);
    if (c.back_end_kept) {
      EXPECT_EQ(rig.frame(4), FrameOutcome::kPresentedByGpu);  // the next frame tries again
      // Failed attempts are logged as well: one for viewport 9, the failed one for viewport 4 and
      // its second try.
      EXPECT_EQ(rig.gpu.log->viewport_creates.size(), 3u);
    }
  }
}

TEST(ViewportGpu, RenderFailuresFallBackToTheCpuInTheSameFrame) {
  using welmo_hal::backend::BackendError;
  struct Case {
    BackendError error;
    std::string log;
    bool back_end_kept;
  };
  const Case cases[] = {
      {BackendError::device_lost(), "secondary DeviceLost present(ViewportId(4))", false},
      {BackendError::init_failed("timeout"), "secondary present(ViewportId(4)) GPU init failed: timeout", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    GpuRig rig;
    // Viewport 9 gets its swap chain first, so that the effect of viewport 4's failure on a
    // bystander can be seen.
    ASSERT_EQ(rig.frame(9), FrameOutcome::kPresentedByGpu);
    rig.gpu.log->viewport_render_results.push_back(std::unexpected(c.error));
    const std::uint64_t frames = rig.runner->frames_rendered();
    // Here the swap chain was created and only the rendering failed, so the frame is drawn again
    // on the CPU and its pixels can be fetched straight away.
    EXPECT_EQ(rig.frame(4), FrameOutcome::kCpuFrame);
    ASSERT_TRUE(rig.runner->viewport_cpu_frame(4).has_value());
    EXPECT_EQ(rig.runner->viewport_cpu_frame(4)->width, 64u);
    EXPECT_EQ(rig.last_log(), fmt::format("frame {}: {}", frames, c.log));
    EXPECT_EQ(rig.runner->backend() != nullptr, c.back_end_kept);
    EXPECT_EQ(rig.runner->gpu_retry_pending(), !c.back_end_kept);
    // Viewport 4 loses its swap chain in both cases, even when the back end itself is kept.
    EXPECT_FALSE(rig.find(4)->swap_chain_created);
    // Only a lost device takes the other viewports' swap chains with it.
    EXPECT_EQ(rig.find(9)->swap_chain_created, c.back_end_kept);
    // The fallback pixels are handed to the platform, not presented through the swap chain that
    // has just failed.
    EXPECT_TRUE(rig.gpu.log->viewport_presents.empty());
  }
}

TEST(ViewportGpu, EveryViewportCreatesItsSwapChainAgainOnANewBackEnd) {
  GpuRig rig;
  ASSERT_EQ(rig.frame(4), FrameOutcome::kPresentedByGpu);
  ASSERT_EQ(rig.frame(5), FrameOutcome::kPresentedByGpu);
  // The main window's resize loses the device: the back end goes.
  rig.gpu.log->resize_results.push_back(std::unexpected(welmo_hal::backend::BackendError::device_lost()));
  rig.runner->on_resize(400, 300, 1.0f);
  ASSERT_EQ(rig.runner->backend(), nullptr);
  // The chains belonged to the back end that is gone. A flag left set would make the viewport skip
  // creation on the next back end.
  EXPECT_FALSE(rig.find(4)->swap_chain_created);
  EXPECT_FALSE(rig.find(5)->swap_chain_created);
  // Without a back end a viewport draws on the CPU.
  EXPECT_EQ(rig.frame(4), FrameOutcome::kCpuFrame);
  rig.runner->ensure_gpu_backend();
  ASSERT_NE(rig.runner->backend(), nullptr);
  EXPECT_EQ(rig.frame(4), FrameOutcome::kPresentedByGpu);
  EXPECT_EQ(rig.frame(5), FrameOutcome::kPresentedByGpu);
  // Each viewport is created once per back end. The CPU frame in between adds no entry.
  EXPECT_EQ(rig.gpu.log->viewport_creates, (std::vector<std::uint64_t>{4, 5, 4, 5}));
}

TEST(ViewportGpu, SoftwareRenderingPresentsCpuPixelsIntoTheSwapChain) {
  GpuRig rig;
  // Switched on after the window is attached, so the back end stays and serves only to present
  // pixels drawn by the CPU.
  rig.runner->set_software_rendering(true);
  ASSERT_NE(rig.runner->backend(), nullptr);
  EXPECT_EQ(rig.frame(4), FrameOutcome::kPresentedByGpu);
  EXPECT_EQ(rig.gpu.log->viewport_creates, std::vector<std::uint64_t>{4});
  // Nothing is rendered by the GPU; the frame reaches the swap chain through a present call
  // instead.
  EXPECT_TRUE(rig.gpu.log->viewport_renders.empty());
  EXPECT_EQ(rig.gpu.log->viewport_presents, std::vector<std::uint64_t>{4});
  // A lost device while presenting drops the back end; the platform shows the CPU frame.
  ASSERT_EQ(rig.frame(5), FrameOutcome::kPresentedByGpu);
  rig.gpu.log->viewport_present_results.push_back(std::unexpected(welmo_hal::backend::BackendError::device_lost()));
  rig.clock.advance_ms(16);
  // The new size guarantees that there is something to draw. An undamaged frame could present
  // nothing, and the queued failure would never be reached.
  EXPECT_EQ(rig.runner->redraw_viewport(4, kWindowSurface, 80, 40, 1.0f), FrameOutcome::kCpuFrame);
  EXPECT_EQ(rig.runner->backend(), nullptr);
  // Viewport 5 was not being drawn, but its chain goes with the lost device too.
  EXPECT_FALSE(rig.find(5)->swap_chain_created);
}

TEST(ViewportGpu, DropReleasesTheCreatedSwapChains) {
  GpuRig rig;
  ASSERT_EQ(rig.frame(4), FrameOutcome::kPresentedByGpu);
  // Viewport 6 exists but was never drawn, so it has no swap chain and must not appear among the
  // removals.
  rig.runner->apply_window_commands(std::vector<WindowCommand>{command(6, 0, "never drawn")});
  ASSERT_EQ(rig.frame(5), FrameOutcome::kPresentedByGpu);
  // Holds on to the log by itself, as it is read after the runner is gone.
  const std::shared_ptr<welmo_test::BackendLog> log = rig.gpu.log;
  rig.runner.reset();
  EXPECT_EQ(log->viewport_removes, (std::vector<std::uint64_t>{4, 5}));
}

TEST(ViewportMemory, PressureDropsViewportRenderersUnlessInUseWithSoftwareRendering) {
  {
    Rig rig;  // no back end: every viewport frame is a CPU frame
    ASSERT_EQ(rig.runner->redraw_viewport(3, kNoSurface, 64, 32, 1.0f), FrameOutcome::kCpuFrame);
    // Software rendering was not asked for in this rig, so the renderer is dropped although it was
    // used just now. The next redraw makes a new one.
    rig.runner->on_memory_pressure();
    EXPECT_FALSE(rig.runner->viewport_cpu_frame(3).has_value());
    EXPECT_EQ(rig.runner->redraw_viewport(3, kNoSurface, 64, 32, 1.0f), FrameOutcome::kCpuFrame);
    EXPECT_TRUE(rig.runner->viewport_cpu_frame(3).has_value());
  }
  GpuRig rig(true);  // software rendering from the start: no back end
  ASSERT_EQ(rig.frame(3), FrameOutcome::kCpuFrame);
  ASSERT_EQ(rig.frame(4), FrameOutcome::kCpuFrame);
  rig.clock.advance_ms(1500);
  ASSERT_EQ(rig.frame(4), FrameOutcome::kCpuFrame);  // 3 idle 1.5 s + 16 ms
  // Viewport 3 was last drawn at 16 ms and viewport 4 at 1548 ms on the rig's clock, which now
  // stands at 2148 ms. That is 2132 ms idle against 600, on either side of the two second limit.
  rig.clock.advance_ms(600);
  rig.runner->on_memory_pressure();
  EXPECT_FALSE(rig.runner->viewport_cpu_frame(3).has_value());  // idle over 2 s
  EXPECT_TRUE(rig.runner->viewport_cpu_frame(4).has_value());
}

TEST(ViewportGpu, SwapChainsLiveOnTheRecordingDevice) {
  // Records the Direct3D calls and can make chosen ones fail. It is set up before the runner,
  // which gets no back end factory here and so makes its own back end on the recorded device.
  oslayer::d3d11::standin::Session session;
  auto app = std::make_shared<welmo_test::AppLog>();
  welmo_test::ManualClock clock;
  welmo::run_options::WindowOptions o;
  o.inner_size = {320, 200};
  o.defer_gpu_init = false;
  auto runner = Runner::make(std::make_unique<welmo_test::FakeApp>(app), o, {{}, clock.clock(), {}});
  runner->on_window_attached(kWindowSurface, 320, 200, 1.0f, 0x10, welmo_platform::make_window_alive());
  ASSERT_NE(runner->backend(), nullptr);
  // Attaching the main window may already have created chains, so the viewport's own is counted
  // from here.
  const std::size_t chains = oslayer::d3d11::standin::calls_of("CreateSwapChainForHwnd").size();
  const SurfaceHandle tool{SurfaceHandle::kWindow, 0x5678, 0};
  clock.advance_ms(16);
  EXPECT_EQ(runner->redraw_viewport(4, tool, 64, 32, 1.0f), FrameOutcome::kPresentedByGpu);
  EXPECT_EQ(oslayer::d3d11::standin::calls_of("CreateSwapChainForHwnd").size(), chains + 1);
  // The device goes away while the next viewport's swap chain is made (every
  // fallback form of the swap chain fails alike).
  session.arm("CreateSwapChainForHwnd", oslayer::d3d11::standin::Script().fail(static_cast<std::int32_t>(0x887A0005u), 3));
  const std::uint64_t frames = runner->frames_rendered();
  clock.advance_ms(16);
  EXPECT_EQ(runner->redraw_viewport(5, tool, 64, 32, 1.0f), FrameOutcome::kNothing);
  ASSERT_FALSE(runner->gpu_log().lines.empty());
  EXPECT_EQ(runner->gpu_log().lines.back(), fmt::format("frame {}: secondary DeviceLost create(ViewportId(5))", frames));
  EXPECT_EQ(runner->backend(), nullptr);
  EXPECT_TRUE(runner->gpu_retry_pending());
  // Viewport 4 had a working chain and loses it as well, since all chains lived on the device that
  // went away.
  for (const auto& v : runner->viewports()) EXPECT_FALSE(v->swap_chain_created) << v->id;
}

// What no node covers shows the clear colour: after a switch of the main
// window's theme the viewport's transition reaches every pixel of it, not
// only the damaged ones.
TEST(Viewports, AThemeSwitchRepaintsTheWholeViewportBackground) {
  Rig rig;
  // Each call moves the clock 100 ms, so the four calls after the switch cover 400 ms, longer than
  // the theme transition.
  const auto frame = [&] {
    rig.clock.advance_ms(100);
    EXPECT_EQ(rig.runner->redraw_viewport(4, kWindowSurface, 64, 32, 1.0f), FrameOutcome::kCpuFrame);
  };
  // Lets the viewport settle in the old colours first. Later frames would then only touch damaged
  // parts unless the transition damages everything.
  for (int i = 0; i < 3; ++i) frame();
  const auto before = rig.runner->tokens().variant;
  const auto other = before == welmo_theme::tokens::ThemeVariant::Light ? welmo_theme::tokens::ThemeVariant::Dark
                                                                  : welmo_theme::tokens::ThemeVariant::Light;
  rig.runner->apply_theme_mode(other, true);
  for (int i = 0; i < 4; ++i) frame();
  const welmo::viewport::Viewport* v = rig.find(4);
  ASSERT_NE(v, nullptr);
  ASSERT_FALSE(v->theme.running());
  const std::uint32_t bg = v->theme.current().bg_canvas;  // R in the low byte
  const auto f = rig.runner->viewport_cpu_frame(4);
  ASSERT_TRUE(f.has_value());
  // Samples the first pixel, the one at column 40 of row 16, and the last, number 2047 of 2048.
  for (const std::size_t at : {std::size_t{0}, std::size_t{64 * 16 + 40}, std::size_t{64 * 32 - 1}}) {
    const std::uint8_t* p = f->pixels.data() + 4 * at;  // B, G, R, A
    // The pixel holds its bytes as B, G, R, A and the theme colour has R lowest, so p[2] goes into
    // the low byte and p[0] into the third. The mask leaves alpha out.
    EXPECT_EQ((std::uint32_t{p[2]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]} << 16), bg & 0xFFFFFFu) << at;
  }
}

// As in the main window: a viewport frame that failed part-way leaves
// stale tiles, so the frame after it draws the whole viewport, and then
// drawing settles again.
TEST(Viewports, AViewportFrameNotCompletedMakesTheNextOneFull) {
  Rig rig;
  // A one-shot switch: the viewport's frame script resets it on reading, so each time it is set
  // exactly one frame gets a repaint rectangle.
  bool touch = false;
  rig.app->viewport_frame_script = [&](welmo::frame::FrameEnv& env) {
    if (std::exchange(touch, false)) env.ctx.damage.repaint_rects.push_back({10.0f, 12.0f, 30.0f, 20.0f});
  };
  // Draws one frame and returns a copy of its damage, so that results can be compared after later
  // frames. A missing CPU frame gives an empty list as well.
  const auto frame = [&] {
    rig.clock.advance_ms(16);
    EXPECT_EQ(rig.runner->redraw_viewport(3, kWindowSurface, 64, 32, 1.0f), FrameOutcome::kCpuFrame);
    const auto f = rig.runner->viewport_cpu_frame(3);
    return f ? std::vector<welmo_core::damage::DamageRect>(f->damage.begin(), f->damage.end())
             : std::vector<welmo_core::damage::DamageRect>{};
  };
  const std::vector<welmo_core::damage::DamageRect> whole{{0, 0, 64, 32}};
  EXPECT_EQ(frame(), whole);
  EXPECT_TRUE(frame().empty());
  touch = true;
  // A normal partial frame, as a reference: it has damage, but less than the whole viewport.
  const auto small = frame();
  ASSERT_FALSE(small.empty());
  EXPECT_NE(small, whole);
  {
    // The block limits the guard to a single frame. The next one has to run without the fault.
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Raster, oslayer::fault::Script().raise("scratch refused"));
    touch = true;
    (void)frame();
    // Makes sure the fault really struck during that frame; otherwise the full frame below would
    // prove nothing.
    EXPECT_EQ(oslayer::fault::hits(oslayer::fault::Op::Raster), 1u);
  }
  // touch is false again, so the full damage can only come from the frame that failed before it.
  EXPECT_EQ(frame(), whole) << "no change of its own, drawn whole";
  EXPECT_TRUE(frame().empty());
}

}  // namespace viewport_test
