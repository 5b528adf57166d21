/*
 * Drives a real Runner frame by frame against a scripted app, a scripted GPU back end and a clock
 * moved by hand, and checks what each redraw hands out. Rig ties these together: a test sets
 * options and hooks, attaches the window, changes state between calls of redraw, and then reads
 * the FrameOutcome, the runner's context and the fakes' logs. Many tests draw a few frames first,
 * because the first frame covers the whole window and the GPU back end is by default created only
 * at the second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/fault.hpp"
#include "oslayer/file.hpp"
#include "runner_fakes.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo/frame.hpp"
#include "welmo/runner.hpp"

namespace frame_test {

using welmo::runner::Runner;
using welmo::runner::SystemEvent;
using welmo::run_options::WindowOptions;
using welmo_core::damage::DamageRect;
using welmo_hal::backend::BackendError;
using welmo_hal::backend::SurfaceHandle;
using welmo_platform::window_handler::FrameOutcome;
using welmo_test::AppLog;
using welmo_test::BackendScript;
using welmo_test::FakeApp;
using welmo_test::ManualClock;

constexpr SurfaceHandle kWindow{SurfaceHandle::kWindow, 0x10, 0x20};

WindowOptions sized(std::uint32_t w, std::uint32_t h) {
  WindowOptions o;
  o.inner_size = {w, h};
  return o;
}

// The runner is declared after the log, the script and the clock it was given, so it is destroyed
// before them. The shared app log lets a test change the app's script after the app itself has
// moved into the runner.
struct Rig {
  std::shared_ptr<AppLog> app = std::make_shared<AppLog>();
  BackendScript gpu;
  ManualClock clock;
  std::unique_ptr<Runner> runner;
  // Filled by the script set in the constructor, one entry for each frame of the app; a test that
  // puts its own frame_script in place gets no entries here from then on.
  std::vector<float> dts;
  std::vector<std::array<float, 4>> insets;

  explicit Rig(WindowOptions options = sized(320, 200), welmo::frame::FrameHooks hooks = {}) {
    runner = Runner::make(std::make_unique<FakeApp>(app), std::move(options),
                          {gpu.factory(), clock.clock(), std::move(hooks)});
    // The script captures this, so a Rig has to stay where it was built: a moved one would still
    // record into the old place.
    app->frame_script = [this](welmo::frame::FrameEnv& env) {
      dts.push_back(env.dt);
      insets.push_back(env.safe_insets);
    };
  }
  void attach() {
    runner->on_window_attached(kWindow, runner->physical_size()[0], runner->physical_size()[1], 1.0f, 0x10,
                               welmo_platform::make_window_alive());
  }
  // A frame the runner must draw in full.
  FrameOutcome full_frame() {
    // The command goes into the context's queue and is taken up by the redraw right after, so the
    // request holds for this frame alone.
    welmo_core::frame_start::RunnerCommand full;
    full.kind = welmo_core::frame_start::RunnerCommand::Kind::FullRedraw;
    runner->context().runner_commands.push_back(full);
    return runner->redraw(1.0f / 60.0f);
  }
  [[nodiscard]] std::string last_gpu_line() const {
    const auto& l = runner->gpu_log().lines;
    return l.empty() ? std::string() : l.back();
  }
};

// While the window is moved or sized, a changed UI memory waits; once the
// resize ends the next frame writes it. The system's "animations off"
// makes every spring of the frame jump.
TEST(RunnerFrame, AResizeHoldsTheMemoryBackAndAnimationsOffSettleSpringsAtOnce) {
  vesk_testing::TempDir dir;
  WindowOptions o = sized(320, 200);
  o.memory_path = dir / "ui.ini";
  o.placement_key = "main";
  // Without a flush delay, the missing file below can be put down to the resize.
  o.memory_flush_ms = 0;
  Rig rig(o);
  rig.attach();
  (void)rig.full_frame();
  rig.runner->set_size_move_finished(false);
  rig.runner->context().memory.set_bool("a", "x", true);
  (void)rig.full_frame();
  EXPECT_EQ(rig.runner->context().interaction_in_progress, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "ui.ini"));
  rig.runner->set_size_move_finished(true);
  rig.clock.advance_ms(10);
  (void)rig.full_frame();
  EXPECT_EQ(rig.runner->context().interaction_in_progress, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "ui.ini"));

  EXPECT_FALSE(rig.runner->context().springs.reduced_motion);
  rig.runner->set_high_contrast(false, true);
  (void)rig.full_frame();
  EXPECT_TRUE(rig.runner->context().springs.reduced_motion);
}

TEST(RunnerFrame, FrameTimeIsClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float given, used;
  };
  // A step that is no finite number becomes 1/120 s. A negative one becomes 0, so time does not
  // run backwards, and a long pause is cut to 0.25 s, so animations do not leap; an ordinary step
  // passes unchanged.
  const std::vector<Case> cases = {
      {nan, 1.0f / 120.0f}, {inf, 1.0f / 120.0f}, {-1.0f, 0.0f}, {3.0f, 0.25f}, {0.016f, 0.016f}};
  Rig rig;
  rig.attach();
  for (const Case& c : cases) (void)rig.runner->redraw(c.given);
  // Each redraw must have run the app once, even with nothing to draw, or dts[i] would not belong
  // to cases[i].
  ASSERT_EQ(rig.dts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_FLOAT_EQ(rig.dts[i], cases[i].used) << i;
}

TEST(RunnerFrame, DeferredBackEndFirstFrameOnTheCpuThenGpu) {
  Rig rig;  // defer_gpu_init is on by default
  rig.attach();
  EXPECT_EQ(rig.gpu.calls, 0u);
  const FrameOutcome first = rig.runner->redraw(1.0f / 60.0f);
  ASSERT_EQ(first.state, FrameOutcome::kCpuFrame);  // the first frame is drawn, damage or not
  EXPECT_EQ(first.frame.width, 320u);
  EXPECT_EQ(first.frame.height, 200u);
  EXPECT_EQ(first.frame.pixels.size(), 320u * 200 * 4);
  ASSERT_EQ(first.frame.damage.size(), 1u);
  EXPECT_EQ(first.frame.damage[0], (DamageRect{0, 0, 320, 200}));
  EXPECT_EQ(rig.gpu.calls, 0u);

  // Frame 2 creates the back end at its start, so it draws on the GPU.
  const FrameOutcome second = rig.full_frame();
  EXPECT_EQ(rig.gpu.calls, 1u);
  ASSERT_NE(rig.runner->backend(), nullptr);
  EXPECT_EQ(second.state, FrameOutcome::kPresentedByGpu);
  ASSERT_EQ(rig.gpu.log->renders.size(), 1u);
  EXPECT_EQ(rig.gpu.log->read_backs, 1u);  // a full redraw hands the pixels out
  EXPECT_EQ(rig.gpu.log->renders[0], (std::vector<DamageRect>{{0, 0, 320, 200}}));
  EXPECT_EQ(rig.app->pixel_frames.back(), (std::array<std::uint32_t, 2>{2, 1}));

  // Nothing changed and no full redraw asked: nothing to present.
  for (int i = 0; i < 3; ++i) (void)rig.runner->redraw(1.0f / 60.0f);
  EXPECT_EQ(rig.runner->redraw(1.0f / 60.0f).state, FrameOutcome::kNothing);
}

TEST(RunnerFrame, RendererGetsTheTrackersRectanglesAsTheyAre) {
  Rig rig;
  rig.attach();
  (void)rig.runner->redraw(1.0f / 60.0f);
  (void)rig.full_frame();  // the back end now exists
  for (int i = 0; i < 3; ++i) (void)rig.runner->redraw(1.0f / 60.0f);
  // The warm-up frames rendered too. With the log emptied, the one entry found later must come
  // from the scripted frame.
  rig.gpu.log->renders.clear();
  rig.gpu.log->read_backs = 0;
  rig.app->frame_script = [](welmo::frame::FrameEnv& env) {
    env.ctx.damage.repaint_rects.push_back({10.0f, 12.0f, 30.0f, 20.0f});
    env.ctx.damage.repaint_rects.push_back({200.0f, 100.0f, 8.0f, 8.0f});
  };
  const FrameOutcome out = rig.runner->redraw(1.0f / 60.0f);
  EXPECT_EQ(out.state, FrameOutcome::kPresentedByGpu);
  ASSERT_EQ(rig.gpu.log->renders.size(), 1u);
  // The renderer is held against the tracker's own list, not against the two rectangles pushed in,
  // so the test does not depend on how the tracker joins or rounds them.
  const auto& tracked = rig.runner->context().damage.rects;
  ASSERT_FALSE(tracked.empty());
  EXPECT_EQ(rig.gpu.log->renders[0], tracked);
  EXPECT_EQ(rig.gpu.log->read_backs, 0u);
}

TEST(RunnerFrame, DeviceLossDrawsOnTheCpuAndRetriesOnTheCountdown) {
  Rig rig;
  rig.attach();
  (void)rig.runner->redraw(1.0f / 60.0f);
  (void)rig.full_frame();
  ASSERT_NE(rig.runner->backend(), nullptr);

  // The script answers the next render with a lost device. The runner must drop the back end,
  // still deliver this frame from the CPU, and set a first wait of one call.
  rig.gpu.log->render_results.push_back(std::unexpected(BackendError::device_lost()));
  const FrameOutcome lost = rig.full_frame();
  EXPECT_EQ(lost.state, FrameOutcome::kCpuFrame);  // the same frame, drawn by the CPU
  EXPECT_EQ(rig.last_gpu_line(), fmt::format("frame {}: DeviceLost during present", rig.runner->frames_rendered()));
  EXPECT_EQ(rig.runner->backend(), nullptr);
  EXPECT_TRUE(rig.runner->gpu_retry_pending());
  EXPECT_EQ(rig.runner->gpu_retry_countdown(), 1u);
  ASSERT_FALSE(rig.app->gpu_notices.empty());
  EXPECT_EQ(rig.app->gpu_notices.back(), (std::pair<std::string, bool>{"GPU device lost", true}));

  // Creation keeps failing with a lost device: each failure doubles the
  // wait (counted per call, two calls per drawn frame) up to 120.
  for (int i = 0; i < 8; ++i) rig.gpu.answers.push_back(BackendError::device_lost());
  // The wait before each attempt, in calls: a frame makes two, one at its
  // start and one before drawing; an attempt with the countdown at 1 when
  // the frame starts is the frame's second call.
  std::vector<std::uint32_t> waits;
  std::uint32_t calls_seen = rig.gpu.calls;
  std::uint32_t waited = 0;
  // The waits add up to 367 calls, about 184 frames at two calls each; 600 is there to end the
  // loop if the back end does not come back.
  for (int frame = 0; frame < 600 && rig.runner->backend() == nullptr; ++frame) {
    const std::uint32_t before = rig.runner->gpu_retry_countdown();
    (void)rig.full_frame();
    if (rig.gpu.calls != calls_seen) {
      ASSERT_EQ(rig.gpu.calls, calls_seen + 1);
      calls_seen = rig.gpu.calls;
      waits.push_back(waited + before);
      // With before at 0 the attempt was the frame's first call, so its second already counts
      // towards the next wait and waited starts at 1. With before at 1 the attempt was the second
      // call and waited starts at 0. Example: the wait of 4 is 1 from the frame of the failed
      // attempt, 2 from the next frame and 1 from the frame that tries again.
      waited = 1 - before;
    } else {
      waited += before - rig.runner->gpu_retry_countdown();
    }
  }
  // Eight failures and one success make nine attempts. After 64, doubling would give 128, which
  // the cap turns into 120, and the next wait stays there.
  EXPECT_EQ(waits, (std::vector<std::uint32_t>{1, 2, 4, 8, 16, 32, 64, 120, 120}));
  ASSERT_NE(rig.runner->backend(), nullptr);
  EXPECT_EQ(rig.runner->gpu_failures(), 0u);
}

TEST(RunnerFrame, OtherRenderErrorDropsTheBackEndForGood) {
  Rig rig;
  rig.attach();
  (void)rig.runner->redraw(1.0f / 60.0f);
  (void)rig.full_frame();
  // An error other than a lost device is taken as lasting: no retry is set, and ten further frames
  // leave the factory's call count as it was.
  rig.gpu.log->render_results.push_back(std::unexpected(BackendError::init_failed("shader")));
  EXPECT_EQ(rig.full_frame().state, FrameOutcome::kCpuFrame);
  EXPECT_EQ(rig.last_gpu_line(),
            fmt::format("frame {}: render error GPU init failed: shader", rig.runner->frames_rendered()));
  EXPECT_EQ(rig.runner->backend(), nullptr);
  EXPECT_FALSE(rig.runner->gpu_retry_pending());
  const std::uint32_t calls = rig.gpu.calls;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rig.full_frame().state, FrameOutcome::kCpuFrame);
  EXPECT_EQ(rig.gpu.calls, calls);
}

TEST(RunnerFrame, TelevisionInsetsAndTheBackKey) {
  WindowOptions o = sized(1000, 600);
  o.form_factor = static_cast<std::uint8_t>(welmo_theme::tokens::FormFactor::Tv);
  o.software_rendering = true;
  Rig rig(std::move(o));
  rig.attach();
  const welmo_core::input::InputEvent back = welmo_core::input::event::KeyPressed{
      welmo_core::keys::Key{welmo_core::keys::kBrowserBack, 0, 0}, welmo_core::keys::Modifiers{}};
  // Queued before the redraw, because the frame turns the key into the back event that the app
  // sees.
  rig.runner->push_input_events(std::span(&back, 1));
  (void)rig.runner->redraw(1.0f / 60.0f);
  ASSERT_EQ(rig.insets.size(), 1u);
  // A twentieth of each side: 600 / 20 = 30 at places 0 and 2, 1000 / 20 = 50 at places 1 and 3.
  EXPECT_EQ(rig.insets[0], (std::array<float, 4>{30, 50, 30, 50}));
  ASSERT_FALSE(rig.app->events.empty());
  EXPECT_EQ(rig.app->events.back().kind, SystemEvent::kBack);
  std::vector<welmo_core::frame_start::PlatformRequest> requests;
  rig.runner->after_frame(requests);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, 3u);
}

TEST(RunnerFrame, BatteryWithPowerSavingSlowsTheTransitionAndDropsTheGlass) {
  // Builds a new Rig for each run, so the two measurements share no state. Power saving is set
  // before the theme change, and the step of 0.026 s is the one whose progress is measured.
  const auto progress_after_one_frame = [](bool battery) {
    Rig rig;
    rig.attach();
    (void)rig.runner->redraw(1.0f / 60.0f);
    if (battery) rig.runner->on_low_power(true);
    rig.runner->apply_theme_mode(welmo_theme::tokens::ThemeVariant::Light, false);
    (void)rig.runner->redraw(0.026f);
    return rig.runner->theme().progress();
  };
  // 0.026 s brings the transition to 0.1, which fits a length of 0.26 s; on battery the same step
  // gives 0.05, half the speed.
  EXPECT_NEAR(progress_after_one_frame(false), 0.1f, 1e-5f);
  EXPECT_NEAR(progress_after_one_frame(true), 0.05f, 1e-5f);

  welmo_theme::tokens::ThemeTokens glass = welmo_theme::tokens::ThemeTokens::base_variant(welmo_theme::tokens::ThemeVariant::Dark);
  glass.enable_liquid_glass = true;
  glass.enable_frosted_backdrop = true;
  glass.glass_liquid = {1.5f, 10.0f, 2.0f, 4.0f, 1.2f, 0.1f, 1.0f, -2.0f};
  using welmo::frame::effect_params;
  using welmo::frame::kDefaultEffectParams;
  // The third argument turns the glass off: the tokens are then ignored in favour of the defaults.
  EXPECT_EQ(effect_params(glass, 2.0f, true, welmo_core::frame_start::Backdrop::Mica), kDefaultEffectParams);
  const auto live = effect_params(glass, 2.0f, false, welmo_core::frame_start::Backdrop::Mica);
  // With a scale of 2 the entries 1, 2, 3 and 6 double (10 to 20, 2 to 4, 4 to 8, 1 to 2), while
  // 0, 4 and 5 keep their values. Entry 7 follows the backdrop: 2.0 for Mica, 2.3 for Acrylic and
  // 1.84 for None.
  EXPECT_EQ(live, (welmo::frame::EffectParams{1.5f, 20.0f, 4.0f, 8.0f, 1.2f, 0.1f, 2.0f, 2.0f}));
  EXPECT_FLOAT_EQ(effect_params(glass, 2.0f, false, welmo_core::frame_start::Backdrop::Acrylic)[7], 2.3f);
  EXPECT_FLOAT_EQ(effect_params(glass, 2.0f, false, welmo_core::frame_start::Backdrop::None)[7], 1.84f);
  glass.reduced_transparency = true;
  // Reduced transparency halves the entry, here from 2.3 to 1.15.
  EXPECT_FLOAT_EQ(effect_params(glass, 2.0f, false, welmo_core::frame_start::Backdrop::Acrylic)[7], 1.15f);
}

TEST(RunnerFrame, DeadlinesMergeEarliestFirst) {
  using welmo::frame::earlier;
  // A default Deadline stands for none. It must lose against a real one instead of counting as
  // time zero.
  const welmo_platform::window_handler::Deadline none{};
  const welmo_platform::window_handler::Deadline a{1, 500};
  const welmo_platform::window_handler::Deadline b{0, 900'000'000};
  EXPECT_TRUE(earlier(none, none).none());
  EXPECT_EQ(earlier(none, a).seconds, 1u);
  // Seconds are compared before nanoseconds: b is 0.9 s and comes first although its nanosecond
  // part is larger than a's 500. With equal seconds the nanoseconds decide, 400 before 500.
  EXPECT_EQ(earlier(a, b).nanoseconds, 900'000'000u);
  EXPECT_EQ(earlier(a, welmo_platform::window_handler::Deadline{1, 400}).nanoseconds, 400u);

  // A ticker registered in a frame sets the window's next deadline.
  Rig rig;
  rig.attach();
  // The deadline is the time left until the ticker is due, 250 ms from the standing clock, and not
  // its period of 1 s.
  rig.runner->frame_tickers().tickers.push_back(
      {.period = std::chrono::seconds(1), .due = rig.clock.t + std::chrono::milliseconds(250)});
  (void)rig.runner->redraw(1.0f / 60.0f);
  const auto d = rig.runner->next_deadline();
  EXPECT_EQ(d.seconds, 0u);
  EXPECT_EQ(d.nanoseconds, 250'000'000u);
}

TEST(RunnerFrame, StatisticsShowLostTaskOutcomes) {
  Rig rig;
  rig.attach();
  // No frame runs during the loop, so the outcomes pile up; the pool keeps kMaxOutcomes of them
  // and the three beyond that are counted as dropped.
  for (std::uint64_t id = 1; id <= welmo_core::task_pool::kMaxOutcomes + 3; ++id)
    rig.runner->tasks().complete(id, welmo_core::task_pool::TaskOutcome{});
  (void)rig.runner->redraw(1.0f / 60.0f);
  EXPECT_EQ(rig.runner->frame_stats().task_outcomes_dropped, 3u);
  EXPECT_EQ(rig.runner->frame_stats().frames_rendered, 1u);
  EXPECT_EQ(rig.runner->frame_stats().redraw_calls, 1u);
  EXPECT_FLOAT_EQ(rig.runner->frame_stats().fps, 60.0f);
}

TEST(RunnerFrame, HooksReachTheClipboardHapticsAndDeveloperTools) {
  // The hooks hold references to these, so they are declared before the Rig and outlive its
  // runner.
  std::vector<std::string> copied;
  std::vector<std::uint8_t> haptics;
  std::vector<std::pair<std::string, std::uint8_t>> logged;
  welmo::frame::FrameHooks hooks;
  hooks.clipboard_get = [] { return std::optional<std::string>("pasted"); };
  hooks.clipboard_set = [&](std::string_view t) {
    copied.emplace_back(t);
    return true;
  };
  hooks.play_haptic = [&](std::uint8_t preset) { haptics.push_back(preset); };
  hooks.devtools_toast_seconds = [] { return std::vector<double>{2.0}; };
  hooks.devtools_log = [&](std::string_view t, double, std::uint8_t level) { logged.emplace_back(t, level); };
  WindowOptions o = sized(320, 200);
  o.haptics = true;
  o.software_rendering = true;
  Rig rig(std::move(o), std::move(hooks));
  rig.attach();
  rig.app->frame_script = [](welmo::frame::FrameEnv& env) {
    env.ctx.clipboard_out = "copied";
    env.ctx.nav_tick = 1;
    welmo_core::frame_start::RunnerCommand log;
    log.kind = welmo_core::frame_start::RunnerCommand::Kind::LogLine;
    log.text = "hello";
    log.level = 9;
    env.ctx.runner_commands.push_back(log);
  };
  (void)rig.runner->redraw(1.0f / 60.0f);
  EXPECT_EQ(copied, (std::vector<std::string>{"copied"}));
  // Cleared once handed over, or the next frame would copy the same text again.
  EXPECT_FALSE(rig.runner->context().clipboard_out.has_value());
  EXPECT_EQ(haptics, (std::vector<std::uint8_t>{3}));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], (std::pair<std::string, std::uint8_t>{"hello", 4}));  // level capped
  // The toast with 2 s left wakes the window 0.35 s early.
  const auto d = rig.runner->next_deadline();
  EXPECT_EQ(d.seconds, 1u);
  // 2 - 0.35 = 1.65 s, that is 1 s and 650000000 ns; the tolerance of 1000 ns takes up rounding.
  EXPECT_NEAR(d.nanoseconds, 650'000'000u, 1000u);
  EXPECT_TRUE(rig.runner->wants_animation_frame());  // the navigation tick keeps frames coming
}

TEST(RunnerFrame, DeveloperToolsGetTheToggleOptionHalInfoAndTheFiguresOfTheFrame) {
  std::vector<bool> toggles;
  // The flags and counts start with values other than the expected ones, so a hook that is not
  // called makes the checks fail.
  struct Seen {
    std::string backend, adapter;
    bool hdr = true, subpixel = true, partial = false;
    std::size_t viewports = 9;
    bool logs = false;
    std::uint64_t frames = 0;
  } seen;
  bool open = true;
  welmo::frame::FrameHooks hooks;
  hooks.devtools_poll_toggle = [&](welmo_core::context::Context&, bool enabled) { toggles.push_back(enabled); };
  hooks.devtools_open = [&] { return open; };
  hooks.devtools_frame = [&](const welmo::frame::DevtoolsFrame& f) {
    seen = {std::string(f.hal.backend), std::string(f.hal.adapter), f.hal.hdr, f.hal.subpixel,
            f.hal.partial_present, f.hal.viewports.size(), f.hal.gpu_log != nullptr && f.hal.failure_log != nullptr,
            f.stats.frames_rendered};
  };
  std::vector<std::string> logged;
  hooks.devtools_log = [&](std::string_view t, double, std::uint8_t) { logged.emplace_back(t); };
  WindowOptions o = sized(320, 200);
  o.software_rendering = true;
  o.devtools = false;
  Rig rig(std::move(o), std::move(hooks));
  rig.attach();
  (void)rig.runner->redraw(1.0f / 60.0f);
  (void)rig.runner->redraw(1.0f / 60.0f);
  EXPECT_EQ(toggles, (std::vector<bool>{false, false})) << "the option reaches the toggle";
  EXPECT_EQ(seen.backend, "CPU");
  EXPECT_EQ(seen.adapter, "");
  EXPECT_FALSE(seen.hdr || seen.subpixel);
  EXPECT_TRUE(seen.partial);
  EXPECT_EQ(seen.viewports, 0u);
  EXPECT_TRUE(seen.logs);
  EXPECT_EQ(seen.frames, 1u) << "the statistics of the frame before";

  // A log line alone keeps a frame coming, so its toast gets drawn.
  open = false;
  (void)rig.runner->redraw(1.0f / 60.0f);
  EXPECT_FALSE(rig.runner->wants_animation_frame());
  welmo_core::frame_start::RunnerCommand log;
  log.kind = welmo_core::frame_start::RunnerCommand::Kind::LogLine;
  log.text = "saved";
  rig.runner->context().runner_commands.push_back(log);
  (void)rig.runner->redraw(1.0f / 60.0f);
  EXPECT_EQ(logged, (std::vector<std::string>{"saved"}));
  EXPECT_TRUE(rig.runner->wants_animation_frame());
}

// With a GPU back end the tools read its adapter: its name and its HDR,
// subpixel-text and partial-presentation figures.
TEST(RunnerFrame, DeveloperToolsShowTheAdaptersFiguresOnTheGpu) {
  welmo::frame::HalInfo seen;
  std::string backend, adapter;
  welmo::frame::FrameHooks hooks;
  hooks.devtools_open = [] { return true; };
  hooks.devtools_frame = [&](const welmo::frame::DevtoolsFrame& f) {
    seen = f.hal;
    backend = f.hal.backend;
    adapter = f.hal.adapter;
  };
  Rig rig(sized(320, 200), std::move(hooks));
  rig.gpu.hdr = 1;
  rig.attach();
  (void)rig.runner->redraw(1.0f / 60.0f);
  (void)rig.full_frame();
  // The first frame is drawn by the CPU and the second creates the back end; the third, below,
  // makes sure that the hook has reported with the adapter in place.
  ASSERT_NE(rig.runner->backend(), nullptr);
  (void)rig.full_frame();
  EXPECT_NE(backend, "CPU");
  EXPECT_EQ(adapter, "fake");
  EXPECT_TRUE(seen.hdr);
  EXPECT_TRUE(seen.subpixel);
  EXPECT_TRUE(seen.partial_present);
}

TEST(RunnerFrame, TheToolsEditTheLiveTokensInPlaceAndAModeOfTheirsSwitchesTheSet) {
  using welmo_theme::tokens::ThemeVariant;
  std::function<void(welmo_theme::tokens::ThemeTokens&)> edit;
  welmo::frame::FrameHooks hooks;
  hooks.devtools_open = [] { return true; };
  hooks.devtools_frame = [&](const welmo::frame::DevtoolsFrame& f) {
    // f.theme is the live set, so a change made here lasts. edit is set for single frames and
    // cleared after, to tell a change that stays from one made anew each time.
    if (edit) edit(f.theme);
  };
  WindowOptions o = sized(320, 200);
  o.software_rendering = true;
  Rig rig(std::move(o), std::move(hooks));
  rig.attach();
  std::vector<welmo_theme::tokens::ThemeTokens> seen;
  rig.app->frame_script = [&](welmo::frame::FrameEnv& env) { seen.push_back(env.theme); };
  (void)rig.runner->redraw(1.0f / 60.0f);
  ASSERT_EQ(seen.size(), 1u);
  const welmo_theme::tokens::ThemeTokens start = seen[0];

  edit = [](welmo_theme::tokens::ThemeTokens& t) {
    t.text_scale = 1.5f;
    t.set_accent(0xFF3040E0u);
  };
  (void)rig.runner->redraw(1.0f / 60.0f);
  edit = nullptr;
  (void)rig.runner->redraw(1.0f / 60.0f);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], start) << "the frame of the edit was built before it";
  welmo_theme::tokens::ThemeTokens want = start;
  want.text_scale = 1.5f;
  want.set_accent(0xFF3040E0u);
  EXPECT_EQ(seen[2], want) << "kept from the next frame on, at once";

  // A mode change from the tools goes through the mode switch.
  edit = [](welmo_theme::tokens::ThemeTokens& t) { t = welmo_theme::tokens::ThemeTokens::light(); };
  (void)rig.runner->redraw(1.0f / 60.0f);
  edit = nullptr;
  // 120 frames of 1/60 s are 2 s, long enough for the transition between the two sets to finish.
  for (int i = 0; i < 120; ++i) (void)rig.runner->redraw(1.0f / 60.0f);
  EXPECT_EQ(seen.back().variant, ThemeVariant::Light);
  EXPECT_EQ(seen.back().bg_canvas, welmo_theme::tokens::ThemeTokens::light().bg_canvas);
}

TEST(RunnerFrame, ANewCanvasColourRepaintsWhatNoNodeCovers) {
  WindowOptions o = sized(320, 200);
  o.software_rendering = true;
  Rig rig(std::move(o));
  rig.attach();
  std::uint8_t request = welmo::frame::kNoThemeRequest;
  rig.app->frame_script = [&](welmo::frame::FrameEnv& env) {
    welmo_core::context::LeafOptions leaf;
    leaf.style.width = welmo_layout::style::SizeSpec::px(20);
    leaf.style.height = welmo_layout::style::SizeSpec::px(20);
    (void)env.ctx.add_leaf(std::string_view("corner"), "", leaf, env.measurer);
    // exchange puts the request back to none, so that it is made in one frame and the frames after
    // it are plain.
    env.theme_request = std::exchange(request, welmo::frame::kNoThemeRequest);
  };
  // The pixel far from the one node, as the last drawn frame left it.
  std::array<std::uint8_t, 4> far{};
  const auto frame = [&](FrameOutcome out) {
    if (out.state != FrameOutcome::kCpuFrame) return;
    // Row 190, column 300: (190 * 320 + 300) * 4 = 244400, within the buffer of 256000 bytes.
    const std::size_t at = (190u * out.frame.width + 300u) * 4u;
    ASSERT_LT(at + 4, out.frame.pixels.size() + 1);
    std::copy_n(out.frame.pixels.begin() + static_cast<std::ptrdiff_t>(at), 4, far.begin());
  };
  frame(rig.runner->redraw(1.0f / 60.0f));
  const auto dark = far;
  request = static_cast<std::uint8_t>(welmo_theme::tokens::ThemeVariant::Light);
  for (int i = 0; i < 120; ++i) frame(rig.runner->redraw(1.0f / 60.0f));
  const auto settled = far;
  // A full redraw gives the true colour to compare with. Had the theme change repainted only the
  // node, settled would still be the old canvas.
  frame(rig.full_frame());
  EXPECT_NE(settled, dark);
  EXPECT_EQ(settled, far) << "the canvas was repainted in full";
}

TEST(RunnerFrame, AFrameNotCompletedMakesTheNextOneFull) {
  WindowOptions o = sized(320, 200);
  o.software_rendering = true;
  Rig rig(std::move(o));
  rig.attach();
  bool touch = false;
  rig.app->frame_script = [&](welmo::frame::FrameEnv& env) {
    // exchange makes touch count for one frame, so a later full repaint cannot come from the app.
    if (std::exchange(touch, false)) env.ctx.damage.repaint_rects.push_back({10.0f, 12.0f, 30.0f, 20.0f});
  };
  const DamageRect whole{0, 0, 320, 200};
  const auto drawn = [](const FrameOutcome& out) {
    return std::vector<DamageRect>(out.frame.damage.begin(), out.frame.damage.end());
  };
  ASSERT_EQ(drawn(rig.runner->redraw(1.0f / 60.0f)), (std::vector<DamageRect>{whole}));
  for (int i = 0; i < 3; ++i) (void)rig.runner->redraw(1.0f / 60.0f);

  // A small change draws only its own rectangle while the frames complete.
  touch = true;
  FrameOutcome out = rig.runner->redraw(1.0f / 60.0f);
  ASSERT_EQ(out.state, FrameOutcome::kCpuFrame);
  ASSERT_FALSE(drawn(out).empty());
  EXPECT_NE(drawn(out), (std::vector<DamageRect>{whole}));

  // The next one fails inside its tile work: the frame after it, with no
  // change of its own, draws the whole window, and then it settles again.
  {
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Raster, oslayer::fault::Script().raise("scratch refused"));
    touch = true;
    out = rig.runner->redraw(1.0f / 60.0f);
    EXPECT_EQ(out.state, FrameOutcome::kCpuFrame);
    // The outcome looks like that of any drawn frame; the hit count proves that the fault struck
    // inside it.
    EXPECT_EQ(oslayer::fault::hits(oslayer::fault::Op::Raster), 1u);
  }
  // The guard is gone and touch is false, so a repaint of the whole window has to come from the
  // failed frame before.
  out = rig.runner->redraw(1.0f / 60.0f);
  ASSERT_EQ(out.state, FrameOutcome::kCpuFrame);
  EXPECT_EQ(drawn(out), (std::vector<DamageRect>{whole}));
  for (int i = 0; i < 3; ++i) out = rig.runner->redraw(1.0f / 60.0f);
  EXPECT_EQ(out.state, FrameOutcome::kNothing);
}

// The tools' overlays lie over the laid-out frame, outside its damage
// tracking: a change of them draws where they were and are, and asks for
// one more frame; overlays that stay as they are cost nothing.
TEST(RunnerFrame, DeveloperToolOverlaysAreDrawnLastAndRepaintWhereTheyChange) {
  std::optional<std::array<float, 4>> overlay;
  welmo::frame::FrameHooks hooks;
  hooks.devtools_overlays = [&](const welmo_core::context::Context&, const welmo_theme::tokens::ThemeTokens&,
                                std::vector<welmo_math::draw_cmd::DrawCmd>& out) {
    // No command at all stands for no overlay, which is how the runner notices one that is gone.
    if (!overlay) return;
    welmo_math::draw_cmd::DrawCmd c{};
    std::copy(overlay->begin(), overlay->end(), c.bounds);
    c.clip[0] = c.clip[1] = 0;
    c.clip[2] = 320;
    c.clip[3] = 200;
    c.colour = 0x80FF0000u;
    out.push_back(c);
  };
  WindowOptions o = sized(320, 200);
  o.software_rendering = true;
  Rig rig(std::move(o), std::move(hooks));
  rig.attach();
  const auto drawn = [](const FrameOutcome& out) {
    return std::vector<DamageRect>(out.frame.damage.begin(), out.frame.damage.end());
  };
  (void)rig.runner->redraw(1.0f / 60.0f);
  for (int i = 0; i < 3; ++i) (void)rig.runner->redraw(1.0f / 60.0f);

  overlay = std::array<float, 4>{10.5f, 20, 40, 30.25f};
  FrameOutcome out = rig.runner->redraw(1.0f / 60.0f);
  ASSERT_EQ(out.state, FrameOutcome::kCpuFrame);
  // The bounds are edges, rounded outwards to whole pixels: 10.5 goes down to 10 and 30.25 up to
  // 31, so no half-covered pixel is left out.
  EXPECT_EQ(drawn(out), (std::vector<DamageRect>{{10, 20, 40, 31}}));
  const auto& list = rig.runner->context().display_list;
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().colour, 0x80FF0000u) << "drawn over everything";
  EXPECT_TRUE(rig.runner->wants_animation_frame());

  // The same overlay again: nothing to draw.
  out = rig.runner->redraw(1.0f / 60.0f);
  EXPECT_EQ(out.state, FrameOutcome::kNothing);
  EXPECT_FALSE(rig.runner->wants_animation_frame());

  // Moved: both places; gone: where it was.
  overlay = std::array<float, 4>{200, 100, 220, 110};
  out = rig.runner->redraw(1.0f / 60.0f);
  ASSERT_EQ(out.state, FrameOutcome::kCpuFrame);
  const std::vector<DamageRect> both = drawn(out);
  // The two places may come as separate rectangles or joined in one, so the test asks whether some
  // rectangle contains each.
  const auto covers = [&](const DamageRect& r) {
    return std::any_of(both.begin(), both.end(), [&](const DamageRect& d) {
      return d.x0 <= r.x0 && d.y0 <= r.y0 && d.x1 >= r.x1 && d.y1 >= r.y1;
    });
  };
  EXPECT_TRUE(covers({10, 20, 40, 31}));
  EXPECT_TRUE(covers({200, 100, 220, 110}));
  overlay.reset();
  out = rig.runner->redraw(1.0f / 60.0f);
  ASSERT_EQ(out.state, FrameOutcome::kCpuFrame);
  EXPECT_EQ(drawn(out), (std::vector<DamageRect>{{200, 100, 220, 110}}));
  out = rig.runner->redraw(1.0f / 60.0f);
  EXPECT_EQ(out.state, FrameOutcome::kNothing);
}

TEST(RunnerFrame, FramesCollectAssetLoadsAndRequestsForFramesLastOneFrame) {
  vesk_testing::TempDir dir;
  {
    // The inner scope closes the file before the app starts to load it.
    auto f = oslayer::file::File::open(dir / "a.txt", oslayer::file::OpenMode::CreateNew);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::vector<std::uint8_t>{'h', 'i'}));
  }
  WindowOptions o = sized(320, 200);
  o.software_rendering = true;
  Rig rig(std::move(o));
  rig.attach();
  const auto path = dir / "a.txt";
  rig.app->frame_script = [&](welmo::frame::FrameEnv& env) {
    // The script runs on every frame; the entry under 7 keeps it from starting the load twice.
    if (env.assets.data.contains(7)) return;
    welmo::assets::AssetEntry<welmo::assets::ReadyData> e;
    e.source = path;
    auto h = env.assets.start_data_load(env.tasks, env.wake, path);
    ASSERT_TRUE(h);
    // The handle ties the entry to its task, so that a later frame can put the finished bytes into
    // it.
    e.task = *h;
    env.assets.data[7] = std::move(e);
  };
  (void)rig.runner->redraw(1.0f / 60.0f);
  // The load takes real time, so the limit uses the steady clock and not the Rig's clock, which
  // stands still here.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rig.runner->assets().pending() && std::chrono::steady_clock::now() < give_up) {
    (void)rig.runner->redraw(1.0f / 60.0f);
  }
  // Null unless the entry has become ready, so the check also covers a wait that ran out.
  const auto* ready = std::get_if<welmo::assets::ReadyData>(&rig.runner->assets().data[7].state);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->bytes->size(), 2u);
  EXPECT_EQ(rig.runner->frame_stats().asset_bytes, 2u);

  // An application's request for another frame holds for that frame only.
  rig.app->frame_script = [](welmo::frame::FrameEnv& env) { env.request_frame = true; };
  (void)rig.runner->redraw(1.0f / 60.0f);
  EXPECT_TRUE(rig.runner->wants_animation_frame());
  rig.app->frame_script = nullptr;
  (void)rig.runner->redraw(1.0f / 60.0f);
  EXPECT_FALSE(rig.runner->wants_animation_frame());
}

}  // namespace frame_test
