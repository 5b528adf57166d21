// The notice banner and the inline alert: which parts exist for which
// inputs, what a click returns, the tone table and the faded strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/notices.hpp"

namespace notices_test {

using namespace welmo_widgets::notices;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::WidgetHarness;
using welmo_widgets::basic::Tone;

// Gives indices in build order, and the tests depend on that order: a banner's action button comes
// before its dismiss button, and an alert's tone icon before its dismiss control.
std::vector<std::uint32_t> nodes_of(const WidgetHarness& h, WidgetKind kind) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < h.ctx().nodes.size(); ++i) {
    if (h.ctx().nodes[i].kind == kind) out.push_back(i);
  }
  return out;
}

// A node without a box fails the expectation, but the test goes on. The point (-1, -1) lies
// outside the window, so a click there hits nothing.
std::array<float, 2> centre_of(const WidgetHarness& h, std::uint32_t node) {
  const auto c = h.centre(h.ctx().nodes[node].id);
  EXPECT_TRUE(c);
  return c.value_or(std::array<float, 2>{-1, -1});
}

TEST(NoticeBanner, PartsFollowTheInputs) {
  // An absent label and an empty one differ: nullopt builds no button, while an empty string still
  // does. An empty body builds no label, and the row exists only when there is a button to hold.
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string_view> action, dismiss;
    std::size_t labels, buttons, rows;
  };
  const std::vector<Case> cases = {
      {"title only", "", std::nullopt, std::nullopt, 1, 0, 0},
      {"body", "Nothing here yet", std::nullopt, std::nullopt, 2, 0, 0},
      {"empty action label still a button", "", std::string_view{}, std::nullopt, 1, 1, 1},
      {"both buttons", "b", std::string_view{"Add"}, std::string_view{"Later"}, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHarness h;
    NoticeBannerOptions o;
    o.action_label = c.action;
    o.dismiss_label = c.dismiss;
    // One frame is enough here, since nodes are only counted and no box is needed.
    h.frame([&](Context& ctx) { (void)notice_banner_with(ctx, h.theme(), "empty", "No files", c.body, o, h.engine()); });
    EXPECT_EQ(nodes_of(h, WidgetKind::Label).size(), c.labels);
    EXPECT_EQ(nodes_of(h, WidgetKind::Button).size(), c.buttons);
    EXPECT_EQ(nodes_of(h, WidgetKind::Row).size(), c.rows);
    EXPECT_EQ(nodes_of(h, WidgetKind::Badge).size(), 1u) << "the orb";
  }
}

TEST(NoticeBanner, ClicksReportTheirButton) {
  WidgetHarness h;
  std::uint8_t got = 0;
  NoticeBannerOptions o;
  o.action_label = "Add";
  o.dismiss_label = "Later";
  const WidgetHarness::Body body = [&](Context& c) {
    const auto r = notice_banner_with(c, h.theme(), "empty", "No files", "", o, h.engine());
    // Frames without a click return 0, so only other codes are kept; otherwise a later frame of
    // the same click could wipe out the result.
    if (r != 0) got = r;
  };
  h.settle(body);
  const auto buttons = nodes_of(h, WidgetKind::Button);
  ASSERT_EQ(buttons.size(), 2u);
  // Both centres are taken while the banner is at rest. The two clicks use them in turn, and the
  // banner keeps its layout between them.
  const auto action = centre_of(h, buttons[0]);
  const auto dismiss = centre_of(h, buttons[1]);
  h.click(body, dismiss[0], dismiss[1]);
  EXPECT_EQ(got, kNoticeDismiss);
  // Cleared so that the action click has to report its own code.
  got = 0;
  h.settle(body);
  h.click(body, action[0], action[1]);
  EXPECT_EQ(got, kNoticeAction);

  // The short form: never a dismiss button, true for the action only.
  WidgetHarness h2;
  bool clicked = false;
  const WidgetHarness::Body short_form = [&](Context& c) {
    // The call stands before the ||, so the banner is built on every frame. With clicked first,
    // the short circuit would skip the call once it was true and the banner would vanish.
    clicked = notice_banner(c, h2.theme(), "e", 37, "No depots", "Create one", std::string_view{"Create"}, h2.engine()) || clicked;
  };
  h2.settle(short_form);
  const auto only = nodes_of(h2, WidgetKind::Button);
  ASSERT_EQ(only.size(), 1u);
  const auto c = centre_of(h2, only[0]);
  h2.click(short_form, c[0], c[1]);
  EXPECT_TRUE(clicked);
}

