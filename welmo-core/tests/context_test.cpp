#include "welmo-core/context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace context_test {

using namespace welmo_core;
using welmo_core::context::Box;
using welmo_core::context::ModalLayer;
using welmo_layout::style::LayoutStyle;
using welmo_layout::text_sizer::TextMetrics;

// Each character is 7 x 10 pixels; counts calls so tests can tell whether a
// label was measured.
struct FakeSizer final : welmo_layout::text_sizer::TextSizer {
  TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font, float, bool wrap, float max_width) override {
    ++calls;
    last_font = font;
    last_wrap = wrap;
    last_width = max_width;
    return {7.0f * static_cast<float>(text.size()), 10.0f, 8.0f, 2.0f, 7.0f, 1};
  }
  int calls = 0;
  welmo_layout::text_sizer::FontId last_font = 0;
  bool last_wrap = false;
  float last_width = 0.0f;
};

// What a frame start does for node building: the root node on the parent stack.
welmo_core::context::Context fresh() {
  welmo_core::context::Context c = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  c.create_node(1, welmo_core::context::WidgetKind::Root, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0, context::kInFlow);
  c.parent_stack.push_back(0);
  return c;
}

void add_prev(welmo_core::context::Context& c, welmo_core::id::WidgetId id, Box rect, std::uint8_t kind = 8, std::uint8_t mode = 1, std::uint16_t layer = 0,
              std::uint32_t parent = context::kNone) {
  welmo_core::context::NodeRect r;
  r.id = id;
  r.rect = rect;
  r.visible_rect = rect;
  r.viewport_box = rect;
  r.interaction = {0, kind, mode, 1};
  r.interactive = 1;
  r.focus_on_press = 1;
  r.layer = layer;
  r.parent = parent;
  r.floating = mode > 2 ? 1 : 0;
  c.prev_index.insert(id, static_cast<std::uint32_t>(c.prev_rects.size()));
  c.prev_rects.push_back(r);
}

TEST(ContextMake, ScaleRules) {
  struct Case {
    float in;
    float out;
  } cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 1.0f},
      {std::numeric_limits<float>::infinity(), 1.0f},
      {-std::numeric_limits<float>::infinity(), 1.0f},
      {0.1f, 0.25f},
      {-2.0f, 0.25f},
      {0.25f, 0.25f},
      {1.5f, 1.5f},
  };
  for (const auto& k : cases) {
    const welmo_core::context::Context c = welmo_core::context::Context::make(640, 480, k.in);
    EXPECT_EQ(c.scale, k.out) << k.in;
    EXPECT_EQ(c.input.scale, k.out) << k.in;
  }
  const welmo_core::context::Context c = welmo_core::context::Context::make(640, 480, 1.0f);
  EXPECT_EQ(c.viewport[0], 640.0f);
  EXPECT_EQ(c.viewport[1], 480.0f);
  EXPECT_FLOAT_EQ(c.last_dt, 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(c.chord_timeout, 1.2f);
  EXPECT_EQ(c.id_stack.scope_ids, std::vector<std::uint64_t>{0x517cc1b727220a95ULL});
  EXPECT_TRUE(c.nodes.empty());
  EXPECT_NEAR(c.pan_size.omega, 2.0 * 3.14159265 / 0.16, 1e-3);
  EXPECT_FLOAT_EQ(c.pan_arrow.zeta, 0.85f);
  EXPECT_EQ(c.pan_fade.settled, 1);
  EXPECT_EQ(c.layer_counter, 0);
  EXPECT_EQ(c.prev_index.stamp, 1u);
}

TEST(ContextMake, FirstFrameHasNoPreviousRectangles) {
  welmo_core::context::Context c = fresh();
  FakeSizer m;
  c.input.pointer_pos = {5, 5};
  c.input.pointer_valid = true;
  const welmo_core::context::Response r = c.add_leaf(std::nullopt, "OK", {LayoutStyle{}, 14.0f, 1, 0, 1, welmo_core::context::WidgetKind::Button}, m);
  EXPECT_FALSE(r.hovered);
  EXPECT_EQ(r.rect, (Box{}));
  EXPECT_EQ(r.layout_box, (Box{}));
}

