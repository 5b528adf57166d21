/*
 * Tests the floating window in two layers: pure geometry (section names, clamping, snapping,
 * maximizing) on plain rectangles, and whole windows driven through the harness. A Rig shows one
 * window per frame, while its placement lives in the context's state map under the window's root
 * id, from where state() copies it. Placement is also written to the context's memory under a
 * section made from the window id, which is how it outlives the state. Drags follow a fixed order:
 * settle, grab_title, some move_by calls, then let_go, with the pointer position kept in the Rig.
 * The harness viewport is 800 x 600 unless a test changes it.
 */
#include "welmo-widgets/window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/overlays.hpp"

namespace floating_window_test {

using namespace welmo_widgets::window;
using welmo_core::context::Context;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// One window driven by the harness; the caller's open flag and how often the
// content ran.
struct Rig {
  explicit Rig(HarnessOptions o = {}) : h(o) {}

  WidgetHarness h;
  FloatingWindow w = FloatingWindow::make("tools", "Tools");
  bool open = true;
  bool with_open = true;
  int ran = 0;

  // Shows a copy of w each frame, so tests may edit w between frames. The copy's open points at
  // the Rig's own flag, or is null when with_open is off, which stands for a caller that passes no
  // flag. ran counts the frames in which show returned true.
  WidgetHarness::Body body() {
    return [this](Context& c) {
      FloatingWindow win = w;
      win.open = with_open ? &open : nullptr;
      if (win.show(c, h.theme(), h.engine(), [](Context&) {})) ++ran;
    };
  }
  // Returns a copy, so a value taken before an action can be compared with one taken after it. A
  // window without stored state gives the defaults.
  [[nodiscard]] FloatingWindowState state() const {
    const auto* s = h.ctx().state_map.get<FloatingWindowState>(w.root_id(h.ctx()), kFloatingWindowStateKey);
    return s != nullptr ? *s : FloatingWindowState{};
  }
  // A missing title is reported as a failure, and 0, 0 is returned so that the test can go on
  // without reading an empty optional.
  [[nodiscard]] std::array<float, 2> title() const {
    const auto c = h.centre_of("Tools");
    EXPECT_TRUE(c.has_value());
    return c.value_or(std::array<float, 2>{0, 0});
  }
  // Holds the title and moves the pointer frame by frame.
  void grab_title() {
    const auto t = title();
    pointer = t;
    h.press(t[0], t[1]);
    h.frame(body());
  }
  // Moves are relative to the last pointer position and draw one frame each, so the window sees
  // the steps one at a time. The pointer itself is not clamped and may leave the viewport.
  void move_by(float dx, float dy) {
    pointer[0] += dx;
    pointer[1] += dy;
    h.hover(pointer[0], pointer[1]);
    h.frame(body());
  }
  void let_go() {
    h.release(pointer[0], pointer[1]);
    h.frame(body());
  }
  std::array<float, 2> pointer{};
};

TEST(FloatingWindowGeometry, SectionNamesCutAt89BytesOnACharacterBoundary) {
  const std::string a88(88, 'a');
  const std::string a89(89, 'a');
  struct Case {
    std::string id;
    std::string section;
  } cases[] = {
      {"tools", "window.tools"},
      {a89, "window." + a89},
      {a89 + "b", "window." + a89},
      {a89 + "\xC3\xA9", "window." + a89},  // the cut falls before the character
      {a88 + "\xC3\xA9", "window"},         // the cut splits it
  };
  for (const Case& c : cases) EXPECT_EQ(section_name(c.id), c.section) << c.id.size();
}

TEST(FloatingWindowGeometry, ClampAndSnapRectangles) {
  const Size mn{180, 120};
  // Off every edge, not finite, larger than the viewport.
  EXPECT_EQ(clamp_window_rect({-50, -50, 300, 200}, mn, std::nullopt, 32, false, 10, 800, 600),
            (Box{0, 10, 300, 200}));
  // The window is pushed back by its own size: 800 - 300 = 500 and 600 - 200 = 400.
  EXPECT_EQ(clamp_window_rect({700, 550, 300, 200}, mn, std::nullopt, 32, false, 0, 800, 600),
            (Box{500, 400, 300, 200}));
  // A collapsed window counts with its title height plus 6 points, so y may reach 600 - 38 = 562,
  // although the full 200 points would not fit there. The stored height stays 200 for when it
  // expands.
  EXPECT_EQ(clamp_window_rect({700, 590, 300, 200}, mn, std::nullopt, 32, true, 0, 800, 600),
            (Box{500, 562, 300, 200}))
      << "a collapsed window keeps its title bar on screen";
  // A position that is not finite becomes the left edge and the top limit, and such a size becomes
  // the minimum, so no NaN passes through the clamp.
  EXPECT_EQ(clamp_window_rect({NAN, INFINITY, NAN, -INFINITY}, mn, std::nullopt, 32, false, 20, 800, 600),
            (Box{0, 20, 180, 120}));
  EXPECT_EQ(clamp_window_rect({10, 10, 5000, 5000}, mn, Size{400, 300}, 32, false, 0, 800, 600),
            (Box{10, 10, 400, 300}));
  EXPECT_EQ(clamp_window_rect({10, 10, 100, 50}, Size{900, 700}, std::nullopt, 32, false, 0, 800, 600),
            (Box{0, 0, 900, 700}))
      << "a minimum above the viewport stays, at x 0 and the top";

  EXPECT_EQ(snapped_window_rect(SnapMode::LeftHalf, 800, 600, 30, mn, std::nullopt), (Box{0, 30, 400, 570}));
  EXPECT_EQ(snapped_window_rect(SnapMode::RightHalf, 800, 600, 30, mn, std::nullopt), (Box{400, 30, 400, 570}));
  EXPECT_EQ(snapped_window_rect(SnapMode::Maximized, 800, 600, 30, mn, std::nullopt), (Box{0, 30, 800, 570}));
  // Half of 300 is 150, below the minimum width of 180. The window gets 180 and stays against the
  // right edge, at 300 - 180 = 120.
  EXPECT_EQ(snapped_window_rect(SnapMode::RightHalf, 300, 600, 0, mn, std::nullopt), (Box{120, 0, 180, 600}));
  EXPECT_EQ(snapped_window_rect(SnapMode::Floating, 800, 600, 0, mn, Size{500, 300}), (Box{0, 0, 500, 300}));

  FloatingWindowState st;
  st.rect = {40, 50, 300, 200};
  st.toggle_maximize(800, 600, 10, mn, std::nullopt);
  EXPECT_TRUE(st.maximized);
  EXPECT_EQ(st.snap_mode, SnapMode::Maximized);
  EXPECT_EQ(st.rect, (Box{0, 10, 800, 590}));
  EXPECT_EQ(st.restore_rect, (Box{40, 50, 300, 200}));
  // Simulates a stored rectangle that no longer meets the limits: leaving maximize applies the
  // minimum again, so the width 50 becomes 180 while the position and height come back unchanged.
  st.restore_rect[2] = 50;  // below the minimum
  st.toggle_maximize(800, 600, 10, mn, std::nullopt);
  EXPECT_EQ(st.rect, (Box{40, 50, 180, 200}));
  EXPECT_EQ(st.snap_mode, SnapMode::Floating);
}

TEST(FloatingWindowGeometry, EffectiveMinimumAndTopLimit) {
  const auto theme = welmo_theme::tokens::ThemeTokens::dark();
  FloatingWindow w = FloatingWindow::make("a", "A");
  w.min_size = {10, 10};
  // The caller's minimum is raised to 120 wide and to the title height plus 24. A maximum below
  // that is raised as well, so the minimum never exceeds the maximum here.
  EXPECT_EQ(w.min_eff(theme), (Size{120, theme.window_title_height + 24}));
  w.max_size = Size{50, 500};
  EXPECT_EQ(w.max_eff(theme), (Size{120, 500}));
  w.top_inset = 40;
  EXPECT_FLOAT_EQ(w.top_limit(theme, 600), 40);
  // In a viewport of 70 the inset gives way, so that a window of minimum height still fits below
  // the limit.
  EXPECT_FLOAT_EQ(w.top_limit(theme, 70), 70 - (theme.window_title_height + 24));
  w.top_inset = -5;
  EXPECT_FLOAT_EQ(w.top_limit(theme, 600), 0);
}

TEST(FloatingWindow, PlacementRoundTripsThroughTheUiMemory) {
  Rig a;
  a.h.settle(a.body());
  const auto& memory = a.h.ctx().memory;
  EXPECT_EQ(memory.get_rect("window.tools", "rect"), (std::array<float, 4>{80, 80, 360, 260}))
      << "the first show writes the placement at once";
  a.grab_title();
  // Four moves of (25, 10) shift the window by (100, 40), from (80, 80) to (180, 120). Maximizing
  // must keep that rectangle as the one to restore.
  for (int i = 0; i < 4; ++i) a.move_by(25, 10);
  a.let_go();
  const auto c = a.h.centre_of("Maximize");
  ASSERT_TRUE(c);
  a.h.click(a.body(), (*c)[0], (*c)[1]);
  a.h.settle(a.body());
  const FloatingWindowState was = a.state();
  ASSERT_TRUE(was.maximized);
  EXPECT_EQ(was.restore_rect, (Box{180, 120, 360, 260}));
  EXPECT_EQ(memory.get_bool("window.tools", "maximized"), true);
  EXPECT_EQ(memory.get_rect("window.tools", "restore_rect"), (std::array<float, 4>{180, 120, 360, 260}));

  Rig b;
  // Only the memory is handed over, not the state map, so the second window rebuilds its placement
  // from the stored entries.
  b.h.ctx().memory = a.h.ctx().memory;
  b.h.settle(b.body());
  const FloatingWindowState now = b.state();
  EXPECT_TRUE(now.maximized);
  EXPECT_EQ(now.snap_mode, SnapMode::Maximized);
  EXPECT_EQ(now.rect, was.rect);
  EXPECT_EQ(now.restore_rect, was.restore_rect);
  EXPECT_FALSE(now.collapsed);
}

TEST(FloatingWindow, NonFinitePlacementsAreNeverStored) {
  // A damaged memory entry: the window opens on screen, and the first move
  // writes finite numbers over it.
  Rig a;
  a.h.ctx().memory.set("window.tools", "rect", "NaN,inf,300,200");
  a.h.settle(a.body());
  // Just the broken parts are replaced: x and y become 0, while the finite size of 300 x 200 is
  // kept.
  EXPECT_EQ(a.state().rect, (Box{0, 0, 300, 200}));
  a.grab_title();
  a.move_by(30, 30);
  a.let_go();
  EXPECT_EQ(a.h.ctx().memory.get_rect("window.tools", "rect"), (std::array<float, 4>{30, 30, 300, 200}));

  // A caller's non-finite position with the on-screen rule off is kept in
  // the state but never written.
  Rig b;
  b.w.position = {NAN, 50};
  b.w.keep_on_screen = false;
  b.h.settle(b.body());
  EXPECT_FALSE(b.h.ctx().memory.get("window.tools", "rect").has_value());
  // The other entries are still written; only the rectangle is held back.
  EXPECT_EQ(b.h.ctx().memory.get_bool("window.tools", "collapsed"), false);

  // Ids whose cut splits a character share the section "window".
  Rig c;
  const std::string long_id = std::string(88, 'x') + "\xC3\xA9";
  c.w.id = long_id;
  c.h.settle(c.body());
  EXPECT_TRUE(c.h.ctx().memory.get_rect("window", "rect").has_value());
}

TEST(FloatingWindow, ADragOffScreenEndsInsideTheViewportEveryFrame) {
  Rig r;
  r.h.settle(r.body());
  r.grab_title();
  // The pointer goes far past the edges in both directions, so the state must be inside after each
  // frame, not just after the release.
  const float moves[][2] = {{-300, -300}, {-50, 0}, {900, 0}, {400, 900}, {0, 50}, {-2000, -2000}};
  for (const auto& m : moves) {
    r.move_by(m[0], m[1]);
    const Box b = r.state().rect;
    EXPECT_GE(b[0], 0);
    // The maximum with 0 covers a window larger than the viewport, which sits at 0.
    EXPECT_LE(b[0], std::fmax(800 - b[2], 0.0f));
    EXPECT_GE(b[1], 0);
    EXPECT_LE(b[1], std::fmax(0.0f, 600 - b[3]));
    const auto* root = r.h.ctx().prev_rect_of(r.w.root_id(r.h.ctx()));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->viewport_box[0], b[0]) << "the drawn window follows a drag without lag";
    EXPECT_EQ(root->viewport_box[1], b[1]);
  }
  r.let_go();
  EXPECT_EQ(r.state().drag, WindowDrag::None);
}

