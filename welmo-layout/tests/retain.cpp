// A tree rebuilt frame after frame keeps what its last solve gave when
// nothing changed, and solves again on any change: every frame's boxes must
// equal those of a fresh tree built and solved once with the same frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "layout_builders.hpp"
#include "welmo-layout/style_table.hpp"
#include "welmo-layout/types.hpp"

namespace retain_test {

using namespace welmo_layout;
using layout_test::boxed;

// What a frame may vary, with the values of a plain frame.
struct Frame {
  float viewport_w = 800, viewport_h = 600, scale = 1.25f;
  std::string text =
      "Changelist 4821: retarget the run cycle, fix the foot sliding on slopes and bake the new lighting "
      "of the harbour";
  float text_width = 7.3f * 112;
  float scroll_y = 30.5f;
  float gap = 4;
  bool sticky = true;
  bool extra_row = false;
  bool swap_rows = false;
  std::optional<float> inset_top;
  float measured_w = -1;  // set_measured_size on the first cell when >= 0
  bool use_sizer = true;
  // The list's padding rewritten in its slot after the rows were appended,
  // as a pressed button rewrites its own, when >= 0.
  float restyled_pad = -1;
  // The list's last style byte: a compare that stops short of it misses it.
  welmo_layout::style::Distribution list_justify = welmo_layout::style::Distribution::Start;
  // An anchor on the last grid cell, set long after the scroll offset.
  std::optional<welmo_layout::units::Vec2> anchor;
};

// A scrolling list of rows of wrapping and truncating labels, a sticky
// header and a grid.
void build(welmo_layout::tree::LayoutTree& t, const Frame& f) {
  t.clear();
  const auto root = t.append_node(welmo_layout::tree::kNone, boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::fill()), 0, 0);
  welmo_layout::style::LayoutStyle list = boxed(welmo_layout::style::LayoutMode::Column, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::fill());
  list.scroll_y = 1;
  list.padding = {8, 8, 8, 8};
  list.gap = f.gap;
  list.justify_content = f.list_justify;
  const auto l = t.append_node(root, list, 0, 0);
  t.set_scroll_offset(l, 0, f.scroll_y);
  welmo_layout::style::LayoutStyle header = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::px(28));
  if (f.sticky) {
    header.position = welmo_layout::style::Position::Sticky;
    header.inset_top = 0.0f;
  }
  if (f.inset_top) header.inset_top = f.inset_top;
  t.append_node(l, header, 0, 0);
  const int rows = f.extra_row ? 9 : 8;
  for (int r = 0; r < rows; ++r) {
    const int shown = f.swap_rows && r < 2 ? 1 - r : r;
    welmo_layout::style::LayoutStyle row = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::automatic());
    row.gap = 8;
    row.align_items = welmo_layout::style::Align::Baseline;
    const auto rn = t.append_node(l, row, 0, 0);
    for (int c = 0; c < 2; ++c) {
      welmo_layout::style::LayoutStyle cell = boxed(welmo_layout::style::LayoutMode::Row, c == 0 ? welmo_layout::style::SizeSpec::fill() : welmo_layout::style::SizeSpec::automatic(),
                               welmo_layout::style::SizeSpec::automatic());
      cell.text_wrap = c == 0 ? welmo_layout::style::TextWrap::Wrap : welmo_layout::style::TextWrap::Truncate;
      cell.flex_shrink = 1;
      const std::string text = shown == 3 && c == 0 ? f.text : "row " + std::to_string(shown);
      const auto n = t.append_node(rn, cell, c == 0 ? f.text_width : 40.0f + static_cast<float>(shown), 17);
      t.set_text(n, text, 0, 13);
      if (r == 0 && c == 0 && f.measured_w >= 0) t.set_measured_size(n, f.measured_w, 17);
    }
  }
  welmo_layout::style::LayoutStyle g = boxed(welmo_layout::style::LayoutMode::Grid, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::automatic());
  g.grid_auto_repeat = 1;
  g.grid_auto_min = 96;
  g.gap = 6;
  const auto gn = t.append_node(l, g, 0, 0);
  std::uint32_t cell = 0;
  for (int i = 0; i < 5; ++i) cell = t.append_node(gn, boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(64), welmo_layout::style::SizeSpec::px(48)), 0, 0);
  if (f.anchor) t.set_anchor(cell, f.anchor->x, f.anchor->y);
  if (f.restyled_pad >= 0) {
    t.styles.edit(l).padding = {f.restyled_pad, f.restyled_pad, f.restyled_pad, f.restyled_pad};
    t.mark_dirty(l);
  }
}

