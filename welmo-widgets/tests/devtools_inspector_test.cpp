/*
 * Runs the widget inspector and its highlight over a small made-up application and checks tree,
 * picking, copying and drawing. A test fills a list of nodes; in each frame Rig builds them first
 * and then draws the inspector over them, whose tree and hover tests use the recorded nodes and
 * rectangles. Input therefore needs frames to settle before results are read from InspectorState,
 * the node list or the clipboard. HighlightRig leaves the window out and draws the highlight
 * alone, so its geometry and springs can be checked for an exact rectangle and display scale.
 */
#include "welmo-widgets/devtools/inspector.hpp"
#include "welmo-widgets/devtools/devtools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "welmo-core/spring.hpp"
#include "welmo-layout/text_util.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace devtools_inspector_test {

using namespace welmo_widgets::devtools;
using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// One node of the inspected application: its id, kind and depth below its
// Root (which sits below the Context's own), and its rectangle inside its
// parent (logical pixels).
struct Spec {
  // Must be unique within one application, because rows, selection and folds are found by id.
  WidgetId id;
  WidgetKind kind;
  // 1 is directly below the application's Root. In the inspector's rows that node has depth 2,
  // since two roots lie above it.
  std::uint16_t depth = 1;
  Box rect{0, 0, 10, 10};
  std::uint8_t layer_mode = welmo_core::context::kInheritLayer;
  bool clips = false;  // its children show only inside it
};

// The application: a Root over the whole viewport, then the nodes in
// order, each stacked at its rectangle inside its parent.
void build(Context& c, const std::vector<Spec>& specs) {
  // The Root gets the viewport's size in pixels, so the nodes' rectangles below it can be read as
  // window positions.
  welmo_layout::style::LayoutStyle root;
  root.mode = welmo_layout::style::LayoutMode::Stack;
  root.width = welmo_layout::style::SizeSpec::px(c.viewport[0]);
  root.height = welmo_layout::style::SizeSpec::px(c.viewport[1]);
  // Remembers how deep the stack was on entry; depths are counted from here, and the end of the
  // function returns to it.
  const std::size_t base = c.parent_stack.size();
  c.parent_stack.push_back(
      c.create_node(0x600D, WidgetKind::Root, {}, root, 0, 0, {}, 0, 0, 0, welmo_core::context::kInheritLayer));
  // Before a node is created the stack is cut to base + depth entries, which leaves its parent on
  // top. With B at depth 1 and then C at depth 2, the stack holds Root and B, nothing is cut and C
  // lands in B; a following E at depth 1 removes C and B first. The list must therefore be in tree
  // order, parents before children.
  for (const Spec& s : specs) {
    while (c.parent_stack.size() > base + s.depth) c.parent_stack.pop_back();
    welmo_layout::style::LayoutStyle st;
    st.mode = welmo_layout::style::LayoutMode::Stack;
    st.width = welmo_layout::style::SizeSpec::px(s.rect[2]);
    st.height = welmo_layout::style::SizeSpec::px(s.rect[3]);
    // Children of a Stack share one origin, so the left and top margins place the node at its x
    // and y inside the parent.
    st.margin = {s.rect[0], s.rect[1], 0, 0};
    if (s.clips) st.overflow_x = st.overflow_y = welmo_layout::style::Overflow::Hidden;
    // Every node is pushed as a possible parent; the cut at the start of the next round takes it
    // off if it is not.
    c.parent_stack.push_back(c.create_node(s.id, s.kind, {}, st, 0, 0, {}, 1, 0, 0, s.layer_mode));
  }
  // Without this the inspector's window, built next in the same frame, would become a child of the
  // last node.
  c.parent_stack.resize(base);
}

// The application under the open inspector, in a viewport wide enough that
// the inspector's window (from x 760) stays clear of the nodes.
struct Rig {
  // A lambda called on the spot, because the options have to be complete when the harness member
  // is constructed.
  WidgetHarness h{[] {
    HarnessOptions o;
    o.width = 1400;
    o.height = 900;
    return o;
  }()};
  // Read anew in each frame, so a test adds or removes nodes by editing the list and running
  // another frame.
  std::vector<Spec> app;
  bool open = true;

