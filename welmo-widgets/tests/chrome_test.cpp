// Window chrome: the caption area reported to the platform, drag areas,
// caption glyphs and names, the command-centre pill and status segments.
#include "welmo-widgets/chrome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "welmo-core/frame_start.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-testkit/headless_harness.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace chrome_test {

using namespace welmo_widgets::chrome;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace fs = welmo_core::frame_start;
namespace ev = welmo_core::input::event;

// Keeps queue order and duplicates, so comparing the result with a vector checks the number of
// requests as well as their kinds.
std::vector<std::uint8_t> kinds(const WidgetHarness& h) {
  std::vector<std::uint8_t> out;
  for (const auto& r : h.ctx().platform_requests) out.push_back(r.kind);
  return out;
}

// nth counts from zero among nodes of that kind only, since the decrement runs after the kind has
// matched. Returns null when there are too few. The pointer leads into the context's own node
// list, so use it before the next frame rebuilds that list.
const Node* by_kind(const WidgetHarness& h, WidgetKind kind, std::size_t nth = 0) {
  for (const Node& n : h.ctx().nodes)
    if (n.kind == kind && nth-- == 0) return &n;
  return nullptr;
}

std::string resolve(const WidgetHarness& h, welmo_arena::frame_arena::TextSpan span) {
  // The text may lie in either of the two arenas, so the second is tried when the first yields
  // nothing. The result is copied into a string and no longer depends on arena memory. An empty
  // text and an unresolved span look the same to the caller.
  std::string_view t = h.ctx().arenas.arenas[0].resolve(span);
  if (t.empty()) t = h.ctx().arenas.arenas[1].resolve(span);
  return std::string(t);
}

TEST(CaptionGroup, ReportsTheAreaOncePerChange) {
  WidgetHarness h;
  // lead and shown are read by reference in every frame, so assigning to them between frames
  // changes the layout without a new body.
  float lead = 100.0f;
  bool shown = true;
  const auto body = [&](welmo_core::context::Context& c) {
    c.platform_requests.clear();  // the runner empties it after each frame
    welmo_layout::style::LayoutStyle s;
    s.width = welmo_layout::style::SizeSpec::px(lead);
    s.height = welmo_layout::style::SizeSpec::px(36.0f);
    // The bar's left padding of 8 and its gap of 6 both enter the expected positions below.
    const std::uint32_t bar = begin_bar(c, "bar", 36.0f, h.theme(), false, {8, 0, 0, 0}, 6.0f);
    (void)bar;
    c.begin_container("spacer", WidgetKind::Panel, s, welmo_core::context::kInheritLayer);
    c.end_container();
    if (shown) (void)caption_button_group(c, h.theme(), 36.0f, false, {}, h.engine());
    c.end_container();
  };
  h.frame(body);
  EXPECT_TRUE(kinds(h).empty()) << "no area known yet, none reported before";
  h.frame(body);
  ASSERT_EQ(kinds(h), std::vector<std::uint8_t>{fs::kRequestMaximizeButtonRect});
  const auto first = h.ctx().platform_requests[0];
  EXPECT_EQ(first.present, 1u);
  // 8 of padding and 100 of spacer make 108, and the gap of 6 puts the buttons at 114.
  EXPECT_FLOAT_EQ(first.values[0], 108.0f + 6.0f);
  EXPECT_FLOAT_EQ(first.values[2], 3 * kCaptionButtonWidth);
  EXPECT_FLOAT_EQ(first.values[3], 36.0f);
  h.frame(body);
  EXPECT_TRUE(kinds(h).empty()) << "unchanged";
  // A move is reported once, on the frame after it, when last frame's
  // rectangle shows it.
  lead = 130.0f;
  // This frame lays the buttons out at the new place but still reads the old rectangle, so nothing
  // is reported yet.
  h.frame(body);
  EXPECT_TRUE(kinds(h).empty());
  h.frame(body);
  ASSERT_EQ(kinds(h).size(), 1u);
  // 8 + 130 + 6 = 144.
  EXPECT_FLOAT_EQ(h.ctx().platform_requests[0].values[0], 144.0f);
  h.frame(body);
  EXPECT_TRUE(kinds(h).empty());
  // Hidden for a frame: it comes back without a rectangle, reported absent.
  shown = false;
  // The frame without the group leaves no rectangle for the next one to find, which is what makes
  // the area absent on return.
  h.frame(body);
  shown = true;
  h.frame(body);
  ASSERT_EQ(kinds(h).size(), 1u);
  EXPECT_EQ(h.ctx().platform_requests[0].present, 0u);
  // The rectangle is known again, and it is reported although it equals the one sent before the
  // gap, because the last report said absent.
  h.frame(body);
  ASSERT_EQ(kinds(h).size(), 1u);
  EXPECT_EQ(h.ctx().platform_requests[0].present, 1u);
}

