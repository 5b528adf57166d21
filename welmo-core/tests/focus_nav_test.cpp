// Focus navigation at frame end: arrow keys inside focus groups, directional
// requests across the window and inside a modal, what follows from the focus
// (soft keyboard, television emphasis, IME area), and the focus order.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "frame_nodes.hpp"
#include "welmo-core/context.hpp"

namespace focus_nav_test {

using namespace welmo_core;
using welmo_core::testing::add_node;
using welmo_core::testing::Box;
using welmo_core::testing::button;
using welmo_core::testing::NodeOptions;

constexpr std::uint8_t kLeft = input::kLeft, kRight = input::kRight;
// This is the empty navigation request; context::kNone, passed below as the root's parent, is a
// different constant.
constexpr std::uint8_t kNone = input::kNoDirection;

// Root; a row of buttons 11, 12, 13 (y 0); a column 21, 22 (x 0, below).
struct GroupFrame {
  // At scale 1 logical and window pixels coincide, so rectangles need no conversion in these
  // tests.
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  GroupFrame() {
    // The root is added first and so has index 0, which the buttons below pass as their parent.
    // The parent argument is a node index, not a widget id.
    add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
    for (int i = 0; i < 3; ++i) add_node(ctx, 0, 11 + i, {10.0f + 60 * i, 0, 50, 20}, button());
    for (int i = 0; i < 2; ++i) add_node(ctx, 0, 21 + i, {0, 40.0f + 30 * i, 50, 20}, button());
  }
  // The member list must not be empty, since front() is read from it, and that read has to come
  // before the vector is moved into the group. Groups are kept in call order, which matters when a
  // widget belongs to more than one.
  void group(std::vector<welmo_core::id::WidgetId> members, std::uint8_t axis) {
    context::FocusGroup g;
    g.first_member = members.front();
    g.members = std::move(members);
    g.axis = axis;
    ctx.focus_groups.push_back(std::move(g));
  }
  // Keys queue up in call order, and the consumed flags are addressed by that position: the first
  // key pushed is 0, the next 1.
  void key(std::uint8_t kind, keys::Modifiers mods = {}) { ctx.input.push_key({kind, 0, 0}, mods, false, 0); }
};

// One starting state and its outcome after a single navigate_focus() call. A focused id of 0 means
// that no widget has the focus.
struct GroupCase {
  const char* name;
  welmo_core::id::WidgetId focused;
  std::uint8_t key;          // an arrow key kind, or 0 for none
  keys::Modifiers mods;
  bool consumed_before;      // the key was taken by an earlier reader
  std::uint8_t request;      // nav direction, kNone for none
  welmo_core::id::WidgetId expect_focus;
  bool expect_key_consumed;  // by this step
  std::uint8_t expect_request;
};

class FocusGroups : public ::testing::TestWithParam<GroupCase> {};

// Groups: the row as axis 0 (horizontal), then a vertical group holding 12
// and 22 (axis 2), and the column as an any-direction group (axis 9).
TEST_P(FocusGroups, MoveWrapAndAnswerByAxis) {
  const GroupCase& c = GetParam();
  GroupFrame f;
  // Widget 12 is in the first two groups on purpose. For a Down key the row holds the focus but
  // has the wrong axis, so the search must go on to the vertical group instead of ending at the
  // first group that contains 12.
  f.group({11, 12, 13}, 0);
  f.group({12, 22}, 2);
  f.group({21, 22}, 9);
  f.ctx.input.focused = c.focused;
  if (c.key != 0) f.key(c.key, c.mods);
  // The key is marked before navigation runs, so it is still in the queue but no longer available
  // to it.
  if (c.consumed_before) f.ctx.input.consume_key(0);
  f.ctx.input.nav_direction = c.request;

  f.ctx.navigate_focus();

  EXPECT_EQ(f.ctx.input.focused, c.expect_focus);
  // A key consumed beforehand has its flag set already, so the flag would say nothing about this
  // step.
  if (c.key != 0 && !c.consumed_before) {
    EXPECT_EQ(f.ctx.input.is_consumed(0), c.expect_key_consumed);
  }
  EXPECT_EQ(f.ctx.input.nav_direction, c.expect_request);
  const bool moved = c.expect_focus != c.focused;
  // Both flags start at 0 in a new context. A call that moves nothing must leave them there,
  // otherwise an idle frame would ask for another repaint.
  EXPECT_EQ(f.ctx.focus_ring_visible, moved ? 1 : 0);
  EXPECT_EQ(f.ctx.repaint_requested, moved ? 1 : 0);
  if (moved) {
    EXPECT_TRUE(f.ctx.input.focus_visible);
    // The id alone is not enough: the node index and the target rectangle must be brought up to
    // date in the same call, or the ring would be drawn around the old widget.
    ASSERT_TRUE(f.ctx.focused_node.has_value());
    EXPECT_EQ(f.ctx.nodes[*f.ctx.focused_node].id, c.expect_focus);
    const auto& r = f.ctx.layout.pixel_rect[*f.ctx.focused_node];
    EXPECT_EQ(f.ctx.focus_rect_target, (Box{r.x, r.y, r.width, r.height}));
  }
}

// Modifiers is filled by position, and the second place is Shift.
const keys::Modifiers kShift{0, 1, 0, 0};

// Rows worth tracing: Right on 13 wraps to 11, the row's first member. Down on 13 finds no group
// to answer it, so the focus stays, the key remains unconsumed for others, and the column below is
// not reached, because arrow keys do not start a spatial move. In the last row the request takes
// 12 to 13; had the Left key been used, the result would be 11, and the key is left unconsumed. A
// request is cleared once it has been answered by a group.
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusGroups,
    ::testing::Values(
        GroupCase{"right_moves_along_the_row", 11, keys::kRight, {}, false, kNone, 12, true, kNone},
        GroupCase{"right_on_last_wraps_to_first", 13, keys::kRight, {}, false, kNone, 11, true, kNone},
        GroupCase{"left_on_first_wraps_to_last", 11, keys::kLeft, {}, false, kNone, 13, true, kNone},
        GroupCase{"down_passes_the_row_to_the_vertical_group", 12, keys::kDown, {}, false, kNone, 22, true, kNone},
        GroupCase{"any_direction_group_takes_right", 21, keys::kRight, {}, false, kNone, 22, true, kNone},
        GroupCase{"up_on_first_wraps_in_any_direction_group", 21, keys::kUp, {}, false, kNone, 22, true, kNone},
        GroupCase{"shift_left_is_not_group_movement", 12, keys::kLeft, kShift, false, kNone, 12, false, kNone},
        GroupCase{"consumed_key_is_skipped", 12, keys::kLeft, {}, true, kNone, 12, false, kNone},
        GroupCase{"unanswered_arrow_does_not_go_spatial", 13, keys::kDown, {}, false, kNone, 13, false, kNone},
        GroupCase{"no_focus_moves_nothing", 0, keys::kRight, {}, false, kNone, 0, false, kNone},
        GroupCase{"request_moves_in_group_without_a_key", 12, 0, {}, false, kLeft, 11, false, kNone},
        GroupCase{"request_wins_over_a_key", 12, keys::kLeft, {}, false, kRight, 13, false, kNone}),
    [](const ::testing::TestParamInfo<GroupCase>& i) { return std::string(i.param.name); });