TEST(FloatingWindow, ResizingFromTheLeftOrTopStopsAtTheMinimumWithTheOppositeEdgeFixed) {
  Rig r;
  r.w.min_size = {10, 10};  // the effective minimum is still 120 x (title height + 24)
  const float min_h = r.h.theme().window_title_height + 24;
  r.h.settle(r.body());
  Box b = r.state().rect;
  const float right = b[0] + b[2];
  r.pointer = {b[0] + 2, b[1] + b[3] / 2};  // the "w" handle
  r.h.press(r.pointer[0], r.pointer[1]);
  r.h.frame(r.body());
  // Eight moves of 60 add up to 480 points, but the width can shrink by just 360 - 120 = 240. The
  // later moves therefore push against the minimum, where the right edge would drift if x kept
  // following the pointer.
  for (int i = 0; i < 8; ++i) {
    r.move_by(60, 0);
    b = r.state().rect;
    EXPECT_FLOAT_EQ(b[0] + b[2], right);
    EXPECT_GE(b[2], 120);
  }
  EXPECT_FLOAT_EQ(b[2], 120);
  r.let_go();

  const float bottom = b[1] + b[3];
  r.pointer = {b[0] + b[2] / 2, b[1] + 2};  // the "n" handle
  r.h.press(r.pointer[0], r.pointer[1]);
  r.h.frame(r.body());
  for (int i = 0; i < 8; ++i) {
    r.move_by(0, 60);
    b = r.state().rect;
    EXPECT_FLOAT_EQ(b[1] + b[3], bottom);
  }
  EXPECT_FLOAT_EQ(b[3], min_h);
  r.let_go();
}