TEST(ContextNodes, InteractionBytesFromStacksAndRequests) {
  struct Case {
    const char* name;
    int enabled;  // -1 = stack empty
    int inert;    // -1 = stack empty
    std::uint8_t disabled, interactive, focusable;
    std::uint8_t want_interactive, want_focusable, want_disabled;
  } cases[] = {
      {"plain", -1, -1, 0, 1, 1, 1, 1, 0},
      {"enabled 1", 1, -1, 0, 1, 1, 1, 1, 0},
      {"enabled 0 drops requests", 0, -1, 0, 1, 1, 0, 0, 1},
      {"disabled argument", 1, -1, 1, 1, 1, 0, 0, 1},
      {"inert", -1, 1, 0, 1, 1, 0, 0, 0},
      {"not requested", -1, -1, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& k : cases) {
    welmo_core::context::Context c = fresh();
    if (k.enabled >= 0) c.enabled_stack.push_back(static_cast<std::uint8_t>(k.enabled));
    if (k.inert >= 0) c.inert_stack.push_back(static_cast<std::uint8_t>(k.inert));
    const auto i = c.create_node(77, welmo_core::context::WidgetKind::Button, {}, LayoutStyle{}, 10, 10, TextMetrics{}, k.interactive,
                                 k.disabled, k.focusable, context::kInheritLayer);
    const welmo_core::context::Node& n = c.nodes[i];
    EXPECT_EQ(n.interactive, k.want_interactive) << k.name;
    EXPECT_EQ(n.focusable, k.want_focusable) << k.name;
    EXPECT_EQ(n.disabled, k.want_disabled) << k.name;
    EXPECT_EQ(c.focusable_ids.contains(77), k.want_focusable == 1) << k.name;
    EXPECT_EQ((n.flags & context::kFlagInert) != 0, k.inert == 1) << k.name;
    // A container made focusable after creation follows the same stacks.
    if (k.interactive == 0 || k.focusable == 0) continue;
    const auto j = c.create_node(78, welmo_core::context::WidgetKind::ScrollArea, {}, LayoutStyle{}, 10, 10,
                                 TextMetrics{}, 0, k.disabled, 0, context::kInheritLayer);
    c.set_focusable(j);
    const welmo_core::context::Node& m = c.nodes[j];
    EXPECT_EQ(m.interactive, k.want_interactive) << k.name << " (made focusable)";
    EXPECT_EQ(m.focusable, k.want_focusable) << k.name << " (made focusable)";
    EXPECT_EQ(c.focusable_ids.contains(78), k.want_focusable == 1) << k.name << " (made focusable)";
  }
}

TEST(ContextNodes, FlagsKindsAndStackTops) {
  struct Case {
    welmo_core::context::WidgetKind kind;
    bool drag;
    bool container;
  } cases[] = {
      {welmo_core::context::WidgetKind::Button, false, false},     {welmo_core::context::WidgetKind::IconButton, false, true},
      {welmo_core::context::WidgetKind::Divider, true, false},     {welmo_core::context::WidgetKind::NumericScrubber, true, false},
      {welmo_core::context::WidgetKind::Slider, true, false},      {welmo_core::context::WidgetKind::RangeSlider, true, false},
      {welmo_core::context::WidgetKind::ColorPicker, true, false}, {welmo_core::context::WidgetKind::Knob, true, false},
  };
  for (const auto& k : cases) {
    welmo_core::context::Context c = fresh();
    c.marker_stack.push_back(1);
    c.opacity_stack.push_back(0.5f);
    const auto i = c.create_node(5, k.kind, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0, context::kInheritLayer);
    const welmo_core::context::Node& n = c.nodes[i];
    EXPECT_EQ(n.drag_capture, k.drag ? 1 : 0);
    EXPECT_EQ((n.flags & context::kFlagContainer) != 0, k.container);
    EXPECT_EQ(n.flags & 0x26, 0x26);  // focus on press, follows layout, marked
    EXPECT_EQ(n.opacity, 0.5f);
    EXPECT_EQ(n.parent, 0u);
    EXPECT_EQ(n.style, context::kNone);
  }
}

// The scope stacks keep their tops beside them: after every kind of change
// (push, pop, clear, a whole list handed over, the frame's reset) a node
// must see what the top of a plain list would give it.
TEST(ContextNodes, ScopeTopsFollowEveryChangeOfTheirStacks) {
  welmo_core::context::Context c = fresh();
  std::vector<std::uint8_t> inert, enabled, readonly, marked;
  std::vector<float> opacity;
  const auto check = [&](const char* step) {
    const auto i = c.create_node(9, welmo_core::context::WidgetKind::Button, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 1, 0, 1,
                                 context::kInheritLayer);
    const welmo_core::context::Node& n = c.nodes[i];
    const bool want_inert = !inert.empty() && inert.back() != 0;
    const bool want_disabled = !enabled.empty() && enabled.back() == 0;
    EXPECT_EQ((n.flags & context::kFlagInert) != 0, want_inert) << step;
    EXPECT_EQ((n.flags & context::kFlagMarked) != 0, !marked.empty() && marked.back() != 0) << step;
    EXPECT_EQ(n.disabled, want_disabled ? 1 : 0) << step;
    EXPECT_EQ(n.interactive, want_inert || want_disabled ? 0 : 1) << step;
    EXPECT_EQ(n.opacity, opacity.empty() ? 1.0f : opacity.back()) << step;
    EXPECT_EQ(c.read_only(), !readonly.empty() && readonly.back() != 0) << step;
  };
  check("empty");
  c.inert_stack.push_back(1), inert.push_back(1);
  c.opacity_stack.push_back(0.25f), opacity.push_back(0.25f);
  check("pushed");
  c.inert_stack.push_back(0), inert.push_back(0);
  c.marker_stack.push_back(7), marked.push_back(7);  // any byte but 0 marks
  c.enabled_stack.push_back(0), enabled.push_back(0);
  c.readonly_stack.push_back(1), readonly.push_back(1);
  check("pushed over");
  c.inert_stack.pop_back(), inert.pop_back();
  c.enabled_stack.pop_back(), enabled.pop_back();
  check("popped to the one below");
  c.marker_stack.push_back(0), marked.push_back(0);
  check("unmarked over marked");
  c.marker_stack.pop_back(), marked.pop_back();
  c.push_opacity(0.5f), opacity.push_back(0.125f);
  check("opacity scope");
  c.pop_opacity(), opacity.pop_back();
  c.pop_opacity(), opacity.pop_back();
  c.pop_opacity();  // one too many: stays empty
  check("popped empty");
  enabled = {1, 0};
  c.enabled_stack = enabled;
  inert = {0, 3};
  c.inert_stack = inert;
  check("lists handed over");
  c.enabled_stack.clear(), enabled.clear();
  check("cleared");
  c.inert_stack.push_back(1), inert = {1};
  c.opacity_stack.push_back(0.5f), opacity = {0.5f};
  c.clear_scope_stacks();
  inert.clear(), enabled.clear(), readonly.clear(), opacity.clear(), marked.clear();
  check("frame reset");

  // The parent stack's top is the parent a node gets.
  const auto parent_of_next = [&] {
    return c.nodes[c.create_node(10, welmo_core::context::WidgetKind::Label, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0,
                                 0, context::kInheritLayer)]
        .parent;
  };
  EXPECT_EQ(parent_of_next(), 0u);
  const auto box = c.begin_container("box", welmo_core::context::WidgetKind::Column, LayoutStyle{}, context::kInheritLayer);
  EXPECT_EQ(parent_of_next(), box);
  c.parent_stack.push_back(box + 1);
  EXPECT_EQ(parent_of_next(), box + 1);
  c.parent_stack.resize(1);
  EXPECT_EQ(parent_of_next(), 0u);
  c.parent_stack.clear();
  EXPECT_EQ(parent_of_next(), context::kNone);
}

TEST(ContextNodes, IntrinsicSizeAndClipStyle) {
  welmo_core::context::Context c = fresh();
  c.clip_stack.push_back({1, 2, 3, 4});
  const auto i = c.create_node(5, welmo_core::context::WidgetKind::Label, {}, LayoutStyle{}, std::numeric_limits<float>::quiet_NaN(),
                               -3.0f, TextMetrics{}, 0, 0, 0, context::kInheritLayer);
  ASSERT_NE(c.nodes[i].style, context::kNone);
  const auto& s = c.node_styles[c.nodes[i].style];
  EXPECT_EQ(s.custom_clip, 1u);
  EXPECT_EQ(s.clip_rect, (Box{1, 2, 3, 4}));
  EXPECT_EQ(s.font_size, 14.0f);
  EXPECT_EQ(s.mode_bytes[0], 2);
  EXPECT_EQ(c.clips_used, 1);
  EXPECT_EQ(c.layout.node_count(), c.nodes.size());
  // Sizes that are not finite and positive reach the layout as 0; finite
  // positive ones as given.
  EXPECT_EQ(c.layout.intrinsic_size[i], (welmo_layout::units::Size{0.0f, 0.0f}));
  const auto j = c.create_node(6, welmo_core::context::WidgetKind::Label, {}, LayoutStyle{},
                               std::numeric_limits<float>::infinity(), 7.5f, TextMetrics{}, 0, 0, 0,
                               context::kInheritLayer);
  EXPECT_EQ(c.layout.intrinsic_size[j], (welmo_layout::units::Size{0.0f, 7.5f}));
}

TEST(ContextNodes, LayerModes) {
  welmo_core::context::Context c = fresh();
  const auto win = c.create_node(10, welmo_core::context::WidgetKind::Panel, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0,
                                 context::kWindowLayer);
  EXPECT_EQ(c.nodes[win].layer, 1);
  EXPECT_EQ(c.nodes[win].layer_mode, context::kWindowLayer);
  EXPECT_EQ(c.nodes[win].floating, 0);
  EXPECT_EQ(c.layers_used, 1);
  c.parent_stack.push_back(win);
  const auto child = c.create_node(11, welmo_core::context::WidgetKind::Label, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0,
                                   context::kInheritLayer);
  EXPECT_EQ(c.nodes[child].layer, 1);
  EXPECT_EQ(c.nodes[child].layer_mode, context::kWindowLayer);
  LayoutStyle floating;
  floating.overlay = 1;
  const auto pop = c.create_node(12, welmo_core::context::WidgetKind::Popover, {}, floating, 0, 0, TextMetrics{}, 0, 0, 0,
                                 context::kInheritLayer);
  EXPECT_EQ(c.nodes[pop].layer, 2);
  EXPECT_EQ(c.nodes[pop].layer_mode, context::kPopupLayer);
  EXPECT_EQ(c.nodes[pop].floating, 1);
  // In-flow mode only looks a layer up: an unknown id gets none.
  const auto flow = c.create_node(13, welmo_core::context::WidgetKind::Label, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0,
                                  context::kInFlow);
  EXPECT_EQ(c.nodes[flow].layer, 0);
  EXPECT_EQ(c.layers.size(), 2u);
}

TEST(ContextNodes, IdsOfContainersAndLeaves) {
  FakeSizer m;
  std::vector<welmo_core::id::WidgetId> first, second;
  for (auto* out : {&first, &second}) {
    welmo_core::context::Context c = fresh();
    c.begin_container("panel", welmo_core::context::WidgetKind::Column, LayoutStyle{}, context::kInheritLayer);
    out->push_back(c.add_leaf(std::nullopt, "", welmo_core::context::LeafOptions{}, m).id);
    out->push_back(c.add_leaf(std::nullopt, "", welmo_core::context::LeafOptions{}, m).id);
    out->push_back(c.add_leaf(std::string_view("save"), "Save file", welmo_core::context::LeafOptions{}, m).id);
    c.end_container();
    EXPECT_EQ(c.parent_stack.size(), 1u);
    EXPECT_EQ(c.id_stack.scope_ids.size(), 1u);
  }
  EXPECT_NE(first[0], first[1]);
  EXPECT_EQ(first, second);
  welmo_core::context::Context c = fresh();
  c.begin_container("panel", welmo_core::context::WidgetKind::Column, LayoutStyle{}, context::kInheritLayer);
  EXPECT_EQ(c.add_leaf(std::nullopt, "save", welmo_core::context::LeafOptions{}, m).id, first[2]);
}

TEST(ContextNodes, EndContainerAtRootChangesNothing) {
  welmo_core::context::Context c = fresh();
  c.end_container();
  c.end_container();
  EXPECT_EQ(c.parent_stack, std::vector<std::uint32_t>{0});
  EXPECT_EQ(c.id_stack.scope_ids.size(), 1u);
  const auto i = c.begin_container("", welmo_core::context::WidgetKind::Row, LayoutStyle{}, context::kInheritLayer);
  EXPECT_NE(c.nodes[i].flags & context::kFlagContainer, 0);
  EXPECT_TRUE(c.nodes[i].text.empty());
  EXPECT_EQ(c.parent_stack.back(), i);
}

TEST(ContextNodes, LeafFontSizeStyleRecordAndEmptyLabel) {
  struct Case {
    float size;
    bool style;
  } cases[] = {{14.0f, false}, {14.00005f, false}, {15.0f, true}};
  for (const auto& k : cases) {
    welmo_core::context::Context c = fresh();
    FakeSizer m;
    welmo_core::context::LeafOptions o;
    o.font_size = k.size;
    c.add_leaf(std::nullopt, "x", o, m);
    EXPECT_EQ(c.nodes.back().style != context::kNone, k.style) << k.size;
    if (k.style) {
      EXPECT_EQ(c.node_styles[c.nodes.back().style].font_size, k.size);
    }
  }
  welmo_core::context::Context c = fresh();
  FakeSizer m;
  const auto used = c.arenas.arena().used_bytes();
  c.add_leaf(std::nullopt, "", welmo_core::context::LeafOptions{}, m);
  EXPECT_EQ(m.calls, 0);
  EXPECT_TRUE(c.nodes.back().text.empty());
  EXPECT_EQ(c.nodes.back().text_metrics, TextMetrics{});
  EXPECT_EQ(c.arenas.arena().used_bytes(), used);
}

TEST(ContextNodes, LeafWrapWidth) {
  welmo_core::context::Context c = fresh();
  FakeSizer m;
  welmo_core::context::LeafOptions o;
  o.style.text_wrap = welmo_layout::style::TextWrap::Wrap;
  o.style.width = welmo_layout::style::SizeSpec::px(100);
  o.style.padding.left = 10;
  o.style.padding.right = 5;
  c.add_leaf(std::nullopt, "wrap me", o, m);
  EXPECT_TRUE(m.last_wrap);
  EXPECT_EQ(m.last_width, 85.0f);
  o.style.width = welmo_layout::style::SizeSpec::px(4);
  c.add_leaf(std::nullopt, "narrow", o, m);
  EXPECT_EQ(m.last_width, 8.0f);
  o.style.text_wrap = welmo_layout::style::TextWrap::None;
  c.add_leaf(std::nullopt, "flat", o, m);
  EXPECT_FALSE(m.last_wrap);
  EXPECT_EQ(c.layout.node_count(), c.nodes.size());
}

TEST(ContextNodes, TextStyleRemeasuresOnlyCurrentArena) {
  welmo_core::context::Context c = fresh();
  FakeSizer m;
  c.add_leaf(std::nullopt, "label", welmo_core::context::LeafOptions{}, m);
  const auto node = static_cast<std::uint32_t>(c.nodes.size() - 1);
  c.set_node_text_style(node, 600, 20.0f, 0.0f, 0, m);
  EXPECT_EQ(m.calls, 2);
  // Measured in the face it is drawn with: an added font's id is its own
  // face; a monospaced label takes the monospaced face, a medium one the
  // semibold face.
  EXPECT_EQ(m.last_font, 600);
  c.set_node_text_style(node, 2, 20.0f, 0.0f, 1, m);
  EXPECT_EQ(m.last_font, 1);
  EXPECT_EQ(m.calls, 3);
  c.set_node_text_style(node, 1, 20.0f, 0.0f, 0, m);
  EXPECT_EQ(m.last_font, 2);
  EXPECT_EQ(c.nodes[node].font_weight, 1);
  c.set_node_text_style(node, 600, 20.0f, 0.0f, 0, m);
  EXPECT_EQ(c.nodes[node].font_weight, 600);
  ASSERT_NE(c.nodes[node].style, context::kNone);
  EXPECT_EQ(c.node_styles[c.nodes[node].style].font_size, 20.0f);
  // Last frame's arena: the span no longer resolves, nothing is measured.
  c.arenas.flip();
  c.set_node_text_style(node, 400, 20.0f, 0.0f, 0, m);
  EXPECT_EQ(m.calls, 5);
  c.set_node_text_style(999, 400, 20.0f, 0.0f, 0, m);  // out of range: nothing
}

TEST(ContextNodes, TextStyleWrapWidthFromAncestors) {
  using welmo_layout::style::SizeSpec;
  struct Case {
    const char* name;
    std::optional<float> parent_width;
    SizeSpec width;
    float max_width;
    bool wraps;
    float want;
  } cases[] = {
      {"fill", 300.0f, SizeSpec::fill(), INFINITY, true, 270.0f},
      {"percent", 300.0f, SizeSpec::percent(50), INFINITY, true, 130.0f},
      {"points", 300.0f, SizeSpec::px(60), INFINITY, true, 50.0f},
      {"points capped", 300.0f, SizeSpec::px(60), 40.0f, true, 40.0f},
      {"auto with max", 300.0f, SizeSpec::automatic(), 90.0f, true, 90.0f},
      {"auto", 300.0f, SizeSpec::automatic(), INFINITY, false, 0.0f},
      {"fill, viewport", std::nullopt, SizeSpec::fill(), INFINITY, true, 770.0f},
  };
  for (const auto& k : cases) {
    welmo_core::context::Context c = fresh();
    FakeSizer m;
    LayoutStyle parent;
    parent.padding.left = parent.padding.right = 10.0f;
    if (k.parent_width) parent.width = SizeSpec::px(*k.parent_width);
    c.begin_container("p", welmo_core::context::WidgetKind::Column, parent, context::kInheritLayer);
    welmo_core::context::LeafOptions o;
    o.style.text_wrap = welmo_layout::style::TextWrap::Wrap;
    o.style.width = k.width;
    o.style.max_width = k.max_width;
    o.style.padding.left = o.style.padding.right = 5.0f;
    c.add_leaf(std::nullopt, "some words", o, m);
    c.set_node_text_style(static_cast<std::uint32_t>(c.nodes.size() - 1), 0, 14.0f, 0.0f, 0, m);
    EXPECT_EQ(m.last_wrap, k.wraps) << k.name;
    if (k.wraps) {
      EXPECT_FLOAT_EQ(m.last_width, k.want) << k.name;
    }
  }
}

// add_leaf responses from the previous frame's rectangle and the frame's input.
TEST(ContextResponse, FlagsTable) {
  using keys::Key;
  using keys::Modifiers;
  constexpr welmo_core::id::WidgetId kOther = 999;
  struct Case {
    const char* name;
    bool hovered, active, focused, primary_released;
    std::uint8_t click_count;
    int key_kind;  // -1 none
    std::uint32_t key_code;
    bool ctrl, consumed, pad_activate, disabled;
    bool want_clicked, want_double, want_pressed;
  } cases[] = {
      {"click", true, true, false, true, 1, -1, 0, false, false, false, false, true, false, false},
      {"held", true, true, false, false, 1, -1, 0, false, false, false, false, false, false, false},
      {"released elsewhere", false, true, false, true, 1, -1, 0, false, false, false, false, false, false, false},
      {"press began elsewhere", true, false, false, true, 1, -1, 0, false, false, false, false, false, false, false},
      {"double", true, true, false, true, 2, -1, 0, false, false, false, false, true, true, false},
      {"triple", true, true, false, true, 3, -1, 0, false, false, false, false, true, true, false},
      {"enter", false, false, true, false, 1, keys::kEnter, 0, false, false, false, false, true, false, false},
      {"space", false, false, true, false, 1, keys::kSpace, 0, false, false, false, false, true, false, false},
      {"kind 19", false, false, true, false, 1, 19, 0, false, false, false, false, true, false, false},
      {"numpad enter", false, false, true, false, 1, keys::kKeyCode, keys::kNumpadEnter, false, false, false, false,
       true, false, false},
      {"numpad 1", false, false, true, false, 1, keys::kKeyCode, keys::kNumpad0 + 1, false, false, false, false,
       false, false, false},
      {"ctrl enter", false, false, true, false, 1, keys::kEnter, 0, true, false, false, false, false, false, false},
      {"consumed enter", false, false, true, false, 1, keys::kEnter, 0, false, true, false, false, false, false,
       false},
      {"enter unfocused", false, false, false, false, 1, keys::kEnter, 0, false, false, false, false, false, false,
       false},
      {"gamepad", false, false, true, false, 1, -1, 0, false, false, true, false, true, false, false},
      {"disabled click", true, true, true, true, 1, keys::kEnter, 0, false, false, false, true, false, false, false},
  };
  for (const auto& k : cases) {
    welmo_core::context::Context c = fresh();
    FakeSizer m;
    const welmo_core::id::WidgetId id = c.id_stack.labelled_id("Go");
    add_prev(c, id, {10, 20, 30, 40});
    welmo_core::input::Input& in = c.input;
    in.hovered = k.hovered ? id : kOther;
    in.active = k.active ? id : kOther;
    in.focused = k.focused ? id : 0;
    in.button_down[0] = !k.primary_released && k.active;
    in.button_released[0] = k.primary_released;
    in.click_count = k.click_count;
    in.activate = k.pad_activate;
    if (k.key_kind >= 0) {
      welmo_core::keys::Modifiers mods;
      mods.ctrl = k.ctrl ? 1 : 0;
      in.push_key(welmo_core::keys::Key{static_cast<std::uint8_t>(k.key_kind), 0, k.key_code}, mods, false, 0);
      if (k.consumed) in.consume_key(0);
    }
    welmo_core::context::LeafOptions o{LayoutStyle{}, 14.0f, 1, static_cast<std::uint8_t>(k.disabled ? 1 : 0), 1, welmo_core::context::WidgetKind::Button};
    const welmo_core::context::Response r = c.add_leaf(std::nullopt, "Go", o, m);
    EXPECT_EQ(r.rect, (Box{10, 20, 30, 40})) << k.name;
    EXPECT_EQ(r.clicked, k.want_clicked) << k.name;
    EXPECT_EQ(r.activated, k.want_clicked) << k.name;
    EXPECT_EQ(r.double_clicked, k.want_double) << k.name;
    EXPECT_EQ(r.pressed, k.want_pressed || (!k.disabled && k.active && !k.primary_released)) << k.name;
    if (k.disabled) {
      EXPECT_FALSE(r.hovered || r.has_focus || r.pressed) << k.name;
    } else {
      EXPECT_EQ(r.hovered, k.hovered) << k.name;
      EXPECT_EQ(r.has_focus, k.focused) << k.name;
    }
  }
}

TEST(ContextResponse, EdgeFlags) {
  welmo_core::context::Context c = fresh();
  const welmo_core::id::WidgetId id = 42;
  add_prev(c, id, {0, 0, 10, 10});
  welmo_core::input::Input& in = c.input;
  in.hovered = id;
  in.focused = id;
  in.active = id;
  in.button_down[1] = true;
  in.drag_delta = {3, 0};
  welmo_core::context::Response r = c.interact(id, 0, true, false);
  EXPECT_TRUE(r.hover_entered);
  EXPECT_TRUE(r.focus_gained);
  EXPECT_TRUE(r.drag_started);
  EXPECT_TRUE(r.secondary_pressed);
  EXPECT_EQ(r.drag_delta, (std::array<float, 2>{3, 0}));
  // Next frame: the same state is no longer an edge.
  in.prev_hovered = in.prev_focused = in.prev_active = id;
  r = c.interact(id, 0, true, false);
  EXPECT_FALSE(r.hover_entered || r.focus_gained || r.drag_started);
  // Release away from the widget.
  in.hovered = 0;
  in.focused = 0;
  in.active = 0;
  in.button_down[1] = false;
  in.button_released[1] = true;
  r = c.interact(id, 0, true, false);
  EXPECT_TRUE(r.hover_left);
  EXPECT_TRUE(r.focus_lost);
  EXPECT_TRUE(r.drag_released);
  EXPECT_FALSE(r.secondary_clicked);
  EXPECT_EQ(r.drag_delta, (std::array<float, 2>{0, 0}));
  // Secondary click over the widget, unless a pan drag is in progress.
  in.hovered = id;
  EXPECT_TRUE(c.interact(id, 0, true, false).secondary_clicked);
  in.pan_dragging = true;
  EXPECT_FALSE(c.interact(id, 0, true, false).secondary_clicked);
}

// The names of a response's set flags, in declaration order.
std::string set_flags(const welmo_core::context::Response& r) {
  const std::pair<bool, const char*> flags[] = {
      {r.hovered, "hovered "},         {r.pressed, "pressed "},
      {r.clicked, "clicked "},         {r.double_clicked, "double_clicked "},
      {r.secondary_clicked, "secondary_clicked "}, {r.middle_clicked, "middle_clicked "},
      {r.has_focus, "has_focus "},     {r.activated, "activated "},
      {r.hover_entered, "hover_entered "}, {r.hover_left, "hover_left "},
      {r.focus_gained, "focus_gained "}, {r.focus_lost, "focus_lost "},
      {r.drag_started, "drag_started "}, {r.drag_released, "drag_released "},
      {r.secondary_pressed, "secondary_pressed "}, {r.middle_pressed, "middle_pressed "}};
  std::string out;
  for (const auto& [set, name] : flags) {
    if (set) out += name;
  }
  return out;
}

// Each input id naming the widget on its own gives its answers, and a
// widget none of them names gives none, whatever the buttons do.
TEST(ContextResponse, EachInputIdAloneGivesItsOwnAnswers) {
  using welmo_core::input::Input;
  const welmo_core::id::WidgetId id = 42;
  struct Case {
    welmo_core::id::WidgetId Input::*names;  // nullptr: none names it
    const char* want;
  };
  const Case cases[] = {
      {nullptr, ""},
      {&Input::hovered, "hovered secondary_clicked middle_clicked hover_entered "},
      {&Input::active, "pressed drag_started secondary_pressed "},
      {&Input::focused, "has_focus focus_gained "},
      {&Input::prev_hovered, "hover_left "},
      {&Input::prev_active, "drag_released "},
      {&Input::prev_focused, "focus_lost "},
  };
  for (const Case& k : cases) {
    welmo_core::context::Context c = fresh();
    add_prev(c, id, {0, 0, 10, 10});
    Input& in = c.input;
    in.hovered = in.active = in.focused = in.prev_hovered = in.prev_active = in.prev_focused = 7;
    if (k.names != nullptr) in.*k.names = id;
    in.button_down[0] = in.button_down[1] = true;
    in.button_released[1] = in.button_released[2] = true;
    in.drag_delta = {3, 0};
    const welmo_core::context::Response r = c.interact(id, 0, true, false);
    EXPECT_EQ(set_flags(r), k.want) << (k.want[0] != '\0' ? k.want : "none");
    EXPECT_EQ(r.rect, (Box{0, 0, 10, 10}));
    EXPECT_EQ(r.drag_delta, (k.names == &Input::active ? std::array<float, 2>{3, 0} : std::array<float, 2>{0, 0}));
  }
}

TEST(ContextResponse, EnabledStackZeroDisablesHoveredLeaf) {
  welmo_core::context::Context c = fresh();
  FakeSizer m;
  const welmo_core::id::WidgetId id = c.id_stack.labelled_id("Off");
  add_prev(c, id, {0, 0, 10, 10});
  c.input.hovered = c.input.active = id;
  c.input.button_released[0] = true;
  c.enabled_stack.push_back(0);
  const welmo_core::context::Response r = c.add_leaf(std::nullopt, "Off", {LayoutStyle{}, 14.0f, 1, 0, 1, welmo_core::context::WidgetKind::Button}, m);
  EXPECT_FALSE(r.hovered || r.clicked);
  EXPECT_EQ(r.rect, (Box{0, 0, 10, 10}));
  EXPECT_EQ(r.id, id);
}

TEST(ContextResponse, TvFocusHighlight) {
  welmo_core::context::Context c = fresh();
  FakeSizer m;
  c.form_factor = 3;
  c.input.focused = c.id_stack.labelled_id("Tv");
  c.add_leaf(std::nullopt, "Tv", {LayoutStyle{}, 14.0f, 1, 0, 1, welmo_core::context::WidgetKind::Button}, m);
  EXPECT_EQ(c.nodes.back().paint_flags & context::kTvFocusHighlight, context::kTvFocusHighlight);
  EXPECT_EQ(c.focused_node, static_cast<std::uint32_t>(c.nodes.size() - 1));
}

TEST(ContextResponse, HotAndFocusWithin) {
  welmo_core::context::Context c = fresh();
  add_prev(c, 100, {0, 0, 50, 50}, 1, 1, 0);            // base panel
  add_prev(c, 101, {0, 0, 10, 10}, 8, 1, 0, 0);         // its button
  add_prev(c, 200, {0, 0, 50, 50}, 28, 3, 4);           // popover above
  c.input.hovered = 200;
  EXPECT_TRUE(c.is_hot(100));
  EXPECT_FALSE(c.is_hot(200));  // a widget does not cover itself
  c.input.hovered = 101;
  EXPECT_FALSE(c.is_hot(100));  // same layer
  c.input.focused = 0;
  EXPECT_TRUE(c.focus_within(555));
  c.input.focused = 101;
  EXPECT_TRUE(c.focus_within(100));
  EXPECT_FALSE(c.focus_within(101));
  EXPECT_FALSE(c.focus_within(200));
}

welmo_math::draw_cmd::DrawCmd cmd(float x) {
  welmo_math::draw_cmd::DrawCmd d{};
  d.bounds[0] = x;
  d.colour = 0xFF0000FFu;
  return d;
}

TEST(ContextPaint, RangesAndHashes) {
  welmo_core::context::Context c = fresh();
  const auto a = c.create_node(1, welmo_core::context::WidgetKind::Canvas2D, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0, 6);
  const auto b = c.create_node(2, welmo_core::context::WidgetKind::Canvas2D, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0, 6);
  c.paint(a, {});
  EXPECT_EQ(c.nodes[a].content_hash, 0u);
  const welmo_math::draw_cmd::DrawCmd one[] = {cmd(1)};
  const welmo_math::draw_cmd::DrawCmd two[] = {cmd(2), cmd(3)};
  c.paint(a, one);
  const auto h1 = c.nodes[a].content_hash;
  EXPECT_NE(h1, 0u);
  c.paint(a, two);  // adjacent: extends
  EXPECT_EQ(c.nodes[a].recorded_start, 0u);
  EXPECT_EQ(c.nodes[a].recorded_end, 3u);
  EXPECT_TRUE(c.extra_ranges.empty());
  EXPECT_NE(c.nodes[a].content_hash, h1);
  c.paint(b, one);
  EXPECT_EQ(c.nodes[b].content_hash, h1);  // same commands, same hash
  c.paint(a, one);  // not adjacent any more
  EXPECT_NE(c.nodes[a].flags & context::kFlagExtraRanges, 0);
  ASSERT_EQ(c.extra_ranges.size(), 1u);
  EXPECT_EQ(c.extra_ranges[0].node, a);
  EXPECT_EQ(c.extra_ranges[0].start, 4u);
  EXPECT_EQ(c.extra_ranges[0].end, 5u);
  c.paint(1000, one);  // unknown node: recorded, attributed to nobody
  EXPECT_EQ(c.recorded_cmds.size(), 6u);
  // A different command gives a different hash.
  welmo_core::context::Context d = fresh();
  const auto n = d.create_node(1, welmo_core::context::WidgetKind::Canvas2D, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0, 6);
  const welmo_math::draw_cmd::DrawCmd other[] = {cmd(9)};
  d.paint(n, other);
  EXPECT_NE(d.nodes[n].content_hash, h1);
}

TEST(ContextLayers, BringToFrontAndLookup) {
  welmo_core::context::Context c = fresh();
  EXPECT_EQ(c.layer_of(7, false), 0);
  EXPECT_TRUE(c.layers.empty());
  EXPECT_EQ(c.layer_of(7, true), 1);
  EXPECT_EQ(c.layer_of(8, true), 2);
  c.bring_to_front(7);
  EXPECT_EQ(c.layer_of(7, false), 3);
  c.bring_to_front(7);  // already in front
  EXPECT_EQ(c.layer_counter, 3);
  c.bring_to_front(0);
  EXPECT_EQ(c.layer_counter, 3);
  EXPECT_EQ(c.front_id, 7u);
}

TEST(ContextLayers, RenumberingBeforeOverflow) {
  welmo_core::context::Context c = fresh();
  // Three of the ids were shown last frame; only they survive renumbering.
  const welmo_core::id::WidgetId survivors[] = {40000, 100, 65000};
  for (welmo_core::id::WidgetId id : survivors) add_prev(c, id, {0, 0, 1, 1});
  for (welmo_core::id::WidgetId id = 1; id <= 65535; ++id) c.bring_to_front(id);
  EXPECT_EQ(c.layer_counter, 65535);
  EXPECT_EQ(c.layers.size(), 65535u);
  c.bring_to_front(70000);
  ASSERT_EQ(c.layers.size(), 4u);
  // Order by old layer number: 100, 40000, 65000.
  EXPECT_EQ(c.layer_of(100, false), 1);
  EXPECT_EQ(c.layer_of(40000, false), 2);
  EXPECT_EQ(c.layer_of(65000, false), 3);
  EXPECT_EQ(c.layer_of(70000, false), 4);
  EXPECT_EQ(c.layer_counter, 4);
  EXPECT_EQ(c.layer_of(5, false), 0);
}

TEST(ContextLayers, PruneMovesFrontToLastRemaining) {
  welmo_core::context::Context c = fresh();
  c.bring_to_front(1);
  c.bring_to_front(2);
  c.bring_to_front(3);
  add_prev(c, 1, {0, 0, 1, 1});
  add_prev(c, 2, {0, 0, 1, 1});
  EXPECT_EQ(c.prune_layers(), 1u);
  EXPECT_EQ(c.front_id, 2u);
  EXPECT_EQ(c.layer_counter, 2);
  c.bring_to_front(2);
  EXPECT_EQ(c.layer_counter, 2);
  EXPECT_EQ(c.prune_layers(), 0u);
}

TEST(ContextLayers, FindModalLayer) {
  welmo_core::context::Context c = fresh();
  EXPECT_EQ(c.find_modal_layer().kind, context::kNoKind);
  add_prev(c, 1, {0, 0, 100, 100}, 27, 3, 5);   // modal
  add_prev(c, 2, {0, 0, 100, 100}, 27, 3, 5);   // same layer, later
  add_prev(c, 3, {0, 0, 0, 100}, 27, 3, 9);     // no width
  add_prev(c, 4, {0, 0, 100, 100}, 28, 3, 9);   // popover: not modal
  add_prev(c, 5, {0, 0, 100, 100}, 27, 1, 9);   // not floating
  ModalLayer m = c.find_modal_layer();
  EXPECT_EQ(m.id, 2u);
  EXPECT_EQ(m.record, 1u);
  EXPECT_EQ(m.kind, 27);
  add_prev(c, 6, {0, 0, 100, 100}, 35, 3, 6);   // drawer above
  EXPECT_EQ(c.find_modal_layer().id, 6u);
  c.prev_rects[5].inert = 1;
  EXPECT_EQ(c.find_modal_layer().id, 2u);
}

TEST(ContextLayers, TopWindowQueries) {
  welmo_core::context::Context c = fresh();
  constexpr std::uint8_t kPanel = 1;
  EXPECT_EQ(c.top_window_layer(), 0);
  EXPECT_TRUE(c.is_top_window_at(10, 50, 50)) << "no window anywhere";
  c.frame_counter += 1;
  add_prev(c, 10, {0, 0, 200, 200}, kPanel, 2, 4);
  add_prev(c, 11, {20, 20, 50, 50}, kPanel, 2, 4, 0);  // a panel inside window 10
  add_prev(c, 20, {100, 100, 200, 200}, kPanel, 2, 4);  // same number, later record
  add_prev(c, 30, {0, 0, 50, 50}, 8, 2, 9);             // not a Panel: no window root
  add_prev(c, 40, {500, 500, 10, 10}, kPanel, 2, 2);
  EXPECT_EQ(c.top_window_layer(), 9) << "any node on the window layer counts";
  EXPECT_TRUE(c.is_top_window_at(10, 30, 30)) << "its own panel does not hide it";
  EXPECT_TRUE(c.is_top_window_at(10, 700, 10)) << "outside every window";
  EXPECT_FALSE(c.is_top_window_at(10, 150, 150));
  // Answers hold for the frame and the point: a later change of the table
  // is not seen.
  c.prev_rects[2].layer = 1;
  EXPECT_TRUE(c.is_top_window_at(20, 150, 150));
  EXPECT_EQ(c.top_window_layer(), 9);
  c.frame_counter += 1;
  EXPECT_TRUE(c.is_top_window_at(10, 150, 150));
}

TEST(ContextFocusOrder, BaseLayerBeforePopupAndModalScope) {
  welmo_core::context::Context c = fresh();
  add_prev(c, 10, {0, 0, 200, 200}, 27, 3, 2);        // 0: modal card (not focusable itself)
  c.prev_rects[0].interaction[3] = 0;
  add_prev(c, 11, {0, 0, 10, 10}, 8, 3, 2, 0);        // 1: button in the modal
  add_prev(c, 20, {0, 0, 10, 10}, 8, 1, 0);           // 2: base button
  add_prev(c, 21, {0, 0, 10, 10}, 8, 1, 0);           // 3: base button, disabled
  c.prev_rects[3].disabled = 1;
  add_prev(c, 12, {0, 0, 10, 10}, 8, 3, 2, 1);        // 4: nested in the modal
  std::vector<welmo_core::id::WidgetId> ids;
  for (const auto& e : c.focus_order(welmo_core::context::FocusScope::All)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<welmo_core::id::WidgetId>{20, 11, 12}));
  ids.clear();
  for (const auto& e : c.focus_order(welmo_core::context::FocusScope::TopModal)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<welmo_core::id::WidgetId>{11, 12}));
  // A popover opened from the modal's button lies above it: the overlay
  // scope lists only what is inside the popover.
  add_prev(c, 30, {0, 0, 50, 50}, 28, 3, 3, 1);      // 5: popover
  c.prev_rects[5].interaction[3] = 0;
  add_prev(c, 31, {0, 0, 10, 10}, 8, 3, 3, 5);       // 6: its item
  ids.clear();
  for (const auto& e : c.focus_order(welmo_core::context::FocusScope::TopOverlay)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<welmo_core::id::WidgetId>{31}));
  ids.clear();
  for (const auto& e : c.focus_order(welmo_core::context::FocusScope::All)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<welmo_core::id::WidgetId>{20, 11, 12, 31}));
  // A focus group is one stop.
  context::FocusGroup g;
  g.members = {11, 12};
  g.first_member = 11;
  g.last_focused = 12;
  c.prev_focus_groups.push_back(g);
  ids.clear();
  // The popover opened from inside the modal counts as inside it.
  for (const auto& e : c.focus_order(welmo_core::context::FocusScope::TopModal)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<welmo_core::id::WidgetId>{12, 31}));
}

