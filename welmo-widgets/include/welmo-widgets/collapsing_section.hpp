#pragma once
// A collapsible section: a full-width glass card whose header row (chevron,
// an optional leading theme icon, the title and an optional summary badge)
// flips the caller's open flag, and whose body slides open to its measured
// height while the content fades in. Every id inside is scoped under the
// section's id: the header is "hdr", the body "body".
//
//   bool& open = app.checkout_adv_opts_open;
//   collapsing_section(ctx, theme, "co_adv_opts", "Advanced Options", open,
//                      {.summary = "Full Download", .theme_icon = 38}, measurer, [&] { ... });

#include <cstdint>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::collapsing_section {

// Spring channel of the openness on the header's id.
inline constexpr std::uint32_t kOpenChannel = 0;
// State-map tag (on the header's id) of the body's last measured height.
inline constexpr std::uint64_t kContentHeightKey = 0xC011A95Eu;
inline constexpr float kHeaderHeight = 28.0f;
inline constexpr float kIconSize = 14.0f;
// Base size of the summary badge's text, scaled by the theme's text scale.
inline constexpr float kSummaryFontSize = 10.5f;

struct SectionHeaderOptions {
  // Shown in a badge after the title when not empty.
  std::string_view summary;
  // A theme icon before the title; kNoIcon (or more) draws none.
  std::uint8_t theme_icon = welmo_theme::icons::kNoIcon;
  // The title in ink_disabled, and neither clicks nor keys flip the flag.
  bool disabled = false;
};

// The body's part of a frame, between begin and end; `show` says whether
// the caller's content runs.
struct SectionFrame {
  welmo_core::context::Response header;
  bool show = false;
};

[[nodiscard]] SectionFrame begin_collapsing_section(welmo_core::context::Context& ctx,
                                                    const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                    std::string_view title, bool& open,
                                                    const SectionHeaderOptions& options,
                                                    welmo_layout::text_sizer::TextSizer& measurer);
void end_collapsing_section(welmo_core::context::Context& ctx, const SectionFrame& frame);

// The chevron's colour at openness i: ink_secondary closed, accent_glacial
// open, blended between.
[[nodiscard]] std::uint32_t chevron_colour(const welmo_theme::tokens::ThemeTokens& theme, float openness) noexcept;

// Returns the header's response; `content` draws inside the body while it
// is shown (open, or still animating shut).
template <class Content>
welmo_core::context::Response collapsing_section(welmo_core::context::Context& ctx,
                                                 const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                 std::string_view title, bool& open,
                                                 const SectionHeaderOptions& options,
                                                 welmo_layout::text_sizer::TextSizer& measurer, Content&& content) {
  const SectionFrame f = begin_collapsing_section(ctx, theme, id, title, open, options, measurer);
  if (f.show) content();
  end_collapsing_section(ctx, f);
  return f.header;
}

}  // namespace welmo_widgets::collapsing_section
