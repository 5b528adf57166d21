// Whole frames, headless, with the built-in text estimate: begin_frame, the
// widget calls of a small screen, end_frame. Widgets see last frame's
// geometry, a steady screen settles into idle frames that damage and
// allocate nothing, arena data lives one frame longer, retained state is
// swept every 120th frame, and the frame end cleans up after careless
// widget code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "label_engine.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/types.hpp"

namespace frame_loop_test {

using namespace welmo_core;
using welmo_layout::style::LayoutStyle;

constexpr float kDt = 1.0f / 60.0f;

welmo_core::context::LeafOptions label_options() {
  welmo_core::context::LeafOptions o;
  o.kind = welmo_core::context::WidgetKind::Label;
  return o;
}

welmo_core::context::LeafOptions button_options() {
  welmo_core::context::LeafOptions o;
  o.kind = welmo_core::context::WidgetKind::Button;
  o.interactive = 1;
  o.focusable = 1;
  o.style.padding = {8, 4, 8, 4};
  return o;
}

// A settings-like screen: a column panel with a title, a row of three
// buttons and a scrolling list of labels.
struct Screen {
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_core::context::Response ok, cancel, help;
  bool leave_scope_open = false;
  std::string_view title = "Preferences";

  void build(welmo_core::context::Context& ctx) {
    LayoutStyle column;
    column.mode = welmo_layout::style::LayoutMode::Column;
    column.width = welmo_layout::style::SizeSpec::fill();
    ctx.begin_container("settings", welmo_core::context::WidgetKind::Panel, column, context::kInheritLayer);
    ctx.add_leaf("title", title, label_options(), sizer);
    LayoutStyle row;
    row.gap = 6;
    ctx.begin_container("buttons", welmo_core::context::WidgetKind::Row, row, context::kInheritLayer);
    ok = ctx.add_leaf(std::nullopt, "OK", button_options(), sizer);
    cancel = ctx.add_leaf(std::nullopt, "Cancel", button_options(), sizer);
    help = ctx.add_leaf(std::nullopt, "Help", button_options(), sizer);
    ctx.end_container();
    LayoutStyle list = column;
    list.height = welmo_layout::style::SizeSpec::px(60);
    list.overflow_y = welmo_layout::style::Overflow::Scroll;
    ctx.begin_container("list", welmo_core::context::WidgetKind::ScrollArea, list, context::kInheritLayer);
    static constexpr std::string_view kItems[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
    for (std::string_view item : kItems) ctx.add_leaf(std::nullopt, item, label_options(), sizer);
    ctx.end_container();
    if (!leave_scope_open) ctx.end_container();
  }

  void frame(welmo_core::context::Context& ctx, std::span<const welmo_core::input::InputEvent> events = {}) {
    ctx.begin_frame(events, kDt);
    build(ctx);
    ctx.end_frame(nullptr);
  }
};

TEST(FrameLoop, WidgetsSeeTheGeometryOfTheLastFrame) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.5f);
  Screen s;
  s.frame(ctx);
  // The first frame has no previous frame to answer from.
  EXPECT_EQ(s.ok.rect, (context::Box{}));
  ASSERT_EQ(ctx.prev_rects.size(), ctx.nodes.size());
  EXPECT_EQ(ctx.stats.nodes, ctx.nodes.size());
  EXPECT_EQ(ctx.stats.prev_records, ctx.nodes.size());
  EXPECT_EQ(ctx.surface.width, 600u);
  EXPECT_EQ(ctx.surface.height, 450u);

  s.frame(ctx);
  EXPECT_GT(s.ok.rect[2], 0.0f);
  EXPECT_GT(s.cancel.rect[0], s.ok.rect[0]);
  // Device rectangles are the logical layout times the scale.
  EXPECT_NEAR(s.ok.rect[2], s.ok.layout_box[2] * 1.5f, 1.0f);

