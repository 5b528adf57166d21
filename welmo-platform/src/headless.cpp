#include "welmo-platform/headless.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "welmo-platform/pump_helpers.hpp"

namespace welmo_platform::headless {

namespace fs = welmo_core::frame_start;
using pump_helpers::physical_extent;

float normalise_scale(float scale) noexcept {
  if (!std::isfinite(scale)) return 1.0f;
  return std::max(scale, 0.25f);
}

namespace {

welmo_hal::backend::SurfaceHandle no_surface() {
  welmo_hal::backend::SurfaceHandle h;
  h.kind = welmo_hal::backend::SurfaceHandle::kNone;
  return h;
}

void save_placement(const HeadlessReport& r, window_handler::WindowHandler& runner) {
  runner.save_window_placement(r.x, r.y, r.width, r.height, r.maximized ? 1 : 0);
}

void apply_request(HeadlessReport& r, const welmo_core::frame_start::PlatformRequest& q, window_handler::WindowHandler& runner) {
  switch (q.kind) {
    case fs::kRequestMinimize:
    case fs::kRequestRestore:
      r.maximized = false;
      save_placement(r, runner);
      break;
    case fs::kRequestMaximize:
      r.maximized = true;
      save_placement(r, runner);
      break;
    case fs::kRequestClose:
      if (runner.allow_close()) {
        r.exit_requested = true;
      } else {
        ++r.refused_closes;
      }
      break;
    case fs::kRequestQuit:
      r.exit_requested = true;
      break;
    case fs::kRequestSetTitle:
      r.title = q.text;
      break;
    case fs::kRequestSetInnerSize:
      r.width = pump_helpers::logical_extent(q.values[0]);
      r.height = pump_helpers::logical_extent(q.values[1]);
      runner.on_resize(physical_extent(static_cast<float>(r.width), r.scale),
                       physical_extent(static_cast<float>(r.height), r.scale), r.scale);
      save_placement(r, runner);
      break;
    case fs::kRequestSetOuterPosition:
      r.x = pump_helpers::logical_position(q.values[0]);
      r.y = pump_helpers::logical_position(q.values[1]);
      save_placement(r, runner);
      break;
    case fs::kRequestAlwaysOnTop:
      r.always_on_top = q.arg != 0;
      break;
    case fs::kRequestPointerLock:
      r.pointer_lock = q.arg != 0;
      break;
    case fs::kRequestDarkMode:
      r.dark_mode = q.arg != 0;
      break;
    case fs::kRequestBackdrop:
      r.backdrop = q.arg;
      break;
    case fs::kRequestOpenUrl:
      if (pump_helpers::url_may_open(q.text)) r.opened_urls.push_back(q.text);
      break;
    default:  // drag, maximize-button rectangle, touch keyboard: recorded only
      break;
  }
}

void apply_command(HeadlessReport& r, const welmo_core::frame_start::WindowCommand& c, window_handler::WindowHandler& runner) {
  if (c.viewport == 0) return;
  auto it = std::find_if(r.viewports.begin(), r.viewports.end(),
                         [&](const HeadlessViewport& v) { return v.id == c.viewport; });
  if (c.close != 0) {
    if (it != r.viewports.end() && runner.allow_close(c.viewport)) {
      r.viewports.erase(it);
      runner.close_viewport(c.viewport);
    }
    return;
  }
  const std::uint32_t w = physical_extent(c.width, r.scale);
  const std::uint32_t h = physical_extent(c.height, r.scale);
  if (it == r.viewports.end()) {
    HeadlessViewport v;
    v.id = c.viewport;
    v.scale = r.scale;
    it = r.viewports.insert(r.viewports.end(), std::move(v));
  }
  it->title = c.title;
  it->parent = c.parent;
  it->width = w;
  it->height = h;
  it->decorations = c.decorated;
  it->transparent = c.transparent;
  it->always_on_top = c.always_on_top;
}

}  // namespace

void headless_step(HeadlessState& state, window_handler::WindowHandler& runner) {
  HeadlessReport& r = state.report;
  state.scratch_requests.clear();
  runner.after_frame(state.scratch_requests);
  for (const welmo_core::frame_start::PlatformRequest& q : state.scratch_requests) {
    r.requests.push_back(q);
    apply_request(r, q, runner);
  }
  state.scratch_commands.clear();
  runner.take_window_commands(state.scratch_commands);
  for (const welmo_core::frame_start::WindowCommand& c : state.scratch_commands) {
    r.window_commands.push_back(c);
    apply_command(r, c, runner);
  }
  for (HeadlessViewport& v : r.viewports) {
    const std::uint8_t outcome = runner.redraw_viewport(v.id, no_surface(), v.width, v.height, v.scale);
    if (outcome == window_handler::FrameOutcome::kCpuFrame) (void)runner.viewport_cpu_frame(v.id);
    v.cursor = runner.cursor_icon(v.id);
    v.ime_area = runner.ime_area_viewport(v.id);
    v.a11y = runner.accessibility_snapshot(v.id);
  }
}

namespace {

// The run itself; `step_at(i)` gives the events of step i of `count`.
template <typename StepAt>
HeadlessReport run(std::uint32_t width, std::uint32_t height, float scale, window_handler::WindowHandler& runner,
                   std::uint64_t count, StepAt step_at) {
  const auto start = std::chrono::steady_clock::now();
  HeadlessState state;
  HeadlessReport& r = state.report;
  r.width = std::max<std::uint32_t>(width, 1);
  r.height = std::max<std::uint32_t>(height, 1);
  r.scale = normalise_scale(scale);

  runner.on_window_attached(no_surface(), physical_extent(static_cast<float>(r.width), r.scale),
                            physical_extent(static_cast<float>(r.height), r.scale), r.scale, 0, nullptr);
  save_placement(r, runner);
  (void)runner.redraw(kFrameDt);
  r.first_frame_us = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  headless_step(state, runner);
  r.frames = 1;

  std::vector<welmo_core::input::InputEvent> events;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (r.exit_requested) break;
    events.clear();
    for (const welmo_core::input::InputEvent& e : step_at(i)) {
      if (const auto* fv = std::get_if<std::shared_ptr<const welmo_core::input::event::ForViewport>>(&e)) {
        if (!*fv) continue;
        if ((*fv)->viewport != 0) {
          runner.push_viewport_input((*fv)->viewport, std::span<const welmo_core::input::InputEvent>(&(*fv)->inner, 1));
        } else {
          events.push_back((*fv)->inner);
        }
        continue;
      }
      events.push_back(e);
    }
    runner.push_input_events(events);
    (void)runner.redraw(kFrameDt);
    headless_step(state, runner);
    ++r.frames;
  }

  r.a11y = runner.accessibility_snapshot();
  r.next_deadline = runner.next_deadline();
  r.wants_animation = runner.wants_animation_frame();
  return std::move(state.report);
}

}  // namespace

HeadlessReport run_headless(std::uint32_t width, std::uint32_t height, float scale, window_handler::WindowHandler& runner,
                            std::span<const Step> steps) {
  return run(width, height, scale, runner, steps.size(), [&](std::uint64_t i) -> std::span<const welmo_core::input::InputEvent> {
    return steps[static_cast<std::size_t>(i)];
  });
}

HeadlessReport run_headless(std::uint32_t width, std::uint32_t height, float scale, window_handler::WindowHandler& runner,
                            std::uint64_t empty_steps) {
  return run(width, height, scale, runner, empty_steps,
             [](std::uint64_t) { return std::span<const welmo_core::input::InputEvent>(); });
}

}  // namespace welmo_platform::headless