// Proportional widths (a 'W' three times an 'i'), so texts of one length
// can measure differently.
struct ProportionalSizer final : welmo_layout::text_sizer::TextSizer {
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId, float size, bool wrap, float max_width) override {
    float width = 0;
    for (char c : text) width += (c == 'W' ? 0.9f : 0.3f) * size;
    welmo_layout::text_sizer::TextMetrics m;
    m.line_count = wrap && max_width > 0 && width > max_width ? static_cast<std::uint32_t>(std::ceil(width / max_width)) : 1;
    m.width = m.line_count > 1 ? max_width : width;
    m.height = 1.3f * size * static_cast<float>(m.line_count);
    m.ascent = size;
    return m;
  }
} g_sizer;

// g_sizer's measures, counted: a solve taken over measures nothing.
struct CountingSizer final : welmo_layout::text_sizer::TextSizer {
  int calls = 0;
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font, float size, bool wrap, float max_width) override {
    ++calls;
    return g_sizer.measure(text, font, size, wrap, max_width);
  }
};

void solve(welmo_layout::tree::LayoutTree& t, const Frame& f) {
  t.compute_layout(f.viewport_w, f.viewport_h, f.scale, f.use_sizer ? &g_sizer : nullptr);
}

template <class T>
bool same_bits(const welmo_layout::slot_list::SlotList<T>& a, const welmo_layout::slot_list::SlotList<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void expect_same_solve(const welmo_layout::tree::LayoutTree& got, const welmo_layout::tree::LayoutTree& want, const std::string& what) {
  EXPECT_TRUE(same_bits(got.rect, want.rect)) << what;
  EXPECT_TRUE(same_bits(got.unscrolled_rect, want.unscrolled_rect)) << what;
  EXPECT_TRUE(same_bits(got.pixel_rect, want.pixel_rect)) << what;
  EXPECT_TRUE(same_bits(got.content_size, want.content_size)) << what;
  EXPECT_TRUE(same_bits(got.scroll_offset_fixed, want.scroll_offset_fixed)) << what;
  EXPECT_TRUE(same_bits(got.node_state, want.node_state)) << what;
  // The child links, which a taken-over solve brings from the one before.
  EXPECT_TRUE(same_bits(got.parent, want.parent)) << what;
  EXPECT_TRUE(same_bits(got.first_child, want.first_child)) << what;
  EXPECT_TRUE(same_bits(got.last_child, want.last_child)) << what;
  EXPECT_TRUE(same_bits(got.next_sibling, want.next_sibling)) << what;
  EXPECT_TRUE(same_bits(got.child_count, want.child_count)) << what;
}

TEST(LayoutRetain, EveryFrameSolvesAsAFreshTreeWould) {
  struct Case {
    const char* what;
    std::function<void(Frame&)> change;
  };
  const Case cases[] = {
      {"nothing", [](Frame&) {}},
      {"text", [](Frame& f) { f.text = "Modified"; }},
      {"text of the same length", [](Frame& f) { f.text = std::string(f.text.size() / 2, 'W') + std::string(f.text.size() - f.text.size() / 2, 'i'); }},
      {"measured width", [](Frame& f) { f.text_width = 120; }},
      {"scroll offset", [](Frame& f) { f.scroll_y = 0; }},
      {"gap", [](Frame& f) { f.gap = 6; }},
      {"not sticky", [](Frame& f) { f.sticky = false; }},
      {"inserted row", [](Frame& f) { f.extra_row = true; }},
      {"reordered rows", [](Frame& f) { f.swap_rows = true; }},
      {"negative zero inset", [](Frame& f) { f.inset_top = -0.0f; }},
      {"measured after append", [](Frame& f) { f.measured_w = 33; }},
      {"viewport", [](Frame& f) { f.viewport_w = 801; }},
      {"scale", [](Frame& f) { f.scale = 2; }},
      {"no sizer", [](Frame& f) { f.use_sizer = false; }},
      {"restyled after the append", [](Frame& f) { f.restyled_pad = 11; }},
      {"last style byte", [](Frame& f) { f.list_justify = welmo_layout::style::Distribution::End; }},
      {"anchor", [](Frame& f) { f.anchor = welmo_layout::units::Vec2{5, 6}; }},
  };
  for (const Case& c : cases) {
    Frame edited;
    c.change(edited);
    const Frame& changed = edited;
    // Retained: the plain frame, the changed one twice (solved, then taken
    // over), the plain one again, and the changed one once more.
    welmo_layout::tree::LayoutTree kept = welmo_layout::tree::LayoutTree::with_capacity(16);
    const Frame plain;
    // A solve's name stands for its boxes: one name, one set of boxes, in
    // every tree; none while the tree is being built.
    std::vector<std::pair<std::uint64_t, std::vector<welmo_layout::units::Rect>>> named;
    const auto name_boxes = [&](const welmo_layout::tree::LayoutTree& t, const std::string& what) {
      const std::uint64_t serial = t.solve_serial();
      ASSERT_NE(serial, 0u) << what;
      const std::vector<welmo_layout::units::Rect> boxes(t.pixel_rect.begin(), t.pixel_rect.end());
      for (const auto& [s, b] : named) {
        if (s != serial) continue;
        ASSERT_EQ(b.size(), boxes.size()) << what;
        EXPECT_EQ(std::memcmp(b.data(), boxes.data(), b.size() * sizeof(b[0])), 0) << what;
      }
      named.emplace_back(serial, boxes);
    };
    for (const Frame* f : {&plain, &plain, &changed, &changed, &plain, &changed}) {
      const std::string what = std::string(c.what) + (f == &plain ? " (plain)" : " (changed)");
      build(kept, *f);
      EXPECT_EQ(kept.solve_serial(), 0u) << what;
      solve(kept, *f);
      name_boxes(kept, what);
      welmo_layout::tree::LayoutTree fresh = welmo_layout::tree::LayoutTree::with_capacity(16);
      build(fresh, *f);
      solve(fresh, *f);
      name_boxes(fresh, what + " fresh");
      expect_same_solve(kept, fresh, what);
    }
    kept.forget_previous_solve();
    EXPECT_EQ(kept.solve_serial(), 0u) << c.what;
  }
}

// The lists filled at the solve are only part filled in a frame whose
// solve is taken over: the frames after it must be taken over all the same.
TEST(LayoutRetain, UnchangedFramesAreTakenOverOneAfterAnother) {
  struct Case {
    const char* what;
    Frame frame;
  };
  Frame anchored;
  anchored.anchor = welmo_layout::units::Vec2{5, 6};
  Frame unscrolled;
  unscrolled.scroll_y = 0;
  const Case cases[] = {{"plain", Frame{}}, {"anchored", anchored}, {"unscrolled", unscrolled}};
  for (const Case& c : cases) {
    welmo_layout::tree::LayoutTree kept = welmo_layout::tree::LayoutTree::with_capacity(16);
    CountingSizer sizer;
    for (int frame = 0; frame < 5; ++frame) {
      build(kept, c.frame);
      const int before = sizer.calls;
      kept.compute_layout(c.frame.viewport_w, c.frame.viewport_h, c.frame.scale, &sizer);
      // The second frame solves again: the first solve began at no scale.
      if (frame > 1) {
        EXPECT_EQ(sizer.calls, before) << c.what << ": frame " << frame << " was solved again";
      }
      welmo_layout::tree::LayoutTree fresh = welmo_layout::tree::LayoutTree::with_capacity(16);
      build(fresh, c.frame);
      fresh.compute_layout(c.frame.viewport_w, c.frame.viewport_h, c.frame.scale, &g_sizer);
      expect_same_solve(kept, fresh, std::string(c.what) + " frame " + std::to_string(frame));
    }
  }
}

TEST(LayoutRetain, ChangesBetweenTheSolveAndTheNextFrameAreNotTakenOver) {
  Frame f;
  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(16);
  build(t, f);
  solve(t, f);
  build(t, f);
  solve(t, f);
  // Solved again after a change made once the solve was done: the next
  // frame, built as before, must not take this tree's boxes as its own.
  t.set_scroll_offset(1, 0, 0);
  solve(t, f);
  build(t, f);
  solve(t, f);
  welmo_layout::tree::LayoutTree fresh = welmo_layout::tree::LayoutTree::with_capacity(16);
  build(fresh, f);
  solve(fresh, f);
  expect_same_solve(t, fresh, "after a late change");

  // The same offset set again after the solve (a resting scroller
  // republishes it every frame) is no change: the next frame, built as
  // before, takes the solve over without measuring a text.
  CountingSizer counting;
  welmo_layout::tree::LayoutTree r = welmo_layout::tree::LayoutTree::with_capacity(16);
  for (int frame = 0; frame < 2; ++frame) {
    build(r, f);
    r.compute_layout(f.viewport_w, f.viewport_h, f.scale, &counting);
  }
  counting.calls = 0;
  // The offset as the solve left it (it may have clamped the one given).
  const welmo_layout::units::Vec2 kept = r.scroll_offset[1];
  r.set_scroll_offset(1, kept.x, kept.y);
  // Off by a fifth of a 1/64 step: the same rounded pair.
  r.set_scroll_offset(1, kept.x, (static_cast<float>(r.scroll_offset_fixed[1].y) + 0.2f) / 64.0f);
  build(r, f);
  r.compute_layout(f.viewport_w, f.viewport_h, f.scale, &counting);
  EXPECT_EQ(counting.calls, 0) << "an unchanged offset forgot the solve";
  // A real move after the solve still forgets it.
  r.set_scroll_offset(1, 0, f.scroll_y + 1.0f);
  build(r, f);
  r.compute_layout(f.viewport_w, f.viewport_h, f.scale, &counting);
  EXPECT_GT(counting.calls, 0);
  welmo_layout::tree::LayoutTree plain = welmo_layout::tree::LayoutTree::with_capacity(16);
  build(plain, f);
  solve(plain, f);
  expect_same_solve(r, plain, "after an unchanged offset");

  // A sizer whose measures change keeps its identity: forgetting the last
  // solve makes the next one measure anew.
  struct Wide final : welmo_layout::text_sizer::TextSizer {
    float factor = 1;
    welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId, float size, bool wrap, float max_width) override {
      return welmo_layout::types::estimate_text_metrics(text, size * factor, wrap ? max_width : -1.0f);
    }
  } wide;
  welmo_layout::tree::LayoutTree a = welmo_layout::tree::LayoutTree::with_capacity(16);
  build(a, f);
  a.compute_layout(800, 600, 1.25f, &wide);
  wide.factor = 2;
  build(a, f);
  a.forget_previous_solve();
  a.compute_layout(800, 600, 1.25f, &wide);
  welmo_layout::tree::LayoutTree b = welmo_layout::tree::LayoutTree::with_capacity(16);
  build(b, f);
  b.compute_layout(800, 600, 1.25f, &wide);
  expect_same_solve(a, b, "after forgetting");
}

