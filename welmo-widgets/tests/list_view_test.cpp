// The virtual list/tree view: its state's defaults and caches, the visible
// window, scrolling, keyboard and click selection, rename, and row drag and
// drop, driven through headless frames.
#include "welmo-widgets/virtual_views/list_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fmt/format.h"
#include "welmo-core/keys.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/kinetic.hpp"

namespace list_view_test {

using welmo_core::context::Context;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
using welmo_widgets::virtual_views::list_state::ListRow;
using welmo_widgets::virtual_views::list_state::ListViewState;
using welmo_widgets::virtual_views::list_view::ListViewResponse;
namespace keys = welmo_core::keys;
namespace ls = welmo_widgets::virtual_views::list_state;
namespace lv = welmo_widgets::virtual_views::list_view;
namespace kinetic = welmo_widgets::basic::kinetic;

// The labels' texts, kept for the whole run: rows only refer to them.
std::string_view label_text(std::string text) {
  // A deque does not move its elements when it grows at the end, so views handed out earlier stay
  // valid. A vector would move the strings, and short ones keep their characters inside the
  // object.
  static std::deque<std::string> texts;
  return texts.emplace_back(std::move(text));
}

// Keys start at 1000, so a check that confuses a row's key with its index fails.
std::vector<ListRow> make_rows(std::size_t n) {
  std::vector<ListRow> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows[i].label = label_text(fmt::format("r{}", i));
    rows[i].key = 1000 + i;
  }
  return rows;
}

// One view in a fixed box at the window's origin, with the last response kept.
struct Fixture {
  // In the initialiser list h(o) names the harness member, but the h passed to h_of is the float
  // parameter, which hides that member.
  explicit Fixture(std::vector<ListRow> r, float w = 300.0f, float h = 260.0f, HarnessOptions o = {})
      : h(o), rows(std::move(r)), width(w), height(h_of(h)) {}
  static float h_of(float v) { return v; }

  WidgetHarness h;
  ListViewState state = ListViewState::make();
  std::vector<ListRow> rows;
  float width;
  float height;
  ListViewResponse last;
  // When set, the body passes a text drawer and the painted texts can be read from the engine's
  // drawn list; otherwise the view gets a null drawer.
  bool with_drawer = false;
  float inset = 0.0f;  // the view's offset inside its box

  // The closure holds this and reads the fields on every frame, so tests may change them between
  // frames, but the fixture must stay where it is while a body is in use.
  WidgetHarness::Body body() {
    return [this](Context& ctx) {
      LayoutStyle box;
      box.width = SizeSpec::px(width);
      box.height = SizeSpec::px(height + inset);
      box.width = SizeSpec::px(width + inset);
      // The box grows by the inset and the padding takes the same amount away again, so the view
      // keeps its width and height and only moves.
      box.padding.left = inset;
      box.padding.top = inset;
      ctx.begin_container("box", welmo_core::context::WidgetKind::Panel, box, welmo_core::context::kInFlow);
      auto drawer = h.text_drawer();
      last = lv::list_view(state, ctx, h.theme(), rows, h.engine(), with_drawer ? &drawer : nullptr);
      ctx.end_container();
    };
  }
  ListViewResponse frame() {
    h.frame(body());
    return last;
  }
  // Two frames so the node has last frame's rectangle.
  void warm() {
    frame();
    frame();
  }
  // The view's widget id (the only Tree node).
  welmo_core::id::WidgetId id() const {
    for (const auto& n : h.ctx().nodes) {
      if (n.kind == welmo_core::context::WidgetKind::Tree) return n.id;
    }
    return 0;
  }
  // Writes the focus straight into the input. A frame must have added the view before, since id()
  // gives 0 as long as there is no Tree node.
  void focus() { h.ctx().input.focused = id(); }
  // Middle of row i measured from the view's top, valid while the list is not scrolled: row 1
  // gives 1.5 * 26 = 39.
  float row_y(std::size_t i) const { return (static_cast<float>(i) + 0.5f) * state.row_height; }
};

TEST(ListState, DefaultsOfANewState) {
  const ListViewState s = ListViewState::make();
  EXPECT_FALSE(s.focus.has_value());
  EXPECT_TRUE(s.selected_keys.empty());
  EXPECT_EQ(s.scroll_offset, 0);
  EXPECT_EQ(s.row_height, 26.0f);
  EXPECT_TRUE(s.show_guides);
  EXPECT_TRUE(s.multi_select);
  EXPECT_FALSE(s.show_checkboxes);
  EXPECT_FALSE(s.drag_and_drop);
  EXPECT_FALSE(s.expand_on_double_click);
  EXPECT_EQ(s.drop_kind, ls::kDropNone);
  EXPECT_GE(s.draw_list.capacity(), 512u);
  EXPECT_EQ(s.rename_editor.placeholder, "Rename...");
  EXPECT_EQ(s.rename_editor.buffer.text(), "");
}

TEST(ListState, QueryHashEmptiesTheMatchCacheAndSettingTheOldTextBackDoesNotRefillIt) {
  ListViewState s = ListViewState::make();
  s.highlight_query = "ab";
  ls::refresh_query_cache(s);
  // An entry put in by hand shows whether a refresh kept or emptied the cache.
  s.match_cache[7] = {1.0f, 2.0f};
  ls::refresh_query_cache(s);  // same text: kept
  EXPECT_EQ(s.match_cache.size(), 1u);
  s.highlight_query = "abc";
  ls::refresh_query_cache(s);
  EXPECT_TRUE(s.match_cache.empty());
  s.highlight_query = "ab";
  ls::refresh_query_cache(s);
  EXPECT_TRUE(s.match_cache.empty());
  // The hash depends on the order of the characters, or swapping two letters would leave stale
  // matches in place.
  EXPECT_NE(ls::query_hash("ab"), ls::query_hash("ba"));
}

