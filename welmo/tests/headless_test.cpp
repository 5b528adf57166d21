// The headless runner against a scripted window handler, and against the
// real runner.
#include "welmo-platform/headless.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runner_fakes.hpp"
#include "welmo-testkit/fake_window_handler.hpp"
#include "welmo/runner.hpp"

namespace headless_test {

using welmo_core::frame_start::PlatformRequest;
using welmo_core::frame_start::WindowCommand;
using welmo_platform::headless::HeadlessReport;
using welmo_platform::headless::run_headless;
using welmo_platform::headless::Step;
using welmo_testkit::fake_window_handler::FakeWindowHandler;
namespace fs = welmo_core::frame_start;

PlatformRequest request(std::uint8_t kind, std::uint8_t arg = 0) { return PlatformRequest::make(kind, arg); }
// Width and height travel in the first two values as logical units; the runner multiplies them by
// the scale, so 101 x 1 at 1.5 reaches the handler as 152 x 2.
PlatformRequest sized(float w, float h) {
  PlatformRequest r = request(fs::kRequestSetInnerSize);
  r.values = {w, h, 0, 0};
  return r;
}
PlatformRequest url(std::string text) {
  PlatformRequest r = request(fs::kRequestOpenUrl);
  r.text = std::move(text);
  return r;
}
// A non-zero close turns the command into a close request for that id; the tests then pass an
// empty title and zero sizes.
WindowCommand command(std::uint64_t id, std::string title, float w = 100, float h = 50, std::uint8_t close = 0) {
  WindowCommand c;
  c.viewport = id;
  c.title = std::move(title);
  c.width = w;
  c.height = h;
  c.close = close;
  return c;
}

// Each empty step stands for one further frame after the opening one, so n steps allow up to n + 1
// frames.
std::vector<Step> empty_steps(std::size_t n) { return std::vector<Step>(n); }

TEST(Headless, StartValuesAndNormalisedWindow) {
  struct Case {
    std::uint32_t w, h;
    float scale;
    std::uint32_t pw, ph;
    float used;
  };
  // Each row gives the asked size and scale, then the physical size and the scale used. A zero
  // side becomes 1, NaN and infinity fall back to scale 1, and 0.1 is raised to 0.25. Halves round
  // up: 50 x 0.25 = 12.5 gives 13, and 101 x 1.5 = 151.5 gives 152.
  const Case cases[] = {
      {0, 0, std::nanf(""), 1, 1, 1.0f},
      {100, 50, 0.1f, 25, 13, 0.25f},
      {101, 1, 1.5f, 152, 2, 1.5f},
      {10, 10, std::numeric_limits<float>::infinity(), 10, 10, 1.0f},
  };
  for (const Case& c : cases) {
    FakeWindowHandler fake;
    const HeadlessReport r = run_headless(c.w, c.h, c.scale, fake, {});
    ASSERT_EQ(fake.attaches.size(), 1u);
    // With no real window there is no surface to hand over, so the handler must accept an attach
    // of kind kNone.
    EXPECT_EQ(fake.attaches[0].surface.kind, welmo_hal::backend::SurfaceHandle::kNone);
    EXPECT_EQ(fake.attaches[0].width, c.pw) << c.w;
    EXPECT_EQ(fake.attaches[0].height, c.ph) << c.h;
    EXPECT_EQ(fake.attaches[0].scale, c.used);
    EXPECT_EQ(r.scale, c.used);
    EXPECT_EQ(r.frames, 1u);  // an empty script draws one frame
    EXPECT_TRUE(r.dark_mode);
    EXPECT_EQ(r.backdrop, 1);
    EXPECT_FALSE(r.always_on_top || r.pointer_lock || r.maximized || r.exit_requested);
    ASSERT_NE(r.a11y, nullptr);
    EXPECT_EQ(r.a11y->root_name, "fake");
  }
  FakeWindowHandler fake;
  (void)run_headless(10, 10, 1.0f, fake, {});
  // Attach, placement, first frame, then the platform's part: in that order.
  EXPECT_EQ(std::vector<std::string>(fake.calls.begin(), fake.calls.begin() + 5),
            (std::vector<std::string>{"on_window_attached", "save_window_placement", "redraw", "after_frame",
                                      "take_window_commands"}));
  // The frame time is a fixed 1/120 second, not a measured one, which is why an exact float
  // comparison holds here.
  EXPECT_EQ(fake.redraw_dts, std::vector<float>{1.0f / 120.0f});
}

// Three ways a run can go: a quit ends it at once, a close asks the handler first, and without
// either the script runs out.
TEST(Headless, QuitAndCloseEndTheRunRefusedClosesAreCounted) {
  {
    FakeWindowHandler fake;
    fake.requests_per_frame = {{request(fs::kRequestQuit)}};
    const HeadlessReport r = run_headless(10, 10, 1.0f, fake, empty_steps(3));
    // The quit comes from the opening frame, so none of the three steps gets a frame.
    EXPECT_EQ(r.frames, 1u);
    EXPECT_TRUE(r.exit_requested);
  }
  {
    FakeWindowHandler fake;
    fake.requests_per_frame = {{request(fs::kRequestClose)}, {request(fs::kRequestClose)}};
    // The answers are used in order. The first close is refused and counted and the run goes on;
    // the second is granted and ends it after frame 2, although five steps would allow six frames.
    fake.close_answers = {false, true};
    const HeadlessReport r = run_headless(10, 10, 1.0f, fake, empty_steps(5));
    EXPECT_EQ(r.refused_closes, 1u);
    EXPECT_TRUE(r.exit_requested);
    EXPECT_EQ(r.frames, 2u);
  }
  {
    FakeWindowHandler fake;
    const HeadlessReport r = run_headless(10, 10, 1.0f, fake, empty_steps(4));
    EXPECT_EQ(r.frames, 5u);
    EXPECT_EQ(fake.count("redraw"), 5u);
  }
}

TEST(Headless, ACountOfEmptyStepsRunsLikeTheListWithoutHoldingIt) {
  {
    FakeWindowHandler fake;
    const HeadlessReport r = run_headless(10, 10, 1.0f, fake, std::uint64_t{4});
    EXPECT_EQ(r.frames, 5u);
    EXPECT_EQ(fake.count("redraw"), 5u);
    // The opening frame is drawn without a step before it, so four steps give four pushes but five
    // redraws.
    EXPECT_EQ(fake.count("push_input_events"), 4u);
  }
  // A count no list could hold ends when the application quits.
  FakeWindowHandler fake;
  // The third entry belongs to frame 3, which makes the quit the end of the run.
  fake.requests_per_frame = {{}, {}, {request(fs::kRequestQuit)}};
  // The count is the largest 64-bit value, so adding one for the opening frame would wrap to zero.
  // The run must also not allocate a list of that length.
  const HeadlessReport r = run_headless(10, 10, 1.0f, fake, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r.frames, 3u);
  EXPECT_TRUE(r.exit_requested);
}

TEST(Headless, RequestsArePlayedAndLogged) {
  FakeWindowHandler fake;
  PlatformRequest title = request(fs::kRequestSetTitle);
  title.text = "Assets";
  PlatformRequest pos = request(fs::kRequestSetOuterPosition);
  // A NaN coordinate is reported as 0, and -12.6 rounds to the nearest integer, -13.
  pos.values = {std::nanf(""), -12.6f, 0, 0};
  // Eleven requests in the first frame and three in the second make the fourteen logged. The ftp
  // URL is logged too, though it is not opened.
  fake.requests_per_frame = {
      {title, sized(101, 1), request(fs::kRequestMaximize), request(fs::kRequestAlwaysOnTop, 1),
       request(fs::kRequestPointerLock, 1), request(fs::kRequestDarkMode, 0), request(fs::kRequestBackdrop, 7),
       request(fs::kRequestBeginDrag), url("https://x"), url("ftp://x"), url("HTTPS://y")},
      {sized(0, 0), pos, request(fs::kRequestRestore)},
  };
  const HeadlessReport r = run_headless(10, 10, 1.5f, fake, empty_steps(1));
  EXPECT_EQ(r.requests.size(), 14u);
  EXPECT_EQ(r.title, "Assets");
  // The scheme is matched without regard to case, while the text is kept as it was written.
  EXPECT_EQ(r.opened_urls, (std::vector<std::string>{"https://x", "HTTPS://y"}));
  EXPECT_TRUE(r.always_on_top);
  EXPECT_TRUE(r.pointer_lock);
  EXPECT_FALSE(r.dark_mode);
  EXPECT_EQ(r.backdrop, 7);
  ASSERT_EQ(fake.resizes.size(), 2u);
  EXPECT_EQ(fake.resizes[0], (std::array<std::uint32_t, 2>{152, 2}));
  EXPECT_EQ(fake.resizes[1], (std::array<std::uint32_t, 2>{2, 2}));  // 0 x 0 gives 1 x 1 logical
  // The report holds logical sizes, whereas the handler's resizes above are physical: the same 1 x
  // 1 is 2 x 2 there at scale 1.5.
  EXPECT_EQ(r.width, 1u);
  EXPECT_EQ(r.height, 1u);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, -13);
  EXPECT_FALSE(r.maximized);
  ASSERT_GE(fake.placements.size(), 3u);
  EXPECT_EQ(fake.placements[2].maximized, 1);  // after the resize, then the maximize
  // The restore is the last request that changes the placement, so the final saved one is no
  // longer maximized.
  EXPECT_EQ(fake.placements.back().maximized, 0);
}

