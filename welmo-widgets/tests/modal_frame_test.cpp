// The modal frame and the confirmation dialog, run frame by frame.
#include "welmo-widgets/modal_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace modal_frame_test {

using namespace welmo_widgets::overlays;
using welmo_core::context::Node;
using welmo_core::context::NodeRect;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

// Returns the first match in build order, or null when the frame built none. The pointer goes into
// the context's own node list, so take the id from it before running another frame.
const Node* find_kind(const WidgetHarness& h, WidgetKind kind) {
  for (const Node& n : h.ctx().nodes)
    if (n.kind == kind) return &n;
  return nullptr;
}

// Compares the whole text, so "Delete" finds the button and not the title "Delete Shelf?". A
// node's text may lie in either of the two arenas: the first is tried, and an empty result sends
// the lookup to the second.
const Node* find_text(const WidgetHarness& h, std::string_view text) {
  const auto& arenas = h.ctx().arenas.arenas;
  for (const Node& n : h.ctx().nodes) {
    if (n.text.empty()) continue;
    std::string_view t = arenas[0].resolve(n.text);
    if (t.empty()) t = arenas[1].resolve(n.text);
    if (t == text) return &n;
  }
  return nullptr;
}

// Last frame's logical box of the first node of that kind.
std::optional<welmo_core::context::Box> box_of(const WidgetHarness& h, WidgetKind kind) {
  const Node* n = find_kind(h, kind);
  if (n == nullptr) return std::nullopt;
  // The node gives only the id, and the rectangle is looked up under it. A node that has no
  // rectangle yet gives nullopt, the same answer as no node at all.
  const NodeRect* r = h.ctx().prev_rect_of(n->id);
  if (r == nullptr) return std::nullopt;
  return r->viewport_box;
}

// The text only picks the node; the point returned is the middle of that node, which makes it
// usable for clicks and for starting a drag on the title.
std::optional<std::array<float, 2>> centre_of_text(const WidgetHarness& h, std::string_view text) {
  const Node* n = find_text(h, text);
  if (n == nullptr) return std::nullopt;
  return h.centre(n->id);
}

// What one dialog keeps between frames. The dialog clears open itself, and results gains one code
// for each run of the body, undecided ones included, so a test can see both what was reported and
// how often.
struct Confirm {
  bool open = true;
  bool danger = false;
  std::vector<std::uint8_t> results;
};

// The body holds h and c by reference, so both must outlive it. Fields such as danger are read
// again on each run, so a test can set them after building the body.
WidgetHarness::Body confirm_body(WidgetHarness& h, Confirm& c) {
  return [&h, &c](welmo_core::context::Context& ctx) {
    const ConfirmTexts texts{"Delete Shelf?", "The shelf and its files are removed.", "Delete", "Cancel"};
    c.results.push_back(confirm_modal(ctx, h.theme(), "confirm_delete_shelf", c.open, texts, c.danger, h.engine()));
  };
}

// Frames until the closing card is gone, counting them.
int frames_until_hidden(WidgetHarness& h, const WidgetHarness::Body& body) {
  // The count starts at 1, so a card gone after the first frame gives 1. The limit ends the loop
  // if the card never goes, and the -1 then fails the callers' check for more than 1.
  for (int i = 1; i <= 240; ++i) {
    h.frame(body);
    if (find_kind(h, WidgetKind::Modal) == nullptr) return i;
  }
  return -1;
}

TEST(ConfirmModal, EachWayOfDecidingReportsOnce) {
  enum class How { Confirm, Cancel, Escape, PressOutside };
  const struct {
    How how;
    std::uint8_t expected;
  } cases[] = {{How::Confirm, kConfirmConfirmed},
               {How::Cancel, kConfirmCancelled},
               {How::Escape, kConfirmCancelled},
               {How::PressOutside, kConfirmCancelled}};
  // Each way of deciding gets its own harness and dialog, so no focus, spring or result carries
  // over to the next.
  for (const auto& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.how));
    WidgetHarness h;
    Confirm c;
    const auto body = confirm_body(h, c);
    // The dialog must have been open for some frames before it is acted on: a press on its first
    // frame is ignored, and the buttons' centres come from boxes laid out earlier.
    h.frame(body);
    h.frame(body);
    h.frame(body);
    switch (tc.how) {
      case How::Confirm:
      case How::Cancel: {
        const auto at = centre_of_text(h, tc.how == How::Confirm ? "Delete" : "Cancel");
        ASSERT_TRUE(at.has_value());
        h.click(body, (*at)[0], (*at)[1]);
        break;
      }
      case How::Escape:
        h.key(keys::kEscape);
        h.frame(body);
        break;
      case How::PressOutside:
        // The card keeps at least 8 from the left edge, so a press at x = 4 cannot land on it.
        h.click(body, 4.0f, 590.0f);
        break;
    }
    // These frames run after the decision so that a dialog reporting it a second time would raise
    // the count below to 2.
    h.frame(body);
    h.frame(body);
    ASSERT_FALSE(c.open);
    std::size_t decided = 0;
    for (const std::uint8_t r : c.results) {
      if (r == kConfirmUndecided) continue;
      // Undecided frames are skipped, and every other code must be the expected one. Counting over
      // all the frames catches a repeated report, which looking at the last result alone would
      // miss.
      ++decided;
      EXPECT_EQ(r, tc.expected);
    }
    EXPECT_EQ(decided, 1u);
    // The closed dialog fades out empty and then draws nothing.
    EXPECT_GT(frames_until_hidden(h, body), 1);
    EXPECT_EQ(c.results.back(), kConfirmUndecided);
  }
}