TEST(ListState, DepthCacheLooksAtTheFirst512RowsAndKeysOnLengthAndEnds) {
  ListViewState s = ListViewState::make();
  auto rows = make_rows(600);
  rows[511].depth = 3;
  rows[512].depth = 40;  // past the scan: never widens the range
  ls::refresh_depth_cache(s, rows);
  EXPECT_EQ(s.max_depth, 3);
  rows[100].depth = 9;  // same length, first and last key: cache kept
  ls::refresh_depth_cache(s, rows);
  EXPECT_EQ(s.max_depth, 3);
  // Row 599 lies beyond the 512 rows that are scanned, yet its key still takes part in deciding
  // whether to scan again; the new scan then finds the 9 at row 100.
  rows.back().key = 1;  // last key changed: rescanned
  ls::refresh_depth_cache(s, rows);
  EXPECT_EQ(s.max_depth, 9);
}

TEST(ListState, SelectedSetAnswersOnlyWhileCountAndHashMatch) {
  ListViewState s = ListViewState::make();
  for (std::uint64_t k = 1; k <= 9; ++k) s.selected_keys.push_back(k);
  ls::refresh_selected_set(s);
  EXPECT_TRUE(ls::is_row_selected(s, 50, 5));
  EXPECT_FALSE(ls::is_row_selected(s, 50, 42));
  // The caller edits the keys directly: the stale set must not answer.
  s.selected_keys[4] = 42;
  // The count is still nine, so only the changed hash reveals that the set is stale; the answer
  // then has to come from the key list itself.
  EXPECT_TRUE(ls::is_row_selected(s, 50, 42));
  EXPECT_FALSE(ls::is_row_selected(s, 50, 5));
  // The focus row always counts.
  s.focus = 50;
  EXPECT_TRUE(ls::is_row_selected(s, 50, 777));
  // Order matters to the fingerprint.
  const std::vector<std::uint64_t> a{1, 2}, b{2, 1};
  EXPECT_NE(ls::selection_hash(a), ls::selection_hash(b));
}

TEST(ListFrame, PaintsOnlyTheVisibleWindow) {
  Fixture fx(make_rows(10000));
  fx.with_drawer = true;
  // The offset is in 64ths of a pixel, so 5000 rows of 26 pixels put row 5000 exactly at the top.
  fx.state.scroll_offset = 26 * 64 * 5000;
  fx.warm();
  std::vector<std::string> labels;
  for (const auto& d : fx.h.engine().drawn) {
    if (d.text.starts_with("r")) labels.push_back(d.text);
  }
  // 260 / 26 = 10 rows fill the view, and one more is painted at the lower edge: 5000 to 5010.
  ASSERT_EQ(labels.size(), 11u);
  EXPECT_EQ(labels.front(), "r5000");
  EXPECT_EQ(labels.back(), "r5010");
}

TEST(ListPaint, NotePillAndBadgesTakeRoomFromTheEndAndDropWhatDoesNotFit) {
  for (const float w : {400.0f, 260.0f}) {
    Fixture fx(make_rows(3), w, 260);
    fx.with_drawer = true;
    fx.state.row_details[1001].note = "locked:ana";
    fx.state.row_badges[1001] = {"first", "second"};
    fx.warm();
    std::vector<std::string> texts;
    // The negative start value makes the test fail if the label of row 1 is never drawn.
    float label_w = -1;
    for (const auto& d : fx.h.engine().drawn) {
      texts.push_back(d.text);
      if (d.text == "r1") label_w = d.run.size[0];
    }
    const auto has = [&](std::string_view t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has("locked:ana")) << w;
    EXPECT_TRUE(has("second")) << w;  // the last badge takes the first slot
    // The wide view has room for both badges, the narrow one only for the badge that is placed
    // first, which is the last in the list.
    EXPECT_EQ(has("first"), w == 400.0f) << w;
    EXPECT_GE(label_w, 0.0f);
    EXPECT_LT(label_w, w - 12.0f - 64.0f) << "the label stops before the badges";
  }
}

TEST(ListPaint, AnIconMovesTheLabelRight) {
  float x[2] = {0, 0};
  for (const int with_icon : {0, 1}) {
    Fixture fx(make_rows(2));
    fx.with_drawer = true;
    if (with_icon) fx.state.row_details[1000].icon = 10;
    // An entry that says there is no icon must take no room, so this label starts at 28 in both
    // runs.
    fx.state.row_details[1001].icon = welmo_widgets::text_input_state::kNoIcon;
    fx.warm();
    for (const auto& d : fx.h.engine().drawn) {
      if (d.text == "r0") x[with_icon] = d.run.position[0];
      if (d.text == "r1") {
        EXPECT_EQ(d.run.position[0], 28.0f);
      }
    }
  }
  // Both runs draw the same row, so the difference is the room taken by the icon alone.
  EXPECT_EQ(x[1] - x[0], 17.0f);
}