// A node restyled in place after its append is laid out with that style in
// the same frame, whatever the frames before it; restyling it the same way
// frame after frame keeps the last solve.
TEST(LayoutRetain, RestyledNodesShowOnTheirOwnFrame) {
  CountingSizer counting;
  const auto frame = [](float pad) {
    Frame f;
    f.restyled_pad = pad;
    return f;
  };
  // Unmarked, restyled twice the same, restyled otherwise, restyled to the
  // appended padding itself (8), unmarked again.
  const float pads[] = {-1, 11, 11, 11, 12, 8, 8, -1, 11};
  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(16);
  float previous = -2;
  for (const float pad : pads) {
    const Frame f = frame(pad);
    build(t, f);
    counting.calls = 0;
    t.compute_layout(f.viewport_w, f.viewport_h, f.scale, &counting);
    const int calls = counting.calls;
    welmo_layout::tree::LayoutTree fresh = welmo_layout::tree::LayoutTree::with_capacity(16);
    build(fresh, f);
    fresh.compute_layout(f.viewport_w, f.viewport_h, f.scale, &g_sizer);
    const std::string what = "padding " + std::to_string(pad) + " after " + std::to_string(previous);
    expect_same_solve(t, fresh, what);
    if (pad == previous && pad >= 0) {
      EXPECT_EQ(calls, 0) << what << ": an unchanged restyle solved again";
    }
    previous = pad;
  }
}

