#include "welmo-testkit/headless_harness.hpp"

#include "welmo-platform/win32/clipboard.hpp"
#include "welmo-testkit/fake_window_handler.hpp"

namespace welmo_testkit::headless_harness {

namespace {

class HarnessApp final : public welmo::runner::WelmoApp {
 public:
  HarnessApp(HeadlessHarness::FrameFn frame, std::uint64_t* count) : frame_(std::move(frame)), count_(count) {}
  void frame(welmo::frame::FrameEnv& env) override {
    ++*count_;
    if (frame_) frame_(env);
  }
  void on_start(std::uintptr_t, welmo_platform::WindowAlive) override {}

 private:
  HeadlessHarness::FrameFn frame_;
  std::uint64_t* count_;
};

}  // namespace

HeadlessHarness::HeadlessHarness(FrameFn frame, welmo::run_options::WindowOptions options, float scale,
                                 welmo::runner::RunnerSeams seams)
    : display_(std::make_shared<oslayer::win32::FakeDisplay>()),
      scope_(display_),
      width_(options.inner_size.width),
      height_(options.inner_size.height),
      scale_(scale) {
  runner_ = welmo::runner::Runner::make(std::make_unique<HarnessApp>(std::move(frame), &frames_drawn_), std::move(options),
                                        std::move(seams));
}

// The runner (and the application with it) goes before the display scope.
HeadlessHarness::~HeadlessHarness() { runner_.reset(); }

HeadlessHarness& HeadlessHarness::step(std::vector<welmo_core::input::InputEvent> events) {
  steps_.push_back(std::move(events));
  return *this;
}

const welmo_platform::headless::HeadlessReport& HeadlessHarness::run() {
  if (!report_) report_ = welmo_platform::headless::run_headless(width_, height_, scale_, *runner_, steps_);
  return *report_;
}

const welmo_platform::headless::HeadlessReport& HeadlessHarness::report() const { return report_.value(); }

const welmo_platform::a11y::A11yNode* HeadlessHarness::find_node(std::string_view name) const {
  if (!report_ || !report_->a11y) return nullptr;
  for (const auto& n : report_->a11y->nodes)
    if (n.name == name) return &n;
  return nullptr;
}

std::vector<welmo_core::frame_start::PlatformRequest> HeadlessHarness::requests_of(std::uint8_t kind) const {
  std::vector<welmo_core::frame_start::PlatformRequest> out;
  if (report_)
    for (const auto& r : report_->requests)
      if (r.kind == kind) out.push_back(r);
  return out;
}

const std::vector<welmo_core::frame_start::WindowCommand>& HeadlessHarness::window_commands() const {
  return report().window_commands;
}

std::optional<CpuPixels> HeadlessHarness::last_cpu_frame() const {
  const auto& cpu = runner_->cpu_renderer();
  if (!cpu) return std::nullopt;
  CpuPixels out;
  out.width = cpu->width;
  out.height = cpu->height;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(cpu->pixels.data());
  out.bgra.assign(bytes, bytes + cpu->pixels.size() * 4);
  return out;
}

void HeadlessHarness::set_clipboard(std::string_view text) {
  (void)welmo_platform::win32::clipboard_set_text(std::string(text));
}

std::optional<std::string> HeadlessHarness::clipboard() const { return welmo_platform::win32::clipboard_get_text(); }

}  // namespace welmo_testkit::headless_harness
