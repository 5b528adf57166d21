#include "vesk-welmo-common/widgets/error_card.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/tech_details.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "widgets/kit_draw.hpp"
#include "welmo-widgets/notices.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::SizeSpec;
using welmo_theme::tokens::ThemeTokens;

welmo_layout::style::LayoutStyle stretched_column(float gap) {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Column;
  s.width = SizeSpec::percent(100.0f);
  s.height = SizeSpec::automatic();
  s.align_items = welmo_layout::style::Align::Stretch;
  s.gap = gap;
  return s;
}

}  // namespace

std::string error_clipboard_text(const ErrorSummary& summary) {
  std::string text;
  text.reserve(summary.title.size() + summary.message.size() + summary.details.size() + 2);
  text += summary.title;
  text += '\n';
  text += summary.message;
  text += '\n';
  text += summary.details;
  return text;
}

void error_details(Context& ctx, const ErrorSummary& summary, const ThemeTokens& theme, std::uint8_t language,
                   welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  const welmo_widgets::basic::Container column(ctx, {}, WidgetKind::Column, stretched_column(6));
  // Wrapped: a long error text must be readable whole, not cut at the card.
  (void)kit_label(ctx, theme, summary.details, {11.0f, theme.ink_secondary, kKitDetail, 0.0f, true, true}, measurer);

  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.align_items = welmo_layout::style::Align::Center;
  row.gap = 6;
  const welmo_widgets::basic::Container actions(ctx, {}, WidgetKind::Row, row);
  const ActionButton copy = ActionButton::make(language != 0 ? "Copiar Detalhes" : "Copy Details")
                                .variant(ButtonVariant::Quiet)
                                .size(ButtonSize::Compact)
                                .icon(icons::AppIcon::Copy);
  // A clipboard failure is the runner's to swallow; the card shows nothing.
  if (action_button(ctx, theme, copy, measurer, loc).clicked) ctx.clipboard_out = error_clipboard_text(summary);
}

std::uint8_t tech_details_expander(Context& ctx, const ThemeTokens& theme, std::string_view id,
                                   const ErrorSummary& summary, bool& expanded,
                                   std::optional<std::string_view> recovery, std::uint8_t language,
                                   welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  const welmo_widgets::basic::Container column(ctx, id, WidgetKind::Column, stretched_column(4));
  // The catch-all description knows nothing of the failure but that it
  // happened: the card says what failed in the failure's own words instead
  // of sending the reader to the details.
  const bool catch_all = !summary.details.empty() && server_error_row(summary.details) == kCatchAllRow;
  // The dismiss control names itself, and says so on hover, in the card's
  // language.
  const std::string_view dismiss = language != 0 ? "Dispensar" : "Dismiss";
  std::uint32_t dismiss_node = welmo_core::context::kNone;
  std::uint8_t result = welmo_widgets::notices::alert_with(ctx, theme, id, welmo_widgets::basic::Tone::Error,
                                                           summary.title, catch_all ? summary.details : summary.message,
                                                           recovery, true, 1.0f, measurer, {dismiss, &dismiss_node});
  hover_text_for_node(ctx, theme, dismiss_node, dismiss, measurer, loc);
  if (!summary.details.empty()) {
    const kit_draw::PartId section(id, "_tech_detail");
    (void)tech_details::tech_details_view(ctx, theme, section, language != 0 ? "Detalhes técnicos" : "Technical details",
                                          expanded, measurer,
                                          [&] { error_details(ctx, summary, theme, language, measurer, loc); });
  }
  return result;
}

std::uint8_t error_card(Context& ctx, const ThemeTokens& theme, std::string_view id, const ErrorSummary& summary,
                        bool& expanded, std::uint8_t language, welmo_layout::text_sizer::TextSizer& measurer,
                        std::source_location loc) {
  const std::optional<std::string_view> label = recovery_label(summary.recovery, language);
  return tech_details_expander(ctx, theme, id, summary, expanded, label, language, measurer, loc);
}

}  // namespace vesk_welmo_common::widgets