TEST(DragArea, APressMovesTheWindowAndADoubleClickTogglesOnce) {
  for (const bool maximized : {false, true}) {
    SCOPED_TRACE(maximized);
    WidgetHarness h;
    // Collects requests over several frames, as the queue itself is emptied at the start of each.
    std::vector<std::uint8_t> seen;
    const auto body = [&](welmo_core::context::Context& c) {
      c.platform_requests.clear();
      (void)begin_bar(c, "bar", 36.0f, h.theme(), false, {0, 0, 0, 0}, 0.0f);
      (void)window_drag_area(c, "drag", maximized, h.engine());
      c.end_container();
      for (const auto& r : c.platform_requests) seen.push_back(r.kind);
    };
    // Two idle frames come first. They must add nothing, since the check after the press expects
    // the drag request alone.
    h.frame(body);
    h.frame(body);
    h.press(300.0f, 18.0f);
    h.frame(body);
    EXPECT_EQ(seen, std::vector<std::uint8_t>{fs::kRequestBeginDrag});
    // Drops the drag request, so that the next check sees only what the second click causes.
    seen.clear();
    h.release(300.0f, 18.0f);
    h.frame(body);
    // The second click at the same point completes the double click. The exact comparison also
    // rules out another drag request and a second toggle. maximized stays fixed in the body, so
    // the outcome depends on that flag alone.
    h.click(body, 300.0f, 18.0f);
    EXPECT_EQ(seen, std::vector<std::uint8_t>{maximized ? fs::kRequestRestore : fs::kRequestMaximize});
  }
}

