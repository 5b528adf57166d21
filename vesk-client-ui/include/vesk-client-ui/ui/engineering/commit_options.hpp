#pragma once
// The commit page's two options: amend the last commit, and keep the file
// locks after committing.

#include <cstdint>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::ui::engineering {

void commit_options_section(welmo_core::context::Context& ctx, float spacing, std::uint8_t align,
                            const welmo_theme::tokens::ThemeTokens& theme, bool portuguese, bool& keep_locks,
                            bool& amend_last_commit, welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace vesk_client_ui::ui::engineering