TEST(ListPaint, HoverBandGlidesBetweenRows) {
  Fixture fx(make_rows(10));
  fx.warm();
  // Finds the hover band by its flags and value3 and returns its top edge, or nothing when no band
  // was painted.
  const auto band_top = [&]() -> std::optional<float> {
    for (const auto& c : fx.state.draw_list) {
      if (c.flags == 16 && c.value3 == 0) return c.bounds[1];
    }
    return std::nullopt;
  };
  fx.h.hover(100, fx.row_y(1));
  for (int i = 0; i < 120; ++i) fx.frame();
  ASSERT_TRUE(band_top().has_value());
  // The band begins one unit below the top of its row: 26 + 1 = 27 for row 1 and 156 + 1 = 157 for
  // row 6.
  EXPECT_NEAR(*band_top(), 27.0f, 0.5f);
  fx.h.hover(100, fx.row_y(6));
  fx.frame();
  fx.frame();
  fx.frame();
  // After three frames the band must be strictly on its way: past 27.5, so it has started, and
  // short of row 6, so it did not jump.
  const float mid = band_top().value_or(-1);
  EXPECT_GT(mid, 27.5f);
  EXPECT_LT(mid, 6 * 26 + 0.5f);
  for (int i = 0; i < 120; ++i) fx.frame();
  EXPECT_NEAR(band_top().value_or(-1), 6 * 26 + 1, 0.5f);
}

// Guide lines (kind 7, vertical) and elbows (horizontal) of one row, split by
// colour: lit ones in the accent, plain ones in the hairline colour.
struct RowGuides {
  int plain = 0;
  int lit = 0;
  // Counts plain and lit elbows alike. A lit elbow also adds to lit, while a plain one does not
  // add to plain.
  int elbows = 0;
};

RowGuides guides_of_row(Fixture& fx, std::size_t row) {
  const auto& theme = fx.h.theme();
  // Both colours must match the painted ones exactly, since any line in another colour is skipped
  // and would be missing from the counts.
  const std::uint32_t plain = welmo_math::color::scale_alpha(theme.border_hairline, 141.0f / 256.0f);
  const std::uint32_t lit = welmo_math::color::scale_alpha(theme.accent_glacial, 141.0f / 256.0f);
  // The scroll offset is left out, so this works only for a list that stands at the top and is
  // drawn at scale 1.
  const float top = static_cast<float>(row) * fx.state.row_height;
  RowGuides g;
  for (const auto& c : fx.state.draw_list) {
    if (c.flags != welmo_math::draw_cmd::ShadeMode::kLine || (c.colour != plain && c.colour != lit)) continue;
    // A line belongs to the row that holds its upper end. The half unit of slack assigns a line
    // that starts on a row's edge to the lower row: row 2 takes starts from 51.5 up to, but not
    // including, 77.5.
    const float y0 = std::min(c.extra[1], c.extra[3]);
    if (y0 < top - 0.5f || y0 >= top + fx.state.row_height - 0.5f) continue;
    // Equal y values mean a horizontal line, which is an elbow; it has to be 7.5 long and run
    // through the middle of the row.
    if (c.extra[1] == c.extra[3]) {
      ++g.elbows;
      if (c.colour == lit) ++g.lit;
      EXPECT_FLOAT_EQ(c.extra[2] - c.extra[0], 7.5f);
      EXPECT_FLOAT_EQ(c.extra[1], top + fx.state.row_height / 2.0f);
    } else if (c.colour == lit) {
      ++g.lit;
    } else {
      ++g.plain;
    }
  }
  return g;
}

TEST(ListPaint, InnermostGuideAndElbowLightUpOnRowsNoDeeperThanTheHoveredOrFocusedRow) {
  // Depths 0, 1, 2, 3, 1: the reference row's depth decides which rows light.
  const std::uint16_t depths[] = {0, 1, 2, 3, 1};
  struct Case {
    const char* name;
    std::optional<std::size_t> hover;
    std::optional<std::uint64_t> focus;
    std::vector<bool> lit;  // per row with depth >= 1 (rows 1..4)
  };
  // With the pointer on row 2, at depth 2, the rows at depths 1 and 2 light up and row 3, at depth
  // 3, does not. Row 4 lights as well, because only depth counts and not which branch a row is in.
  const Case cases[] = {
      {"no reference row", std::nullopt, std::nullopt, {false, false, false, false}},
      {"hover on depth 2", 2, std::nullopt, {true, true, false, true}},
      {"hover on depth 1", 1, std::nullopt, {true, false, false, true}},
      {"focus on depth 3, nothing hovered", std::nullopt, 3, {true, true, true, true}},
      {"hover wins over focus", 1, 3, {true, false, false, true}},
  };
  for (const auto& c : cases) {
    auto rows = make_rows(5);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].depth = depths[i];
    Fixture fx(rows);
    fx.state.focus = c.focus;
    if (c.hover) fx.h.hover(100, fx.row_y(*c.hover));
    fx.warm();
    // A row at depth 0 has no parent to connect to, so it gets no elbow.
    EXPECT_EQ(guides_of_row(fx, 0).elbows, 0) << c.name;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const RowGuides g = guides_of_row(fx, i);
      EXPECT_EQ(g.elbows, 1) << c.name << " row " << i;
      // A lit row lights its innermost line and its elbow; outer lines stay plain.
      EXPECT_EQ(g.lit, c.lit[i - 1] ? 2 : 0) << c.name << " row " << i;
      // A row has as many vertical lines as its depth: row 3 shows three plain ones when unlit,
      // and two when its innermost line is lit.
      EXPECT_EQ(g.plain, depths[i] - (c.lit[i - 1] ? 1 : 0)) << c.name << " row " << i;
    }
  }
  // Guides off: no lines at all, the rows are still indented.
  auto rows = make_rows(3);
  rows[2].depth = 2;
  Fixture fx(rows);
  fx.state.show_guides = false;
  fx.warm();
  const RowGuides g = guides_of_row(fx, 2);
  EXPECT_EQ(g.plain + g.lit + g.elbows, 0);
}