TEST(FloatingWindow, AMaximizedWindowLeavesMaximizeOnlyForAMoveOfMoreThanOnePoint) {
  Rig r;
  r.h.settle(r.body());
  const auto c = r.h.centre_of("Maximize");
  ASSERT_TRUE(c);
  r.h.click(r.body(), (*c)[0], (*c)[1]);
  r.h.settle(r.body());
  ASSERT_TRUE(r.state().maximized);
  EXPECT_EQ(r.state().rect, (Box{0, 0, 800, 600}));
  EXPECT_EQ(r.h.find_node("Maximize"), nullptr);
  EXPECT_NE(r.h.find_node("Restore"), nullptr);

  r.grab_title();
  // Each step stays below one point, though together they come to 1.8 on either axis. The window
  // must still be maximized, so the threshold applies to the single move and not to the sum.
  for (int i = 0; i < 3; ++i) {
    r.move_by(0.6f, 0.6f);
    EXPECT_TRUE(r.state().maximized) << i;
  }
  r.move_by(20, 10);
  const FloatingWindowState st = r.state();
  EXPECT_FALSE(st.maximized);
  EXPECT_EQ(st.snap_mode, SnapMode::Floating);
  EXPECT_FLOAT_EQ(st.rect[2], 360);
  EXPECT_FLOAT_EQ(st.rect[3], 260);
  // The restored window is narrower than the maximized one, so it is placed to keep the pointer on
  // its title bar: between 10 % and 90 % of the width, and halfway down the bar.
  const float ratio = (r.pointer[0] - st.rect[0]) / st.rect[2];
  EXPECT_GE(ratio, 0.1f);
  EXPECT_LE(ratio, 0.9f);
  EXPECT_FLOAT_EQ(st.rect[1], r.pointer[1] - 0.5f * r.h.theme().window_title_height);
  r.let_go();
}

