#pragma once
// The error card a screen shows in place of (or above) its content after an
// operation failed: a danger-toned alert with the summary's title and
// message, the recovery button of the summary's kind, a dismiss control,
// and, when the summary has details, a collapsible "Technical details"
// section with the details in monospace and a "Copy Details" button.
//
// The card runs no recovery itself: it returns 1 in the frame the recovery
// button was clicked and 2 in the frame the card was dismissed (dismiss
// wins), else 0. Header clicks flip the caller's `expanded` flag and return
// 0. Copy Details puts title, message and details on the clipboard, one per
// line, and shows nothing else.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "vesk-welmo-common/widgets/server_error.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_welmo_common::widgets {

inline constexpr std::uint8_t kErrorCardNothing = 0;
inline constexpr std::uint8_t kErrorCardRecovery = 1;
inline constexpr std::uint8_t kErrorCardDismissed = 2;

// language: 0 English, anything else Brazilian Portuguese.
[[nodiscard]] std::uint8_t error_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                      std::string_view id, const ErrorSummary& summary, bool& expanded,
                                      std::uint8_t language, welmo_layout::text_sizer::TextSizer& measurer,
                                      std::source_location loc = std::source_location::current());

// The card's body: the column with the alert and the details section.
[[nodiscard]] std::uint8_t tech_details_expander(welmo_core::context::Context& ctx,
                                                 const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                 const ErrorSummary& summary, bool& expanded,
                                                 std::optional<std::string_view> recovery, std::uint8_t language,
                                                 welmo_layout::text_sizer::TextSizer& measurer,
                                                 std::source_location loc = std::source_location::current());

// The open section's content: the details and the Copy Details row.
void error_details(welmo_core::context::Context& ctx, const ErrorSummary& summary,
                   const welmo_theme::tokens::ThemeTokens& theme, std::uint8_t language,
                   welmo_layout::text_sizer::TextSizer& measurer,
                   std::source_location loc = std::source_location::current());

// The text Copy Details puts on the clipboard.
[[nodiscard]] std::string error_clipboard_text(const ErrorSummary& summary);

}  // namespace vesk_welmo_common::widgets
