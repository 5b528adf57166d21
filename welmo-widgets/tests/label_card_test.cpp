// Tooltips, badges and cards, and the damage hashes of every widget of this
// family across identical frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/progress.hpp"
#include "welmo-widgets/basic/spinner.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace label_card_test {

using namespace welmo_widgets::basic;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// Returns the first match in node order, or null. The pointer refers into the list that was
// passed, so it must not be kept beyond that list.
const welmo_core::context::Node* find_kind(const welmo_core::context::NodeList& nodes, WidgetKind kind) {
  for (const auto& n : nodes) {
    if (n.kind == kind) return &n;
  }
  return nullptr;
}

// The hint is copied into the closure, while the harness and the response are held by reference
// and must outlive the body.
WidgetHarness::Body hinted_button(WidgetHarness& h, const std::string& hint, Response& out) {
  return [&h, hint, &out](Context& c) {
    ButtonOptions o;
    o.hover_text = hint;
    button(out, c, h.theme(), "Profile", o, h.engine());
  };
}

TEST(Tooltip, BlankTextShowsNothing) {
  WidgetHarness h;
  Response r;
  const auto body = hinted_button(h, "  \t ", r);
  h.frame(body);
  const auto at = *h.centre("Profile");
  h.hover(at[0], at[1]);
  // Eighty frames of 1/120 s are about 0.67 s, far beyond the 0.18 s delay, so a tooltip with
  // blank text would have shown up by then.
  for (int i = 0; i < 80; ++i) EXPECT_EQ(find_kind(h.frame(body).nodes(), WidgetKind::Tooltip), nullptr);
}

TEST(Tooltip, WaitsThenFadesInAndFadesOutAfterLeaving) {
  WidgetHarness h;  // 1/120 s frames
  Response r;
  const auto body = hinted_button(h, "User Profile & Account", r);
  h.frame(body);
  const auto at = *h.centre("Profile");
  h.hover(at[0], at[1]);
  // 0.175 s of hover: nothing yet, but frames are asked for.
  for (int i = 0; i < 21; ++i) {
    const auto f = h.frame(body);
    ASSERT_EQ(find_kind(f.nodes(), WidgetKind::Tooltip), nullptr) << "frame " << i;
    // The pointer rests, so no input would trigger a redraw; without these requests the delay
    // could never run out on screen.
    EXPECT_TRUE(f.repaint_requested());
  }
  const welmo_core::context::Node* shown = nullptr;
  // The frames so far make 0.175 s and the next one passes 0.18 s; four tries leave some slack.
  // The pointer only serves as a found flag, and the node is looked up again in the settled frame.
  for (int i = 0; i < 4 && shown == nullptr; ++i) shown = find_kind(h.frame(body).nodes(), WidgetKind::Tooltip);
  ASSERT_NE(shown, nullptr) << "shown from 0.18 s on";
  const auto settled = h.settle(body);
  const auto* tip = find_kind(settled.nodes(), WidgetKind::Tooltip);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->text_colour, h.theme().ink_primary) << "fully faded in";
  EXPECT_NE(tip->paint_flags & 0x400u, 0u);

  h.hover(700, 500);
  // The bound of 200 ends the loop if the tooltip never goes away, and the check for more than one
  // frame rules out a sudden disappearance.
  int frames = 0;
  while (find_kind(h.frame(body).nodes(), WidgetKind::Tooltip) != nullptr && frames < 200) ++frames;
  EXPECT_GT(frames, 1) << "fades out over frames";
  EXPECT_LT(frames, 200);
  // Coming back waits the delay again.
  h.hover(at[0], at[1]);
  // A single frame back on the button is too short for the delay, so a tooltip here would mean the
  // old hover time had been kept.
  EXPECT_EQ(find_kind(h.frame(body).nodes(), WidgetKind::Tooltip), nullptr);
}