// The same estimate as a sizer that says its measures depend on the
// arguments alone (so a frame may keep them) and as one that does not.
struct WidthPerCharSizer final : welmo_layout::text_sizer::TextSizer {
  explicit WidthPerCharSizer(bool pure) : pure(pure) {}
  TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId, float size, bool wrap, float max_width) override {
    ++calls;
    const float w = 0.5f * size * static_cast<float>(text.size());
    const float lines = wrap && max_width > 0.0f ? std::ceil(w / max_width) : 1.0f;
    return {wrap ? std::min(w, max_width) : w, lines * size, 0.8f * size, 0.2f * size, 0.7f * size,
            static_cast<std::uint32_t>(lines)};
  }
  [[nodiscard]] bool pure_measures() const noexcept override { return pure; }
  bool pure;
  int calls = 0;
};

struct MemoLeaf {
  std::string scope;  // the container's label
  std::optional<std::string> id;
  std::string text;
  float font_size = 14.0f;
  float wrap_px = 0.0f;  // a fixed width with wrapping text when set
};

// Labels kept from the frame before must give exactly what measuring and
// hashing anew gives: ids, metrics, damage items and boxes, frame after
// frame, while the pure sizer is asked only for what changed.
TEST(ContextLeafMemo, KeptLabelsGiveWhatMeasuringAnewGives) {
  const std::vector<MemoLeaf> base{{"files", std::nullopt, "Open"},
                                   {"files", std::nullopt, "Save"},
                                   {"files", std::nullopt, "Close"},
                                   {"files", std::string("k1"), "Rename"},
                                   {"files", std::string("Delete"), "Delete"},
                                   {"edit", std::nullopt, "Open"}};
  struct Step {
    const char* what;
    std::vector<MemoLeaf> leaves;
    int pure_calls;  // -1: not fixed
    std::uint64_t frame = 0;  // when set, both contexts' frame counter before the frame
  };
  std::vector<Step> steps;
  steps.push_back({"first frame", base, 6});
  steps.push_back({"steady", base, 0});
  auto changed = base;
  changed[1].text = "Save as";
  steps.push_back({"one label changed", changed, 1});
  changed[0].font_size = 18.0f;
  steps.push_back({"one font size changed", changed, 1});
  changed[2].wrap_px = 30.0f;
  steps.push_back({"one wrap width set", changed, 1});
  steps.push_back({"steady again", changed, 0});
  changed[2].wrap_px = 31.0f;
  steps.push_back({"wrap width changed", changed, 1});
  for (auto& l : changed) {
    if (l.scope == "files") l.scope = "docs";
  }
  steps.push_back({"ids from another scope", changed, 0});
  changed[3].id = std::string("k2");
  changed[4].id = std::string("Remove");
  steps.push_back({"explicit ids changed", changed, 0});
  changed[5].scope = "docs";
  // The second panel is gone, so that leaf sits one slot earlier: measured again.
  steps.push_back({"same label twice in one scope", changed, 1});
  changed.insert(changed.begin(), MemoLeaf{"docs", std::nullopt, "New"});
  steps.push_back({"inserted at the front", changed, -1});
  changed.erase(changed.begin(), changed.begin() + 3);
  steps.push_back({"removed from the front", changed, -1});
  steps.push_back({"steady at the end", changed, 0});
  // An empty label in a slot whose label was steady, kept empty, then given
  // its label back: empty text and the counter's id, then the label's own.
  const std::string emptied = changed[0].text;
  changed[0].text = "";
  steps.push_back({"a steady label emptied", changed, -1});
  steps.push_back({"an empty label kept", changed, -1});
  changed[0].text = emptied;
  steps.push_back({"the label back", changed, -1});
  steps.push_back({"steady with the label back", changed, 0});
  // The memo keeps the low half of the frame counter: the frame that
  // writes 0 there, then the one whose low half is 0 (where leaves with
  // other ids than their labels may be measured again).
  steps.push_back({"frame counter's low half about to wrap", changed, -1, 0xFFFFFFFFu});
  steps.push_back({"steady as the low half wraps", changed, -1});
  steps.push_back({"steady past the wrap", changed, 0});

  welmo_core::context::Context kept = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  welmo_core::context::Context fresh_ctx = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  WidthPerCharSizer pure(true);
  WidthPerCharSizer plain(false);
  auto build = [](welmo_core::context::Context& c, const std::vector<MemoLeaf>& leaves, WidthPerCharSizer& m) {
    c.begin_frame({}, 1.0f / 60.0f);
    const std::string* open = nullptr;
    for (const MemoLeaf& l : leaves) {
      if (open == nullptr || *open != l.scope) {
        if (open != nullptr) c.end_container();
        LayoutStyle panel;
        panel.mode = welmo_layout::style::LayoutMode::Column;
        c.begin_container(l.scope, welmo_core::context::WidgetKind::Panel, panel, context::kInheritLayer);
        open = &l.scope;
      }
      welmo_core::context::LeafOptions o;
      o.font_size = l.font_size;
      if (l.wrap_px > 0.0f) {
        o.style.width = welmo_layout::style::SizeSpec::px(l.wrap_px);
        o.style.text_wrap = welmo_layout::style::TextWrap::Wrap;
      }
      // A copy, so an explicit id equal to the label is not the same pointer.
      const std::optional<std::string> id = l.id;
      c.add_leaf(id ? std::optional<std::string_view>(*id) : std::nullopt, l.text, o, m);
    }
    if (open != nullptr) c.end_container();
    c.end_frame(nullptr);
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.frame != 0) {
      kept.frame_counter = step.frame;
      fresh_ctx.frame_counter = step.frame;
    }
    pure.calls = 0;
    plain.calls = 0;
    build(kept, step.leaves, pure);
    build(fresh_ctx, step.leaves, plain);
    if (step.pure_calls >= 0) {
      EXPECT_EQ(pure.calls, step.pure_calls);
    }
    // A sizer that may change between calls is asked every time, for
    // every label that is not empty.
    EXPECT_EQ(plain.calls, std::count_if(step.leaves.begin(), step.leaves.end(),
                                         [](const MemoLeaf& l) { return !l.text.empty(); }));
    ASSERT_EQ(kept.nodes.size(), fresh_ctx.nodes.size());
    for (std::size_t i = 0; i < kept.nodes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(kept.nodes[i].id, fresh_ctx.nodes[i].id);
      EXPECT_EQ(kept.nodes[i].text_metrics, fresh_ctx.nodes[i].text_metrics);
      EXPECT_EQ(kept.arenas.arena().resolve(kept.nodes[i].text), fresh_ctx.arenas.arena().resolve(fresh_ctx.nodes[i].text));
      const auto& a = kept.layout.pixel_rect[i];
      const auto& b = fresh_ctx.layout.pixel_rect[i];
      EXPECT_EQ(std::tie(a.x, a.y, a.width, a.height), std::tie(b.x, b.y, b.width, b.height));
    }
    ASSERT_EQ(kept.damage_items.size(), fresh_ctx.damage_items.size());
    for (std::size_t i = 0; i < kept.damage_items.size(); ++i) {
      const auto& a = kept.damage_items[i];
      const auto& b = fresh_ctx.damage_items[i];
      EXPECT_EQ(std::tie(a.x, a.y, a.width, a.height, a.id, a.content_hash),
                std::tie(b.x, b.y, b.width, b.height, b.id, b.content_hash))
          << "item " << i;
    }
  }
}