// The character key at position 0 stands ahead of the arrow at position 1, so the arrow must be
// found behind it and only the arrow consumed. The group stores 12 as its last focused member,
// which the focus order later uses as the group's single stop.
TEST(FocusGroups, MoveRemembersTheMemberAndLeavesOtherKeys) {
  GroupFrame f;
  f.group({11, 12, 13}, 0);
  f.ctx.input.focused = 11;
  f.key(keys::kCharacter);
  f.key(keys::kRight);
  f.ctx.navigate_focus();
  EXPECT_EQ(f.ctx.focus_groups[0].last_focused, 12u);
  EXPECT_FALSE(f.ctx.input.is_consumed(0));
  EXPECT_TRUE(f.ctx.input.is_consumed(1));
}

// Group movement follows the member list, not the nodes of this frame, so the focus can land on id
// 99 although nothing was added for it. The node index must then be empty and the target an empty
// box, rather than keep the values of 11.
TEST(FocusGroups, MovedToAMemberWithoutNodeLeavesNoFocusedNode) {
  GroupFrame f;
  f.group({11, 99}, 0);
  f.ctx.input.focused = 11;
  f.key(keys::kRight);
  f.ctx.navigate_focus();
  EXPECT_EQ(f.ctx.input.focused, 99u);
  EXPECT_FALSE(f.ctx.focused_node.has_value());
  EXPECT_EQ(f.ctx.focus_rect_target, (Box{}));
}

