#pragma once
// The scrolling container: a `ScrollArea` node whose content, produced by a
// caller's function inside it, is shifted by a retained offset on one or both
// axes. It scrolls by wheel (with momentum), keyboard paging, content drags
// with a release fling, touch pans, its bars, and by itself to keep a
// keyboard-focused widget in view, and stretches at its ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/scroll_bars.hpp"
#include "welmo-widgets/basic/scroll_physics.hpp"

namespace welmo_widgets::basic::scroll_area {

inline constexpr std::uint64_t kScrollMotionKey = 0x5C801200;
inline constexpr std::uint64_t kScrollAreaKey = 0x5C801100;

// In: the offsets to use this frame. Out: the frame's offsets (without the
// stretch), the content size and the viewport size.
struct ScrollOutput {
  float offset_x = 0, offset_y = 0;
  float content_w = 0, content_h = 0;
  float viewport_w = 0, viewport_h = 0;
};

struct ScrollMotionState {
  float last_offset_x = 0, last_offset_y = 0;
  float velocity_x = 0;
  float grab = 0;
  float drag_estimate_x = 0, drag_estimate_y = 0;
  float overscroll_x = 0, overscroll_y = 0;
  float last_activity = 0;
  scroll_physics::ScrollPhysics physics_x, physics_y;
  bool thumb_y_drag = false, thumb_x_drag = false;
  bool touch_pan = false;
  bool content_drag = false;
  bool fling_x = false, fling_y = false;
};

struct ScrollAreaState {
  std::uint32_t reveal_x = 0;
  float target_x = 0;
  std::uint32_t reveal_y = 0;
  float target_y = 0;
};

// A borrowed reference to the caller's content function.
struct ContentRef {
  void* object = nullptr;
  void (*call)(void*, welmo_core::context::Context&) = nullptr;

  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, ContentRef>)
  ContentRef(F& f) noexcept  // NOLINT(google-explicit-constructor): built at the call
      : object(static_cast<void*>(&f)),
        call([](void* o, welmo_core::context::Context& c) { (*static_cast<F*>(o))(c); }) {}
};

void scroll_area(welmo_core::context::Context& ctx, std::string_view label,
                 const welmo_theme::tokens::ThemeTokens& theme, const welmo_layout::style::LayoutStyle& layout,
                 bool nested, scroll_bars::ScrollBarMode bar_mode, ScrollOutput* output, ContentRef content);

// The same for a temporary content function.
template <class F>
  requires std::is_invocable_v<F&, welmo_core::context::Context&>
void scroll_area(welmo_core::context::Context& ctx, std::string_view label,
                 const welmo_theme::tokens::ThemeTokens& theme, const welmo_layout::style::LayoutStyle& layout,
                 bool nested, scroll_bars::ScrollBarMode bar_mode, ScrollOutput* output, F&& content) {
  auto& f = content;
  scroll_area(ctx, label, theme, layout, nested, bar_mode, output, ContentRef(f));
}

// One row of a suggestion list: its name, a detail text (may be empty) and
// the kind of suggestion it is.
struct Suggestion {
  std::string_view name;
  std::string_view detail;
  std::string_view kind;
};

// What a suggestion list shows and where its choice goes.
struct SuggestionList {
  std::span<const Suggestion> items;
  std::optional<std::size_t> selected;
  std::uint32_t hover_fill = 0;
  std::uint32_t selected_fill = 0;
  // Receives the index of a row pressed, clicked or activated by key.
  std::optional<std::size_t>* chosen = nullptr;
};

// The rows of a suggestion list, as a scroll area's content: each a
// focusable button row (kind, name, detail side by side), the selected one
// filled with `selected_fill`, a hovered one with `hover_fill`.
void suggestion_rows(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                     const SuggestionList& list, welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::basic::scroll_area
