#pragma once
// The client's command palette entries: 29 commands in a fixed order with
// language-independent ids; only the labels follow the language.

#include <string_view>
#include <vector>

#include "welmo-widgets/virtual_views/palette_model.hpp"

namespace vesk_client_ui::ui::palette {

using CommandPaletteEntry = welmo_widgets::virtual_views::palette_model::PaletteEntry;

inline constexpr std::size_t kPaletteEntryCount = 29;

// The entries in list order, labelled in Brazilian Portuguese when
// `portuguese`, else in English; a command without a key hint carries "".
[[nodiscard]] std::vector<CommandPaletteEntry> build_command_palette(bool portuguese);

}  // namespace vesk_client_ui::ui::palette
