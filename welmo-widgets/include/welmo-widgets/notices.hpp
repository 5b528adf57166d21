#pragma once
// Notices in the flow of a screen: the centred notice banner (an icon orb,
// a title, an optional body and up to two buttons; most screens use it for
// their empty states) and the inline alert (a full-width strip in one of
// the five tones with an accent bar, the tone's icon, a title, an optional
// body, an optional action and an optional dismiss control).

#include <cstdint>
#include <optional>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/tone.hpp"

namespace welmo_widgets::notices {

// What a banner click did.
inline constexpr std::uint8_t kNoticeNone = 0;
inline constexpr std::uint8_t kNoticeAction = 1;
inline constexpr std::uint8_t kNoticeDismiss = 2;

struct NoticeBannerOptions {
  // None draws the icon orb; an image is drawn as a 72 x 72 illustration.
  std::optional<basic::ImageSource> illustration;
  std::optional<std::string_view> action_label;
  std::optional<std::string_view> dismiss_label;
  std::uint8_t icon = 22;  // theme icon in the orb
};

// 0 nothing, 1 the action was clicked (it wins), 2 the dismiss button was.
[[nodiscard]] std::uint8_t notice_banner_with(welmo_core::context::Context& ctx,
                                              const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                              std::string_view title, std::string_view body,
                                              const NoticeBannerOptions& options,
                                              welmo_layout::text_sizer::TextSizer& measurer);

// The banner without a dismiss button: true when the action was clicked.
[[nodiscard]] bool notice_banner(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                 std::string_view id, std::uint8_t icon, std::string_view title,
                                 std::string_view body, std::optional<std::string_view> action_label,
                                 welmo_layout::text_sizer::TextSizer& measurer);

// The tint, rim, accent and theme icon an alert of a tone draws with; a tone
// outside the five is Neutral.
struct AlertLook {
  std::uint32_t tint = 0;
  std::uint32_t rim = 0;
  std::uint32_t accent = 0;
  std::uint8_t icon = 22;
};
[[nodiscard]] AlertLook alert_look(const welmo_theme::tokens::ThemeTokens& theme, basic::Tone tone) noexcept;

// The dismiss control's accessible name (a caller's own language), and
// where to put its node (kNone when there is none), for a hover text.
struct AlertDismiss {
  std::string_view name = "Dismiss";
  std::uint32_t* node = nullptr;
};

// 0 nothing, 1 the action was clicked, 2 the dismiss control was (it wins).
// opacity 0..1 fades the strip and collapses its vertical padding; the
// strip is laid out at every opacity.
[[nodiscard]] std::uint8_t alert_with(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                      std::string_view id, basic::Tone tone, std::string_view title,
                                      std::string_view body, std::optional<std::string_view> action_label,
                                      bool dismissible, float opacity, welmo_layout::text_sizer::TextSizer& measurer,
                                      AlertDismiss dismiss = {});

// True when the dismiss control was clicked.
[[nodiscard]] bool alert(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                         std::string_view id, basic::Tone tone, std::string_view title, std::string_view body,
                         bool dismissible, welmo_layout::text_sizer::TextSizer& measurer);

[[nodiscard]] std::uint8_t alert_with_action(welmo_core::context::Context& ctx,
                                             const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                             basic::Tone tone, std::string_view title, std::string_view body,
                                             std::optional<std::string_view> action_label, bool dismissible,
                                             welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::notices