// Spatial moves: a base-layer grid and, optionally, a modal holding two
// buttons; the base button 31 lies nearer to the focused modal button than
// the modal's other button.
struct SpatialFrame {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  explicit SpatialFrame(bool with_modal) {
    add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
    add_node(ctx, 0, 30, {0, 100, 40, 20}, button());
    add_node(ctx, 0, 31, {160, 100, 40, 20}, button());
    // With the modal the node indices are root 0, buttons 30 and 31 at 1 and 2, modal 3, and its
    // buttons at 4 and 5. The tests address nodes and the modal mask by these positions, so the
    // order of the add_node calls matters.
    if (with_modal) {
      NodeOptions m;
      m.kind = welmo_core::context::WidgetKind::Modal;
      m.layer_mode = context::kPopupLayer;
      const auto modal = add_node(ctx, 0, 40, {50, 50, 300, 200}, m);
      add_node(ctx, modal, 41, {60, 100, 40, 20}, button());
      add_node(ctx, modal, 42, {300, 100, 40, 20}, button());
    }
  }
};

TEST(SpatialFocus, RequestMovesToTheNearestInDirection) {
  SpatialFrame f(false);
  f.ctx.input.focused = 30;
  f.ctx.input.nav_direction = kRight;
  f.ctx.navigate_focus();
  EXPECT_EQ(f.ctx.input.focused, 31u);
  // A request is used up by the call, so the next frame does not repeat the move.
  EXPECT_EQ(f.ctx.input.nav_direction, kNone);
  EXPECT_EQ(f.ctx.focus_ring_visible, 1);
  EXPECT_EQ(f.ctx.repaint_requested, 1);
  EXPECT_EQ(f.ctx.focus_rect_target, (Box{160, 100, 40, 20}));
  ASSERT_TRUE(f.ctx.focused_node.has_value());
  EXPECT_EQ(f.ctx.nodes[*f.ctx.focused_node].id, 31u);
  // Without an open modal no mask is built, and an empty mask stands for no confinement.
  EXPECT_TRUE(f.ctx.in_modal.empty());
}

TEST(SpatialFocus, MovesStayInsideTheTopModal) {
  SpatialFrame f(true);
  // Confinement depends on the modal being a floating layer, which comes from its popup layer
  // mode. Checking it first separates a wrong setup from a wrong move.
  ASSERT_EQ(f.ctx.nodes[3].floating, 1);
  f.ctx.input.focused = 41;
  f.ctx.input.nav_direction = kRight;
  f.ctx.navigate_focus();
  // All three buttons share one row: 41 ends at x 100, 31 begins at 160 and 42 at 300. Distance
  // alone would pick 31, so this result shows the mask at work.
  EXPECT_EQ(f.ctx.input.focused, 42u);  // not the nearer base button 31
  EXPECT_EQ(f.ctx.in_modal, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 1}));

  // From outside the modal the first eligible candidate inside it is taken.
  SpatialFrame g(true);
  g.ctx.input.focused = 30;
  g.ctx.input.nav_direction = kRight;
  g.ctx.navigate_focus();
  EXPECT_EQ(g.ctx.input.focused, 41u);
}

// Button 30 is at the left edge and 31 lies to its right, so Left has no target. The request is
// still dropped; if it were kept, it could fire in a later frame when a candidate appears.
TEST(SpatialFocus, NoCandidateInDirectionKeepsFocusAndDropsRequest) {
  SpatialFrame f(false);
  f.ctx.input.focused = 30;
  f.ctx.input.nav_direction = kLeft;
  f.ctx.navigate_focus();
  EXPECT_EQ(f.ctx.input.focused, 30u);
  EXPECT_EQ(f.ctx.input.nav_direction, kNone);
  EXPECT_EQ(f.ctx.focus_ring_visible, 0);
  EXPECT_EQ(f.ctx.repaint_requested, 0);
}

TEST(SpatialFocus, TelevisionEmphasisFollowsTheFocus) {
  SpatialFrame f(false);
  f.ctx.form_factor = 3;
  f.ctx.input.focused = 30;
  f.ctx.focused_node = 1;
  // The flag is set by hand on the old node, as an earlier frame would have left it. Without that,
  // the check that the emphasis is removed from node 1 would pass even if nothing cleared it.
  f.ctx.nodes[1].paint_flags |= context::kTvFocusHighlight;
  f.ctx.input.nav_direction = kRight;
  f.ctx.navigate_focus();
  EXPECT_EQ(f.ctx.nodes[1].paint_flags & context::kTvFocusHighlight, 0u);
  EXPECT_NE(f.ctx.nodes[2].paint_flags & context::kTvFocusHighlight, 0u);
}

