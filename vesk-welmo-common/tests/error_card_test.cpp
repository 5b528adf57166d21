// The error card: its result byte, the details section, the copied text and
// the Portuguese labels.
#include "vesk-welmo-common/widgets/error_card.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/kit_nodes.hpp"
#include "welmo-layout/text_faces.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace error_card_test {

using namespace vesk_welmo_common::widgets;
using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::WidgetHarness;

// One card in its own harness, with the state that the card's caller owns: summary, expanded flag
// and language. The closure from body() captures this, so each frame draws from the members as
// they stand at that moment and stores the card's return value in result. A test therefore sets
// members first and runs frames afterwards, and the Card must outlive the closure.
struct Card {
  WidgetHarness h{{.width = 900, .height = 700}};
  ErrorSummary summary{"Workspace is behind the server", "Sync/Update your workspace first.",
                       "Revision conflict: expected base r3, current HEAD is r5", RecoveryAction::UpdateWorkspace};
  bool expanded = false;
  std::uint8_t language = 0;
  std::uint8_t result = 0;
  WidgetHarness::Body body() {
    return [this](Context& c) {
      result = error_card(c, h.theme(), "co_err_banner", summary, expanded, language, h.engine());
    };
  }
  // Only the last frame's value remains in result.
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) h.frame(body());
  }
  // Uses EXPECT because ASSERT cannot return from a function that has a value. A missing node
  // fails the test and yields the origin, so the caller goes on without touching a null pointer.
  std::array<float, 2> centre_of(const Node* n) {
    EXPECT_NE(n, nullptr);
    if (n == nullptr) return {};
    const auto at = h.centre(n->id);
    EXPECT_TRUE(at.has_value());
    return at.value_or(std::array<float, 2>{});
  }
  // The result of the frame of a click's release.
  std::uint8_t click(const Node* n) {
    // The node is used only here, before any frame runs. Callers look it up afresh for each click.
    const auto at = centre_of(n);
    h.press(at[0], at[1]);
    h.frame(body());
    EXPECT_EQ(result, 0) << "nothing on the press";
    h.release(at[0], at[1]);
    h.frame(body());
    // Kept before the pointer moves away, because the next frame writes result again.
    const std::uint8_t r = result;
    h.hover(2, 2);
    h.frame(body());
    return r;
  }
  const Node* button(std::string_view label) const { return kit_nodes::with_text(h, label, WidgetKind::Button); }
  // The dismiss control is found by kind and not by label: the first icon button that can take the
  // focus.
  const Node* dismiss() const {
    for (const Node& n : h.ctx().nodes)
      if (n.kind == WidgetKind::IconButton && n.focusable != 0) return &n;
    return nullptr;
  }
  // The title is a label inside the clickable header, so the click target is the label's parent;
  // parent is an index into the same node list.
  const Node* header(std::string_view title) const {
    const Node* label = kit_nodes::with_text(h, title, WidgetKind::Label);
    return label != nullptr ? &h.ctx().nodes[label->parent] : nullptr;
  }
};

TEST(ErrorCard, RecoveryDismissAndHeaderResults) {
  Card c;
  c.frames();
  EXPECT_EQ(c.result, kErrorCardNothing);
  // The card only reports a click and does not hide itself, which is why the same Card can be
  // clicked again after its recovery and dismiss results.
  EXPECT_EQ(c.click(c.button("Update Workspace")), kErrorCardRecovery);
  EXPECT_EQ(c.click(c.dismiss()), kErrorCardDismissed);

  // The header flips the flag and the card still reports nothing.
  EXPECT_EQ(c.click(c.header("Technical details")), kErrorCardNothing);
  EXPECT_TRUE(c.expanded);
  EXPECT_EQ(c.click(c.header("Technical details")), kErrorCardNothing);
  EXPECT_FALSE(c.expanded) << "two toggles give the first value back";
}

