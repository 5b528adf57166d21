// The runner's window life cycle, placement and UI-memory persistence, and
// its logs, driven through the handler table with a fake application, a
// scripted GPU back end and a hand-moved clock.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "oslayer/fault.hpp"
#include "runner_fakes.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo/runner.hpp"
#include "welmo-text/atlas.hpp"

namespace runner_test {

using welmo::runner::Runner;
using welmo::runner::SystemEvent;
using welmo::run_options::WindowOptions;
using welmo_hal::backend::BackendError;
using welmo_hal::backend::SurfaceHandle;
using welmo_test::AppLog;
using welmo_test::BackendScript;
using welmo_test::FakeApp;
using welmo_test::FakeBackend;
using welmo_test::ManualClock;

// The fake back end and its factory ignore the surface they are given, so these numbers need not
// name a real window.
constexpr SurfaceHandle kWindow{SurfaceHandle::kWindow, 0x10, 0x20};
constexpr SurfaceHandle kHeadless{SurfaceHandle::kNone, 0, 0};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// `runner` is declared last and so destroyed first, while the script and the clock its closures
// point into still exist. For the same reason a Rig must stay where it was built.
struct Rig {
  std::shared_ptr<AppLog> app = std::make_shared<AppLog>();
  BackendScript gpu;
  ManualClock clock;
  std::unique_ptr<Runner> runner;