// Trees built by appends alone are compared by their parents and intrinsic
// sizes only; a frame whose lists were also written otherwise (a measured
// size set after the append, an anchor, a scroll offset) must not pass for
// one built by appends alone that ends with the same sizes.
struct AppendFrame {
  float first_leaf_width = 20;
  float leaf_width = 30;
  std::uint32_t moved_leaf_panel = 0;  // the panel of the first panel's last leaf
  bool extra_leaf = false;
  float measured_after_append = -1;  // set_measured_size on the first leaf when >= 0
  bool anchored = false;
  float scroll_y = 0;
};

void build_by_appends(welmo_layout::tree::LayoutTree& t, const AppendFrame& f) {
  using welmo_layout::style::LayoutMode;
  using welmo_layout::style::SizeSpec;
  t.clear();
  const auto root = t.append_node(welmo_layout::tree::kNone, boxed(LayoutMode::Column, SizeSpec::fill(), SizeSpec::fill()), 0, 0);
  std::uint32_t panels[3] = {};
  for (auto& panel : panels) {
    // Shorter than its leaves: a scroll offset moves them.
    welmo_layout::style::LayoutStyle ps = boxed(LayoutMode::Column, SizeSpec::fill(), SizeSpec::px(40));
    ps.overflow_y = welmo_layout::style::Overflow::Scroll;
    ps.gap = 2;
    panel = t.append_node(root, ps, 0, 0);
  }
  const welmo_layout::style::LayoutStyle leaf = boxed(LayoutMode::Row, SizeSpec::automatic(), SizeSpec::automatic());
  const int leaves = f.extra_leaf ? 13 : 12;
  for (int i = 0; i < leaves; ++i) {
    const std::uint32_t panel = i == 3 ? panels[f.moved_leaf_panel] : panels[std::min(i / 4, 2)];
    const float width = i == 0 ? f.first_leaf_width : i == 5 ? f.leaf_width : 20.0f + static_cast<float>(i);
    const auto n = t.append_node(panel, leaf, width, 16);
    if (i == 0 && f.measured_after_append >= 0) t.set_measured_size(n, f.measured_after_append, 16);
  }
  // A floating node, placed at its anchor when it has one.
  welmo_layout::style::LayoutStyle floating = boxed(LayoutMode::Row, SizeSpec::px(50), SizeSpec::px(20));
  floating.overlay = 1;
  const auto over = t.append_node(root, floating, 0, 0);
  if (f.anchored) t.set_anchor(over, 110, 130);
  if (f.scroll_y != 0) t.set_scroll_offset(panels[1], 0, f.scroll_y);
}