// A focused node of the given kind on the given form factor, with the soft
// keyboard state carried from frame to frame.
struct KeyboardFrame {
  welmo_core::context::Context ctx;
  explicit KeyboardFrame(std::uint8_t form_factor) : ctx(welmo_core::context::Context::make(400, 300, 2.0f)) {
    ctx.form_factor = form_factor;
  }
  // One frame's nodes: a text field 5 and a button 6, focus on `focused`.
  void frame(welmo_core::id::WidgetId focused, std::uint8_t input_kind = 1, std::uint8_t disabled = 0) {
    // Nodes and layout are emptied together because both are addressed by the same node index. The
    // keyboard owner, the IME area and its list of requests are not reset here, so each frame is
    // judged against the one before.
    ctx.nodes.clear();
    ctx.layout.clear();
    // This is an index into the nodes just removed, so it must not outlive them.
    ctx.focused_node.reset();
    // Emptied here so that kinds() reports the requests of the latest frame alone.
    ctx.platform_requests.clear();
    ctx.input.focused = focused;
    add_node(ctx, context::kNone, 1, {0, 0, 800, 600});
    NodeOptions field = button();
    field.kind = welmo_core::context::WidgetKind::TextInput;
    field.disabled = disabled;
    const auto fi = add_node(ctx, 0, 5, {10, 10, 100, 20}, field);
    ctx.nodes[fi].text_input = 1;
    ctx.nodes[fi].input_kind = input_kind;
    ctx.nodes[fi].input_mode = 2;
    add_node(ctx, 0, 6, {10, 40, 100, 20}, button());
    ctx.navigate_focus();
  }
  std::vector<std::uint8_t> kinds() const {
    std::vector<std::uint8_t> k;
    for (const auto& r : ctx.platform_requests) k.push_back(r.kind);
    return k;
  }
};

using Kinds = std::vector<std::uint8_t>;

// Kind 13 shows the keyboard, with the field's input kind and mode as its arguments, and 14 hides
// it. The owner id keeps a second frame on the same field silent, but a changed input kind asks
// again. Once the button has taken the focus the owner is 0, so there is nothing left to hide in
// the last frame.
TEST(SoftKeyboard, ShownOnceForATouchFieldAndHiddenForAButton) {
  KeyboardFrame f(1);
  f.frame(5);
  ASSERT_EQ(f.kinds(), (Kinds{13}));
  EXPECT_EQ(f.ctx.platform_requests[0].arg, 1);
  EXPECT_EQ(f.ctx.platform_requests[0].arg2, 2);
  EXPECT_EQ(f.ctx.keyboard_owner, 5u);
  f.frame(5);
  EXPECT_EQ(f.kinds(), Kinds{});
  f.frame(5, 3);  // same field, other input kind
  EXPECT_EQ(f.kinds(), (Kinds{13}));
  f.frame(6);
  EXPECT_EQ(f.kinds(), (Kinds{14}));
  EXPECT_EQ(f.ctx.keyboard_owner, 0u);
  f.frame(6);
  EXPECT_EQ(f.kinds(), Kinds{});
}

TEST(SoftKeyboard, DesktopNeverAsksAndLosingFocusHides) {
  KeyboardFrame desk(0);
  desk.frame(5);
  EXPECT_EQ(desk.kinds(), Kinds{});

  KeyboardFrame phone(1);
  // The first frame must show the keyboard, since the hide request that follows depends on an
  // owner being recorded.
  phone.frame(5);
  phone.frame(0);
  EXPECT_EQ(phone.kinds(), (Kinds{14}));
  EXPECT_EQ(phone.ctx.focus_rect_target, (Box{}));

  KeyboardFrame disabled(2);
  // The third argument disables the field: it has the focus here, yet no keyboard is requested.
  disabled.frame(5, 1, 1);
  EXPECT_EQ(disabled.kinds(), Kinds{});
}

