/*
 * Checks how focus, hover and press are resolved from plain records, without building a context.
 * Most tests lay out rectangles by hand, derive a back-to-front order from them and pass both,
 * with an input state, to one call that writes its results back into that input. The order holds
 * indices, so it has to come from the same records it is passed with. Directional moves work
 * instead on a candidate list and a set of ids present in the frame. The last tests cover the
 * layer predicates and the sort on which the order rests.
 */
#include "welmo-core/focus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

namespace focus_test {

using namespace welmo_core;
using namespace welmo_core::focus;
using context::Box;
using context::FocusGroup;

// Builds an enabled, focusable record. The three rectangles are equal, so nothing is clipped. In
// the interaction array the second place is the kind, the third the layer mode and the fourth
// whether the widget can take the focus; tests clear that last one to get a widget that is no Tab
// stop. Modes above 2 count as floating.
welmo_core::context::NodeRect rec(welmo_core::id::WidgetId id, Box rect, std::uint8_t kind = 8, std::uint8_t mode = 1, std::uint16_t layer = 0,
             std::uint32_t parent = context::kNone) {
  welmo_core::context::NodeRect r;
  r.id = id;
  r.rect = r.visible_rect = r.viewport_box = rect;
  r.interaction = {0, kind, mode, 1};
  r.interactive = 1;
  r.focus_on_press = 1;
  r.layer = layer;
  r.parent = parent;
  r.floating = mode > 2 ? 1 : 0;
  return r;
}

// Returns indices into the records, lowest layer first, so the topmost record comes last. It
// starts from 0, 1, 2 and so on because the sort rearranges a given list and does not create one.
std::vector<std::uint64_t> order_of(const std::vector<welmo_core::context::NodeRect>& records) {
  std::vector<std::uint64_t> o(records.size());
  std::iota(o.begin(), o.end(), 0);
  stacking_sort(o, records);
  return o;
}

// The valid flag matters as much as the position: an input without it hovers nothing, wherever its
// coordinates lie.
welmo_core::input::Input pointer_at(float x, float y) {
  welmo_core::input::Input in = welmo_core::input::Input::make();
  in.pointer_pos = {x, y};
  in.pointer_valid = true;
  return in;
}

TEST(FocusHover, TopmostEnabledUnderPointer) {
  std::vector<welmo_core::context::NodeRect> records = {
      rec(1, {0, 0, 100, 100}),         // card
      rec(2, {10, 10, 20, 20}),         // button on it
      rec(3, {0, 0, 50, 50}, 28, 3, 1)  // popover, listed first of the floating
  };
  // Point (15, 15) is inside all three: the popover wins, and once that is disabled the button
  // below it does. Rectangles include their left and top edges but not the right and bottom ones,
  // so (0, 0) hits while x 100 misses the card and 99.9 still hits it.
  struct Case {
    float x, y;
    bool disable_popover;
    welmo_core::id::WidgetId want;
  } cases[] = {
      {15, 15, false, 3}, {15, 15, true, 2}, {60, 60, false, 1}, {100, 50, false, 0},
      {99.9f, 50, false, 1}, {0, 0, false, 3}, {-5, 5, false, 0},
  };
  for (const auto& k : cases) {
    // Each case works on a copy, so disabling the popover does not carry over to the next.
    auto rs = records;
    rs[2].disabled = k.disable_popover ? 1 : 0;
    welmo_core::input::Input in = pointer_at(k.x, k.y);
    resolve_pointer_focus(in, order_of(rs), rs, {}, false, {});
    EXPECT_EQ(in.hovered, k.want) << k.x << "," << k.y;
  }
  welmo_core::input::Input none = welmo_core::input::Input::make();  // no pointer event yet
  resolve_pointer_focus(none, order_of(records), records, {}, false, {});
  EXPECT_EQ(none.hovered, 0u);
  // The pointer is in logical pixels, rectangles in window pixels.
  welmo_core::input::Input scaled = pointer_at(30, 30);
  // At scale 2 the pointer (30, 30) becomes (60, 60), which is past the popover's edge at 50 and
  // lands on the card. Without scaling, the result would be 3.
  scaled.scale = 2.0f;
  resolve_pointer_focus(scaled, order_of(records), records, {}, false, {});
  EXPECT_EQ(scaled.hovered, 1u);
}

TEST(FocusPress, ActiveAndClickFocus) {
  std::vector<welmo_core::context::NodeRect> records = {rec(1, {0, 0, 100, 100}), rec(2, {10, 10, 20, 20})};
  records[0].interaction[3] = 0;  // the card is not focusable
  // The values 77, 88 and 5 set below are marks that show what a press left alone. A primary press
  // on the card, which cannot take focus, clears the focus to 0, whereas one on empty space keeps
  // 77 and only resets the active id. The other buttons set the active id and button without
  // moving the focus, and on empty space they change nothing, so 88 survives.
  struct Case {
    float x;
    int button;
    bool focus_on_press;
    welmo_core::id::WidgetId want_active, want_focused;
    std::uint8_t want_button;
  } cases[] = {
      {15, 0, true, 2, 2, 0},    {50, 0, true, 1, 0, 0},    {15, 0, false, 2, 77, 0},
      {150, 0, true, 0, 77, 5},  {15, 1, true, 2, 77, 1},   {15, 2, true, 2, 77, 2},
      {150, 1, true, 88, 77, 5},
  };
  for (const auto& k : cases) {
    auto rs = records;
    rs[1].focus_on_press = k.focus_on_press ? 1 : 0;
    rs[0].focus_on_press = k.focus_on_press ? 1 : 0;
    welmo_core::input::Input in = pointer_at(k.x, 15);
    in.focused = 77;
    in.active = 88;
    in.active_button = 5;
    in.button_pressed[static_cast<std::size_t>(k.button)] = true;
    resolve_pointer_focus(in, order_of(rs), rs, {}, false, {});
    EXPECT_EQ(in.active, k.want_active) << k.x << " " << k.button;
    EXPECT_EQ(in.focused, k.want_focused) << k.x << " " << k.button;
    EXPECT_EQ(in.active_button, k.want_button) << k.x << " " << k.button;
  }
}

// Tab steps from a focused id over these records, and where each lands.
struct TabCase {
  welmo_core::id::WidgetId focused;
  std::int8_t steps;
  welmo_core::id::WidgetId want;
};
void expect_tabs(const std::vector<welmo_core::context::NodeRect>& records, std::initializer_list<TabCase> cases) {
  for (const TabCase& k : cases) {
    // The pointer is valid but lies outside all records, so only the Tab steps can affect the
    // focus.
    welmo_core::input::Input in = pointer_at(-10, -10);
    in.focused = k.focused;
    // The sign gives the direction: positive steps go forward, negative ones back.
    in.tab_steps = k.steps;
    resolve_pointer_focus(in, order_of(records), records, {}, false, {});
    EXPECT_EQ(in.focused, k.want) << k.focused << " " << int(k.steps);
    // Focus reached by Tab must be shown, unlike focus that merely follows from a press.
    EXPECT_TRUE(in.focus_visible);
  }
}

TEST(FocusTab, StepsWrapAndDirection) {
  // Four steps from 2 go through 3, 1 and 2 and end on 3. With no focus, one step forward gives
  // the first stop and one step back the last.
  const std::vector<welmo_core::context::NodeRect> records = {rec(1, {0, 0, 5, 5}), rec(2, {10, 0, 5, 5}), rec(3, {20, 0, 5, 5})};
  expect_tabs(records, {{2, 4, 3}, {2, -1, 1}, {2, 1, 3}, {3, 1, 1}, {0, 1, 1}, {0, -1, 3}, {0, 2, 2}, {0, -2, 2},
                        {0, 3, 1}, {99, -3, 3}});
}

// A widget that keeps the focus without being a Tab stop itself (a data
// table between two buttons): Tab goes on from its place, not from the
// first stop.
TEST(FocusTab, FromAFocusedPlaceThatIsNoStopTabGoesToItsNeighbours) {
  std::vector<welmo_core::context::NodeRect> records = {rec(1, {0, 0, 5, 5}), rec(50, {10, 0, 5, 5}),
                                                        rec(2, {20, 0, 5, 5}), rec(3, {30, 0, 5, 5}),
                                                        rec(60, {40, 0, 5, 5})};
  // Records 50 and 60 stay in the list but stop being Tab stops, which leaves 1, 2 and 3. Since 50
  // lies between 1 and 2, three steps forward go 2, 3, 1 and two steps back go 1, 3. Widget 60
  // lies after the last stop, so one step forward wraps to 1.
  records[1].interaction[3] = 0;
  records[4].interaction[3] = 0;
  expect_tabs(records, {{50, 1, 2}, {50, 2, 3}, {50, 3, 1}, {50, -1, 1}, {50, -2, 3}, {60, 1, 1}, {60, -1, 3}});
}

TEST(FocusTab, GroupsAndConfinementToModal) {
  std::vector<welmo_core::context::NodeRect> records = {rec(1, {0, 0, 5, 5}), rec(2, {10, 0, 5, 5}), rec(3, {20, 0, 5, 5}),
                                   rec(4, {30, 0, 5, 5})};
  FocusGroup g;
  g.members = {1, 2, 3};
  g.first_member = 1;
  g.last_focused = 2;
  // The group counts as one stop next to 4. It is entered at the remembered member, or at its
  // first member when none is remembered (0) or the remembered id is not in the group (9). One
  // step back from no focus reaches 4, the last stop.
  struct Case {
    welmo_core::id::WidgetId last;
    std::int8_t steps;
    welmo_core::id::WidgetId want;
  } cases[] = {{2, 1, 2}, {0, 1, 1}, {9, 1, 1}, {2, -1, 4}, {2, 2, 2}};
  for (const auto& k : cases) {
    // Must be set before the next line, because the vector takes a copy of the group.
    g.last_focused = k.last;
    const std::vector<FocusGroup> groups = {g};
    welmo_core::input::Input in = pointer_at(-10, -10);
    in.tab_steps = k.steps;
    resolve_pointer_focus(in, order_of(records), records, groups, false, {});
    EXPECT_EQ(in.focused, k.want) << k.last << " " << int(k.steps);
  }

  // A modal with two buttons above the base content: Tab cycles inside it.
  std::vector<welmo_core::context::NodeRect> rs = {rec(10, {0, 0, 5, 5}), rec(20, {0, 0, 100, 100}, 27, 3, 1),
                              rec(21, {10, 10, 5, 5}, 8, 3, 1, 1), rec(22, {20, 10, 5, 5}, 8, 3, 1, 1),
                              rec(11, {10, 0, 5, 5})};
  // The modal's own surface is no Tab stop, so the cycle runs over its two buttons alone.
  rs[1].interaction[3] = 0;
  // One entry per record, in record order: the modal and its buttons are inside, the base buttons
  // 10 and 11 are not.
  const std::vector<std::uint8_t> mask = {0, 1, 1, 1, 0};
  welmo_core::id::WidgetId focused = 0;
  std::vector<welmo_core::id::WidgetId> visited;
  // Each round uses a new input and carries over just the focused id, as separate frames would.
  // Four steps over two buttons go round twice, so a leak to 10 or 11 at the wrap would show up.
  for (int i = 0; i < 4; ++i) {
    welmo_core::input::Input in = pointer_at(-10, -10);
    in.focused = focused;
    in.tab_steps = 1;
    resolve_pointer_focus(in, order_of(rs), rs, {}, true, mask);
    focused = in.focused;
    visited.push_back(focused);
  }
  EXPECT_EQ(visited, (std::vector<welmo_core::id::WidgetId>{21, 22, 21, 22}));
}

TEST(FocusDirectional, ConeScoreAndFallback) {
  const std::vector<FocusCandidate> row = {
      {1, 0, 0, 10, 10, true, false},     // focused
      {2, 40, 0, 10, 10, true, false},    // near, right
      {3, 80, 0, 10, 10, true, false},    // far, right
      {4, 100, 300, 10, 10, true, false}, // below: outside the cone to the right
      {5, 20, 0, 10, 10, true, true},     // disabled
  };
  welmo_core::id_table::IdSet live = welmo_core::id_table::IdSet::with_capacity(16);
  for (welmo_core::id::WidgetId id = 1; id <= 5; ++id) live.insert(id);
  // From 1 to the right, 5 is nearest at x 20 but disabled, so 2 at x 40 is chosen. Going down, 4
  // is 300 below and 100 across, which is inside the cone. The first candidate is taken when there
  // is no usable starting point: no focus at all, or a focus on the disabled 5. Such a start
  // ignores the direction, but an empty request still moves nothing.
  struct Case {
    welmo_core::id::WidgetId focused;
    std::uint8_t dir;
    std::optional<welmo_core::id::WidgetId> want;
  } cases[] = {
      {1, input::kRight, 2}, {3, input::kLeft, 2}, {1, input::kLeft, std::nullopt},
      {1, input::kDown, 4}, {1, input::kUp, std::nullopt}, {0, input::kLeft, 1}, {5, input::kUp, 1},
      {1, input::kNoDirection, std::nullopt},
  };
  for (const auto& k : cases) {
    welmo_core::input::Input in = welmo_core::input::Input::make();
    in.focused = k.focused;
    in.nav_direction = k.dir;
    const auto got = move_focus_directionally(in, row, live);
    // The request is cleared whether or not a target was found.
    EXPECT_EQ(in.nav_direction, input::kNoDirection);
    ASSERT_EQ(got.has_value(), k.want.has_value()) << k.focused << " " << int(k.dir);
    if (got) {
      EXPECT_EQ(got->id, *k.want);
      EXPECT_EQ(in.focused, *k.want);
      EXPECT_TRUE(in.focus_visible);
    } else {
      // A move without a target must leave the old focus in place, not clear it.
      EXPECT_EQ(in.focused, k.focused);
    }
  }
  // Ids missing from this frame are not eligible.
  welmo_core::id_table::IdSet only_one = welmo_core::id_table::IdSet::with_capacity(16);
  // Candidate 2 is left out of the set, so the move to the right passes over it and takes 3.
  only_one.insert(1);
  only_one.insert(3);
  welmo_core::input::Input in = welmo_core::input::Input::make();
  in.focused = 1;
  in.nav_direction = input::kRight;
  EXPECT_EQ(move_focus_directionally(in, row, only_one)->id, 3u);
}

TEST(FocusDirectional, StaysInsideModalCandidates) {
  // The Context hands only the modal's candidates while a modal is open; the
  // base button to the right is not among them.
  const std::vector<FocusCandidate> modal = {{21, 10, 10, 10, 10, true, false}, {22, 30, 10, 10, 10, true, false}};
  welmo_core::id_table::IdSet live = welmo_core::id_table::IdSet::with_capacity(16);
  // Id 30 is put in the set on purpose. It exists in the frame, so what keeps the focus from
  // reaching it is its absence from the candidate list.
  for (welmo_core::id::WidgetId id : {21u, 22u, 30u}) live.insert(id);
  welmo_core::input::Input in = welmo_core::input::Input::make();
  in.focused = 22;
  in.nav_direction = input::kRight;
  EXPECT_FALSE(move_focus_directionally(in, modal, live).has_value());
  EXPECT_EQ(in.focused, 22u);
  in.focused = 30;  // focus outside the modal falls back to its first candidate
  in.nav_direction = input::kRight;
  EXPECT_EQ(move_focus_directionally(in, modal, live)->id, 21u);
}

TEST(FocusStacking, ModalAndOverlayPredicates) {
  // The two predicates ask different things. A modal layer needs a popup mode, a modal kind, a
  // usable rectangle and must not be inert, but it may be non-interactive. An overlay must be
  // interactive and not inert, while its rectangle does not matter: an empty popover still counts.
  struct Case {
    const char* name;
    welmo_core::context::NodeRect r;
    bool modal, overlay;
  };
  welmo_core::context::NodeRect zero = rec(1, {0, 0, 0, 10}, 27, 3);
  // The size is valid here and x alone is not a number, so a check of width and height would not
  // be enough to reject it.
  welmo_core::context::NodeRect nan = rec(1, {std::numeric_limits<float>::quiet_NaN(), 0, 10, 10}, 27, 3);
  welmo_core::context::NodeRect inert = rec(1, {0, 0, 10, 10}, 27, 3);
  inert.inert = 1;
  welmo_core::context::NodeRect dead = rec(1, {0, 0, 10, 10}, 27, 3);
  dead.interactive = 0;
  const Case cases[] = {
      {"modal", rec(1, {0, 0, 10, 10}, 27, 3), true, true},
      {"palette", rec(1, {0, 0, 10, 10}, 26, 3), true, true},
      {"drawer", rec(1, {0, 0, 10, 10}, 35, 3), true, true},
      {"zero width", zero, false, true},
      {"nan", nan, false, true},
      {"inert", inert, false, false},
      {"not interactive", dead, true, false},
      {"in flow", rec(1, {0, 0, 10, 10}, 27, 1), false, false},
      {"popover", rec(1, {0, 0, 0, 0}, 28, 3), false, true},
      {"context menu", rec(1, {0, 0, 10, 10}, 29, 3), false, true},
      {"toast", rec(1, {0, 0, 10, 10}, 30, 3), false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(is_modal_layer(k.r), k.modal) << k.name;
    EXPECT_EQ(is_overlay_kind(k.r), k.overlay) << k.name;
  }
}

TEST(FocusStacking, TopmostAndSortOrder) {
  std::vector<welmo_core::context::NodeRect> rs = {rec(1, {0, 0, 10, 10}, 27, 3, 2), rec(2, {0, 0, 10, 10}, 27, 3, 2),
                              rec(3, {0, 0, 10, 10}, 28, 3, 3), rec(4, {0, 0, 10, 10}, 8, 1, 0)};
  // Records 0 and 1 are both modal on layer 2, and the tie goes to the later one. This call
  // returns an index, while topmost_overlay returns an id and a kind; the popover wins there
  // because it is on layer 3.
  EXPECT_EQ(topmost_modal_layer(rs), 1u);
  EXPECT_EQ(topmost_overlay(rs), (std::pair<welmo_core::id::WidgetId, std::uint8_t>{3, 28}));
  EXPECT_FALSE(topmost_modal_layer({}).has_value());
  EXPECT_EQ(topmost_overlay({}).second, context::kNoKind);
  // The in-flow record was listed last but sorts to the front, and the two on layer 2 keep their
  // index order.
  EXPECT_EQ(order_of(rs), (std::vector<std::uint64_t>{3, 0, 1, 2}));

  // One modal among in-flow, window and popup records is found wherever it
  // sits in a longer list (the in-flow runs are skipped several at a time).
  // Lengths around the steps' sizes: eight, then four, then one at a time.
  for (const std::size_t length : {std::size_t{11}, std::size_t{23}}) {
    for (const bool mixed_modes : {false, true}) {
      for (std::size_t p = 0; p < length; ++p) {
        SCOPED_TRACE(::testing::Message() << "length " << length << " mixed " << mixed_modes << " at " << p);
        std::vector<welmo_core::context::NodeRect> many;
        for (std::size_t i = 0; i < length; ++i) {
          const auto mode = static_cast<std::uint8_t>(mixed_modes ? i % 3 : 0);
          // All the records have the modal kind and the same rectangle, so the layer mode is the
          // one thing that sets the modal apart. Its id is i + 1, but the search is expected to
          // return the index.
          many.push_back(i == p ? rec(i + 1, {0, 0, 10, 10}, 27, 3) : rec(i + 1, {0, 0, 10, 10}, 27, mode));
        }
        EXPECT_EQ(topmost_modal_layer(many), p);
      }
    }
  }
}

// Whatever the records' layers and the list's order, the stacking order is
// the one sorting by (layer mode, layer, index) gives: lists in runs of one
// layer (moved whole), runs of a layer that come back, more runs than are
// moved whole, and lists that do not ascend.
TEST(FocusStacking, AnyListSortsAsItsKeysDo) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> runs;  // (mode, layer) per run of three records
    bool shuffled;
  };
  std::vector<std::pair<std::uint8_t, std::uint16_t>> many;
  // Forty runs with modes going 1, 2, 3 in turn and layers falling from 40 to 1, so no two runs
  // share a layer and the list has to be rearranged throughout.
  for (std::uint16_t k = 0; k < 40; ++k) many.emplace_back(static_cast<std::uint8_t>(1 + k % 3), static_cast<std::uint16_t>(40 - k));
  // In the second case the records 0 to 8 must come out as 0, 1, 2, 6, 7, 8, 3, 4, 5: the two flow
  // runs join up and the popup goes last. In the third, the window on layer 4 still sorts below
  // the popup on layer 1, because the mode is compared before the layer.
  const Case cases[] = {
      {"one layer", {{1, 0}}, false},
      {"popup in the middle", {{1, 0}, {3, 2}, {1, 0}}, false},
      {"window below a popup, both between flow runs", {{1, 0}, {3, 1}, {1, 0}, {2, 4}, {1, 0}}, false},
      {"layers in falling order", {{3, 9}, {3, 5}, {2, 7}, {2, 1}, {1, 3}, {1, 0}}, false},
      {"one layer coming back", {{2, 1}, {3, 1}, {2, 1}, {3, 1}, {2, 1}}, false},
      {"unset modes", {{1, 0}, {0, 0}, {5, 0}, {0, 2}}, false},
      {"more runs than are moved whole", many, false},
      {"list out of order", {{1, 0}, {3, 2}, {1, 0}, {2, 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<welmo_core::context::NodeRect> rs;
    for (const auto& [mode, layer] : c.runs) {
      for (int k = 0; k < 3; ++k) rs.push_back(rec(rs.size() + 1, {0, 0, 10, 10}, 8, mode, layer));
    }
    std::vector<std::uint64_t> got(rs.size());
    std::iota(got.begin(), got.end(), 0);
    // Swaps the second entry with the last but one, 1 and 10 in a list of twelve, so the input no
    // longer ascends and ties have to be settled by index rather than by position in the list.
    if (c.shuffled) std::swap(got[1], got[got.size() - 2]);
    // Copied after the swap, so both sorts start from the same list.
    std::vector<std::uint64_t> want = got;
    std::sort(want.begin(), want.end(), [&](std::uint64_t a, std::uint64_t b) {
      // The index makes each key unique, so there is exactly one correct order and it does not
      // matter that std::sort is not stable. The mode is read through layer_mode(), so unset or
      // unusual modes are judged by what that accessor returns.
      const auto key = [&](std::uint64_t i) { return std::make_tuple(rs[i].layer_mode(), rs[i].layer, i); };
      return key(a) < key(b);
    });
    stacking_sort(got, rs);
    EXPECT_EQ(got, want);
  }
}

}  // namespace focus_test
