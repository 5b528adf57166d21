#pragma once
// A secondary viewport: an extra top-level window (a torn-off panel, a tool
// window) with its own Context, input queue, theme sets and CPU renderer,
// drawn by the main window's runner.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "oslayer/clock.hpp"
#include "welmo-core/context.hpp"
#include "welmo-cpu/renderer.hpp"
#include "welmo-theme/transition.hpp"
#include "welmo/tickers.hpp"

namespace welmo::viewport {

// 0 names no viewport.
struct ViewportId {
  std::uint64_t value = 0;
};

// A viewport's theme request that follows the main window's current set.
inline constexpr std::uint8_t kFollowMainTheme = 4;

struct Viewport {
  Viewport(std::uint64_t id, std::uint64_t parent, std::string title, float logical_w, float logical_h,
           std::uint32_t width, std::uint32_t height, float scale, const welmo_theme::tokens::ThemeTokens& theme,
           oslayer::clock::MonotonicTime now);

  std::uint64_t id = 0;
  std::uint64_t parent = 0;  // 0: owned by the main window
  std::string title;
  welmo_core::context::Context ctx;
  std::vector<welmo_core::input::InputEvent> queue;
  std::optional<welmo_cpu::renderer::CpuRenderer> cpu;
  oslayer::clock::MonotonicTime last_frame;
  welmo_theme::transition::ThemeTransition theme;
  tickers::DepartureHooks departures;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  float scale = 1.0f;
  bool force_redraw = false;
  // The clear colour of the last drawn frame: no damage names the canvas
  // no node covers, so a new one repaints the whole viewport.
  std::uint32_t drawn_canvas = 0;
  bool swap_chain_created = false;
  std::uint8_t theme_request = kFollowMainTheme;  // 0..3: its own ThemeVariant
};

// True when the two sets differ in what decides a transition: the variant
// and the accessibility fields.
[[nodiscard]] bool theme_identity_differs(const welmo_theme::tokens::ThemeTokens& a, const welmo_theme::tokens::ThemeTokens& b) noexcept;

}  // namespace welmo::viewport

template <>
struct fmt::formatter<welmo::viewport::ViewportId> : fmt::formatter<std::uint64_t> {
  auto format(welmo::viewport::ViewportId id, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "ViewportId({})", id.value);
  }
};