TEST(ConfirmModal, EnterConfirmsUnlessDangerousOrOnCancel) {
  const struct {
    bool danger;
    int frames_before;  // from the second open frame focus is trapped on Cancel
    std::uint8_t expected;
  } cases[] = {{false, 0, kConfirmConfirmed}, {true, 0, kConfirmUndecided}, {false, 2, kConfirmCancelled}};
  // With no frame before it, Enter arrives on the dialog's first frame, when nothing is focused,
  // and the dialog itself decides: confirm, or nothing if dangerous. After two frames Cancel holds
  // the focus, so the same key cancels.
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.danger) + " " + std::to_string(tc.frames_before));
    WidgetHarness h;
    Confirm c;
    c.danger = tc.danger;
    const auto body = confirm_body(h, c);
    for (int i = 0; i < tc.frames_before; ++i) h.frame(body);
    h.key(keys::kEnter);
    h.frame(body);
    EXPECT_EQ(c.results.back(), tc.expected);
    // Open and the result must agree: a decision closes the dialog in the same frame, and the
    // dangerous case, still undecided, leaves it open.
    EXPECT_EQ(c.open, tc.expected == kConfirmUndecided);
  }
}

// Inputs and result of one modal_frame call. visible is not the same as open: it stays true while
// a closed card is still fading out.
struct Modal {
  bool open = true;
  ModalOptions options = ModalOptions::defaults();
  float width = 360.0f;
  bool visible = false;
};

WidgetHarness::Body modal_body(WidgetHarness& h, Modal& m) {
  // The content callback builds nothing, so every node a test finds belongs to the frame itself.
  return [&h, &m](welmo_core::context::Context& ctx) {
    m.visible = modal_frame(ctx, h.theme(), "dlg", m.open, "Settings", m.width, m.options, h.engine(),
                            [&](welmo_core::context::Context&) {});
  };
}

TEST(ModalFrame, PressOutsideIgnoredOnTheFirstFrameThenClosesOrShakes) {
  for (const bool closes : {true, false}) {
    SCOPED_TRACE(closes);
    WidgetHarness h;
    Modal m;
    m.options.close_on_outside_click = closes;
    const auto body = modal_body(h, m);
    // The press is queued before the first frame, so the modal appears with the button already
    // down, as when a click elsewhere opened it. The release and second press that follow make a
    // new press, which does count.
    h.press(4.0f, 590.0f);
    h.frame(body);
    EXPECT_TRUE(m.open) << "the press that opened the modal cannot close it";
    h.release(4.0f, 590.0f);
    h.frame(body);
    h.press(4.0f, 590.0f);
    h.frame(body);
    EXPECT_EQ(m.open, !closes);
    if (!closes) {
      // The shake spring is kept under the modal's id, so the string must be the one modal_body
      // passes.
      const WidgetId key = modal_id("dlg");
      const auto* anim = &h.ctx().springs;
      EXPECT_FALSE(anim->is_settled(key, kModalShakeChannel).settled);
      // Read in the frame of the press, before the shake shows in the card's box. It therefore
      // serves both as the start of the movement and as the resting place checked after settling.
      const float x0 = (*box_of(h, WidgetKind::Modal))[0];
      h.frame(body);
      const float x1 = (*box_of(h, WidgetKind::Modal))[0];
      EXPECT_GT(x1, x0) << "the shake moves the card sideways";
      h.release(4.0f, 590.0f);
      h.settle(body);
      EXPECT_NEAR((*box_of(h, WidgetKind::Modal))[0], x0, 0.5f) << "and springs back";
      EXPECT_TRUE(m.open);
    }
  }
}

