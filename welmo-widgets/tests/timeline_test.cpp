// The timeline: nothing for no items, connectors only between items, the
// accent's growth (at once under reduced motion), tone colours, clicks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "welmo-core/keys.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/timeline.hpp"

namespace timeline_test {

using namespace welmo_widgets::timeline;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace draw_cmd = welmo_math::draw_cmd;

// Totals for one item's rail, with lengths summed over its segments. Comparing the two lengths
// tells how far the accent has covered the connectors.
struct Lines {
  int hairlines = 0;
  int accents = 0;
  float accent_length = 0;
  float hairline_length = 0;
};

// Per item, the rail's lines: the rail is the first child container of each item row.
std::vector<Lines> rail_lines(WidgetHarness& h, const welmo_testkit::FrameResult& r) {
  // Rails are recognised by their place in the tree, as they carry no mark of their own. A change
  // to the item's layout, such as another container before the rail, makes this return fewer
  // entries, which the size assertions in the tests catch.
  std::vector<Lines> out;
  const auto& nodes = h.ctx().nodes;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].parent == welmo_core::context::kNone) continue;
    const auto& parent = nodes[nodes[i].parent];
    // Rails are Column children of the Row items (vertical layout).
    if (nodes[i].kind != WidgetKind::Column || parent.kind != WidgetKind::Row || parent.interactive == 0) continue;
    // Children follow their parent directly in the node list, so the first child sits at the
    // parent's index plus one. This drops the other columns of the same row.
    if (i != nodes[i].parent + 1) continue;
    Lines l;
    for (const auto& c : r.slice(i)) {
      if (c.flags != draw_cmd::ShadeMode::kLine) continue;
      // The command's extra values hold the two end points as x0, y0, x1, y1.
      const float len = std::hypot(c.extra[2] - c.extra[0], c.extra[3] - c.extra[1]);
      // A line in any other colour than the theme's hairline counts as accent, so a theme giving
      // both the same colour would break the split.
      if (c.colour == h.theme().border_hairline) {
        ++l.hairlines;
        l.hairline_length += len;
      } else {
        ++l.accents;
        l.accent_length += len;
      }
    }
    out.push_back(l);
  }
  return out;
}

// The last number is the tone. 9 is not one of the tones with a colour of its own and stands for
// the fallback case.
const std::vector<TimelineItem> kThree = {
    {std::nullopt, "10:02", "Checked in", 94, 1},
    {std::string_view{"Lighting pass"}, "10:40", "Shelved", 94, 2},
    {std::nullopt, "11:15", "Locked", 94, 9},
};

TEST(Timeline, EmptyBuildsNothing) {
  WidgetHarness h;
  // Starts with a value so that the check below passes only if the call really returned an empty
  // result.
  std::optional<std::size_t> r = 3;
  h.frame([&](Context& c) { r = timeline(c, h.theme(), "hist", {}, h.engine()); });
  EXPECT_FALSE(r);
  EXPECT_EQ(h.ctx().nodes.size(), 1u) << "only the root";
}

TEST(Timeline, ConnectorsOnlyBetweenItemsAndTheAccentGrows) {
  WidgetHarness h;
  const WidgetHarness::Body body = [&](Context& c) { (void)timeline(c, h.theme(), "hist", kThree, h.engine()); };
  h.frame(body);
  // The helper returns plain copies, so the temporary frame result may go away at the end of this
  // statement.
  auto lines = rail_lines(h, h.frame(body));
  ASSERT_EQ(lines.size(), 3u);
  // A connector runs in two halves, one in each neighbouring item's rail: the ends have one half
  // each and the middle item has two, 1 + 2 + 1 for three items.
  EXPECT_EQ(lines[0].hairlines, 1);
  EXPECT_EQ(lines[1].hairlines, 2);
  EXPECT_EQ(lines[2].hairlines, 1);
  float before = 0;
  for (const auto& l : lines) before += l.accent_length;
  for (int i = 0; i < 5; ++i) h.frame(body);
  float later = 0;
  float full = 0;
  for (const auto& l : rail_lines(h, h.frame(body))) {
    later += l.accent_length;
    full += l.hairline_length;
  }
  EXPECT_GT(later, before) << "accent segments grow over the frames";
  // Six frames after the first measurement the accent must still be short of the full hairline
  // length. A much stiffer spring would finish by then and fail here.
  EXPECT_LT(later, full);
  h.settle(body);
  float settled = 0;
  for (const auto& l : rail_lines(h, h.frame(body))) settled += l.accent_length;
  EXPECT_NEAR(settled, full, 0.5f);

  // A lone item has no neighbour, so its rail exists but holds no line of either kind.
  WidgetHarness one;
  const std::vector<TimelineItem> single = {{std::nullopt, "09:00", "Created", 94, 1}};
  const WidgetHarness::Body ob = [&](Context& c) { (void)timeline(c, one.theme(), "t", single, one.engine()); };
  one.frame(ob);
  const auto l1 = rail_lines(one, one.frame(ob));
  ASSERT_EQ(l1.size(), 1u);
  EXPECT_EQ(l1[0].hairlines + l1[0].accents, 0);
}

