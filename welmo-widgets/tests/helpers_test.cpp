/*
 * Checks small helpers shared by the widgets: clamping, string hashes, rectangle arithmetic,
 * stepping past disabled items, recent lists, the fixed-size command buffer and the scope guards.
 * Most are called directly with literal inputs, chosen at the edges where a simpler implementation
 * would go wrong. The scope guards act on a live context, so their checks run inside the body of a
 * harness frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "welmo-arena/hash.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/mru.hpp"
#include "welmo-widgets/basic/scope.hpp"

namespace helpers_test {

using namespace welmo_widgets::basic;
using welmo_core::context::Context;

// Bounds in the wrong order give lo whatever x is: 5, 0.5 and -5 between 1 and 0 all give 1.
// Infinity is not treated like NaN and clamps to hi.
TEST(Clampf, NaNAndInvertedBoundsGiveTheLowBound) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, lo, hi, out;
  } cases[] = {{5, 0, 1, 1}, {-5, 0, 1, 0}, {0.5f, 0, 1, 0.5f}, {kNaN, 0, 1, 0}, {0.5f, 1, 0, 1}, {5, 1, 0, 1},
               {-5, 1, 0, 1}, {std::numeric_limits<float>::infinity(), 0, 1, 1}};
  for (const Case& c : cases) EXPECT_EQ(welmo_math::scalar::clampf(c.x, c.lo, c.hi), c.out) << c.x << " " << c.lo;
}

TEST(StringHashes, Hash31AndFnvVectors) {
  EXPECT_EQ(welmo_arena::hash::hash31("a", 0), 97u);
  // Each byte does h * 31 + byte, starting from the seed: 97 * 31 + 98 = 3105.
  EXPECT_EQ(welmo_arena::hash::hash31("ab", 0), 97u * 31 + 98);
  EXPECT_EQ(welmo_arena::hash::hash31("", 0xa10da100u), 0xa10da100u);
  // Published FNV-1a 64 vectors.
  EXPECT_EQ(welmo_arena::hash::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(welmo_arena::hash::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(welmo_arena::hash::fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(RectHelpers, HalfOpenContainsGrowAndInset) {
  namespace dl = welmo_core::display_list;
  // The fields are x, y, width and height, so the right edge is 10 + 30 = 40 and the bottom edge
  // is 20 + 40 = 60.
  const dl::Rect r{10, 20, 30, 40};
  EXPECT_TRUE(dl::contains(r, 10, 20));
  EXPECT_FALSE(dl::contains(r, 40, 30));  // right edge is outside
  EXPECT_FALSE(dl::contains(r, 20, 60));
  EXPECT_FALSE(dl::contains(r, std::nanf(""), 30));
  // With a width of 0 the half-open range holds no point, not even its own left edge.
  EXPECT_FALSE(dl::contains(dl::Rect{0, 0, 0, 10}, 0, 5));
  EXPECT_EQ(dl::grow(r, 2), (dl::Rect{8, 18, 34, 44}));
  // The width would become 30 - 40 = -10 and stops at 0, while the origin still moves by the full
  // 20.
  EXPECT_EQ(dl::grow(r, -20), (dl::Rect{30, 40, 0, 0}));
  // The amounts go left, top, right, bottom: the width is 30 - 1 - 3 = 26 and the height 40 - 2 -
  // 4 = 34.
  EXPECT_EQ(dl::inset(r, 1, 2, 3, 4), (dl::Rect{11, 22, 26, 34}));
}

TEST(StepEnabled, WrapsAndSkipsDisabled) {
  const std::vector<bool> disabled{false, true, false, true};
  auto off = [&](std::size_t i) { return bool(disabled[i]); };
  EXPECT_EQ(step_enabled(0, 4, 1, off), 2u);
  EXPECT_EQ(step_enabled(2, 4, 1, off), 0u);   // wraps past the disabled last
  EXPECT_EQ(step_enabled(0, 4, -1, off), 2u);  // wraps backwards
  EXPECT_EQ(step_enabled(0, 1, 1, off), 0u);
  EXPECT_EQ(step_enabled(0, 0, 1, off), 0u);
  // With every item disabled the search must end, and it answers with the index it started from.
  EXPECT_EQ(step_enabled(3, 4, 1, [](std::size_t) { return true; }), 3u);
  EXPECT_EQ(step_enabled(9, 4, 1, off), 0u);  // beyond the end: from the last
}

TEST(PushRecent, NewestFirstBoundedWithBothRemovalRules) {
  std::vector<std::string> first{"a", "b", "a", "c"};
  // Only the first "a" is removed, leaving b, a, c, and the new one goes in front, so the list
  // ends up looking unchanged.
  push_recent(first, std::string("a"), 4, MruRule::FirstEqual);
  EXPECT_EQ(first, (std::vector<std::string>{"a", "b", "a", "c"}));
  std::vector<std::string> all{"a", "b", "a", "c"};
  push_recent(all, std::string("a"), 4, MruRule::AllEqual);
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "c"}));
  // The list would be d, a, b, c; the limit of 2 cuts it from the old end.
  push_recent(all, std::string("d"), 2, MruRule::AllEqual);
  EXPECT_EQ(all, (std::vector<std::string>{"d", "a"}));
  push_recent(all, std::string("e"), 0, MruRule::FirstEqual);  // a limit of 0 keeps one
  EXPECT_EQ(all, (std::vector<std::string>{"e"}));
}

TEST(CmdBufShared, TheIconListIsTheToolkitListAndDropsTheThirteenth) {
  static_assert(std::is_same_v<welmo_theme::icons::IconCmds, welmo_math::cmd_buf::CmdBuf<12>>);
  welmo_math::cmd_buf::CmdBuf<12> buf;
  for (int i = 0; i < 13; ++i) {
    const auto c = welmo_math::cmd_buf::glow_cmd({0, 0, 1, 1}, {0, 0, 9, 9}, 2.0f, 1, 2, static_cast<std::uint32_t>(i), 1.0f);
    EXPECT_EQ(buf.push(c), i < 12);
  }
  EXPECT_EQ(buf.size(), 12u);
  // The loop index comes back in value3, so 11 in the last slot shows that the refused thirteenth
  // push overwrote nothing.
  EXPECT_EQ(buf[11].value3, 11u);
  // The shadow builder covers three blur radii around its shape.
  const auto s = welmo_math::cmd_buf::shadow_cmd({10, 10, 30, 20}, {0, 0, 99, 99}, 2.5f, 0x40000000u);
  // Three radii are 3 * 2.5 = 7.5, which becomes a whole margin of 8. The shape is given by its
  // edges, and extra holds its half sizes: (30 - 10) / 2 = 10 and (20 - 10) / 2 = 5.
  EXPECT_EQ(s.bounds[0], 10.0f - 8.0f);
  EXPECT_EQ(s.extra[0], 10.0f);
  EXPECT_EQ(s.extra[1], 5.0f);
  EXPECT_EQ(s.flags, welmo_math::draw_cmd::ShadeMode::kShadow);
}

struct Counter {
  int n = 0;
};

TEST(Scopes, LeaseWritesBackOnEveryPathAndGuardsPop) {
  welmo_testkit::WidgetHarness h;
  h.frame([](Context& c) {
    {
      StateLease<Counter> s(c, 5, 1);
      EXPECT_EQ(s->n, 0);
      s->n = 3;
    }
    {
      StateLease<Counter> s(c, 5, 1);
      // The value 3 was written back when the first lease went out of scope; the same two numbers
      // find the same entry.
      EXPECT_EQ(s->n, 3);
      s->n = 9;
      // After drop the lease no longer writes back, so the 9 is lost and the map keeps 3.
      s.drop();
    }
    EXPECT_EQ(c.state_map.get<Counter>(5, 1)->n, 3);
    const auto depth = c.id_stack.scope_ids.size();
    const auto parents = c.parent_stack.size();
    {
      IdScope a(c, "row");
      IdScope b(c, std::uint64_t{4});
      Container box(c, "box", welmo_core::context::WidgetKind::Column, {});
      EXPECT_EQ(c.parent_stack.back(), box.node);
      // Both id scopes and the container push one id each. They are destroyed in reverse order, so
      // each one pops its own entry and the depths return to their old values.
      EXPECT_EQ(c.id_stack.scope_ids.size(), depth + 3);
    }
    EXPECT_EQ(c.id_stack.scope_ids.size(), depth);
    EXPECT_EQ(c.parent_stack.size(), parents);
  });
}

}  // namespace helpers_test