// Enter on the focused first button while the pointer releases over the
// second: both report a click in the same frame.
template <class Body>
std::uint8_t both_in_one_frame(WidgetHarness& h, const Body& body, std::uint8_t& got, std::uint32_t first,
                               std::uint32_t second) {
  // The button must be pressed in an earlier frame, so that the last one holds only the release
  // and the Enter key. Focus is set again before it, as the press on the second button may have
  // taken it.
  h.ctx().input.focused = h.ctx().nodes[first].id;
  h.frame(body);
  const auto c = centre_of(h, second);
  h.press(c[0], c[1]);
  h.frame(body);
  h.ctx().input.focused = h.ctx().nodes[first].id;
  // Cleared after the press, so what is returned comes from the last frame alone. got must be the
  // same variable the body writes to.
  got = 0;
  h.release(c[0], c[1]);
  h.key(welmo_core::keys::kEnter);
  h.frame(body);
  return got;
}

TEST(NoticeBanner, BothButtonsInOneFrameReportTheAction) {
  WidgetHarness h;
  std::uint8_t got = 0;
  NoticeBannerOptions o;
  o.action_label = "Add";
  o.dismiss_label = "Later";
  const WidgetHarness::Body body = [&](Context& c) {
    // The body shares got with the helper below, which clears it just before the deciding frame.
    got = std::max(got, notice_banner_with(c, h.theme(), "empty", "No files", "", o, h.engine()));
  };
  h.settle(body);
  const auto buttons = nodes_of(h, WidgetKind::Button);
  ASSERT_EQ(buttons.size(), 2u);
  // got keeps the largest code of the frame; 2 would mean dismiss won.
  EXPECT_EQ(both_in_one_frame(h, body, got, buttons[0], buttons[1]), kNoticeAction);
}

TEST(NoticeBanner, TwoBannersKeepTheirOwnOrbs) {
  WidgetHarness h;
  h.frame([&](Context& c) {
    (void)notice_banner(c, h.theme(), "a", 22, "A", "", std::nullopt, h.engine());
    (void)notice_banner(c, h.theme(), "b", 22, "B", "", std::nullopt, h.engine());
  });
  const auto orbs = nodes_of(h, WidgetKind::Badge);
  ASSERT_EQ(orbs.size(), 2u);
  // Both banners build the same parts, so their orbs' ids can differ only through the names "a"
  // and "b". With one shared id, anything stored by id would be mixed between them.
  EXPECT_NE(h.ctx().nodes[orbs[0]].id, h.ctx().nodes[orbs[1]].id);
}

TEST(NoticeBanner, AMissingIllustrationShowsThePlaceholderNotTheOrb) {
  WidgetHarness h;
  welmo_widgets::basic::ImageRegistry reg;
  NoticeBannerOptions o;
  welmo_widgets::basic::ImageSource src;
  src.tag = welmo_widgets::basic::ImageSource::Tag::Registered;
  // The registry is empty, so key 9 cannot be found. The source holds a pointer to reg, which must
  // live as long as the body.
  src.image = {9, &reg};
  o.illustration = src;
  const WidgetHarness::Body body = [&](Context& c) {
    (void)notice_banner_with(c, h.theme(), "art", "No art", "", o, h.engine());
  };
  h.frame(body);
  // The icon is painted into the node's rectangle, so a second frame runs before the commands are
  // looked at.
  const auto r = h.frame(body);
  EXPECT_TRUE(nodes_of(h, WidgetKind::Badge).empty()) << "no orb";
  const auto custom = nodes_of(h, WidgetKind::Custom);
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_FALSE(r.slice(custom[0]).empty()) << "the placeholder icon";
}

