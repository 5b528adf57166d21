// Sticky nodes: pinned inside the view of their scroll container by their
// insets, bounded by their parent's box, moving their subtree with them.
#include <gtest/gtest.h>

#include "layout_builders.hpp"

namespace sticky_test {

using namespace layout_test;

welmo_layout::style::LayoutStyle sticky(float w, float h) {
  welmo_layout::style::LayoutStyle s = column(w, h);
  s.position = welmo_layout::style::Position::Sticky;
  return s;
}

// A 300 px tall list at y = 100 holding two 500 px sections; the first starts
// with a 40 px sticky header (with a label and an anchored overlay inside).
struct ScrolledList : Tree {
  std::uint32_t list, section, header, label, popup;

  explicit ScrolledList(float scroll) {
    const auto root = add(welmo_layout::tree::kNone, column(400, 1000));
    add(root, px(400, 100));
    welmo_layout::style::LayoutStyle ls = column(400, 300);
    ls.scroll_y = 1;
    list = add(root, ls);
    section = add(list, column(400, 500));
    welmo_layout::style::LayoutStyle hs = sticky(400, 40);
    hs.inset_top = 0.0f;
    header = add(section, hs);
    label = add(header, px(10, 10));
    welmo_layout::style::LayoutStyle os = px(20, 20);
    os.overlay = 1;
    popup = add(header, os);
    t.set_anchor(popup, 5, 5);
    add(section, px(400, 460));
    add(list, column(400, 500));
    t.set_scroll_offset(list, 0, scroll);
    solve(1000, 1000);
  }
};

TEST(Sticky, HeaderPinsAtTheViewTopAndLeavesWithItsSection) {
  struct Case {
    float scroll;
    float want_y;
  };
  const Case cases[] = {
      {0, 100},    // in place
      {250, 100},  // section top at -150: pinned to the view top
      {470, 90},   // section content ends at 130: header sits at 130 - 40
      {700, -140},  // section ends at -100: the header left with it
  };
  for (const Case& c : cases) {
    ScrolledList f(c.scroll);
    const float unshifted = 100 - c.scroll;
    EXPECT_EQ(f.r(f.section).y, unshifted) << c.scroll;
    EXPECT_EQ(f.r(f.header).y, std::max(c.want_y, unshifted)) << c.scroll;
    // The subtree moves along, pixel rects in step; unscrolled_rect does not.
    EXPECT_EQ(f.r(f.label).y, f.r(f.header).y) << c.scroll;
    EXPECT_EQ(f.t.pixel_rect[f.label], welmo_layout::units::snap_to_pixels(f.r(f.label), 1)) << c.scroll;
    EXPECT_EQ(f.t.unscrolled_rect[f.header].y, unshifted) << c.scroll;
    // An overlay inside keeps its own place.
    EXPECT_EQ(f.r(f.popup), (welmo_layout::units::Rect{5, 5, 20, 20})) << c.scroll;
  }
}

TEST(Sticky, NodeInsideItsConstraintsIsLeftUntouched) {
  ScrolledList f(0);
  const welmo_layout::units::Rect sentinel{1, 2, 3, 4};
  f.t.pixel_rect[f.header] = sentinel;
  f.t.apply_sticky(1);
  EXPECT_EQ(f.t.pixel_rect[f.header], sentinel);
  EXPECT_EQ(f.r(f.header).y, 100);
}

TEST(Sticky, StartInsetWinsWhenBothCannotHold) {
  Tree f;
  const auto root = f.add(welmo_layout::tree::kNone, column(400, 1000));
  f.add(root, px(400, 100));
  welmo_layout::style::LayoutStyle ls = column(400, 300);
  ls.scroll_y = 1;
  const auto list = f.add(root, ls);
  const auto section = f.add(list, column(400, 2000));
  f.add(section, px(400, 500));
  welmo_layout::style::LayoutStyle tall = sticky(400, 400);
  tall.inset_top = 0.0f;
  tall.inset_bottom = 0.0f;
  const auto n = f.add(section, tall);
  f.t.set_scroll_offset(list, 0, 600);
  f.solve();
  ASSERT_EQ(f.t.unscrolled_rect[n].y, 0);
  // The bottom rule alone would leave it at 0 (its bottom at the view's).
  EXPECT_EQ(f.r(n).y, 100);
}

TEST(Sticky, ParentContainerBoundsAreItsWholeScrollContent) {
  struct Case {
    float scroll;
    float want_y;
  };
  // Spacer 600, the 40 px sticky node, spacer 600: content 1240 in a 300 px view.
  const Case cases[] = {
      {0, 700},    // below the view: not pulled up into it
      {650, 100},  // scrolled past: pinned at the view top
  };
  for (const Case& c : cases) {
    Tree f;
    const auto root = f.add(welmo_layout::tree::kNone, column(400, 1000));
    f.add(root, px(400, 100));
    welmo_layout::style::LayoutStyle ls = column(400, 300);
    ls.scroll_y = 1;
    const auto list = f.add(root, ls);
    f.add(list, px(400, 600));
    welmo_layout::style::LayoutStyle s = sticky(400, 40);
    s.inset_top = 0.0f;
    const auto n = f.add(list, s);
    f.add(list, px(400, 600));
    f.t.set_scroll_offset(list, 0, c.scroll);
    f.solve();
    EXPECT_EQ(f.r(n).y, c.want_y) << c.scroll;
  }
}

TEST(Sticky, HorizontalInsets) {
  struct Case {
    bool from_left;
    float scroll;
    float want_x;
  };
  // A 300 px wide row scroller of a 100 px sticky column and 500 px of content.
  const Case cases[] = {
      {true, 0, 0},
      {true, 120, 0},     // pinned at the view's left edge
      {false, 0, 200},    // last child beyond the right edge: pinned at 300 - 100
      {false, 400, 200},  // clamped to 300 at the end: its own place, 500 - 300
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle rs = row(300, 100);
    rs.scroll_x = 1;
    const auto root = f.add(welmo_layout::tree::kNone, rs);
    welmo_layout::style::LayoutStyle s = sticky(100, 100);
    std::uint32_t n;
    if (c.from_left) {
      s.inset_left = 0.0f;
      n = f.add(root, s);
      f.add(root, px(500, 100));
    } else {
      s.inset_right = 0.0f;
      f.add(root, px(500, 100));
      n = f.add(root, s);
    }
    f.t.set_scroll_offset(root, c.scroll, 0);
    f.solve();
    EXPECT_EQ(f.r(n).x, c.want_x) << c.from_left << " " << c.scroll;
  }
}

TEST(Sticky, WithoutAScrollContainerTheWindowIsTheView) {
  Tree f;
  const auto root = f.add(welmo_layout::tree::kNone, column(400, 300));
  const auto section = f.add(root, column(400, 1000));
  welmo_layout::style::LayoutStyle s = sticky(400, 40);
  s.inset_bottom = 10.0f;
  const auto n = f.add(section, s);
  f.add(section, px(400, 500));
  // A sticky root is bounded by the view itself.
  welmo_layout::style::LayoutStyle rs = sticky(100, 50);
  rs.inset_top = 20.0f;
  const auto lone = f.add(welmo_layout::tree::kNone, rs);
  f.solve(400, 300);
  EXPECT_EQ(f.r(n).y, 0);  // already above the bottom limit 300 - 10 - 40
  EXPECT_EQ(f.r(lone).y, 20);
  EXPECT_EQ(f.t.sticky_nodes, (std::vector<std::uint32_t>{n, lone}));
}

}  // namespace sticky_test