TEST(Timeline, ReducedMotionCompletesTheAccentAtOnce) {
  HarnessOptions o;
  o.reduced_motion = true;
  WidgetHarness h(o);
  const WidgetHarness::Body body = [&](Context& c) { (void)timeline(c, h.theme(), "hist", kThree, h.engine()); };
  h.frame(body);
  // Compared per item rather than in total, so one rail that is too long cannot hide another that
  // is too short.
  for (const auto& l : rail_lines(h, h.frame(body))) EXPECT_NEAR(l.accent_length, l.hairline_length, 0.5f);
}

TEST(Timeline, ToneColoursAndClicks) {
  WidgetHarness h;
  const auto& t = h.theme();
  EXPECT_EQ(timeline_dot_colour(t, 0), t.ink_muted);
  EXPECT_EQ(timeline_dot_colour(t, 2), t.amber.dot);
  EXPECT_EQ(timeline_dot_colour(t, 3), t.crimson.dot);
  EXPECT_EQ(timeline_dot_colour(t, 4), t.glacial_info.dot);
  EXPECT_EQ(timeline_dot_colour(t, 1), t.emerald.dot);
  EXPECT_EQ(timeline_dot_colour(t, 9), t.emerald.dot);

  std::optional<std::size_t> clicked;
  const WidgetHarness::Body body = [&](Context& c) {
    // The result is stored only when there is one. The frames after a click return nothing and
    // would otherwise wipe the index before it is read.
    if (auto r = timeline(c, h.theme(), "hist", kThree, h.engine())) clicked = r;
  };
  h.settle(body);
  // These are indices into the node list, reused after later frames. That holds because the same
  // body builds the same tree each time; the ids taken from them are what the harness and the
  // focus use.
  std::vector<std::uint32_t> items;
  for (std::uint32_t i = 0; i < h.ctx().nodes.size(); ++i) {
    if (h.ctx().nodes[i].kind == WidgetKind::Row && h.ctx().nodes[i].interactive) items.push_back(i);
  }
  ASSERT_EQ(items.size(), 3u);
  const auto c = h.centre(h.ctx().nodes[items[2]].id);
  ASSERT_TRUE(c);
  h.click(body, (*c)[0], (*c)[1]);
  EXPECT_EQ(clicked, 2u);

  // Enter on the focused first item and a release over the second in one
  // frame: the later item is reported.
  const auto c1 = h.centre(h.ctx().nodes[items[1]].id);
  ASSERT_TRUE(c1);
  // The press needs a frame of its own before the release, so that the second item is already held
  // when both events arrive together.
  h.press((*c1)[0], (*c1)[1]);
  h.frame(body);
  h.ctx().input.focused = h.ctx().nodes[items[0]].id;
  clicked.reset();
  h.release((*c1)[0], (*c1)[1]);
  h.key(welmo_core::keys::kEnter);
  h.frame(body);
  EXPECT_EQ(clicked, 1u);
  // The third item's dot is emerald (tone 9).
  const auto r = h.frame(body);
  bool emerald = false;
  // The dot is drawn by the rail, the node straight after the item's row, not by the row itself.
  for (const auto& cmd : r.slice(items[2] + 1)) emerald = emerald || cmd.colour == t.emerald.dot;
  EXPECT_TRUE(emerald);
}

}  // namespace timeline_test