TEST(ListPaint, PartialCheckDrawsADashAndAFullCheckDoesNot) {
  auto rows = make_rows(3);
  Fixture fx(rows);
  fx.state.show_checkboxes = true;
  // State 1 is a partial check and 2 a full one; row 0 has no entry and counts as unchecked.
  fx.state.check_states[1001] = 1;
  fx.state.check_states[1002] = 2;
  for (int i = 0; i < 60; ++i) fx.frame();  // let the pop settle
  const std::uint32_t canvas = fx.h.theme().bg_canvas;
  // Recognises the dash as a horizontal line in the canvas colour, 1.8 thick, that lies strictly
  // inside the row. The pointer refers into the draw list and is good only until the next frame.
  const auto dash_in_row = [&](std::size_t row) -> const welmo_math::draw_cmd::DrawCmd* {
    const float top = static_cast<float>(row) * fx.state.row_height;
    for (const auto& c : fx.state.draw_list) {
      if (c.flags == welmo_math::draw_cmd::ShadeMode::kLine && c.colour == canvas && c.extra[1] == c.extra[3] &&
          c.extra[1] > top && c.extra[1] < top + fx.state.row_height && c.shape[0] == 1.8f) {
        return &c;
      }
    }
    return nullptr;
  };
  const auto* dash = dash_in_row(1);
  ASSERT_NE(dash, nullptr);
  // Settled box: 13 units at x 26, row centred; the dash keeps 3 units from each side.
  EXPECT_NEAR(dash->extra[0], 26.0f + 3.0f, 0.01f);
  // The box spans x 26 to 39, so the dash runs from 29 to 36, at y 26 + 13 = 39, the middle of row
  // 1.
  EXPECT_NEAR(dash->extra[2], 26.0f + 13.0f - 3.0f, 0.01f);
  EXPECT_NEAR(dash->extra[1], 26.0f + 13.0f, 0.01f);
  EXPECT_EQ(dash_in_row(2), nullptr);
  EXPECT_EQ(dash_in_row(0), nullptr);
}

TEST(ListFrame, EmptyRowsOrZeroSizeReturnTheEmptyResponseWithTheNodeAdded) {
  struct Case {
    std::size_t rows;
    float w, h;
  };
  // No rows, no width and no height each leave nothing to show. The view must still add its node,
  // so that its id exists, but return before it draws or changes the focus.
  for (const Case& c : {Case{0, 300, 260}, Case{5, 0, 260}, Case{5, 300, 0}}) {
    Fixture fx(make_rows(c.rows), c.w, c.h);
    fx.focus();
    fx.h.key(keys::kDown);
    fx.warm();
    const ListViewResponse r = fx.frame();
    EXPECT_FALSE(r.toggled || r.moved);
    EXPECT_EQ(r.check_state, lv::kNoCheckChange);
    EXPECT_NE(fx.id(), 0u);
    EXPECT_FALSE(fx.state.focus.has_value());
    EXPECT_TRUE(fx.state.draw_list.empty());
  }
}

TEST(ListFrame, ZeroAndNonFiniteRowHeightsDoNotCrash) {
  // Each of these breaks a plain division by the row height: zero and NaN give no usable row
  // count, 1e-9 gives 260 / 1e-9 = 2.6e11 rows in view, and a negative height turns the order
  // round.
  for (const float rh : {0.0f, 1e-9f, -5.0f, std::nanf("")}) {
    Fixture fx(make_rows(50));
    fx.state.row_height = rh;
    fx.warm();
    fx.h.hover(10, 100);
    fx.h.wheel(0, -1);
    fx.frame();
    fx.h.click(fx.body(), 100, 100);
    EXPECT_GE(fx.state.scroll_offset, 0);
  }
}

TEST(ListScroll, ReleaseFlingCurve) {
  // The share of the speed that is kept grows from 0.275 by at most 0.175: at 1000 it is about
  // 0.315, at 5000 the full 0.45, which gives 2250. Speeds as low as 11.9 start no fling, and the
  // result is limited to 3750 in both directions.
  EXPECT_NEAR(kinetic::fling(1000.0f), 1000.0f * (600.0f / 2600.0f * 0.175f + 0.275f), 0.01f);
  EXPECT_NEAR(kinetic::fling(1000.0f), 315.0f, 1.0f);
  EXPECT_EQ(kinetic::fling(11.9f), 0.0f);
  EXPECT_NEAR(kinetic::fling(5000.0f), 2250.0f, 0.01f);
  EXPECT_EQ(kinetic::fling(100000.0f), 3750.0f);
  EXPECT_EQ(kinetic::fling(-100000.0f), -3750.0f);
}

TEST(ListScroll, ReleasedDragStartsAFlingThatMovesTheOffset) {
  Fixture fx(make_rows(500));
  fx.warm();
  // The flag is set although no button is held, so the next frame sees a drag that has just ended
  // and turns its velocity into a fling.
  fx.state.drag_scrolling = true;
  fx.state.v_velocity = 1000.0f;
  fx.frame();
  EXPECT_TRUE(fx.state.v_flinging);
  EXPECT_FALSE(fx.state.drag_scrolling);
  EXPECT_GT(fx.state.v_fling, 250.0f);
  // The start value is about 315.4, and the same frame already slows it a little, so it must be
  // below that but not by much.
  EXPECT_LT(fx.state.v_fling, 315.1f);
  EXPECT_GT(fx.state.scroll_offset, 0);
  // The velocity is used up by the release, so the same drag cannot start a second fling.
  EXPECT_EQ(fx.state.v_velocity, 0.0f);
}

