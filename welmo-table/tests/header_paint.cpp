/*
 * Checks how the header is painted by searching the table's draw list and the text engine's record
 * after rendering. HeaderRig bundles harness, model and state; its constructor renders nothing, so
 * a test first sets sort keys, pins, groups or a caption and then runs as many frames as layout
 * and springs need. Commands are picked out by flags, colour and position, which means that two
 * marks in one cell must differ in at least one of these. Positions are device pixels, while
 * column widths are given in logical ones.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-theme/icons.hpp"

namespace header_paint_test {

using namespace welmo_table::table;
using welmo_math::draw_cmd::DrawCmd;
using welmo_table::testing::VecModel;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// The flags value of a line command: extra holds its two end points as x, y, x, y, and shape[0]
// its thickness.
constexpr std::uint32_t kLine = 7;
constexpr float kPi = 3.1415927f;

// Alpha is the top byte and is replaced, not multiplied: 0xFF123456 with alpha 44 becomes
// 0x2C123456.
std::uint32_t with_alpha(std::uint32_t c, std::uint32_t a) { return (c & 0xFFFFFFu) | (a << 24); }

// Fills the model with texts such as "v0", the same across a row, which cannot be mistaken for a
// rank badge's "1" or "2". The harness options are fixed at construction, so a test needing
// another scale or reduced motion has to pass them in.
struct HeaderRig {
  explicit HeaderRig(std::vector<ColumnSpec> cols, std::size_t rows = 5, HarnessOptions o = {})
      : h(o), state(MegaTableState::make(std::move(cols), rows, 28.0)) {
    for (std::size_t r = 0; r < rows; ++r) {
      std::vector<std::string> row;
      for (std::size_t c = 0; c < state.columns.size(); ++c) row.push_back("v" + std::to_string(r));
      model.rows.push_back(row);
    }
  }
  MegaTableResponse frame() {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  float top() const { return state.bands.device_y[static_cast<std::size_t>(Band::Header)]; }
  float bottom() const { return top() + state.bands.device_height[static_cast<std::size_t>(Band::Header)]; }
  // The column must have a header cell from an earlier frame, because the result of the search is
  // dereferenced unchecked.
  const HeaderCell& cell(std::size_t column) const {
    return *std::find_if(state.header_cells.begin(), state.header_cells.end(),
                         [&](const HeaderCell& c) { return c.column == column; });
  }
  // Commands lying in the header band (by their top edge) and in the
  // column's cell, with the colour.
  std::vector<DrawCmd> in_cell(std::size_t column, std::uint32_t colour) const {
    const HeaderCell& c = cell(column);
    std::vector<DrawCmd> out;
    for (const DrawCmd& d : state.draw_list) {
      // Only the left and top edges are compared, and the far limits are exclusive: a command
      // starting exactly on the border belongs to the next cell.
      if (d.colour == colour && d.bounds[1] >= top() && d.bounds[1] < bottom() && d.bounds[0] >= c.x_device &&
          d.bounds[0] < c.x_device + c.width_device) {
        out.push_back(d);
      }
    }
    return out;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& d : h.engine().drawn) out.push_back(d.text);
    return out;
  }
  // Gives the first text that matches, as a copy, so it stays valid after later frames. Labels
  // looked up this way should be unique in the table.
  std::optional<welmo_layout::text_sizer::TextRun> run_of(std::string_view text) {
    for (const auto& d : h.engine().drawn) {
      if (d.text == text) return d.run;
    }
    return std::nullopt;
  }
  WidgetHarness h;
  VecModel model;
  MegaTableState state;
};

// The chevron's apex relative to its centre: the shared end of its two
// segments, minus the point 11.5 px left of the cell's right edge.
std::optional<std::pair<float, float>> apex_offset(HeaderRig& rig, std::size_t column) {
  std::vector<DrawCmd> lines;
  for (const DrawCmd& d : rig.in_cell(column, rig.h.theme().accent_glacial)) {
    // The thickness sets the chevron apart from other lines in the accent colour.
    if (d.flags == kLine && d.shape[0] == 1.5f) lines.push_back(d);
  }
  // Anything but two segments means there is no chevron, which callers also use to check that it
  // is absent.
  if (lines.size() != 2) return std::nullopt;
  const HeaderCell& c = rig.cell(column);
  const float cx = c.x_device + c.width_device - 11.5f;
  const float cy = (rig.top() + rig.bottom()) * 0.5f;
  // The first segment ends where the second begins. As y grows downwards, a negative second value
  // means pointing up.
  return std::pair{lines[0].extra[2] - cx, lines[0].extra[3] - cy};
}

TEST(HeaderPaint, TheSortChevronTurnsThroughSidewaysToDown) {
  HeaderRig rig({ColumnSpec::make("Name", 120.0f), ColumnSpec::make("Size", 120.0f)});
  // The flag beside the column index means descending, so this starts with the ascending arrow.
  rig.state.sort_keys = {{1, false}};
  rig.frames(3);
  auto up = apex_offset(rig, 1);
  ASSERT_TRUE(up);
  EXPECT_NEAR(up->first, 0.0f, 1e-3f);
  EXPECT_LT(up->second, 0.0f);  // ascending points up
  EXPECT_FALSE(apex_offset(rig, 0));  // no key, no chevron

  rig.state.sort_keys = {{1, true}};
  bool sideways = false;
  float last = 0.0f;
  int moving_frames = 0;
  for (int i = 0; i < 200; ++i) {
    rig.frame();
    const float a = rig.state.header_springs.sort_angle[1].value;
    // The angle may stand still but not turn back, within a tolerance for rounding.
    EXPECT_GE(a, last - 1e-4f);
    if (a > last + 1e-4f) ++moving_frames;
    last = a;
    // Within 0.35 rad of a quarter turn the apex should lie to the right: more than 2 px sideways
    // and almost level. The window is wide because frames need not land on the exact angle.
    if (std::fabs(a - kPi / 2.0f) < 0.35f) {
      const auto at = apex_offset(rig, 1);
      ASSERT_TRUE(at);
      if (at->first > 2.0f && std::fabs(at->second) < 1.5f) sideways = true;
    }
  }
  EXPECT_TRUE(sideways);
  // A jump from 0 to pi would move in one frame only.
  EXPECT_GT(moving_frames, 3);  // turned over several frames, not flipped
  EXPECT_NEAR(last, kPi, 1e-3f);
  const auto down = apex_offset(rig, 1);
  ASSERT_TRUE(down);
  EXPECT_NEAR(down->first, 0.0f, 1e-2f);
  EXPECT_GT(down->second, 0.0f);
}

TEST(HeaderPaint, RankBadgesOnlyWithTwoOrMoreKeys) {
  HeaderRig rig({ColumnSpec::make("Name", 160.0f), ColumnSpec::make("Size", 160.0f)});
  const std::uint32_t badge = with_alpha(rig.h.theme().accent_glacial, 44);
  rig.state.sort_keys = {{1, false}};
  rig.frames(2);
  EXPECT_TRUE(rig.in_cell(1, badge).empty());
  const auto texts = rig.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "1"), 0);
  // One key: the label gives up 18 px to the chevron.
  ASSERT_TRUE(rig.run_of("Size"));
  // Leaves 122 px: padding of 10 on both sides and 18 for the chevron.
  EXPECT_FLOAT_EQ(rig.run_of("Size")->size[0], 160.0f - 10.0f - 18.0f - 10.0f);

  rig.state.sort_keys = {{1, false}, {0, true}};
  rig.frames(60);  // the pops have settled
  EXPECT_EQ(rig.in_cell(0, badge).size(), 1u);
  EXPECT_EQ(rig.in_cell(1, badge).size(), 1u);
  // A resting pop is 14 px wide, centred 27 px left of the right edge.
  const DrawCmd circle = rig.in_cell(1, badge).front();
  EXPECT_NEAR(circle.bounds[2] - circle.bounds[0], 14.0f, 1e-3f);
  EXPECT_NEAR((circle.bounds[0] + circle.bounds[2]) * 0.5f, 320.0f - 27.0f, 1e-3f);
  const auto ranked = rig.texts();
  EXPECT_NE(std::find(ranked.begin(), ranked.end(), "1"), ranked.end());
  EXPECT_NE(std::find(ranked.begin(), ranked.end(), "2"), ranked.end());
  // The badge costs another 14 px on top of the chevron's 18, which leaves 108.
  EXPECT_FLOAT_EQ(rig.run_of("Size")->size[0], 160.0f - 10.0f - 32.0f - 10.0f);
}

TEST(HeaderPaint, PinAndFilterMarksNeedTheirWidths) {
  struct Case {
    float width;  // logical
    float scale;
    bool pin;
    bool filter;
  };
  // The second row repeats the marks at scale 2. A 30 px column is 60 device pixels wide there and
  // still shows none, so the limits apply to logical widths.
  const std::vector<Case> cases = {
      {40.0f, 1.0f, false, false}, {50.0f, 1.0f, true, false}, {60.0f, 1.0f, true, true},
      {30.0f, 2.0f, false, false}, {50.0f, 2.0f, true, false}, {60.0f, 2.0f, true, true},
  };
  for (const Case& c : cases) {
    HarnessOptions o;
    o.scale = c.scale;
    ColumnSpec pinned = ColumnSpec::make("P", c.width);
    pinned.pin = 1;
    HeaderRig rig({pinned, ColumnSpec::make("Other", 100.0f)}, 5, o);
    // Matches every "v" text, so the filter is active without hiding rows. There is no sort key
    // either, whose chevron would share the filter mark's colour.
    rig.state.set_column_filter(0, TextFilter{"v"});
    rig.frames(2);
    const auto& t = rig.h.theme();
    // The pin mark has the accent colour at alpha 200 and the filter mark the plain one, so one
    // search cannot find the other.
    EXPECT_EQ(!rig.in_cell(0, with_alpha(t.accent_glacial, 200)).empty(), c.pin) << c.width << " @" << c.scale;
    EXPECT_EQ(!rig.in_cell(0, t.accent_glacial).empty(), c.filter) << c.width << " @" << c.scale;
  }
}

TEST(HeaderPaint, SelectAllBoxShowsNoneSomeOrAll) {
  using welmo_theme::icons::IconId;
  struct Case {
    std::size_t rows;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> selected;
    std::optional<IconId> mark;
  };
  // Ranges include both ends: 1 to 2 is some of five rows, 0 to 4 is all of them. An empty table
  // stays unmarked, although none of its zero rows is unselected.
  const std::vector<Case> cases = {
      {5, {}, std::nullopt},
      {5, {{1, 2}}, IconId::Minus},
      {5, {{0, 4}}, IconId::Check},
      {0, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    HeaderRig rig({ColumnSpec::make("Name", 120.0f)}, c.rows);
    rig.state.gutter_shown = true;
    for (const auto& [a, b] : c.selected) rig.state.selection.insert(a, b);
    rig.frames(2);
    const auto& t = rig.h.theme();
    // The box: 14 px square centred in the gutter's 32 x 28 header cell.
    const auto box = std::find_if(rig.state.draw_list.begin(), rig.state.draw_list.end(), [&](const DrawCmd& d) {
      // The offsets centre the box: (32 - 14) / 2 = 9 and (28 - 14) / 2 = 7.
      return d.flags == 16 && d.bounds[0] == 9.0f && d.bounds[1] == rig.top() + 7.0f;
    });
    ASSERT_NE(box, rig.state.draw_list.end()) << c.rows;
    EXPECT_EQ(box->colour, c.mark ? with_alpha(t.accent_glacial, 52) : t.bg_well_recessed);
    std::vector<DrawCmd> expected;
    if (c.mark) {
      // The expected commands come from the same icon function with the same box and clip, so a
      // redrawn icon does not break the test.
      welmo_theme::icons::push_icon(*c.mark, {9.0f, rig.top() + 7.0f, 14.0f, 14.0f}, {0.0f, rig.top(), 800.0f, 28.0f},
                                    t.accent_glacial, 1.0f, expected);
    }
    std::vector<DrawCmd> marks;
    // The mark follows its box directly in the draw list, so the run of accent-coloured commands
    // after it is the icon. Without a mark both lists are empty.
    for (auto it = box + 1; it != rig.state.draw_list.end() && it->colour == t.accent_glacial; ++it) marks.push_back(*it);
    ASSERT_EQ(marks.size(), expected.size()) << c.selected.size();
    for (std::size_t i = 0; i < marks.size(); ++i) {
      EXPECT_TRUE(std::equal(std::begin(marks[i].bounds), std::end(marks[i].bounds), std::begin(expected[i].bounds)));
    }
  }
}

TEST(HeaderPaint, ColumnGroupsAreLabelledInEveryRegionTheyReach) {
  ColumnSpec first = ColumnSpec::make("A", 100.0f);
  first.pin = 1;
  HeaderRig rig({first, ColumnSpec::make("B", 100.0f), ColumnSpec::make("C", 100.0f), ColumnSpec::make("D", 100.0f)});
  // Spans are counted over the columns in turn: "Assets" takes A to C, "Rest" takes D, and
  // "Beyond" would begin at a fifth column. A is pinned, so "Assets" is split between two regions.
  rig.state.column_groups = {{"Assets", 3}, {"Rest", 0}, {"Beyond", 2}};
  rig.frames(2);
  const auto texts = rig.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Assets"), 2);  // left and centre
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Rest"), 1);    // a span of 0 counts as 1
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Beyond"), 0);  // starts past the last column
  // The centre part of "Assets" spans B and C: its box starts 8 px in.
  std::vector<float> starts;
  for (const auto& d : rig.h.engine().drawn) {
    if (d.text == "Assets") starts.push_back(d.run.position[0]);
  }
  // Sorted so that the order in which the regions are drawn does not matter.
  std::sort(starts.begin(), starts.end());
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_FLOAT_EQ(starts[0], 8.0f);
  EXPECT_FLOAT_EQ(starts[1], 108.0f);
  // Column D starts at 300, and the label again sits 8 px in.
  EXPECT_FLOAT_EQ(rig.run_of("Rest")->position[0], 308.0f);
}

TEST(HeaderPaint, HoverAndPressEmphasis) {
  ColumnSpec fixed = ColumnSpec::make("Fixed", 120.0f);
  fixed.sortable = false;
  HeaderRig rig({ColumnSpec::make("Name", 120.0f), fixed});
  rig.frames(2);
  // Taken while nothing is hovered or pressed, as the reference for the push at the end.
  const float label_y = rig.run_of("Name")->position[1];
  auto hover_band = [&](std::size_t column) -> std::optional<DrawCmd> {
    for (const DrawCmd& d : rig.state.draw_list) {
      // Accepts both kinds of hover band, since sortable and fixed columns differ in the flags.
      // The position ties the band to the top left corner of the asked cell.
      if ((d.flags == 4289 || d.flags == 193) && d.bounds[0] == rig.cell(column).x_device && d.bounds[1] == rig.top()) {
        return d;
      }
    }
    return std::nullopt;
  };
  rig.h.hover(60.0f, 14.0f);
  rig.frame();
  ASSERT_TRUE(hover_band(0));
  // One frame after the pointer arrives the alpha is still below its final 10.
  EXPECT_LT(hover_band(0)->colour >> 24, 10u);  // fading in
  rig.frames(60);
  EXPECT_EQ(hover_band(0)->flags, 4289u);  // sortable
  EXPECT_EQ(hover_band(0)->colour >> 24, 10u);
  // The band's second colour ends slightly stronger than the first, at alpha 15.
  EXPECT_EQ(hover_band(0)->value3 >> 24, 15u);
  EXPECT_EQ(rig.run_of("Name")->colour, rig.h.theme().ink_primary);
  EXPECT_FALSE(hover_band(1));

  rig.h.hover(180.0f, 14.0f);
  // Long enough for the old band to fade out completely as well as for the new one to appear.
  rig.frames(60);
  ASSERT_TRUE(hover_band(1));
  EXPECT_EQ(hover_band(1)->flags, 193u);
  EXPECT_FALSE(hover_band(0));

  // A held press pushes the label down 1.5 px.
  rig.h.press(180.0f, 14.0f);
  // There is no release, so the press is still held when the label is measured.
  rig.frames(60);
  EXPECT_NEAR(rig.run_of("Fixed")->position[1], label_y + 1.5f, 1e-3f);
}

TEST(HeaderPaint, ReducedMotionJumpsToTheEndStates) {
  HarnessOptions o;
  o.reduced_motion = true;
  HeaderRig rig({ColumnSpec::make("Name", 120.0f), ColumnSpec::make("Size", 120.0f)}, 5, o);
  rig.frames(2);
  rig.state.sort_keys = {{1, true}, {0, false}};
  rig.state.header_springs.pulse[1].value = 0.5f;
  rig.h.hover(60.0f, 14.0f);
  // A single frame has to be enough here, where the same springs otherwise take several.
  rig.frame();
  EXPECT_EQ(rig.state.header_springs.sort_angle[1].value, kPi);
  EXPECT_EQ(rig.state.header_springs.hover[0].value, 1.0f);
  EXPECT_EQ(rig.state.header_springs.pulse[1].value, 1.0f);
}

TEST(HeaderPaint, CaptionBand) {
  HeaderRig rig({ColumnSpec::make("Name", 120.0f)});
  rig.state.caption = "Read only";
  rig.frames(2);
  const auto& t = rig.h.theme();
  // The caption's band is recognised by its fill colour, as it has no position known beforehand.
  const auto band = std::find_if(rig.state.draw_list.begin(), rig.state.draw_list.end(),
                                 [&](const DrawCmd& d) { return d.flags == 0 && d.colour == t.crimson.glass_tint; });
  ASSERT_NE(band, rig.state.draw_list.end());
  EXPECT_EQ(band->value3, t.crimson.rim_tint);
  EXPECT_FLOAT_EQ(band->bounds[3] - band->bounds[1], 26.0f);
  ASSERT_TRUE(rig.run_of("Read only"));
  EXPECT_EQ(rig.run_of("Read only")->colour, t.crimson.text);
  EXPECT_FLOAT_EQ(rig.run_of("Read only")->position[0], 12.0f);
}

}  // namespace header_paint_test
