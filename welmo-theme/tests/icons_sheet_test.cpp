// A contact sheet of every icon, drawn by the software rasteriser, for
// looking at: the 94 static icons, then five steps of each drawn morph, one
// row per morph. It lands in this test's binary folder as icons_sheet.png.
// The test itself checks only that every cell received ink.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "raster_test_support.hpp"
#include "welmo-theme/icons.hpp"

namespace icons_sheet_test {

using namespace welmo_theme::icons;
using welmo_cpu_test::rgba;

constexpr int kCell = 32;
constexpr int kColumns = 12;
constexpr int kStaticRows = (kIconCount + kColumns - 1) / kColumns;
constexpr float kSteps[] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};

struct Morph {
  IconId from, to;
};
constexpr Morph kMorphs[] = {
    {IconId::ChevronRight, IconId::ChevronDown}, {IconId::Check, IconId::Check}, {IconId::Success, IconId::Success},
    {IconId::Play, IconId::Pause},               {IconId::Lock, IconId::Unlock},
};
constexpr int kRows = kStaticRows + 1 + static_cast<int>(std::size(kMorphs));

IconRect cell_rect(int column, int row) {
  return {static_cast<float>(column * kCell + 4), static_cast<float>(row * kCell + 4), 24, 24};
}

TEST(IconSheet, EveryCellIsDrawn) {
  const std::uint32_t ink = rgba(236, 240, 245, 255);
  const std::uint32_t background = rgba(24, 26, 32, 255);
  const IconRect whole{0, 0, kColumns * kCell, kRows * kCell};
  welmo_cpu_test::Scene scene;
  struct Cell {
    int column, row;
  };
  std::vector<Cell> cells;
  for (int i = 0; i < kIconCount; ++i) {
    const Cell c{i % kColumns, i / kColumns};
    push_icon(static_cast<IconId>(i), cell_rect(c.column, c.row), whole, ink, 1, scene.cmds);
    cells.push_back(c);
  }
  for (std::size_t m = 0; m < std::size(kMorphs); ++m) {
    for (std::size_t s = 0; s < std::size(kSteps); ++s) {
      const Cell c{static_cast<int>(s), kStaticRows + 1 + static_cast<int>(m)};
      push_icon_transition(kMorphs[m].from, kMorphs[m].to, cell_rect(c.column, c.row), whole, ink, 1,
                           IconWeight::Regular, kSteps[s], scene.cmds);
      cells.push_back(c);
    }
  }

  auto renderer = welmo_cpu::renderer::CpuRenderer::make(kColumns * kCell, kRows * kCell);
  welmo_cpu_test::render_all(renderer, scene, background);
  const welmo_cpu_test::Image image = welmo_cpu_test::frame_image(renderer);
  const std::string path = std::string(VESK_TEST_BINARY_DIR) + "/icons_sheet.png";
  EXPECT_TRUE(welmo_cpu_test::write_png(path, image)) << path;

  for (const Cell& c : cells) {
    int inked = 0;
    for (int y = c.row * kCell; y < (c.row + 1) * kCell; ++y) {
      for (int x = c.column * kCell; x < (c.column + 1) * kCell; ++x) {
        const std::uint8_t r = image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
        inked += r > 24 + 24 ? 1 : 0;  // clearly above the background's red of 24
      }
    }
    EXPECT_GE(inked, 3) << "cell at column " << c.column << ", row " << c.row;
  }
}

}  // namespace icons_sheet_test