TEST(Tooltip, KeyboardFocusShowsItAtOnce) {
  WidgetHarness h;
  Response r;
  const auto body = hinted_button(h, "Profile, Avatar & Sign Out", r);
  h.frame(body);
  h.key(welmo_core::keys::kTab);
  h.frame(body);
  // Only two frames have passed since the key, about 0.017 s, so the hover delay cannot be what
  // shows the tooltip.
  const auto f = h.frame(body);
  ASSERT_TRUE(r.has_focus);
  EXPECT_NE(find_kind(f.nodes(), WidgetKind::Tooltip), nullptr);
}

TEST(Tooltip, LongTextWrapsAt320AndStaysInsideTheWindow) {
  HarnessOptions ho;
  // Margins of 8 on both sides leave 360 - 16 = 344 pixels, just enough for the widest box of 320
  // + 20 = 340. Both the wrap limit and the window edge are therefore put to the test.
  ho.width = 360;
  ho.reduced_motion = true;
  WidgetHarness h(ho);
  Response r;
  const std::string text(60, 'w');
  const auto body = hinted_button(h, text + " " + text + " " + text, r);
  h.frame(body);
  const auto at = *h.centre("Profile");
  h.hover(at[0], at[1]);
  // 0.3 s takes the hover past the 0.18 s delay before the tooltip is measured.
  h.advance(body, 0.3f);
  h.settle(body);
  h.frame(body);
  const auto* tip = find_kind(h.ctx().nodes, WidgetKind::Tooltip);
  ASSERT_NE(tip, nullptr);
  const auto* rect = h.ctx().prev_rect_of(tip->id);
  ASSERT_NE(rect, nullptr);
  const auto& box = rect->rect;
  EXPECT_LE(box[2], 320 + 20 + 0.5f) << "text width at most 320 plus the padding";
  EXPECT_GT(box[3], 2 * tip->text_metrics.height / 3 + 12) << "several lines";
  EXPECT_GE(box[0], 8 - 0.5f);
  EXPECT_LE(box[0] + box[2], 360 - 8 + 0.5f);
  EXPECT_GT(box[1], r.layout_box[1] + r.layout_box[3]) << "below the button";
}

TEST(Badge, DotFromTheSecondFrameAndPulseOnlyWithMotion) {
  struct Case {
    float scale;
    bool live, reduced;
    // Size of the badge's command slice: halo and dot, plus the pulse when the badge is live and
    // motion is not reduced.
    std::size_t commands;
    bool repaint;
  };
  for (const Case c : {Case{1, false, false, 2, false}, Case{2, false, false, 2, false}, Case{1, true, false, 3, true},
                       Case{1.5f, true, true, 2, false}}) {
    SCOPED_TRACE(std::to_string(c.scale) + (c.live ? " live" : "") + (c.reduced ? " reduced" : ""));
    HarnessOptions ho;
    ho.scale = c.scale;
    ho.reduced_motion = c.reduced;
    WidgetHarness h(ho);
    Response r;
    const WidgetHarness::Body body = [&](Context& ctx) {
      r = badge(ctx, h.theme(), "3 locked", Tone::Warning, 0, false, c.live, h.engine());
    };
    EXPECT_TRUE(h.frame(body).slice(r.node).empty()) << "no rectangle on the first frame";
    const auto f = h.frame(body);
    const auto slice = f.slice(r.node);
    ASSERT_EQ(slice.size(), c.commands);
    // Halo and dot are counted from the end, because the pulse, when there is one, comes before
    // them.
    const auto& halo = slice[slice.size() - 2];
    const auto& dot = slice[slice.size() - 1];
    const auto& v = r.rect;
    // The rectangle is in device pixels, so the logical offset of 10 is scaled too: at 1.5 the
    // dot's centre lies 15 pixels from the left edge.
    const float cx = v[0] + 10 * c.scale, cy = v[1] + v[3] / 2;
    EXPECT_FLOAT_EQ((halo.bounds[0] + halo.bounds[2]) / 2, cx);
    EXPECT_FLOAT_EQ((dot.bounds[1] + dot.bounds[3]) / 2, cy);
    EXPECT_FLOAT_EQ(halo.bounds[2] - halo.bounds[0], std::round(10 * c.scale));
    EXPECT_FLOAT_EQ(dot.bounds[2] - dot.bounds[0], std::round(6 * c.scale));
    EXPECT_EQ(dot.colour, h.theme().amber.dot);
    // Colours keep alpha in the top byte, so the shift leaves the halo's alpha alone.
    EXPECT_EQ(halo.colour >> 24, 0x38u);
    if (c.commands == 3) {
      EXPECT_EQ(slice[0].flags, 0x2000u);
    }
    // Only the moving pulse asks for more frames; a steady badge, or a live one under reduced
    // motion, lets drawing stop.
    EXPECT_EQ(h.ctx().repaint_requested != 0, c.repaint);
  }
}

