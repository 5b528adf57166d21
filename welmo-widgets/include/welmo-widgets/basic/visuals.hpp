#pragma once
// The looks every basic widget shares: the glass background of a node, the
// focus emphasis of focusable widgets, the pointer-following press highlight
// of button-like widgets, and the theme's spring sets with reduced motion
// applied. Free functions over the Context and the theme, called during a
// frame on the UI thread; they allocate only through the Context's arrays.

#include <array>
#include <cstdint>

#include "welmo-arena/hash.hpp"
#include "welmo-math/color.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic {

using welmo_core::context::Context;
using welmo_core::id::WidgetId;
using welmo_core::context::Box;
using welmo_theme::tokens::SpringParams;
using welmo_theme::tokens::ThemeTokens;

// Node paint bits the widgets set.
inline constexpr std::uint32_t kNodeFill = 0x90;  // filled, bordered background
inline constexpr std::uint32_t kNodeFocusRing = 0x800;
inline constexpr std::uint32_t kNodeHoverGlow = 0x1000;
inline constexpr std::uint32_t kNodeLifted = 0x2000;

// Spring channels of the shared looks; a widget's own channels avoid them.
inline constexpr std::uint32_t kFocusScaleChannel = 15;
inline constexpr std::uint32_t kPressLevelChannel = 22;
inline constexpr std::uint32_t kPressIntensityChannel = 23;

// The tint rows and frames blend towards on hover: a dark ink on light
// themes, RGBA (15, 23, 42, 54), and white at alpha 42 otherwise.
[[nodiscard]] constexpr std::uint32_t hover_tint(const ThemeTokens& theme) noexcept {
  return (static_cast<std::uint8_t>(theme.variant) & 1) != 0 ? 0x362A170Fu : 0x2AFFFFFFu;
}

// A colour blended towards the hover tint by the hover amount t (0..1, as
// an 8-bit weight; a weight of 256 takes the tint exactly).
[[nodiscard]] constexpr std::uint32_t hover_blend(const ThemeTokens& theme, std::uint32_t base, float t) noexcept {
  return welmo_math::color::mix_rgba8(base, hover_tint(theme), welmo_math::color::weight8(t));
}

enum class SpringKind : std::uint8_t { Micro, Snappy, Spatial };

// The theme's set of that kind; under reduced motion every set is (120, 1),
// which settles within a few frames without overshoot.
[[nodiscard]] SpringParams spring_params(const ThemeTokens& theme, SpringKind kind) noexcept;

// The fade of an overlay (modal, popover, menu, toast): spring channel 0 of
// its key towards 1 while open and 0 while closed, with the given set.
// `visible` while the value exceeds the threshold, so a closing overlay is
// still drawn until it has faded; the caller pushes `opacity` around its
// body. Asks for another frame while the fade moves.
struct OverlayFade {
  float opacity = 0;
  bool visible = false;
};
inline constexpr std::uint32_t kOverlayFadeChannel = 0;
OverlayFade overlay_fade(Context& ctx, const ThemeTokens& theme, WidgetId key, bool open, SpringKind kind,
                         float threshold = 0.02f);

// The press highlight's retained record (the state map, keyed by widget id).
struct PressHighlightState {
  std::array<float, 2> offset{};  // pointer relative to the centre, -0.9..0.9
  float flash = 0;                // seconds left of the minimum flash
  float level = 0;
  std::uint8_t sticky = 0;  // fades faster when set
  std::uint8_t active = 0;
  std::uint16_t reserved = 0;
};
inline constexpr std::uint64_t kPressHighlightKey = welmo_arena::hash::fnv1a64("PressHighlightState");

// The node's background from a glass group of the theme: a top-to-bottom
// fill gradient with a lit rim, the group's drop shadow, and the focus ring
// bit when focused. Radii in logical pixels.
void set_node_fill(Context& ctx, std::uint32_t node, const welmo_theme::tokens::GlassSurface& surface,
                   const std::array<float, 4>& radii, bool focused);

// Focus ring bit when focused. On TV the focused widget also lifts and
// grows (a spring towards the theme's focus scale) and draws a glow that
// shrinks away after the focus leaves. rect in device pixels, radius in
// logical pixels.
void focus_emphasis(Context& ctx, const ThemeTokens& theme, WidgetId id, std::uint32_t node, const Box& rect,
                    float radius, bool focused);

// The fade of a hover-shown overlay (tooltips): the spring on (key,
// channel) towards 1 while `shown`, else 0, clamped to 0..1; asks for a
// repaint while it still moves.
[[nodiscard]] float hover_fade(Context& ctx, WidgetId key, std::uint32_t channel, bool shown,
                               const SpringParams& spring);

// The highlight under the pointer while pressed, held for at least 85 ms of
// frame time after even the shortest click, then fading. rect and clip in
// device pixels (x, y, w, h); bit 1 selects the stronger highlight kind.
void press_highlight(Context& ctx, const ThemeTokens& theme, WidgetId id, std::uint32_t node, const Box& rect,
                     const Box& clip, const std::array<float, 4>& radii, std::uint32_t tint, bool pressed,
                     bool released, const welmo_core::context::Response& response, std::uint8_t bit);

// A Divider leaf across the parent, one device pixel high (1 / max(scale, 1)
// points), in border_hairline.
void hairline_divider(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::basic
