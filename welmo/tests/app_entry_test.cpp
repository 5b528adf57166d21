// run_app's headless branch, in a child process that starts the way a
// program does: the environment decides that the run is headless.
#include "welmo/app_entry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "oslayer/env.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace app_entry_test {

// A small application: counts its frames and keeps the count in the UI memory.
class DemoApp final : public welmo::runner::WelmoApp {
 public:
  // The counter belongs to the caller and must outlive the app, since run_app takes the app over
  // and the count is read after it returns.
  explicit DemoApp(std::uint64_t* frames) : frames_(frames) {}
  void frame(welmo::frame::FrameEnv& env) override {
    ++*frames_;
    // Overwrites the same entry each frame, so what reaches the file at the end is the last count.
    env.ctx.memory.set("demo", "frames", std::to_string(*frames_));
  }
  void on_start(std::uintptr_t, welmo_platform::WindowAlive) override {}

 private:
  std::uint64_t* frames_;
};

// Runs in the child, so the environment changes do not reach the other tests. The exit codes tell
// the failures apart: 3 when the environment is not seen as headless, 4 when run_app fails.
VESK_TEST_HELPER(headless_demo) {
  ::setenv("WELMO_HEADLESS", "1", 1);
  ::setenv("WELMO_HEADLESS_FRAMES", "5", 1);
  if (!oslayer::env::is_headless()) return 3;
  welmo::run_options::WindowOptions options = welmo::run_options::WindowOptions::from_env();
  options.memory_path = args.at(0);
  options.memory_flush_ms = 60'000;  // only the forced write at the end
  std::uint64_t frames = 0;
  const welmo::app_entry::RunResult result = welmo::app_entry::run_app(std::move(options), std::make_unique<DemoApp>(&frames));
  link.send(std::to_string(frames));
  return result ? 0 : 4;
}

TEST(RunApp, HeadlessDemoDrawsItsFramesAndWritesTheUiMemory) {
  vesk_testing::TempDir dir;
  const auto memory = dir / "ui-memory.ini";
  auto child = vesk_testing::ChildProcess::spawn_self("headless_demo", {memory.string()});
  // The count travels over the link and the memory through the file, so the drawing and the
  // writing are checked separately.
  EXPECT_EQ(child.receive(), "5");
  EXPECT_EQ(child.wait(), 0);
  const std::string written = vesk_testing::read_file(memory);
  EXPECT_NE(written.find("frames"), std::string::npos) << written;
  EXPECT_NE(written.find('5'), std::string::npos) << written;
}

TEST(RunApp, StartScale) {
  // A missing, negative or NaN scale falls back to 1; other values are clamped to 0.5..8, so 0.1
  // becomes 0.5 and 20 becomes 8.
  const std::pair<std::optional<float>, float> cases[] = {
      {std::nullopt, 1.0f}, {2.0f, 2.0f}, {0.1f, 0.5f}, {20.0f, 8.0f},
      {-1.0f, 1.0f},        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
  };
  for (const auto& [given, used] : cases) {
    welmo::run_options::WindowOptions o;
    o.scale_factor = given;
    EXPECT_EQ(welmo::app_entry::start_scale(o), used);
  }
}

// Runs in the test process with options built directly, not from the environment. Zero is raised
// to one frame.
TEST(RunApp, AFrameCountOfZeroStillDrawsOneFrame) {
  welmo::run_options::WindowOptions o;
  o.headless_frames = 0;
  std::uint64_t frames = 0;
  EXPECT_TRUE(welmo::app_entry::run_app(std::move(o), std::make_unique<DemoApp>(&frames)).has_value());
  EXPECT_EQ(frames, 1u);
}

}  // namespace app_entry_test