TEST(LayoutRetain, TreesBuiltByAppendsAloneSolveAsAFreshTreeWould) {
  struct Case {
    const char* what;
    AppendFrame before;
    AppendFrame after;
  };
  const AppendFrame plain;
  const Case cases[] = {
      {"nothing", plain, plain},
      {"leaf size", plain, AppendFrame{.leaf_width = 31}},
      {"leaf moved to another panel", plain, AppendFrame{.moved_leaf_panel = 1}},
      {"one leaf more", plain, AppendFrame{.extra_leaf = true}},
      {"measured after the append, then given at it", AppendFrame{.measured_after_append = 55},
       AppendFrame{.first_leaf_width = 55}},
      {"anchored, then not", AppendFrame{.anchored = true}, plain},
      {"scrolled, then not", AppendFrame{.scroll_y = 20}, plain},
      {"then measured after the append", plain, AppendFrame{.measured_after_append = 55}},
      {"then anchored", plain, AppendFrame{.anchored = true}},
      {"then scrolled", plain, AppendFrame{.scroll_y = 20}},
  };
  for (const Case& c : cases) {
    welmo_layout::tree::LayoutTree kept = welmo_layout::tree::LayoutTree::with_capacity(16);
    for (const AppendFrame* f : {&c.before, &c.before, &c.after, &c.after, &c.before, &c.after}) {
      build_by_appends(kept, *f);
      kept.compute_layout(400, 300, 1.5f, nullptr);
      welmo_layout::tree::LayoutTree fresh = welmo_layout::tree::LayoutTree::with_capacity(16);
      build_by_appends(fresh, *f);
      fresh.compute_layout(400, 300, 1.5f, nullptr);
      const std::string what = std::string(c.what) + (f == &c.before ? " (before)" : " (after)");
      expect_same_solve(kept, fresh, what);
      EXPECT_TRUE(same_bits(kept.preferred_size, fresh.preferred_size)) << what;
      EXPECT_TRUE(same_bits(kept.min_content_size, fresh.min_content_size)) << what;
      EXPECT_TRUE(same_bits(kept.intrinsic_size, fresh.intrinsic_size)) << what;
    }
  }
}

