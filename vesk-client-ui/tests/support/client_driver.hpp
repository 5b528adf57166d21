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

#include <array>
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
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-platform/a11y.hpp"
#include "welmo-platform/headless.hpp"
#include "welmo/runner.hpp"

namespace vesk_client_ui::test_support {

// The variables of an isolated client below `home`: HOME, the XDG folders,
// LOCALAPPDATA, VESK_CONFIG_DIR, VESK_CACHE_DIR, VESK_DISABLE_AUTO_UPDATE=1
// and WELMO_HEADLESS=1. PATH is kept.
// Without `headless_variable`, WELMO_HEADLESS is left unset.
[[nodiscard]] oslayer::env::VariableMap isolated_environment(const std::filesystem::path& home,
                                                             bool headless_variable = true);

// The variables of a client on a workspace that a checkout fixture made
// below `dir`: this process's LOCALAPPDATA (the saved token's key), the
// fixture's config and cache folders and a peer probe that reaches
// nothing; `extra` on top.
[[nodiscard]] oslayer::env::VariableMap checkout_client_variables(const std::filesystem::path& dir,
                                                                  oslayer::env::VariableMap extra = {});

class RecordingBridge;

struct DriverOptions {
  std::uint32_t width = 1360;
  std::uint32_t height = 860;
  // Record the tasks the application submits from its first frame on,
  // instead of running them (see RecordingBridge).
  bool record_tasks = false;
  // Leave WELMO_HEADLESS unset, so that the native pickers answer from
  // oslayer::dialogs::script_answers (they answer none while it is "1").
  bool headless_variable = true;
};

class ClientDriver {
 public:
  // `extra` variables are added to (and override) the isolated ones. The
  // failure is ClientApp::make's text.
  [[nodiscard]] static std::expected<std::unique_ptr<ClientDriver>, std::string> make(
      const std::filesystem::path& home, app::LaunchOptions launch = {}, oslayer::env::VariableMap extra = {},
      std::uint32_t width = 1360, std::uint32_t height = 860);
  [[nodiscard]] static std::expected<std::unique_ptr<ClientDriver>, std::string> make(
      const std::filesystem::path& home, app::LaunchOptions launch, oslayer::env::VariableMap extra,
      DriverOptions options);
  // A driver on the workspace folder `root` (made when missing), past
  // sign-in as a user who opened it without signing in; no frame drawn yet.
  [[nodiscard]] static std::expected<std::unique_ptr<ClientDriver>, std::string> on_workspace(
      const std::filesystem::path& home, const std::filesystem::path& root, DriverOptions options);
  ~ClientDriver();
  ClientDriver(const ClientDriver&) = delete;
  ClientDriver& operator=(const ClientDriver&) = delete;

  [[nodiscard]] app::ClientApp& app() noexcept { return *app_; }
  [[nodiscard]] welmo::runner::Runner& runner() noexcept { return *runner_; }
  [[nodiscard]] oslayer::win32::FakeDisplay& display() noexcept { return *display_; }
  // The task recorder of a driver made with record_tasks; null otherwise.
  [[nodiscard]] RecordingBridge* bridge() noexcept { return recorder_.get(); }

  // One frame with this input.
  void step(std::vector<welmo_core::input::InputEvent> events = {});
  // Frames, 5 ms apart so background results arrive, until `done` answers
  // true (checked before each frame and after the last); false at the timeout.
  bool step_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Frames without waiting until `done` answers true, at most `max_frames`:
  // for what the frames alone settle (animations run on the fixed frame
  // time), so a loaded machine cannot cut it short as a clock would.
  bool step_frames_until(const std::function<bool()>& done, int max_frames);