TEST(SoftKeyboard, TelevisionEmphasisesTheFocusedNode) {
  // The field is node 1 and the button node 2. On this form factor the emphasis goes to whichever
  // has the focus, while the keyboard is still requested for the field alone.
  KeyboardFrame tv(3);
  tv.frame(6);
  EXPECT_NE(tv.ctx.nodes[2].paint_flags & context::kTvFocusHighlight, 0u);
  EXPECT_EQ(tv.kinds(), Kinds{});
  tv.frame(5);
  EXPECT_NE(tv.ctx.nodes[1].paint_flags & context::kTvFocusHighlight, 0u);
  EXPECT_EQ(tv.kinds(), (Kinds{13}));
}

TEST(ImeArea, ReportedScaledAndOnlyOnChange) {
  KeyboardFrame f(0);
  // The caret is given in logical pixels and reported in window pixels: at scale 2, (20, 5, 2, 12)
  // becomes (40, 10, 4, 24). The request list is never emptied between frames, so its size counts
  // the reports so far: 1, still 1 for an unchanged caret, then 2 after x goes from 20 to 21.
  f.ctx.set_ime_rect(20, 5, 2, 12);
  f.frame(5);
  ASSERT_EQ(f.ctx.ime_area_requests.size(), 1u);
  EXPECT_EQ(f.ctx.ime_area_requests[0].kind, 0);
  EXPECT_EQ(f.ctx.ime_area_requests[0].rect, (Box{40, 10, 4, 24}));
  EXPECT_EQ(f.ctx.focus_rect_target, (Box{40, 10, 4, 24}));
  f.frame(5);
  EXPECT_EQ(f.ctx.ime_area_requests.size(), 1u);
  f.ctx.set_ime_rect(21, 5, 2, 12);
  f.frame(5);
  EXPECT_EQ(f.ctx.ime_area_requests.size(), 2u);

  // A non-finite caret is ignored; without an area the node is the target.
  f.ctx.ime_area.reset();
  f.ctx.set_ime_rect(std::numeric_limits<float>::infinity(), 0, 1, 1);
  EXPECT_FALSE(f.ctx.ime_area.has_value());
  f.frame(5);
  // Node rectangles are in window pixels already, so the field's box is not doubled as the caret's
  // was.
  EXPECT_EQ(f.ctx.focus_rect_target, (Box{10, 10, 100, 20}));
}

// The focus order reads the previous frame: a base layer with a group, and
// a popup whose buttons come after every base widget.
TEST(FocusOrder, BaseLayerBeforePopupAndOneStopPerGroup) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(400, 300, 1.0f);
  add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
  NodeOptions popup;
  popup.kind = welmo_core::context::WidgetKind::Popover;
  popup.layer_mode = context::kPopupLayer;
  popup.interactive = 1;
  // The popup and its button are added before the base buttons, so plain insertion order would put
  // 51 first. Its place at the end of the result comes from the layer.
  const auto pop = add_node(ctx, 0, 50, {0, 0, 100, 100}, popup);
  add_node(ctx, pop, 51, {0, 0, 10, 10}, button());
  add_node(ctx, 0, 10, {0, 0, 10, 10}, button());
  add_node(ctx, 0, 11, {0, 0, 10, 10}, button());
  add_node(ctx, 0, 12, {0, 0, 10, 10}, button());
  NodeOptions off = button();
  off.disabled = 1;
  add_node(ctx, 0, 13, {0, 0, 10, 10}, off);
  NodeOptions hidden = button();
  hidden.inert = 1;
  add_node(ctx, 0, 14, {0, 0, 10, 10}, hidden);
  ctx.compute_clips(400, 300);
  // The nodes become the previous frame's records here, so the whole tree has to be in place by
  // now.
  ctx.rebuild_prev_frame();
  context::FocusGroup g;
  g.members = {11, 12};
  g.first_member = 11;
  g.last_focused = 12;
  ctx.prev_focus_groups.push_back(g);

  std::vector<welmo_core::id::WidgetId> ids;
  for (const auto& e : ctx.focus_order(welmo_core::context::FocusScope::All)) ids.push_back(e.id);
  // Widget 12 stands for the group {11, 12} as its last focused member, so 11 is not a stop of its
  // own. The disabled 13 and the inert 14 are left out, and so is the popup 50 itself.
  EXPECT_EQ(ids, (std::vector<welmo_core::id::WidgetId>{10, 12, 51}));

  // A remembered member that left the group gives the stop back to the first.
  ctx.prev_focus_groups[0].last_focused = 99;
  ids.clear();
  for (const auto& e : ctx.focus_order(welmo_core::context::FocusScope::All)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<welmo_core::id::WidgetId>{10, 11, 51}));
}

}  // namespace focus_nav_test
