#pragma once
// The window chrome of borderless windows: the bar title and status bars are
// built on, the caption buttons and their group (which keeps the platform
// told where the maximise button is), the drag areas that move the window,
// the command-centre pill and the status-bar segments. Window operations
// are only queued on the Context as platform requests; the caller supplies
// the maximised flag, nothing here asks the window.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "welmo-arena/hash.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::chrome {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_theme::tokens::ThemeTokens;

enum class CaptionButtonKind : std::uint8_t { Minimize = 0, Maximize = 1, Close = 2 };
enum class CaptionAction : std::uint8_t { Minimize = 0, ToggleMaximize = 1, Close = 2, None = 3 };

// The caption area last reported to the platform, kept under the group's id.
struct TitleBarState {
  std::uint32_t present = 0;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};
inline constexpr std::uint64_t kTitleBarStateKey = welmo_arena::hash::fnv1a64("TitleBarState");

inline constexpr float kCaptionButtonWidth = 46.0f;

// Opens the bar's row container (glass fill, a hairline edge towards the
// content: below a title bar, above a status bar) and returns its node; the
// caller adds the content and closes it with end_container.
std::uint32_t begin_bar(Context& ctx, std::string_view label, float height, const ThemeTokens& theme, bool bottom,
                        const std::array<float, 4>& padding, float gap);

// One caption button; while maximised the maximise button shows the restore
// glyph and is named "Restore".
Response caption_buttons(Context& ctx, const ThemeTokens& theme, std::string_view id, CaptionButtonKind kind,
                         float height, bool maximized, welmo_layout::text_sizer::TextSizer& measurer);

struct CaptionTooltips {
  std::string_view minimize = "Minimize";
  std::string_view maximize = "Maximize";
  std::string_view restore = "Restore";
  std::string_view close = "Close";
};

// Minimise, maximise and close with their tooltips; tells the platform the
// group's rectangle whenever it changes (or disappears).
CaptionAction caption_button_group(Context& ctx, const ThemeTokens& theme, float height, bool maximized,
                                   const CaptionTooltips& tooltips, welmo_layout::text_sizer::TextSizer& measurer);

// The request a caption action asks for: minimise, maximise or restore,
// close; none for no action.
[[nodiscard]] std::optional<std::uint8_t> caption_request(CaptionAction action, bool maximized) noexcept;

// Free space of a bar that moves the window when pressed; a double click
// maximises or restores it.
Response window_drag_area(Context& ctx, std::string_view id, bool maximized, welmo_layout::text_sizer::TextSizer& measurer);

struct TitleBarOptions {
  std::string_view id;            // the pill's label
  std::string_view display_text;  // the current value or a placeholder
  std::string_view shortcut_hint;  // empty: none
  std::string_view tooltip;        // empty: none
  float preferred_width = 340.0f;  // the widest the pill becomes
  bool has_status_dot = false;
  std::uint32_t status_dot_colour = 0;
  bool text_is_placeholder = false;
};

inline constexpr float kCommandCentreMinWidth = 180.0f;
inline constexpr float kShortcutHintMinWidth = 240.0f;

// The pill's width: 36 % of the window, at least 180 and at most the
// preferred width (180 when that is not a number).
[[nodiscard]] float command_centre_width(float viewport_width, float preferred_width) noexcept;

// The command-centre pill; its click is the caller's cue to open the
// command palette.
Response title_bar(Context& ctx, const ThemeTokens& theme, const TitleBarOptions& options,
                   welmo_layout::text_sizer::TextSizer& measurer);

// One label of a status bar, at least as wide as `template_text` so the bar
// does not jump as the value changes. A segment that is not clickable
// reports no interaction.
Response status_bar_segment(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view value,
                            std::string_view template_text, std::uint32_t colour, bool clickable,
                            welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::chrome