  // The order matters: the application's nodes are created before the inspector's, so they come
  // first among the records and in the tree. The body captures this, so the Rig must not move
  // while it is in use.
  WidgetHarness::Body body() {
    return [this](Context& c) {
      build(c, app);
      inspector_window(c, h.theme(), open, h.engine());
    };
  }
  void frame() { h.frame(body()); }
  // A few frames, so the window has opened and the records are current.
  void settle() { h.advance(body(), 0.5f); }
  // Moves the pointer and lets the highlight settle there.
  void hover(float x, float y) {
    h.hover(x, y);
    settle();
  }
  // Runs one frame beyond the click, so that rows and texts already reflect the state it changed.
  void click_at(float x, float y) {
    h.click(body(), x, y);
    frame();
  }
  // Finds the target by its visible text. A failed ASSERT_TRUE ends this helper, not the calling
  // test, which goes on without the click.
  void click(std::string_view text) {
    const auto c = h.centre_of(text);
    ASSERT_TRUE(c) << text;
    click_at((*c)[0], (*c)[1]);
  }
  // A missing state is recorded as a failure, and an empty one is returned so that the caller
  // still has a valid reference to read.
  [[nodiscard]] const InspectorState& state() const {
    const auto* s = h.ctx().state_map.get<InspectorState>(kInspectorStateKey, 0);
    EXPECT_NE(s, nullptr);
    static const InspectorState kEmpty;
    return s != nullptr ? *s : kEmpty;
  }
  [[nodiscard]] std::vector<WidgetId> listed() const {
    std::vector<WidgetId> out;
    for (const InspectorRow& r : state().rows) out.push_back(r.id);
    return out;
  }
  [[nodiscard]] bool lists(WidgetId id) const {
    const auto ids = listed();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // The text of the last frame's node with this id ("" when there is none).
  [[nodiscard]] std::string text_of(WidgetId id) const {
    const Context& c = h.ctx();
    for (const auto& n : c.nodes) {
      if (n.id != id) continue;
      const std::string_view t = c.arenas.arenas[0].resolve(n.text);
      return std::string(t.empty() ? c.arenas.arenas[1].resolve(n.text) : t);
    }
    return {};
  }
  // The size badge: the highlight frame's one child.
  [[nodiscard]] std::string badge() const {
    // A node's parent is an index into this list, not an id, so the highlight frame is found first
    // and its position is then compared with the parents.
    const auto& nodes = h.ctx().nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].id != h.id("inspector_highlight")) continue;
      for (const auto& n : nodes)
        if (n.parent == i && n.kind == WidgetKind::Tooltip) return text_of(n.id);
    }
    return {};
  }
};

// Always 16 upper-case digits with leading zeros, so 42 becomes 0x000000000000002A. The expected
// texts below rely on this width.
std::string hex(WidgetId id) { return fmt::format("0x{:016X}", id); }

