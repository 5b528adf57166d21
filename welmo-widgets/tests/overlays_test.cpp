/*
 * Drives the overlay helpers on hand-built state and on real frames. The stack, escape and focus
 * tests fill the previous-frame records themselves and step frames with next_frame, because
 * overlay decisions are taken from those records. The scrim and surface tests run inside a
 * WidgetHarness frame and read back the node and style that were written. Opacity, theme and
 * accessibility switches are covered by tables whose last columns hold the expected numbers.
 */
#include "welmo-widgets/overlays.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace overlays_test {

using namespace welmo_widgets::overlays;
using welmo_core::context::WidgetKind;
using welmo_core::context::kNoKind;
using welmo_core::context::kNone;
using welmo_core::context::NodeRect;
namespace keys = welmo_core::keys;

// Builds one previous-frame record by hand. The parent is a position in prev_rects, not a widget
// id, so the order in which a test lists its records matters; kNone marks a root. Records start
// out interactive, and a test clears that to imitate a closing overlay.
NodeRect record(WidgetId id, WidgetKind kind, std::uint8_t layer_mode, std::uint16_t layer,
                std::uint32_t parent = kNone, std::uint8_t focusable = 0) {
  NodeRect r;
  r.id = id;
  r.rect = {0, 0, 100, 100};
  r.parent = parent;
  r.layer = layer;
  r.interaction = {0, static_cast<std::uint8_t>(kind), layer_mode, focusable};
  r.interactive = 1;
  return r;
}

// Appends the press to the current frame's events, so it has to come after next_frame, which
// empties the list.
void press(Context& c, std::uint8_t key, keys::Modifiers mods = {}) {
  c.input.key_events.push_back({mods, keys::Key{key, 0, 0}, 1});
}

// Sums the pressed marks instead of taking the list's size, so an event that stays in the list
// with its mark cleared counts as taken.
std::size_t pressed_keys(const Context& c) {
  std::size_t n = 0;
  for (const auto& e : c.input.key_events) n += e.pressed;
  return n;
}

// A new frame over the previous-frame records as the test left them, with
// no key events.
void next_frame(Context& c) {
  // The counter has to move, since the topmost overlay is cached per frame and would otherwise be
  // answered from the last lookup.
  ++c.frame_counter;
  c.input.key_events.clear();
  // As a frame's start: no key is marked as taken yet.
  c.input.consumed_mask = 0;
  // The marks refer to events by position; left over, they would hit the next frame's new events.
  c.input.consumed_more.clear();
  // The tests edit prev_rects directly, so the map from id to position is rebuilt from scratch to
  // match it again.
  c.prev_index.clear();
  for (std::uint32_t i = 0; i < c.prev_rects.size(); ++i) c.prev_index.insert(c.prev_rects[i].id, i);
}

TEST(ModalStack, CachedForTheFrameAndRecomputedOnTheNext) {
  Context c = Context::make(800, 600, 1.0f);
  // With no overlay recorded the answer is id 0 with kNoKind.
  EXPECT_EQ(ModalStack::get(c), (std::pair<WidgetId, std::uint8_t>{0, kNoKind}));
  next_frame(c);
  // The panel has layer mode 1 and is passed over; the modal with mode 3 is the one found.
  c.prev_rects = {record(1, WidgetKind::Panel, 1, 0), record(10, WidgetKind::Modal, 3, 1)};
  EXPECT_EQ(ModalStack::get(c).first, 10u);
  // Added after this frame's first lookup, so the popover on the higher layer 2 may show up only
  // once the frame changes.
  c.prev_rects.push_back(record(20, WidgetKind::Popover, 3, 2));
  EXPECT_EQ(ModalStack::get(c).first, 10u) << "second lookup of a frame scans again";
  next_frame(c);
  EXPECT_EQ(ModalStack::get(c), (std::pair<WidgetId, std::uint8_t>{20, static_cast<std::uint8_t>(WidgetKind::Popover)}));
  // A closing (no longer interactive) overlay gives way at once.
  next_frame(c);
  // The edit comes after next_frame but before the lookup, because the first lookup fixes the
  // frame's answer.
  c.prev_rects.back().interactive = 0;
  EXPECT_EQ(ModalStack::get(c).first, 10u);
}

// A press another handler has marked as taken is not there for an
// overlay: it never closes one more.
TEST(ConsumeEscape, APressAlreadyTakenIsNotTakenAgain) {
  Context c = Context::make(800, 600, 1.0f);
  c.prev_rects = {record(10, WidgetKind::Modal, 3, 1)};
  next_frame(c);
  press(c, keys::kEscape);
  // The marks below address the press as event 0, which holds only if it is the sole event.
  ASSERT_EQ(c.input.key_events.size(), 1u);
  // Marked as consumed the way the input's own marks say it.
  c.input.consumed_mask |= 1u;
  EXPECT_FALSE(consume_escape(c, 10));
  next_frame(c);
  press(c, keys::kEscape);
  // Takes the same event through the input's own call, so both ways of marking a press are
  // covered.
  c.input.consume_key(0);
  EXPECT_FALSE(consume_escape(c, 10));
}

