#pragma once
// The collapsible "Technical details" section under an error card: a glass
// card whose header (chevron and title) flips the caller's open flag, and
// whose body grows to its measured height while the content fades in.

#include <cstdint>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_welmo_common::widgets::tech_details {

inline constexpr std::uint32_t kOpenChannel = 0;
// State-map tag of the body's last measured height.
inline constexpr std::uint64_t kContentHeightKey = 0xC011A95Eu;
inline constexpr float kHeaderHeight = 28.0f;

// The body's part of a frame, between begin and end; `show` says whether
// the caller's content runs.
struct TechDetailsFrame {
  welmo_core::context::Response header;
  bool show = false;
};
[[nodiscard]] TechDetailsFrame begin_tech_details(welmo_core::context::Context& ctx,
                                                  const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                  std::string_view title, bool& open,
                                                  welmo_layout::text_sizer::TextSizer& measurer);
void end_tech_details(welmo_core::context::Context& ctx, const TechDetailsFrame& frame);

// The chevron's colour at openness i: ink_secondary closed, accent_glacial
// open, blended in Oklab between.
[[nodiscard]] std::uint32_t chevron_colour(const welmo_theme::tokens::ThemeTokens& theme, float openness) noexcept;

// Returns the header's response; `content` draws the details inside the
// body while it is shown.
template <class Content>
welmo_core::context::Response tech_details_view(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                       std::string_view id, std::string_view title, bool& open,
                                       welmo_layout::text_sizer::TextSizer& measurer, Content&& content) {
  const TechDetailsFrame f = begin_tech_details(ctx, theme, id, title, open, measurer);
  if (f.show) content();
  end_tech_details(ctx, f);
  return f.header;
}

}  // namespace vesk_welmo_common::widgets::tech_details