TEST(Badge, NeutralToneUsesSlateOnLightAndWhiteOnDark) {
  for (const auto variant : {welmo_theme::tokens::ThemeVariant::Light, welmo_theme::tokens::ThemeVariant::Dark}) {
    HarnessOptions ho;
    ho.variant = variant;
    WidgetHarness h(ho);
    Response r;
    const auto f = h.frame([&](Context& c) { r = badge(c, h.theme(), "idle", Tone::Neutral, 0, false, false, h.engine()); });
    const auto& n = f.nodes()[r.node];
    const bool light = variant == welmo_theme::tokens::ThemeVariant::Light;
    EXPECT_EQ(n.fill_colour, light ? 0x0C2A170Fu : 0x10FFFFFFu);
    EXPECT_EQ(n.border_colour, light ? 0x1A2A170Fu : 0x24FFFFFFu);
    EXPECT_EQ(n.text_colour, h.theme().ink_secondary);
  }
}

// The popup flag is an input that the body reads on each frame, while card and child are outputs
// the body overwrites.
struct CardScene {
  bool popup = false;
  std::uint32_t card = 0;
  Response child;
};

WidgetHarness::Body card_body(WidgetHarness& h, CardScene& s) {
  return [&h, &s](Context& c) {
    welmo_layout::style::LayoutStyle style;
    style.width = welmo_layout::style::SizeSpec::px(300);
    style.height = welmo_layout::style::SizeSpec::px(200);
    style.padding = {20, 20, 20, 20};
    card_container(c, h.theme(), "ws_files_studio_panel", style, true, [&](Context& cc) {
      // Inside the callback the card is the innermost open container, so the top of the parent
      // stack is its node index.
      s.card = cc.parent_stack.back();
      button(s.child, cc, h.theme(), "Refresh", ButtonOptions{}, h.engine());
    });
    if (s.popup) {
      // A menu floating over the card's middle.
      welmo_core::context::LeafOptions o;
      o.style.overlay = 1;
      o.style.width = welmo_layout::style::SizeSpec::px(120);
      o.style.height = welmo_layout::style::SizeSpec::px(80);
      o.interactive = 1;
      o.kind = WidgetKind::ContextMenu;
      const auto m = c.add_leaf("menu", "menu", o, h.engine());
      // The menu covers 100 to 220 across and 100 to 180 down, so the pointer at 150, 130 is over
      // both the menu and the card beneath it.
      c.set_node_position(m.node, 100, 100);
    }
  };
}

TEST(Card, HoverGlowStaysOverAChildAndGoesUnderAPopup) {
  WidgetHarness h;
  CardScene s;
  const auto body = card_body(h, s);
  h.frame(body);
  h.hover(250, 180);  // the card's own area
  EXPECT_NE(h.frame(body).nodes()[s.card].paint_flags & kNodeHoverGlow, 0u);
  const auto at = *h.centre(s.child.id);
  h.hover(at[0], at[1]);
  h.frame(body);
  const auto over_child = h.frame(body);
  ASSERT_TRUE(s.child.hovered);
  EXPECT_NE(over_child.nodes()[s.card].paint_flags & kNodeHoverGlow, 0u) << "the child shares the card's layer";

  // The body reads this flag, so the menu first exists in the next frame. Further frames run
  // before the check, so that the hover can move from the card to the menu.
  s.popup = true;
  h.hover(150, 130);
  h.frame(body);
  h.frame(body);
  EXPECT_EQ(h.frame(body).nodes()[s.card].paint_flags & kNodeHoverGlow, 0u) << "covered by the popup";
}

