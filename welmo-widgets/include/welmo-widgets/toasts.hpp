#pragma once
// The toast queue: short notices that count down and leave by themselves.
// Repeats of the newest notice are counted on it instead of stacking up.

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-arena/hash.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::toasts {

enum class ToastSeverity : std::uint8_t { Neutral = 0, Success = 1, Warning = 2, Error = 3, Info = 4 };
enum class ToastAnchor : std::uint8_t { TopRight = 0, BottomRight = 1, TopCenter = 2, BottomCenter = 3 };

inline constexpr float kMinToastSeconds = 0.5f;
inline constexpr float kMinStackWidth = 200.0f;
inline constexpr float kMaxToastDt = 0.25f;

struct Toast {
  std::string text;
  float remaining = 0.0f;  // seconds
  std::uint8_t dismissible = 1;
  ToastSeverity severity = ToastSeverity::Neutral;
};

inline constexpr std::uint64_t kToastStackStateKey = welmo_arena::hash::fnv1a64("ToastStackState");
// Spring channels: of the stack id its vertical position, of a card id its
// entrance and its sideways offset.
inline constexpr std::uint32_t kStackYChannel = 1;
inline constexpr std::uint32_t kCardEntranceChannel = 0;
inline constexpr std::uint32_t kCardOffsetChannel = 2;
// The last stretch of a toast's time, over which the card fades and folds.
inline constexpr float kToastFadeSeconds = 0.35f;

// Retained per card, under the card's id.
struct ToastStackState {
  float total = 0.0f;  // what the progress bar measures against
  float swipe_offset = 0.0f;
  float height = 0.0f;  // the card's last full height
  std::uint8_t dragging = 0;
  std::uint8_t dismissing = 0;
};

class ToastQueue {
 public:
  std::vector<Toast> items;  // oldest first
  std::vector<std::uint64_t> ids;  // beside items
  std::uint64_t max_visible_count = std::numeric_limits<std::uint64_t>::max();
  std::map<std::uint64_t, std::uint32_t> repeats;  // absent: 1
  // Ids of the cards flying out after a swipe, as toasts() last saw them.
  std::set<std::uint64_t> dismissing;
  std::uint64_t next = 1;
  float stack_width = 308.0f;
  ToastAnchor anchor = ToastAnchor::BottomRight;

  // Builders. A width of 200 or less gives 200.
  ToastQueue& width(float w) noexcept;
  ToastQueue& max_visible(std::uint64_t n) noexcept;

  [[nodiscard]] bool is_empty() const noexcept { return items.empty(); }
  // Never 0: after the largest id the count starts again at 1.
  [[nodiscard]] std::uint64_t next_id() noexcept;
  // Durations below half a second are raised to it, so a notice is readable.
  // A repeat of the newest toast (same text and severity) restarts its time
  // and counts on it, unless its card is already being dismissed.
  void push(std::string_view text, float duration, ToastSeverity severity);
  // How often the toast was pushed in a row.
  [[nodiscard]] std::uint32_t repeat_count(std::uint64_t id) const noexcept;
  // Drops every toast whose time ran out, keeping the order of the rest.
  void prune();
  void clear() noexcept;
  // How many of the newest toasts are drawn.
  [[nodiscard]] std::size_t shown() const noexcept;
};

// The frame time a stack advances by: 0..0.25 s, 0 when not finite.
[[nodiscard]] float clamp_toast_dt(float dt) noexcept;
// The stack's width in a viewport: at least 200, leaving 8 px each side.
[[nodiscard]] float stack_width_for(float width, float viewport_width) noexcept;
// The stack's top-left corner (before the vertical spring) for its height.
struct StackOrigin {
  float x = 0.0f;
  float y = 0.0f;
};
[[nodiscard]] StackOrigin stack_origin(ToastAnchor anchor, float stack_width, float stack_height,
                                       float viewport_width, float viewport_height) noexcept;
// The part of a toast's text a card shows: up to its first line feed.
[[nodiscard]] std::string_view first_line(std::string_view text) noexcept;
// Whether a released swipe of this offset dismisses the card.
[[nodiscard]] bool swipe_dismisses(float offset, float stack_width) noexcept;

// Draws the queue's newest toasts as a stack of cards in the anchor's corner
// and advances them by dt: hovering or dragging a card pauses it, a swipe
// past 35 % of the stack width throws it out, the close control and "Clear
// All" remove toasts at once. Toasts whose time ran out are dropped.
void toasts(ToastQueue& queue, welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, float dt,
            welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::toasts
