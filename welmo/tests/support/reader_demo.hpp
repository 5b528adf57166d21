#pragma once
// The demo window the automation reader tests read: a Save button and a
// masked password field holding a secret, in a small window.

#include <filesystem>
#include <functional>
#include <utility>

#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo-widgets/text_input_state.hpp"
#include "welmo/app_entry.hpp"

namespace reader_demo {

inline constexpr const char* kTitle = "Reader demo";
inline constexpr const char* kSecret = "hunter2-secret";

class DemoApp final : public welmo::runner::WelmoApp {
 public:
  // `first_frame` runs once, at the end of the first frame.
  explicit DemoApp(std::function<void()> first_frame = nullptr) : first_frame_(std::move(first_frame)) {}
  void frame(welmo::frame::FrameEnv& env) override {
    welmo_core::context::Response r;
    welmo_widgets::basic::button(r, env.ctx, env.theme, "Save", {}, env.measurer);
    welmo_core::context::Response out;
    (void)welmo_widgets::entry_fields::password_field(out, env.ctx, env.theme, "demo_pw", password_, revealed_, 3,
                                                      1.0f, env.measurer);
    if (first_frame_) std::exchange(first_frame_, nullptr)();
  }
  void on_start(std::uintptr_t, welmo_platform::WindowAlive) override {}

 private:
  std::function<void()> first_frame_;
  welmo_widgets::text_input_state::TextInputState password_ =
      welmo_widgets::text_input_state::TextInputState::with_text(kSecret, "");
  bool revealed_ = false;
};

inline welmo::run_options::WindowOptions demo_options(const std::filesystem::path& dir) {
  welmo::run_options::WindowOptions options;
  options.title = kTitle;
  options.inner_size = {320, 200};
  options.memory_path = dir / "ui-memory.ini";
  options.software_rendering = true;
  return options;
}

}  // namespace reader_demo