  // A press on OK last frame's rectangle makes it active; the release clicks.
  const float x = (s.ok.rect[0] + s.ok.rect[2] / 2) / 1.5f;
  const float y = (s.ok.rect[1] + s.ok.rect[3] / 2) / 1.5f;
  const welmo_core::input::InputEvent press[] = {input::event::PointerMoved{x, y}, input::event::PointerPressed{1, 0, x, y}};
  s.frame(ctx, press);
  EXPECT_TRUE(s.ok.pressed);
  EXPECT_EQ(ctx.input.active, s.ok.id);
  const welmo_core::input::InputEvent release[] = {input::event::PointerReleased{0, x, y}};
  s.frame(ctx, release);
  EXPECT_TRUE(s.ok.clicked);
  EXPECT_FALSE(s.cancel.clicked);
  EXPECT_EQ(ctx.input.active, 0u);  // released at the end of that frame
}

TEST(FrameLoop, ScrollListClipsItsItems) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  Screen s;
  s.frame(ctx);
  // The list and its six labels are the last seven nodes.
  const std::size_t n = ctx.nodes.size();
  const std::size_t list = n - 7;
  ASSERT_EQ(ctx.nodes[list].kind, welmo_core::context::WidgetKind::ScrollArea);
  const context::Box& list_rect = ctx.prev_rects[list].rect;
  std::size_t cut = 0;
  for (std::size_t i = list + 1; i < n; ++i) {
    EXPECT_EQ(ctx.clip_rects[i], list_rect) << i;
    const context::Box& r = ctx.prev_rects[i].rect;
    const context::Box& v = ctx.prev_rects[i].visible_rect;
    if (v[3] > 0) {
      EXPECT_LE(v[1] + v[3], list_rect[1] + list_rect[3]) << i;
    }
    if (v[3] < r[3]) ++cut;
  }
  // Six lines do not fit 60 px: the lower ones are cut or hidden.
  EXPECT_GE(cut, 2u);
}

TEST(FrameLoop, SteadyScreenSettlesIntoIdleFramesThatDamageAndAllocateNothing) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(640, 480, 1.0f);
  Screen s;
  for (int i = 0; i < 8; ++i) s.frame(ctx);
  ASSERT_TRUE(ctx.damage.rects.empty());
  ASSERT_TRUE(ctx.damage.bounds.empty());
  const std::uint32_t stamp = ctx.prev_index.stamp;

  const long before = vesk_testing::allocations::count();
  for (int i = 0; i < 3; ++i) s.frame(ctx);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
  EXPECT_TRUE(ctx.damage.rects.empty());
  EXPECT_FALSE(ctx.damage.full_frame);
  EXPECT_EQ(ctx.stats.animation_pending, 0);
  // Idle frames keep the previous-frame table as it was.
  EXPECT_EQ(ctx.prev_index.stamp, stamp);

  // The same loop notices a change: a new title damages and rebuilds.
  s.title = "Settings";
  s.frame(ctx);
  EXPECT_FALSE(ctx.damage.bounds.empty());
  EXPECT_NE(ctx.prev_index.stamp, stamp);
}

// A screen of the size the client's lists reach: 100 scrolling panels of 50
// labels and buttons. Steady frames, and frames whose labels change (which
// lay everything out again), allocate nothing once the lists have grown.
TEST(FrameLoop, LargeScreenFramesAllocateNothingOnceWarm) {
  welmo_layout::types::BuiltinTextSizer sizer;
  std::vector<std::string> labels, ticks;
  for (int i = 0; i < 4950; ++i) labels.push_back("item " + std::to_string(i));
  for (int i = 0; i < 4; ++i) ticks.push_back("tick " + std::to_string(i));
  LayoutStyle panel;
  panel.mode = welmo_layout::style::LayoutMode::Column;
  panel.overflow_y = welmo_layout::style::Overflow::Scroll;
  panel.height = welmo_layout::style::SizeSpec::px(400);
  const welmo_core::context::LeafOptions label = label_options();
  const welmo_core::context::LeafOptions button = button_options();
  welmo_core::context::Context ctx = welmo_core::context::Context::make(1920, 1080, 1.0f);
  std::uint64_t n = 0;
  const auto frame = [&](bool changing) {
    ctx.begin_frame({}, kDt);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i % 50 == 0) {
        if (i != 0) ctx.end_container();
        ctx.begin_container({}, welmo_core::context::WidgetKind::Panel, panel, context::kInheritLayer);
      }
      const std::string_view text = changing && i % 2 == 0 ? ticks[(n + i) % 4] : labels[i];
      ctx.add_leaf(labels[i], text, i % 5 == 0 ? button : label, sizer);
    }
    ctx.end_container();
    ctx.end_frame(nullptr);
    ++n;
  };
  for (const bool changing : {false, true}) {
    for (int i = 0; i < 4; ++i) frame(changing);
    const long before = vesk_testing::allocations::count();
    for (int i = 0; i < 3; ++i) frame(changing);
    EXPECT_EQ(vesk_testing::allocations::count() - before, 0) << (changing ? "changing" : "steady");
    EXPECT_GE(ctx.stats.nodes, 5000u);
  }
}