TEST(InlineAlert, ToneTable) {
  WidgetHarness h;
  const auto& t = h.theme();
  struct Case {
    std::uint8_t tone;
    std::uint32_t accent;
    std::uint8_t icon;
  };
  // Tones 2 and 3 share icon 21 and differ only in accent. 7 takes the same branch as 0, so a
  // value outside the table still gets a usable look.
  for (const Case& c : std::vector<Case>{{1, t.emerald.dot, 23},
                                         {2, t.amber.dot, 21},
                                         {3, t.crimson.dot, 21},
                                         {4, t.glacial_info.dot, 22},
                                         {0, t.ink_muted, 22},
                                         {7, t.ink_muted, 22}}) {
    const AlertLook look = alert_look(t, static_cast<Tone>(c.tone));
    EXPECT_EQ(look.accent, c.accent) << int{c.tone};
    EXPECT_EQ(look.icon, c.icon) << int{c.tone};
  }
  // The top byte is the alpha: white at 0x10, or 16 of 255.
  EXPECT_EQ(alert_look(t, static_cast<Tone>(7)).tint, 0x10FFFFFFu) << "the dark neutral tint";
}

TEST(InlineAlert, PartsClicksAndTheAccent) {
  WidgetHarness h;
  std::uint8_t got = 0;
  const WidgetHarness::Body body = [&](Context& c) {
    const auto r = alert_with_action(c, h.theme(), "warn", Tone::Warning, "Quota nearly full", "", std::string_view{"Upgrade"},
                                     true, h.engine());
    if (r != 0) got = r;
  };
  const auto first = h.frame(body);
  // An index and not an id. It can be used again after settling because the body builds the same
  // nodes in the same order each frame.
  const auto strip = nodes_of(h, WidgetKind::Alert).at(0);
  EXPECT_TRUE(first.slice(strip).empty()) << "no accent before the strip has a rectangle";
  EXPECT_EQ(nodes_of(h, WidgetKind::Label).size(), 1u) << "no body leaf for an empty body";
  h.settle(body);
  // The accent is drawn from the strip's rectangle, so its two commands appear only now and not in
  // the first frame.
  EXPECT_EQ(h.frame(body).slice(strip).size(), 2u);
  const auto icons = nodes_of(h, WidgetKind::IconButton);
  ASSERT_EQ(icons.size(), 2u);  // the tone icon and the dismiss control
  const auto dismiss = centre_of(h, icons[1]);
  h.click(body, dismiss[0], dismiss[1]);
  EXPECT_EQ(got, kNoticeDismiss);
  // Cleared so that the dismiss code from the first click cannot stand in for the action's.
  got = 0;
  const auto action = centre_of(h, nodes_of(h, WidgetKind::Button).at(0));
  h.click(body, action[0], action[1]);
  EXPECT_EQ(got, kNoticeAction);

  WidgetHarness h2;
  // The short form takes no action label, so no button may appear. The one icon button left is the
  // tone icon, and the two labels are title and body.
  h2.frame([&](Context& c) { (void)alert(c, h2.theme(), "plain", Tone::Info, "Synced", "All files", false, h2.engine()); });
  EXPECT_TRUE(nodes_of(h2, WidgetKind::Button).empty());
  EXPECT_EQ(nodes_of(h2, WidgetKind::IconButton).size(), 1u) << "no dismiss control";
  EXPECT_EQ(nodes_of(h2, WidgetKind::Label).size(), 2u);
}

