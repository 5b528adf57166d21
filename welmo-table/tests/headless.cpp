// A whole headless run of a million-row table through the real runner:
// scripted wheel turns and vertical scrollbar drags over 60 frames.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/headless_harness.hpp"

namespace headless_test {

using namespace welmo_table::table;
namespace ev = welmo_core::input::event;

TEST(TableHeadless, AMillionRowsScrolledByWheelAndThumb) {
  welmo_table::testing::GeneratedModel model(1000000);
  MegaTableState state = MegaTableState::make(welmo_table::testing::columns(3), 1000000, 28.0);
  std::uint64_t table_id = 0;
  std::uint64_t deepest = 0;
  welmo::run_options::WindowOptions options;
  options.inner_size = {640, 480};
  options.title = "Table";
  welmo_testkit::headless_harness::HeadlessHarness h(
      [&](welmo::frame::FrameEnv& env) {
        (void)mega_table(state, env.ctx, env.theme, model, env.measurer);
        table_id = state.node_id;
        deepest = std::max(deepest, state.first_visible_row);
      },
      options);
  for (int i = 0; i < 20; ++i) {
    h.step({ev::PointerMoved{200.0f, 200.0f}, ev::Scroll{200.0f, 200.0f, 0, -3072}});
  }
  // Drag the vertical thumb from the top of the strip to its middle.
  h.step({ev::PointerMoved{634.0f, 80.0f}});
  h.step({ev::PointerPressed{1, 0, 634.0f, 80.0f}});
  for (int i = 0; i < 18; ++i) {
    const float y = 80.0f + 10.0f * static_cast<float>(i);
    h.step({ev::PointerMoved{634.0f, y}});
  }
  h.step({ev::PointerReleased{0, 634.0f, 260.0f}});
  for (int i = 0; i < 19; ++i) h.step({});
  const auto& report = h.run();
  EXPECT_FALSE(report.exit_requested);
  EXPECT_GE(report.frames, 60u);
  ASSERT_NE(report.a11y, nullptr);
  ASSERT_NE(table_id, 0u);
  const auto& nodes = report.a11y->nodes;
  EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == table_id; }));
  // The thumb drag took the table far beyond what the wheel reached.
  EXPECT_GT(deepest, 100000u);
}

}  // namespace headless_test
