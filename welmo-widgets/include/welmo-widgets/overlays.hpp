#pragma once
// Machinery shared by every overlay (modals, popovers, menus, toasts,
// floating panels): overlay ids, the scrim behind a modal, the elevated
// glass card, the topmost overlay of the previous frame, keeping focus inside
// it and closing it with Escape.

#include <cstdint>
#include <string_view>
#include <utility>

#include "welmo-arena/hash.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/focus.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::overlays {

using welmo_core::context::Context;
using welmo_core::id::WidgetId;
using welmo_theme::tokens::ThemeTokens;

using welmo_arena::hash::hash31;

inline constexpr std::uint64_t kModalSeed = 0xA10DA100u;
inline constexpr std::uint64_t kPointPopoverSeed = 0xB0B00100u;
inline constexpr std::uint64_t kAnchoredPopoverSeed = 0xB0B00200u;

// The id that keys a modal's springs and retained state, whatever id scope
// encloses it.
[[nodiscard]] constexpr WidgetId modal_id(std::string_view name) noexcept { return hash31(name, kModalSeed); }

struct ModalOptions {
  float max_height_fraction = 0.8f;  // of the viewport height; clamped to 0.3..0.95 when used
  bool close_on_outside_click = true;  // false: the card shakes instead
  bool close_on_escape = true;
  bool show_close_button = false;
  bool draggable = false;
  bool centered = false;  // false: the card's top sits at 18 % of the viewport height

  [[nodiscard]] static constexpr ModalOptions defaults() noexcept { return {}; }
};

// Side and alignment of a popover relative to its anchor.
enum class PopupPlacement : std::uint8_t {
  BelowStart = 0,
  BelowCenter = 1,
  BelowEnd = 2,
  AboveStart = 3,
  AboveCenter = 4,
  AboveEnd = 5,
  RightOf = 6,
  LeftOf = 7,
};

struct PopupOptions {
  std::uint8_t caret = 0;                   // 9 px gap instead of 6, with a caret
  std::uint8_t open_on_hover = 0;           // open while the pointer is over the anchor
  std::uint8_t close_on_outside_press = 0;  // a press or release outside closes (not over the anchor)
  std::uint8_t close_on_escape = 1;
  std::uint8_t motion = 1;  // animation style 0, 1 or 2
  PopupPlacement placement = PopupPlacement::BelowStart;

  [[nodiscard]] static constexpr PopupOptions defaults() noexcept { return {}; }
};

// The topmost overlay of the previous frame, computed once per frame.
struct ModalStack {
  std::uint64_t frame = 0;
  WidgetId id = 0;
  std::uint8_t kind = welmo_core::context::kNoKind;
  std::uint8_t computed = 0;  // 0 until the first lookup

  // (id, kind) of the topmost overlay; (0, kNoKind) when there is none.
  [[nodiscard]] static std::pair<WidgetId, std::uint8_t> get(Context& ctx);
};
inline constexpr std::uint64_t kModalStackKey = welmo_arena::hash::fnv1a64("ModalStack");

// Black at an alpha of up to 108 (dark modes) or 58 (light modes), covering
// the viewport; drawn before the card. A scrim that is not interactive lets
// pointer input through, as a closing modal's must.
void modal_scrim(Context& ctx, const ThemeTokens& theme, std::string_view label, bool interactive, float opacity);

// Turns an existing node into an elevated card of the theme's floating glass,
// faded by the opacity; while fading in, the corners start rounder. The
// glass fill is at least 236 of 255 opaque so that the page under an overlay
// never reads through its text, and fully opaque without liquid glass or
// with reduced transparency; set_popover_style follows the same rule.
void paint_surface(Context& ctx, std::uint32_t node, const ThemeTokens& theme, float radius, float opacity);

// Gives a node the theme's floating popup surface: the floating glass with
// radius_popover corners, and the frosted backdrop when the theme enables it
// and transparency is not reduced (flag bit 0x100000 also when the node's
// style already carried paint flags of its own).
void set_popover_style(Context& ctx, std::uint32_t node, const ThemeTokens& theme);

// Moves keyboard focus to the topmost overlay's first focusable widget when
// it is elsewhere; nothing when that overlay holds nothing focusable.
void trap_focus(Context& ctx);

// True (and the key taken from this frame's input) when Escape or Back was
// pressed without modifiers and the overlay `id` may take it: another
// open overlay above it keeps the key for itself.
[[nodiscard]] bool consume_escape(Context& ctx, WidgetId id);

// An alpha scaled the way the card fades: k = round(256 s), saturated.
[[nodiscard]] std::uint32_t fade_alpha(std::uint32_t rgba, float s) noexcept;

}  // namespace welmo_widgets::overlays
