// A steady frame of a long table allocates nothing once its scratch arrays,
// the Context's lists and the arenas have grown to the frame's working set.
#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace steady_frame_test {

using namespace welmo_table::table;

TEST(SteadyTableFrame, AMillionRowsAllocateNothingAfterWarmUp) {
  welmo_testkit::WidgetHarness h;
  welmo_table::testing::GeneratedModel model(1000000);
  MegaTableState state = MegaTableState::make(welmo_table::testing::columns(3), 1000000, 28.0);
  state.selection.insert(3, 5);
  state.zebra = true;
  const welmo_testkit::WidgetHarness::Body body = [&](welmo_core::context::Context& ctx) {
    (void)mega_table(state, ctx, h.theme(), model, h.engine());
  };
  for (int i = 0; i < 3; ++i) h.frame(body);
  h.hover(120.0f, state.body_top() + 60.0f);
  for (int i = 0; i < 60; ++i) h.frame(body);
  const long before = vesk_testing::allocations::count();
  ASSERT_GT(before, 0) << "the counting allocator is not in use";
  for (int i = 0; i < 120; ++i) h.frame(body);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
  EXPECT_FALSE(state.draw_list.empty());
}

}  // namespace steady_frame_test