TEST(Headless, WindowCommandsKeepVirtualViewports) {
  FakeWindowHandler fake;
  WindowCommand update = command(7, "Renamed", 20, 10);
  update.parent = 3;
  update.decorated = 1;
  // Id 0 creates no viewport, and a second command for id 7 updates the existing one instead of
  // adding another. All six commands are logged, including those without effect.
  fake.commands_per_frame = {
      {command(0, "nobody"), command(7, "Tools"), command(8, "Other"), command(99, "", 0, 0, 1)},
      {update, command(8, "", 0, 0, 1)},
  };
  fake.viewport_cursor = welmo_platform::CursorIcon{3};
  const HeadlessReport r = run_headless(10, 10, 2.0f, fake, empty_steps(1));
  EXPECT_EQ(r.window_commands.size(), 6u);
  ASSERT_EQ(r.viewports.size(), 1u);
  const auto& v = r.viewports[0];
  EXPECT_EQ(v.id, 7u);
  EXPECT_EQ(v.title, "Renamed");
  EXPECT_EQ(v.parent, 3u);
  // Viewport sizes are reported in physical pixels, unlike the main window's: 20 x 10 at scale 2
  // gives 40 x 20.
  EXPECT_EQ(v.width, 40u);
  EXPECT_EQ(v.height, 20u);
  EXPECT_EQ(v.scale, 2.0f);
  EXPECT_EQ(v.decorations, 1);
  EXPECT_EQ(v.cursor, welmo_platform::CursorIcon{3});
  ASSERT_NE(v.a11y, nullptr);
  EXPECT_EQ(fake.closed_viewports, std::vector<std::uint64_t>{8});  // 99 was unknown: nothing
  // The handler is asked about viewport 8 alone; the close for the unknown 99 never gets as far as
  // the question.
  EXPECT_EQ(fake.count("allow_close_viewport"), 1u);
  // Frame 1 draws 7 and 8, frame 2 only 7; every CPU frame is fetched.
  EXPECT_EQ(fake.viewport_redraws.size(), 3u);
  // Frame 2 applies its commands before drawing, so the closed viewport 8 is already gone from the
  // second round.
  EXPECT_EQ(fake.viewport_frames_taken, (std::vector<std::uint64_t>{7, 8, 7}));
  for (const auto& d : fake.viewport_redraws) EXPECT_EQ(d.surface.kind, welmo_hal::backend::SurfaceHandle::kNone);
}