// An explicit id that is the label's own view, or a copy of its bytes,
// names the leaf as no id does, and keeps it steady from the second frame;
// an id of other bytes names it by those, steady or not.
TEST(ContextLeafMemo, AnIdOfTheLabelsOwnBytesIsTheLabelsId) {
  enum class Given { kNone, kOwnView, kCopy, kOther };
  const std::string label = "Open recent";
  const std::string copy = label;
  welmo_core::context::Context c = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  WidthPerCharSizer pure(true);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    pure.calls = 0;
    c.begin_frame({}, 1.0f / 60.0f);
    std::vector<welmo_core::id::WidgetId> ids;
    for (const Given g : {Given::kNone, Given::kOwnView, Given::kCopy, Given::kOther}) {
      // Each in a scope of the same name, so that equal ids mean equal id texts.
      c.push_id("leaf");
      std::optional<std::string_view> id;
      if (g == Given::kOwnView) id = std::string_view(label);
      if (g == Given::kCopy) id = std::string_view(copy);
      if (g == Given::kOther) id = std::string_view("k1");
      ids.push_back(c.add_leaf(id, label, welmo_core::context::LeafOptions{}, pure).id);
      c.pop_id();
    }
    c.end_frame(nullptr);
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
    EXPECT_NE(ids[3], ids[0]);
    // Measured on the first frame only: the memo keeps the label whatever
    // names the leaf.
    EXPECT_EQ(pure.calls, frame == 0 ? 4 : 0);
  }
}

