#pragma once
// Notifications: the client's toast queue (welmo's ToastQueue, held by the
// application) and the kit's operations on it, plus the notice card that
// shows a notification inline.
//
// A notification's text is title + " — " + body (the body alone when the
// title is only white space). A text holding a secret is shown as
// redact_secrets makes it; any other text is queued exactly as given. The
// same text with the same severity as any queued toast is dropped.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>


#include "vesk-welmo-common/widgets/server_error.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/tone.hpp"
#include "welmo-widgets/toasts.hpp"

namespace vesk_welmo_common::widgets {

// 0 Note, 1 Ok, 2 Notice, 3 Alert, 4 Info.
using Severity = welmo_widgets::toasts::ToastSeverity;

// Badge words, badge tone and toast duration of a severity; a value outside
// the five is Note.
struct SeverityLook {
  std::string_view english;
  std::string_view portuguese;
  welmo_widgets::basic::Tone tone = welmo_widgets::basic::Tone::Neutral;
  float seconds = 4.0f;
};
[[nodiscard]] const SeverityLook& severity_look(Severity severity) noexcept;

namespace notifications {

// The toast text push queues (or would queue) for a title and body.
[[nodiscard]] std::string notification_text(std::string_view title, std::string_view body);

void push(welmo_widgets::toasts::ToastQueue& queue, std::string_view title, std::string_view body, Severity severity);

// An Alert described by describe_server_error: its title, and its message
// with up to 140 characters of the details in parentheses.
void push_error(welmo_widgets::toasts::ToastQueue& queue, std::string_view error_text, std::uint8_t language);
// The same for a description already made (describe_error_for_reader's).
void push_error(welmo_widgets::toasts::ToastQueue& queue, const ErrorSummary& described);

}  // namespace notifications

// A full-width card with the severity's badge (always the English word),
// the title, the body (masked when it holds a secret) and an optional
// button; true in the frame that button was clicked.
bool notice_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                 Severity severity, std::string_view title, std::string_view body,
                 std::optional<std::string_view> action_label, welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc = std::source_location::current());

}  // namespace vesk_welmo_common::widgets
