#pragma once
// The client window's frame: the 24-pixel status bar at the bottom (status
// badge and activity, workspace folder, theme, rendering back end, version)
// and the activity rail on the left (one item per screen, a second group at
// the bottom). Both are drawn every frame from records the frame fills and
// return what was clicked; the frame acts on it.

#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>

#include "vesk-welmo-common/icons/atlas.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_welmo_common::widgets {

// Built by the caller each frame; the texts are referenced, not owned.
struct StatusBarModel {
  std::optional<std::string_view> workspace_dir;  // no folder segment when absent
  std::optional<std::string_view> workspace_dir_hover;
  std::string_view id_base;             // prefix of every id of the bar
  std::string_view status_text;         // the status badge's word
  std::string_view status_sizing_text;  // the widest word: the badge is sized to it
  std::string_view activity_text;
  std::string_view activity_hover;  // of the badge row and the activity text
  // Of the badge row alone when not empty (what the badge says, such as
  // when the server last answered); else the activity hover.
  std::string_view status_hover;
  std::string_view theme_label;
  std::string_view backend_name;
  std::string_view version_text;
  std::uint8_t status_tone = 0;  // 0 neutral, 1..4 the Welmo badge tones
  bool busy = false;             // a spinner before the badge
  bool portuguese = false;       // language of the hover texts
};

struct StatusBarClicks {
  bool folder = false;
  bool theme = false;
  bool version = false;
};

StatusBarClicks status_bar(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           const StatusBarModel& model, welmo_layout::text_sizer::TextSizer& measurer,
                           std::source_location loc = std::source_location::current());

// The activity text filling the bar's free width, after a spinner when busy
// (id + "_spin"), with its hover text.
void status_activity_text(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                          std::string_view id, bool busy, std::string_view text, std::string_view hover,
                          welmo_layout::text_sizer::TextSizer& measurer,
                          std::source_location loc = std::source_location::current());

struct RailItem {
  std::string_view id;     // the icon's id is id + "_ic"
  std::string_view label;  // under the icon
  std::string_view hover;  // also the accessible name
  icons::AppIcon icon = icons::AppIcon::None;
  bool dot = false;  // a notification dot
  std::uint32_t dot_color = 0;
  bool active = false;  // the item's screen is the current one
  bool enabled = true;
};

// The last clicked item of each group this frame, indexes from 0.
struct RailResult {
  bool top_clicked = false;
  std::size_t top_index = 0;
  bool bottom_clicked = false;
  std::size_t bottom_index = 0;
};

inline constexpr float kRailWidth = 78.0f;

struct RailItemHeight {
  float height = 48.0f;
  bool compact = false;  // below 42.5
};

// (viewport height - 92, or 700 for a viewport of 140 and less, - 24 -
// 2.5 per item) shared by the items, within 37..48; 48 with no items.
[[nodiscard]] RailItemHeight rail_item_height(float viewport_height, std::size_t items) noexcept;

RailResult activity_rail(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                         std::string_view id, std::span<const RailItem> top, std::span<const RailItem> bottom,
                         welmo_layout::text_sizer::TextSizer& measurer,
                         std::source_location loc = std::source_location::current());

}  // namespace vesk_welmo_common::widgets