// A label of the same length as last frame's that differs in one byte
// (first, middle or last) is measured again; the same label then is not.
TEST(ContextLeafMemo, LabelsDifferingInOneByteAreMeasuredAgain) {
  for (std::size_t n = 1; n <= 40; ++n) {
    for (const std::size_t k : {std::size_t{0}, n / 2, n - 1}) {
      SCOPED_TRACE(::testing::Message() << "length " << n << ", byte " << k);
      welmo_core::context::Context c = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
      WidthPerCharSizer pure(true);
      const std::string before(n, 'a');
      std::string after = before;
      after[k] = 'b';
      std::vector<welmo_core::id::WidgetId> ids;
      std::vector<int> calls;
      const std::string& changed = after;
      for (const std::string* label : {&before, &changed, &changed}) {
        pure.calls = 0;
        c.begin_frame({}, 1.0f / 60.0f);
        ids.push_back(c.add_leaf(std::nullopt, *label, {}, pure).id);
        c.end_frame(nullptr);
        calls.push_back(pure.calls);
      }
      EXPECT_EQ(calls, (std::vector<int>{1, 1, 0}));
      EXPECT_NE(ids[0], ids[1]);
      EXPECT_EQ(ids[1], ids[2]);
    }
  }
}

// A pure and a changing sizer measure alternate leaves of one steady
// screen: every frame asks the changing one for each of its leaves again,
// and the pure one only for what is new, however the two interleave.
TEST(ContextLeafMemo, SizersMixedInOneFrameKeepTheirOwnPurity) {
  welmo_core::context::Context c = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  WidthPerCharSizer pure(true);
  WidthPerCharSizer plain(false);
  const std::vector<std::string> labels{"Open", "Save", "Close", "Rename", "Delete", "Move"};
  std::vector<int> pure_calls;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    pure.calls = 0;
    plain.calls = 0;
    c.begin_frame({}, 1.0f / 60.0f);
    for (std::size_t i = 0; i < labels.size(); ++i) c.add_leaf(std::nullopt, labels[i], {}, i % 2 == 0 ? plain : pure);
    c.end_frame(nullptr);
    EXPECT_EQ(plain.calls, 3);
    pure_calls.push_back(pure.calls);
  }
  EXPECT_EQ(pure_calls, (std::vector<int>{3, 0, 0}));
}