TEST(ListScroll, WheelUpAtTheTopRaisesTheGlowWhichThenFades) {
  Fixture fx(make_rows(500));
  fx.warm();
  fx.h.hover(50, 50);
  fx.h.wheel(0, 1);
  fx.frame();
  // Takes the time step through the same clamp as the kinetic helpers, so the expected decay
  // follows the step of that frame.
  const float dt = kinetic::clamp_dt(fx.h.ctx().last_dt);
  EXPECT_EQ(fx.state.scroll_offset, 0);
  // At offset 0 the wheel cannot scroll up, so it raises the glow to 0.55, which starts to fade in
  // the same frame. For a step of 1/120 s the factor is about 0.94, which leaves about 0.51.
  EXPECT_NEAR(fx.state.bounce, 0.55f * std::exp(-8.0f * dt), 1e-4f);
  const float before = fx.state.bounce;
  fx.frame();
  EXPECT_NEAR(fx.state.bounce, before * std::exp(-8.0f * dt), 1e-4f);
}

TEST(ListScroll, WheelSplitsIntoAStepAndMomentumUnlessMotionIsReduced) {
  for (const bool reduced : {false, true}) {
    Fixture fx(make_rows(500));
    fx.h.theme().reduced_motion = reduced;
    fx.warm();
    fx.h.hover(50, 50);
    fx.h.wheel(0, -1);
    // Calls the harness directly, because the fixture's frame() drops the frame result and with it
    // the wheel amount that was left over.
    const auto res = fx.h.frame(fx.body());
    EXPECT_EQ(res.wheel_y(), 0) << "scrollable content takes the wheel";
    const std::int64_t w = 48 * 64;  // one notch, as the harness sends it
    if (reduced) {
      // Reduced motion applies the whole notch of 3072 at once; otherwise a part of it is held
      // back as momentum and arrives in later frames.
      EXPECT_EQ(fx.state.scroll_offset, w);
      EXPECT_EQ(fx.state.v_fling, 0.0f);
    } else {
      EXPECT_LT(fx.state.scroll_offset, w);
      EXPECT_GT(fx.state.v_fling, 0.0f);
    }
  }
}

TEST(ListScroll, ContentThatFitsLeavesTheWheelToOuterContainers) {
  Fixture fx(make_rows(10), 300, 260);  // exactly 260 high: excess 0
  fx.warm();
  fx.h.hover(50, 50);
  fx.h.wheel(0, -1);
  const auto res = fx.h.frame(fx.body());
  // With nothing to scroll the view must leave the wheel unused, or a scrolling container around
  // it would stand still while the pointer is over the list.
  EXPECT_NE(res.wheel_y(), 0);
  EXPECT_EQ(fx.state.scroll_offset, 0);
}

TEST(ListScroll, NarrowViewHasNoScrollBarZone) {
  for (const float w : {24.0f, 200.0f}) {
    Fixture fx(make_rows(500), w, 260);
    fx.warm();
    // The press lands two units from the right edge: x 198 in the wide view grabs the bar, x 22 in
    // the narrow one does not.
    fx.h.press(w - 2, 130);
    fx.frame();
    EXPECT_EQ(fx.state.scrollbar_drag, w > 24.0f) << w;
  }
}

TEST(ListScroll, KeyboardMoveBelowTheWindowEasesByHalves) {
  Fixture fx(make_rows(500));
  fx.warm();
  fx.focus();
  fx.state.focus = 40;
  fx.h.key(keys::kDown);
  fx.frame();
  // Target: row 41's bottom at the viewport's bottom.
  const std::int64_t target = 26 * 64 * 42 - 260 * 64;
  // The target is 69888 - 16640 = 53248 in 64ths of a pixel, and the first frame covers half of
  // it, 26624.
  EXPECT_EQ(fx.state.scroll_offset, target / 2);
  std::int64_t prev = fx.state.scroll_offset;
  for (int i = 0; i < 40 && fx.state.scroll_offset != target; ++i) {
    fx.frame();
    // Integer halving alone would stall, since 1 / 2 is 0, so the last step has to land on the
    // target directly. That frame is left out of the halving check.
    if (fx.state.scroll_offset != target) {
      EXPECT_EQ(fx.state.scroll_offset, prev + (target - prev) / 2);
    }
    prev = fx.state.scroll_offset;
  }
  EXPECT_EQ(fx.state.scroll_offset, target);
}

// ---- keyboard and rename ----

TEST(ListKeys, DownSelectsRowZeroThenShiftExtendsFromTheAnchor) {
  Fixture fx(make_rows(8));
  fx.warm();
  fx.focus();
  fx.h.key(keys::kDown);
  fx.frame();
  // With no row focused, Down starts at row 0 instead of moving on from it.
  EXPECT_EQ(fx.state.focus, 0u);
  fx.state.focus = 2;
  fx.state.anchor = 2;
  keys::Modifiers shift{};
  shift.shift = 1;
  // The modifier is set as held on the input and also passed with the key event, so both places
  // agree.
  fx.h.ctx().input.modifiers = shift;
  fx.h.key(keys::kDown, shift);
  fx.frame();
  // The selection runs from the anchor, row 2, to the new focus, row 3. The anchor stays put, so
  // another Shift step would extend the same range.
  EXPECT_EQ(fx.state.selected_keys, (std::vector<std::uint64_t>{1002, 1003}));
  EXPECT_EQ(fx.state.anchor, 2u);
  fx.h.ctx().input.modifiers = {};
  fx.h.key(keys::kDown);
  fx.frame();
  // Without Shift the focus moves from row 3 to row 4, and that row replaces the whole selection.
  EXPECT_EQ(fx.state.selected_keys, (std::vector<std::uint64_t>{1004}));
  // Down on the last row does nothing.
  fx.state.focus = 7;
  fx.h.key(keys::kDown);
  fx.frame();
  EXPECT_EQ(fx.state.focus, 7u);
}

