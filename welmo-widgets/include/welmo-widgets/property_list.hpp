#pragma once
// Property rows and lists: one key and its value on a line, the key muted at
// the left and the value at the right; a copyable row copies its value when
// the value or its copy icon is clicked and shows "✓ Copied" for 1.25 s. A
// list is a glass card of rows in titled sections, with an optional filter
// field and optionally collapsible sections.

#include <cstdint>
#include <span>
#include <string_view>

#include "welmo-arena/hash.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/text_input_state.hpp"

namespace welmo_widgets::property_list {

inline constexpr std::string_view kCopiedText = "✓ Copied";
inline constexpr std::string_view kFilterPlaceholder = "Filter properties…";
inline constexpr double kCopiedSeconds = 1.25;
// State-map tags: the copied-until time (f32, row id), a section's collapsed
// flag and the list's filter state (card id).
inline constexpr std::uint64_t kCopiedKey = welmo_arena::hash::fnv1a64("PropertyRowCopied");
inline constexpr std::uint64_t kCollapsedKey = welmo_arena::hash::fnv1a64("PropertySectionCollapsed");
inline constexpr std::uint64_t kListStateKey = welmo_arena::hash::fnv1a64("PropertyListState");

struct PropertyListRow {
  std::string_view key;
  std::string_view value;
};

struct PropertyListSection {
  std::string_view title;  // empty: no title
  std::span<const PropertyListRow> rows;
};

struct PropertyListOptions {
  bool copyable = false;
  bool show_filter = false;
  bool collapsible = false;
};

struct PropertyListState {
  text_input_state::TextInputState filter;
};

// True in the frame in which the value was copied (only when copyable).
[[nodiscard]] bool property_row_with(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                     std::string_view key, std::string_view value, bool copyable, bool copy_button,
                                     welmo_layout::text_sizer::TextSizer& measurer);

// A plain row; always false.
[[nodiscard]] bool property_row(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                std::string_view key, std::string_view value,
                                welmo_layout::text_sizer::TextSizer& measurer);

// The filter as matched: surrounding white space trimmed, A-Z lowered (no
// other letter is folded).
[[nodiscard]] std::string_view fold_filter(std::string_view text, std::span<char> out) noexcept;
// Whether text, with A-Z lowered, contains the folded filter.
[[nodiscard]] bool matches_filter(std::string_view text, std::string_view folded) noexcept;

void property_list(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                   std::string_view id, std::span<const PropertyListSection> sections,
                   const PropertyListOptions& options, welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::property_list
