#include "vesk-welmo-common/widgets/notifications.hpp"

#include <algorithm>
#include <array>

#include "oslayer/text.hpp"
#include "vesk-welmo-common/widgets/redact.hpp"
#include "vesk-welmo-common/widgets/server_error.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::SizeSpec;
using welmo_theme::tokens::ThemeTokens;
using welmo_widgets::basic::Tone;
using welmo_widgets::toasts::ToastQueue;

constexpr std::array<SeverityLook, 5> kSeverities{{
    {"NOTE", "NOTA", Tone::Neutral, 4.0f},
    {"OK", "OK", Tone::Success, 3.5f},
    {"NOTICE", "AVISO", Tone::Warning, 5.0f},
    {"ALERT", "ALERTA", Tone::Error, 6.5f},
    {"INFO", "INFO", Tone::Info, 4.0f},
}};

constexpr std::size_t kErrorDetailChars = 140;

}  // namespace

const SeverityLook& severity_look(Severity severity) noexcept {
  const auto k = static_cast<std::size_t>(severity);
  return kSeverities[k < kSeverities.size() ? k : 0];
}

namespace notifications {

std::string notification_text(std::string_view title, std::string_view body) {
  std::string text;
  if (!oslayer::text::trim_unicode_space(title).empty()) {
    text.reserve(title.size() + body.size() + 5);
    text += title;
    text += " \u2014 ";
  }
  text += body;
  return has_secrets(text) ? redact_secrets(text) : text;
}

void push(ToastQueue& queue, std::string_view title, std::string_view body, Severity severity) {
  const std::string text = notification_text(title, body);
  const bool queued = std::any_of(queue.items.begin(), queue.items.end(), [&](const auto& t) {
    return t.severity == severity && t.text == text;
  });
  if (queued) return;
  queue.push(text, severity_look(severity).seconds, severity);
}

void push_error(ToastQueue& queue, std::string_view error_text, std::uint8_t language) {
  push_error(queue, describe_server_error(error_text, language));
}

void push_error(ToastQueue& queue, const ErrorSummary& s) {
  if (s.details.empty()) {
    push(queue, s.title, s.message, Severity::Error);
    return;
  }
  // A toast has no technical details to expand: where the card's advice
  // points at them, the toast gives the reason itself.
  const int row = server_error_row(s.details);
  if (row == kHookRejectedRow || row == kCatchAllRow) {
    push(queue, s.title, ellipsize(s.details, kErrorDetailChars), Severity::Error);
    return;
  }
  std::string body = s.message;
  body += " (";
  body += ellipsize(s.details, kErrorDetailChars);
  body += ')';
  push(queue, s.title, body, Severity::Error);
}

}  // namespace notifications

bool notice_card(Context& ctx, const ThemeTokens& theme, std::string_view id, Severity severity,
                 std::string_view title, std::string_view body, std::optional<std::string_view> action_label,
                 welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  const SeverityLook& look = severity_look(severity);
  welmo_layout::style::LayoutStyle card;
  card.mode = welmo_layout::style::LayoutMode::Row;
  card.width = SizeSpec::fill(1.0f);
  card.height = SizeSpec::automatic();
  card.padding = {12, 9, 12, 9};
  card.gap = 10;
  card.align_items = welmo_layout::style::Align::Center;
  bool clicked = false;
  welmo_widgets::basic::card_container(ctx, theme, id, card, true, [&](Context& c) {
    (void)welmo_widgets::basic::badge(c, theme, look.english, look.tone, 0.0f, false, false, measurer);
    {
      welmo_layout::style::LayoutStyle col;
      col.mode = welmo_layout::style::LayoutMode::Column;
      col.width = SizeSpec::fill(1.0f);
      col.min_width = 0;
      col.height = SizeSpec::automatic();
      col.gap = 2;
      const welmo_widgets::basic::Container text(c, {}, WidgetKind::Column, col);
      (void)kit_label(c, theme, title, {12.5f, theme.ink_primary, kKitBold}, measurer);
      if (!body.empty()) {
        // Masked only when needed: a card drawn every frame stays free of
        // allocations.
        std::string masked;
        std::string_view shown = body;
        if (has_secrets(body)) shown = masked = redact_secrets(body);
        (void)kit_label(c, theme, shown, {11.5f, theme.ink_secondary, kKitLight}, measurer);
      }
    }
    if (action_label) {
      welmo_widgets::basic::ButtonOptions bo;
      bo.size = 1;
      welmo_core::context::Response r;
      clicked = welmo_widgets::basic::button(r, c, theme, *action_label, bo, measurer).clicked;
    }
  });
  return clicked;
}

}  // namespace vesk_welmo_common::widgets
