#include "support/client_driver.hpp"

#include <thread>
#include <utility>

#include "welmo-hal/backend.hpp"
#include "welmo-platform/pump_helpers.hpp"

namespace vesk_client_ui::test_support {

namespace {

namespace headless = welmo_platform::headless;

oslayer::env::VariableMap with_extra(oslayer::env::VariableMap base, oslayer::env::VariableMap extra) {
  for (auto& [name, value] : extra) base.insert_or_assign(name, std::move(value));
  return base;
}

}  // namespace

oslayer::env::VariableMap isolated_environment(const std::filesystem::path& home) {
  for (const char* dir : {"local", "config", "cache", "data", "xdg-config", "xdg-cache", "xdg-data"})
    std::filesystem::create_directories(home / dir);
  oslayer::env::VariableMap vars{
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / "xdg-config").string()},
      {"XDG_CACHE_HOME", (home / "xdg-cache").string()},
      {"XDG_DATA_HOME", (home / "xdg-data").string()},
      {"LOCALAPPDATA", (home / "local").string()},
      {"VESK_CONFIG_DIR", (home / "config").string()},
      {"VESK_CACHE_DIR", (home / "cache").string()},
      {"VESK_DISABLE_AUTO_UPDATE", "1"},
      {"WELMO_HEADLESS", "1"},
  };
  if (auto path = oslayer::env::variable("PATH")) vars.emplace("PATH", *path);
  return vars;
}

ClientDriver::ClientDriver(const std::filesystem::path& home, oslayer::env::VariableMap extra)
    : display_(std::make_shared<oslayer::win32::FakeDisplay>()),
      display_scope_(display_),
      env_(with_extra(isolated_environment(home), std::move(extra))) {}

std::expected<std::unique_ptr<ClientDriver>, std::string> ClientDriver::make(const std::filesystem::path& home,
                                                                             app::LaunchOptions launch,
                                                                             oslayer::env::VariableMap extra,
                                                                             std::uint32_t width, std::uint32_t height) {
  std::unique_ptr<ClientDriver> driver(new ClientDriver(home, std::move(extra)));
  auto made = app::ClientApp::make(std::move(launch));
  if (!made) return std::unexpected(std::move(made.error()));
  driver->app_ = made->get();
  welmo::run_options::WindowOptions options;
  options.inner_size = {width, height};
  driver->runner_ = welmo::runner::Runner::make(std::move(*made), std::move(options), {});

  // Attached as the headless runner attaches a window: no surface, no
  // window handle, then the first frame.
  headless::HeadlessReport& r = driver->state_.report;
  r.width = width;
  r.height = height;
  welmo_hal::backend::SurfaceHandle none;
  none.kind = welmo_hal::backend::SurfaceHandle::kNone;
  driver->runner_->on_window_attached(none, welmo_platform::pump_helpers::physical_extent(static_cast<float>(width), 1.0f),
                                      welmo_platform::pump_helpers::physical_extent(static_cast<float>(height), 1.0f),
                                      1.0f, 0, nullptr);
  driver->step();
  return driver;
}

// The runner, and the application with it, goes before the variables and
// the display.
ClientDriver::~ClientDriver() { runner_.reset(); }

void ClientDriver::step(std::vector<welmo_core::input::InputEvent> events) {
  runner_->push_input_events(events);
  (void)runner_->redraw(headless::kFrameDt);
  headless::headless_step(state_, *runner_);
  ++state_.report.frames;
}

bool ClientDriver::step_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    step();
  }
  return true;
}

welmo_platform::a11y::SharedSnapshot ClientDriver::snapshot() { return runner_->accessibility_snapshot(); }

bool ClientDriver::snapshot_has_text(std::string_view text) {
  const welmo_platform::a11y::SharedSnapshot tree = snapshot();
  if (!tree) return false;
  for (const welmo_platform::a11y::A11yNode& node : tree->nodes) {
    if (node.name.find(text) != std::string::npos) return true;
    if (node.value_text && node.value_text->find(text) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::vector<std::uint8_t>> ClientDriver::cpu_pixels() const {
  if (!runner_->has_cpu_renderer()) return std::nullopt;
  std::vector<std::uint8_t> out;
  runner_->cpu_renderer()->read_pixels(out);
  return out;
}

}  // namespace vesk_client_ui::test_support
