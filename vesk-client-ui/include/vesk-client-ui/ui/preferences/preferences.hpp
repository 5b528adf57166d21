#pragma once
// The preferences page: the settings page with its three tabs, the variant
// the engineering pages embed, and the body both share (the save bar, the
// cap validation and the four section cards). Every section edits the one
// working copy `client_prefs` in place; only Save (or Ctrl+S) writes it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk-welmo-common/icons/atlas.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/input.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/tone.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::preferences {

using welmo_core::context::Context;
using welmo_layout::text_sizer::TextSizer;
using welmo_theme::tokens::ThemeTokens;

// ---- rules ----

// One cap field in whole MB/s: Unicode white space trimmed, one optional
// leading "+", then ASCII digits only, at most 4,294,967,295. None for
// anything else (an empty text, a sign alone, "-1", "2.5", "12 MB", ...).
[[nodiscard]] std::optional<std::uint32_t> parse_cap(std::string_view text) noexcept;

// The validation line: the upload message when the upload cap fails, else
// the download one when that fails, else none.
[[nodiscard]] std::optional<std::string_view> cap_error(const std::optional<std::uint32_t>& upload,
                                                        const std::optional<std::uint32_t>& download,
                                                        bool portuguese) noexcept;

struct CapBadge {
  std::string text;
  welmo_widgets::basic::Tone tone = welmo_widgets::basic::Tone::Success;
  friend bool operator==(const CapBadge&, const CapBadge&) = default;
};
// "{} MB/s" (amber) for a non-zero cap, "Unlimited" (emerald) for 0 or a
// failed parse.
[[nodiscard]] CapBadge cap_badge(const std::optional<std::uint32_t>& cap, bool portuguese);

// The cap text a slider position writes: rounded to the nearest whole
// number and kept within 0..500.
[[nodiscard]] std::string slider_cap_text(float position);

// Whether the diff-tool field names the preset: trimmed, then equal to the
// key ignoring ASCII case.
[[nodiscard]] bool preset_highlighted(std::string_view field, std::string_view key) noexcept;

// A template body up to its first line feed (a carriage return before it is
// kept); the whole body when it has none.
[[nodiscard]] std::string_view template_first_line(std::string_view body) noexcept;

// The tool a routing card shows: the entry for `key`, else for `dotted`,
// else the fallback.
[[nodiscard]] std::string_view routed_tool(const std::map<std::string, std::string>& tools, std::string_view key,
                                           std::string_view dotted, std::string_view fallback);

// Why the preset cards do nothing: no workspace, then busy; none when they
// may run.
[[nodiscard]] std::optional<std::string_view> presets_reason(bool has_workspace, bool busy, bool portuguese) noexcept;

// Whether this frame's keys hold S pressed with Ctrl as the only modifier.
[[nodiscard]] bool save_shortcut_pressed(const welmo_core::input::Input& input) noexcept;

// ---- the page ----

// The header of the settings page: icon ("{id}_ic"), title, tabs
// ("{id}_seg"), spacer ("{id}_sp") and the quiet back button, which sets
// `back_clicked`. True when the user picked another tab (now in `selected`).
bool settings_section_header(Context& ctx, const ThemeTokens& theme, std::string_view id,
                             vesk_welmo_common::icons::AppIcon icon, std::string_view title,
                             std::span<const std::string_view> tabs, std::size_t& selected, TextSizer& measurer,
                             std::string_view back_label, bool& back_clicked);

// The shared body: the save bar, the cap validation line and the four
// section cards. Ctrl+S saves while it is drawn and the caps read.
void preferences_body(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer);

// The bar: note, "Unsaved changes" while dirty, Reset Defaults and Save
// Preferences (disabled with `cap_error` as its reason), which sets
// `save_requested`.
void preferences_save_bar(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                          std::optional<std::string_view> cap_error, bool& save_requested);

// ---- the section cards ----

// The style of the body's cards: full width, padding 12 and this gap.
[[nodiscard]] welmo_layout::style::LayoutStyle section_card_style(float gap);

void workflow_offline_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                           std::string_view id, const welmo_layout::style::LayoutStyle& style);
void bandwidth_and_tool_cards(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                              const std::optional<std::uint32_t>& upload, const std::optional<std::uint32_t>& download);
void workspace_presets_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                            std::string_view id, const welmo_layout::style::LayoutStyle& style,
                            const std::optional<std::string>& workspace_root);
void commit_templates_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                           std::string_view id, const welmo_layout::style::LayoutStyle& style,
                           const std::optional<std::string>& workspace_root);

}  // namespace vesk_client_ui::ui::preferences