TEST(Headless, ARefusedViewportCloseKeepsTheViewport) {
  FakeWindowHandler fake;
  // The answer false must leave the viewport in the report and keep the handler from being told
  // that it closed.
  fake.viewport_close_answer = false;
  fake.commands_per_frame = {{command(5, "Panel")}, {command(5, "", 0, 0, 1)}};
  const HeadlessReport r = run_headless(10, 10, 1.0f, fake, empty_steps(1));
  ASSERT_EQ(r.viewports.size(), 1u);
  EXPECT_TRUE(fake.closed_viewports.empty());
}

TEST(Headless, ScriptedEventsReachTheWindowOrTheirViewport) {
  FakeWindowHandler fake;
  const welmo_core::input::InputEvent focus = welmo_core::input::event::FocusGained{};
  const welmo_core::input::InputEvent lost = welmo_core::input::event::FocusLost{};
  // An event wrapped for viewport 4 goes to that viewport, while one wrapped for viewport 0 goes
  // to the main window. The main window therefore gets two events in script order, focus gained
  // and then focus lost.
  std::vector<Step> steps = {{focus, welmo_core::input::for_viewport(4, lost), welmo_core::input::for_viewport(0, lost)}, {}};
  const HeadlessReport r = run_headless(10, 10, 1.0f, fake, steps);
  EXPECT_EQ(r.frames, 3u);
  ASSERT_EQ(fake.pushed.size(), 2u);
  ASSERT_EQ(fake.pushed[0].size(), 2u);
  EXPECT_EQ(fake.pushed[0][0].index(), welmo_core::input::kTag<welmo_core::input::event::FocusGained>);
  EXPECT_EQ(fake.pushed[0][1].index(), welmo_core::input::kTag<welmo_core::input::event::FocusLost>);
  // An empty step still pushes its batch, so the handler sees one push per step.
  EXPECT_TRUE(fake.pushed[1].empty());
  ASSERT_EQ(fake.pushed_to_viewport.size(), 1u);
  EXPECT_EQ(fake.pushed_to_viewport[0].first, 4u);
  ASSERT_EQ(fake.pushed_to_viewport[0].second.size(), 1u);
}