TEST(FrameLoop, ArenaDataLivesThroughTheNextFrame) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(200, 100, 1.0f);
  const auto resolve = [&](const welmo_arena::frame_arena::TextSpan& span) {
    std::string_view a = ctx.arenas.arenas[0].resolve(span);
    return a.empty() ? ctx.arenas.arenas[1].resolve(span) : a;
  };
  Screen s;
  ctx.begin_frame({}, kDt);
  s.build(ctx);
  const welmo_arena::frame_arena::TextSpan span = ctx.arenas.arena().alloc_text("kept for one frame");
  ctx.end_frame(nullptr);

  ctx.begin_frame({}, kDt);
  s.build(ctx);
  EXPECT_EQ(resolve(span), "kept for one frame");
  ctx.end_frame(nullptr);

  EXPECT_EQ(resolve(span), "");
}

TEST(FrameLoop, RetainedStateIsSweptEvery120thFrame) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(200, 100, 1.0f);
  Screen s;
  s.frame(ctx);
  // A spring, a scroll state and a state entry of a widget not on screen,
  // each used once, right after the first frame.
  ctx.springs.animate(77, 0, 1.0f, 42.0f, 1.0f);
  const welmo_core::id::WidgetId gone = 0xABCDEF;
  ctx.scroll_states.get(gone, ctx.frame_counter);
  ctx.state_map.insert(gone, 0, 42);
  // A floating layer whose widget is not on screen goes at the first sweep.
  ctx.bring_to_front(gone);
  ASSERT_EQ(ctx.layers.size(), 1u);
  while (ctx.frame_counter < 119) s.frame(ctx);
  EXPECT_EQ(ctx.layers.size(), 1u);
  s.frame(ctx);
  EXPECT_TRUE(ctx.layers.empty());

  // At the sweep of frame 600 none of them is older than 600 frames.
  while (ctx.frame_counter < 600) s.frame(ctx);
  ASSERT_EQ(ctx.frame_counter, 600u);
  EXPECT_EQ(ctx.springs.anims.size(), 1u);
  EXPECT_NE(ctx.state_map.get<int>(gone, 0), nullptr);

  // The next sweep (frame 720) is past 600 frames for all three.
  while (ctx.frame_counter < 719) s.frame(ctx);
  EXPECT_EQ(ctx.springs.anims.size(), 1u);
  EXPECT_EQ(ctx.scroll_states.scroll_states.size(), 1u);
  EXPECT_EQ(ctx.stats.state_entries, 1u);
  s.frame(ctx);
  EXPECT_TRUE(ctx.springs.anims.empty());
  EXPECT_EQ(ctx.state_map.get<int>(gone, 0), nullptr);
  EXPECT_EQ(ctx.stats.state_entries, 0u);
  EXPECT_TRUE(ctx.scroll_states.scroll_states.empty());
  EXPECT_FALSE(ctx.scroll_states.scroll_index.get(gone).has_value());
}

