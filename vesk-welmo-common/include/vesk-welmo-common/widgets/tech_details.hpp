#pragma once
// The collapsible "Technical details" section under an error card: the
// generic collapsing section with neither a leading icon nor a summary.

#include <cstdint>
#include <string_view>
#include <utility>

#include "welmo-widgets/collapsing_section.hpp"

namespace vesk_welmo_common::widgets::tech_details {

using welmo_widgets::collapsing_section::chevron_colour;
using welmo_widgets::collapsing_section::kContentHeightKey;
using welmo_widgets::collapsing_section::kHeaderHeight;
using welmo_widgets::collapsing_section::kOpenChannel;
using TechDetailsFrame = welmo_widgets::collapsing_section::SectionFrame;

[[nodiscard]] inline TechDetailsFrame begin_tech_details(welmo_core::context::Context& ctx,
                                                         const welmo_theme::tokens::ThemeTokens& theme,
                                                         std::string_view id, std::string_view title, bool& open,
                                                         welmo_layout::text_sizer::TextSizer& measurer) {
  return welmo_widgets::collapsing_section::begin_collapsing_section(ctx, theme, id, title, open, {}, measurer);
}
inline void end_tech_details(welmo_core::context::Context& ctx, const TechDetailsFrame& frame) {
  welmo_widgets::collapsing_section::end_collapsing_section(ctx, frame);
}

// Returns the header's response; `content` draws the details inside the
// body while it is shown.
template <class Content>
welmo_core::context::Response tech_details_view(welmo_core::context::Context& ctx,
                                                const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                std::string_view title, bool& open,
                                                welmo_layout::text_sizer::TextSizer& measurer, Content&& content) {
  return welmo_widgets::collapsing_section::collapsing_section(ctx, theme, id, title, open, {}, measurer,
                                                               std::forward<Content>(content));
}

}  // namespace vesk_welmo_common::widgets::tech_details