TEST(InspectorTree, TheFilterMatchesRoleNamesAndIdTextsIgnoringCase) {
  Rig rig;
  rig.app = {{0x00A1, WidgetKind::Button},
             {0x00B2, WidgetKind::IconButton},
             {0x1234567800AB0000, WidgetKind::Card},
             {0x7777, WidgetKind::Card},
             {0x1200000000000000, WidgetKind::Checkbox}};
  rig.settle();
  // The unfiltered row count, kept for the last check. It exceeds the application's own nodes
  // because the roots and other listed widgets come on top.
  const std::size_t everything = rig.state().rows.size();
  ASSERT_GT(everything, rig.app.size());

  struct Case {
    std::string_view filter;
    std::vector<WidgetId> listed;
    std::vector<WidgetId> not_listed;
  };
  // "button" also finds IconButton, as a match may lie anywhere in the role. "0x00" matches at the
  // start of an id text alone, as "0x" occurs nowhere else in it, so the 00 inside
  // 0x1234567800AB0000 does not count. "ab" finds that id's upper-case AB, while 0x00A1 has an A
  // but no AB.
  const Case cases[] = {
      {"button", {0x00A1, 0x00B2}, {0x7777, 0x1234567800AB0000}},
      {"0x00", {0x00A1, 0x00B2, 0x7777}, {0x1234567800AB0000, 0x1200000000000000}},
      {"ab", {0x1234567800AB0000}, {0x00A1, 0x7777}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // Sets the filter in the stored state directly instead of typing it, then lets one frame
    // rebuild the rows.
    auto& st = rig.h.ctx().state_map.get_or_default<InspectorState>(kInspectorStateKey, 0);
    st.filter.set_text(c.filter);
    rig.frame();
    for (const WidgetId id : c.listed) EXPECT_TRUE(rig.lists(id)) << hex(id);
    for (const WidgetId id : c.not_listed) EXPECT_FALSE(rig.lists(id)) << hex(id);
    // Whatever else is listed (the inspector's own widgets) matches too.
    for (const InspectorRow& r : rig.state().rows) {
      const bool by_role = welmo_layout::text_util::contains_ignore_case(r.role, c.filter);
      const bool by_id = welmo_layout::text_util::contains_ignore_case(hex(r.id), c.filter);
      EXPECT_TRUE(by_role || by_id) << r.role << " " << hex(r.id);
    }
  }
  rig.h.ctx().state_map.get_or_default<InspectorState>(kInspectorStateKey, 0).filter.set_text("0X");
  rig.settle();
  std::size_t records = 0;
  // Adds a bool as 0 or 1, which counts the records outside the tools' own layer. Those are what
  // the tree may list, up to its row limit.
  for (const auto& r : rig.h.ctx().prev_rects) records += r.layer_mode() != welmo_core::context::kToolOverlay;
  EXPECT_EQ(rig.state().rows.size(), std::min(records, kMaxTreeRows)) << "every id text starts with 0x";
  EXPECT_EQ(rig.state().rows.size(), everything);
}

// With 128 rows, two go to the roots, so the last row is node 128 - 2 = 126 of the 200.
TEST(InspectorTree, ListsAtMost128RowsAndIndentsNoDeeperThanEight) {
  Rig rig;
  for (WidgetId i = 1; i <= 200; ++i) rig.app.push_back({i, WidgetKind::Label});
  rig.settle();
  EXPECT_EQ(rig.state().rows.size(), kMaxTreeRows);
  EXPECT_EQ(rig.state().rows.back().id, 126u) << "the two roots and the first 126 nodes, in record order";

  rig.app.clear();
  // Each node is the child of the one before, with ids 101 to 110. After the two roots, the node
  // at depth d is row d + 1, so id 110 is row 11; its real depth of 11 is shown as 8.
  for (std::uint16_t d = 1; d <= 10; ++d) rig.app.push_back({100u + d, WidgetKind::Panel, d});
  rig.settle();
  const InspectorState& st = rig.state();
  ASSERT_GE(st.rows.size(), 12u);
  EXPECT_EQ(st.rows[8].depth, 8);
  EXPECT_EQ(st.rows[7].depth, 7);
  EXPECT_EQ(st.rows[11].id, 110u);
  EXPECT_EQ(st.rows[11].depth, 8) << "ten levels down is drawn at depth 8";
  // The row's node: found by its text, its left padding from the depth.
  std::array<char, kRowTextBytes> buf{};
  const auto* row = rig.h.find_node(row_text(buf, st.rows[11], false));
  ASSERT_NE(row, nullptr);
  // The layout keeps styles in the same order as the nodes, so the node's position in the list
  // gives its style.
  const auto index = static_cast<std::size_t>(row - rig.h.ctx().nodes.data());
  // Depth 8 gives 70 here and depth 2 gives 22 in the next test: 6 plus 8 for each level. Without
  // the limit the padding would go on growing with depth.
  EXPECT_EQ(rig.h.ctx().layout.styles[index].padding.left, 70.0f);
}

TEST(InspectorTree, RowTextsMarkFoldsAndCollapsingHidesTheDeeperRecords) {
  Rig rig;
  // Below the Context's root and the application's: B is at depth 2.
  rig.app = {{0xA, WidgetKind::Panel, 1},
             {0xB, WidgetKind::SegmentedControl, 1},
             {0xC, WidgetKind::Button, 2},
             {0xD, WidgetKind::Label, 2},
             {0xE, WidgetKind::Panel, 1}};
  rig.settle();
  // Searches the current rows at each call, since folding and filtering change them. Null when the
  // id is not listed, so the callers below dereference it for ids they expect to be there.
  const auto row_of = [&](WidgetId id) -> const InspectorRow* {
    for (const InspectorRow& r : rig.state().rows)
      if (r.id == id) return &r;
    return nullptr;
  };
  const InspectorRow* seg = row_of(0xB);
  ASSERT_NE(seg, nullptr);
  std::array<char, kRowTextBytes> buf{};
  // Copied into a string because the same buffer is written again for the other rows, while this
  // text is still needed to find the node.
  const std::string seg_text(row_text(buf, *seg, false));
  EXPECT_EQ(seg_text, "- SegmentedControl  0x000000000000000B");
  // 2 for the marker, 16 for the role name, 2 spaces and 18 for the id make 38. A node with deeper
  // ones below it starts with "- ", a leaf with two spaces.
  EXPECT_EQ(seg_text.size(), 38u);
  EXPECT_EQ(std::string(row_text(buf, *row_of(0xC), false)), "  Button  0x000000000000000C");
  EXPECT_EQ(std::string(row_text(buf, *row_of(0xA), false)), "  Panel  0x000000000000000A");
  const auto* seg_node = rig.h.find_node(seg_text);
  ASSERT_NE(seg_node, nullptr);
  EXPECT_EQ(rig.h.ctx().layout.styles[static_cast<std::size_t>(seg_node - rig.h.ctx().nodes.data())].padding.left,
            22.0f);

  // A click on the marker of B folds it: C and D go, A and E stay.
  const auto* b_rect = rig.h.ctx().prev_rect_of(seg_node->id);
  ASSERT_NE(b_rect, nullptr);
  // 10 pixels from the row's left edge lies within its left padding of 22, in the part that folds;
  // the y is the middle of the row's box.
  rig.click_at(b_rect->viewport_box[0] + 10, b_rect->viewport_box[1] + b_rect->viewport_box[3] / 2);
  // Folds are stored by node id, not by row number, so they stay with the node when the rows
  // shift.
  EXPECT_TRUE(rig.state().collapsed.contains(0xB));
  EXPECT_FALSE(rig.state().selection) << "the marker folds, it does not select";
  for (const WidgetId id : {0xCull, 0xDull}) EXPECT_FALSE(rig.lists(id)) << id;
  for (const WidgetId id : {0xAull, 0xBull, 0xEull}) EXPECT_TRUE(rig.lists(id)) << id;
  EXPECT_NE(rig.h.find_node("+ SegmentedControl  0x000000000000000B"), nullptr);

  // A click elsewhere on a row selects its node.
  const auto e = rig.h.centre_of(row_text(buf, *row_of(0xE), false));
  ASSERT_TRUE(e);
  rig.click_at((*e)[0], (*e)[1]);
  EXPECT_EQ(rig.state().selection, 0xEu);
  EXPECT_TRUE(row_of(0xE)->selected);
}

TEST(InspectorHover, TheTopmostQualifyingNodeIsHovered) {
  Rig rig;
  // The rectangles are x, y, width and height inside the parent. The button 0x7 sits in the panel
  // 0x6, so it covers y 300 + 30 = 330 to 370, but the panel clips it at 350.
  rig.app = {{0x1, WidgetKind::Card, 1, {100, 100, 200, 100}},
             {0x2, WidgetKind::Button, 1, {150, 120, 60, 40}},  // over the card, same layer keys: it wins
             {0x3, WidgetKind::Custom, 1, {400, 100, 100, 100}},
             {0x4, WidgetKind::Custom, 1, {400, 100, 100, 100}, welmo_core::context::kToolOverlay},
             // A button half cut off by its panel, over a card: its hidden
             // half hides nothing of the card.
             {0x5, WidgetKind::Card, 1, {100, 355, 100, 50}},
             {0x6, WidgetKind::Panel, 1, {100, 300, 100, 50}, welmo_core::context::kInheritLayer, true},
             {0x7, WidgetKind::Button, 2, {0, 30, 50, 40}}};
  rig.settle();
  struct Case {
    float x, y;
    std::string badge;
  };
  // The button 0x2 spans x 150 to 210: 209.5 still hits it, while 210 falls through to the card.
  // At y 365 the button 0x7 is clipped and the card below, from y 355, is hit; at 340 its visible
  // part wins, and at 310 there is just the panel.
  const Case cases[] = {
      {160, 130, hex(0x2) + "  60x40"},
      {120, 110, hex(0x1) + "  200x100"},
      {209.5f, 130, hex(0x2) + "  60x40"},
      {210, 130, hex(0x1) + "  200x100"},  // right edge excluded
      {450, 150, hex(0x3) + "  100x100"},  // the tools' own node above it is never hovered
      {120, 365, hex(0x5) + "  100x50"},   // the button's clipped half is not under the pointer
      {120, 340, hex(0x7) + "  50x40"},
      {120, 310, hex(0x6) + "  100x50"},
      {50, 50, ""},                        // only the Root there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    rig.hover(c.x, c.y);
    EXPECT_EQ(rig.badge(), c.badge);
  }
  EXPECT_NE(rig.h.find_node(kInspectorHint), nullptr);
  EXPECT_FALSE(rig.lists(0x4)) << "the tools' own nodes are not listed";
  EXPECT_TRUE(rig.lists(0x3));
}

// While picking is on, the selection follows the hovered node without a click. This walks through
// its three ends of interest: another node, the inspector's own window, and the press that stops
// it.
TEST(InspectorHover, PickingFollowsThePointerEndsOnAPressAndNeverPicksItsOwnWindow) {
  Rig rig;
  rig.app = {{0x1, WidgetKind::Card, 1, {100, 100, 200, 100}}, {0x2, WidgetKind::Button, 1, {400, 100, 50, 50}}};
  rig.settle();
  rig.click("Pick Widget");
  ASSERT_TRUE(rig.state().picking);
  rig.hover(150, 150);
  EXPECT_EQ(rig.state().selection, 0x1u);
  rig.hover(420, 120);
  EXPECT_EQ(rig.state().selection, 0x2u);

  // Over the inspector itself: nothing is hovered, the selection stays.
  const auto own = rig.h.centre_of("Clear");
  ASSERT_TRUE(own);
  // 30 pixels below the Clear button is still inside the inspector's window, but off the button.
  rig.hover((*own)[0], (*own)[1] + 30);
  EXPECT_TRUE(rig.state().picking);
  EXPECT_EQ(rig.state().selection, 0x2u);
  EXPECT_EQ(rig.badge(), hex(0x2) + "  50x50") << "the picked node is shown";

  // A press ends picking with the node under it selected.
  rig.click_at(150, 150);
  EXPECT_FALSE(rig.state().picking);
  EXPECT_EQ(rig.state().selection, 0x1u);
  // The pointer now rests on the other node; a selection that moved would mean picking was still
  // on.
  rig.hover(420, 120);
  EXPECT_EQ(rig.state().selection, 0x1u);
  EXPECT_EQ(rig.badge(), hex(0x1) + "  200x100") << "the selection wins over the hovered node";
}

TEST(InspectorHover, ClearStopsPickingAndAVanishedSelectionShowsTheHoveredNode) {
  Rig rig;
  rig.app = {{0x1, WidgetKind::Card, 1, {100, 100, 200, 100}}, {0x2, WidgetKind::Button, 1, {400, 100, 50, 50}}};
  rig.settle();
  rig.click("Pick Widget");
  rig.hover(150, 150);
  ASSERT_EQ(rig.state().selection, 0x1u);
  rig.click("Clear");
  EXPECT_FALSE(rig.state().picking);
  EXPECT_FALSE(rig.state().selection);
  rig.hover(420, 120);
  EXPECT_FALSE(rig.state().selection) << "hovering no longer picks";
  EXPECT_EQ(rig.badge(), hex(0x2) + "  50x50") << "the highlight follows the hovered node";

  rig.click("Pick Widget");
  rig.hover(150, 150);
  // The button's text changes while picking is on. The pointer's way to it passes over to the
  // inspector's window, which is not picked, so the card stays selected.
  rig.click("Stop Picking");
  ASSERT_EQ(rig.state().selection, 0x1u);
  rig.app.erase(rig.app.begin());  // the card goes
  // With the selected card gone there is no rectangle for it, so the highlight falls back to the
  // hovered button, while the selected id itself is kept.
  rig.hover(420, 120);
  EXPECT_EQ(rig.state().selection, 0x1u) << "kept until Clear";
  EXPECT_EQ(rig.badge(), hex(0x2) + "  50x50");
}

TEST(InspectorCopy, CopyIdNamesTheKindOrNodeWhenTheIdIsGone) {
  Rig rig;
  rig.app = {{42, WidgetKind::Button, 1, {100, 100, 80, 30}}};
  rig.settle();
  rig.click("Pick Widget");
  // This press ends picking with the button selected; copying needs that selection.
  rig.click_at(120, 110);
  ASSERT_EQ(rig.state().selection, 42u);
  rig.click("Copy ID");
  ASSERT_TRUE(rig.h.ctx().clipboard_out);
  EXPECT_EQ(*rig.h.ctx().clipboard_out, "Button#0x000000000000002A");

  // Emptied so that the second check cannot pass on the text of the first copy.
  rig.h.ctx().clipboard_out.reset();
  rig.app.clear();
  rig.settle();
  rig.click("Copy ID");
  ASSERT_TRUE(rig.h.ctx().clipboard_out);
  // With the node gone its kind is unknown, so the word Node takes its place; the id comes from
  // the selection, which is still kept.
  EXPECT_EQ(*rig.h.ctx().clipboard_out, "Node#0x000000000000002A");
}

TEST(InspectorState, SelectionFilterAndFoldsOutliveTheClosedWindow) {
  Rig rig;
  rig.app = {{0x5, WidgetKind::Panel, 1}, {0x6, WidgetKind::Label, 2}};
  rig.settle();
  {
    // The inner block ends this reference before the many frames below, during which the state map
    // may change.
    auto& st = rig.h.ctx().state_map.get_or_default<InspectorState>(kInspectorStateKey, 0);
    st.selection = 0x5;
    st.collapsed.insert(0x5);
    st.filter.set_text("panel");
  }
  // The window closed (the tools do not call it) for longer than unused
  // state is kept; the runner polls the toggle every frame.
  welmo::frame::FrameHooks hooks;
  (void)install_devtools(hooks);
  const WidgetHarness::Body closed = [&](Context& c) {
    build(c, rig.app);
    // The poll runs in place of inspector_window, which is not called in this body; it is what has
    // to keep the state in use.
    hooks.devtools_poll_toggle(c, true);
  };
  for (int i = 0; i < 1300; ++i) rig.h.frame(closed);
  // Uses get and not get_or_default: the latter would create a new state and hide that the old one
  // had been dropped.
  const auto* st = rig.h.ctx().state_map.get<InspectorState>(kInspectorStateKey, 0);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->selection, 0x5u);
  EXPECT_TRUE(st->collapsed.contains(0x5));
  EXPECT_EQ(st->filter.buffer.text(), "panel");
}

