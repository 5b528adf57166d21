#pragma once
// A whole client in a test, without a window: ClientApp::make in an
// environment of its own, owned by the real runner, attached without a
// surface as the headless runner attaches it, and driven frame by frame.
//
//   auto driver = ClientDriver::make(home.path(), launch);   // HOME, LOCALAPPDATA, ... below home
//   driver->step_until([&] { return driver->snapshot_has_text("r1 · main"); });
//   driver->app().status_text                                // the state behind the window
//
// The in-memory display is installed for the driver's lifetime, and so are
// the variables: make them before anything of the client starts a thread,
// since the runtime's tasks read the environment. One driver at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/env.hpp"
#include "oslayer/win32/backend.hpp"
#include "oslayer/win32/fake_display.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "welmo-platform/a11y.hpp"
#include "welmo-platform/headless.hpp"
#include "welmo/runner.hpp"

namespace vesk_client_ui::test_support {

// The variables of an isolated client below `home`: HOME, the XDG folders,
// LOCALAPPDATA, VESK_CONFIG_DIR, VESK_CACHE_DIR, VESK_DISABLE_AUTO_UPDATE=1
// and WELMO_HEADLESS=1. PATH is kept.
[[nodiscard]] oslayer::env::VariableMap isolated_environment(const std::filesystem::path& home);

class ClientDriver {
 public:
  // `extra` variables are added to (and override) the isolated ones. The
  // failure is ClientApp::make's text.
  [[nodiscard]] static std::expected<std::unique_ptr<ClientDriver>, std::string> make(
      const std::filesystem::path& home, app::LaunchOptions launch = {}, oslayer::env::VariableMap extra = {},
      std::uint32_t width = 1360, std::uint32_t height = 860);
  ~ClientDriver();
  ClientDriver(const ClientDriver&) = delete;
  ClientDriver& operator=(const ClientDriver&) = delete;

  [[nodiscard]] app::ClientApp& app() noexcept { return *app_; }
  [[nodiscard]] welmo::runner::Runner& runner() noexcept { return *runner_; }
  [[nodiscard]] oslayer::win32::FakeDisplay& display() noexcept { return *display_; }

  // One frame with this input.
  void step(std::vector<welmo_core::input::InputEvent> events = {});
  // Frames, 5 ms apart so background results arrive, until `done` answers
  // true (checked before each frame and after the last); false at the timeout.
  bool step_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The last frame's accessibility tree.
  [[nodiscard]] welmo_platform::a11y::SharedSnapshot snapshot();
  // Whether a node of the last frame's tree names or shows `text`.
  [[nodiscard]] bool snapshot_has_text(std::string_view text);
  // The last CPU frame as the renderer reads it out; none without one.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> cpu_pixels() const;

  [[nodiscard]] std::uint64_t frames() const noexcept { return state_.report.frames; }
  [[nodiscard]] const welmo_platform::headless::HeadlessReport& report() const noexcept { return state_.report; }

 private:
  ClientDriver(const std::filesystem::path& home, oslayer::env::VariableMap extra);

  std::shared_ptr<oslayer::win32::FakeDisplay> display_;
  oslayer::win32::BackendScope display_scope_;
  oslayer::env::ScopedVariables env_;
  // The runner owns the application; app_ points into it.
  std::unique_ptr<welmo::runner::Runner> runner_;
  app::ClientApp* app_ = nullptr;
  welmo_platform::headless::HeadlessState state_;
};

}  // namespace vesk_client_ui::test_support