// A solve takes the last solve's child links only while they follow from
// the parents it has: whatever the frames between left behind (a solve
// taken over and then more appends, a frame never solved, links filled in
// the middle of a frame), each frame's links are those of a fresh tree.
TEST(LayoutRetain, ChildLinksAreAlwaysThoseOfTheParents) {
  const AppendFrame plain;
  const AppendFrame wider{.leaf_width = 31};
  const AppendFrame moved{.moved_leaf_panel = 2};
  enum class Between { Nothing, AppendAfterSolve, NoSolve, FillMidFrame };
  struct Case {
    const char* what;
    Between between;
    const AppendFrame* last;
  };
  const Case cases[] = {
      {"solved, then same shape", Between::Nothing, &wider},
      {"taken over, a node appended after it, then same shape", Between::AppendAfterSolve, &wider},
      {"taken over, a node appended after it, then another shape", Between::AppendAfterSolve, &moved},
      {"a frame left unsolved, then same shape", Between::NoSolve, &wider},
      {"linked in the middle of the frame, then another shape", Between::FillMidFrame, &moved},
  };
  for (const Case& c : cases) {
    welmo_layout::tree::LayoutTree kept = welmo_layout::tree::LayoutTree::with_capacity(16);
    build_by_appends(kept, plain);
    kept.compute_layout(400, 300, 1.5f, nullptr);
    build_by_appends(kept, plain);
    if (c.between == Between::FillMidFrame) kept.fill_derived_lists();
    if (c.between != Between::NoSolve) kept.compute_layout(400, 300, 1.5f, nullptr);
    if (c.between == Between::AppendAfterSolve) kept.append_node(0, {}, 5, 5);
    build_by_appends(kept, *c.last);
    kept.compute_layout(400, 300, 1.5f, nullptr);
    welmo_layout::tree::LayoutTree fresh = welmo_layout::tree::LayoutTree::with_capacity(16);
    build_by_appends(fresh, *c.last);
    fresh.compute_layout(400, 300, 1.5f, nullptr);
    expect_same_solve(kept, fresh, c.what);
  }
}