// The highlight alone, at a given display scale.
struct HighlightRig {
  // Scale and reduced motion are fixed when the harness is built, so each combination needs its
  // own rig.
  explicit HighlightRig(float scale, bool reduced_motion = false)
      : h([&] {
          HarnessOptions o;
          o.scale = scale;
          o.reduced_motion = reduced_motion;
          return o;
        }()) {}
  WidgetHarness h;
  // Runs exactly one frame. Tests that read recorded rectangles call it twice with the same
  // target, and a second call with another target starts a glide.
  void show(const Box& target, std::optional<WidgetId> badge = 7) {
    h.frame([&](Context& c) { inspector_highlight(c, h.theme(), target, badge, h.engine()); });
  }
  // Null when no highlight was drawn. The pointer goes into the current node list, so it must be
  // fetched again after another frame.
  [[nodiscard]] const welmo_core::context::Node* frame() const {
    for (const auto& n : h.ctx().nodes)
      if (n.id == h.id("inspector_highlight")) return &n;
    return nullptr;
  }
  // The size badge, inside the frame.
  [[nodiscard]] const welmo_core::context::Node* badge() const {
    // The kind alone is enough to find it, because the highlight is the sole content of these
    // frames.
    for (const auto& n : h.ctx().nodes)
      if (n.kind == WidgetKind::Tooltip) return &n;
    return nullptr;
  }
};