TEST(CaptionButtons, GlyphNameAndColours) {
  const struct {
    CaptionButtonKind kind;
    bool maximized;
    // The number of draw commands the glyph is made of. A maximized window shows the restore
    // glyph, which takes three where maximize takes one.
    std::size_t strokes;
    const char* name;
  } cases[] = {{CaptionButtonKind::Minimize, false, 1, "Minimize"},
               {CaptionButtonKind::Maximize, false, 1, "Maximize"},
               {CaptionButtonKind::Maximize, true, 3, "Restore"},
               {CaptionButtonKind::Close, false, 2, "Close"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // 0.75 is the scale that tests the lower limit: a stroke one unit wide would otherwise come
    // out at 0.75 of a pixel.
    for (const float scale : {0.75f, 1.0f, 2.0f}) {
      HarnessOptions o;
      o.scale = scale;
      WidgetHarness h(o);
      welmo_core::context::Response r;
      const auto body = [&](welmo_core::context::Context& c) {
        r = caption_buttons(c, h.theme(), "cap", tc.kind, 36.0f, tc.maximized, h.engine());
      };
      h.frame(body);
      const auto res = h.frame(body);
      const auto cmds = res.slice(r.node);
      ASSERT_EQ(cmds.size(), tc.strokes);
      for (const auto& cmd : cmds) {
        // Line commands keep their stroke width in shape[0], the other glyph commands in extra[0].
        // Reading one field for both would check an unrelated number.
        const float stroke = cmd.flags == welmo_math::draw_cmd::ShadeMode::kLine ? cmd.shape[0] : cmd.extra[0];
        EXPECT_GE(stroke, 1.0f) << "strokes stay at least one pixel";
      }
      const Node& n = h.ctx().nodes[r.node];
      EXPECT_EQ(resolve(h, h.ctx().style_of(n).access_label), tc.name);
      // The pointer has not been moved over the button, so it must have no fill at all.
      EXPECT_EQ(n.fill_colour, 0u);
    }
  }
  // Red only for the close button, only while hovered.
  for (const auto kind : {CaptionButtonKind::Minimize, CaptionButtonKind::Close}) {
    WidgetHarness h;
    welmo_core::context::Response r;
    const auto body = [&](welmo_core::context::Context& c) {
      r = caption_buttons(c, h.theme(), "cap", kind, 36.0f, false, h.engine());
    };
    h.frame(body);
    h.frame(body);
    // The response's id is used to find the button, so at least one frame must have filled r
    // before this.
    const auto at = h.centre(r.id);
    ASSERT_TRUE(at.has_value());
    h.hover((*at)[0], (*at)[1]);
    h.frame(body);
    h.frame(body);
    const std::uint32_t fill = h.ctx().nodes[r.node].fill_colour;
    if (kind == CaptionButtonKind::Close) {
      EXPECT_EQ(fill, 0xFF1C2BC4u);
    } else {
      // Minimize takes its hover fill from the theme, while the close button's red is a fixed
      // colour that does not follow the theme.
      EXPECT_EQ(fill, h.theme().glass_surface_2.fill_top);
    }
  }
}

TEST(CommandCentre, WidthRuleAndShortcutHint) {
  // The width is 0.36 of the viewport, at most the preferred width and at least 180. 0.36 x 800 =
  // 288 lies between the limits; 0.36 x 400 = 144 is raised to 180; 0.36 x 2000 = 720 is cut to
  // 340. The minimum wins over a smaller preferred width, and a preferred width that is not a
  // number also gives 180.
  const struct {
    float viewport, preferred, width;
  } widths[] = {{400, 340, 180},
                {2000, 340, 340},
                {2000, 100, 180},
                {800, std::numeric_limits<float>::quiet_NaN(), 180},
                {800, 340, 288}};
  for (const auto& w : widths) EXPECT_FLOAT_EQ(command_centre_width(w.viewport, w.preferred), w.width) << w.viewport;

  // Both viewports lie on either side of the width at which the shortcut hint appears.
  for (const float vw : {600.0f, 700.0f}) {
    HarnessOptions o;
    o.width = vw;
    WidgetHarness h(o);
    TitleBarOptions t;
    t.id = "client_cmd_center";
    t.display_text = "Search";
    t.shortcut_hint = "Ctrl+K";
    t.text_is_placeholder = true;
    const auto body = [&](welmo_core::context::Context& c) { (void)title_bar(c, h.theme(), t, h.engine()); };
    h.frame(body);
    h.frame(body);
    // 0.36 x 600 = 216 hides the hint; 0.36 x 700 = 252 shows it.
    EXPECT_EQ(by_kind(h, WidgetKind::Kbd) != nullptr, vw == 700.0f);
    const Node* text = by_kind(h, WidgetKind::Label);
    ASSERT_NE(text, nullptr);
    // The muted ink comes from text_is_placeholder.
    EXPECT_EQ(text->text_colour, h.theme().ink_muted);
    EXPECT_EQ(text->font_weight, 0);
  }
}

TEST(CommandCentre, AClickStartsARipple) {
  WidgetHarness h;
  TitleBarOptions t;
  t.id = "client_cmd_center";
  t.display_text = "main";
  welmo_core::context::Response r;
  const auto body = [&](welmo_core::context::Context& c) { r = title_bar(c, h.theme(), t, h.engine()); };
  h.frame(body);
  h.frame(body);
  const auto at = h.centre(r.id);
  ASSERT_TRUE(at.has_value());
  h.click(body, (*at)[0], (*at)[1]);
  EXPECT_TRUE(r.clicked);
  const auto& slots = h.ctx().ripples.slots;
  // Any active slot will do, because the harness is new and the click is its only input. It is
  // checked straight after the click, while the ripple is still running. The r inside the lambda
  // is a ripple slot and hides the response outside.
  EXPECT_TRUE(std::any_of(slots.begin(), slots.end(), [](const auto& r) { return r.active != 0; }));
}

TEST(StatusSegment, KeepsItsWidthAcrossValues) {
  WidgetHarness h;
  std::string value = "main";
  bool clickable = false;
  welmo_core::context::Response r;
  const auto body = [&](welmo_core::context::Context& c) {
    // The longer text passed after the value reserves the width, so shorter values do not move the
    // neighbouring segments.
    r = status_bar_segment(c, h.theme(), "seg", value, "feature/long-branch", h.theme().ink_secondary, clickable,
                           h.engine());
  };
  h.frame(body);
  h.frame(body);
  // This is the rectangle of an already finished frame, which is why frames are run before each
  // reading.
  const float w_short = h.ctx().prev_rect_of(r.id)->viewport_box[2];
  // 17 characters against the 19 of the reserved text: much longer than "main" but still within
  // the reserve.
  value = "feature/long-bran";
  h.frame(body);
  h.frame(body);
  EXPECT_FLOAT_EQ(h.ctx().prev_rect_of(r.id)->viewport_box[2], w_short);
  // Not clickable: no hover fill and no clicks.
  const auto at = h.centre(r.id);
  ASSERT_TRUE(at.has_value());
  h.click(body, (*at)[0], (*at)[1]);
  EXPECT_FALSE(r.clicked);
  EXPECT_FALSE(r.hovered);
  // The body reads clickable by reference, so the same segment becomes clickable from the next
  // frame on.
  clickable = true;
  h.frame(body);
  h.hover((*at)[0], (*at)[1]);
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(r.hovered);
  EXPECT_EQ(h.ctx().nodes[r.node].fill_colour, h.theme().glass_surface_2.fill_top);
}

// The client's title bar as its frame builds it, run by the real runner:
// a click on each caption button becomes exactly its window request.
TEST(ClientTitleBar, TheRunnerCarriesOutTheCaptionRequests) {
  constexpr float kW = 900.0f;
  const struct {
    const char* what;
    // The group sits flush with the right edge, so centres are counted back from it: half a button
    // width for close, one and a half for maximize, two and a half for minimize.
    float x;  // the button's centre
    std::uint8_t request;
  } cases[] = {{"minimize", kW - 2.5f * kCaptionButtonWidth, fs::kRequestMinimize},
               {"maximize", kW - 1.5f * kCaptionButtonWidth, fs::kRequestMaximize},
               {"close", kW - 0.5f * kCaptionButtonWidth, fs::kRequestClose}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    welmo::run_options::WindowOptions options;
    options.inner_size = {static_cast<std::uint32_t>(kW), 300};
    welmo_testkit::headless_harness::HeadlessHarness h(
        [&](welmo::frame::FrameEnv& env) {
          auto& c = env.ctx;
          (void)begin_bar(c, "client_studio_titlebar", 36.0f, env.theme, false, {8, 0, 0, 0}, 6.0f);
          (void)window_drag_area(c, "client_tb_drag_l", env.maximized, env.measurer);
          TitleBarOptions t;
          t.id = "client_cmd_center";
          t.display_text = "Search";
          t.shortcut_hint = "Ctrl+K";
          (void)title_bar(c, env.theme, t, env.measurer);
          (void)window_drag_area(c, "client_tb_drag_r", env.maximized, env.measurer);
          // The action is turned into a request after the bar is closed. In frames without a click
          // caption_request returns nothing, so nothing is queued.
          const CaptionAction a = caption_button_group(c, env.theme, 36.0f, env.maximized, {}, env.measurer);
          c.end_container();
          if (const auto kind = caption_request(a, env.maximized)) {
            c.platform_requests.push_back(welmo_core::frame_start::PlatformRequest::make(*kind));
          }
        },
        options);
    // The first two steps carry no input, so the buttons have their rectangles before the pointer
    // arrives.
    h.step({}).step({});
    // The move comes ahead of the press in the same step, so the pointer is already over the
    // button when it goes down.
    h.step({ev::PointerMoved{tc.x, 18.0f}, ev::PointerPressed{0, 0, tc.x, 18.0f}});
    h.step({ev::PointerReleased{0, tc.x, 18.0f}});
    h.step({});
    (void)h.run();
    // The window keeps its size throughout, so the area is reported once in the whole run and not
    // once per frame.
    EXPECT_EQ(h.requests_of(fs::kRequestMaximizeButtonRect).size(), 1u);
    EXPECT_EQ(h.requests_of(tc.request).size(), 1u);
    // None of the other requests may appear. That includes the window drag, as the press on a
    // button must not reach the drag area next to it.
    for (const std::uint8_t k : {fs::kRequestMinimize, fs::kRequestMaximize, fs::kRequestRestore, fs::kRequestClose,
                                 fs::kRequestBeginDrag}) {
      if (k != tc.request) {
        EXPECT_TRUE(h.requests_of(k).empty()) << int(k);
      }
    }
  }
}

TEST(CaptionRequest, MapsActionsToRequests) {
  EXPECT_EQ(caption_request(CaptionAction::Minimize, false), fs::kRequestMinimize);
  EXPECT_EQ(caption_request(CaptionAction::ToggleMaximize, false), fs::kRequestMaximize);
  // The maximized flag decides only between maximize and restore; close stays close even when it
  // is set.
  EXPECT_EQ(caption_request(CaptionAction::ToggleMaximize, true), fs::kRequestRestore);
  EXPECT_EQ(caption_request(CaptionAction::Close, true), fs::kRequestClose);
  // The empty result is what lets a caller run this every frame and queue a request only when
  // there is one.
  EXPECT_EQ(caption_request(CaptionAction::None, false), std::nullopt);
}

}  // namespace chrome_test