// Styles stay in their slots from frame to frame; a style written into a
// slot after the solve (as widgets adjust the style of a node they just
// added) must be replaced by the next frame's own, whether that frame has
// as many nodes or fewer and then more again.
TEST(LayoutRetain, StylesWrittenIntoTheirSlotsDoNotOutliveTheFrame) {
  const Frame plain;
  const Frame longer = [] {
    Frame f;
    f.extra_row = true;
    return f;
  }();
  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(16);
  for (const Frame* f : {&plain, &longer, &plain, &longer, &longer}) {
    build(t, *f);
    solve(t, *f);
    // The list's gap and the last node's width, in their slots only.
    t.styles.edit(1).gap = 40;
    t.styles.edit(t.node_count() - 1).width = welmo_layout::style::SizeSpec::px(300);
    build(t, *f);
    solve(t, *f);
    welmo_layout::tree::LayoutTree fresh = welmo_layout::tree::LayoutTree::with_capacity(16);
    build(fresh, *f);
    solve(fresh, *f);
    expect_same_solve(t, fresh, f == &plain ? "plain" : "longer");
    ASSERT_EQ(t.styles.size(), fresh.styles.size());
    for (std::uint32_t i = 0; i < t.node_count(); ++i) {
      EXPECT_EQ(std::memcmp(&t.styles[i].width, &fresh.styles[i].width, sizeof(fresh.styles[i].width)), 0) << i;
      EXPECT_EQ(t.styles[i].gap, fresh.styles[i].gap) << i;
    }
  }
}

// A node appended with an interned style skips the compare only while its
// slot holds that style: every way a slot is written otherwise, or given
// another record, must still be seen. A tree built with handles must solve
// frame by frame as the same tree built with the styles by value.
namespace interned {

// The leaves' styles: the first two interned, the third never.
const welmo_layout::style::LayoutStyle kStyles[3] = {
    layout_test::px(100, 20), layout_test::px(140, 24),
    boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::px(30))};

// One frame: a column of leaves, the first of which may vary.
struct Step {
  int first = 0;              // kStyles index of the first leaf's style
  bool first_by_value = false;  // appended by value in the handle tree too
  bool edit = false;          // the first leaf's slot written after its append
  bool mark = true;           // ...and passed to mark_dirty
  int leaves = 4;
  // Applied to both trees after the frame's solve, before the next frame.
  std::function<void(welmo_layout::tree::LayoutTree&)> then;
};

void build_leaves(welmo_layout::tree::LayoutTree& t, const Step& s, bool handles) {
  static const welmo_layout::style_table::StyleHandle kHandles[2] = {
      welmo_layout::style_table::intern(kStyles[0]), welmo_layout::style_table::intern(kStyles[1])};
  t.clear();
  const auto root = t.append_node(welmo_layout::tree::kNone,
                                  boxed(welmo_layout::style::LayoutMode::Column, welmo_layout::style::SizeSpec::fill(),
                                        welmo_layout::style::SizeSpec::fill()),
                                  0, 0);
  for (int i = 0; i < s.leaves; ++i) {
    const int k = i == 0 ? s.first : 0;
    const bool by_value = !handles || k == 2 || (i == 0 && s.first_by_value);
    const auto n = by_value ? t.append_node(root, kStyles[k], 10, 10) : t.append_interned(root, kHandles[k], 10, 10);
    if (i == 0 && s.edit) {
      t.styles.edit(n).width = welmo_layout::style::SizeSpec::px(300);
      if (s.mark) t.mark_dirty(n);
    }
  }
}

void expect_same_styles(const welmo_layout::tree::LayoutTree& got, const welmo_layout::tree::LayoutTree& want,
                        const std::string& what) {
  ASSERT_EQ(got.styles.size(), want.styles.size()) << what;
  for (std::size_t i = 0; i < got.styles.size(); ++i) {
    EXPECT_TRUE(welmo_layout::tree::LayoutTree::same_style_fields(got.styles[i], want.styles[i])) << what << " node " << i;
  }
}

