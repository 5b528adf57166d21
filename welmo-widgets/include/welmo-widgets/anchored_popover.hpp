#pragma once
// The floating surface anchored at a widget's rectangle (a title-bar button's
// drop-down): it springs open, sits next to the anchor on the side asked for
// and flips or clamps to stay in the window, may point at the anchor with a
// caret and melt into it with a glass bridge while it opens, and closes on a
// press outside, on Escape or Back, or (hover mode) when the pointer leaves.
// The caller owns the open flag and reads it back after the call.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "welmo-core/context.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/overlays.hpp"

namespace welmo_widgets::overlays {

// x, y, w, h in logical pixels (a widget's previous-frame rectangle).
using AnchorRect = std::array<float, 4>;

// Spring channel of the open progress under the popover's key.
inline constexpr std::uint32_t kAnchoredOpenChannel = 0;
// The size assumed before the surface has been laid out once.
inline constexpr float kFirstFrameWidth = 180.0f;
inline constexpr float kFirstFrameHeight = 120.0f;
// Distance kept from the window's edges.
inline constexpr float kPopupEdge = 6.0f;

// The spring key of a popover id, whatever id scope encloses it.
[[nodiscard]] constexpr WidgetId anchored_popover_key(std::string_view id) noexcept {
  return hash31(id, kAnchoredPopoverSeed);
}

struct PopupSpring {
  float omega = 0.0f;
  float zeta = 1.0f;
};
// The open animation's spring of a motion family (0, 1, 2; others as 2),
// opening or closing, with the fast-animation preference; reduced motion
// gives omega 120, zeta 1.
[[nodiscard]] PopupSpring popup_spring(std::uint8_t motion, bool fast, bool opening, bool reduced) noexcept;

// The opening look of a family: scale at progress p and slide distance.
[[nodiscard]] float popup_scale(std::uint8_t motion, float p) noexcept;
[[nodiscard]] float popup_slide(std::uint8_t motion) noexcept;

// The surface's top-left corner for a w x h surface next to `anchor` in a
// window of win_w x win_h (each raised to at least 120) at progress p: the
// placement, the vertical flip, the clamp and the slide towards the anchor.
struct PopupPlace {
  float x = 0.0f;
  float y = 0.0f;
  bool above = false;
};
[[nodiscard]] PopupPlace place_popup(const AnchorRect& anchor, float w, float h, float win_w, float win_h,
                                     const PopupOptions& options, float p) noexcept;

// The glass bridge between the anchor (logical) and the surface's previous
// rectangle (physical) at progress p with DPI scale s, faded, or none when it
// is not drawn (progress outside 0.05..0.88, a motion other than 1, the
// theme's glass off or motion or transparency reduced, an unusable rectangle).
[[nodiscard]] std::optional<welmo_math::draw_cmd::DrawCmd> popup_bridge(const ThemeTokens& theme,
                                                                        const AnchorRect& anchor,
                                                                        const AnchorRect& surface, float p,
                                                                        std::uint8_t motion, float s, float win_w,
                                                                        float win_h) noexcept;

// The caret's two segments on the surface's previous rectangle (physical),
// pointing at the anchor; none for an unusable rectangle.
[[nodiscard]] std::optional<std::array<welmo_math::draw_cmd::DrawCmd, 2>> popup_caret(
    const ThemeTokens& theme, const AnchorRect& anchor, const AnchorRect& surface, bool above, float p,
    std::uint8_t motion, float s) noexcept;

// The two containers every popover opens: the Popover node (padding 10,
// gap 6, on the popup layer) taking input while `open`, at opacity p; and
// the content column (gap 2) with p pushed on the opacity stack, which
// close_popover_column closes again.
[[nodiscard]] std::uint32_t open_popover_surface(Context& ctx, bool open, float p);
void open_popover_column(Context& ctx, float p);
void close_popover_column(Context& ctx);

// One drawn frame of a popover, between begin and end.
struct AnchoredPopoverFrame {
  bool drawn = false;
  bool keep = false;
  std::uint32_t node = welmo_core::context::kNone;
};
[[nodiscard]] AnchoredPopoverFrame begin_anchored_popover(Context& ctx, const ThemeTokens& theme, std::string_view id,
                                                          bool& open, const AnchorRect& anchor,
                                                          const PopupOptions& options);
void end_anchored_popover(Context& ctx);

// Draws the popover and runs `content(ctx)` inside its column. Returns
// whether it was drawn; `open` is false afterwards when it closed itself.
template <class Content>
bool anchored_popover(Context& ctx, const ThemeTokens& theme, std::string_view id, bool& open,
                      const AnchorRect& anchor, const PopupOptions& options, Content&& content) {
  AnchoredPopoverFrame f = begin_anchored_popover(ctx, theme, id, open, anchor, options);
  if (!f.drawn) {
    open = false;
    return false;
  }
  std::forward<Content>(content)(ctx);
  end_anchored_popover(ctx);
  open = f.keep;
  return true;
}

}  // namespace welmo_widgets::overlays
