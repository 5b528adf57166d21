#include "welmo-platform/a11y.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "welmo-core/accessibility.hpp"
#include "welmo-core/context.hpp"

namespace a11y_snapshot_test {

using namespace welmo_platform::a11y;
using welmo_core::id::WidgetId;
using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::NodeStyle;
using welmo_core::context::WidgetKind;
namespace ctxns = welmo_core::context;

constexpr std::uint32_t kTop = ctxns::kNone;

// A node as the frame left it: created the way widgets create nodes, then
// given its device-pixel rectangle as the layout would.
std::uint32_t add(Context& ctx, std::uint32_t parent, WidgetId id, WidgetKind kind, Box rect,
                  std::string_view text = {}, bool interactive = false) {
  ctx.parent_stack.clear();
  if (parent != kTop) ctx.parent_stack.push_back(parent);
  const welmo_arena::frame_arena::TextSpan span = text.empty() ? welmo_arena::frame_arena::TextSpan{} : ctx.arenas.arena().alloc_text(text);
  const std::uint8_t mode = parent == kTop ? ctxns::kInFlow : ctxns::kInheritLayer;
  const std::uint32_t i = ctx.create_node(id, kind, span, welmo_layout::style::LayoutStyle{}, 0.0f, 0.0f, {}, 0, 0, 0, mode);
  ctx.parent_stack.clear();
  ctx.layout.fill_derived_lists();
  ctx.layout.pixel_rect[i] = {rect[0], rect[1], rect[2], rect[3]};
  ctx.nodes[i].interactive = interactive ? 1 : 0;
  return i;
}

NodeStyle& style(Context& ctx, std::uint32_t node) {
  if (ctx.nodes[node].style == ctxns::kNone) {
    ctx.nodes[node].style = static_cast<std::uint32_t>(ctx.node_styles.size());
    ctx.node_styles.emplace_back();
  }
  return ctx.node_styles[ctx.nodes[node].style];
}

const A11yNode* find(const A11ySnapshot& s, std::uint64_t id) {
  for (const A11yNode& n : s.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

constexpr Box kWindow{0, 0, 400, 300};
constexpr Box kInside{10, 10, 50, 20};

TEST(A11yKinds, TableRowsAsData) {
  struct Row {
    WidgetKind kind;
    std::uint32_t control_type;
    Listing listing;
    std::uint32_t bits;
    bool focusable, expand_always;
    std::uint8_t live;
    bool range;
  };
  const Row rows[] = {
      {WidgetKind::Root, 50032, kListedNamed, 0, true, false, 0, false},
      {WidgetKind::Divider, 50038, kListedNamed, 0, false, false, 0, false},
      {WidgetKind::ScrollArea, 50033, kListed, 32, true, false, 0, false},
      {WidgetKind::Button, 50000, kNotListed, 1, true, false, 0, false},
      {WidgetKind::NumericScrubber, 50015, kNotListed, 8, true, false, 0, true},
      {WidgetKind::Radio, 50013, kNotListed, 16, true, false, 0, false},
      {WidgetKind::ProgressBar, 50012, kListed, 0, true, false, 1, true},
      {WidgetKind::Select, 50003, kNotListed, 4, true, true, 0, false},
      {WidgetKind::Tree, 50023, kListed, 32, true, true, 0, false},
      {WidgetKind::Toast, 50025, kListed, 0, false, false, 2, false},
      {WidgetKind::Label, 50020, kListed, 0, false, false, 0, false},
      {WidgetKind::TabBar, 50018, kListed, 16, true, false, 0, false},
      {WidgetKind::Accordion, 50025, kNotListed, 2, true, true, 0, false},
      {WidgetKind::Spinner, 50016, kNotListed, 8, true, false, 0, true},
      {WidgetKind::Skeleton, 50025, kNotListed, 0, false, false, 0, false},
      {WidgetKind::Alert, 50025, kListed, 0, false, false, 2, false},
      {WidgetKind::Knob, 50015, kNotListed, 8, true, false, 0, true},
      {WidgetKind::Custom, 50025, kNotListed, 0, true, false, 0, false},
  };
  for (const Row& r : rows) {
    const KindRow& k = kind_row(static_cast<std::uint8_t>(r.kind));
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.control_type, r.control_type);
    EXPECT_EQ(k.listing, r.listing);
    EXPECT_EQ(k.bits, r.bits);
    EXPECT_EQ(k.focusable, r.focusable);
    EXPECT_EQ(k.expand_always, r.expand_always);
    EXPECT_EQ(k.live, r.live);
    EXPECT_EQ(k.default_range, r.range);
  }
  EXPECT_STREQ(kind_row(static_cast<std::uint8_t>(WidgetKind::CommandPalette)).name, "CommandPalette");
  EXPECT_STREQ(kind_row(200).name, "Custom");
}

TEST(A11ySnapshot, EmptyContextGivesTheRootNameOnly) {
  Context ctx = Context::make(400, 300, 1.0f);
  const A11ySnapshot s = a11y_snapshot("Main", ctx);
  EXPECT_EQ(s.root_name, "Main");
  EXPECT_TRUE(s.nodes.empty());
}

TEST(A11ySnapshot, DroppedNodesHandTheirDescendantsToTheNearestIncludedAncestor) {
  Context ctx = Context::make(400, 300, 1.0f);
  const auto root = add(ctx, kTop, 1, WidgetKind::Root, kWindow, "Window");
  const auto zero = add(ctx, root, 2, WidgetKind::ScrollArea, {0, 0, 0, 30});
  const auto nan = add(ctx, zero, 3, WidgetKind::ScrollArea, {0, std::nanf(""), 30, 30});
  add(ctx, nan, 4, WidgetKind::Button, kInside, "Deep", true);
  const auto panel = add(ctx, root, 5, WidgetKind::Panel, kWindow);  // no label, not interactive: dropped
  add(ctx, panel, 6, WidgetKind::Button, kInside, "In panel", true);
  add(ctx, panel, 7, WidgetKind::Row, kInside, {}, true);  // interactive, no text: kept, empty name
  add(ctx, panel, 8, WidgetKind::Row, kInside);             // neither: dropped
  const auto inf = add(ctx, kTop, 9, WidgetKind::ScrollArea, {0, 0, std::numeric_limits<float>::infinity(), 5});
  add(ctx, inf, 10, WidgetKind::Button, kInside, "Top", true);

  const A11ySnapshot s = a11y_snapshot("Main", ctx);
  ASSERT_EQ(s.nodes.size(), 5u);
  EXPECT_EQ(s.nodes[0].id, 1u);
  EXPECT_EQ(s.nodes[0].name, "Window");
  EXPECT_EQ(s.nodes[0].children, (std::vector<std::uint64_t>{1, 2, 3}));
  for (std::uint64_t id : {4u, 6u, 7u}) {
    const A11yNode* n = find(s, id);
    ASSERT_NE(n, nullptr) << id;
    EXPECT_EQ(n->parent, std::optional<std::uint64_t>(0)) << id;
  }
  EXPECT_EQ(find(s, 7)->name, "");
  EXPECT_EQ(find(s, 8), nullptr);
  EXPECT_FALSE(find(s, 10)->parent.has_value());
}

TEST(A11ySnapshot, AutomationIdFocusRangesPatternsAndLive) {
  Context ctx = Context::make(400, 300, 1.0f);
  const auto root = add(ctx, kTop, 0, WidgetKind::Root, kWindow, "Window");
  const auto slider = add(ctx, root, 31, WidgetKind::Slider, kInside, "Volume", true);
  welmo_core::accessibility::AccessValues only_max;
  only_max.maximum = 10.0;
  welmo_core::accessibility::encode_access_values(style(ctx, slider).access_values, only_max);
  add(ctx, root, 32, WidgetKind::Knob, kInside, "Gain", true);
  add(ctx, root, 33, WidgetKind::Button, kInside, "Go", true);
  const auto check = add(ctx, root, 34, WidgetKind::Checkbox, kInside, "Sync", true);
  ctx.nodes[check].disabled = 1;
  style(ctx, check).mode_bytes[kToggleByte] = 1;
  const auto select = add(ctx, root, 35, WidgetKind::Select, kInside, "Branch", true);
  style(ctx, select).mode_bytes[kExpansionByte] = 2;
  add(ctx, root, 36, WidgetKind::Toast, kInside, "Saved");
  const auto quiet = add(ctx, root, 37, WidgetKind::Toast, kInside, "Synced");
  style(ctx, quiet).access_options[kLiveOption] = 1;
  add(ctx, root, 38, WidgetKind::Label, {400, 10, 10, 10}, "Touches the right edge");
  add(ctx, root, 39, WidgetKind::Label, {380, 10, 40, 10}, "Half out");
  const auto tab = add(ctx, root, 40, WidgetKind::Radio, kInside, "Tab", true);
  style(ctx, tab).mode_bytes[kSelectionByte] = 1;
  ctx.input.focused = 31;

  const A11ySnapshot s = a11y_snapshot("Main", ctx);
  const A11yNode& r = s.nodes[0];
  EXPECT_EQ(r.automation_id, "");
  EXPECT_EQ(r.focused, 0);
  const A11yNode& sl = *find(s, 31);
  EXPECT_EQ(sl.automation_id, "welmo-000000000000001f");
  EXPECT_EQ(sl.focused, 1);
  EXPECT_EQ(sl.range, (A11yRange{0, 10, 0}));
  EXPECT_EQ(sl.patterns, kPatternRangeValue | kPatternFocusable);
  EXPECT_EQ(find(s, 32)->range, (A11yRange{0, 1, 0}));
  EXPECT_FALSE(find(s, 33)->range.has_value());
  EXPECT_EQ(find(s, 33)->patterns, kPatternInvoke | kPatternFocusable);
  EXPECT_EQ(find(s, 34)->patterns, 0u);
  EXPECT_EQ(find(s, 34)->toggled, 1);
  EXPECT_EQ(find(s, 34)->disabled, 1);
  EXPECT_NE(find(s, 35)->patterns & kPatternExpandCollapse, 0u);
  EXPECT_EQ(find(s, 35)->expanded, 2);
  EXPECT_EQ(find(s, 36)->live, 2);
  EXPECT_EQ(find(s, 37)->live, 1);
  EXPECT_EQ(find(s, 38)->offscreen, 1);
  EXPECT_EQ(find(s, 39)->offscreen, 0);
  EXPECT_EQ(find(s, 31)->offscreen, 0);
  EXPECT_EQ(find(s, 40)->selected, 1);
  EXPECT_EQ(find(s, 33)->selected, 0);
}

// A disabled button takes no input (it is not interactive), yet a reader
// still finds it, by its name and as disabled; a button that is neither
// stays out.
TEST(A11ySnapshot, ADisabledControlIsListedWithItsNameAndState) {
  Context ctx = Context::make(400, 300, 1.0f);
  const auto root = add(ctx, kTop, 0, WidgetKind::Root, kWindow, "Window");
  const auto off = add(ctx, root, 51, WidgetKind::Button, kInside, "Use in Commit");
  ctx.nodes[off].disabled = 1;
  add(ctx, root, 52, WidgetKind::Button, kInside, "Inert");
  const A11ySnapshot s = a11y_snapshot("Main", ctx);
  const A11yNode* n = find(s, 51);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->name, "Use in Commit");
  EXPECT_EQ(n->disabled, 1);
  EXPECT_EQ(n->patterns, 0u);
  EXPECT_EQ(find(s, 52), nullptr);
}

TEST(A11ySnapshot, TextInputExposesItsTextOrOnlyItsLabelAndValueText) {
  Context ctx = Context::make(400, 300, 1.0f);
  const auto root = add(ctx, kTop, 1, WidgetKind::Root, kWindow, "Window");
  add(ctx, root, 2, WidgetKind::TextInput, kInside, "abc", true);
  const auto password = add(ctx, root, 3, WidgetKind::TextInput, kInside, "hunter2", true);
  auto& arena = ctx.arenas.arena();
  style(ctx, password).access_label = arena.alloc_text("Password");
  style(ctx, password).access_texts[kValueTextSlot] = arena.alloc_text("\xE2\x80\xA2\xE2\x80\xA2");

  const A11ySnapshot s = a11y_snapshot("Main", ctx);
  EXPECT_EQ(find(s, 2)->name, "abc");
  EXPECT_EQ(find(s, 2)->value_text, std::optional<std::string>("abc"));
  EXPECT_EQ(find(s, 3)->name, "Password");
  EXPECT_EQ(find(s, 3)->value_text, std::optional<std::string>("\xE2\x80\xA2\xE2\x80\xA2"));
  for (const A11yNode& n : s.nodes) {
    EXPECT_EQ(n.name.find("hunter2"), std::string::npos);
    EXPECT_EQ(n.value_text.value_or("").find("hunter2"), std::string::npos);
  }
}

TEST(A11ySnapshot, OutlivesTheFrameArenas) {
  Context ctx = Context::make(400, 300, 1.0f);
  add(ctx, kTop, 1, WidgetKind::Label, kWindow, "Kept");
  const A11ySnapshot s = a11y_snapshot("Main", ctx);
  ctx.arenas.flip();
  ctx.arenas.flip();
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_EQ(s.nodes[0].name, "Kept");
}

}  // namespace a11y_snapshot_test