// Rewrites the tree's style slots directly, as code that then forgets the
// solve may.
void overwrite_styles(welmo_layout::tree::LayoutTree& t) {
  std::vector<welmo_layout::style::LayoutStyle> other(t.styles.size(), kStyles[1]);
  t.styles.assign(other.data(), other.data() + other.size());
  t.forget_previous_solve();
}

}  // namespace interned

TEST(LayoutRetain, InternedStylesSolveAsStylesByValue) {
  using interned::Step;
  using Tree = welmo_layout::tree::LayoutTree;
  const auto edited = [](bool mark) {
    Step s;
    s.edit = true;
    s.mark = mark;
    return s;
  };
  const auto first = [](int k, bool by_value = false) {
    Step s;
    s.first = k;
    s.first_by_value = by_value;
    return s;
  };
  const auto then = [](std::function<void(Tree&)> f) {
    Step s;
    s.then = std::move(f);
    return s;
  };
  const auto leaves = [](int n) {
    Step s;
    s.leaves = n;
    return s;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"steady", {Step{}, Step{}, Step{}}},
      {"restyled after the append, then not", {Step{}, edited(true), Step{}, edited(true), edited(true), Step{}}},
      {"written after the append without mark_dirty", {Step{}, edited(false), Step{}, Step{}, edited(false), Step{}}},
      {"another handle", {Step{}, first(1), first(0), first(1), first(1), first(0)}},
      {"a style by value between handles", {Step{}, first(2), Step{}, first(1, true), first(1), first(0, true), Step{}}},
      {"the same style by value keeps the handle", {Step{}, first(0, true), Step{}, Step{}}},
      {"fewer nodes, then more", {Step{}, leaves(1), first(1), leaves(6), Step{}, leaves(6)}},
      {"slots rewritten as a list", {then(interned::overwrite_styles), Step{}, Step{}}},
      {"slots resized away and back",
       {then([](Tree& t) {
          t.styles.resize(1);
          t.styles.resize(t.node_count(), interned::kStyles[1]);
          t.forget_previous_solve();
        }),
        Step{}, Step{}}},
      {"a tree moved away and built again", {then([](Tree& t) { Tree moved = std::move(t); t = Tree{}; }), Step{}, Step{}}},
      {"a tree moved into another", {then([](Tree& t) { t = Tree(std::move(t)); }), Step{}, Step{}}},
      {"copied from a tree of other styles",
       {then([first](Tree& t) {
          Tree other = Tree::with_capacity(8);
          interned::build_leaves(other, first(1), false);
          other.styles.edit(2).width = welmo_layout::style::SizeSpec::px(7);
          t = other;
        }),
        Step{}, Step{}}},
      {"copied from a smaller tree",
       {leaves(8), then([leaves](Tree& t) {
          Tree other = Tree::with_capacity(2);
          interned::build_leaves(other, leaves(1), false);
          t = other;
        }),
        leaves(8), leaves(8)}},
      {"styles swapped with another tree's",
       {then([first](Tree& t) {
          Tree other = Tree::with_capacity(8);
          interned::build_leaves(other, first(1), false);
          other.styles.edit(3).width = welmo_layout::style::SizeSpec::px(9);
          t.styles.swap(other.styles);
          t.forget_previous_solve();
        }),
        Step{}, Step{}}},
  };
  for (const Case& c : cases) {
    Tree by_value = Tree::with_capacity(2);
    Tree by_handle = Tree::with_capacity(2);
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const Step& s = c.steps[k];
      const std::string what = std::string(c.what) + ", frame " + std::to_string(k);
      interned::build_leaves(by_value, s, false);
      interned::build_leaves(by_handle, s, true);
      interned::expect_same_styles(by_handle, by_value, what + " (appended)");
      by_value.compute_layout(800, 600, 1.0f, nullptr);
      by_handle.compute_layout(800, 600, 1.0f, nullptr);
      expect_same_solve(by_handle, by_value, what);
      if (s.then) {
        s.then(by_value);
        s.then(by_handle);
      }
    }
  }
}

}  // namespace retain_test