TEST(ConsumeEscape, OnlyTheTopmostOverlayTakesEachPress) {
  Context c = Context::make(800, 600, 1.0f);
  c.prev_rects = {record(10, WidgetKind::Modal, 3, 1), record(20, WidgetKind::Popover, 3, 2)};
  next_frame(c);
  press(c, keys::kEscape);
  // The modal asks first but the popover above it keeps the key.
  EXPECT_FALSE(consume_escape(c, 10));
  // Being refused must leave the press in place, or the popover asked next would find nothing to
  // take.
  EXPECT_EQ(pressed_keys(c), 1u);
  EXPECT_TRUE(consume_escape(c, 20));
  EXPECT_EQ(pressed_keys(c), 0u);
  EXPECT_FALSE(consume_escape(c, 20)) << "one press closes one overlay";

  // The popover closed; the next press reaches the modal.
  c.prev_rects.pop_back();
  // Needed after removing the popover: it rebuilds the id map and lets the topmost overlay be
  // looked up anew, which now is the modal.
  next_frame(c);
  press(c, keys::kBrowserBack);
  EXPECT_TRUE(consume_escape(c, 10));

  struct Case {
    const char* what;
    std::uint8_t key;
    keys::Modifiers mods;
    bool taken;
  };
  // The rows with a modifier expect a refusal even for the right key. By their labels, ctrl is the
  // first modifier field, shift the second and win the fourth.
  const Case cases[] = {
      {"escape", keys::kEscape, {}, true},
      {"back", keys::kBrowserBack, {}, true},
      {"shift+escape", keys::kEscape, {0, 1, 0, 0}, false},
      {"ctrl+escape", keys::kEscape, {1, 0, 0, 0}, false},
      {"win+back", keys::kBrowserBack, {0, 0, 0, 1}, false},
      {"enter", keys::kEnter, {}, false},
  };
  for (const Case& k : cases) {
    // Clears the key an earlier row left untaken; otherwise the count below would include it.
    next_frame(c);
    press(c, k.key, k.mods);
    EXPECT_EQ(consume_escape(c, 10), k.taken) << k.what;
    EXPECT_EQ(pressed_keys(c), k.taken ? 0u : 1u) << k.what << ": an untaken key stays for other widgets";
  }
}

TEST(TrapFocus, KeepsFocusInsideTheTopmostOverlay) {
  Context c = Context::make(800, 600, 1.0f);
  // The focused button 2 hangs under the panel at position 0, outside the modal, and the modal has
  // no focusable child yet.
  c.prev_rects = {record(1, WidgetKind::Panel, 1, 0), record(2, WidgetKind::Button, 1, 0, 0, 1),
                  record(10, WidgetKind::Modal, 3, 1)};
  c.input.focused = 2;
  trap_focus(c);
  EXPECT_EQ(c.input.focused, 2u) << "an overlay with nothing focusable leaves focus alone";

  next_frame(c);
  // Parent 2 is the modal's position in the list, which makes both buttons its children.
  c.prev_rects.push_back(record(11, WidgetKind::Button, 3, 1, 2, 1));
  c.prev_rects.push_back(record(12, WidgetKind::Button, 3, 1, 2, 1));
  trap_focus(c);
  // Focus was on button 2 outside the modal, so it moves to the first focusable child in record
  // order.
  EXPECT_EQ(c.input.focused, 11u);
  c.input.focused = 12;
  // Focus already inside the overlay stays where it is; pulling it back to 11 would make the
  // second button unreachable.
  trap_focus(c);
  EXPECT_EQ(c.input.focused, 12u);
}

TEST(ModalScrim, AlphaByThemeModeAndOpacity) {
  struct Case {
    bool light;
    float opacity;
    std::uint32_t alpha;
  };
  // Full opacity gives alpha 108 on dark and 58 on light, and 0.5 halves them to 54 and 29.
  // Opacity 2 is held to 1, and NaN counts as 0 so that it cannot turn into an arbitrary alpha.
  const Case cases[] = {{false, 1.0f, 108}, {true, 1.0f, 58}, {false, 0.5f, 54}, {true, 0.5f, 29},
                        {false, 2.0f, 108}, {false, NAN, 0}};
  for (const Case& k : cases) {
    welmo_testkit::WidgetHarness h;
    const ThemeTokens theme = k.light ? ThemeTokens::light() : ThemeTokens::dark();
    h.frame([&](Context& c) {
      const std::size_t first = c.nodes.size();
      modal_scrim(c, theme, "modal_scrim", false, k.opacity);
      ASSERT_EQ(c.nodes.size(), first + 1);
      // Comparing the whole colour also proves that the scrim is pure black, with nothing in the
      // lower 24 bits.
      EXPECT_EQ(c.nodes[first].fill_colour, k.alpha << 24) << k.light << " " << k.opacity;
      EXPECT_EQ(c.nodes[first].interactive, 0) << "a closing modal's scrim takes no input";
      // A second id in the same frame, this time taking input; its node follows directly after the
      // first.
      modal_scrim(c, theme, "modal_scrim2", true, k.opacity);
      EXPECT_EQ(c.nodes[first + 1].interactive, 1);
    });
  }
}