TEST(ModalFrame, WidthIsHeldWithinTheViewport) {
  HarnessOptions o;
  o.width = 300.0f;
  WidgetHarness h(o);
  Modal m;
  const auto body = modal_body(h, m);
  h.frame(body);
  h.frame(body);
  const auto b = box_of(h, WidgetKind::Modal);
  ASSERT_TRUE(b.has_value());
  // The window is 300 wide, so 300 - 32 = 268 replaces the 360 asked for, and centring leaves 16
  // on each side.
  EXPECT_FLOAT_EQ((*b)[2], 268.0f);
  EXPECT_GE((*b)[0], 8.0f);
}

TEST(ModalFrame, CardGeometryAtFullProgress) {
  const struct {
    float window_w, window_h, width;
    float w, x, y;
  } cases[] = {
      {1360, 860, 560, 560, 400, 154.8f},  // centred at 18 % of the height
      {400, 860, 560, 368, 16, 154.8f},    // cut to W - 32
      {200, 860, 560, 240, 8, 154.8f},     // never below 240; pinned at 8
      {560, 300, 560, 528, 16, 54},
  };
  // Row three shows the order of the limits: 200 - 32 = 168 is raised to 240, centring gives (200
  // - 240) / 2 = -20, and that is pinned to 8. In the last row the top is 0.18 * 300 = 54.
  for (const auto& c : cases) {
    HarnessOptions o;
    o.width = c.window_w;
    o.height = c.window_h;
    WidgetHarness h(o);
    Modal m;
    m.width = c.width;
    const auto body = modal_body(h, m);
    h.frame(body);
    h.frame(body);
    const auto b = box_of(h, WidgetKind::Modal);
    ASSERT_TRUE(b.has_value()) << c.window_w;
    EXPECT_FLOAT_EQ((*b)[2], c.w) << c.window_w;
    EXPECT_FLOAT_EQ((*b)[0], c.x) << c.window_w;
    // The top is a fraction of the height, and 0.18 has no exact float, so this one allows a small
    // error.
    EXPECT_NEAR((*b)[1], c.y, 1e-3) << c.window_w;
  }
}

TEST(ModalFrame, ADraggedCardStaysInsideTheBounds) {
  WidgetHarness h;
  Modal m;
  m.options.draggable = true;
  const auto body = modal_body(h, m);
  h.frame(body);
  h.frame(body);
  const auto title = centre_of_text(h, "Settings");
  ASSERT_TRUE(title.has_value());
  const struct {
    float dx, dy;
  } drags[] = {{-2000.0f, -2000.0f}, {2000.0f, 2000.0f}};
  // Both drags run well past the 800 x 600 window, one to each corner. The title is looked up
  // again for the second because the first has moved the card.
  for (const auto& d : drags) {
    const auto at = centre_of_text(h, "Settings");
    ASSERT_TRUE(at.has_value());
    h.drag(body, (*at)[0], (*at)[1], (*at)[0] + d.dx, (*at)[1] + d.dy);
    h.frame(body);
    const auto b = *box_of(h, WidgetKind::Modal);
    EXPECT_GE(b[0], 8.0f);
    EXPECT_GE(b[1], 16.0f);
    // The top may go no lower than 540, which keeps 60 of the window below it, however tall the
    // card is.
    EXPECT_LE(b[1], 600.0f - 60.0f);
    // For a card 360 wide the limit is 800 - 360 - 8 = 432. For one too wide to fit, the 8 on the
    // left takes over.
    EXPECT_LE(b[0], std::fmax(800.0f - b[2] - 8.0f, 8.0f));
  }
  // A drag that stays on screen moves the card by the pointer's path.
  WidgetHarness h2;
  Modal m2;
  m2.options.draggable = true;
  const auto body2 = modal_body(h2, m2);
  h2.frame(body2);
  h2.frame(body2);
  const auto before = *box_of(h2, WidgetKind::Modal);
  const auto at = *centre_of_text(h2, "Settings");
  // The card starts at x = (800 - 360) / 2 = 220 and y = 0.18 * 600 = 108, so this drag ends near
  // 260 and 138, inside the limits of 432 and 540. No clamping can hide a wrong distance.
  h2.drag(body2, at[0], at[1], at[0] + 40.0f, at[1] + 30.0f);
  h2.frame(body2);
  const auto after = *box_of(h2, WidgetKind::Modal);
  EXPECT_NEAR(after[0] - before[0], 40.0f, 0.5f);
  EXPECT_NEAR(after[1] - before[1], 30.0f, 0.5f);
}

TEST(ModalFrame, HeaderOnlyWithCloseButtonOrDragging) {
  const struct {
    bool close, drag, header;
  } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
  for (const auto& tc : cases) {
    WidgetHarness h;
    Modal m;
    m.options.show_close_button = tc.close;
    m.options.draggable = tc.drag;
    const auto body = modal_body(h, m);
    h.frame(body);
    // One frame is enough, as only the presence of nodes is tested and not their boxes. The body
    // is empty, so a Row can only be the header.
    EXPECT_EQ(find_kind(h, WidgetKind::Row) != nullptr, tc.header);
    EXPECT_EQ(find_kind(h, WidgetKind::IconButton) != nullptr, tc.close);
  }
}

