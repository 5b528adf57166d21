#pragma once
// The release tag form: the field "v2_new_tag" over the tag name input and
// "Create Tag". A click, or Enter in the field while there is no disabled
// reason, with a workspace root, begins a busy operation and starts the
// create-tag task with the root and the trimmed name; the operation's title
// is the button's label, which the finished event uses to empty the field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::branches {

inline constexpr std::string_view kCreateTagTitle = "Create Tag";
inline constexpr std::string_view kCreateTagTitlePt = "Criar Tag";

// `submit` is the caller's per-frame cell, false on entry: the form sets it
// on Enter in the field. `tag_text` is the field's text as read before the
// form draws.
void create_tag_form(welmo_core::context::Context& ctx, float spacing, std::uint8_t align,
                     const welmo_theme::tokens::ThemeTokens& theme, bool portuguese, app::ClientApp& app,
                     welmo_layout::text_sizer::TextSizer& measurer, bool& submit,
                     std::optional<std::string_view> disabled_reason, const std::optional<std::string>& workspace_root,
                     std::string_view tag_text);

}  // namespace vesk_client_ui::ui::branches
