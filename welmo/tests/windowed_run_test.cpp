// run_app's windowed branch with the real runner on the in-memory display:
// the start-up and close sequence the platform layer's own suite checks with
// a fake handler.
#include <gtest/gtest.h>

#include <memory>

#include "oslayer/win32.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-platform/win32/event_loop.hpp"
#include "welmo/app_entry.hpp"

namespace windowed_run_test {

namespace ow = oslayer::win32;
namespace el = welmo_platform::win32::event_loop;

// The test keeps this record on its own stack because run_app takes ownership of the application
// and destroys it, so what happened inside can only be read from here afterwards.
struct Seen {
  std::uint64_t frames = 0;
  welmo_platform::WindowAlive alive;
  bool destroyed = false;
};

class CountingApp final : public welmo::runner::WelmoApp {
 public:
  explicit CountingApp(Seen* seen) : seen_(seen) {}
  ~CountingApp() override { seen_->destroyed = true; }
  CountingApp(const CountingApp&) = delete;
  CountingApp& operator=(const CountingApp&) = delete;
  // The count is also stored in the UI memory under "demo" and "frames", which is the key the test
  // later looks for in the saved memory file.
  void frame(welmo::frame::FrameEnv& env) override {
    ++seen_->frames;
    env.ctx.memory.set("demo", "frames", std::to_string(seen_->frames));
  }
  void on_start(std::uintptr_t, welmo_platform::WindowAlive alive) override { seen_->alive = std::move(alive); }

 private:
  Seen* seen_;
};

// Returns null when no window of the main class exists. The test relies on this twice: to aim the
// close message and, after the run, to prove the window is gone.
ow::HWND main_window(const ow::FakeDisplay& fake) {
  for (const ow::WindowSnapshot& s : fake.windows())
    if (s.class_name == el::kMainClass) return s.hwnd;
  return nullptr;
}

// Gives the index of the first matching call, or -1 if there was none. Since -1 sorts before every
// real index, a "less than" check on a missing call would pass unless its presence is asserted
// first.
std::ptrdiff_t position(const std::vector<ow::Call>& calls, std::string_view function) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].function == function) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// Finds the first call that set the cloak attribute to the given value, 1 for cloaked and 0 for
// uncloaked; other window attributes set through the same function are skipped.
std::ptrdiff_t cloak(const std::vector<ow::Call>& calls, std::int64_t on) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].function == "DwmSetWindowAttribute" && calls[i].args[1] == ow::DWMWA_CLOAK && calls[i].args[2] == on)
      return static_cast<std::ptrdiff_t>(i);
  return -1;
}

TEST(WindowedRun, StartsCloakedPresentsThenShowsAndClosesWithTheRealRunner) {
  vesk_testing::TempDir dir;
  auto fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope(fake);
  Seen seen;
  // Starts true so that the final check fails if DestroyWindow is never called or the application
  // never received its flag.
  bool alive_at_destroy = true;
  // The flag is sampled during the DestroyWindow call itself, because reading it after run_app
  // returns would not show whether it was cleared beforehand.
  fake->observe_calls([&](const ow::Call& c) {
    if (c.function == "DestroyWindow" && seen.alive) alive_at_destroy = seen.alive->load();
  });
  // The window is looked up when the idle step runs, as it does not exist yet here.
  fake->script_idle({[&] { ow::PostMessageW(main_window(*fake), ow::WM_CLOSE, 0, 0); }});

  welmo::run_options::WindowOptions options;
  options.title = "Windowed";
  options.inner_size = {320, 200};
  options.memory_path = dir / "ui-memory.ini";
  options.software_rendering = true;
  const welmo::app_entry::RunResult result = welmo::app_entry::run_app(std::move(options), std::make_unique<CountingApp>(&seen));
  fake->observe_calls(nullptr);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(fake->stalls(), 0u);

  const auto calls = fake->calls();
  const auto cloak_on = cloak(calls, 1);
  const auto first_blit = position(calls, "BitBlt");
  const auto show = position(calls, "ShowWindow");
  // With these two indices known to be at least 0, the chain of comparisons below also proves that
  // the show and uncloak calls were found.
  ASSERT_GE(cloak_on, 0);
  ASSERT_GE(first_blit, 0) << "the first frame is presented with GDI";
  EXPECT_LT(cloak_on, first_blit);
  EXPECT_LT(first_blit, show);
  EXPECT_LT(show, cloak(calls, 0));

  EXPECT_GE(seen.frames, 1u);
  ASSERT_TRUE(seen.alive);
  EXPECT_FALSE(alive_at_destroy);
  EXPECT_TRUE(seen.destroyed);  // the runner, and with it the application, is dropped
  EXPECT_EQ(main_window(*fake), nullptr);
  EXPECT_NE(vesk_testing::read_file(dir / "ui-memory.ini").find("frames"), std::string::npos);
}

TEST(WindowedRun, AttributesFollowTheOptions) {
  welmo::run_options::WindowOptions o;
  o.title = "T";
  o.position = welmo::run_options::WindowPosition{10, 20};
  o.inner_size = {300, 200};
  o.min_inner_size = {100, 50};
  o.custom_titlebar = true;
  o.dark_mode = false;
  o.backdrop = welmo_core::frame_start::Backdrop::Tabbed;
  o.transparent = true;
  o.always_on_top = true;
  o.decorations = false;
  o.icon = welmo::run_options::WindowIcon{{1, 2, 3, 4}, 1, 1};
  const welmo_platform::WindowAttributes a = welmo::app_entry::window_attributes(o);
  EXPECT_EQ(a.title, "T");
  EXPECT_TRUE(a.has_position);
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 20);
  EXPECT_EQ(a.inner_width, 300u);
  EXPECT_EQ(a.min_height, 50u);
  EXPECT_EQ(a.custom_frame, 1);
  EXPECT_EQ(a.prefer_dark, 0);
  EXPECT_EQ(a.backdrop, 3);
  EXPECT_EQ(a.transparent, 1);
  EXPECT_EQ(a.always_on_top, 1);
  EXPECT_EQ(a.decorated, 0);
  ASSERT_TRUE(a.icon);
  // One pixel by one pixel at four bytes each gives 4.
  EXPECT_EQ(a.icon->pixels.size(), 4u);
  EXPECT_FALSE(welmo::app_entry::window_attributes(welmo::run_options::WindowOptions{}).has_position);
}

}  // namespace windowed_run_test