TEST(ModalFrame, TheCloseControlCloses) {
  WidgetHarness h;
  Modal m;
  m.options.show_close_button = true;
  const auto body = modal_body(h, m);
  h.frame(body);
  h.frame(body);
  const Node* close = find_kind(h, WidgetKind::IconButton);
  ASSERT_NE(close, nullptr);
  const auto at = h.centre(close->id);
  ASSERT_TRUE(at.has_value());
  // click runs the body itself, so open can be checked straight after it.
  h.click(body, (*at)[0], (*at)[1]);
  EXPECT_FALSE(m.open);
}

TEST(ModalFrame, ModifiedEscapeStaysInTheKeyList) {
  WidgetHarness h;
  Modal m;
  const auto body = modal_body(h, m);
  h.frame(body);
  h.frame(body);
  // With a modifier held, Escape is not the modal's key: it must neither close the card nor be
  // consumed, so that other code can still read it from the remaining keys. The plain Escape below
  // closes the card.
  h.key(keys::kEscape, keys::Modifiers{0, 1, 0, 0});
  const auto r = h.frame(body);
  EXPECT_TRUE(m.open);
  EXPECT_EQ(r.remaining_keys(), 1u);
  h.key(keys::kEscape);
  h.frame(body);
  EXPECT_FALSE(m.open);
}

TEST(ModalFrame, AClosingModalTakesNoInputAndThenResets) {
  WidgetHarness h;
  Modal m;
  m.options.draggable = true;
  const auto body = modal_body(h, m);
  h.frame(body);
  h.frame(body);
  const auto at = *centre_of_text(h, "Settings");
  // Leaves a sideways offset of 50 in the modal's state, so that the zero found at the end proves
  // a reset.
  h.drag(body, at[0], at[1], at[0] + 50.0f, at[1]);
  m.open = false;
  h.frame(body);
  ASSERT_TRUE(m.visible) << "still fading out";
  for (const Node& n : h.ctx().nodes) {
    if (n.kind == WidgetKind::Modal || n.kind == WidgetKind::Panel) {
      // A card still fading out is drawn but must not catch the pointer, or it would block the
      // controls under it.
      EXPECT_EQ(n.interactive, 0) << int(n.kind);
    }
  }
  EXPECT_GT(frames_until_hidden(h, body), 1);
  EXPECT_FALSE(m.visible);
  // The state entry outlives the card, so its fields have to be reset: otherwise the next opening
  // would start at the dragged place.
  const auto* st = h.ctx().state_map.get<ModalFrameState>(modal_id("dlg"), kModalFrameStateKey);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->offset_x, 0.0f);
  EXPECT_EQ(st->was_open, 0);
  EXPECT_FALSE(m.open);
}

TEST(ModalFrame, EscapeClosesOnlyTheTopmostOfTwoModals) {
  WidgetHarness h;
  bool below = true;
  bool above = true;
  // Both modals are built every frame with their own id and open flag. The one built later lies on
  // top, and it gets the first Escape.
  const auto body = [&](welmo_core::context::Context& ctx) {
    (void)modal_frame(ctx, h.theme(), "below", below, "Below", 360.0f, h.engine(), [](welmo_core::context::Context&) {});
    (void)modal_frame(ctx, h.theme(), "above", above, "Above", 300.0f, h.engine(), [](welmo_core::context::Context&) {});
  };
  h.frame(body);
  h.frame(body);
  h.key(keys::kEscape);
  h.frame(body);
  // One key press closes one modal. If the upper one did not consume the key, both would close in
  // this frame.
  EXPECT_TRUE(below);
  EXPECT_FALSE(above);
  // The one above no longer takes input, so the next press reaches the other.
  h.frame(body);
  h.key(keys::kEscape);
  h.frame(body);
  EXPECT_FALSE(below);
}

TEST(ModalFrame, FocusIsTrappedFromTheSecondOpenFrame) {
  WidgetHarness h;
  Modal m;
  m.options.show_close_button = true;
  const auto body = modal_body(h, m);
  h.frame(body);
  EXPECT_EQ(h.ctx().input.focused, 0u) << "nothing focusable existed before the first frame";
  h.frame(body);
  h.frame(body);
  const Node* close = find_kind(h, WidgetKind::IconButton);
  ASSERT_NE(close, nullptr);
  // The content is empty, so the close control is where the trap can put the focus.
  EXPECT_EQ(h.ctx().input.focused, close->id);
}

}  // namespace modal_frame_test