TEST(FrameLoop, ScrollStateUsedWithin600FramesSurvivesTheSweep) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(200, 100, 1.0f);
  Screen s;
  while (ctx.frame_counter < 100) s.frame(ctx);
  ctx.scroll_states.get(5, ctx.frame_counter);  // not on screen, used at 100
  ctx.scroll_states.get(6, ctx.frame_counter);
  while (ctx.frame_counter < 599) s.frame(ctx);
  ctx.scroll_states.get(6, ctx.frame_counter);  // used again 500 frames later
  while (ctx.frame_counter < 720) s.frame(ctx);
  ASSERT_EQ(ctx.scroll_states.scroll_states.size(), 1u);
  EXPECT_EQ(ctx.scroll_states.scroll_states[0].id, 6u);
  EXPECT_EQ(*ctx.scroll_states.scroll_index.get(6), 0u);
}

TEST(FrameLoop, ScopesLeftOpenAreClosedAtTheFrameEnd) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(200, 100, 1.0f);
  Screen s;
  s.leave_scope_open = true;
  ctx.begin_frame({}, kDt);
  s.build(ctx);
  ctx.opacity_stack.push_back(0.5f);
  ctx.inert_stack.push_back(1);
  ctx.clip_stack.push_back({0, 0, 1, 1});
  ctx.end_frame(nullptr);
  EXPECT_EQ(ctx.parent_stack.size(), 1u);
  EXPECT_TRUE(ctx.opacity_stack.empty());
  EXPECT_TRUE(ctx.inert_stack.empty());
  EXPECT_TRUE(ctx.clip_stack.empty());

  // The next frame builds the same tree from a clean root.
  s.leave_scope_open = false;
  const std::size_t nodes = ctx.nodes.size();
  s.frame(ctx);
  EXPECT_EQ(ctx.nodes.size(), nodes);
  EXPECT_EQ(ctx.nodes[1].parent, 0u);
  EXPECT_EQ(ctx.nodes[1].opacity, 1.0f);
}