TEST(FloatingWindow, ReleasingAMoveOverASnapZoneSnaps) {
  struct Case {
    float x, y;
    SnapMode mode;
    Box rect;
  } cases[] = {
      {300, 4, SnapMode::Maximized, {0, 0, 800, 600}},
      {5, 300, SnapMode::LeftHalf, {0, 0, 400, 600}},
      {795, 300, SnapMode::RightHalf, {400, 0, 400, 600}},
  };
  for (const Case& c : cases) {
    Rig r;
    r.h.settle(r.body());
    r.grab_title();
    // Goes half of the way first; move_by updates the pointer, so the second call covers exactly
    // the rest and ends on the target.
    r.move_by((c.x - r.pointer[0]) / 2, (c.y - r.pointer[1]) / 2);
    r.move_by(c.x - r.pointer[0], c.y - r.pointer[1]);
    // The rectangle just before the release is what leaving the snap must bring back, so it is
    // compared with restore_rect below.
    const Box before = r.state().rect;
    EXPECT_EQ(r.state().snap_preview, c.mode);
    EXPECT_NE(r.h.find_node("snap_preview"), nullptr) << "the target outline shows while over a zone";
    r.let_go();
    const FloatingWindowState st = r.state();
    EXPECT_EQ(st.snap_mode, c.mode);
    EXPECT_EQ(st.maximized, c.mode == SnapMode::Maximized);
    EXPECT_EQ(st.rect, c.rect);
    EXPECT_EQ(st.restore_rect, before);
    EXPECT_EQ(st.snap_preview, SnapMode::Floating);
  }

  // Near an edge but outside the zones, the edge attracts within 6 points.
  Rig m;
  m.h.settle(m.body());
  m.grab_title();
  // 80 - 76 = 4, which is within the 6 points, so x becomes 0 without any snap preview.
  m.move_by(-76, 200);  // the window's left edge 4 points from the viewport's
  EXPECT_FLOAT_EQ(m.state().rect[0], 0);
  EXPECT_EQ(m.state().snap_preview, SnapMode::Floating);
  m.let_go();
}