// Last frame's measures belong to the sizer that made them: a steady
// screen handed to another pure sizer is measured by it again in full,
// and then kept by it, whichever of the two measured last.
TEST(ContextLeafMemo, AnotherPureSizerMeasuresTheSameLabelsAgain) {
  welmo_core::context::Context c = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  WidthPerCharSizer first(true);
  WidthPerCharSizer second(true);
  const std::vector<std::string> labels{"Open", "Save", "a label longer than sixteen"};
  std::vector<int> calls;
  for (WidthPerCharSizer* m : {&first, &first, &second, &second, &first}) {
    first.calls = 0;
    second.calls = 0;
    c.begin_frame({}, 1.0f / 60.0f);
    for (const std::string& l : labels) c.add_leaf(std::nullopt, l, {}, *m);
    c.end_frame(nullptr);
    calls.push_back(m->calls);
  }
  EXPECT_EQ(calls, (std::vector<int>{3, 0, 3, 0, 3}));
}

// A sizer's word that its measures are pure holds for the frame it was
// given in: one that stops being pure is asked for every leaf from the next
// frame on, and its measures are kept again once it is pure again.
TEST(ContextLeafMemo, SizerThatStopsBeingPureIsAskedAgainNextFrame) {
  welmo_core::context::Context c = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  WidthPerCharSizer sizer(true);
  const std::vector<std::string> labels{"Open", "Save", "a label longer than sixteen"};
  std::vector<int> calls;
  for (const bool pure : {true, true, false, false, true, true}) {
    sizer.pure = pure;
    sizer.calls = 0;
    c.begin_frame({}, 1.0f / 60.0f);
    for (const std::string& l : labels) c.add_leaf(std::nullopt, l, {}, sizer);
    c.end_frame(nullptr);
    calls.push_back(sizer.calls);
  }
  EXPECT_EQ(calls, (std::vector<int>{3, 0, 3, 3, 0, 0}));
}

