/*
 * Exercises the core widget services directly, without a window or renderer: id scopes, opacity,
 * key matching, node text and accessible names, clipboard slots, springs, scroll records and paint
 * hashes. Every test builds its own state, so none depends on the order they run in; those that
 * need nodes start from the same small context holding just a root. Where a result is a hash, the
 * expected value is rebuilt beside it from lower-level calls, so the tests pin the way values are
 * combined and not literal numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-core/style_hash.hpp"

namespace widget_services_test {

using namespace welmo_core;
using welmo_layout::style::LayoutStyle;
using welmo_layout::text_sizer::TextMetrics;
using welmo_math::draw_cmd::DrawCmd;

// Creates the root first and then puts index 0 on `parent_stack`, so nodes a test adds afterwards
// are created while a parent is open.
welmo_core::context::Context fresh() {
  welmo_core::context::Context c = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  c.create_node(1, welmo_core::context::WidgetKind::Root, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0, context::kInFlow);
  c.parent_stack.push_back(0);
  return c;
}

// `expected` is a bare id stack that receives the same scopes by hand; equal tops after each push
// show that the context's index and string scopes hash exactly as the stack's own do.
TEST(IdScopes, IndexScopesMatchContainerScopesAndPopsKeepTheRoot) {
  welmo_core::context::Context c = fresh();
  welmo_core::id::IdStack expected = welmo_core::id::IdStack::make();
  expected.push_child_scope(7);
  c.push_index_id(7);
  EXPECT_EQ(c.id_stack.top(), expected.top());
  // This index needs all 64 bits: if `push_index_id` alone narrowed it to 32 bits it would hash 1,
  // and the two tops would differ.
  c.push_index_id(0xFFFF'FFFF'0000'0001ULL);
  expected.push_child_scope(0xFFFF'FFFF'0000'0001ULL);
  EXPECT_EQ(c.id_stack.top(), expected.top());
  c.push_id("row");
  expected.push_str("row");
  EXPECT_EQ(c.id_stack.top(), expected.top());
  // Five pops meet only three pushes, so the last two find nothing but the root scope, which must
  // stay for later ids to have a seed.
  for (int i = 0; i < 5; ++i) c.pop_id();
  EXPECT_EQ(c.id_stack.scope_ids.size(), 1u);
  EXPECT_EQ(c.id_stack.top(), id::kRootSeed);
}

TEST(OpacityScope, NestedOpacitiesMultiplyIntoNewNodes) {
  welmo_core::context::Context c = fresh();
  c.push_opacity(0.5f);
  c.push_opacity(0.5f);
  // Opacity is taken from the open scopes when the node is created: 0.5 * 0.5 = 0.25. Popping the
  // scopes later does not matter to this node.
  const auto n = c.create_node(5, welmo_core::context::WidgetKind::Label, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0, 1);
  EXPECT_FLOAT_EQ(c.nodes[n].opacity, 0.25f);
  c.pop_opacity();
  c.pop_opacity();
  c.pop_opacity();  // one too many: nothing happens
  const auto m = c.create_node(6, welmo_core::context::WidgetKind::Label, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0, 1);
  EXPECT_FLOAT_EQ(c.nodes[m].opacity, 1.0f);
}

TEST(KeyPressed, ExactModifiersKeypadEnterAndPayloadKinds) {
  welmo_core::input::Input in = welmo_core::input::Input::make();
  const keys::Modifiers none{};
  const keys::Modifiers ctrl{1, 0, 0, 0};
  // Clears the queue before adding the event, so each query sees exactly one event and an earlier
  // row cannot produce a match.
  auto frame = [&](keys::Key k, keys::Modifiers m, std::uint8_t pressed = 1) {
    in.key_events.clear();
    in.key_events.push_back({m, k, pressed});
  };
  // `asked` is a bare kind with no payload. An event that carries one therefore does not match its
  // kind: character 'x' fails against `kCharacter`, while a character event with zero payload
  // passes. Keypad Enter is the exception, answering to `kEnter` and not to `kKeyCode`.
  struct Case {
    keys::Key event;
    keys::Modifiers event_mods;
    std::uint8_t pressed;
    std::uint8_t asked;
    keys::Modifiers asked_mods;
    bool match;
  } cases[] = {
      {{keys::kLetterA, 0, 0}, ctrl, 1, keys::kLetterA, ctrl, true},
      {{keys::kLetterA, 0, 0}, ctrl, 1, keys::kLetterA, none, false},  // Ctrl+A is not A
      {{keys::kLetterA, 0, 0}, none, 1, keys::kLetterA, ctrl, false},
      {{keys::kLetterA, 0, 0}, none, 0, keys::kLetterA, none, false},  // a release
      {{keys::kKeyCode, 0, keys::kNumpadEnter}, none, 1, keys::kEnter, none, true},
      {{keys::kKeyCode, 0, keys::kNumpadEnter}, none, 1, keys::kKeyCode, none, false},
      {{keys::kCharacter, 0, 'x'}, none, 1, keys::kCharacter, none, false},
      {{keys::kFunction, 5, 0}, none, 1, keys::kFunction, none, false},
      {{keys::kCharacter, 0, 0}, none, 1, keys::kCharacter, none, true},
      {{keys::kEnter, 0, 0}, {0, 1, 0, 0}, 1, keys::kEnter, none, false},
  };
  for (const Case& k : cases) {
    frame(k.event, k.event_mods, k.pressed);
    EXPECT_EQ(in.key_pressed(k.asked, k.asked_mods), k.match) << int(k.event.kind) << " asked " << int(k.asked);
  }
}

TEST(KeyPressed, ExactKeyComparesTheKeysValue) {
  welmo_core::input::Input in = welmo_core::input::Input::make();
  const keys::Modifiers none{};
  const keys::Modifiers ctrl{1, 0, 0, 0};
  const keys::Modifiers ctrl_shift{1, 1, 0, 0};
  // Here `asked` is a whole key, so the payload decides: 'g' does not match 'f', nor function key
  // 3 function key 2. Keypad Enter still counts as Enter, but keypad Plus and Minus stay distinct.
  struct Case {
    keys::Key event;
    keys::Modifiers event_mods;
    keys::Key asked;
    keys::Modifiers asked_mods;
    bool match;
  } cases[] = {
      {{keys::kCharacter, 0, 'f'}, ctrl, {keys::kCharacter, 0, 'f'}, ctrl, true},
      {{keys::kCharacter, 0, 'f'}, ctrl_shift, {keys::kCharacter, 0, 'f'}, ctrl, false},
      {{keys::kCharacter, 0, 'g'}, ctrl, {keys::kCharacter, 0, 'f'}, ctrl, false},
      {{keys::kFunction, 2, 0}, none, {keys::kFunction, 2, 0}, none, true},
      {{keys::kFunction, 3, 0}, none, {keys::kFunction, 2, 0}, none, false},
      {{keys::kKeyCode, 0, keys::kNumpadEnter}, none, {keys::kEnter, 0, 0}, none, true},
      {{keys::kKeyCode, 0, keys::kNumpadPlus}, none, {keys::kKeyCode, 0, keys::kNumpadPlus}, none, true},
      {{keys::kKeyCode, 0, keys::kNumpadPlus}, none, {keys::kKeyCode, 0, keys::kNumpadMinus}, none, false},
      // A letter key is not its character here.
      {{keys::kLetterC, 0, 0}, ctrl, {keys::kCharacter, 0, 'c'}, ctrl, false},
      {{keys::kEscape, 0, 0}, none, {keys::kEscape, 0, 0}, none, true},
  };
  for (const Case& k : cases) {
    in.key_events.clear();
    in.key_events.push_back({k.event_mods, k.event, 1});
    EXPECT_EQ(in.key_pressed(k.asked, k.asked_mods), k.match)
        << int(k.event.kind) << "/" << k.event.code << " asked " << int(k.asked.kind) << "/" << k.asked.code;
  }
  // Reuses the event left by the loop, which is Escape only because that row is last in the table.
  // With another row last, the check below would pass without testing a release.
  in.key_events.back().pressed = 0;
  EXPECT_FALSE(in.key_pressed(keys::Key{keys::kEscape, 0, 0}, none));
}

TEST(AccessibleName, StoredInTheNodesStyleRecord) {
  welmo_core::context::Context c = fresh();
  const auto n = c.create_node(9, welmo_core::context::WidgetKind::Label, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0, 1);
  // A node made with a default style has no style record; the first name set on it has to create
  // one.
  ASSERT_EQ(c.nodes[n].style, welmo_core::context::kNone);
  c.set_accessible_name(n, "Row 3 of 10");
  ASSERT_NE(c.nodes[n].style, welmo_core::context::kNone);
  EXPECT_EQ(c.arenas.arena().resolve(c.style_of(c.nodes[n]).access_label), "Row 3 of 10");
  // The accessible name and the name text are separate fields.
  EXPECT_EQ(c.style_of(c.nodes[n]).name_text.len, 0u);
  // An empty name clears the stored one, while the node keeps its record.
  c.set_accessible_name(n, "");
  EXPECT_EQ(c.style_of(c.nodes[n]).access_label.len, 0u);
  const std::size_t styles = c.node_styles.size();
  // The index passed is one past the last node. Both setters must ignore it, and the unchanged
  // record count shows that they added nothing.
  c.set_accessible_name(static_cast<std::uint32_t>(c.nodes.size()), "ignored");
  c.set_node_text(static_cast<std::uint32_t>(c.nodes.size()), "ignored");
  EXPECT_EQ(c.node_styles.size(), styles);
}

TEST(AccessibleName, TheLaterNameOfAFrameReachesTheAccessibilityRecord) {
  welmo_core::context::Context c = fresh();
  const auto n = c.create_node(9, welmo_core::context::WidgetKind::Label, c.arenas.arena().alloc_text("Visible"), LayoutStyle{}, 0, 0,
                               TextMetrics{}, 0, 0, 0, 1);
  c.set_accessible_name(n, "First");
  c.set_accessible_name(n, "Invalid");
  std::vector<welmo_core::accessibility::A11yNode> out;
  c.a11y_values(out);
  // Looks the node up by id, so the test does not depend on the order of the records. The label
  // must be the second name, ahead of both "First" and the visible text.
  const auto it = std::find_if(out.begin(), out.end(), [](const auto& a) { return a.id == 9u; });
  ASSERT_NE(it, out.end());
  EXPECT_EQ(it->label, "Invalid");
}

// The reverse of the accessible name test: setting the name text leaves `access_label` empty, and
// an empty string clears the text again.
TEST(NodeText, NamesANodeWithoutTouchingItsAccessibleName) {
  welmo_core::context::Context c = fresh();
  const auto n = c.create_node(9, welmo_core::context::WidgetKind::Label, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 0, 0, 0, 1);
  c.set_node_text(n, "Row 4");
  EXPECT_EQ(c.arenas.arena().resolve(c.style_of(c.nodes[n]).name_text), "Row 4");
  EXPECT_EQ(c.style_of(c.nodes[n]).access_label.len, 0u);
  c.set_node_text(n, "");
  EXPECT_EQ(c.style_of(c.nodes[n]).name_text.len, 0u);
}

TEST(ClipboardSlots, TheLaterTextOfAFrameWins) {
  welmo_core::context::Context c = fresh();
  EXPECT_FALSE(c.clipboard_in.has_value());
  EXPECT_FALSE(c.clipboard_out.has_value());
  // The slot holds one optional string, so a second assignment replaces the first and nothing
  // queues up.
  c.clipboard_out = "first";
  c.clipboard_out = "second";
  EXPECT_EQ(*c.clipboard_out, "second");
}

TEST(SpringSettled, ReportsAbsentMovingAndSettled) {
  welmo_core::spring::SpringAnimations s;
  EXPECT_FALSE(s.is_settled(9, 1).exists);
  // A spring's first `animate` starts it at its target, so it exists and is already settled; only
  // the later change from 0 to 1 sets it moving.
  s.animate(9, 1, 0.0f, 40.0f, 1.0f);
  EXPECT_TRUE(s.is_settled(9, 1).exists);
  EXPECT_TRUE(s.is_settled(9, 1).settled);
  s.animate(9, 1, 1.0f, 40.0f, 1.0f);
  EXPECT_FALSE(s.is_settled(9, 1).settled);
  // `step_all` returning false ends the loop early. The cap of 600 steps at 1/120 s, five
  // simulated seconds, keeps a spring that never settles from hanging the test.
  for (int i = 0; i < 600 && s.step_all(1.0f / 120.0f); ++i) {
  }
  EXPECT_TRUE(s.is_settled(9, 1).settled);
  // Springs are keyed by both numbers, so (9, 2) is absent although (9, 1) exists.
  EXPECT_FALSE(s.is_settled(9, 2).exists);
}

TEST(Retarget, SmallMovesAreIgnoredAndNonFiniteStatesRepaired) {
  welmo_core::spring::Spring s{1.0f, 1.0f, 0.0f, 40.0f, 1.0f, 1};
  // The target moves by about 0.000001, too little to count: `retarget` returns false and the
  // spring is not woken.
  EXPECT_FALSE(spring::retarget(s, 1.000001f));
  EXPECT_TRUE(s.settled);
  EXPECT_TRUE(spring::retarget(s, 2.0f));
  EXPECT_FALSE(s.settled);
  // A NaN value would stay NaN through any further arithmetic, so `retarget` places the spring
  // directly on the new target, 3.
  welmo_core::spring::Spring broken{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 40.0f, 1.0f, 1};
  spring::retarget(broken, 3.0f);
  EXPECT_EQ(broken.value, 3.0f);
}

TEST(ScrollStateRecord, CreatedZeroedAndKeptPerId) {
  welmo_core::context::Context c = fresh();
  auto& r = c.scroll_state(42);
  EXPECT_EQ(r.state[0], 0u);
  // Writes through the returned reference, so the next lookup of 42 reads 7 only if the record
  // itself was handed out. `r` is not used after that lookup, and id 43 gets its own zeroed
  // record.
  r.state[0] = 7;
  EXPECT_EQ(c.scroll_state(42).state[0], 7u);
  EXPECT_EQ(c.scroll_state(43).state[0], 0u);
}

// Builds a command 10 wide whose position and colour vary, so the commands in the hash test differ
// in content.
DrawCmd cmd(float x, std::uint32_t colour) {
  DrawCmd d{};
  d.bounds[0] = x;
  d.bounds[2] = x + 10;
  d.colour = colour;
  d.flags = 0x2000;
  return d;
}

TEST(PaintHash, ContentHashIsTheFoldedStyleHashChain) {
  welmo_core::context::Context c = fresh();
  const auto n = c.create_node(5, welmo_core::context::WidgetKind::Button, {}, LayoutStyle{}, 0, 0, TextMetrics{}, 1, 0, 1, 1);
  const std::vector<DrawCmd> first{cmd(1, 0xFF0000FFu), cmd(2, 0xFF00FF00u)};
  const std::vector<DrawCmd> second{cmd(3, 0x80FFFFFFu)};
  c.paint(n, first);
  // Within one paint call each command's hash seeds the next, which makes the result depend on
  // their order. The first call's hash is stored unfolded.
  const std::uint64_t h1 = welmo_core::paint_hash::style_hash(welmo_core::paint_hash::style_hash(welmo_core::paint_hash::kStyleSeed, first[0]), first[1]);
  EXPECT_EQ(c.nodes[n].content_hash, h1);
  c.paint(n, second);
  // A further paint call starts its own chain from `kStyleSeed` and is then folded into the stored
  // hash, so it does not simply continue the first chain.
  EXPECT_EQ(c.nodes[n].content_hash, welmo_core::paint_hash::fold_hash(h1, welmo_core::paint_hash::style_hash(welmo_core::paint_hash::kStyleSeed, second[0])));
  // Both calls add to one recorded range: 2 + 1 = 3 commands.
  EXPECT_EQ(c.nodes[n].recorded_end - c.nodes[n].recorded_start, 3u);
  // Any changed word changes the hash.
  DrawCmd moved = first[0];
  moved.extra[3] = 1.0f;
  EXPECT_NE(welmo_core::paint_hash::style_hash(welmo_core::paint_hash::kStyleSeed, moved), welmo_core::paint_hash::style_hash(welmo_core::paint_hash::kStyleSeed, first[0]));
}

}  // namespace widget_services_test
