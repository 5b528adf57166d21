// The progress bar, the arc drawers and the spinner.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "welmo-core/accessibility.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/arc.hpp"
#include "welmo-widgets/basic/progress.hpp"
#include "welmo-widgets/basic/spinner.hpp"

namespace progress_spinner_test {

using namespace welmo_widgets::basic;
using welmo_core::context::Context;
using welmo_math::draw_cmd::DrawCmd;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

constexpr float kPi = std::numbers::pi_v<float>;

// Compares the whole flags value and not single bits, so a command that combines the kind with
// another flag is not counted.
std::size_t count_kind(std::span<const DrawCmd> cmds, std::uint32_t kind) {
  std::size_t n = 0;
  for (const auto& c : cmds) n += c.flags == kind ? 1 : 0;
  return n;
}

// The pointer refers into the given span and is valid only as long as the commands behind it; it
// is null when no command has that kind.
const DrawCmd* first_kind(std::span<const DrawCmd> cmds, std::uint32_t kind) {
  for (const auto& c : cmds) {
    if (c.flags == kind) return &c;
  }
  return nullptr;
}

// Carries a test's input into the frame body and its results out: the fraction and options are
// read each frame, the node index and access values are written back.
struct Bar {
  float fraction = 0;
  ProgressOptions options;
  std::uint32_t node = 0;
  welmo_core::accessibility::AccessValues access;
};

// The body keeps references to the harness and the bar, so both must outlive it. In return a test
// can change the fraction between frames and the next frame sees it. The text drawer lives for one
// call of the body and is passed by address just for that call.
WidgetHarness::Body bar_body(WidgetHarness& h, Bar& b, bool with_drawer = false) {
  return [&h, &b, with_drawer](Context& c) {
    const TextDrawer drawer = h.text_drawer();
    progress_bar(c, h.theme(), "vfs_cache_bar", b.fraction, b.options, h.engine(), with_drawer ? &drawer : nullptr);
    // The bar's node is taken to be the last one added, so nothing else may add a node between the
    // call and this line.
    b.node = static_cast<std::uint32_t>(c.nodes.size() - 1);
    // A node without a style leaves the access values of the previous frame untouched.
    if (const auto* st = c.style_mut(b.node)) b.access = welmo_core::accessibility::decode_access_values(st->access_values);
  };
}

TEST(ProgressBar, OutOfRangeAndNaNFractionsClampAndShowTheirText) {
  struct Case {
    const char* name;
    float fraction;
    bool filled;
    const char* text;
  };
  const Case cases[] = {{"below zero", -1.0f, false, "0%"},
                        {"not a number", std::numeric_limits<float>::quiet_NaN(), false, "0%"},
                        {"above one", 2.0f, true, "100%"},
                        {"a third", 0.334f, true, "33%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHarness h;
    Bar b;
    b.fraction = c.fraction;
    b.options.show_value = true;
    const auto body = bar_body(h, b, true);
    h.frame(body);  // the bar has a rectangle from the second frame on
    // A full second lets the animated fill arrive at its target before it is measured.
    const auto r = h.advance(body, 1.0f);
    const auto slice = r.slice(b.node);
    const DrawCmd* track = first_kind(slice, 0x100);
    ASSERT_NE(track, nullptr);
    const DrawCmd* fill = first_kind(slice, 0x41);
    // At a fraction of zero the fill command is left out altogether, not drawn with no width.
    EXPECT_EQ(fill != nullptr, c.filled);
    if (fill != nullptr && c.fraction >= 1.0f) {
      EXPECT_FLOAT_EQ(fill->bounds[0], track->bounds[0]);
      EXPECT_FLOAT_EQ(fill->bounds[2], track->bounds[2]);
    }
    ASSERT_FALSE(h.engine().drawn.empty());
    // The value text is drawn last, and 0.334 reads "33%".
    EXPECT_EQ(h.engine().drawn.back().text, c.text);
    EXPECT_GE(b.options.height, 4.0f);
    // Assistive technology reads the clamped fraction in 0..1.
    const double expected = c.fraction >= 1.0f ? 1.0 : (c.filled ? static_cast<double>(c.fraction) : 0.0);
    EXPECT_EQ(b.access, (welmo_core::accessibility::AccessValues{expected, 0.0, 1.0}));
  }
}

TEST(ProgressBar, SegmentsFillByRoundingAndStopAt64) {
  struct Case {
    std::uint16_t segments;
    float fraction;
    std::size_t tracks, filled;
  };
  // Filled segments are the rounded product: 5 * 0.5 = 2.5 gives 3. A request for 100 is cut to
  // 64, and a full bar then fills those 64.
  for (const Case c : {Case{5, 0.5f, 5, 3}, Case{100, 1.0f, 64, 64}, Case{4, 0.0f, 4, 0}}) {
    SCOPED_TRACE(c.segments);
    HarnessOptions ho;
    ho.reduced_motion = true;
    WidgetHarness h(ho);
    Bar b;
    b.fraction = c.fraction;
    b.options.segments = c.segments;
    const auto body = bar_body(h, b);
    h.frame(body);
    const auto r = h.settle(body);
    const auto slice = r.slice(b.node);
    EXPECT_EQ(count_kind(slice, 0x100), c.tracks);
    EXPECT_EQ(count_kind(slice, 0x41), c.filled);
  }
}

TEST(ProgressBar, RightToLeftFillsFromTheRight) {
  HarnessOptions ho;
  ho.rtl = true;
  // With reduced motion the fill takes its final width without easing, so the geometry can be
  // compared directly.
  ho.reduced_motion = true;
  WidgetHarness h(ho);
  Bar b;
  b.fraction = 0.25f;
  const auto body = bar_body(h, b);
  h.frame(body);
  const auto r = h.settle(body);
  const auto slice = r.slice(b.node);
  const DrawCmd* track = first_kind(slice, 0x100);
  const DrawCmd* fill = first_kind(slice, 0x41);
  ASSERT_TRUE(track && fill);
  EXPECT_FLOAT_EQ(fill->bounds[2], track->bounds[2]);
  // A quarter of the track's width, within one pixel; together with the shared right edge this
  // fixes the left edge too.
  EXPECT_NEAR(fill->bounds[2] - fill->bounds[0], 0.25f * (track->bounds[2] - track->bounds[0]), 1.0f);
}

// Frames in which the completion glow (kind 0x2000) is drawn, over a run.
int glow_frames(WidgetHarness& h, const WidgetHarness::Body& body, int frames, std::uint32_t& node) {
  int n = 0;
  for (int i = 0; i < frames; ++i) n += first_kind(h.frame(body).slice(node), 0x2000) != nullptr ? 1 : 0;
  return n;
}

TEST(ProgressBar, CompletionGlowsOnceOnReachingFullAndNeverForABarCreatedFull) {
  {
    WidgetHarness h;
    Bar b;
    b.fraction = 0.5f;
    const auto body = bar_body(h, b);
    h.advance(body, 1.0f);  // settled at half; the shimmer keeps it drawing
    EXPECT_TRUE(h.frame(body).repaint_requested());
    // The change from half to full, while the bar exists, is what sets off the glow.
    b.fraction = 1.0f;
    EXPECT_GT(glow_frames(h, body, 60, b.node), 0);
    // Lets the glow run out first, so that the next count would show a second one.
    h.settle(body);
    EXPECT_EQ(glow_frames(h, body, 30, b.node), 0) << "staying full glows no more";
    EXPECT_FALSE(h.frame(body).repaint_requested()) << "a settled full bar asks for nothing";
  }
  {
    WidgetHarness h;
    Bar b;
    b.fraction = 1.0f;
    const auto body = bar_body(h, b);
    // This bar has not been drawn before, so it has no lower fraction to rise from and reaching
    // full is no event.
    EXPECT_EQ(glow_frames(h, body, 60, b.node), 0);
  }
}

TEST(ProgressBar, ReducedMotionIndeterminateBarStandsStillAtPhase035) {
  HarnessOptions ho;
  ho.reduced_motion = true;
  WidgetHarness h(ho);
  Bar b;
  b.options.indeterminate = true;
  const auto body = bar_body(h, b);
  h.frame(body);
  // The first frame only lays the bar out; its rectangle, and with it the commands, are there from
  // the second.
  const auto r = h.frame(body);
  EXPECT_FALSE(r.repaint_requested());
  const auto slice = r.slice(b.node);
  const DrawCmd* track = first_kind(slice, 0x100);
  const DrawCmd* fill = first_kind(slice, 0x41);
  ASSERT_TRUE(track && fill);
  const float x = track->bounds[0], w = track->bounds[2] - track->bounds[0];
  // The moving piece is 0.32 of the track but at least 16 wide. It travels from just outside the
  // left end to just outside the right one, a way of w + l. For x = 0 and w = 100, l is 32 and k
  // is -32 + 132 * 0.35 = 14.2, so the fill spans 14.2 to 46.2.
  const float l = std::fmax(0.32f * w, 16.0f);
  const float k = x - l + (w + l) * 0.35f;
  // The ends are held to the track, since near either end of its way the piece reaches beyond it.
  EXPECT_NEAR(fill->bounds[0], std::fmax(k, x), 1e-3f);
  EXPECT_NEAR(fill->bounds[2], std::fmin(k + l, x + w), 1e-3f);
  // Full motion keeps it moving.
  WidgetHarness moving;
  Bar m;
  m.options.indeterminate = true;
  const auto mb = bar_body(moving, m);
  moving.frame(mb);
  EXPECT_TRUE(moving.frame(mb).repaint_requested());
}

// A full turn of radius 10 in the middle of a 100 by 100 clip, so the stroke stays clear of the
// edges and the last segment must close on the first.
ArcGeometry circle(std::uint32_t segments) {
  ArcGeometry g;
  g.cx = 50;
  g.cy = 50;
  g.radius = 10;
  g.start = 0;
  g.end = 2 * kPi;
  g.segments = segments;
  g.stroke = 2;
  g.clip = {0, 0, 100, 100};
  return g;
}

TEST(ArcDrawers, SegmentCountsCapacityAndColours) {
  welmo_theme::tokens::ThemeTokens theme = welmo_theme::tokens::ThemeTokens::dark();
  std::vector<DrawCmd> list;
  spinner_arc(circle(2), theme, 0xFF3366CCu, list);
  ASSERT_EQ(list.size(), 4u) << "fewer than 4 segments count as 4";

  list.clear();
  // The colour comes in with alpha 0 and the segments are still visible: the arc sets its own
  // alpha and takes just the lower 24 bits.
  spinner_arc(circle(16), theme, 0x003366CCu, list);
  ASSERT_EQ(list.size(), 16u);
  // A closed circle: each segment starts where the previous ended.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const DrawCmd& a = list[i];
    // The remainder wraps the last segment round to the first, which checks the closing joint too.
    // The first two extra values are a segment's start, the other two its end.
    const DrawCmd& b = list[(i + 1) % list.size()];
    EXPECT_NEAR(a.extra[2], b.extra[0], 1e-3f);
    EXPECT_NEAR(a.extra[3], b.extra[1], 1e-3f);
    EXPECT_EQ(a.flags, welmo_math::draw_cmd::ShadeMode::kLine);
    EXPECT_EQ(a.colour & 0x00FFFFFFu, 0x3366CCu);
  }
  EXPECT_EQ(list.front().colour >> 24, 35u);  // round(0.5/16 * 227 + 28)
  // The last segment is sampled at its middle: 15.5/16 * 227 + 28 = 247.9, rounded to 248.
  EXPECT_EQ(list.back().colour >> 24, 248u);

  list.clear();
  theme.reduced_motion = true;
  // Without motion there is no fading tail; the segments share one alpha of 180.
  spinner_arc(circle(12), theme, 0xFF3366CCu, list);
  for (const DrawCmd& c : list) EXPECT_EQ(c.colour >> 24, 180u);

  list.clear();
  spinner_track(circle(16), theme, list);
  // The track keeps the hairline's colour but replaces its alpha with 0x34.
  for (const DrawCmd& c : list) EXPECT_EQ(c.colour, (theme.border_hairline & 0x00FFFFFFu) | 0x34000000u);

  welmo_math::cmd_buf::CmdBuf<12> fixed;
  for (int i = 0; i < 10; ++i) fixed.push(DrawCmd{});
  draw_arc_segments(circle(16), theme, fixed);
  EXPECT_EQ(fixed.size(), 12u) << "16 into a list holding 10 of 12 writes 2";
  // Position 10 is the first one written here, so the ten commands already in the list were not
  // overwritten.
  EXPECT_EQ(fixed[10].colour, theme.accent_glacial);
}

TEST(ArcDrawers, BoundsCoverTheStrokeAndAThinOrBadStrokeIsRaised) {
  welmo_math::cmd_buf::CmdBuf<12> buf;
  ArcGeometry g = circle(4);
  // NaN stands in for a bad stroke; a plain lower limit written as a comparison could let it
  // through.
  g.stroke = std::numeric_limits<float>::quiet_NaN();
  arc_segments(g, ArcTint::Constant, 0xFFFFFFFFu, buf);
  ASSERT_EQ(buf.size(), 4u);
  const DrawCmd& c = buf[0];
  EXPECT_EQ(c.shape[0], 0.5f);
  // The raised stroke is 0.5, so the bounds reach half of it, 0.25, plus a margin of 1.5 beyond
  // the segment's end points.
  EXPECT_NEAR(c.bounds[0], std::fmin(c.extra[0], c.extra[2]) - (0.25f + 1.5f), 1e-4f);
  EXPECT_NEAR(c.bounds[3], std::fmax(c.extra[1], c.extra[3]) + (0.25f + 1.5f), 1e-4f);
  EXPECT_EQ(c.clip[2], 100.0f);
}

struct Spin {
  float size = 24;
  std::uint32_t node = 0;
};

// Refers to both arguments like the bar's body does; the size is read and the node written on each
// frame.
WidgetHarness::Body spinner_body(WidgetHarness& h, Spin& s) {
  return [&h, &s](Context& c) { s.node = spinner(c, h.theme(), "busy", s.size, h.engine()).node; };
}

TEST(Spinner, SizeIsClampedAndTheStrokeFollowsItAndTheScale) {
  struct Case {
    float size, scale, side, stroke;
  };
  // The side is held to 16..56. The strokes fit 0.11 of the side, at most 3.2, then scaled and at
  // least 1.5: side 16 gives 1.76, at scale 0.5 that would be 0.88 and becomes 1.5, and side 30
  // gives 3.3, cut to 3.2 and doubled to 6.4.
  for (const Case c : {Case{8, 1, 16, 1.76f}, Case{100, 1, 56, 3.2f}, Case{16, 0.5f, 16, 1.5f}, Case{30, 2, 30, 6.4f}}) {
    SCOPED_TRACE(c.size);
    HarnessOptions ho;
    ho.scale = c.scale;
    WidgetHarness h(ho);
    Spin s;
    s.size = c.size;
    const auto body = spinner_body(h, s);
    h.frame(body);
    const auto r = h.frame(body);
    const auto* rect = h.ctx().prev_rect_of(h.ctx().nodes[s.node].id);
    ASSERT_NE(rect, nullptr);
    // Recorded rectangles are in scaled pixels, so the side is multiplied by the scale.
    EXPECT_NEAR(rect->rect[2], c.side * c.scale, 0.01f);
    EXPECT_NEAR(rect->rect[3], c.side * c.scale, 0.01f);
    const auto slice = r.slice(s.node);
    ASSERT_EQ(slice.size(), 28u);  // 16 track lines, 12 arc lines
    EXPECT_NEAR(slice[0].shape[0], c.stroke, 1e-4f);
    EXPECT_TRUE(r.repaint_requested());
  }
}

TEST(Spinner, ReducedMotionDrawsAStaticArcAndRequestsNoFrames) {
  HarnessOptions ho;
  ho.reduced_motion = true;
  WidgetHarness h(ho);
  Spin s;
  const auto body = spinner_body(h, s);
  h.frame(body);
  const auto first = h.frame(body);
  EXPECT_FALSE(first.repaint_requested());
  // Copied out, because the slice is a view and later frames are drawn before the comparison.
  const std::vector<DrawCmd> a(first.slice(s.node).begin(), first.slice(s.node).end());
  ASSERT_EQ(a.size(), 28u);
  // The first 16 commands are the track, so the arc's 12 lines start at 16.
  for (std::size_t i = 16; i < 28; ++i) EXPECT_EQ(a[i].colour >> 24, 180u);
  // The arc ends at angle 0: the last segment's end is right of the centre.
  const float cx = (a[0].clip[0] + a[0].clip[2]) / 2, cy = (a[0].clip[1] + a[0].clip[3]) / 2;
  EXPECT_NEAR(a[27].extra[3], cy, 1e-3f);
  EXPECT_GT(a[27].extra[2], cx);
  h.advance(body, 0.5f);
  const auto later = h.frame(body).slice(s.node);
  ASSERT_EQ(later.size(), a.size());
  // Compares the commands byte for byte, so even a tiny drift in a coordinate or colour fails.
  EXPECT_EQ(std::memcmp(later.data(), a.data(), a.size() * sizeof(DrawCmd)), 0) << "it stands still";
}

TEST(Spinner, WithALabelTheLeafIsOrbInTheScopeAndTheLabelSitsRight) {
  WidgetHarness h;
  welmo_core::context::Response orb;
  const WidgetHarness::Body body = [&](Context& c) {
    SpinnerOptions o;
    o.size = 20;
    o.label = "Syncing";
    orb = spinner_with(c, h.theme(), "sync_busy", o, h.engine());
  };
  h.frame(body);
  h.frame(body);
  // Rebuilds the expected id by walking the same scopes: the widget's name, then the row's id
  // inside it, then "orb". Ids depend on this path, so an extra or renamed scope in the spinner
  // changes them and loses any state kept under them.
  auto ids = welmo_core::id::IdStack::make();
  ids.push_str("sync_busy");
  ids.push_child_scope(ids.labelled_id("sync_busy"));  // the row's
  EXPECT_EQ(orb.id, ids.labelled_id("orb"));
  const auto& nodes = h.ctx().nodes;
  // Checked first, as the following lines read the node right after the orb.
  ASSERT_LT(orb.node + 1, nodes.size());
  EXPECT_EQ(nodes[orb.node + 1].kind, welmo_core::context::WidgetKind::Label);
  const auto* label = h.ctx().prev_rect_of(nodes[orb.node + 1].id);
  ASSERT_NE(label, nullptr);
  // The label begins 8 pixels past the orb's right edge, which is its left plus its width.
  EXPECT_NEAR(label->rect[0], orb.rect[0] + orb.rect[2] + 8, 0.5f);
}

}  // namespace progress_spinner_test
