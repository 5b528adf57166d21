#pragma once
// The push button: one leaf sized from the theme's size tables, animated
// with springs, painted in one of five variants (or an outlined or link
// style), with optional liquid glass, loading spinner, icons and hover text.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic {

enum class GlassMode : std::uint32_t { Custom = 0, Opaque = 1, Auto = 2 };
enum class SpringMode : std::uint8_t { Normal = 0, Snappy = 1, Inherit = 2 };
enum class ButtonVariant : std::uint8_t { Glass = 0, Primary = 1, Accent = 2, Ghost = 3, Danger = 4 };

struct ButtonOptions {
  GlassMode glass_mode = GlassMode::Auto;
  std::optional<float> frost;  // glass strength 0..1, read only in Custom mode
  welmo_layout::style::SizeSpec width = welmo_layout::style::SizeSpec::automatic();
  std::optional<std::string_view> hover_text;
  std::optional<std::array<float, 2>> min_size;  // width, height lower bounds
  bool disabled = false;
  bool loading = false;  // not interactive; the spinner replaces the leading icon
  bool selected = false;
  bool outlined = false;
  bool link = false;
  bool magnetic = true;  // content follows the pointer while pressed
  bool force_glass = false;
  bool strong_magnetic = false;
  std::uint8_t layout_mode = 0;
  SpringMode spring_mode = SpringMode::Inherit;
  std::uint8_t size = 2;  // 0..3
  ButtonVariant variant = ButtonVariant::Glass;
  std::uint8_t leading_icon = welmo_theme::icons::kNoIcon;
  std::uint8_t trailing_icon = welmo_theme::icons::kNoIcon;

  [[nodiscard]] static ButtonOptions defaults() noexcept { return {}; }
};

// Retained per button (state map, button id): where the press started and
// whether the magnetic offset is still moving.
struct ButtonState {
  std::array<float, 2> offset{};
  std::uint8_t anchored = 0;
  std::uint8_t moving = 0;
  std::uint16_t reserved = 0;
};
inline constexpr std::uint64_t kButtonStateKey = 0x42544E5354415445ULL;  // "BTNSTATE"

// Spring channels of a button id.
inline constexpr std::uint32_t kButtonHoverChannel = 1;
inline constexpr std::uint32_t kButtonPressChannel = 2;
inline constexpr std::uint32_t kButtonFocusChannel = 3;
inline constexpr std::uint32_t kButtonMagneticX = 20;
inline constexpr std::uint32_t kButtonMagneticY = 21;
inline constexpr std::uint32_t kButtonSquashX = 24;
inline constexpr std::uint32_t kButtonSquashY = 25;

// The most liquid-glass regions one frame records.
inline constexpr std::size_t kMaxGlassRegions = 64;

// Adds the button, writes its Response to `out` and returns it: clicked when
// released over the button after going down on it, or when activated from
// the keyboard while focused. A disabled or loading button reports nothing.
welmo_core::context::Response button(welmo_core::context::Response& out, welmo_core::context::Context& ctx,
                            const welmo_theme::tokens::ThemeTokens& theme, std::string_view label,
                            const ButtonOptions& options, welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::basic