TEST(PaintSurface, CornersRounderWhileFadingIn) {
  struct Case {
    float opacity;
    bool reduced_motion;
    float factor;
  };
  // The radius is 1.42 times as large up to opacity 0.35 and back to normal from 0.85, so a radius
  // of 10 begins at 14.2. Reduced motion keeps the factor at 1 at both opacities tried.
  const Case cases[] = {{0.0f, false, 1.42f}, {0.35f, false, 1.42f}, {0.85f, false, 1.0f},
                        {0.99f, false, 1.0f}, {0.0f, true, 1.0f},   {0.6f, true, 1.0f}};
  for (const Case& k : cases) {
    welmo_testkit::WidgetHarness h;
    ThemeTokens theme = ThemeTokens::dark();
    theme.reduced_motion = k.reduced_motion;
    h.frame([&](Context& c) {
      const std::uint32_t n = c.begin_container("card", WidgetKind::Card, {}, welmo_core::context::kPopupLayer);
      c.end_container();
      // The surface is painted by node index after the container has closed, so the index from
      // begin_container must still be valid then.
      paint_surface(c, n, theme, 10.0f, k.opacity);
      const auto& st = c.style_of(c.nodes[n]);
      EXPECT_NEAR(st.corner_radii[0], 10.0f * k.factor, 1e-4) << k.opacity << " " << k.reduced_motion;
      EXPECT_EQ(c.nodes[n].text_colour, theme.ink_primary);
      EXPECT_EQ(c.nodes[n].paint_flags & welmo_widgets::basic::kNodeFill, welmo_widgets::basic::kNodeFill);
    });
  }
}

TEST(PaintSurface, HidesWhatLiesUnderTheOverlay) {
  // The page's texts must not read through an overlay's own: the glass is
  // nearly opaque and lies over the frosted backdrop, not the sharp page;
  // without liquid glass (or with reduced transparency) it is fully opaque
  // with no backdrop, on light and dark themes alike; fading still scales it.
  struct Case {
    bool light;
    bool liquid;
    bool reduced_transparency;
    float opacity;
    std::uint32_t alpha;
    bool frosted;
  };
  // Alpha is the base times the opacity: 236 * 0.5 = 118 for glass, and 255 * 0.5 = 127.5, listed
  // as 128, for the opaque form. The row with both liquid and reduced transparency shows that the
  // latter wins.
  const Case cases[] = {{false, true, false, 1.0f, 236, true},  {true, true, false, 1.0f, 236, true},
                        {false, false, false, 1.0f, 255, false}, {true, false, false, 1.0f, 255, false},
                        {false, true, true, 1.0f, 255, false},   {false, false, false, 0.5f, 128, false},
                        {true, true, false, 0.5f, 118, true}};
  for (const Case& k : cases) {
    welmo_testkit::WidgetHarness h;
    ThemeTokens theme = k.light ? ThemeTokens::light() : ThemeTokens::dark();
    theme.enable_liquid_glass = k.liquid;
    theme.reduced_transparency = k.reduced_transparency;
    h.frame([&](Context& c) {
      const std::uint32_t n = c.begin_container("menu", WidgetKind::Popover, {}, welmo_core::context::kPopupLayer);
      c.end_container();
      paint_surface(c, n, theme, 10.0f, k.opacity);
      // The surface is a vertical gradient whose two ends are stored apart, the top in the node
      // and the bottom in its style. Both must reach the alpha, or the page would show through at
      // one end.
      const std::uint32_t top = c.nodes[n].fill_colour >> 24;
      const std::uint32_t bottom = c.style_of(c.nodes[n]).gradient_colour >> 24;
      EXPECT_NEAR(static_cast<float>(top), static_cast<float>(k.alpha), 1.0f) << k.light << k.liquid << k.opacity;
      EXPECT_NEAR(static_cast<float>(bottom), static_cast<float>(k.alpha), 1.0f) << k.light << k.liquid << k.opacity;
      EXPECT_EQ((c.nodes[n].paint_flags & welmo_widgets::basic::kNodeFrostedBackdrop) != 0, k.frosted)
          << k.light << k.liquid << k.opacity;
    });
  }
}