// A steady screen whose labels outgrow the arena's chunks: a steady label
// that does not fit where the last one ended is copied the general way,
// whole, frame after frame, and keeps its id and measure.
TEST(ContextLeafMemo, SteadyLabelsPastAnArenaChunkStayWhole) {
  welmo_core::context::Context c = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  // Small chunks, so that many labels fall on a chunk's end.
  c.arenas = welmo_arena::frame_arena::FrameArenas::make(1024);
  WidthPerCharSizer sizer(true);
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < 2000; ++i) labels.push_back("label " + std::to_string(i * 7919));
  std::vector<welmo_core::id::WidgetId> first_ids;
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    sizer.calls = 0;
    c.begin_frame({}, 1.0f / 60.0f);
    std::vector<welmo_core::id::WidgetId> ids;
    for (const std::string& l : labels) ids.push_back(c.add_leaf(std::nullopt, l, {}, sizer).id);
    ASSERT_EQ(c.nodes.size(), labels.size() + 1);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      ASSERT_EQ(c.arenas.arena().resolve(c.nodes[i + 1].text), labels[i]) << i;
      ASSERT_EQ(c.nodes[i + 1].text_metrics.width, 7.0f * static_cast<float>(labels[i].size())) << i;
    }
    c.end_frame(nullptr);
    if (frame == 0) first_ids = ids;
    EXPECT_EQ(ids, first_ids);
    EXPECT_EQ(sizer.calls, frame == 0 ? static_cast<int>(labels.size()) : 0);
  }
}