TEST(FrameLoop, ActiveWidgetStaysWhileItsButtonIsHeld) {
  struct Case {
    const char* name;
    std::uint8_t active_button;
    std::array<bool, 3> down;
    std::array<bool, 3> released;
    bool stays;
  };
  const Case cases[] = {
      {"primary_held", 0, {true, false, false}, {false, false, false}, true},
      {"secondary_released_under_primary_press", 0, {true, false, false}, {false, true, false}, true},
      {"primary_released", 0, {false, false, false}, {true, false, false}, false},
      {"primary_down_and_released_same_frame", 0, {true, false, false}, {true, false, false}, false},
      {"secondary_held", 1, {false, true, false}, {false, false, false}, true},
      {"secondary_press_but_primary_held", 1, {true, false, false}, {false, false, false}, false},
      {"middle_held", 2, {false, false, true}, {false, false, false}, true},
      {"any_button_kind_with_middle", 4, {false, false, true}, {false, false, false}, true},
      {"any_button_kind_none_down", 4, {false, false, false}, {false, false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_core::context::Context ctx = welmo_core::context::Context::make(200, 100, 1.0f);
    Screen s;
    s.frame(ctx);
    ctx.begin_frame({}, kDt);
    s.build(ctx);
    ctx.input.active = s.ok.id;
    ctx.input.active_button = c.active_button;
    ctx.input.active_dragging = true;
    for (int b = 0; b < 3; ++b) {
      ctx.input.button_down[b] = c.down[b];
      ctx.input.button_released[b] = c.released[b];
    }
    ctx.end_frame(nullptr);
    EXPECT_EQ(ctx.input.active, c.stays ? s.ok.id : 0u);
    EXPECT_EQ(ctx.input.active_dragging, c.stays);
    EXPECT_EQ(ctx.input.active_button, c.stays ? c.active_button : input::kNoButton);
  }
}

TEST(FrameLoop, TransparentAndFullyClippedNodesDrawNothing) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  welmo_core::testing::LabelEngine engine;
  const auto frame = [&] {
    engine.drawn.clear();
    ctx.begin_frame({}, kDt);
    ctx.add_leaf(std::nullopt, "shown", label_options(), engine);
    ctx.opacity_stack.push_back(0.0f);
    ctx.add_leaf(std::nullopt, "transparent", label_options(), engine);
    ctx.opacity_stack.pop_back();
    LayoutStyle empty_scroller;
    empty_scroller.height = welmo_layout::style::SizeSpec::px(0);
    empty_scroller.overflow_y = welmo_layout::style::Overflow::Scroll;
    ctx.begin_container("scroller", welmo_core::context::WidgetKind::ScrollArea, empty_scroller, context::kInheritLayer);
    ctx.add_leaf(std::nullopt, "clipped away", label_options(), engine);
    ctx.end_container();
    ctx.end_frame(&engine);
  };
  frame();
  frame();
  EXPECT_EQ(engine.drawn, (std::vector<std::string>{"shown"}));
  EXPECT_EQ(ctx.clip_rects.back(), (context::Box{}));
  EXPECT_EQ(ctx.stats.draw_cmds, ctx.display_list.size());
  EXPECT_GE(ctx.display_list.size(), 1u);
}

TEST(FrameLoop, SurfaceKeepsAtLeastOnePixel) {
  struct Case {
    float w, h, scale;
    std::uint32_t pw, ph;
  };
  const Case cases[] = {
      {0.4f, 0.4f, 1.0f, 1, 1},
      {100.5f, 10.0f, 1.0f, 101, 10},  // halves away from zero
      {100.25f, 10.0f, 2.0f, 201, 20},
      {std::numeric_limits<float>::quiet_NaN(), -5.0f, 1.0f, 1, 1},
      {3e9f, 1e10f, 2.0f, 4294967295u, 4294967295u},
  };
  for (const Case& c : cases) {
    const auto s = frame_end::surface_size(c.w, c.h, c.scale);
    EXPECT_EQ(s.width, c.pw) << c.w;
    EXPECT_EQ(s.height, c.ph) << c.h;
  }

  welmo_core::context::Context ctx = welmo_core::context::Context::make(0.4f, 0.4f, 1.0f);
  Screen s;
  s.frame(ctx);
  EXPECT_EQ(ctx.surface.width, 1u);
  EXPECT_EQ(ctx.surface.height, 1u);
  EXPECT_EQ(ctx.clip_rects.at(0), (context::Box{0, 0, 1, 1}));
}

TEST(FrameLoop, FocusGroupsBecomeThePreviousFramesGroups) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  Screen s;
  const auto grouped_frame = [&] {
    ctx.begin_frame({}, kDt);
    ctx.focus_groups.push_back({});
    ctx.focus_group_open = ctx.focus_groups.size() - 1;
    s.build(ctx);
    ctx.end_frame(nullptr);
  };
  grouped_frame();
  EXPECT_TRUE(ctx.focus_groups.empty());
  EXPECT_FALSE(ctx.focus_group_open.has_value());
  ASSERT_EQ(ctx.prev_focus_groups.size(), 1u);
  EXPECT_EQ(ctx.prev_focus_groups[0].members, (std::vector<welmo_core::id::WidgetId>{s.ok.id, s.cancel.id, s.help.id}));
  EXPECT_EQ(ctx.prev_focus_groups[0].first_member, s.ok.id);

  // Right arrow on a focused group member moves along the group and the
  // move is remembered for the next frame's focus order.
  ctx.input.focused = s.ok.id;
  const welmo_core::input::InputEvent right[] = {input::event::KeyPressed{{keys::kRight, 0, 0}, {}}};
  ctx.begin_frame(right, kDt);
  ctx.focus_groups.push_back({});
  ctx.focus_group_open = 0;
  s.build(ctx);
  ctx.end_frame(nullptr);
  EXPECT_EQ(ctx.input.focused, s.cancel.id);
  EXPECT_EQ(ctx.prev_focus_groups[0].last_focused, s.cancel.id);
  std::vector<welmo_core::id::WidgetId> order;
  for (const auto& e : ctx.focus_order(welmo_core::context::FocusScope::All)) order.push_back(e.id);
  EXPECT_EQ(order, (std::vector<welmo_core::id::WidgetId>{s.cancel.id}));
}

}  // namespace frame_loop_test
