// The command palette's entries in both languages.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/palette.hpp"

namespace vesk_client_ui::ui::palette {
namespace ui_palette_test {

// Builds the palette once in English and once in Portuguese and compares them row by row. Ids and
// shortcuts must agree at each index, while labels may differ, so a command added to one language
// alone fails here.
TEST(CommandPalette, SameIdsInBothLanguagesWithFifteenShortcuts) {
  const std::vector<CommandPaletteEntry> english = build_command_palette(false);
  const std::vector<CommandPaletteEntry> portuguese = build_command_palette(true);
  ASSERT_EQ(english.size(), 29u);
  ASSERT_EQ(portuguese.size(), 29u);
  EXPECT_EQ(english.front().id, "refresh");
  EXPECT_EQ(english.front().label, "Refresh Workspace");
  EXPECT_EQ(portuguese.front().label, "Atualizar Workspace");
  EXPECT_EQ(english.back().id, "about");
  EXPECT_EQ(portuguese[27].label, "Aparência e Configurações");

  std::vector<std::size_t> with_shortcut;
  for (std::size_t i = 0; i < english.size(); ++i) {
    EXPECT_EQ(english[i].id, portuguese[i].id);
    EXPECT_EQ(english[i].shortcut, portuguese[i].shortcut);
    // The index is stored plus one to give row numbers: index 9, which has "Ctrl+1", is recorded
    // as row 10.
    if (!english[i].shortcut.empty()) with_shortcut.push_back(i + 1);
  }
  // Rows 1, 2, 4, 5, 10 to 18, 22 and 28.
  EXPECT_EQ(with_shortcut, (std::vector<std::size_t>{1, 2, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 22, 28}));
  EXPECT_EQ(english[9].shortcut, "Ctrl+1");
  // Index 27 is row 28, the settings entry whose Portuguese label is checked above.
  EXPECT_EQ(english[27].shortcut, "Ctrl+,");
}

}  // namespace ui_palette_test
}  // namespace vesk_client_ui::ui::palette
