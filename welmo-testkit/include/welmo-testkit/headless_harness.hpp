#pragma once
// A whole Welmo run in a test, without a window: the real runner driven by
// the headless runner, with the test's frame function as the application.
//
//   welmo_testkit::HeadlessHarness h([&](welmo::FrameEnv& env) { draw_screen(env); });
//   h.step({pointer_moved(10, 10), pointer_pressed()}).step({});   // one list per frame
//   const auto& report = h.run();        // attach, first frame, one frame per step
//   h.find_node("Save")                  // the snapshot of the last frame
//   h.requests_of(kRequestOpenUrl)       // what the run asked of the window
//   h.last_cpu_frame()                   // BGRA pixels of the last main-window frame
//
// The clipboard is the in-memory display's store, installed for the
// harness's lifetime: set_clipboard before run(), clipboard() after.
// One harness per test; it is not thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/win32/fake_display.hpp"
#include "welmo-platform/headless.hpp"
#include "welmo/runner.hpp"

namespace welmo_testkit::headless_harness {

struct CpuPixels {
  std::vector<std::uint8_t> bgra;  // rows top-down, no gaps
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class HeadlessHarness {
 public:
  using FrameFn = std::function<void(welmo::frame::FrameEnv&)>;

  // `seams` reach the runner as they are (the developer tools' hooks, say).
  explicit HeadlessHarness(FrameFn frame, welmo::run_options::WindowOptions options = {}, float scale = 1.0f,
                           welmo::runner::RunnerSeams seams = {});
  ~HeadlessHarness();
  HeadlessHarness(const HeadlessHarness&) = delete;
  HeadlessHarness& operator=(const HeadlessHarness&) = delete;

  // Appends one frame's input to the script.
  HeadlessHarness& step(std::vector<welmo_core::input::InputEvent> events);
  // Runs the script once; later calls return the same report.
  const welmo_platform::headless::HeadlessReport& run();

  [[nodiscard]] const welmo_platform::headless::HeadlessReport& report() const;
  // The first node of the last snapshot with that name, or null.
  [[nodiscard]] const welmo_platform::a11y::A11yNode* find_node(std::string_view name) const;
  [[nodiscard]] std::vector<welmo_core::frame_start::PlatformRequest> requests_of(std::uint8_t kind) const;
  [[nodiscard]] const std::vector<welmo_core::frame_start::WindowCommand>& window_commands() const;
  // The pixels of the main window's last CPU frame (test only).
  [[nodiscard]] std::optional<CpuPixels> last_cpu_frame() const;
  [[nodiscard]] std::uint64_t frames_drawn() const noexcept { return frames_drawn_; }

  void set_clipboard(std::string_view text);
  [[nodiscard]] std::optional<std::string> clipboard() const;

  [[nodiscard]] welmo::runner::Runner& runner() noexcept { return *runner_; }
  [[nodiscard]] oslayer::win32::FakeDisplay& display() noexcept { return *display_; }

 private:
  std::shared_ptr<oslayer::win32::FakeDisplay> display_;
  oslayer::win32::BackendScope scope_;
  std::unique_ptr<welmo::runner::Runner> runner_;
  std::vector<welmo_platform::headless::Step> steps_;
  std::optional<welmo_platform::headless::HeadlessReport> report_;
  std::uint32_t width_;
  std::uint32_t height_;
  float scale_;
  std::uint64_t frames_drawn_ = 0;
};

}  // namespace welmo_testkit::headless_harness