  explicit Rig(WindowOptions options = {}) {
    // The runner owns the FakeApp, while the log behind it is shared and remains readable after
    // the runner is gone.
    runner = Runner::make(std::make_unique<FakeApp>(app), std::move(options), {gpu.factory(), clock.clock(), {}});
  }
  void attach(std::uint32_t w, std::uint32_t h, float scale, SurfaceHandle surface = kWindow) {
    runner->on_window_attached(surface, w, h, scale, 0x10, welmo_platform::make_window_alive());
  }
};

WindowOptions software() {
  WindowOptions o;
  o.software_rendering = true;
  return o;
}

// A scale is clamped to the range 0.5 to 8. NaN, zero and negative scales are not clamped but
// ignored: the last valid scale stays, or 1 if there was none. A zero dimension becomes 1.
TEST(RunnerAttach, SizeAndScaleTable) {
  struct Case {
    std::uint32_t w, h;
    float first_scale;
    float scale;  // of the second attach
    std::uint32_t want_w, want_h;
    float want_scale;
  };
  const Case cases[] = {
      {0, 0, 1.0f, 1.0f, 1, 1, 1.0f},    {800, 600, 1.0f, 20.0f, 800, 600, 8.0f},
      {800, 600, 1.0f, 0.25f, 800, 600, 0.5f}, {800, 600, 2.0f, kNaN, 800, 600, 2.0f},
      {800, 600, 2.0f, 0.0f, 800, 600, 2.0f}, {800, 600, 2.0f, -1.0f, 800, 600, 2.0f},
      {800, 600, kNaN, kNaN, 800, 600, 1.0f},  // no valid scale yet: 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " scale " << c.scale);
    Rig rig(software());
    // Sets the scale that an invalid second one must leave in place.
    rig.attach(100, 100, c.first_scale);
    rig.attach(c.w, c.h, c.scale);
    EXPECT_EQ(rig.runner->physical_size(), (std::array<std::uint32_t, 2>{c.want_w, c.want_h}));
    EXPECT_FLOAT_EQ(rig.runner->scale(), c.want_scale);
    const auto& ctx = rig.runner->context();
    EXPECT_FLOAT_EQ(ctx.scale, c.want_scale);
    // The viewport is in logical units: 800 pixels at scale 8 are 100 wide, with 1 as the least
    // width.
    EXPECT_FLOAT_EQ(ctx.viewport[0], std::max(1.0f, static_cast<float>(c.want_w) / c.want_scale));
    // One start over two attaches.
    EXPECT_EQ(rig.app->starts, 1u) << "a second attach starts the application again";
  }
}

TEST(RunnerAttach, DeferredAndImmediateGpuCreation) {
  {
    WindowOptions o;
    o.defer_gpu_init = false;
    Rig rig(o);
    rig.attach(640, 480, 1.0f);
    EXPECT_EQ(rig.gpu.calls, 1u);
    EXPECT_NE(rig.runner->backend(), nullptr);
    EXPECT_FALSE(rig.runner->gpu_retry_pending());
  }
  {
    Rig rig;  // deferred by default: the first frame is drawn in software
    rig.attach(640, 480, 1.0f);
    EXPECT_EQ(rig.gpu.calls, 0u);
    EXPECT_EQ(rig.runner->backend(), nullptr);
    // Deferral shows as a pending retry: attach made no creation call but left the request for a
    // later ensure_gpu_backend. The headless case below leaves no such request.
    EXPECT_TRUE(rig.runner->gpu_retry_pending());
  }
  {
    Rig rig;  // no surface: nothing to create
    rig.attach(640, 480, 1.0f, kHeadless);
    EXPECT_EQ(rig.gpu.calls, 0u);
    EXPECT_FALSE(rig.runner->gpu_retry_pending());
  }
}

// Only a lost device arms the retry, since that can pass. A missing adapter or native back end is
// taken as final and leaves nothing pending.
TEST(RunnerAttach, FailedCreationIsLoggedAndRetriedOnlyAfterDeviceLoss) {
  struct Case {
    BackendError error;
    bool retry;
  };
  const Case cases[] = {{BackendError::device_lost(), true},
                        {BackendError::init_failed("no adapter"), false},
                        {BackendError::no_native_backend(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.text());
    WindowOptions o;
    o.defer_gpu_init = false;
    Rig rig(o);
    // The factory reads the queue when attach calls it, so the answer can be queued after the Rig
    // exists.
    rig.gpu.answers.push_back(c.error);
    rig.attach(320, 200, 1.0f);
    EXPECT_EQ(rig.runner->backend(), nullptr);
    EXPECT_EQ(rig.runner->gpu_retry_pending(), c.retry);
    ASSERT_EQ(rig.runner->gpu_log().lines.size(), 1u);
    // The log line adds the frame number, the operation and the size; the application's notice
    // carries the bare error text.
    EXPECT_EQ(rig.runner->gpu_log().lines[0], "frame 0: init " + c.error.text() + " (320x200)");
    ASSERT_EQ(rig.app->gpu_notices.size(), 1u);
    EXPECT_EQ(rig.app->gpu_notices[0], std::make_pair(c.error.text(), true));
  }
}

TEST(RunnerAttach, DeviceLossCountdownDoublesUpTo120) {
  WindowOptions o;
  o.defer_gpu_init = false;
  Rig rig(o);
  // One loss is used up by attach and eight by the loop, so ten entries are enough for every
  // attempt to fail.
  for (int i = 0; i < 10; ++i) rig.gpu.answers.push_back(BackendError::device_lost());
  rig.attach(320, 200, 1.0f);
  std::vector<std::uint32_t> countdowns{rig.runner->gpu_retry_countdown()};
  // While the countdown is above zero, ensure_gpu_backend only lowers it; the call made at zero is
  // the real attempt. Each further loss doubles the wait, 1, 2, 4 up to 64, and the next step of
  // 128 is cut to 120.
  for (int attempt = 0; attempt < 8; ++attempt) {
    while (rig.runner->gpu_retry_countdown() > 0) rig.runner->ensure_gpu_backend();
    rig.runner->ensure_gpu_backend();
    countdowns.push_back(rig.runner->gpu_retry_countdown());
  }
  EXPECT_EQ(countdowns, (std::vector<std::uint32_t>{1, 2, 4, 8, 16, 32, 64, 120, 120}));
}

TEST(RunnerResize, UnchangedSizeAndTinyScaleChangeDoNothing) {
  WindowOptions o;
  o.defer_gpu_init = false;
  Rig rig(o);
  rig.attach(800, 600, 1.5f);
  auto& ctx = rig.runner->context();
  // Both flags are cleared first, so whatever they show afterwards comes from on_resize and not
  // from the attach.
  ctx.repaint_requested = 0;
  ctx.damage.force_full = false;
  // A scale difference of 0.00005 counts as no change, so the stored scale stays at exactly 1.5.
  rig.runner->on_resize(800, 600, 1.50005f);
  EXPECT_FLOAT_EQ(rig.runner->scale(), 1.5f);
  EXPECT_EQ(ctx.repaint_requested, 0);
  EXPECT_FALSE(ctx.damage.force_full);
  EXPECT_TRUE(rig.gpu.log->resizes.empty()) << "the back end was created at this size";

  // Physical height 0 becomes 1. At scale 2 the logical size would be 500 by 0.5, and the height
  // is raised to 1.
  rig.runner->on_resize(1000, 0, 2.0f);
  EXPECT_EQ(rig.runner->physical_size(), (std::array<std::uint32_t, 2>{1000, 1}));
  EXPECT_FLOAT_EQ(ctx.viewport[0], 500.0f);
  EXPECT_FLOAT_EQ(ctx.viewport[1], 1.0f);
  EXPECT_EQ(ctx.repaint_requested, 1);
  EXPECT_TRUE(ctx.damage.force_full);
}

TEST(RunnerResize, DeviceLossDropsTheBackEndAndLogs) {
  WindowOptions o;
  o.defer_gpu_init = false;
  Rig rig(o);
  rig.attach(800, 600, 1.0f);
  ASSERT_NE(rig.runner->backend(), nullptr);
  // Queued after the attach, so the answer is taken by the resize below.
  rig.gpu.log->resize_results.push_back(std::unexpected(BackendError::device_lost()));
  rig.runner->on_resize(1024, 768, 1.0f);
  EXPECT_EQ(rig.runner->backend(), nullptr);
  // The runner lets go of the lost back end at once and leaves a creation pending in its place.
  EXPECT_TRUE(rig.runner->gpu_retry_pending());
  ASSERT_EQ(rig.runner->gpu_log().lines.size(), 1u);
  EXPECT_EQ(rig.runner->gpu_log().lines[0], "frame 0: resize DeviceLost (1024x768)");
}

// The logical size is what stays fixed: 800 by 600 at scale 1 becomes 1600 by 1200 at scale 2.
TEST(RunnerScale, ScaleChangeResizesFromTheLogicalSizeAndArmsTheRetry) {
  Rig rig;
  rig.attach(800, 600, 1.0f);
  rig.runner->on_scale_changed(2.0f);
  EXPECT_EQ(rig.runner->physical_size(), (std::array<std::uint32_t, 2>{1600, 1200}));
  EXPECT_TRUE(rig.runner->gpu_retry_pending());
  // A countdown of 0 means the next ensure_gpu_backend tries at once, without the wait that
  // follows a device loss.
  EXPECT_EQ(rig.runner->gpu_retry_countdown(), 0u);
  ASSERT_FALSE(rig.app->events.empty());
  EXPECT_EQ(rig.app->events.back().kind, SystemEvent::kScaleChanged);
}

TEST(RunnerSettings, SystemThemeAndHighContrast) {
  using welmo_theme::tokens::ThemeVariant;
  WindowOptions o;
  o.follow_system_theme = true;
  Rig rig(o);
  // Without a surface there is no transition, so the token checks can follow each change directly.
  rig.attach(400, 300, 1.0f, kHeadless);
  rig.runner->on_theme_changed(false);
  EXPECT_EQ(rig.runner->theme_variant(), ThemeVariant::Light);
  EXPECT_EQ(rig.runner->tokens().variant, ThemeVariant::Light) << "headless changes land at once";

  // Cleared so that the full repaint checked below can only come from the high-contrast switch.
  rig.runner->context().damage.force_full = false;
  rig.runner->set_high_contrast(true, true);
  EXPECT_EQ(rig.runner->theme_variant(), ThemeVariant::HighContrast);
  // The second argument of set_high_contrast arrives in the tokens as reduced motion.
  EXPECT_TRUE(rig.runner->tokens().reduced_motion);
  EXPECT_TRUE(rig.runner->context().damage.force_full);

  // While high contrast is on, the system's dark or light setting changes nothing.
  const welmo_theme::tokens::ThemeTokens before = rig.runner->tokens();
  // Both settings are sent, so neither can pass just by agreeing with the current state.
  rig.runner->on_theme_changed(true);
  rig.runner->on_theme_changed(false);
  EXPECT_EQ(rig.runner->theme_variant(), ThemeVariant::HighContrast);
  EXPECT_EQ(rig.runner->tokens().variant, before.variant);
  EXPECT_EQ(rig.runner->tokens().bg_canvas, before.bg_canvas);

  // Turning it off keeps the variant; the system's animation setting is
  // kept by every later theme switch.
  rig.runner->set_high_contrast(false, true);
  EXPECT_EQ(rig.runner->theme_variant(), ThemeVariant::HighContrast);
  rig.runner->apply_theme_mode(ThemeVariant::Dark, false);
  EXPECT_FALSE(rig.runner->theme().running());
  // The Dark theme is applied afterwards and still carries the reduced motion set earlier.
  EXPECT_TRUE(rig.runner->tokens().reduced_motion);
}

TEST(RunnerSettings, ThemeChangeOnAWindowIsATransition) {
  WindowOptions o;
  o.follow_system_theme = true;
  Rig rig(o);
  rig.attach(400, 300, 1.0f);
  rig.runner->on_theme_changed(false);
  // On a window the change runs over time, so the test looks at the transition's target and not at
  // the current tokens.
  EXPECT_TRUE(rig.runner->theme().running());
  EXPECT_EQ(rig.runner->theme().target().variant, welmo_theme::tokens::ThemeVariant::Light);
}

TEST(RunnerSettings, PowerMemoryAndSuspendNotifyTheApplication) {
  Rig rig(software());
  rig.attach(400, 300, 1.0f);
  // Drops the events caused by the attach, so the list below can be compared as a whole, in order.
  rig.app->events.clear();
  rig.runner->on_low_power(true);
  rig.runner->on_memory_pressure();
  rig.runner->suspend();
  rig.runner->set_display_info(60.0f, 1, 1.0f);
  // Fields not named here keep their defaults and take part in the comparison, so an event with an
  // unexpected flag would fail too.
  const std::vector<SystemEvent> want = {{.kind = SystemEvent::kLowPower, .flag = 1},
                                         {.kind = SystemEvent::kLowMemory},
                                         {.kind = SystemEvent::kSuspended},
                                         {.kind = SystemEvent::kDisplayChanged, .flag = 1}};
  EXPECT_EQ(rig.app->events, want);
  EXPECT_TRUE(rig.runner->low_power());
}

TEST(RunnerLogs, FailureLogKeepsTheLast32AndCountsAll) {
  Rig rig;
  std::uint64_t count = 0;
  // The 33rd entry pushes out the first, leaving "failure 2" to "failure 33". The returned count
  // goes on past the limit, and the application hears of all 33.
  for (int i = 1; i <= 33; ++i) count = rig.runner->record_failure("failure " + std::to_string(i));
  EXPECT_EQ(count, 33u);
  const auto& log = rig.runner->failure_log();
  ASSERT_EQ(log.entries.size(), 32u);
  EXPECT_EQ(log.entries.front().message, "failure 2");
  EXPECT_EQ(log.entries.back().message, "failure 33");
  EXPECT_EQ(rig.app->failures.size(), 33u);

  for (int i = 1; i <= 17; ++i) rig.runner->log_gpu_event("line " + std::to_string(i));
  ASSERT_EQ(rig.runner->gpu_log().lines.size(), 16u);
  EXPECT_EQ(rig.runner->gpu_log().lines.front(), "line 2");
}

// A second attach on an ordinary window resizes the existing back end, and an adoptable surface is
// handed to it instead. An ordinary resize error keeps the back end; a lost device or a failed
// adoption replaces it.
TEST(RunnerAttach, LaterAttachWithABackEnd) {
  struct Case {
    const char* name;
    SurfaceHandle surface;
    std::optional<BackendError> resize_error;
    std::optional<BackendError> adopt_error;
    bool kept;  // the first back end is still there
    // Factory calls in total, including the one made by the first attach.
    std::uint32_t creations;
    bool retry;
  };
  const SurfaceHandle adoptable{SurfaceHandle::kAdoptable, 1, 2};
  const Case cases[] = {
      {"resized", kWindow, std::nullopt, std::nullopt, true, 1, false},
      {"resize fails", kWindow, BackendError::init_failed("busy"), std::nullopt, true, 1, false},
      // Without deferral the lost back end is created again at once.
      {"device lost on resize", kWindow, BackendError::device_lost(), std::nullopt, false, 2, false},
      {"adopted", adoptable, std::nullopt, std::nullopt, true, 1, false},
      {"adoption fails: created anew", adoptable, std::nullopt, BackendError::init_failed("x"), false, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowOptions o;
    o.defer_gpu_init = false;
    Rig rig(o);
    rig.attach(640, 480, 1.0f);
    // Reads the serial from the current back end. With no back end the cast gives null and the
    // result is 0, which no FakeBackend uses.
    const auto serial = [&]() -> std::uint32_t {
      const auto* fake = dynamic_cast<const FakeBackend*>(rig.runner->backend());
      return fake ? fake->serial() : 0;
    };
    const std::uint32_t first = serial();
    ASSERT_NE(first, 0u);
    // Scripted after the first attach, so the errors are met by the second one.
    if (c.resize_error) rig.gpu.log->resize_results.push_back(std::unexpected(*c.resize_error));
    if (c.adopt_error) rig.gpu.log->attach_results.push_back(std::unexpected(*c.adopt_error));
    rig.attach(800, 600, 1.0f, c.surface);
    // Compares serials and not pointers, because a new back end could be placed at the freed
    // address of the old one.
    EXPECT_EQ(serial() == first, c.kept);
    EXPECT_EQ(rig.gpu.calls, c.creations);
    EXPECT_EQ(rig.runner->gpu_retry_pending(), c.retry);
    EXPECT_EQ(rig.app->starts, 1u);
    // A row sets at most one of the two errors, so this is the one the application must have been
    // told about.
    const std::optional<BackendError> error = c.resize_error ? c.resize_error : c.adopt_error;
    ASSERT_EQ(rig.app->gpu_notices.size(), error ? 1u : 0u);
    if (error) {
      EXPECT_EQ(rig.app->gpu_notices[0], std::make_pair(error->text(), true));
    }
  }
  // With deferral a lost back end waits for the next frame.
  Rig rig;
  rig.attach(640, 480, 1.0f);
  // Makes the creation that the deferred attach left pending.
  rig.runner->ensure_gpu_backend();
  ASSERT_NE(rig.runner->backend(), nullptr);
  rig.gpu.log->resize_results.push_back(std::unexpected(BackendError::device_lost()));
  rig.attach(800, 600, 1.0f);
  EXPECT_EQ(rig.runner->backend(), nullptr);
  EXPECT_TRUE(rig.runner->gpu_retry_pending());
  // Still the one creation from before: the second attach dropped the lost back end without
  // calling the factory again.
  EXPECT_EQ(rig.gpu.calls, 1u);
}

// A new surface means textures must be uploaded again, so the glyph atlas and the stored images
// have to be marked dirty even though their contents did not change.
TEST(RunnerAttach, SurfaceRecreatedMarksEverythingForUploadAndResumes) {
  Rig rig(software());
  const std::vector<std::uint8_t> coverage(16, 9);
  ASSERT_TRUE(rig.runner->text_system().atlas().insert_mask(1, 4, 4, coverage));
  const std::vector<std::uint8_t> rgba(4 * 4 * 4, 1);
  ASSERT_TRUE(rig.runner->images().insert_rgba8(4, 4, rgba).ok);
  // Inserting already marked the glyph and the image. Both marks are cleared here and by the take
  // below, so any found later come from the recreation.
  rig.runner->text_system().atlas().dirty(welmo_text::atlas::PlaneKind::Mask).clear();
  std::vector<welmo_text::image_store::TextureRects> rects;
  std::vector<std::uint32_t> ids;
  rig.runner->images().take_dirty_rects(rects, ids);

  rig.runner->on_surface_recreated(kWindow, 300, 200, 1.0f, 0x10, nullptr);
  EXPECT_FALSE(rig.runner->text_system().atlas().mask().dirty.empty());
  rig.runner->images().take_dirty_rects(rects, ids);
  // One image was inserted, so one entry is expected, and it must name an area to upload.
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_FALSE(rects[0].rects.empty());
  ASSERT_FALSE(rig.app->events.empty());
  EXPECT_EQ(rig.app->events.back().kind, SystemEvent::kResumed);
  EXPECT_EQ(rig.runner->physical_size(), (std::array<std::uint32_t, 2>{300, 200}));
}

TEST(RunnerDisplay, HdrModeIsSentOnlyWhenItChanges) {
  WindowOptions o;
  o.defer_gpu_init = false;
  Rig rig(o);
  // Must be set before the attach, because a FakeBackend takes its HDR mode when it is created.
  rig.gpu.hdr = 2;
  rig.attach(640, 480, 1.0f);
  ASSERT_EQ(rig.gpu.log->colour_modes, (std::vector<std::uint8_t>{0}));  // SDR display at creation
  rig.runner->set_display_info(60.0f, 1, 4.0f);
  // The same display again, which must not send the mode a second time.
  rig.runner->set_display_info(60.0f, 1, 4.0f);
  rig.runner->set_display_info(60.0f, 0, 1.0f);
  // 0 at creation, 2 when the display turns HDR on, and 0 when it turns off; the repeated call in
  // between leaves no entry.
  EXPECT_EQ(rig.gpu.log->colour_modes, (std::vector<std::uint8_t>{0, 2, 0}));
}

TEST(RunnerRendering, SoftwareRenderingSwitch) {
  WindowOptions o;
  o.defer_gpu_init = false;
  Rig rig(o);
  rig.gpu.hdr = 1;
  rig.attach(320, 240, 1.0f);
  // Puts the back end in mode 1, so there is a mode to leave and to come back to.
  rig.runner->set_display_info(60.0f, 1, 1.0f);
  rig.runner->set_software_rendering(true);
  EXPECT_TRUE(rig.runner->has_cpu_renderer());
  EXPECT_NE(rig.runner->backend(), nullptr) << "the back end is kept";
  EXPECT_FALSE(rig.runner->gpu_retry_pending());
  // The kept back end is set to mode 0 while the CPU renderer draws.
  EXPECT_EQ(rig.gpu.log->colour_modes.back(), 0);
  rig.runner->set_software_rendering(false);
  EXPECT_EQ(rig.gpu.log->colour_modes.back(), 1) << "the HDR mode last sent comes back";
  EXPECT_FALSE(rig.runner->gpu_retry_pending());

  // Memory pressure drops the CPU renderer while the GPU draws.
  rig.runner->on_memory_pressure();
  EXPECT_FALSE(rig.runner->has_cpu_renderer());
}

// The runner's destructor must save the UI memory before it destroys the application. The fake's
// on_destroy runs at that point and notes whether the file is already there.
TEST(RunnerDrop, MemoryIsWrittenBeforeTheApplicationGoes) {
  vesk_testing::TempDir dir;
  const auto path = dir / "ui.ini";
  auto rig = std::make_unique<Rig>([&] {
    WindowOptions o = software();
    o.memory_path = path;
    o.placement_key = "main";
    return o;
  }());
  // Puts something in the memory, so there is a change to write.
  rig->runner->save_window_placement(1, 2, 300, 300, 0);
  bool written_first = false;
  rig->app->on_destroy = [&] { written_first = std::filesystem::exists(path); };
  // Destroys the runner alone; the log and its callback stay alive in the Rig.
  rig->runner.reset();
  EXPECT_TRUE(written_first);
}

// ---- placement and the UI memory ----

WindowOptions with_memory(const std::filesystem::path& path, std::uint64_t flush_ms = 250) {
  WindowOptions o = software();
  o.memory_path = path;
  // The placement is stored in the memory section named by this key, which is why the tests read
  // and write "main".
  o.placement_key = "main";
  o.memory_flush_ms = flush_ms;
  return o;
}

// Stored bounds are used when width and height are both at least 64; 63 in either rejects position
// and size together. The maximized flag is read separately.
TEST(RunnerPlacement, RestoreRulesAtStart) {
  struct Case {
    std::array<float, 4> bounds;
    // nullopt leaves the flag out of the stored file.
    std::optional<bool> maximized;
    bool used;
  };
  const Case cases[] = {
      {{10, 20, 63, 400}, std::nullopt, false},
      {{10, 20, 400, 63}, std::nullopt, false},
      {{10, 20, 64, 64}, true, true},
      {{-30.6f, 4.4f, 1024.5f, 700.2f}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bounds[2] << "x" << c.bounds[3]);
    vesk_testing::TempDir dir;
    welmo_core::ui_memory::MemoryStore store;
    store.set_rect("main", "bounds", c.bounds);
    if (c.maximized) store.set_bool("main", "maximized", *c.maximized);
    ASSERT_TRUE(store.save(dir / "ui.ini"));

    WindowOptions o = with_memory(dir / "ui.ini");
    // Set to the opposite of the stored flag, so the later comparison can only hold if the stored
    // one wins.
    o.maximized = !c.maximized.value_or(true);
    Rig rig(o);
    const WindowOptions& got = rig.runner->options();
    if (c.used) {
      ASSERT_TRUE(got.position.has_value());
      // Values are rounded to the nearest whole number, halves away from zero: x -30.6 becomes -31
      // and width 1024.5 becomes 1025.
      EXPECT_EQ(got.position->x, static_cast<std::int32_t>(std::lround(c.bounds[0])));
      EXPECT_EQ(got.position->y, static_cast<std::int32_t>(std::lround(c.bounds[1])));
      EXPECT_EQ(got.inner_size.width, static_cast<std::uint32_t>(std::lround(c.bounds[2])));
      EXPECT_EQ(got.inner_size.height, static_cast<std::uint32_t>(std::lround(c.bounds[3])));
    } else {
      EXPECT_FALSE(got.position.has_value());
      // Rejected bounds leave the default size in place.
      EXPECT_EQ(got.inner_size.width, WindowOptions{}.inner_size.width);
    }
    if (c.maximized) {
      EXPECT_EQ(got.maximized, *c.maximized);
    }
    EXPECT_EQ(rig.runner->maximized(), got.maximized);
  }
}

TEST(RunnerPlacement, UnreadableMemoryStartsEmpty) {
  vesk_testing::TempDir dir;
  // Combines a line without a key, bytes that are not UTF-8 and a section header that is never
  // closed.
  vesk_testing::write_file(dir / "ui.ini", "not an ini file \xff\xfe\n[unclosed");
  Rig rig(with_memory(dir / "ui.ini"));
  EXPECT_TRUE(rig.runner->context().memory.sections.empty());
  EXPECT_EQ(rig.runner->options().inner_size.width, WindowOptions{}.inner_size.width);
}

TEST(RunnerPlacement, SavedPlacementIsReadBackByTheNextRunner) {
  vesk_testing::TempDir dir;
  {
    // The inner block ends the first runner, and with it writes the file, before the second one
    // reads it.
    Rig rig(with_memory(dir / "ui.ini"));
    rig.attach(1600, 1000, 2.0f);
    // At scale 2 the size is saved in logical units, 1600 by 1000 becoming 800 by 500, while the
    // position is kept as given.
    rig.runner->save_window_placement(-40, 25, 1600, 1000, 0);
  }  // the drop writes the memory
  Rig next(with_memory(dir / "ui.ini"));
  const WindowOptions& o = next.runner->options();
  ASSERT_TRUE(o.position.has_value());
  EXPECT_EQ(o.position->x, -40);
  EXPECT_EQ(o.position->y, 25);
  EXPECT_EQ(o.inner_size.width, 800u);  // logical
  EXPECT_EQ(o.inner_size.height, 500u);
  EXPECT_FALSE(o.maximized);
}

TEST(RunnerPlacement, SavingWhileMaximisedWritesOnlyMaximized) {
  vesk_testing::TempDir dir;
  Rig rig(with_memory(dir / "ui.ini"));
  // Saves normal bounds first, so there is something that the maximised save could overwrite.
  rig.runner->save_window_placement(5, 6, 700, 500, 0);
  const auto bounds = rig.runner->context().memory.get_rect("main", "bounds");
  rig.runner->save_window_placement(0, 0, 1920, 1080, 1);
  const auto& memory = rig.runner->context().memory;
  EXPECT_EQ(memory.get_bool("main", "maximized"), true);
  // The bounds of the normal window must survive, or leaving the maximised state after a restart
  // would give a window of screen size. The runner's own placement does follow the maximised size.
  EXPECT_EQ(memory.get_rect("main", "bounds"), bounds);
  EXPECT_EQ(rig.runner->placement().width, 1920u);
}

// The interval runs from the runner's start, and a flush inside it writes nothing but keeps the
// change for later. At 100 + 150 = 250 ms the write is due and carries both values.
TEST(RunnerMemoryFlush, ChangesWithinTheIntervalMakeOneWrite) {
  vesk_testing::TempDir dir;
  const auto path = dir / "ui.ini";
  Rig rig(with_memory(path, 250));
  auto& memory = rig.runner->context().memory;
  memory.set_bool("a", "x", true);
  rig.runner->flush_ui_memory(false);
  rig.clock.advance_ms(100);
  memory.set_bool("a", "y", true);
  rig.runner->flush_ui_memory(false);
  EXPECT_FALSE(std::filesystem::exists(path)) << "less than 250 ms since start";

  rig.clock.advance_ms(150);
  // The counter is shared by the whole process, so only its difference says anything about this
  // test.
  const std::uint64_t before = welmo_core::ui_memory::detail::peek_save_counter();
  rig.runner->flush_ui_memory(false);
  rig.clock.advance_ms(300);
  // The interval has passed again, but an unchanged memory causes no write.
  rig.runner->flush_ui_memory(false);  // nothing changed since
  EXPECT_EQ(welmo_core::ui_memory::detail::peek_save_counter() - before, 1u);
  auto read = welmo_core::ui_memory::read_store_ini(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->get_bool("a", "x"), true);
  EXPECT_EQ(read->get_bool("a", "y"), true);
}

TEST(RunnerMemoryFlush, InteractionDefersTheWriteButForcedWritesGoThrough) {
  vesk_testing::TempDir dir;
  const auto path = dir / "ui.ini";
  // With an interval of 0 time never holds a write back, so the missing file below is due to the
  // interaction alone.
  Rig rig(with_memory(path, 0));
  rig.runner->context().memory.set_bool("a", "x", true);
  rig.runner->context().interaction_in_progress = 1;
  rig.runner->flush_ui_memory(false);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The forced flush ignores the interaction, so the change is not lost if the program has to
  // write now.
  rig.runner->flush_memory();
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(RunnerMemoryFlush, FailedWritesBackOffAndKeepTheOldFile) {
  vesk_testing::TempDir dir;
  const auto path = dir / "ui.ini";
  Rig rig(with_memory(path, 250));
  auto& memory = rig.runner->context().memory;
  memory.set_bool("a", "x", true);
  // Writes a good first version, whose bytes must outlast the failures that follow.
  rig.runner->flush_memory();
  const std::vector<std::uint8_t> old_bytes = vesk_testing::read_bytes(path);
  ASSERT_FALSE(old_bytes.empty());

  memory.set_bool("a", "x", false);
  oslayer::fault::Guard faults;
  // The new file takes the old one's place by a rename, so failing that step leaves the old
  // contents alone. 100 failures are more than this test uses up.
  faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 100));
  rig.clock.advance_ms(1000);
  // Counts write attempts, including those that fail at the rename.
  const auto attempts = [] { return welmo_core::ui_memory::detail::peek_save_counter(); };

  std::uint64_t last = attempts();
  rig.runner->flush_ui_memory(false);  // fails: back-off 500
  EXPECT_EQ(attempts() - last, 1u);
  // The wait doubles after each failure, from 500 to 16000 ms, and the next step of 32000 is cut
  // to 30000.
  const std::uint64_t want[] = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (std::uint64_t backoff : want) {
    SCOPED_TRACE(backoff);
    last = attempts();
    // One millisecond short of the wait, where no attempt may happen; the single millisecond added
    // below must then bring exactly one.
    rig.clock.advance_ms(static_cast<std::int64_t>(backoff) - 1);
    rig.runner->flush_ui_memory(false);
    EXPECT_EQ(attempts(), last) << "retried before the back-off";
    rig.clock.advance_ms(1);
    rig.runner->flush_ui_memory(false);
    EXPECT_EQ(attempts() - last, 1u);
  }
  EXPECT_EQ(vesk_testing::read_bytes(path), old_bytes);

  // An empty script lets renames succeed again.
  faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script());
  // The last failure set a wait of 30000 ms, so this is the earliest moment for another attempt.
  // The change made before the failures must still be pending and reach the file.
  rig.clock.advance_ms(30000);
  rig.runner->flush_ui_memory(false);
  auto read = welmo_core::ui_memory::read_store_ini(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->get_bool("a", "x"), false);
}

}  // namespace runner_test