TEST(InlineAlert, TheBodyWrapsBesideItsButtons) {
  // A long body breaks into lines in the room the icon, the action and the
  // dismiss control leave, and the strip grows to hold them; measured
  // against the whole strip, it ran on under the action button.
  WidgetHarness h;
  const std::string body_text =
      "Expand Technical Details below to inspect the exact message and try again, or ask your studio admin.";
  const WidgetHarness::Body body = [&](Context& c) {
    welmo_layout::style::LayoutStyle narrow;
    narrow.mode = welmo_layout::style::LayoutMode::Column;
    // At 360 wide the text cannot fit on one line beside the icon and the two controls.
    narrow.width = welmo_layout::style::SizeSpec::px(360.0f);
    c.begin_container("card", WidgetKind::Card, narrow, welmo_core::context::kInheritLayer);
    (void)alert_with_action(c, h.theme(), "err", Tone::Error, "Operation failed", body_text, std::string_view{"Retry"},
                            true, h.engine());
    c.end_container();
  };
  h.settle(body);
  h.frame(body);
  const Context& c = h.ctx();
  const welmo_core::context::Node* text = nullptr;
  // The text of the finished frame is read from the arena that is not current. The whole string is
  // compared, so the title label is passed over.
  for (const welmo_core::context::Node& n : c.nodes)
    if (n.kind == WidgetKind::Label && c.arenas.arenas[c.arenas.current ^ 1U].resolve(n.text) == body_text) text = &n;
  ASSERT_NE(text, nullptr);
  const auto* label = c.prev_rect_of(text->id);
  const auto* button = c.prev_rect_of(c.nodes[nodes_of(h, WidgetKind::Button).at(0)].id);
  ASSERT_TRUE(label != nullptr && button != nullptr);
  EXPECT_GT(text->text_metrics.line_count, 1u);
  EXPECT_LE(text->text_metrics.width, label->rect[2] + 0.5f) << "the lines fit the label's box";
  // x plus width is the label's right edge, and it must not pass the button's left edge.
  EXPECT_LE(label->rect[0] + label->rect[2], button->rect[0]) << "the body ends before the action button";
  // The label must be as tall as its wrapped lines, with half a pixel for rounding, or the last
  // line would run out of the strip.
  EXPECT_GE(label->rect[3], text->text_metrics.height - 0.5f);
}

TEST(InlineAlert, ActionAndDismissInOneFrameReportTheDismiss) {
  WidgetHarness h;
  std::uint8_t got = 0;
  std::uint8_t last = 0;
  const WidgetHarness::Body body = [&](Context& c) {
    // last is overwritten by every run, so after the helper it holds the code of the frame with
    // both clicks. Unlike the banner, the alert lets the dismiss control win.
    last = alert_with_action(c, h.theme(), "warn", Tone::Warning, "Quota", "", std::string_view{"Upgrade"}, true,
                             h.engine());
    got = std::max(got, last);
  };
  h.settle(body);
  const auto action = nodes_of(h, WidgetKind::Button).at(0);
  // The icon button at 0 is the tone icon, which is built first.
  const auto dismiss = nodes_of(h, WidgetKind::IconButton).at(1);
  (void)both_in_one_frame(h, body, got, action, dismiss);
  EXPECT_EQ(last, kNoticeDismiss);
}

TEST(InlineAlert, ZeroOpacityKeepsTheLayout) {
  WidgetHarness h;
  const WidgetHarness::Body body = [&](Context& c) {
    (void)alert_with(c, h.theme(), "gone", Tone::Error, "Failed", "Try again", std::nullopt, true, 0.0f, h.engine());
  };
  h.settle(body);
  h.frame(body);
  const auto strip = nodes_of(h, WidgetKind::Alert).at(0);
  const auto* r = h.ctx().prev_rect_of(h.ctx().nodes[strip].id);
  ASSERT_NE(r, nullptr);
  // A strip at zero opacity must still take up height, so that what follows it does not jump when
  // it has faded. Only the alpha of its fill and of both labels goes to 0.
  EXPECT_GT(r->rect[3], 0.0f);
  EXPECT_EQ(h.ctx().nodes[strip].fill_colour >> 24, 0u);
  EXPECT_EQ(nodes_of(h, WidgetKind::Label).size(), 2u);
  for (const auto n : nodes_of(h, WidgetKind::Label)) EXPECT_EQ(h.ctx().nodes[n].text_colour >> 24, 0u);
  EXPECT_EQ(h.ctx().layout.styles[strip].padding.top, 0.0f);
}

}  // namespace notices_test