TEST(FloatingWindow, DoubleClickingTheCornerHandleReachesTheViewportEdges) {
  Rig r;
  r.h.settle(r.body());
  const Box b = r.state().rect;
  // Two points inside the bottom right corner hits its resize handle. The origin stays, and the
  // size grows until the window meets the right and bottom edges.
  r.h.double_click(r.body(), b[0] + b[2] - 2, b[1] + b[3] - 2);
  const Box now = r.state().rect;
  EXPECT_FLOAT_EQ(now[0], b[0]);
  EXPECT_FLOAT_EQ(now[1], b[1]);
  EXPECT_FLOAT_EQ(now[0] + now[2], 800);
  EXPECT_FLOAT_EQ(now[1] + now[3], 600);
}

TEST(FloatingWindow, CloseButtonAndEscapeNeedAnOpenReference) {
  Rig r;
  r.with_open = false;
  r.w.close_on_escape = true;
  r.h.settle(r.body());
  EXPECT_EQ(r.h.find_node("Close"), nullptr);
  r.h.key(welmo_core::keys::kEscape);
  r.h.frame(r.body());
  EXPECT_EQ(r.h.frame(r.body()).remaining_keys(), 0u);
  const int ran = r.ran;
  r.h.frame(r.body());
  // The content ran once more, so Escape did not close a window whose caller gave no flag to
  // clear.
  EXPECT_EQ(r.ran, ran + 1) << "still open";

  Rig e;
  e.w.close_on_escape = true;
  e.h.settle(e.body());
  ASSERT_NE(e.h.find_node("Close"), nullptr);
  e.h.key(welmo_core::keys::kEscape, welmo_core::keys::Modifiers{0, 1, 0, 0});
  e.h.frame(e.body());
  EXPECT_TRUE(e.open) << "Shift+Escape is not a close";
  e.h.key(welmo_core::keys::kEscape);
  e.h.frame(e.body());
  EXPECT_FALSE(e.open);
}

// A title-bar button keeps its hover on its node, and lets go of it when
// the pointer leaves.
TEST(FloatingWindow, TitleButtonsKeepTheirHoverOnTheirNode) {
  Rig r;
  r.w.maximizable = true;
  r.h.settle(r.body());
  const auto hovered = [&](const char* name) {
    const welmo_core::context::Node* n = r.h.find_node(name);
    EXPECT_NE(n, nullptr) << name;
    // The hover is read from the node's style and not from the pointer, so the check covers what
    // is drawn.
    return n != nullptr && r.h.ctx().style_of(*n).mode_bytes[3] == 1;
  };
  const auto close = r.h.centre_of("Close");
  ASSERT_TRUE(close);
  r.h.hover((*close)[0], (*close)[1]);
  r.h.frame(r.body());
  EXPECT_TRUE(hovered("Close"));
  EXPECT_FALSE(hovered("Maximize"));
  const auto t = r.title();
  r.h.hover(t[0], t[1]);
  r.h.frame(r.body());
  EXPECT_FALSE(hovered("Close"));
}

