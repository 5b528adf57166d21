#pragma once
// Floating windows: movable, resizable panels drawn inside the application's
// own window, above the ordinary widgets, each with its own title bar. The
// caller describes a window afresh every frame (FloatingWindow) and calls
// show; everything that outlives the frame (placement, snap mode, drag,
// collapse, pin) lives in the FloatingWindowState the Context's state map
// keeps under the window's root id, and the placement is remembered in the
// UI memory, section "window.<id>".
//
//   bool open = true;
//   auto w = FloatingWindow::make("tools", "Tools");
//   w.open = &open;
//   w.show(ctx, theme, measurer, [&](Context& c) { draw_tools(c); });
//
// Moving by the title snaps to the viewport's halves or maximises over the
// snap zones and sticks to the edges; eight handles resize; the title-bar
// buttons pin, pop out into an OS window, maximise, collapse and close.
// Geometry is in logical points unless a name says pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "welmo-arena/hash.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"

namespace welmo_widgets::window {

using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::id::WidgetId;
using welmo_theme::tokens::ThemeTokens;

// Width and height.
using Size = std::array<float, 2>;

enum class SnapMode : std::uint8_t { LeftHalf = 0, RightHalf = 1, Maximized = 2, Floating = 3 };

// What the pointer drags: nothing, the title, or one of the eight handles.
enum class WindowDrag : std::uint8_t { None = 0, Move = 1, NW = 2, N = 3, NE = 4, W = 5, E = 6, SW = 7, S = 8, SE = 9 };

struct FloatingWindowState {
  Box rect{80, 80, 360, 260};          // target rectangle; the drawn one follows it by springs
  Box restore_rect{80, 80, 360, 260};  // where leaving maximise or a snap returns to
  Size last_viewport{0, 0};
  float last_scale = 1.0f;
  WindowDrag drag = WindowDrag::None;
  SnapMode snap_mode = SnapMode::Floating;
  SnapMode snap_preview = SnapMode::Floating;  // Floating: no zone under the pointer
  bool collapsed = false;
  bool loaded = false;  // the remembered placement was read
  bool maximized = false;
  bool pinned = false;
  bool was_open = false;  // drawn open, so closing fades out

  [[nodiscard]] static FloatingWindowState defaults() noexcept { return {}; }

  // Maximised: back to the restore rectangle (its size kept within the
  // limits), floating. Otherwise the restore rectangle becomes the current
  // one and the window fills the viewport below `top`.
  void toggle_maximize(float vw, float vh, float top, Size min_eff, std::optional<Size> max_eff) noexcept;
};

// The state map's tag of FloatingWindowState (beside the root id).
inline constexpr std::uint64_t kFloatingWindowStateKey = welmo_arena::hash::fnv1a64("FloatingWindowState");
// The id scope every window opens first, before its own id.
inline constexpr std::string_view kWindowScope = "__welmo_floating_window";

// Spring channels of the root id.
inline constexpr std::uint32_t kExpandChannel = 1;
inline constexpr std::uint32_t kRectChannelX = 2;  // 2..5: x, y, w, h
inline constexpr std::uint32_t kSnapPreviewChannel = 6;
inline constexpr std::uint32_t kOpenChannel = 7;
inline constexpr std::uint32_t kFocusChannel = 8;

struct FloatingWindow {
  std::optional<std::uint64_t> pop_out;  // viewport id of the pop-out button
  std::string_view id;
  std::string_view title;
  std::array<float, 2> position{80, 80};  // until a placement is remembered
  Size size{360, 260};
  Size min_size{180, 120};
  bool* open = nullptr;  // none: always open, no close button
  std::optional<Size> max_size;
  float top_inset = 0;  // the top edge never goes above this
  bool resizable = true;
  bool collapsible = true;
  bool maximizable = true;
  bool double_click_maximizes = false;  // else a title double click collapses
  bool snap = true;
  bool close_on_escape = false;
  bool keep_on_screen = true;

  [[nodiscard]] static FloatingWindow make(std::string_view id, std::string_view title) noexcept;

  // Draws the window and runs `content` inside its body when it is open and
  // not collapsed; true exactly when the content ran. A close by the button
  // or Escape writes false into `open`.
  bool show(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
            basic::scroll_area::ContentRef content) const;
  template <class F>
    requires std::is_invocable_v<F&, Context&>
  bool show(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
            F&& content) const {
    auto& f = content;
    return show(ctx, theme, measurer, basic::scroll_area::ContentRef(f));
  }

  // The root id of this window when shown from the current id scope: what
  // its state, springs and layer are keyed by.
  [[nodiscard]] WidgetId root_id(const Context& ctx) const noexcept;

  // The derived sizes: effective minimum (at least 120 wide and the title
  // height token plus 24 high), effective maximum (when a maximum is set,
  // raised to the minimum) and the top limit in a viewport of height vh.
  [[nodiscard]] Size min_eff(const ThemeTokens& theme) const noexcept;
  [[nodiscard]] std::optional<Size> max_eff(const ThemeTokens& theme) const noexcept;
  [[nodiscard]] float top_limit(const ThemeTokens& theme, float vh) const noexcept;
};

// The UI-memory section of a window id: "window." and the id's first 89
// bytes, or "window" when that cut splits a character.
[[nodiscard]] std::string section_name(std::string_view id);

// The rectangle kept inside the viewport: non-finite parts replaced, the size
// within the limits, the visible part (title bar and 6 when collapsed) on
// screen and below `top`.
[[nodiscard]] Box clamp_window_rect(Box r, Size min_eff, std::optional<Size> max_eff, float title_height,
                                    bool collapsed, float top, float vw, float vh) noexcept;
// The rectangle of a snap mode: a half or the whole viewport below `top`.
[[nodiscard]] Box snapped_window_rect(SnapMode mode, float vw, float vh, float top, Size min_eff,
                                      std::optional<Size> max_eff) noexcept;

// One resize handle leaf (a Divider, interactive, not focusable) of the given
// size; an axis marked to fill takes the free space. Tinted while hovered or
// pressed.
Response window_resize_handle(Context& ctx, const ThemeTokens& theme, std::string_view id, float width, float height,
                              bool fill_width, bool fill_height, std::uint8_t cursor,
                              welmo_layout::text_sizer::TextSizer& measurer);

// One 22 x 22 title-bar icon button with its accessible name. Its node's
// style keeps the response's hover in mode_bytes[3] (1 while hovered).
Response window_title_button(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view name,
                             welmo_theme::icons::IconId icon, bool danger, welmo_layout::text_sizer::TextSizer& measurer);

// Applies one handle's press, drag or double click to the state: dx and dy
// (-1, 0, +1) say which edges the handle moves.
void apply_resize_drag(Context& ctx, WidgetId root, FloatingWindowState& st, const Response& handle, float vw,
                       float vh, float top, Size min_eff, std::optional<Size> max_eff, int dx, int dy,
                       WindowDrag code);

}  // namespace welmo_widgets::window
