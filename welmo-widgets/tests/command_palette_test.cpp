// The command palette in frames: its shortcuts and dismissal, keyboard
// navigation, running an entry, the footer, the empty text, wheel rows,
// underlines and its place among the overlays.
#include "welmo-widgets/virtual_views/command_palette.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fmt/format.h"
#include "welmo-core/accessibility.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-math/color.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/modal_frame.hpp"
#include "welmo-widgets/overlays.hpp"

namespace command_palette_test {

using welmo_core::context::Context;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;
namespace cp = welmo_widgets::virtual_views::command_palette;
namespace pm = welmo_widgets::virtual_views::palette_model;

std::vector<pm::PaletteEntry> make_entries(std::size_t n) {
  std::vector<pm::PaletteEntry> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back({fmt::format("id{}", i), fmt::format("Command {}", i), ""});
  return v;
}

struct Fixture {
  explicit Fixture(std::size_t n, bool reduced = true) : h(options(reduced)), entries(make_entries(n)) {}
  static HarnessOptions options(bool reduced) {
    HarnessOptions o;
    o.reduced_motion = reduced;  // progress snaps: no frames spent opening
    return o;
  }
  WidgetHarness h;
  pm::CommandPaletteState state = pm::CommandPaletteState::make();
  std::vector<pm::PaletteEntry> entries;
  std::optional<std::string> ran;
  bool modal_open = false;