TEST(Headless, UrlChecksThroughTheHeadlessLayer) {
  const std::pair<std::string, bool> cases[] = {
      {"http://x", true},  {"MAILTO:a", true}, {"https:/x", false}, {"https://", false},
      {"mailto:", false},  {"a\tb", false},    {" http://x", false}, {"https://x\xC3", false},
  };
  FakeWindowHandler fake;
  // All texts go into a single frame because an empty script draws just one.
  std::vector<PlatformRequest> frame;
  for (const auto& [text, _] : cases) frame.push_back(url(text));
  fake.requests_per_frame = {frame};
  const HeadlessReport r = run_headless(10, 10, 1.0f, fake, {});
  std::vector<std::string> expected;
  for (const auto& [text, opens] : cases)
    if (opens) expected.push_back(text);
  // Comparing whole lists checks the order of opening as well as which texts were refused.
  EXPECT_EQ(r.opened_urls, expected);
}

// The same run against the real runner: a frame that asks to quit, sizes and
// titles, reported as the platform saw them.
TEST(HeadlessRunner, RealRunnerRequestsAndQuit) {
  auto app = std::make_shared<welmo_test::AppLog>();
  // The script is stored inside the log it reads, so it captures a raw pointer; a shared one would
  // make the log own itself and never be freed. The local app keeps the log alive during the run.
  app->frame_script = [log = app.get()](welmo::frame::FrameEnv& env) {
    if (log->frames == 1) {
      PlatformRequest t = PlatformRequest::make(fs::kRequestSetTitle);
      t.text = "Headless";
      env.ctx.platform_requests.push_back(t);
      env.ctx.platform_requests.push_back(sized(101, 1));
    }
    // Quitting in frame 3 ends the run early, since ten steps would allow eleven frames.
    if (log->frames == 3) env.ctx.platform_requests.push_back(PlatformRequest::make(fs::kRequestQuit));
  };
  welmo::run_options::WindowOptions options;
  auto runner = welmo::runner::Runner::make(std::make_unique<welmo_test::FakeApp>(app), options);
  // The start size of 0 x 0 is replaced by the 101 x 1 asked for in frame 1, which the report then
  // shows as the logical size.
  const HeadlessReport r = run_headless(0, 0, 1.5f, *runner, empty_steps(10));
  EXPECT_EQ(r.frames, 3u);
  EXPECT_TRUE(r.exit_requested);
  EXPECT_EQ(r.title, "Headless");
  EXPECT_EQ(r.width, 101u);
  EXPECT_EQ(r.height, 1u);
  // The runner itself keeps the physical size: 151.5 x 1.5 rounds to 152 x 2.
  EXPECT_EQ(runner->physical_size(), (std::array<std::uint32_t, 2>{152, 2}));
  ASSERT_NE(r.a11y, nullptr);
  // The accessibility root is named after the title in the options, while the reported window
  // title follows the request.
  EXPECT_EQ(r.a11y->root_name, options.title);
}

}  // namespace headless_test