TEST(PopoverStyle, FloatingGlassAndTheBackdropFlags) {
  struct Case {
    bool frosted;
    bool reduced_transparency;
    bool styled_before;
    std::uint32_t flags;
  };
  // Frosting adds 0x400 to the base 0x90 unless reduced transparency is on. The last row starts
  // from a node that already carries a style and expects 0x100000 as well.
  const Case cases[] = {{false, false, false, 0x90u},
                        {true, false, false, 0x490u},
                        {true, true, false, 0x90u},
                        {true, false, true, 0x100490u}};
  for (const Case& k : cases) {
    welmo_testkit::WidgetHarness h;
    ThemeTokens theme = ThemeTokens::dark();
    theme.enable_frosted_backdrop = k.frosted;
    theme.reduced_transparency = k.reduced_transparency;
    h.frame([&](Context& c) {
      const std::uint32_t n = c.begin_container("pop", WidgetKind::Popover, {}, welmo_core::context::kPopupLayer);
      c.end_container();
      // Gives the node a style before the call, so the popover style has to be laid over existing
      // data.
      if (k.styled_before) c.style_mut(n)->paint_flag_bytes[0] = 1;
      const std::uint32_t before = c.nodes[n].paint_flags;
      set_popover_style(c, n, theme);
      const auto& st = c.style_of(c.nodes[n]);
      // Flags the node had beforehand are masked out on both sides, so this line catches
      // unexpected additions; the next one requires the full expected set, whichever step set it.
      EXPECT_EQ(c.nodes[n].paint_flags & ~before, k.flags & ~before) << k.frosted << k.reduced_transparency;
      EXPECT_EQ(c.nodes[n].paint_flags & k.flags, k.flags);
      EXPECT_EQ(st.corner_radii[0], theme.radius_popover);
      // The floating glass's colours, made to hide what lies under it.
      EXPECT_EQ(c.nodes[n].fill_colour & 0x00FFFFFFu, theme.glass_floating.fill_top & 0x00FFFFFFu);
      EXPECT_EQ(st.gradient_colour & 0x00FFFFFFu, theme.glass_floating.fill_bottom & 0x00FFFFFFu);
      // Colour and alpha are checked apart because the theme's own glass alpha may be lower than
      // the 236 an overlay needs.
      EXPECT_GE(c.nodes[n].fill_colour >> 24, 236u);
      EXPECT_EQ(c.nodes[n].border_colour, theme.glass_floating.rim_zenith);
      EXPECT_EQ(st.third_colour, theme.glass_floating.rim_nadir);
    });
  }
  // Node indices out of range are ignored.
  welmo_testkit::WidgetHarness h;
  // There is no expectation here; the frame merely has to finish with an index far beyond its
  // nodes.
  h.frame([&](Context& c) { set_popover_style(c, 100000, ThemeTokens::dark()); });
}

TEST(FadeAlpha, ScalesOnlyTheAlpha) {
  EXPECT_EQ(fade_alpha(0xFF123456u, 1.0f), 0xFF123456u);
  EXPECT_EQ(fade_alpha(0xFF123456u, 0.0f), 0x00123456u);
  // 0x80 is 128, and half of it is 64, or 0x40; the colour bits stay as they are.
  EXPECT_EQ(fade_alpha(0x80123456u, 0.5f), 0x40123456u);
  EXPECT_EQ(fade_alpha(0xFF123456u, NAN), 0x00123456u);
}

TEST(OverlayOptions, Defaults) {
  const ModalOptions m = ModalOptions::defaults();
  EXPECT_FLOAT_EQ(m.max_height_fraction, 0.8f);
  EXPECT_TRUE(m.close_on_outside_click && m.close_on_escape);
  // Joined with "or" under EXPECT_FALSE, so a single option that is on fails the line.
  EXPECT_FALSE(m.show_close_button || m.draggable || m.centered);
  const PopupOptions p = PopupOptions::defaults();
  // Packed into one array so that a failure shows the five switches together; just close_on_escape
  // and motion start on.
  EXPECT_EQ((std::array<std::uint8_t, 5>{p.caret, p.open_on_hover, p.close_on_outside_press, p.close_on_escape,
                                          p.motion}),
            (std::array<std::uint8_t, 5>{0, 0, 0, 1, 1}));
  EXPECT_EQ(p.placement, PopupPlacement::BelowStart);
  EXPECT_EQ(hash31("", kModalSeed), kModalSeed);
  // With seed 0 a single character hashes to its own code, 97 for "a".
  EXPECT_EQ(hash31("a", 0), 97u);
}

}  // namespace overlays_test
