#pragma once
// The segmented control: a row (or column) of text choices in a recessed
// capsule, exactly one of them selected under a glass pill that glides from
// segment to segment. Bound to the caller's index; driven by the pointer,
// by the activation keys on a focused segment and by the arrow, D-pad, Home
// and End keys.

#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic {

inline constexpr std::uint16_t kSegmentedHorizontal = 0;
inline constexpr std::uint16_t kSegmentedVertical = 2;
// An icon byte with this value (or no byte) shows no icon.
inline constexpr std::uint8_t kSegmentNoIcon = 94;

struct SegmentedOptions {
  std::uint64_t disabled_mask = 0;  // bit k: segment k disabled (segments 0..63 only)
  std::optional<std::string> icons;  // byte k: theme icon before label k
  std::uint16_t axis = kSegmentedHorizontal;
  bool disabled = false;
  bool fit_to_labels = false;
  bool reversed = false;
  bool wrap = false;
  bool glass = false;
  std::uint8_t size = 1;  // 0..3; larger values take size 3

  [[nodiscard]] static SegmentedOptions defaults() { return {}; }
};

// The measurement cache (state map, control id, kSegmentedCacheKey).
struct SegmentedLayoutCache {
  std::vector<std::array<float, 4>> segment_rects;  // relative to the control's visible rect, device px
  std::vector<float> label_widths;
  std::uint64_t items_hash = 0;
  float font_size = 0;
  float widest_label = 0;
};
inline constexpr std::uint64_t kSegmentedCacheKey = 0x5E60CA11;

// The hash over the item texts that decides whether labels are measured again.
[[nodiscard]] std::uint64_t segmented_items_hash(std::span<const std::string_view> items) noexcept;

// True when this call changed `selected` through a click or a key. An
// empty list returns false at once and creates nothing; a selection past
// the list is clamped and written back.
bool segmented_control(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                       std::string_view id, std::span<const std::string_view> items, std::size_t& selected,
                       const SegmentedOptions& options, welmo_layout::text_sizer::TextSizer& measurer,
                       std::source_location where = std::source_location::current());

// The keyboard rule on the focused segment: (moved, index). `reversed_row`
// swaps the horizontal keys.
[[nodiscard]] std::pair<bool, std::size_t> segmented_key_navigation(welmo_core::context::Context& ctx,
                                                                    std::span<const welmo_core::id::WidgetId> segment_ids,
                                                                    std::uint16_t axis, bool reversed_row,
                                                                    bool control_disabled,
                                                                    const SegmentedOptions& options);

}  // namespace welmo_widgets::basic