TEST(FloatingWindow, ClosingFadesAGhostAndStopsRunningTheContent) {
  Rig r;
  r.h.settle(r.body());
  const auto c = r.h.centre_of("Close");
  ASSERT_TRUE(c);
  r.h.click(r.body(), (*c)[0], (*c)[1]);
  EXPECT_FALSE(r.open);
  // Taken after the click, whose own frames may still have run the content; from here on the count
  // must not change.
  const int ran = r.ran;
  r.h.frame(r.body());
  // was_open stays set while the ghost fades and is cleared at the end, so it tells a closing
  // window from a closed one.
  EXPECT_TRUE(r.state().was_open);
  EXPECT_EQ(r.h.find_node("Tools"), nullptr) << "only the ghost surface is drawn";
  r.h.settle(r.body());
  EXPECT_EQ(r.ran, ran);
  EXPECT_FALSE(r.state().was_open);
  EXPECT_EQ(r.h.ctx().prev_rect_of(r.w.root_id(r.h.ctx())), nullptr) << "nothing once the fade ends";
}

// The root node of a window in the last frame.
const welmo_core::context::Node* root_node(const WidgetHarness& h, const FloatingWindow& w) {
  for (const auto& n : h.ctx().nodes)
    if (n.id == w.root_id(h.ctx())) return &n;
  return nullptr;
}

TEST(FloatingWindow, PressesAndPinsOrderWindowsAndOnlyTheTopOneIsFocused) {
  WidgetHarness h;
  FloatingWindow a = FloatingWindow::make("a", "Alpha");
  FloatingWindow b = FloatingWindow::make("b", "Beta");
  b.position = {200, 150};
  const auto body = [&](Context& c) {
    (void)a.show(c, h.theme(), h.engine(), [](Context&) {});
    (void)b.show(c, h.theme(), h.engine(), [](Context&) {});
  };
  h.settle(body);
  const auto layer = [&](const FloatingWindow& w) { return h.ctx().layer_of(w.root_id(h.ctx()), false); };
  ASSERT_GT(layer(b), layer(a));

  // A press where both overlap raises only the topmost one there; a press on
  // the part of the lower one that lies in the open raises that one.
  h.click(body, 250, 200);
  EXPECT_GT(layer(b), layer(a));
  h.click(body, 100, 300);
  EXPECT_GT(layer(a), layer(b));
  h.settle(body);
  const auto& t = h.theme();
  ASSERT_TRUE(root_node(h, a) && root_node(h, b));
  // The focused window's surface hides what lies under it; the other one's
  // is the same surface at 90 %.
  EXPECT_EQ(root_node(h, a)->fill_colour & 0x00FFFFFFu, t.glass_floating.fill_top & 0x00FFFFFFu);
  // The top byte is the alpha. 236 of 255 is about 93 %, nearly opaque.
  EXPECT_GE(root_node(h, a)->fill_colour >> 24, 236u);
  EXPECT_EQ(root_node(h, b)->fill_colour, welmo_widgets::overlays::fade_alpha(root_node(h, a)->fill_colour, 0.9f))
      << "the unfocused window's surface is drawn at 90 %";

  // Pinned windows are brought forward every frame, the one shown later last.
  const auto click_pin = [&](const FloatingWindow& w) {
    const auto* root = h.ctx().prev_rect_of(w.root_id(h.ctx()));
    ASSERT_NE(root, nullptr);
    // The window's pin button: the Tag leaf inside its root.
    for (const auto& n : h.ctx().nodes) {
      if (n.kind != welmo_core::context::WidgetKind::Tag) continue;
      const auto* p = h.ctx().prev_rect_of(n.id);
      // Both windows have a pin button, so a Tag counts as this window's when its top left corner
      // lies inside the root's box.
      if (p == nullptr || !welmo_core::display_list::contains(root->viewport_box, p->viewport_box[0],
                                                              p->viewport_box[1])) {
        continue;
      }
      const auto at = h.centre(n.id);
      h.click(body, (*at)[0], (*at)[1]);
      // Leave at once: the click draws new frames, which replace the nodes this loop walks over.
      return;
    }
    ADD_FAILURE() << "no pin button";
  };
  // Beta is pinned first and Alpha second, yet Beta ends on top, because among pinned windows the
  // order of the show calls decides and not the order of pinning.
  click_pin(b);
  click_pin(a);
  h.settle(body);
  EXPECT_NE(h.find_node("Unpin Window"), nullptr);
  EXPECT_EQ(h.find_node("Pin on Top"), nullptr);
  EXPECT_GT(layer(b), layer(a)) << "shown last, so on top";
  h.click(body, 100, 300);  // a press on Alpha cannot lift it over a pinned Beta
  EXPECT_GT(layer(b), layer(a));
}

