#include "support/client_driver.hpp"

#include "support/recording_bridge.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "oslayer/utf8.hpp"
#include "vesk-testing/png_writer.hpp"
#include "welmo-hal/backend.hpp"
#include "welmo-platform/win32/clipboard.hpp"
#include "welmo-platform/pump_helpers.hpp"

namespace vesk_client_ui::test_support {

namespace {

namespace headless = welmo_platform::headless;

oslayer::env::VariableMap with_extra(oslayer::env::VariableMap base, oslayer::env::VariableMap extra) {
  for (auto& [name, value] : extra) base.insert_or_assign(name, std::move(value));
  return base;
}

}  // namespace

oslayer::env::VariableMap isolated_environment(const std::filesystem::path& home, bool headless_variable) {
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
  if (!headless_variable) vars.erase("WELMO_HEADLESS");
  if (auto path = oslayer::env::variable("PATH")) vars.emplace("PATH", *path);
  return vars;
}

oslayer::env::VariableMap checkout_client_variables(const std::filesystem::path& dir, oslayer::env::VariableMap extra) {
  oslayer::env::VariableMap vars{{"LOCALAPPDATA", oslayer::env::local_app_data().string()},
                                 {"VESK_CONFIG_DIR", (dir / "config").string()},
                                 {"VESK_CACHE_DIR", (dir / "cache").string()},
                                 {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"}};
  for (auto& [name, value] : extra) vars.insert_or_assign(name, std::move(value));
  return vars;
}

ClientDriver::ClientDriver(const std::filesystem::path& home, oslayer::env::VariableMap extra, bool headless_variable)
    : display_(std::make_shared<oslayer::win32::FakeDisplay>()),
      display_scope_(display_),
      env_(with_extra(isolated_environment(home, headless_variable), std::move(extra))) {}

std::expected<std::unique_ptr<ClientDriver>, std::string> ClientDriver::make(const std::filesystem::path& home,
                                                                             app::LaunchOptions launch,
                                                                             oslayer::env::VariableMap extra,
                                                                             std::uint32_t width, std::uint32_t height) {
  return make(home, std::move(launch), std::move(extra), DriverOptions{.width = width, .height = height});
}

std::expected<std::unique_ptr<ClientDriver>, std::string> ClientDriver::make(const std::filesystem::path& home,
                                                                             app::LaunchOptions launch,
                                                                             oslayer::env::VariableMap extra,
                                                                             DriverOptions driver_options) {
  const std::uint32_t width = driver_options.width, height = driver_options.height;
  std::unique_ptr<ClientDriver> driver(new ClientDriver(home, std::move(extra), driver_options.headless_variable));
  auto made = app::ClientApp::make(std::move(launch));
  if (!made) return std::unexpected(std::move(made.error()));
  driver->app_ = made->get();
  if (driver_options.record_tasks) driver->recorder_ = std::make_unique<RecordingBridge>(*driver->app_);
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
ClientDriver::~ClientDriver() {
  recorder_.reset();
  runner_.reset();
}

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

bool ClientDriver::step_frames_until(const std::function<bool()>& done, int max_frames) {
  for (int i = 0; i < max_frames; ++i) {
    if (done()) return true;
    step();
  }
  return done();
}

welmo_platform::a11y::SharedSnapshot ClientDriver::snapshot() { return runner_->accessibility_snapshot(); }

namespace {

bool disabled_button(const welmo_platform::a11y::A11yNode& node) {
  return node.disabled != 0 && (node.kind == static_cast<std::uint8_t>(welmo_core::context::WidgetKind::Button) ||
                                node.kind == static_cast<std::uint8_t>(welmo_core::context::WidgetKind::IconButton));
}

}  // namespace

bool ClientDriver::snapshot_has_text(std::string_view text) {
  const welmo_platform::a11y::SharedSnapshot tree = snapshot();
  if (!tree) return false;
  for (const welmo_platform::a11y::A11yNode& node : tree->nodes) {
    if (disabled_button(node)) continue;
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

bool ClientDriver::write_cpu_frame_png(const std::filesystem::path& path) const {
  const auto pixels = cpu_pixels();
  const auto [w, h] = cpu_extent();
  if (!pixels || pixels->size() != std::size_t{w} * h * 4 || pixels->empty()) {
    ADD_FAILURE() << "no CPU frame for " << path;
    return false;
  }
  bool uniform = true;
  for (std::size_t i = 4; i < pixels->size() && uniform; i += 4)
    uniform = std::equal(pixels->begin(), pixels->begin() + 4, pixels->begin() + static_cast<std::ptrdiff_t>(i));
  EXPECT_FALSE(uniform) << path;
  namespace png = vesk_testing::png_writer;
  const auto file = png::png(
      {png::ihdr(w, h, 8, 6), png::chunk("IDAT", png::zlib(png::unfiltered_scanlines(*pixels, w * 4))), png::iend()});
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  EXPECT_TRUE(out.good()) << path;
  return !uniform && out.good();
}

std::array<std::uint32_t, 2> ClientDriver::cpu_extent() const {
  if (!runner_->has_cpu_renderer()) return {0, 0};
  return {runner_->cpu_renderer()->width, runner_->cpu_renderer()->height};
}

bool ClientDriver::rect_holds_colour(const std::array<float, 4>& rect, std::uint32_t rgba,
                                     std::uint8_t tolerance) const {
  const auto pixels = cpu_pixels();
  const auto [width, height] = cpu_extent();
  if (!pixels || width == 0 || height == 0) return false;
  const auto clamp = [](float v, std::uint32_t hi) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(hi)));
  };
  const std::uint32_t x0 = clamp(rect[0], width), x1 = clamp(rect[0] + rect[2], width);
  const std::uint32_t y0 = clamp(rect[1], height), y1 = clamp(rect[1] + rect[3], height);
  const int want_r = static_cast<int>(rgba & 0xFF), want_g = static_cast<int>((rgba >> 8) & 0xFF),
            want_b = static_cast<int>((rgba >> 16) & 0xFF);
  const auto near = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
  // The renderer reads out RGBA rows, top down.
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
      if (at + 3 >= pixels->size()) return false;
      if (near((*pixels)[at], want_r) && near((*pixels)[at + 1], want_g) && near((*pixels)[at + 2], want_b))
        return true;
    }
  return false;
}

const welmo_platform::a11y::A11yNode* ClientDriver::find(std::string_view name,
                                                         std::optional<welmo_core::context::WidgetKind> kind) {
  last_tree_ = snapshot();
  if (!last_tree_) return nullptr;
  for (const welmo_platform::a11y::A11yNode& node : last_tree_->nodes)
    if (!disabled_button(node) && node.name == name && (!kind || node.kind == static_cast<std::uint8_t>(*kind)))
      return &node;
  return nullptr;
}

const welmo_platform::a11y::A11yNode* ClientDriver::find_automation_id(std::string_view automation_id) {
  last_tree_ = snapshot();
  if (!last_tree_) return nullptr;
  for (const welmo_platform::a11y::A11yNode& node : last_tree_->nodes)
    if (node.automation_id == automation_id) return &node;
  return nullptr;
}

std::vector<welmo_platform::a11y::A11yNode> ClientDriver::all(std::string_view name,
                                                              std::optional<welmo_core::context::WidgetKind> kind) {
  std::vector<welmo_platform::a11y::A11yNode> out;
  const welmo_platform::a11y::SharedSnapshot tree = snapshot();
  if (!tree) return out;
  for (const welmo_platform::a11y::A11yNode& node : tree->nodes)
    if (!disabled_button(node) && node.name == name && (!kind || node.kind == static_cast<std::uint8_t>(*kind)))
      out.push_back(node);
  return out;
}

std::vector<welmo_platform::a11y::A11yNode> ClientDriver::disabled_buttons(std::string_view name) {
  std::vector<welmo_platform::a11y::A11yNode> out;
  const welmo_platform::a11y::SharedSnapshot tree = snapshot();
  if (!tree) return out;
  for (const welmo_platform::a11y::A11yNode& node : tree->nodes)
    if (disabled_button(node) && node.name == name) out.push_back(node);
  return out;
}

std::vector<welmo_platform::a11y::A11yNode> ClientDriver::of_kind(welmo_core::context::WidgetKind kind) {
  std::vector<welmo_platform::a11y::A11yNode> out;
  const welmo_platform::a11y::SharedSnapshot tree = snapshot();
  if (!tree) return out;
  for (const welmo_platform::a11y::A11yNode& node : tree->nodes)
    if (!disabled_button(node) && node.kind == static_cast<std::uint8_t>(kind)) out.push_back(node);
  return out;
}

std::size_t ClientDriver::frame_nodes_of_kind(welmo_core::context::WidgetKind kind) {
  const auto& nodes = runner_->context().nodes;
  return static_cast<std::size_t>(
      std::count_if(nodes.begin(), nodes.end(), [&](const welmo_core::context::Node& n) { return n.kind == kind; }));
}

std::expected<std::unique_ptr<ClientDriver>, std::string> ClientDriver::on_workspace(
    const std::filesystem::path& home, const std::filesystem::path& root, DriverOptions options) {
  std::filesystem::create_directories(root);
  app::LaunchOptions launch;
  launch.workspace_root = root.string();
  auto made = make(home, std::move(launch), {}, options);
  if (made) (*made)->app().signed_in_override = true;
  return made;
}

bool ClientDriver::click(std::string_view name, std::optional<welmo_core::context::WidgetKind> kind) {
  const welmo_platform::a11y::A11yNode* node = find(name, kind);
  if (node == nullptr) return false;
  click_at(*node);
  return true;
}

void ClientDriver::hover_at(const welmo_platform::a11y::A11yNode& node) {
  const float scale = state_.report.scale > 0 ? state_.report.scale : 1.0f;
  step({welmo_core::input::event::PointerMoved{(node.rect[0] + node.rect[2] / 2) / scale,
                                               (node.rect[1] + node.rect[3] / 2) / scale}});
}

void ClientDriver::click_at(const welmo_platform::a11y::A11yNode& node) {
  namespace ev = welmo_core::input::event;
  // Device pixels to the pointer's logical ones.
  const float scale = state_.report.scale > 0 ? state_.report.scale : 1.0f;
  const float x = (node.rect[0] + node.rect[2] / 2) / scale, y = (node.rect[1] + node.rect[3] / 2) / scale;
  step({ev::PointerMoved{x, y}, ev::PointerPressed{0, 0, x, y}});
  step({ev::PointerMoved{x, y}, ev::PointerReleased{0, x, y}});
}

void ClientDriver::key(std::uint8_t kind, welmo_core::keys::Modifiers modifiers) {
  namespace ev = welmo_core::input::event;
  const welmo_core::keys::Key k{kind, 0, 0};
  step({ev::KeyPressed{k, modifiers}, ev::KeyReleased{k, modifiers}});
}

void ClientDriver::type(std::string_view utf8) {
  std::vector<welmo_core::input::InputEvent> events;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::uint32_t cp = oslayer::utf8::next(utf8, pos);
    if (cp != oslayer::utf8::kInvalid) events.emplace_back(welmo_core::input::event::Char{cp});
  }
  step(std::move(events));
}

std::optional<std::string> ClientDriver::clipboard() const { return welmo_platform::win32::clipboard_get_text(); }

}  // namespace vesk_client_ui::test_support