TEST(ListKeys, TypeAheadWrapsFromTheNextRowAndComparesNonAsciiExactly) {
  struct Case {
    const char* typed;
    std::uint64_t cur;
    std::optional<std::uint64_t> expect;
  };
  const std::vector<std::string> labels{"beta", "alpha", "Bravo", "émile", "Émile", "carrot", "-dash", "brick"};
  // The search starts after the current row and wraps: "b" from row 7 comes to row 0. "é" from row
  // 3 passes "Émile", whose first letter is a different character, and comes all the way round to
  // row 3. "-" changes nothing, even though a label starts with it.
  for (const Case& c : {Case{"b", 5, 7}, Case{"b", 7, 0}, Case{"B", 0, 2}, Case{"é", 0, 3}, Case{"é", 3, 3},
                       Case{"-", 0, std::nullopt}}) {
    std::vector<ListRow> rows = make_rows(labels.size());
    // Rows only refer to their text, so the labels vector is declared outside the loop and
    // outlives each fixture.
    for (std::size_t i = 0; i < labels.size(); ++i) rows[i].label = labels[i];
    rows[4].label = "Émile";
    Fixture fx(rows);
    fx.warm();
    fx.focus();
    fx.state.focus = c.cur;
    fx.h.type(c.typed);
    fx.frame();
    if (c.expect) {
      EXPECT_EQ(fx.state.focus, *c.expect) << c.typed << " from " << c.cur;
      EXPECT_EQ(fx.state.selected_keys, (std::vector<std::uint64_t>{1000 + *c.expect}));
    } else {
      EXPECT_EQ(fx.state.focus, c.cur);
      EXPECT_TRUE(fx.state.selected_keys.empty());
    }
  }
}

TEST(ListKeys, RightTogglesOnlyACollapsedFolderAndEnterTogglesAFolder) {
  struct Case {
    bool folder, expanded;
    std::uint8_t key;
    bool toggles;
  };
  // Right acts on a closed folder and Left on an open one, so neither key undoes its own effect
  // when pressed again. Enter toggles a folder, and a row without children ignores Right.
  for (const Case& c : {Case{true, false, keys::kRight, true}, Case{true, true, keys::kRight, false},
                       Case{false, false, keys::kRight, false}, Case{true, true, keys::kLeft, true},
                       Case{true, false, keys::kEnter, true}}) {
    auto rows = make_rows(4);
    rows[1].has_children = c.folder;
    rows[1].expanded = c.expanded;
    Fixture fx(rows);
    fx.warm();
    fx.focus();
    fx.state.focus = 1;
    fx.h.key(c.key);
    const auto r = fx.frame();
    EXPECT_EQ(r.toggled.has_value(), c.toggles) << int(c.key) << c.folder << c.expanded;
    EXPECT_EQ(fx.state.focus, 1u);
    // A collapsed folder's toggle asks the caller to load it.
    EXPECT_EQ(fx.state.expand_requests.size(), (c.toggles && !c.expanded) ? 1u : 0u);
  }
}

TEST(ListKeys, SpaceAndEnterToggleChecksOnlyWithCheckBoxes) {
  for (const bool boxes : {false, true}) {
    Fixture fx(make_rows(4));
    fx.state.show_checkboxes = boxes;
    fx.state.check_states[1002] = 1;
    fx.warm();
    fx.focus();
    fx.state.focus = 2;
    fx.h.key(keys::kSpace);
    auto r = fx.frame();
    // A partial check goes to full, 1 to 2, and the next toggle clears it, 2 to 0. Without check
    // boxes the stored state stays at 1 and no change is reported.
    EXPECT_EQ(fx.state.check_states[1002], boxes ? 2 : 1);
    EXPECT_EQ(r.check_state, boxes ? 2 : lv::kNoCheckChange);
    fx.h.key(keys::kEnter);
    r = fx.frame();
    EXPECT_EQ(fx.state.check_states[1002], boxes ? 0 : 1);
  }
}

TEST(ListRename, F2StartsWithTheLabelAndEnterWithoutEditsKeepsItWithoutToggling) {
  auto rows = make_rows(3);
  rows[1].has_children = true;
  rows[1].label = "  Textures ";
  Fixture fx(rows);
  fx.warm();
  fx.focus();
  fx.state.focus = 1;
  // The function keys share one key code, and the last argument, 2, says which of them was
  // pressed.
  fx.h.key(keys::kFunction, {}, 2);
  fx.frame();
  ASSERT_EQ(fx.state.renaming, 1001u);
  EXPECT_EQ(fx.state.rename_editor.buffer.text(), "  Textures ");
  EXPECT_EQ(fx.state.rename_editor.placeholder, "Rename...");
  // Keys while renaming change nothing else.
  fx.h.key(keys::kDown);
  fx.frame();
  EXPECT_EQ(fx.state.focus, 1u);
  EXPECT_TRUE(fx.state.renaming.has_value());
  fx.h.key(keys::kEnter);
  const auto r = fx.frame();
  EXPECT_FALSE(fx.state.renaming.has_value());
  // The editor showed the label with its spaces; they are trimmed only on commit. Text and key
  // stay in the state, where the caller picks them up.
  EXPECT_EQ(fx.state.rename_commit_text, "Textures");
  EXPECT_EQ(fx.state.rename_commit_key, 1001u);
  EXPECT_FALSE(r.toggled.has_value()) << "the Enter that ended the rename acts on nothing else";
}