  // The last frame's accessibility tree.
  [[nodiscard]] welmo_platform::a11y::SharedSnapshot snapshot();
  // Whether a node of the last frame's tree names or shows `text`.
  [[nodiscard]] bool snapshot_has_text(std::string_view text);
  // The last CPU frame as the renderer reads it out; none without one.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> cpu_pixels() const;
  // The last CPU frame's width and height in pixels; {0, 0} without one.
  [[nodiscard]] std::array<std::uint32_t, 2> cpu_extent() const;
  // The last CPU frame as an RGBA PNG file at `path`; false (with a test
  // failure) when there is no frame, it is all one colour or the file
  // cannot be written.
  bool write_cpu_frame_png(const std::filesystem::path& path) const;
  // Whether a pixel of the last CPU frame inside the rectangle (x, y, w, h,
  // device pixels) has this colour (packed RGBA, red in the low byte, as
  // the theme's tokens), alpha ignored, each channel within `tolerance`.
  [[nodiscard]] bool rect_holds_colour(const std::array<float, 4>& rect, std::uint32_t rgba,
                                       std::uint8_t tolerance = 6) const;

  // ---- lookups in the last frame's accessibility tree ----
  // The lookups by name, the kind lists and snapshot_has_text see what a
  // user can press: a disabled button, which the tree lists for assistive
  // tools, is found through disabled_buttons instead.
  // The first node with exactly this name (and kind, when given); null when
  // none. A node lives until the next lookup.
  [[nodiscard]] const welmo_platform::a11y::A11yNode* find(std::string_view name,
                                                           std::optional<welmo_core::context::WidgetKind> kind = {});
  [[nodiscard]] const welmo_platform::a11y::A11yNode* find_automation_id(std::string_view automation_id);
  // Every node with this name (and kind, when given), in tree order.
  [[nodiscard]] std::vector<welmo_platform::a11y::A11yNode> all(
      std::string_view name, std::optional<welmo_core::context::WidgetKind> kind = {});
  [[nodiscard]] std::vector<welmo_platform::a11y::A11yNode> of_kind(welmo_core::context::WidgetKind kind);
  // The disabled buttons with this name, in tree order.
  [[nodiscard]] std::vector<welmo_platform::a11y::A11yNode> disabled_buttons(std::string_view name);
  // The last frame's nodes of a kind, listed or not (a spinner is a shape
  // that assistive tools do not see).
  [[nodiscard]] std::size_t frame_nodes_of_kind(welmo_core::context::WidgetKind kind);

  // ---- input at a node of the previous frame ----
  // Press and release at the centre of the node's rectangle, over two
  // frames (the release's frame reports the click). False when no node has
  // the name.
  bool click(std::string_view name, std::optional<welmo_core::context::WidgetKind> kind = {});
  void click_at(const welmo_platform::a11y::A11yNode& node);
  // One frame with the pointer moved to the node's centre.
  void hover_at(const welmo_platform::a11y::A11yNode& node);
  // One frame with a press and release of the key.
  void key(std::uint8_t kind, welmo_core::keys::Modifiers modifiers = {});
  // One frame with the text typed (one character event per code point).
  void type(std::string_view utf8);

  // The in-memory display's clipboard.
  [[nodiscard]] std::optional<std::string> clipboard() const;

  [[nodiscard]] std::uint64_t frames() const noexcept { return state_.report.frames; }
  [[nodiscard]] const welmo_platform::headless::HeadlessReport& report() const noexcept { return state_.report; }

 private:
  ClientDriver(const std::filesystem::path& home, oslayer::env::VariableMap extra, bool headless_variable);

  std::shared_ptr<oslayer::win32::FakeDisplay> display_;
  oslayer::win32::BackendScope display_scope_;
  oslayer::env::ScopedVariables env_;
  // The runner owns the application; app_ points into it.
  std::unique_ptr<welmo::runner::Runner> runner_;
  app::ClientApp* app_ = nullptr;
  std::unique_ptr<RecordingBridge> recorder_;
  welmo_platform::headless::HeadlessState state_;
  // The tree the last lookup answered from: its nodes outlive the lookup.
  welmo_platform::a11y::SharedSnapshot last_tree_;
};

}  // namespace vesk_client_ui::test_support
