#pragma once
// The body of the preferences page's "Appearance & Language" tab: two cards
// that choose the UI language, the window's backdrop material, the liquid
// glass preset, an accent over the theme's own and one of the sixteen theme
// presets from a gallery of tiles.
//
// Every choice goes into StudioState's preference record at once and the
// record is saved in the same frame (once, however many choices the frame
// made; choosing the selected entry again also saves); the theme follows
// from the next frame. Hovering "Theme Default", an accent chip or a theme
// tile previews it for the frame after: both previews are cleared at every
// call. This frame's texts come from the language on entry, so a new
// language shows from the next frame.

#include <cstdint>

#include "vesk-welmo-common/studio/prefs.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_welmo_common::widgets {

// `language`: 0 English, 1 Brazilian Portuguese, written when the user picks
// one. True when anything changed this frame (and was saved).
bool appearance_settings(studio::StudioState& state, welmo_core::context::Context& ctx,
                         const welmo_theme::tokens::ThemeTokens& theme, std::uint8_t& language,
                         welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace vesk_welmo_common::widgets