TEST(ListRename, EscapeAndAnEmptyTextEndItWithoutAResult) {
  for (const bool escape : {true, false}) {
    Fixture fx(make_rows(3));
    fx.warm();
    fx.focus();
    fx.state.focus = 0;
    fx.h.key(keys::kFunction, {}, 2);
    fx.frame();
    // Only spaces remain, and trimming them leaves nothing, so Enter ends the rename like Escape
    // does.
    if (!escape) fx.state.rename_editor.set_text("   ");
    fx.h.key(escape ? keys::kEscape : keys::kEnter);
    fx.frame();
    EXPECT_FALSE(fx.state.renaming.has_value());
    EXPECT_FALSE(fx.state.rename_commit_text.has_value());
  }
}

// ---- clicks ----

TEST(ListClick, CtrlClickRemovesOneKeyAndTheFocusRowStillCounts) {
  Fixture fx(make_rows(6));
  fx.state.selected_keys = {1001, 1002, 1003};
  fx.warm();
  keys::Modifiers ctrl{};
  ctrl.ctrl = 1;
  // Set on the input rather than on one event, so Ctrl stays held through all frames of the click.
  fx.h.ctx().input.modifiers = ctrl;
  fx.h.click(fx.body(), 100, fx.row_y(2));
  EXPECT_EQ(fx.state.selected_keys, (std::vector<std::uint64_t>{1001, 1003}));
  EXPECT_EQ(fx.state.focus, 2u);
  // The click took 1002 out of the keys but also made row 2 the focus row, and the focus row
  // always counts as selected.
  EXPECT_TRUE(ls::is_row_selected(fx.state, 2, 1002));
}

TEST(ListClick, DisabledRowIgnoresClicks) {
  Fixture fx(make_rows(6));
  fx.state.row_details[1003].disabled = true;
  fx.warm();
  fx.h.click(fx.body(), 100, fx.row_y(3));
  EXPECT_FALSE(fx.state.focus.has_value());
  EXPECT_TRUE(fx.state.selected_keys.empty());
}

TEST(ListClick, FolderTogglesOnClickOrOnlyOnDoubleClickWhenAsked) {
  for (const bool dbl : {false, true}) {
    SCOPED_TRACE(dbl ? "on double click" : "on click");
    auto rows = make_rows(4);
    rows[2].has_children = true;
    Fixture fx(rows);
    fx.state.expand_on_double_click = dbl;
    fx.warm();
    fx.h.click(fx.body(), 150, fx.row_y(2));
    // With single-click opening, the first and third click toggle; with double-click opening, only
    // the second one does. Either way every click sets the focus.
    EXPECT_EQ(fx.last.toggled.has_value(), !dbl);
    EXPECT_EQ(fx.state.focus, 2u);
    // The second click of a double click: the folder the first click opened
    // stays open, or the folder opens now when only a double click opens.
    fx.h.click(fx.body(), 150, fx.row_y(2));
    EXPECT_EQ(fx.last.toggled.has_value(), dbl);
    // A click after the pause starts a new series.
    fx.h.advance(fx.body(), 1.0f);
    fx.h.click(fx.body(), 150, fx.row_y(2));
    EXPECT_EQ(fx.last.toggled.has_value(), !dbl);
  }
}

TEST(ListClick, ChevronAndCheckBoxZones) {
  auto rows = make_rows(4);
  rows[1].has_children = true;
  rows[1].depth = 1;
  Fixture fx(rows);
  fx.state.show_checkboxes = true;
  fx.warm();
  // Start of the content of row 1, one indent of 14 past the margin of 10. The chevron begins here
  // at 24 and the check box 16 further on, at 40 to 53, so x0 + 25 = 49 hits the box and x0 + 6 =
  // 30 the chevron.
  const float x0 = 14.0f + 10.0f;
  fx.h.click(fx.body(), x0 + 25.0f, fx.row_y(1));
  EXPECT_EQ(fx.last.check_state, 2);
  EXPECT_EQ(fx.last.check_row, 1u);
  EXPECT_FALSE(fx.last.toggled.has_value());
  EXPECT_FALSE(fx.state.focus.has_value()) << "a check-box hit does not select";
  fx.h.click(fx.body(), x0 + 6.0f, fx.row_y(1));
  EXPECT_EQ(fx.last.toggled, 1u);
  EXPECT_FALSE(fx.state.focus.has_value());
}