TEST(Card, LiquidGlassBitsFollowTheFourConditions) {
  struct Case {
    bool glass, liquid, frosted, reduced_transparency;
    std::uint8_t byte;
    bool frosted_bit, liquid_bit;
  };
  // The style byte needs glass, liquid and no reduced transparency. The two paint bits need the
  // frosted setting as well, which is why the fourth case has the byte set and both bits clear.
  const Case cases[] = {
      {true, true, true, false, 1, true, true},    {false, true, true, false, 0, false, false},
      {true, true, true, true, 0, false, false},   {true, true, false, false, 1, false, false},
      {true, false, true, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.glass) + std::to_string(c.liquid) + std::to_string(c.frosted) +
                 std::to_string(c.reduced_transparency));
    HarnessOptions ho;
    ho.liquid_glass = c.liquid;
    ho.frosted = c.frosted;
    ho.reduced_transparency = c.reduced_transparency;
    WidgetHarness h(ho);
    std::uint32_t card = 0;
    const auto f = h.frame([&](Context& ctx) {
      card_container(ctx, h.theme(), "locks_table_card", welmo_layout::style::LayoutStyle{}, c.glass,
                     [&](Context& cc) { card = cc.parent_stack.back(); });
    });
    const auto& n = f.nodes()[card];
    EXPECT_EQ(h.ctx().style_of(n).liquid_glass, c.byte);
    EXPECT_EQ((n.paint_flags & kNodeFrostedBackdrop) != 0, c.frosted_bit);
    EXPECT_EQ((n.paint_flags & kNodeLiquidGlass) != 0, c.liquid_bit);
    EXPECT_EQ(n.paint_flags & kNodeFill, kNodeFill) << "the glass fill is unaffected";
  }
}

TEST(Damage, AnIdenticalSecondFrameKeepsEveryContentHash) {
  HarnessOptions ho;
  ho.reduced_motion = true;  // the spinner stands still
  WidgetHarness h(ho);
  bool checked = true, on = true;
  const WidgetHarness::Body body = [&](Context& c) {
    // All widgets share one response that is never read; this test looks only at the nodes and
    // their commands.
    Response r;
    column_container(c, 6, 0, [&](Context& cc) {
      label_styled(cc, h.theme(), "Title", 0, 13, -0.005f, h.theme().ink_primary, false, 0, 0, h.engine());
      badge(cc, h.theme(), "2 conflicts", Tone::Error, 0, false, false, h.engine());
      ButtonOptions bo;
      bo.leading_icon = static_cast<std::uint8_t>(welmo_theme::icons::IconId::Save);
      button(r, cc, h.theme(), "Save", bo, h.engine());
      bo.loading = true;
      button(r, cc, h.theme(), "Uploading", bo, h.engine());
      checkbox(r, cc, h.theme(), "Remember", checked, CheckboxOptions{}, h.engine());
      SwitchOptions so;
      so.track_icons = true;
      toggle_switch(r, cc, h.theme(), "Sync", on, so, h.engine());
      ProgressOptions po;
      po.segments = 5;
      progress_bar(cc, h.theme(), "bar", 1.0f, po, h.engine());
      spinner(cc, h.theme(), "busy", 24, h.engine());
    });
  };
  h.frame(body);
  h.settle(body);
  h.frame(body);
  std::vector<std::uint64_t> before;
  // The hashes are copied because the next frame fills the context's node list anew.
  for (const auto& n : h.ctx().nodes) before.push_back(n.content_hash);
  const auto f = h.frame(body);
  ASSERT_EQ(f.nodes().size(), before.size());
  std::size_t painted = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(f.nodes()[i].content_hash, before[i]) << "node " << i;
    // Counts the nodes that drew something, so that equal hashes on a frame without any painting
    // cannot pass the test.
    painted += f.slice(static_cast<std::uint32_t>(i)).empty() ? 0 : 1;
  }
  EXPECT_GE(painted, 6u);
}

}  // namespace label_card_test