// A pure sizer whose measures a frame may keep, with a size per label
// that need not be finite or positive.
struct TableSizer final : welmo_layout::text_sizer::TextSizer {
  TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId, float, bool, float) override {
    ++calls;
    for (const auto& [label, w, h] : sizes) {
      if (label == text) return {w, h, 1.0f, 1.0f, 1.0f, 1};
    }
    return {};
  }
  [[nodiscard]] bool pure_measures() const noexcept override { return true; }
  std::vector<std::tuple<std::string, float, float>> sizes;
  int calls = 0;
};

// A kept measure reaches the layout cleaned as a new one does (not finite
// or not above 0: 0), while the node keeps the measure as the sizer gave
// it, on the frame that measures and on the steady frames after it.
TEST(ContextLeafMemo, KeptMeasuresReachTheLayoutCleaned) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  TableSizer sizer;
  sizer.sizes = {{"nan wide", kNaN, 5.0f},  {"negative", -3.0f, kInf},       {"plain", 7.0f, 10.0f},
                 {"zero", 0.0f, 0.0f},      {"huge", 3.0e38f, -kInf},        {"tiny", 1.0e-30f, 2.5f}};
  welmo_core::context::Context c = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    sizer.calls = 0;
    c.begin_frame({}, 1.0f / 60.0f);
    for (const auto& [label, w, h] : sizer.sizes) c.add_leaf(std::nullopt, label, {}, sizer);
    EXPECT_EQ(sizer.calls, frame == 0 ? static_cast<int>(sizer.sizes.size()) : 0);
    for (std::size_t i = 0; i < sizer.sizes.size(); ++i) {
      const auto& [label, w, h] = sizer.sizes[i];
      SCOPED_TRACE(label);
      const auto& n = c.nodes[i + 1];
      EXPECT_EQ(std::bit_cast<std::uint32_t>(n.text_metrics.width), std::bit_cast<std::uint32_t>(w));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(n.text_metrics.height), std::bit_cast<std::uint32_t>(h));
      const welmo_layout::units::Size cleaned = welmo_layout::units::sanitize_size(w, h);
      EXPECT_EQ(c.layout.intrinsic_size[i + 1], cleaned);
      EXPECT_TRUE(std::isfinite(cleaned.width) && std::isfinite(cleaned.height));
    }
    c.end_frame(nullptr);
  }
}

// What a leaf's scopes and options give its record, around a panel's
// leaves on an otherwise steady screen.
struct LeafScopes {
  const char* what;
  std::optional<std::uint8_t> enabled;
  std::uint8_t inert = 0;
  std::uint8_t marker = 0;
  std::uint8_t force_style = 0;
  float opacity = 1.0f;
  bool clip = false;
  std::uint8_t panel_layer = context::kInheritLayer;
  bool options_changed = false;  // every other leaf neither interactive nor focusable, a Badge
  bool overlay = false;          // a floating style on the leaves
};

// The memo answers for a steady leaf's label, id and measure only: whatever
// changed in its scopes or options since last frame (or changed back), its
// record, its style record, the frame's layer and clip marks and its focus
// lists are what building it anew gives, against a context that measures
// (and so builds) every leaf anew.
TEST(ContextLeafMemo, SteadyLeavesUnderChangedScopesGetTheirOwnRecords) {
  const LeafScopes plain{"plain", std::nullopt};
  std::vector<LeafScopes> steps{plain, plain};
  const std::vector<LeafScopes> changes{
      {"enabled scope 0", std::uint8_t{0}},
      {"enabled scope 1", std::uint8_t{1}},
      {"inert scope", std::nullopt, 1},
      {"marker scope", std::nullopt, 0, 1},
      {"forced style", std::nullopt, 0, 0, 1},
      {"forced style with its top bit", std::nullopt, 0, 0, 0x80},
      {"opacity", std::nullopt, 0, 0, 0, 0.5f},
      {"clip", std::nullopt, 0, 0, 0, 1.0f, true},
      {"popup panel", std::nullopt, 0, 0, 0, 1.0f, false, context::kPopupLayer},
      {"window panel", std::nullopt, 0, 0, 0, 1.0f, false, context::kWindowLayer},
      {"options", std::nullopt, 0, 0, 0, 1.0f, false, context::kInheritLayer, true},
      {"floating style", std::nullopt, 0, 0, 0, 1.0f, false, context::kInheritLayer, false, true},
      {"inert and dim", std::nullopt, 1, 0, 0, 0.25f},
  };
  // Each change for two frames (the second a steady one under it), then
  // back to plain for two.
  for (const LeafScopes& c : changes) {
    steps.push_back(c);
    steps.push_back(c);
    steps.push_back(plain);
    steps.push_back(plain);
  }
  const std::vector<std::string> labels{"Open", "Save", "Close", "Rename", "Delete"};
  auto build = [&](welmo_core::context::Context& c, const LeafScopes& s, WidthPerCharSizer& m) {
    c.begin_frame({}, 1.0f / 60.0f);
    LayoutStyle panel;
    panel.mode = welmo_layout::style::LayoutMode::Column;
    c.begin_container("panel", welmo_core::context::WidgetKind::Panel, panel, s.panel_layer);
    if (s.enabled) c.enabled_stack.push_back(*s.enabled);
    c.inert_stack.push_back(s.inert);
    c.marker_stack.push_back(s.marker);
    c.style_stack.push_back(s.force_style);
    c.push_opacity(s.opacity);
    if (s.clip) c.clip_stack.push_back({10.0f, 10.0f, 200.0f, 100.0f});
    for (std::size_t i = 0; i < labels.size(); ++i) {
      welmo_core::context::LeafOptions o;
      const bool odd = s.options_changed && i % 2 == 1;
      o.kind = odd ? welmo_core::context::WidgetKind::Badge : welmo_core::context::WidgetKind::Button;
      o.interactive = odd ? 0 : 1;
      o.focusable = odd ? 0 : 1;
      o.disabled = s.options_changed && i == 2 ? 1 : 0;
      o.style.overlay = s.overlay ? 1 : 0;
      c.add_leaf(std::nullopt, labels[i], o, m);
    }
    if (s.clip) c.clip_stack.pop_back();
    c.pop_opacity();
    c.style_stack.pop_back();
    c.marker_stack.pop_back();
    c.inert_stack.pop_back();
    if (s.enabled) c.enabled_stack.pop_back();
    c.end_container();
  };
  welmo_core::context::Context kept = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  welmo_core::context::Context anew = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  WidthPerCharSizer pure(true);
  WidthPerCharSizer plain_sizer(false);
  // Every field but the label's span, which names each context's own arena.
  auto fields = [](const welmo_core::context::Node& n) {
    return std::make_tuple(n.id, n.text_metrics, n.content_hash, n.parent, n.text.len,
                           std::bit_cast<std::uint32_t>(n.opacity), n.text_colour, n.fill_colour, n.border_colour,
                           n.border_width, n.paint_flags, n.recorded_start, n.recorded_end, n.style, n.layer,
                           n.font_weight, n.flags, n.cursor, n.kind, n.layer_mode, n.interactive, n.disabled,
                           n.focusable, n.drag_capture, n.floating, n.text_input, n.input_kind, n.input_mode,
                           n.overlay_active);
  };
  for (std::size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE(std::to_string(step) + ": " + steps[step].what);
    build(kept, steps[step], pure);
    build(anew, steps[step], plain_sizer);
    ASSERT_EQ(kept.nodes.size(), anew.nodes.size());
    for (std::size_t i = 0; i < kept.nodes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(fields(kept.nodes[i]) == fields(anew.nodes[i]));
      EXPECT_EQ(kept.arenas.arena().resolve(kept.nodes[i].text), anew.arenas.arena().resolve(anew.nodes[i].text));
      EXPECT_EQ(kept.focusable_ids.contains(kept.nodes[i].id), anew.focusable_ids.contains(anew.nodes[i].id));
    }
    ASSERT_EQ(kept.node_styles.size(), anew.node_styles.size());
    for (std::size_t i = 0; i < kept.node_styles.size(); ++i) {
      EXPECT_EQ(kept.node_styles[i].force_style, anew.node_styles[i].force_style);
      EXPECT_EQ(kept.node_styles[i].custom_clip, anew.node_styles[i].custom_clip);
    }
    EXPECT_EQ(kept.layers_used, anew.layers_used);
    EXPECT_EQ(kept.clips_used, anew.clips_used);
    kept.end_frame(nullptr);
    anew.end_frame(nullptr);
  }
  // The sizer that may keep its measures measured the labels once.
  EXPECT_EQ(pure.calls, static_cast<int>(labels.size()));
}

}  // namespace context_test
