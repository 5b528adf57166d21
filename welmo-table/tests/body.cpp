/*
 * Runs the table frame by frame in a harness and checks what it leaves behind: draw commands,
 * drawn texts, records and state. TableRig keeps one table state across frames, so a test settles
 * the layout, changes the state or the pointer, runs another frame and compares. PainterRig and
 * the badge test call the painting functions directly instead. Draw commands and bands are in
 * device px, the pointer and table_rect in logical px, and scroll offsets in 1/64 px, so a 28 px
 * row is 1792 units.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace body_test {

using namespace welmo_table::table;
using welmo_math::draw_cmd::DrawCmd;
using welmo_table::testing::GeneratedModel;
using welmo_table::testing::VecModel;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// Values of DrawCmd::flags by which the tests tell commands apart: kBand for selection and hover
// bands, kRim for outlined boxes, kBar for the scroll thumb and the copied badge.
constexpr std::uint32_t kBand = 209;
constexpr std::uint32_t kRim = 16;
constexpr std::uint32_t kBar = 193;

// Alpha sits in the top 8 bits: 0x04FFFFFF has alpha 4 and the colour 0xFFFFFF.
std::uint32_t alpha(std::uint32_t c) { return c >> 24; }
std::uint32_t rgb(std::uint32_t c) { return c & 0xFFFFFFu; }

// Runs frames of one table in a harness.
struct TableRig {
  explicit TableRig(MegaTableState s, HarnessOptions o = {}) : h(o), state(std::move(s)) {}
  MegaTableResponse frame(welmo_table::table::TableModel& model) {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  // Commands of the body rows whose top lies in display row r's band.
  std::vector<DrawCmd> row_cmds(std::uint64_t r, float row_h = 28.0f) const {
    // The scroll offset is not part of this sum, so the result is right only while the table is
    // scrolled to the top.
    const float top = state.bands.device_y[static_cast<std::size_t>(Band::Body)] + row_h * h.ctx().scale * r;
    std::vector<DrawCmd> out;
    for (const DrawCmd& c : state.draw_list) {
      // The lower bound is included and the upper one is not, so a command on the border of two
      // rows belongs to the lower row alone.
      if (c.bounds[1] >= top && c.bounds[1] < top + row_h * h.ctx().scale) out.push_back(c);
    }
    return out;
  }
  // Holds the texts of the last frame in drawing order, header labels included; tests that call
  // back() rely on that order.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& d : h.engine().drawn) out.push_back(d.text);
    return out;
  }
  // The texts drawn outside the header band (the column labels).
  std::vector<std::string> body_texts() {
    const std::size_t header = static_cast<std::size_t>(Band::Header);
    const float top = state.bands.device_y[header];
    const float bottom = top + state.bands.device_height[header];
    std::vector<std::string> out;
    for (const auto& d : h.engine().drawn) {
      // Texts are sorted out by their vertical position alone, so anything drawn over the header
      // band is left out too.
      if (d.run.position[1] < top || d.run.position[1] >= bottom) out.push_back(d.text);
    }
    return out;
  }
  WidgetHarness h;
  MegaTableState state;
};

// One column whose text names its model row, so a drawn "r3" shows which row it came from.
VecModel rows_of(std::size_t n) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < n; ++i) rows.push_back({"r" + std::to_string(i)});
  return VecModel(rows);
}

TEST(BodyRows, LayersByState) {
  VecModel model = rows_of(6);
  TableRig rig(MegaTableState::make({ColumnSpec::make("c", 200.0f)}, 6, 28.0));
  rig.frame(model);
  rig.frame(model);
  const auto& theme = rig.h.theme();
  rig.state.selection.insert(1, 1);  // odd and selected
  rig.state.selection.insert(3, 3);  // odd, selected and hovered
  // 28 x 3 + 10 = 94 px below the body's top is inside row 3, which spans 84 to 112. body_top()
  // depends on the layout, hence the frames before it.
  rig.h.hover(50.0f, rig.state.body_top() + 28.0f * 3 + 10.0f);
  for (int i = 0; i < 60; ++i) rig.frame(model);  // the hover fades in
  // A row cursor on row 4 with the table focused.
  rig.state.cursor_row = 4;
  rig.h.ctx().input.focused = rig.state.node_id;
  rig.frame(model);
  ASSERT_TRUE(rig.state.focused);

  auto count = [](const std::vector<DrawCmd>& cmds, std::uint32_t word, auto pred) {
    return std::count_if(cmds.begin(), cmds.end(), [&](const DrawCmd& c) { return c.flags == word && pred(c); });
  };
  // Layers are told apart by colour: accent at alpha 23 is the selection, white at alpha 4 the
  // stripe, white at alpha 10 the hover once fully faded in. The cursor's outline keeps its colour
  // in value3, accent at alpha 110.
  auto selection_band = [&](const DrawCmd& c) { return c.colour == ((theme.accent_glacial & 0xFFFFFFu) | (23u << 24)); };
  auto stripe = [&](const DrawCmd& c) { return c.colour == 0x04FFFFFFu; };
  auto hover_band = [&](const DrawCmd& c) { return rgb(c.colour) == 0xFFFFFFu && alpha(c.colour) == 10; };
  auto outline = [&](const DrawCmd& c) { return c.value3 == ((theme.accent_glacial & 0xFFFFFFu) | (110u << 24)); };

  // Row 0: even, nothing but the hairline and the text.
  const auto r0 = rig.row_cmds(0);
  EXPECT_EQ(count(r0, kBand, [](const DrawCmd&) { return true; }), 0);
  EXPECT_EQ(count(r0, 0, stripe), 0);
  // Row 1: selected and odd: the band, no stripe.
  const auto r1 = rig.row_cmds(1);
  EXPECT_EQ(count(r1, kBand, selection_band), 1);
  EXPECT_EQ(count(r1, 0, stripe), 0);
  // Row 3: selected and hovered: selection band, then the hover band on top.
  const auto r3 = rig.row_cmds(3);
  const auto sel = std::find_if(r3.begin(), r3.end(), [&](const DrawCmd& c) { return c.flags == kBand && selection_band(c); });
  const auto hov = std::find_if(r3.begin(), r3.end(), [&](const DrawCmd& c) { return c.flags == kBand && hover_band(c); });
  ASSERT_NE(sel, r3.end());
  ASSERT_NE(hov, r3.end());
  // The list is in painting order, so the smaller index lies underneath.
  EXPECT_LT(sel - r3.begin(), hov - r3.begin());
  // Row 4: the row cursor's outline.
  EXPECT_EQ(count(rig.row_cmds(4), kRim, outline), 1);
  // Row 5: odd, unselected: the stripe.
  EXPECT_EQ(count(rig.row_cmds(5), 0, stripe), 1);
  // A cell cursor takes the outline away.
  rig.state.cursor_column = 0;
  rig.frame(model);
  // Row 4 is still the cursor row; only the added column makes the row outline go.
  EXPECT_EQ(count(rig.row_cmds(4), kRim, outline), 0);
  // Every row drew its text.
  EXPECT_EQ(rig.body_texts(), (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5"}));
}

// Two fade channels are shared by the row being entered and the row being left. The test moves the
// pointer from row 3 to row 4 and back, and checks which channel each row uses.
TEST(BodyRows, HoverFadeSwapsChannels) {
  VecModel model = rows_of(6);
  TableRig rig(MegaTableState::make({ColumnSpec::make("c", 200.0f)}, 6, 28.0));
  rig.frame(model);
  rig.frame(model);
  auto at_row = [&](int r) { rig.h.hover(50.0f, rig.state.body_top() + 28.0f * r + 10.0f); };
  at_row(3);
  // 60 frames bring the fade close to its end, so the next move starts from a full hover on row 3.
  for (int i = 0; i < 60; ++i) rig.frame(model);
  EXPECT_EQ(rig.state.hover_row, 3u);
  EXPECT_NEAR(rig.state.hover_in, 1.0f, 0.01f);
  // Which channel comes first does not matter; the checks look at changes from this value.
  const bool flip = rig.state.hover_flip;
  at_row(4);
  rig.frame(model);
  EXPECT_EQ(rig.state.hover_row, 4u);
  EXPECT_EQ(rig.state.prev_hover_row, 3u);
  EXPECT_NE(rig.state.hover_flip, flip);
  EXPECT_GT(rig.state.hover_out, 0.5f);  // row 3 fades out on the other channel
  // Back to row 3 before the fade ends: the channels swap roles again.
  at_row(3);
  rig.frame(model);
  // Two row changes turn the flag twice, which brings it back to its first value.
  EXPECT_EQ(rig.state.hover_flip, flip);
  EXPECT_EQ(rig.state.prev_hover_row, 4u);
}

// Columns a, b and c span 0 to 150, 150 to 300 and 300 to 450 px, and each pointer position below
// is picked from these ranges.
TEST(BodyRows, CursorHintsAndRatingHover) {
  VecModel model({{"x", "y", "z"}});
  model.kinds = {static_cast<std::uint8_t>(CellKind::Link), static_cast<std::uint8_t>(CellKind::Rating),
                 static_cast<std::uint8_t>(CellKind::Text)};
  TableRig rig(MegaTableState::make({ColumnSpec::make("a", 150.0f), ColumnSpec::make("b", 150.0f),
                                     ColumnSpec::make("c", 150.0f)},
                                    1, 28.0));
  rig.frame(model);
  rig.frame(model);
  const float y = rig.state.body_top() + 10.0f;
  // This is the hint the table stored on its own node in the last frame; shown() runs one more
  // frame, after which the context has picked it up.
  auto cursor = [&] { return rig.h.ctx().nodes[rig.state.table_node].cursor; };
  // What the runner shows: the frame's cursor, taken from the hovered
  // node's last rectangle, with no button held.
  auto shown = [&] {
    rig.frame(model);
    return rig.h.ctx().cursor;
  };
  rig.h.hover(50.0f, y);
  rig.frame(model);
  EXPECT_EQ(cursor(), 1);
  EXPECT_EQ(shown(), 1);
  rig.h.hover(350.0f, y);
  rig.frame(model);
  EXPECT_EQ(cursor(), 0);
  EXPECT_EQ(shown(), 0);
  // The left-right arrows on a column's right edge in the header.
  const float header_y = rig.state.body_top() - rig.state.bands.band(Band::Header) / 2.0f;
  // x = 150 is the border between columns a and b; header_y is the middle of the header band,
  // which lies directly above the body here.
  rig.h.hover(150.0f, header_y);
  rig.frame(model);
  EXPECT_EQ(cursor(), 3);
  EXPECT_EQ(shown(), 3);
  EXPECT_EQ(rig.h.ctx().input.hovered, rig.state.node_id);
  // The VecModel's rating has no maximum (0 counts as 1): star 1 at most.
  rig.h.hover(150.0f + 8.0f + 14.0f * 6, y);
  rig.frame(model);
  EXPECT_TRUE(rig.state.rating_hover);
  // At 14 px per star, 84 px into the stars would be the seventh one; the maximum of 1 holds it at
  // the first.
  EXPECT_EQ(rig.state.hovered_star, 1);
}

// ---- the cell value painter ----

struct PainterRig {
  // Paints single cell values without a table, a context or a frame.
  PainterRig() { theme = welmo_theme::tokens::ThemeTokens::base_variant(welmo_theme::tokens::ThemeVariant::Dark); }
  // The text box starts 10 px inside the content and is 16 px narrower: with w = 120 the content
  // spans 10 to 130 and the text 20 to 124. The clip is large enough not to cut either.
  CellPaintInput input(float w = 120.0f) {
    CellPaintInput in;
    in.content = {10.0f, 20.0f, w, 28.0f};
    in.text_box = {20.0f, 20.0f, w - 16.0f, 28.0f};
    in.clip = {0.0f, 0.0f, 1000.0f, 1000.0f};
    return in;
  }
  // Commands and texts are appended to what earlier calls left, so a test clears the lists before
  // it counts again.
  void paint(const CellValue& v, const CellPaintInput& in) { paint_cell_value(v, in, theme, engine, list); }
  welmo_theme::tokens::ThemeTokens theme;
  welmo_testkit::RecordingEngine engine;
  std::vector<DrawCmd> list;
};

TEST(CellPainter, DimmedTextsAndNumberAlignment) {
  PainterRig p;
  p.paint(CellValue::text(inline_cell_text("abc")), p.input());
  CellPaintInput dim = p.input();
  dim.dimmed = true;
  p.paint(CellValue::text(inline_cell_text("abc")), dim);
  ASSERT_EQ(p.engine.drawn.size(), 2u);
  const std::uint32_t a = alpha(p.engine.drawn[0].run.colour);
  // Dimming scales alpha by 159/256 and rounds: 255 becomes (40545 + 128) / 256 = 158.
  EXPECT_EQ(alpha(p.engine.drawn[1].run.colour), (a * 159 + 128) / 256);

  // A number wider than its box starts at the box's left edge; a short one
  // ends at its right edge.
  p.engine.drawn.clear();
  // With w = 40 the text box is only 24 px wide, too narrow for 18 digits.
  p.paint(CellValue::of_kind(CellKind::Number, inline_cell_text("123456789012345678")), p.input(40.0f));
  p.paint(CellValue::of_kind(CellKind::Number, inline_cell_text("1")), p.input(120.0f));
  ASSERT_EQ(p.engine.drawn.size(), 2u);
  EXPECT_EQ(p.engine.drawn[0].run.position[0], 20.0f);
  EXPECT_GT(p.engine.drawn[1].run.position[0], 20.0f);
  EXPECT_EQ(p.engine.drawn[1].run.font, 1);
  EXPECT_EQ(p.engine.drawn[1].run.monospace, 1);

  // A kind above the last draws like plain text.
  p.engine.drawn.clear();
  CellValue odd = CellValue::text(inline_cell_text("abc"));
  // 17 stands outside the known kinds. The same text is then painted as plain text, and position,
  // size and colour have to agree.
  odd.kind = 17;
  p.paint(odd, p.input());
  p.paint(CellValue::text(inline_cell_text("abc")), p.input());
  ASSERT_EQ(p.engine.drawn.size(), 2u);
  EXPECT_EQ(p.engine.drawn[0].run.position, p.engine.drawn[1].run.position);
  EXPECT_EQ(p.engine.drawn[0].run.font_size, p.engine.drawn[1].run.font_size);
  EXPECT_EQ(p.engine.drawn[0].run.colour, p.engine.drawn[1].run.colour);
}

TEST(CellPainter, RatingStarsFollowTheHover) {
  PainterRig p;
  CellValue one = CellValue::of_kind(CellKind::Rating, inline_cell_text("1/1"));
  one.param1 = 1;
  p.paint(one, p.input());
  // A rating of one star shows how many commands a star takes; the counts below are multiples of
  // it, so they do not depend on how a star is built.
  const std::size_t per_star = p.list.size();
  ASSERT_GT(per_star, 0u);
  auto coloured = [&](std::uint32_t c) {
    return std::count_if(p.list.begin(), p.list.end(), [&](const DrawCmd& d) { return d.colour == c; });
  };
  CellValue v = CellValue::of_kind(CellKind::Rating, inline_cell_text("2/5"));
  v.param0 = 2;
  v.param1 = 5;
  p.list.clear();
  p.paint(v, p.input(200.0f));
  EXPECT_EQ(coloured(p.theme.amber.dot), static_cast<long>(2 * per_star));
  CellPaintInput in = p.input(200.0f);
  in.hovered = true;
  in.star_hovered = true;
  // The hovered star replaces the stored value while the pointer is there: four stars take the
  // accent although the value is 2, and 5 - 4 = 1 is left in the disabled ink.
  in.hovered_star = 4;
  p.list.clear();
  p.paint(v, in);
  EXPECT_EQ(coloured(p.theme.accent_glacial), static_cast<long>(4 * per_star));
  EXPECT_EQ(coloured(p.theme.ink_disabled), static_cast<long>(per_star));
}

TEST(CellPainter, WrappedTextKeepsEmptyParagraphs) {
  PainterRig p;
  draw_wrapped_text("a\n\nb", {0.0f, 0.0f, 200.0f, 200.0f}, {0.0f, 0.0f, 200.0f, 200.0f}, 0xFFFFFFFFu, 12.5f, 1.0f,
                    p.engine, p.list);
  ASSERT_EQ(p.engine.drawn.size(), 2u);
  // 1.32 x 12.5 = 16.5 is above the floor of 14 and rounds to a line height of 17 px.
  const float line = std::round(std::max(1.32f * 12.5f, 14.0f));
  EXPECT_EQ(p.engine.drawn[0].run.position[1], 3.0f);
  // The empty paragraph draws no text but still takes a line, so "b" starts at 3 + 2 x 17 = 37.
  EXPECT_EQ(p.engine.drawn[1].run.position[1], 3.0f + 2.0f * line);
  // Lines stop at the box's bottom.
  p.engine.drawn.clear();
  draw_wrapped_text("a\nb\nc\nd", {0.0f, 0.0f, 200.0f, 30.0f}, {0.0f, 0.0f, 200.0f, 30.0f}, 0xFFFFFFFFu, 12.5f, 1.0f,
                    p.engine, p.list);
  // Lines start at 3 and 20 px; the third would start at 37, below the 30 px box.
  EXPECT_EQ(p.engine.drawn.size(), 2u);
}

// ---- virtualisation and records ----

TEST(BodyVirtualisation, CellsAskedOnlyForTheWindow) {
  HarnessOptions o;
  // 2000 px hold about 70 rows of 28 px, more than the 48 rows that get records, so the cap is
  // really reached.
  o.height = 2000.0f;
  std::vector<std::size_t> asked;
  for (const std::uint64_t rows : {1000ULL, 10000000ULL}) {
    GeneratedModel model(rows);
    TableRig rig(MegaTableState::make(welmo_table::testing::columns(3), rows, 28.0), o);
    rig.frame(model);
    rig.frame(model);
    // Row 200 comes first: 200 x 28 x 64 units. Offset and target are set together, since a
    // differing target would set the view in motion.
    rig.state.scroll_y = rig.state.scroll_y_target = 1792 * 200;
    // Zeroed after the settling frames, so the count covers a single frame.
    model.cell_calls = 0;
    rig.frame(model);
    // last_visible_row is one past the end, so the difference is the number of rows.
    const std::uint64_t window = rig.state.last_visible_row - rig.state.first_visible_row;
    EXPECT_EQ(rig.state.first_visible_row, 200u);
    EXPECT_GT(window, kMaxRowRecords);
    // Each of the three columns is read once per row in the window; a second read of a cell would
    // break the equality.
    EXPECT_EQ(model.cell_calls, window * 3) << rows;
    asked.push_back(model.cell_calls);
    // Records stop at 48 rows, three cells each.
    EXPECT_EQ(rig.state.row_records.size(), kMaxRowRecords);
    EXPECT_EQ(rig.state.cell_records.size(), kMaxRowRecords * 3);
    // Records are filled from the first visible row, so the rows beyond the cap are those at the
    // bottom.
    EXPECT_EQ(rig.state.row_records.front().display_row, 200u);
  }
  // A thousand rows and ten million rows cost the same number of reads.
  EXPECT_EQ(asked[0], asked[1]);
}

TEST(BodyVirtualisation, AnIdenticalFrameKeepsTheContentHash) {
  GeneratedModel model(1000000);
  TableRig rig(MegaTableState::make(welmo_table::testing::columns(3), 1000000, 28.0));
  rig.frame(model);
  rig.frame(model);
  rig.frame(model);
  // Taken after three frames, once the layout has settled; from here on the hash may change only
  // with the content.
  const std::uint64_t first = rig.h.ctx().nodes[rig.state.table_node].content_hash;
  rig.frame(model);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(rig.h.ctx().nodes[rig.state.table_node].content_hash, first);
  // Damage follows the content hash: an equal hash leaves no rectangle to repaint, and the scroll
  // below has to produce one.
  EXPECT_TRUE(rig.h.ctx().damage.rects.empty());  // nothing to repaint
  // A scroll changes it.
  rig.state.scroll_y = rig.state.scroll_y_target = 1792 * 3;
  rig.frame(model);
  EXPECT_NE(rig.h.ctx().nodes[rig.state.table_node].content_hash, first);
  EXPECT_FALSE(rig.h.ctx().damage.rects.empty());
}

// ---- chrome ----

TEST(BodyChrome, VerticalThumbAndRowBubble) {
  GeneratedModel model(1000000);
  TableRig rig(MegaTableState::make(welmo_table::testing::columns(3), 1000000, 28.0));
  rig.frame(model);
  rig.frame(model);
  // Returns the first bar at most 8 px wide and at least 20 px high, which keeps out wide bars
  // with the same flags. The result is empty when no such bar is drawn.
  auto thumb = [&]() -> std::optional<DrawCmd> {
    for (const DrawCmd& c : rig.state.draw_list) {
      if (c.flags == kBar && c.bounds[2] - c.bounds[0] <= 8.0f && c.bounds[3] - c.bounds[1] >= 20.0f) return c;
    }
    return std::nullopt;
  };
  const float body_y = rig.state.bands.device_y[static_cast<std::size_t>(Band::Body)];
  const float body_h = rig.state.bands.device_height[static_cast<std::size_t>(Band::Body)];
  ASSERT_TRUE(thumb());
  // In proportion, the thumb would be far below a pixel: a body of 500 px would give 500 x 500 /
  // 28000000. 24 px is the least height.
  EXPECT_FLOAT_EQ(thumb()->bounds[3] - thumb()->bounds[1], 24.0f);
  rig.state.scroll_y = rig.state.scroll_y_target = rig.state.bands.scroll_max_y;
  rig.frame(model);
  ASSERT_TRUE(thumb());
  // At the largest scroll offset the thumb stops 4 px above the body's bottom.
  EXPECT_FLOAT_EQ(thumb()->bounds[3], body_y + body_h - 4.0f);
  // No bubble without a drag.
  auto has = [&](std::string_view t) {
    const auto texts = rig.texts();
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  };
  const auto before = rig.texts();  // one vector: both iterators must come from it
  EXPECT_FALSE(std::any_of(before.begin(), before.end(), [](const std::string& s) { return s.starts_with("Row #"); }));
  // A drag of the thumb to where display row 999 comes first.
  rig.state.scroll_y = rig.state.scroll_y_target = 1792 * 999;
  rig.state.vscroll_drag = true;
  // While the thumb is dragged the offset follows the pointer, so the press goes to the height in
  // the track that stands for row 999. Another height would scroll the table away from it.
  rig.h.press(rig.state.table_rect[0] + rig.state.table_rect[2] - 5.0f,
              rig.state.body_top() + static_cast<float>(1792.0 * 999 / static_cast<double>(rig.state.bands.scroll_max_y)) *
                                         (rig.state.body_bottom() - rig.state.body_top()));
  // The bubble gets 30 frames to appear.
  for (int i = 0; i < 30; ++i) rig.frame(model);
  EXPECT_EQ(rig.state.first_visible_row, 999u);
  // The bubble counts from 1, display rows from 0: row 999 reads #1000.
  EXPECT_TRUE(has("Row #1000"));
}

// Paints the badge alone for several widths, scales and remaining times, and checks its place and
// whether it is still opaque.
TEST(BodyChrome, CopiedBadge) {
  struct Case {
    float width;
    float scale;
    float timer;
    std::optional<float> left;  // device px; none when absent
    bool opaque;
  };
  const std::vector<Case> cases = {
      {120.0f, 1.0f, 1.2f, 28.0f, true},    // copy at time 0
      {120.0f, 1.0f, 0.36f, 28.0f, true},   // 0.84 s later: still opaque
      {120.0f, 1.0f, 0.175f, 28.0f, false}, // fading
      {120.0f, 1.0f, 0.0f, std::nullopt, false},
      {119.0f, 1.0f, 1.2f, std::nullopt, false},  // too narrow
      {130.0f, 2.0f, 1.2f, 16.0f, true},          // 130 device px at scale 2
  };
  for (const Case& c : cases) {
    HarnessOptions o;
    o.scale = c.scale;
    TableRig rig(MegaTableState::make({ColumnSpec::make("c", 60.0f)}, 2, 28.0), o);
    // The table's rectangle of this frame: width in device px.
    rig.state.table_rect = {0.0f, 0.0f, c.width / c.scale, 200.0f};
    // No table is laid out in this test, so the bands the badge reads are set by hand, in device
    // px, while table_rect above is in logical px.
    rig.state.bands.table_device_x = 0.0f;
    rig.state.bands.table_device_width = c.width;
    rig.h.frame([&](welmo_core::context::Context& ctx) {
      rig.state.draw_list.clear();
      rig.state.copied_timer = c.timer;
      rig.state.paint_copied_badge(ctx, rig.h.theme(), rig.h.engine());
    });
    const auto badge = std::find_if(rig.state.draw_list.begin(), rig.state.draw_list.end(),
                                    [](const DrawCmd& d) { return d.flags == kBar; });
    if (!c.left) {
      EXPECT_EQ(badge, rig.state.draw_list.end()) << c.width << " " << c.timer;
      // Without a badge there is neither a position nor a text to check.
      continue;
    }
    ASSERT_NE(badge, rig.state.draw_list.end());
    // At 120 px the badge of 78 px leaves 14 px on its right: 120 - 78 - 14 = 28. At scale 2 it is
    // 156 px wide in a table of 130, so its left edge is held at 8 x 2 = 16.
    EXPECT_FLOAT_EQ(badge->bounds[0], *c.left);
    EXPECT_FLOAT_EQ(badge->bounds[2] - badge->bounds[0], 78.0f * c.scale);
    const std::uint32_t a = alpha(badge->value3);
    // Full opacity means the alpha of the theme colour itself; a fading badge must have a
    // different one.
    EXPECT_EQ(a == alpha(rig.h.theme().emerald.dot), c.opaque) << c.timer;
    EXPECT_EQ(rig.texts().back(), "Copied");
  }
}

// The button has to work within one frame: the press is handled and the rows are back before the
// frame ends.
TEST(BodyEmpty, ClearFilterRestoresRowsInTheSameFrame) {
  VecModel model = rows_of(4);
  TableRig rig(MegaTableState::make({ColumnSpec::make("c", 200.0f)}, 4, 28.0));
  rig.frame(model);
  rig.frame(model);
  rig.state.set_column_filter(0, TextFilter{"nothing matches this"});
  rig.frame(model);
  ASSERT_EQ(rig.state.view.display_count(), 0u);
  EXPECT_EQ(rig.body_texts(), (std::vector<std::string>{std::string(kEmptyTitle), std::string(kEmptyHint),
                                                   std::string(kClearFilterLabel)}));
  const float cx = rig.state.table_rect[0] + rig.state.table_rect[2] / 2.0f;
  const float cy = (rig.state.body_top() + rig.state.body_bottom()) / 2.0f;
  // The button lies 30 px below the body's centre, under the title and the hint.
  rig.h.press(cx, cy + 30.0f);
  const MegaTableResponse r = rig.frame(model);
  EXPECT_TRUE(r.filters_cleared);
  EXPECT_EQ(rig.state.view.display_count(), 4u);

  // A find query alone shows the button; pressing it keeps the query.
  rig.h.release(cx, cy + 30.0f);
  rig.frame(model);
  // These fields are set directly, so the refilter has to be requested by hand; set_column_filter
  // above needed no such step.
  rig.state.find_query = "zzz";
  rig.state.find_filters_rows = true;
  rig.state.refilter_requested = true;
  rig.frame(model);
  ASSERT_EQ(rig.state.view.display_count(), 0u);
  EXPECT_EQ(rig.texts().back(), kClearFilterLabel);
  rig.h.press(cx, cy + 30.0f);
  EXPECT_TRUE(rig.frame(model).filters_cleared);
  EXPECT_EQ(rig.state.find_query, "zzz");
  // Clearing only stops the query from hiding rows, so the find text is still there for the user.
  EXPECT_FALSE(rig.state.find_filters_rows);
  EXPECT_EQ(rig.state.view.display_count(), 4u);
}

// Covers the body of a table without rows: bars while loading, otherwise title and hint, and
// neither when the body is too small.
TEST(BodyEmpty, LoadingAndSmallBodies) {
  struct Case {
    float width;
    float height;
    bool loading;
    std::size_t bars;
    std::size_t texts;
  };
  const std::vector<Case> cases = {
      {400.0f, 2000.0f, true, 12, 0},  // a tall body still shows 12 bars
      {400.0f, 400.0f, false, 0, 2},   // no filter: title and hint only
      {40.0f, 400.0f, true, 0, 0},     // too narrow
      {400.0f, 60.0f, false, 0, 0},    // too low (the header takes 28)
  };
  for (const Case& c : cases) {
    HarnessOptions o;
    o.width = c.width;
    o.height = c.height;
    VecModel model;
    MegaTableState s = MegaTableState::make({ColumnSpec::make("c", 30.0f)}, 0, 28.0);
    s.loading = c.loading;
    TableRig rig(std::move(s), o);
    rig.frame(model);
    rig.frame(model);
    // A loading bar is a command with flags 0 in the muted ink. Alpha is left out of the
    // comparison, so the bars count at whatever strength they are drawn.
    const auto bars = std::count_if(rig.state.draw_list.begin(), rig.state.draw_list.end(), [&](const DrawCmd& d) {
      return d.flags == 0 && rgb(d.colour) == rgb(rig.h.theme().ink_muted);
    });
    EXPECT_EQ(static_cast<std::size_t>(bars), c.bars) << c.width << "x" << c.height;
    // Column labels are drawn in each case and would spoil the count, hence body_texts().
    EXPECT_EQ(rig.body_texts().size(), c.texts) << c.width << "x" << c.height;
  }
}

}  // namespace body_test

namespace body_test {

// ---- overlays, pinned rows, footer, row actions ----

std::size_t count_word(const std::vector<DrawCmd>& list, std::uint32_t word, std::uint32_t colour) {
  // The colour must match in all 32 bits, alpha included.
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const DrawCmd& c) {
    return c.flags == word && c.colour == colour;
  }));
}

TEST(BodyOverlays, HeaderShadowGrowsWithTheScroll) {
  GeneratedModel model(1000);
  TableRig rig(MegaTableState::make(welmo_table::testing::columns(3), 1000, 28.0));
  rig.frame(model);
  rig.frame(model);
  const float body_y = rig.state.bands.device_y[static_cast<std::size_t>(Band::Body)];
  // The shadow is the command with flags 65 that starts exactly at the body's top edge.
  auto shadow = [&]() -> std::optional<DrawCmd> {
    for (const DrawCmd& c : rig.state.draw_list) {
      if (c.flags == 65 && c.bounds[1] == body_y) return c;
    }
    return std::nullopt;
  };
  EXPECT_FALSE(shadow());
  // Alpha grows by 4 per px and stops at 24 px: 768 / 64 = 12 px gives 48, 1536 / 64 = 24 px gives
  // 96, and 100 px still gives 96.
  for (const auto& [units, a] : std::vector<std::pair<std::int64_t, std::uint32_t>>{{768, 48}, {1536, 96}, {6400, 96}}) {
    rig.state.scroll_y = rig.state.scroll_y_target = units;
    rig.frame(model);
    ASSERT_TRUE(shadow()) << units;
    EXPECT_EQ(alpha(shadow()->colour), a) << units;
  }
}

// With the option, each run of selected rows gets one outline, drawn after
// the rows it lies over; without it, none.
TEST(BodyOverlays, TheSelectionHighlightOutlinesEachRunOfSelectedRows) {
  VecModel model = rows_of(8);
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    TableRig rig(MegaTableState::make({ColumnSpec::make("c", 200.0f)}, 8, 28.0));
    rig.state.selection_highlight = on;
    // Ranges include both ends: rows 1 and 2 form one run, row 4 another, with the unselected row
    // 3 between them.
    rig.state.selection.insert(1, 2);
    rig.state.selection.insert(4, 4);
    rig.frame(model);
    rig.frame(model);
    const std::uint32_t accent = rig.h.theme().accent_glacial;
    // The rim has the accent's full colour and the fill the same accent at alpha 24, which tells
    // it from a row cursor's outline at alpha 110.
    const auto is_highlight = [&](const DrawCmd& c) {
      return c.flags == kRim && c.value3 == accent && alpha(c.colour) == 24 && rgb(c.colour) == rgb(accent);
    };
    const auto& list = rig.state.draw_list;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (is_highlight(list[i])) at.push_back(i);
    if (!on) {
      EXPECT_TRUE(at.empty());
      continue;
    }
    ASSERT_EQ(at.size(), 2u);
    const float body_y = rig.state.bands.device_y[static_cast<std::size_t>(Band::Body)];
    const float s = rig.h.ctx().scale;
    // The first run spans two rows, the second one.
    EXPECT_NEAR(list[at[0]].bounds[1], body_y + 28.0f * s + s, 1.0f);
    // The outline is drawn 1 px inside its run on each side: two rows of 28 px give 56 - 2 = 54 px
    // at scale 1.
    EXPECT_NEAR(list[at[0]].bounds[3] - list[at[0]].bounds[1], 2 * 28.0f * s - 2.0f * s, 1.0f);
    EXPECT_NEAR(list[at[1]].bounds[1], body_y + 4 * 28.0f * s + s, 1.0f);
    // Over the rows: every command of row 4 comes before its outline.
    std::size_t last_row_cmd = 0;
    const float top4 = body_y + 4 * 28.0f * s;
    // Finds the last command that starts within row 4, leaving out the outline itself, which
    // starts there too.
    for (std::size_t i = 0; i < list.size(); ++i)
      if (!is_highlight(list[i]) && list[i].bounds[1] >= top4 && list[i].bounds[1] < top4 + 28.0f * s)
        last_row_cmd = i;
    EXPECT_LT(last_row_cmd, at[1]);
  }
}

TEST(BodyOverlays, FocusRingHiddenWhileEditing) {
  VecModel model = rows_of(3);
  TableRig rig(MegaTableState::make({ColumnSpec::make("c", 200.0f)}, 3, 28.0));
  rig.frame(model);
  rig.frame(model);
  const float body_y = rig.state.bands.device_y[static_cast<std::size_t>(Band::Body)];
  auto ring_count = [&] {
    return std::count_if(rig.state.draw_list.begin(), rig.state.draw_list.end(), [&](const DrawCmd& c) {
      // The editor's own box (filled with the well colour) is no ring.
      return c.flags == kRim && c.value3 == rig.h.theme().accent_glacial && c.shape[0] == 4.0f &&
             c.colour != rig.h.theme().bg_well_recessed;
    });
  };
  // Puts the ring at rest on row 1: each spring's value equals its target, so nothing moves in the
  // next frame. The four springs are x, y, width and height.
  auto place_ring = [&] {
    rig.h.ctx().input.focused = rig.state.node_id;
    rig.state.cursor_row = 1;
    rig.state.cursor_column = 0;
    rig.state.focus_ring_shown = true;
    rig.state.focus_ring[0].value = rig.state.focus_ring[0].target = 10.0f;
    rig.state.focus_ring[1].value = rig.state.focus_ring[1].target = body_y + 28.0f;
    rig.state.focus_ring[2].value = rig.state.focus_ring[2].target = 100.0f;
    rig.state.focus_ring[3].value = rig.state.focus_ring[3].target = 28.0f;
  };
  place_ring();
  rig.frame(model);
  EXPECT_EQ(ring_count(), 1);
  rig.state.edit_cell = ModelCell{1, 0};
  // The same ring is placed again, so its absence can only come from the open editor.
  place_ring();
  rig.frame(model);
  EXPECT_EQ(ring_count(), 0);
}

// Eight rows are pinned but only six slots exist. Row 99 is not in the ten-row model; its slot
// stays empty instead of being filled by the next row.
TEST(BodyPinned, SixSlotsAndGapsForMissingRows) {
  VecModel model = rows_of(10);
  MegaTableState s = MegaTableState::make({ColumnSpec::make("c", 200.0f)}, 10, 28.0);
  s.pinned_top = {0, 1, 99, 3, 4, 5, 6, 7};
  TableRig rig(std::move(s));
  rig.frame(model);
  rig.frame(model);
  EXPECT_EQ(rig.state.bands.band(Band::TopPinned), 6 * 28.0f);
  // One background for each pinned row that exists: six slots less the one for row 99.
  EXPECT_EQ(count_word(rig.state.draw_list, 0, rig.h.theme().glass_surface_1.fill_top), 5u);
  const auto texts = rig.texts();
  for (const char* t : {"r0", "r1", "r3", "r4", "r5"}) {
    EXPECT_EQ(std::count(texts.begin(), texts.end(), t), 2) << t;  // pinned and in the body
  }
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "r6"), 1);  // beyond the sixth slot: body only
}

// Presses footer cells while a pinned column covers scrolled ones; the column on top has to get
// the press.
TEST(BodyFooter, PressOpensTheMenuOfTheCellItHits) {
  GeneratedModel model(20);
  std::vector<ColumnSpec> cols = welmo_table::testing::columns(12);
  cols[0].pin = 1;
  MegaTableState s = MegaTableState::make(std::move(cols), 20, 28.0);
  s.footer_shown = true;
  TableRig rig(std::move(s));
  rig.frame(model);
  rig.frame(model);
  // The offsets set below must lie within the scroll range, or they would be cut back and the
  // columns would not be where the test expects them.
  ASSERT_GT(rig.state.bands.scroll_max_x, 100 * 64);
  // Column 1 scrolled wholly under the pinned column 0.
  rig.state.scroll_x = rig.state.scroll_x_target = 100 * 64;
  const float footer_y = rig.state.table_rect[1] + rig.state.table_rect[3] - 10.0f;
  rig.h.press(50.0f, footer_y);
  rig.frame(model);
  ASSERT_TRUE(rig.state.aggregate_menu_column);
  EXPECT_EQ(*rig.state.aggregate_menu_column, 0u);
  // Footer cells are recorded one for each header cell.
  EXPECT_EQ(rig.state.footer_rects.size(), rig.state.header_cells.size());
  // Partly under it: the press on the pinned column is still the pinned one's.
  // The menu, an overlay over the footer, is closed a frame before.
  rig.h.release(50.0f, footer_y);
  rig.frame(model);
  rig.state.aggregate_menu_column.reset();
  rig.frame(model);
  // Scrolled by 50 px, column 1 spans 50 to 150 and the pinned column 0 to 100, so x = 75 lies in
  // both.
  rig.state.scroll_x = rig.state.scroll_x_target = 50 * 64;
  rig.h.press(75.0f, footer_y);
  rig.frame(model);
  ASSERT_TRUE(rig.state.aggregate_menu_column);
  EXPECT_EQ(*rig.state.aggregate_menu_column, 0u);
  rig.h.release(75.0f, footer_y);
  rig.frame(model);
  // The open menu lies over the next cell: closed first.
  rig.state.aggregate_menu_column.reset();
  rig.frame(model);
  // x = 125 is past the pinned column and inside column 1.
  rig.h.press(125.0f, footer_y);
  rig.frame(model);
  EXPECT_EQ(*rig.state.aggregate_menu_column, 1u);
}

TEST(BodyRowActions, ThreeActionsEndBeforeTheRightEdge) {
  VecModel model = rows_of(3);
  MegaTableState s = MegaTableState::make({ColumnSpec::make("c", 200.0f)}, 3, 28.0);
  s.row_actions = {{1, 3}, {2, 25}, {3, 16}};
  TableRig rig(std::move(s));
  rig.frame(model);
  rig.frame(model);
  // 28 + 10 px below the body's top is inside row 1; the actions belong to the hovered row.
  rig.h.hover(50.0f, rig.state.body_top() + 28.0f + 10.0f);
  for (int i = 0; i < 60; ++i) rig.frame(model);
  std::vector<float> xs;
  for (const DrawCmd& c : rig.state.draw_list) {
    // Action buttons are told from other outlined boxes by their width of 20 px.
    if (c.flags == kRim && c.bounds[2] - c.bounds[0] == 20.0f) xs.push_back(c.bounds[0]);
  }
  ASSERT_EQ(xs.size(), 3u);
  const float right = rig.state.bands.table_device_x + rig.state.bands.table_device_width;
  // Three buttons of 20 px at steps of 24 px span 68 px. Starting 94 px before the table's right
  // edge, the last one ends 26 px before it.
  EXPECT_NEAR(xs[0], right - 16.0f - 78.0f, 0.05f);
  EXPECT_NEAR(xs[1] - xs[0], 24.0f, 0.01f);
  EXPECT_NEAR(xs[2] - xs[1], 24.0f, 0.01f);
  // Not on rows the pointer is not over.
  rig.h.hover(-10.0f, -10.0f);
  for (int i = 0; i < 60; ++i) rig.frame(model);
  EXPECT_EQ(std::count_if(rig.state.draw_list.begin(), rig.state.draw_list.end(),
                          [](const DrawCmd& c) { return c.flags == kRim && c.bounds[2] - c.bounds[0] == 20.0f; }),
            0);
}

}  // namespace body_test

namespace body_test {

TEST(BodyCards, LinesByRowHeight) {
  // A card shows as many of its ten columns as its height has room for: one line at 28 px, four at
  // 64 px.
  for (const auto& [row_height, lines] : std::vector<std::pair<double, std::size_t>>{{28.0, 1}, {64.0, 4}}) {
    std::vector<std::string> cells;
    for (int c = 0; c < 10; ++c) cells.push_back("v" + std::to_string(c));
    VecModel model({cells});
    MegaTableState s = MegaTableState::make(welmo_table::testing::columns(10), 1, row_height);
    s.card_threshold = 5000.0f;
    TableRig rig(std::move(s));
    rig.frame(model);
    rig.frame(model);
    ASSERT_TRUE(rig.state.card_mode);
    std::vector<std::string> expected;
    // Lines follow column order and pair label and value, such as "c0: v0"; columns that do not
    // fit are dropped from the end.
    for (std::size_t c = 0; c < lines; ++c) expected.push_back("c" + std::to_string(c) + ": v" + std::to_string(c));
    EXPECT_EQ(rig.texts(), expected) << row_height;
    EXPECT_TRUE(rig.state.row_records.empty());  // cards get no records
  }
}

TEST(BodyGroups, HeaderRowShowsLabelCountAndNoCells) {
  VecModel model = rows_of(3);
  model.group_labels[1] = "Textures";
  TableRig rig(MegaTableState::make({ColumnSpec::make("c", 200.0f)}, 3, 28.0));
  rig.frame(model);
  rig.frame(model);
  EXPECT_EQ(rig.body_texts(), (std::vector<std::string>{"r0", "Textures", "(0)", "r2"}));
  // The group row gets no record, so an index into the records is not a display row: record 1
  // belongs to row 2.
  ASSERT_EQ(rig.state.row_records.size(), 2u);
  EXPECT_EQ(rig.state.row_records[1].display_row, 2u);
  // The expanded group's chevron points down: two segments from a tip below
  // the centre.
  const float body_y = rig.state.bands.device_y[static_cast<std::size_t>(Band::Body)];
  // Row 1 has its centre 28 + 14 = 42 px below the body's top; extra[3] of both segments has to
  // lie beneath it.
  const auto lines = std::count_if(rig.state.draw_list.begin(), rig.state.draw_list.end(), [&](const DrawCmd& c) {
    return c.flags == 7 && c.extra[3] > body_y + 28.0f + 14.0f;
  });
  EXPECT_EQ(lines, 2);
}

}  // namespace body_test

namespace body_test {

// ---- the focus ring's springs ----

TEST(BodyOverlays, FocusRingFollowsTheCursorCellAndTheScroll) {
  VecModel model(std::vector<std::vector<std::string>>(60, {"a", "b"}));
  TableRig rig(MegaTableState::make({ColumnSpec::make("a", 100.0f), ColumnSpec::make("b", 120.0f)}, 60, 28.0));
  rig.frame(model);
  rig.h.ctx().input.focused = rig.state.node_id;
  rig.state.cursor_row = 2;
  rig.state.cursor_column = 1;
  rig.frame(model);
  const float body_y = rig.state.bands.device_y[static_cast<std::size_t>(Band::Body)];
  // A reference, so the checks further down read the springs as the latest frame left them.
  const auto& ring = rig.state.focus_ring;
  ASSERT_TRUE(rig.state.focus_ring_shown);
  // A ring that appears sits on its cell at once.
  EXPECT_FLOAT_EQ(ring[0].value, 100.0f);
  // Row 2 starts at 2 x 28 = 56 px, column 1 at 100 px, after the first column.
  EXPECT_FLOAT_EQ(ring[1].value, body_y + 56.0f);
  EXPECT_FLOAT_EQ(ring[2].value, 120.0f);
  EXPECT_FLOAT_EQ(ring[3].value, 28.0f);
  EXPECT_FLOAT_EQ(ring[4].value, body_y + 56.0f);
  auto drawn = [&] {
    return std::find_if(rig.state.draw_list.begin(), rig.state.draw_list.end(), [&](const DrawCmd& c) {
      return c.flags == kRim && c.value3 == rig.h.theme().accent_glacial && c.shape[0] == 4.0f;
    });
  };
  ASSERT_NE(drawn(), rig.state.draw_list.end());
  EXPECT_FLOAT_EQ(drawn()->bounds[0], 100.0f);

  // Down: the ring slides to the next row instead of jumping.
  rig.h.key(welmo_core::keys::kDown);
  rig.frame(model);
  EXPECT_EQ(rig.state.cursor_row, 3u);
  // The target jumps to row 3 at once, 3 x 28 = 84, while the value covers only part of the way in
  // one frame.
  EXPECT_FLOAT_EQ(ring[1].target, body_y + 84.0f);
  EXPECT_GT(ring[1].value, body_y + 56.0f);
  EXPECT_LT(ring[1].value, body_y + 84.0f);
  // 120 frames let the spring come to rest, so that the scroll below starts without leftover
  // motion.
  for (int i = 0; i < 120; ++i) rig.frame(model);
  EXPECT_NEAR(ring[1].value, body_y + 84.0f, 0.01f);

  // Scrolling carries the ring with its cell: no trailing motion.
  rig.state.scroll_y = rig.state.scroll_y_target = 10 * 64;
  rig.frame(model);
  // 10 px of scroll move value and target together, 84 - 10 = 74; moving the target alone would
  // leave the ring trailing behind its cell.
  EXPECT_NEAR(ring[1].value, body_y + 74.0f, 0.01f);
  EXPECT_FLOAT_EQ(ring[1].target, body_y + 74.0f);

  // A row cursor keeps the springs (the accent bar reads them) but draws no ring.
  rig.state.cursor_column.reset();
  rig.frame(model);
  EXPECT_TRUE(rig.state.focus_ring_shown);
  EXPECT_EQ(drawn(), rig.state.draw_list.end());

  // Without the keys there is no ring.
  rig.h.ctx().input.focused = 0;
  // The cell cursor is set again, so the lost focus is the only reason left for the ring to go.
  rig.state.cursor_column = 0;
  rig.frame(model);
  EXPECT_FALSE(rig.state.focus_ring_shown);
  EXPECT_EQ(drawn(), rig.state.draw_list.end());
}

// ---- the table rectangle at a DPI scale ----

TEST(TableGeometry, TheTableRectangleIsLogicalAtEveryScale) {
  // Scale 1 alone could not tell logical from device px; at 1.5 a width of 400 is 600 in device
  // px.
  for (const float scale : {1.0f, 1.5f, 2.0f}) {
    HarnessOptions o;
    o.scale = scale;
    o.width = 400.0f;
    o.height = 300.0f;
    GeneratedModel model(100);
    TableRig rig(MegaTableState::make(welmo_table::testing::columns(3), 100, 28.0), o);
    rig.frame(model);
    rig.frame(model);
    EXPECT_FLOAT_EQ(rig.state.table_rect[2], 400.0f) << scale;
    EXPECT_FLOAT_EQ(rig.state.table_rect[3], 300.0f) << scale;
    EXPECT_FLOAT_EQ(rig.state.bands.table_device_width, 400.0f * scale) << scale;
    // The pointer (logical px) over the bottom-right corner still hovers it.
    rig.h.hover(395.0f, 295.0f);
    rig.frame(model);
    // The point lies 5 px inside the corner of the 400 x 300 rectangle; one shrunk by the scale,
    // such as 200 px wide at scale 2, would miss it.
    EXPECT_TRUE(rig.state.hovered) << scale;
  }
}

}  // namespace body_test
