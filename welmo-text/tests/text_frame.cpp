// A Context frame measured and drawn by the text system.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "oslayer/modules.hpp"
#include "vesk-testing/files.hpp"
#include "welmo-core/context.hpp"
#include "welmo-text/text_system.hpp"

namespace text_frame_test {

// These cases pin the built-in font's figures, so the system fonts stay
// unloaded for the whole program.
[[maybe_unused]] const bool kSystemFontsAbsent = (oslayer::modules::set_absent("dwrite.dll", true), true);

}  // namespace text_frame_test

namespace text_frame_test {

using welmo_core::context::Context;
using welmo_math::draw_cmd::DrawCmd;
using welmo_text::text_system::TextSystem;

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(TextFrame, LabelsAreMeasuredAndDrawnInTheirFace) {
  if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << "font not installed";
  TextSystem ts = TextSystem::make();
  const welmo_layout::text_sizer::FontId dejavu = *ts.add_font("DejaVu Sans", vesk_testing::read_bytes(kDejaVuSans), 0, 400, 0);

  Context ctx = Context::make(640, 480, 1.0f);
  const char* const labels[] = {"Open", "Save all", "Quit"};
  std::vector<std::uint32_t> nodes;
  // The menu is built in two frames and nodes is emptied at the start of each, so the checks after
  // the loop see only the second frame's node indices.
  for (int frame = 0; frame < 2; ++frame) {
    nodes.clear();
    ctx.begin_frame({}, 1.0f / 60.0f);
    welmo_layout::style::LayoutStyle column;
    ctx.begin_container("menu", welmo_core::context::WidgetKind::Column, column, welmo_core::context::kInheritLayer);
    for (const char* label : labels) {
      const auto r = ctx.add_leaf(std::nullopt, label, welmo_core::context::LeafOptions{}, ts);
      // The label starting with 'Q' takes font id 2 and the others the added face. The check loop
      // below makes the same choice by position (i == 2), so reordering the labels means changing
      // both places.
      ctx.set_node_text_style(r.node, label[0] == 'Q' ? 2 : dejavu, 20.0f, 0.0f, 0, ts);
      nodes.push_back(r.node);
    }
    ctx.end_container();
    ctx.end_frame(&ts);
  }
  std::size_t glyphs = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const welmo_core::context::Node& n = ctx.nodes[nodes[i]];
    const welmo_layout::text_sizer::FontId font = i == 2 ? 2 : dejavu;
    EXPECT_EQ(n.font_weight, font);
    EXPECT_EQ(n.text_metrics, ts.measure_text(labels[i], font, 20.0f, false, 0)) << labels[i];
    // Labels are plain ASCII, so one byte is one character, and spaces are left out because they
    // draw nothing: 4 + 7 + 4 gives 15 expected commands.
    for (const char* p = labels[i]; *p != 0; ++p) glyphs += *p != ' ' ? 1 : 0;
  }
  // The DejaVu labels and the built-in one differ in width.
  EXPECT_NE(ts.measure_text("Quit", dejavu, 20, false, 0).width, ts.measure_text("Quit", 2, 20, false, 0).width);

  std::size_t drawn = 0;
  for (const DrawCmd& c : ctx.display_list) {
    // The masked compare picks glyph commands by shade mode alone; the full compare below then
    // requires that no other flag bit is set on them.
    if ((c.flags & welmo_math::draw_cmd::ShadeMode::kMask) != welmo_math::draw_cmd::GlyphKind::kCoverage) continue;
    ++drawn;
    EXPECT_EQ(c.flags, welmo_math::draw_cmd::GlyphKind::kCoverage);
    // Bounds and clip both run left, top, right, bottom. These four checks ask only that the two
    // rectangles overlap, so a glyph partly cut by its clip still passes.
    EXPECT_LT(c.bounds[0], c.clip[2]);
    EXPECT_GT(c.bounds[2], c.clip[0]);
    EXPECT_LT(c.bounds[1], c.clip[3]);
    EXPECT_GT(c.bounds[3], c.clip[1]);
    EXPECT_GT(c.extra[2], c.extra[0]);
  }
  EXPECT_EQ(drawn, glyphs);
}

}  // namespace text_frame_test