  WidgetHarness::Body body() {
    return [this](Context& ctx) {
      ran = cp::command_palette(ctx, state, h.theme(), entries, h.engine());
      if (modal_open) {
        (void)welmo_widgets::overlays::modal_frame(ctx, h.theme(), "confirm", modal_open, "Sure?", 300.0f,
                                                      h.engine(), [](Context&) {});
      }
    };
  }
  void frame() { h.frame(body()); }
  void open() {
    state.open = true;
    frame();
    frame();
  }
  bool drawn(std::string_view text) const {
    const auto& d = const_cast<WidgetHarness&>(h).engine().drawn;
    return std::any_of(d.begin(), d.end(), [&](const auto& x) { return x.text == text; });
  }
};

keys::Modifiers mods(bool ctrl, bool shift, bool meta) {
  keys::Modifiers m{};
  m.ctrl = ctrl ? 1 : 0;
  m.shift = shift ? 1 : 0;
  m.win = meta ? 1 : 0;
  return m;
}

TEST(CommandPalette, ShortcutsFlipOncePerFrameWithExactlyOneModifier) {
  struct Case {
    keys::Modifiers m;
    int presses;
    std::uint32_t code;
    bool opens;
  };
  for (const Case& c : {Case{mods(true, false, false), 1, 'k', true}, Case{mods(true, false, false), 2, 'k', true},
                        Case{mods(false, false, true), 1, 'P', true}, Case{mods(true, true, false), 1, 'k', false},
                        Case{mods(true, false, true), 1, 'k', false}, Case{{}, 1, 'k', false}}) {
    Fixture fx(3);
    for (int i = 0; i < c.presses; ++i) fx.h.key(keys::kCharacter, c.m, c.code);
    fx.frame();
    EXPECT_EQ(fx.state.open, c.opens) << c.presses << " " << char(c.code);
  }
}

TEST(CommandPalette, EscapeClosesUnlessAModalLiesAbove) {
  for (const bool modal : {false, true}) {
    Fixture fx(3);
    fx.open();
    fx.modal_open = modal;
    fx.frame();
    fx.frame();
    fx.h.key(keys::kEscape);
    fx.frame();
    EXPECT_EQ(fx.state.open, modal);
  }
}

TEST(CommandPalette, PanelIsAPopupLayerOverlay) {
  Fixture fx(3);
  fx.open();
  const auto& nodes = fx.h.ctx().nodes;
  const auto it = std::find_if(nodes.begin(), nodes.end(), [](const auto& n) {
    return n.kind == welmo_core::context::WidgetKind::CommandPalette;
  });
  ASSERT_NE(it, nodes.end());
  EXPECT_EQ(it->layer_mode, welmo_core::context::kPopupLayer);
  EXPECT_EQ(welmo_widgets::overlays::ModalStack::get(fx.h.ctx()).first, it->id);
}

TEST(CommandPalette, KeyboardNavigationWrapsAndPagesStopAtTheEnds) {
  Fixture fx(12);
  fx.open();
  struct Step {
    std::uint8_t key;
    std::uint64_t selected;
  };
  for (const Step& s : {Step{keys::kUp, 11}, Step{keys::kDown, 0}, Step{keys::kPageDown, 8},
                        Step{keys::kPageDown, 11}, Step{keys::kPageUp, 3}, Step{keys::kEnd, 11},
                        Step{keys::kHome, 0}}) {
    fx.h.key(s.key);
    fx.frame();
    EXPECT_EQ(fx.state.selected, s.selected) << int(s.key);
  }
}

TEST(CommandPalette, EnterRunsTheSelectedEntryAndRecordsIt) {
  Fixture fx(12);
  fx.state.recent_ids = {"a", "b", "c", "d", "e", "f", "g", "h"};
  fx.open();
  fx.h.key(keys::kDown);
  fx.frame();
  fx.h.key(keys::kEnter);
  fx.frame();
  // Unfiltered with recent ids: the order is the recency order, then array
  // order; none of the recent ids exists, so row 1 is entry 1.
  EXPECT_EQ(fx.ran, "id1");
  EXPECT_FALSE(fx.state.open);
  EXPECT_EQ(fx.state.recent_ids.size(), 8u);
  EXPECT_EQ(fx.state.recent_ids.front(), "id1");
  EXPECT_EQ(std::find(fx.state.recent_ids.begin(), fx.state.recent_ids.end(), "h"), fx.state.recent_ids.end());
}

TEST(CommandPalette, FooterShowsKeyHintsOrTheRange) {
  for (const std::size_t n : {8u, 9u}) {
    Fixture fx(n);
    fx.open();
    EXPECT_EQ(fx.drawn("1-8 / 9"), n == 9) << n;
    EXPECT_EQ(fx.drawn("\u2191\u2193 Navigate  \u21b5 Execute  Esc Close"), n == 8) << n;
  }
}

TEST(CommandPalette, EmptyTextsAndTypingResetsTheSelection) {
  Fixture fx(12);
  fx.open();
  fx.h.key(keys::kDown);
  fx.h.key(keys::kDown);  // one move per frame
  fx.frame();
  fx.h.key(keys::kDown);
  fx.frame();
  EXPECT_EQ(fx.state.selected, 2u);
  fx.h.type("x");
  fx.frame();
  fx.frame();
  EXPECT_TRUE(fx.drawn("No commands matching \"x\"")) << fx.state.query.buffer.text();
  fx.state.query.set_text("Comm");
  fx.frame();
  EXPECT_EQ(fx.state.selected, 0u);
  Fixture none(0);
  none.open();
  EXPECT_TRUE(none.drawn("No commands available"));
}

TEST(CommandPalette, WheelMovesWholeRowsOf24Px) {
  Fixture fx(20);
  fx.open();
  fx.h.hover(400, 150);
  fx.frame();
  fx.h.wheel(0, -0.4f);  // about 19 px: no row
  fx.frame();
  fx.frame();
  EXPECT_TRUE(fx.drawn("1-8 / 20"));
  fx.h.wheel(0, -1.0f);  // with the rest, past two rows
  fx.frame();
  fx.frame();
  EXPECT_TRUE(fx.drawn("3-10 / 20"));
}

TEST(CommandPalette, DragMovesWholeRowsOf38PxAndRunsNothing) {
  Fixture fx(20);
  fx.open();
  // Slow drags (gain 0.7): 40 px moves 28 px, no row; 200 px about 140 px.
  fx.h.drag(fx.body(), 300, 250, 300, 210, 20);
  fx.frame();
  EXPECT_TRUE(fx.drawn("1-8 / 20"));
  EXPECT_FALSE(fx.ran.has_value());
  fx.h.drag(fx.body(), 300, 400, 300, 200, 40);
  fx.frame();
  EXPECT_FALSE(fx.ran.has_value());
  EXPECT_FALSE(fx.drawn("1-8 / 20")) << "the list moved";
  EXPECT_TRUE(fx.state.open);
}

TEST(CommandPalette, FastDragFlingsOnlyWithoutReducedMotion) {
  for (const bool reduced : {true, false}) {
    Fixture fx(200, reduced);
    fx.open();
    for (int i = 0; i < 60; ++i) fx.frame();  // fully open
    fx.h.drag(fx.body(), 300, 400, 300, 150, 5);  // 50 px per frame: about 6000 px/s
    const std::uint64_t top_at_release =
        fx.h.ctx().state_map.get<cp::PaletteView>(fx.h.ctx().id_stack.labelled_id("CommandPalette"), cp::kViewTag)->top;
    for (int i = 0; i < 30; ++i) fx.frame();
    const auto* v = fx.h.ctx().state_map.get<cp::PaletteView>(fx.h.ctx().id_stack.labelled_id("CommandPalette"),
                                                              cp::kViewTag);
    ASSERT_NE(v, nullptr);
    if (reduced) {
      EXPECT_EQ(v->top, top_at_release);
    } else {
      EXPECT_GT(v->top, top_at_release);
    }
    EXPECT_LE(v->top, 192u);
  }
}

TEST(CommandPalette, ScrollZoneDraggedToTheBottomShowsTheLastRows) {
  Fixture fx(20);
  fx.open();
  const auto* panel = fx.h.ctx().prev_rect_of(fx.h.ctx().id_stack.labelled_id("CommandPalette"));
  ASSERT_NE(panel, nullptr);
  const auto& b = panel->viewport_box;
  const float x = b[0] + b[2] - 5.0f;
  fx.h.press(x, b[1] + 60.0f);
  fx.frame();
  EXPECT_TRUE(fx.state.scrollbar_drag);
  fx.h.hover(x, b[1] + b[3] - 2.0f);
  fx.frame();
  fx.frame();
  EXPECT_TRUE(fx.drawn("13-20 / 20"));
  fx.h.release(x, b[1] + b[3] - 2.0f);
  fx.frame();
  EXPECT_FALSE(fx.state.scrollbar_drag);
  EXPECT_FALSE(fx.ran.has_value());
}

TEST(CommandPalette, DragScrollGainIsTheKineticCurve) {
  EXPECT_EQ(cp::drag_scroll_gain(0, 5, 0.05f), (std::array<float, 2>{0, 3.5f}));  // 100 px/s
  EXPECT_EQ(cp::drag_scroll_gain(0, 0, 1.0f / 60), (std::array<float, 2>{0, 0}));
  const auto fast = cp::drag_scroll_gain(0, 100, 1.0f / 60);  // 6000 px/s: the top of the curve
  EXPECT_NEAR(fast[1], 100 * 0.7f * (1 + 1.05f * std::pow(1.8f, 1.15f)), 0.01f);
}

TEST(CommandPalette, KeyCapPulsesWhileItsModifierIsHeld) {
  for (const bool held : {false, true}) {
    Fixture fx(2);
    fx.entries[0].shortcut = "Ctrl+Enter";
    fx.open();
    if (held) fx.h.ctx().input.modifiers.ctrl = 1;
    fx.frame();
    const auto& d = fx.h.engine().drawn;
    const auto it = std::find_if(d.begin(), d.end(), [](const auto& x) { return x.text == "Ctrl+Enter"; });
    ASSERT_NE(it, d.end());
    EXPECT_EQ(it->run.colour == fx.h.theme().accent_glacial, held);
  }
}

TEST(CommandPalette, AtMostSixteenUnderlines) {
  Fixture fx(1);
  fx.entries[0].label = "abcdefghijklmnopq";  // 17 chars, all matched
  fx.open();
  fx.state.query.set_text("abcdefghijklmnopq");
  fx.frame();
  fx.frame();
  const std::uint32_t colour = welmo_math::color::scale_alpha(fx.h.theme().accent_glacial, 0.9f);
  const auto& list = fx.h.ctx().display_list;
  const auto bars = std::count_if(list.begin(), list.end(), [&](const auto& c) {
    return c.colour == colour && c.bounds[3] - c.bounds[1] < 3.0f;
  });
  EXPECT_EQ(bars, 16);
}

// The selection highlight (the accent at its low alpha) and the accent bar
// at its left, as painted this frame.
struct Highlight {
  float top = -1;
  float height = -1;
  bool bar = false;
};

Highlight highlight_of(Fixture& fx) {
  const auto& theme = fx.h.theme();
  const std::uint32_t fill =
      welmo_math::color::scale_alpha((theme.accent_glacial & 0x00FFFFFFu) | 0xFF000000u, 23.0f / 255.0f);
  Highlight out;
  const auto& list = fx.h.ctx().display_list;
  for (const auto& c : list) {
    if (c.colour == fill) {
      out.top = c.bounds[1];
      out.height = c.bounds[3] - c.bounds[1];
    }
  }
  for (const auto& c : list) {
    if (c.colour == theme.accent_glacial && c.bounds[2] - c.bounds[0] == 2.5f && out.top >= 0 &&
        c.bounds[1] == out.top + 5.0f && c.bounds[3] - c.bounds[1] == std::max(out.height - 10.0f, 6.0f)) {
      out.bar = true;
    }
  }
  return out;
}

TEST(CommandPalette, SelectionHighlightFollowsTheSelectedRowWithItsAccentBar) {
  Fixture fx(10);  // reduced motion: the highlight jumps
  fx.open();
  fx.frame();
  const Highlight h0 = highlight_of(fx);
  ASSERT_GT(h0.height, 20.0f);
  EXPECT_TRUE(h0.bar);
  fx.h.key(keys::kDown);
  fx.frame();
  fx.frame();
  const Highlight h1 = highlight_of(fx);
  fx.h.key(keys::kDown);
  fx.frame();
  fx.frame();
  const Highlight h2 = highlight_of(fx);
  const float pitch = h1.top - h0.top;
  EXPECT_GE(pitch, h0.height);
  EXPECT_FLOAT_EQ(h2.top - h1.top, pitch);
  EXPECT_FLOAT_EQ(h1.height, h0.height);
  EXPECT_TRUE(h2.bar);

  // With motion the highlight glides from row to row.
  Fixture moving(10, false);
  moving.open();
  for (int i = 0; i < 150; ++i) moving.frame();
  const float start = highlight_of(moving).top;
  moving.h.key(keys::kDown);
  moving.frame();
  moving.frame();
  moving.frame();
  const float mid = highlight_of(moving).top;
  for (int i = 0; i < 150; ++i) moving.frame();
  const float settled = highlight_of(moving).top;
  EXPECT_NEAR(settled - start, pitch, 0.5f);
  EXPECT_GT(mid, start + 0.5f);
  EXPECT_LT(mid, settled - 0.5f);
}

// The id of a labelled node inside the panel, under the given container.
welmo_core::id::WidgetId in_panel(std::string_view container, std::string_view label) {
  auto st = welmo_core::id::IdStack::make();
  st.push_child_scope(st.labelled_id("CommandPalette"));
  st.push_child_scope(st.labelled_id(container));
  return st.labelled_id(label);
}

TEST(CommandPalette, BackAndClearButtons) {
  Fixture fx(4);
  fx.state.scope_path = {"Depot", "Art"};
  fx.state.recent_ids = {"id2"};
  fx.open();
  EXPECT_TRUE(fx.drawn("Recent Commands"));
  const auto back = fx.h.centre(in_panel("cmd_bc", "< Back"));
  ASSERT_TRUE(back.has_value());
  fx.h.click(fx.body(), (*back)[0], (*back)[1]);
  EXPECT_EQ(fx.state.scope_path, (std::vector<std::string>{"Depot"}));
  fx.frame();
  const auto clear = fx.h.centre(in_panel("cmd_mru_hdr", "Clear"));
  ASSERT_TRUE(clear.has_value());
  fx.h.click(fx.body(), (*clear)[0], (*clear)[1]);
  EXPECT_TRUE(fx.state.recent_ids.empty());
  EXPECT_TRUE(fx.state.open);
}

// The open palette marks its scrim and panel as the active overlay, without
// leaving them out of the accessibility records; however it closes, the mark
// is gone in the closing frame and stays off while the palette fades out.
TEST(CommandPalette, OverlayActiveMarkOnScrimAndPanelOnlyWhileOpen) {
  using welmo_core::context::WidgetKind;
  enum class Close { Escape, OutsidePress, RunEntry };
  for (const Close how : {Close::Escape, Close::OutsidePress, Close::RunEntry}) {
    SCOPED_TRACE(static_cast<int>(how));
    Fixture fx(3, /*reduced=*/false);
    fx.state.open = true;
    (void)fx.h.settle(fx.body());
    const Context& c = fx.h.ctx();
    const auto scrim_id = welmo_core::id::IdStack::make().labelled_id("palette_scrim");
    const auto panel_id = welmo_widgets::overlays::ModalStack::get(fx.h.ctx()).first;
    const auto node_of = [&](welmo_core::id::WidgetId id) -> const welmo_core::context::Node* {
      const auto it = std::find_if(c.nodes.begin(), c.nodes.end(), [&](const auto& n) { return n.id == id; });
      return it == c.nodes.end() ? nullptr : &*it;
    };
    const auto* scrim = node_of(scrim_id);
    const auto* panel = node_of(panel_id);
    ASSERT_NE(scrim, nullptr);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(scrim->kind, WidgetKind::Panel);
    EXPECT_EQ(panel->kind, WidgetKind::CommandPalette);
    EXPECT_EQ(scrim->overlay_active, 1);
    EXPECT_EQ(panel->overlay_active, 1);
    ASSERT_NE(c.prev_rect_of(panel_id), nullptr);
    EXPECT_EQ(c.prev_rect_of(panel_id)->overlay_active, 1);
    EXPECT_EQ(c.prev_rect_of(scrim_id)->overlay_active, 1);
    std::vector<welmo_core::accessibility::A11yNode> access;
    c.a11y_values(access);
    EXPECT_TRUE(std::any_of(access.begin(), access.end(), [&](const auto& a) { return a.id == panel_id; }));

    switch (how) {
      case Close::Escape:
        fx.h.key(keys::kEscape);
        fx.frame();
        break;
      case Close::OutsidePress:
        fx.h.press(2.0f, 2.0f);
        fx.frame();
        fx.h.release(2.0f, 2.0f);
        break;
      case Close::RunEntry:
        fx.h.key(keys::kEnter);
        fx.frame();
        EXPECT_TRUE(fx.ran.has_value());
        break;
    }
    ASSERT_FALSE(fx.state.open);
    // Still drawn while the open spring falls, but no longer marked.
    ASSERT_NE(node_of(panel_id), nullptr);
    EXPECT_EQ(node_of(scrim_id)->overlay_active, 0);
    EXPECT_EQ(node_of(panel_id)->overlay_active, 0);
    fx.frame();
    ASSERT_NE(node_of(panel_id), nullptr);
    EXPECT_EQ(node_of(panel_id)->overlay_active, 0);
    EXPECT_EQ(c.prev_rect_of(panel_id)->overlay_active, 0);
  }
}

}  // namespace command_palette_test