TEST(ErrorCard, WithoutARecoveryThereIsNoActionButButDismissStillWorks) {
  Card c;
  c.summary.recovery = RecoveryAction::None;
  c.frames();
  // Only the details header is a button, and that one is a container.
  for (const Node& n : c.h.ctx().nodes) {
    // The dismiss control is an IconButton and is passed over here. A plain Button left in the
    // card would fail the check.
    if (n.kind == WidgetKind::Button) {
      EXPECT_NE(n.flags & welmo_core::context::kFlagContainer, 0) << kit_nodes::text_of(c.h, n);
    }
  }
  EXPECT_EQ(c.click(c.dismiss()), kErrorCardDismissed);
}

TEST(ErrorCard, CopyDetailsPutsTheSummaryOnTheClipboardOnly) {
  // The copied text is title, message and details joined by line breaks. An empty message keeps
  // its place, which gives two breaks in a row.
  const struct {
    const char* what;
    std::string message;
    std::string copied;
  } cases[] = {
      {"three lines", "Sync/Update your workspace first.",
       "Workspace is behind the server\nSync/Update your workspace first.\nRevision conflict: expected base r3, "
       "current HEAD is r5"},
      {"empty message", "", "Workspace is behind the server\n\nRevision conflict: expected base r3, current HEAD is r5"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Card c;
    c.summary.message = tc.message;
    c.expanded = true;
    c.frames(40);  // the section grows open
    const Node* copy = c.button("Copy Details");
    ASSERT_NE(copy, nullptr);
    // The click is driven by hand because the clipboard text belongs to the result of the release
    // frame, which click() does not hand back.
    const auto at = c.centre_of(copy);
    c.h.press(at[0], at[1]);
    c.h.frame(c.body());
    c.h.release(at[0], at[1]);
    const welmo_testkit::FrameResult f = c.h.frame(c.body());
    EXPECT_EQ(c.result, kErrorCardNothing) << "copying is not the card's result";
    ASSERT_TRUE(f.clipboard_out().has_value());
    EXPECT_EQ(*f.clipboard_out(), tc.copied);
    EXPECT_EQ(kit_nodes::count_kind(c.h, WidgetKind::Toast), 0u);
    EXPECT_TRUE(c.expanded);
  }
}

// The flag belongs to the caller, so a true value has to survive frames in which there is nothing
// to expand.
TEST(ErrorCard, EmptyDetailsDrawNoSectionAndLeaveTheFlag) {
  for (const bool flag : {false, true}) {
    Card c;
    c.summary.details.clear();
    c.expanded = flag;
    c.frames(3);
    EXPECT_EQ(kit_nodes::with_text(c.h, "co_err_banner_tech_detail"), nullptr);
    EXPECT_EQ(kit_nodes::with_text(c.h, "Technical details"), nullptr);
    EXPECT_EQ(c.button("Copy Details"), nullptr);
    EXPECT_EQ(c.expanded, flag);
  }
}

TEST(ErrorCard, LongDetailsWrapInsideTheCard) {
  Card c;
  c.summary.details = "Network / RPC error: TLS handshake with studio.lan:443 failed (TLS certificate SHA-256 pin "
                      "mismatch for https://studio.lan:443: expected aa11, server presented bb22. If the server "
                      "certificate was intentionally rotated, re-authenticate with --trust-new-cert.)";
  c.expanded = true;
  c.frames(40);
  const Node* details = kit_nodes::with_text(c.h, c.summary.details, WidgetKind::Label);
  const Node* section = kit_nodes::with_text(c.h, "co_err_banner_tech_detail");
  ASSERT_NE(details, nullptr);
  ASSERT_NE(section, nullptr);
  const auto* d = c.h.ctx().prev_rect_of(details->id);
  const auto* s = c.h.ctx().prev_rect_of(section->id);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(s, nullptr);
  // Boxes are x, y, width, height, so this compares right edges: the text may not reach past the
  // section.
  EXPECT_LE(d->viewport_box[0] + d->viewport_box[2], s->viewport_box[0] + s->viewport_box[2]);
  // The limit is 2 * 11 = 22 pixels of height, which one line of small text does not reach.
  EXPECT_GT(d->viewport_box[3], 2 * 11.0f) << "more than one line";
}

TEST(ErrorCard, TheCatchAllSaysWhatFailed) {
  // An error no row describes is "Operation failed"; its card shows the
  // failure's own words as the body, not only the advice to expand the
  // details. A described error keeps its message.
  Card card;
  card.summary = describe_server_error("Invalid argument: Branch or tag name cannot be empty", 0);
  card.frames();
  EXPECT_EQ(card.summary.title, "Operation failed");
  // The card is not expanded here, so a label with these words can only be the body and not the
  // details section.
  EXPECT_NE(kit_nodes::with_text(card.h, "Invalid argument: Branch or tag name cannot be empty", WidgetKind::Label),
            nullptr);
  EXPECT_EQ(kit_nodes::with_text(card.h, card.summary.message, WidgetKind::Label), nullptr);

  // The counterpart: a summary with a message of its own shows that message as the body.
  Card described;
  described.frames();
  EXPECT_NE(kit_nodes::with_text(described.h, "Sync/Update your workspace first.", WidgetKind::Label), nullptr);
}

TEST(ErrorCard, PortugueseLabels) {
  Card c;
  c.language = 1;
  c.expanded = true;
  c.frames(40);
  // The recovery button, the section header and the copy button follow the language, while the
  // summary's texts are drawn as the caller supplied them.
  EXPECT_NE(c.button("Sincronizar Agora"), nullptr);
  EXPECT_NE(c.header("Detalhes técnicos"), nullptr);
  EXPECT_NE(c.button("Copiar Detalhes"), nullptr);
  EXPECT_EQ(c.button("Copy Details"), nullptr);
  EXPECT_NE(kit_nodes::with_text(c.h, c.summary.title), nullptr) << "the summary's own texts";
  // The details in the monospaced face (the kit's detail weight reads as
  // regular), secondary ink.
  const Node* details = kit_nodes::with_text(c.h, c.summary.details, WidgetKind::Label);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(c.h.ctx().style_of(*details).monospace, 1);
  EXPECT_EQ(details->font_weight, 0);
  // Weight 0 together with the monospace flag has to select the monospaced face, so both values
  // checked above matter.
  EXPECT_EQ(welmo_layout::text_faces::face_for(details->font_weight, true), welmo_layout::text_faces::kMonospaceFace);
  EXPECT_EQ(details->text_colour, c.h.theme().ink_secondary);
}

// The dismiss control says what it does on hover, in the card's language,
// and is named so for assistive tools.
TEST(ErrorCard, TheDismissControlHasAHoverTextInTheCardsLanguage) {
  for (const std::uint8_t language : {std::uint8_t{0}, std::uint8_t{1}}) {
    const std::string_view text = language != 0 ? "Dispensar" : "Dismiss";
    SCOPED_TRACE(text);
    Card c;
    c.language = language;
    c.frames();
    const Node* d = c.dismiss();
    ASSERT_NE(d, nullptr);
    const auto& arenas = c.h.ctx().arenas.arenas;
    const auto& label = c.h.ctx().style_of(*d).access_label;
    // The name may be held in either of two arenas, so the second is asked when the first gives an
    // empty text.
    std::string_view name = arenas[0].resolve(label);
    if (name.empty()) name = arenas[1].resolve(label);
    EXPECT_EQ(name, text);
    const auto at = c.centre_of(d);
    c.h.hover(at[0], at[1]);
    // The pointer has to rest for a while before the tooltip shows; 0.3 seconds is enough here,
    // and the same time is enough for it to go after the pointer leaves.
    c.h.advance(c.body(), 0.3f);
    EXPECT_NE(kit_nodes::with_text(c.h, text, WidgetKind::Tooltip), nullptr);
    c.h.hover(2, 2);
    c.h.advance(c.body(), 0.3f);
    EXPECT_EQ(kit_nodes::count_kind(c.h, WidgetKind::Tooltip), 0u);
  }
}

}  // namespace error_card_test