TEST(InspectorHighlight, NothingIsDrawnForAnEmptyOrNonFiniteRectangle) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Boxes are x, y, width, height: zero width, zero height, a NaN x, an infinite y, an infinite
  // width and a negative height. The badge must be missing along with the frame.
  const Box cases[] = {{10, 10, 0, 20},   {10, 10, 20, 0},   {nan, 10, 20, 20},
                       {10, inf, 20, 20}, {10, 10, inf, 20}, {10, 10, 20, -5}};
  for (const Box& b : cases) {
    // A new rig for each box, so no spring or node from an earlier case can affect the result.
    HighlightRig rig(1.0f);
    rig.show(b);
    EXPECT_EQ(rig.frame(), nullptr) << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    EXPECT_EQ(rig.badge(), nullptr);
  }
}

TEST(InspectorHighlight, FramesBoxModelAndBadgePlacement) {
  {
    // One pixel wide at scale 1: a 2-pixel frame, too thin for the box model.
    HighlightRig rig(1.0f);
    rig.show({50, 60, 1, 30});
    rig.show({50, 60, 1, 30});
    const auto* r = rig.h.ctx().prev_rect_of(rig.h.id("inspector_highlight"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->viewport_box[2], 2.0f);
    const auto* n = rig.frame();
    ASSERT_NE(n, nullptr);
    // The range of recorded commands is empty: the frame node exists but no inner drawing was
    // recorded for it.
    EXPECT_EQ(n->recorded_end - n->recorded_start, 0u);
  }
  {
    // 40 x 20 at scale 2: both frames, the inner one inset by d = 8 px.
    HighlightRig rig(2.0f);
    // One frame is enough, as the node and its commands are read directly and not through the
    // records of the previous frame.
    rig.show({10, 30, 40, 20});
    const auto* n = rig.frame();
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->recorded_end - n->recorded_start, 2u);
    const auto& outer = rig.h.ctx().recorded_cmds[n->recorded_start];
    const auto& inner = rig.h.ctx().recorded_cmds[n->recorded_start + 1];
    // Bounds are left, top, right, bottom in physical pixels. The target 10,30 40x20 at scale 2
    // covers 20,60 to 100,100; the outer frame reaches 4 further on each side, which gives 16,56
    // to 104,104.
    EXPECT_EQ((std::array<float, 4>{outer.bounds[0], outer.bounds[1], outer.bounds[2], outer.bounds[3]}),
              (std::array<float, 4>{16, 56, 104, 104}));
    // 8 inwards from 20,60 to 100,100 gives 28,68 to 92,92. Its clip is the target's own
    // rectangle, without the margin of the outer frame.
    EXPECT_EQ((std::array<float, 4>{inner.bounds[0], inner.bounds[1], inner.bounds[2], inner.bounds[3]}),
              (std::array<float, 4>{28, 68, 92, 92}));
    EXPECT_EQ((std::array<float, 4>{inner.clip[0], inner.clip[1], inner.clip[2], inner.clip[3]}),
              (std::array<float, 4>{20, 60, 100, 100}));
  }
  // The badge: 22 above when there is room, else 4 below; never left of 4.
  struct Case {
    Box target;
    std::array<float, 2> at;
  };
  // At y 50 the badge goes to 50 - 22 = 28. At y 24 only 2 would be left, so it moves below: 24 +
  // 32 + 4 = 60. At y 25 the remaining 3 is enough, and x 1 is raised to 4.
  const Case cases[] = {{{100, 50, 120, 32}, {100, 28}}, {{100, 24, 120, 32}, {100, 60}}, {{1, 25, 120, 32}, {4, 3}}};
  for (const Case& c : cases) {
    HighlightRig rig(1.0f);
    rig.show(c.target, 0xABC);
    rig.show(c.target, 0xABC);
    const auto* b = rig.badge();
    ASSERT_NE(b, nullptr);
    const auto* r = rig.h.ctx().prev_rect_of(b->id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((std::array<float, 2>{r->viewport_box[0], r->viewport_box[1]}), c.at) << c.target[1];
    EXPECT_NE(rig.h.find_node(hex(0xABC) + "  120x32"), nullptr);
  }
}

TEST(InspectorHighlight, GlidesOnTheSnappySpringOrCriticallyFastUnderReducedMotion) {
  for (const bool reduced : {false, true}) {
    HighlightRig rig(1.0f, reduced);
    // The first target sets where the springs start; the second, in the next frame, gives them a
    // distance to cover.
    rig.show({10, 10, 50, 50});
    rig.show({200, 10, 50, 50});
    // Springs are stored under a key made from the inspector's state key and a channel; this is
    // the one for the x position.
    const auto key = welmo_core::spring::spring_key(kInspectorStateKey, kHighlightChannelX);
    const auto it = std::find_if(rig.h.ctx().springs.anims.begin(), rig.h.ctx().springs.anims.end(),
                                 [&](const auto& a) { return a.key == key; });
    ASSERT_NE(it, rig.h.ctx().springs.anims.end());
    const auto& theme = rig.h.theme();
    EXPECT_EQ(it->spring.omega, reduced ? 120.0f : theme.spring_snappy.omega0);
    EXPECT_EQ(it->spring.zeta, reduced ? 1.0f : theme.spring_snappy.zeta);
    EXPECT_EQ(it->spring.target, 200.0f);
    // After a single frame the value must still be short of 200, even with reduced motion, where a
    // faster spring with damping 1 approaches the target without overshooting.
    EXPECT_LT(it->spring.value, 200.0f) << "it glides from the last node";
  }
}

}  // namespace devtools_inspector_test
