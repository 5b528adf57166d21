#pragma once
// The clone-mode choice of the register and join pages: a row of two cards,
// full download ("full") and on-demand VFS ("vfs"). The first is selected
// while the mode is exactly "full"; any other mode selects the second.
// Choosing a card while the page is busy changes nothing.

#include <cstdint>
#include <string>

#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::ui::onboarding {

inline constexpr std::string_view kFullMode = "full";
inline constexpr std::string_view kVfsMode = "vfs";

// The pictures of the register page's cards (drawn only when loaded).
struct CloneCardImages {
  vesk_welmo_common::widgets::ImageRecord full;
  vesk_welmo_common::widgets::ImageRecord vfs;
};

// Radio cards "reg_mode_full" and "reg_mode_vfs" with their pictures.
void clone_mode_options_register(welmo_core::context::Context& ctx, float spacing, std::uint8_t align,
                                 const welmo_theme::tokens::ThemeTokens& theme, const CloneCardImages& images,
                                 welmo_layout::text_sizer::TextSizer& measurer, bool portuguese,
                                 std::string& clone_mode, bool busy);
// Choice cards "inv_mode_full" and "inv_mode_vfs" with their icons.
void clone_mode_options_join(welmo_core::context::Context& ctx, float spacing, std::uint8_t align,
                             const welmo_theme::tokens::ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                             bool portuguese, std::string& clone_mode, bool busy);

}  // namespace vesk_client_ui::ui::onboarding
