#pragma once
// The headless runner: drives a WindowHandler the way the native platform
// layer does, without a window, a message loop or presentation. It draws
// frames at a fixed 1/120 s, feeds scripted input, plays the platform's part
// for every request and window command (a virtual window and virtual
// secondary viewports) and reports what happened. It never sleeps.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "welmo-platform/a11y.hpp"
#include "welmo-platform/records.hpp"
#include "welmo-platform/window_handler.hpp"

namespace welmo_platform::headless {

inline constexpr float kFrameDt = 1.0f / 120.0f;

// One virtual secondary viewport.
struct HeadlessViewport {
  std::string title;
  a11y::SharedSnapshot a11y;  // refreshed after every step; null before the first
  std::uint64_t id = 0;
  std::uint64_t parent = 0;
  std::optional<std::array<float, 4>> ime_area;
  std::uint32_t width = 1;  // physical
  std::uint32_t height = 1;
  float scale = 1.0f;  // the run's scale when the viewport was created
  std::uint8_t decorations = 0;
  std::uint8_t transparent = 0;
  std::uint8_t always_on_top = 0;
  CursorIcon cursor{};
};

struct HeadlessReport {
  std::string title;
  std::vector<std::string> opened_urls;
  std::vector<welmo_core::frame_start::PlatformRequest> requests;
  std::vector<welmo_core::frame_start::WindowCommand> window_commands;
  std::vector<HeadlessViewport> viewports;  // open at the end, in creation order
  a11y::SharedSnapshot a11y;
  window_handler::Deadline next_deadline;
  std::uint64_t first_frame_us = 0;
  std::uint64_t frames = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 1;  // logical
  std::uint32_t height = 1;
  float scale = 1.0f;
  std::uint32_t refused_closes = 0;
  bool maximized = false;
  bool exit_requested = false;
  bool always_on_top = false;
  bool pointer_lock = false;
  bool dark_mode = true;
  std::uint8_t backdrop = 1;
  bool wants_animation = false;
};

// The report under construction and the two scratch lists headless_step
// hands to the handler.
struct HeadlessState {
  HeadlessReport report;
  std::vector<welmo_core::frame_start::PlatformRequest> scratch_requests;
  std::vector<welmo_core::frame_start::WindowCommand> scratch_commands;
};

using Step = std::vector<welmo_core::input::InputEvent>;

// The run's scale: not finite gives 1.0, below 0.25 gives 0.25.
[[nodiscard]] float normalise_scale(float scale) noexcept;

[[nodiscard]] HeadlessReport run_headless(std::uint32_t width, std::uint32_t height, float scale,
                                          window_handler::WindowHandler& runner, std::span<const Step> steps);
// The same run with `empty_steps` steps that carry no input, without
// allocating them: a frame count taken from the environment can be huge.
[[nodiscard]] HeadlessReport run_headless(std::uint32_t width, std::uint32_t height, float scale,
                                          window_handler::WindowHandler& runner, std::uint64_t empty_steps);

// The platform's part after one frame: requests, window commands, viewports.
void headless_step(HeadlessState& state, window_handler::WindowHandler& runner);

}  // namespace welmo_platform::headless