TEST(FloatingWindow, AStoredMaximizedStateNeedsAMaximizableWindow) {
  Rig r;
  r.w.maximizable = false;
  r.h.ctx().memory.set_bool("window.tools", "maximized", true);
  r.h.settle(r.body());
  // The stored flag is not enough by itself: without a button to leave maximize, the window must
  // open floating.
  EXPECT_FALSE(r.state().maximized);
  EXPECT_EQ(r.state().snap_mode, SnapMode::Floating);
  EXPECT_EQ(r.h.find_node("Maximize"), nullptr);
}

TEST(FloatingWindow, AViewportOrScaleChangeMovesTheWindowAtOnce) {
  Rig r;
  r.w.position = {400, 300};
  r.h.settle(r.body());
  r.h.ctx().viewport = {500, 400};
  // A single frame and no settle, so an animated move would still be under way. The window is 360
  // x 260, so it lands at 500 - 360 = 140 and 400 - 260 = 140.
  r.h.frame(r.body());
  const Box b = r.state().rect;
  EXPECT_EQ(b, (Box{140, 140, 360, 260}));
  const auto* root = r.h.ctx().prev_rect_of(r.w.root_id(r.h.ctx()));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->viewport_box[0], b[0]) << "no spring animation";
  EXPECT_EQ(root->viewport_box[1], b[1]);
}

TEST(FloatingWindow, PopOutAppendsOneViewportRequest) {
  Rig r;
  r.w.pop_out = 7;
  r.h.settle(r.body());
  const auto c = r.h.centre_of("Pop out");
  ASSERT_TRUE(c);
  // Emptied first, so that the count below covers just what the click and the frame after it add.
  r.h.ctx().window_commands.clear();
  r.h.click(r.body(), (*c)[0], (*c)[1]);
  r.h.frame(r.body());
  const auto& cmds = r.h.ctx().window_commands;
  ASSERT_EQ(cmds.size(), 1u);
  const auto& w = cmds[0];
  EXPECT_EQ(w.title, "Tools");
  EXPECT_EQ(w.viewport, 7u);
  EXPECT_EQ(w.parent, 0u);
  // The request carries the window's current rectangle, so the new viewport can open with the same
  // place and size.
  EXPECT_EQ((std::array<float, 4>{w.x, w.y, w.width, w.height}), r.state().rect);
  EXPECT_EQ(w.decorated, 1);
  EXPECT_EQ(w.transparent, 0);
  EXPECT_EQ(w.always_on_top, 0);
  EXPECT_EQ(w.take_focus, 1);
  EXPECT_EQ(w.close, 0);
  Rig plain;
  plain.h.settle(plain.body());
  EXPECT_EQ(plain.h.find_node("Pop out"), nullptr);
}

TEST(FloatingWindow, TitleDoubleClickCollapsesAndTheBodyStopsRunning) {
  Rig r;
  r.h.settle(r.body());
  const auto t = r.title();
  r.h.double_click(r.body(), t[0], t[1]);
  EXPECT_TRUE(r.state().collapsed);
  const int ran = r.ran;
  r.h.settle(r.body());
  // Settling draws more frames, yet the content does not run in them while the window is
  // collapsed.
  EXPECT_EQ(r.ran, ran);
  const auto* root = r.h.ctx().prev_rect_of(r.w.root_id(r.h.ctx()));
  ASSERT_NE(root, nullptr);
  // The drawn height is the title bar plus 6 points, the same sum that the clamp uses for a
  // collapsed window.
  EXPECT_FLOAT_EQ(root->viewport_box[3], r.h.theme().window_title_height + 6);
  EXPECT_NE(r.h.find_node("Expand"), nullptr);
}

}  // namespace floating_window_test