TEST(ListClick, AtScaleOneAndAHalfClicksHitTheDrawnChevronAndCheckBox) {
  HarnessOptions o;
  o.scale = 1.5f;
  auto rows = make_rows(4);
  rows[1].has_children = true;
  rows[1].depth = 1;
  Fixture fx(rows, 300, 260, o);
  fx.state.show_checkboxes = true;
  fx.inset = 100.0f;  // away from the origin, where scaled and unscaled agree
  fx.warm();
  // The drawn check box of row 1, in device px, mapped back to the pointer's
  // logical space.
  const auto& list = fx.state.draw_list;
  // At this scale the box is 13 * 1.5 = 19.5 device pixels wide. Row 1 starts at (100 + 26) * 1.5
  // = 189, so the lower limit skips the box of row 0.
  const auto box = std::find_if(list.begin(), list.end(), [](const auto& c) {
    return c.flags == 16 && c.bounds[2] - c.bounds[0] == 13.0f * 1.5f && c.bounds[1] > (100.0f + 26.0f) * 1.5f;
  });
  ASSERT_NE(box, list.end());
  // The draw list is in device pixels but the pointer is in logical ones, so the middle is divided
  // by the scale before the click.
  const float bx = (box->bounds[0] + box->bounds[2]) / 2.0f / 1.5f;
  const float by = (box->bounds[1] + box->bounds[3]) / 2.0f / 1.5f;
  fx.h.click(fx.body(), bx, by);
  EXPECT_EQ(fx.last.check_state, 2);
  EXPECT_EQ(fx.last.check_row, 1u);
  // The chevron sits in the 13-unit square before the check box.
  const float chevron_x = (box->bounds[0] / 1.5f) - 16.0f + 6.5f;
  fx.h.click(fx.body(), chevron_x, by);
  EXPECT_EQ(fx.last.toggled, 1u);
}

// ---- drag and drop ----

TEST(ListDrag, DropsBetweenRowsAndAfterTheLast) {
  struct Case {
    float to_y;
    // The row that was dragged and the position to insert it at, both as indexes; an index equal
    // to the row count means after the last row.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> moved;
    std::uint64_t kind;
    std::uint64_t target_key;
  };
  // y 160 is 4 units into row 6, so the drop goes before it. y 250 is 16 units into row 9, in its
  // lower half, so it goes after the last row. y 98 is row 3 itself, and y 109 is the upper part
  // of row 4, where a drop would put row 3 back in its old place, so neither is a move.
  for (const Case& c : {Case{6 * 26 + 4, std::pair{3ull, 6ull}, ls::kDropBefore, 1006},
                       Case{250, std::pair{3ull, 10ull}, ls::kDropAfter, 1009},
                       Case{3 * 26 + 20, std::nullopt, ls::kDropNone, 0},
                       Case{4 * 26 + 5, std::nullopt, ls::kDropNone, 0}}) {
    Fixture fx(make_rows(10), 300, 300);
    fx.state.drag_and_drop = true;
    fx.warm();
    fx.h.drag(fx.body(), 100, fx.row_y(3), 100, c.to_y);
    EXPECT_EQ(fx.last.moved, c.moved) << c.to_y;
    EXPECT_EQ(fx.state.drop_kind, c.kind);
    EXPECT_EQ(fx.state.drop_target_key, c.target_key);
    EXPECT_FALSE(fx.h.ctx().drag_payload.has_value());
    EXPECT_FALSE(fx.last.toggled.has_value()) << "a drop is not a click";
  }
}

TEST(ListDrag, ExactlyFourUnitsStartsNoDrag) {
  Fixture fx(make_rows(10));
  fx.state.drag_and_drop = true;
  fx.warm();
  // The pointer goes from 91 to 95 and stays in row 3. A drag needs more than 4 units, so this
  // still ends as a click on that row.
  fx.h.drag(fx.body(), 100, fx.row_y(3), 100, fx.row_y(3) + 4.0f);
  EXPECT_FALSE(fx.last.moved.has_value());
  EXPECT_EQ(fx.state.focus, 3u) << "it was a click";
}

TEST(ListDrag, PayloadAndDraggedKeys) {
  Fixture fx(make_rows(10));
  fx.state.drag_and_drop = true;
  fx.state.selected_keys = {1001, 1002, 1005};
  fx.warm();
  fx.h.press(100, fx.row_y(2));
  fx.frame();
  fx.h.hover(100, fx.row_y(2) + 30);
  fx.frame();
  // The grabbed row, key 1002, is part of the selection, so the whole selection is dragged with
  // it.
  EXPECT_EQ(fx.state.dragged_keys, fx.state.selected_keys);
  ASSERT_TRUE(fx.h.ctx().drag_payload.has_value());
  EXPECT_EQ(fx.h.ctx().drag_payload->kind, lv::kRowPayloadKind);
  // The payload carries the label and key of the grabbed row alone; the full set is in
  // dragged_keys.
  EXPECT_EQ(fx.h.ctx().drag_payload->text, "r2");
  EXPECT_EQ(fx.h.ctx().drag_payload->value, 1002u);
}

TEST(ListDrag, DwellOnAFolderOpensItOnce) {
  auto rows = make_rows(10);
  rows[6].has_children = true;
  Fixture fx(rows);
  fx.state.drag_and_drop = true;
  fx.warm();
  fx.h.press(100, fx.row_y(3));
  fx.frame();
  fx.h.hover(100, fx.row_y(6));
  int toggles = 0;
  for (int i = 0; i < 120; ++i) {  // one second at 120 frames per second
    if (fx.frame().toggled == 6u) ++toggles;
    // This is the 41st frame over the folder, about 0.34 s, so the dwell time has not run out yet.
    if (i == 40) {
      EXPECT_EQ(toggles, 0) << "not before 0.45 s";
    }
  }
  // The pointer stays for a full second, more than twice the dwell time, so a dwell that fired
  // repeatedly would be counted here.
  EXPECT_EQ(toggles, 1);
  fx.h.release(100, fx.row_y(6));
  fx.frame();
  // The drop is at the middle of the folder row, 13 units from its top, which means into the
  // folder; the second number is then the folder's own index and not an insert position.
  EXPECT_EQ(fx.last.moved, (std::pair<std::uint64_t, std::uint64_t>{3, 6}));
  EXPECT_EQ(fx.state.drop_kind, ls::kDropInto);
}

}  // namespace list_view_test
