/*
 * Drives the metrics window, its sparkline and its panel body frame by frame in a widget harness
 * and checks samples, exports, peaks, pinning and drawn commands. Rig writes the frame's times
 * into the Context stats, draws, and the tests read back the MetricsPanelState and SparklineBuffer
 * kept in the Context's state map. A drawn frame adds a sample unless sampling is paused, so the
 * number of frames, including the two behind a click, is part of what several tests expect.
 */
#include "welmo-widgets/devtools/metrics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "welmo-core/accessibility.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace devtools_metrics_test {

using namespace welmo_widgets::devtools;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_math::draw_cmd::DrawCmd;
using welmo_testkit::in_column;
using welmo_testkit::WidgetHarness;

// Scales the alpha byte by k/256 with rounding and keeps the colour bytes. For alpha 255 and k
// 141: 255 * 141 + 128 = 36083, and 36083 >> 8 = 140.
constexpr std::uint32_t with_alpha_k(std::uint32_t c, std::uint32_t k) {
  return (c & 0xFFFFFFu) | ((((c >> 24) * k + 128) >> 8) << 24);
}

MetricsPanelState samples(std::initializer_list<std::pair<float, float>> list) {
  MetricsPanelState s;
  for (const auto& [c, l] : list) s.push(c, l);
  return s;
}

// The metrics window over the harness; each frame's CPU time is set first.
struct Rig {
  WidgetHarness h;
  bool open = true;
  std::uint64_t cpu_us = 100;
  WidgetHarness::Body body() {
    return [this](Context& c) { metrics_window(c, h.theme(), open, h.engine()); };
  }
  void frame() {
    h.ctx().stats.frame_us = cpu_us;
    h.ctx().stats.layout_us = 10;
    h.frame(body());
  }
  // Presses and releases on separate frames, so a click costs two frames and up to two samples at
  // the current cpu_us. The text must already be drawn. A failed ASSERT leaves only this function;
  // the calling test goes on.
  void click(std::string_view text) {
    const auto c = h.centre_of(text);
    ASSERT_TRUE(c) << text;
    h.press((*c)[0], (*c)[1]);
    frame();
    h.release((*c)[0], (*c)[1]);
    frame();
  }
  // If the state is absent the check fails and an empty state is returned, so callers can go on
  // reading fields without a null pointer.
  [[nodiscard]] const MetricsPanelState& state() const {
    const auto* s = h.ctx().state_map.get<MetricsPanelState>(kMetricsStateKey, 0);
    EXPECT_NE(s, nullptr);
    static const MetricsPanelState kEmpty;
    return s != nullptr ? *s : kEmpty;
  }
  // The buffer shares the key and id of the panel state and differs by type alone. The result is
  // dereferenced directly, so the window must have been drawn before the call.
  [[nodiscard]] const std::vector<DrawCmd>& spark() const {
    return h.ctx().state_map.get<SparklineBuffer>(kMetricsStateKey, 0)->cmds;
  }
};

// 70 pushes into 64 slots overwrite the oldest six, so the kept CPU values run from 1006 to 1069
// and the next write goes to slot 70 % 64 = 6. copy_samples has to unroll the ring from there to
// give oldest first.
TEST(MetricsSamples, RingsKeepTheLast64OldestFirst) {
  Rig r;
  for (int i = 0; i < 70; ++i) {
    r.cpu_us = 1000 + static_cast<std::uint64_t>(i);
    r.frame();
  }
  const MetricsPanelState& st = r.state();
  EXPECT_EQ(st.count, 64u);
  EXPECT_EQ(st.head, 70u % 64);
  SampleRing out;
  ASSERT_EQ(st.copy_samples(st.cpu, out), 64u);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(out[i], 1006.0f + static_cast<float>(i)) << i;
  EXPECT_EQ(st.peak_cpu, 1069u);

  MetricsPanelState few = samples({{5, 1}, {7, 2}});
  EXPECT_EQ(few.copy_samples(few.layout, out), 2u);
  EXPECT_FLOAT_EQ(out[0], 1);
  EXPECT_FLOAT_EQ(out[1], 2);
}

TEST(MetricsSamples, ExportsWithAndWithoutSamples) {
  const MetricsPanelState none;
  EXPECT_EQ(metrics_csv(none), "sample,cpu_us,layout_us\n");
  EXPECT_EQ(metrics_json(none, 5), R"({"frame":5,"peak_cpu_us":0,"peak_layout_us":0,"samples":[]})");

  // Fractions are treated in two ways: a sample is rounded in the exports (40.6 gives 41, 120.4
  // gives 120), while the layout peak drops its fraction (40.6 gives 40).
  MetricsPanelState s = samples({{120.4f, 30}, {250, 40.6f}});
  EXPECT_EQ(metrics_csv(s), "sample,cpu_us,layout_us\n0,120,30\n1,250,41\n");
  EXPECT_EQ(metrics_json(s, 77), R"({"frame":77,"peak_cpu_us":250,"peak_layout_us":40,"samples":[[120,30],[250,41]]})");

  // Past 64 samples the export starts at the oldest kept one.
  MetricsPanelState full;
  for (int i = 0; i < 65; ++i) full.push(static_cast<float>(i), 0);
  const std::string csv = metrics_csv(full);
  // The header with its newline is 24 characters, so a search from index 24 finds the end of the
  // first data row. Of the values 0 to 64 the 0 has been overwritten, so that row is sample 0 with
  // value 1.
  EXPECT_EQ(csv.substr(0, csv.find('\n', 24) + 1), "sample,cpu_us,layout_us\n0,1,0\n");
  EXPECT_EQ(csv.back(), '\n');
}

TEST(MetricsWindow, TheFirstSampleShowsItsFiguresButNoChart) {
  Rig r;
  r.cpu_us = 4321;
  r.frame();
  EXPECT_EQ(r.state().count, 1u);
  EXPECT_NE(r.h.find_node("4321"), nullptr) << "the first peak already shows";
  // Paused with one sample: the well has a rectangle now, yet draws nothing.
  auto* st = r.h.ctx().state_map.get<MetricsPanelState>(kMetricsStateKey, 0);
  // Sets the flag directly because clicking the pause button would draw frames that add samples,
  // and this case needs exactly one.
  const_cast<MetricsPanelState*>(st)->paused = true;
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_EQ(r.state().count, 1u);
  EXPECT_TRUE(r.spark().empty());
  EXPECT_NE(r.h.find_node("Resume Sampling"), nullptr);
}

TEST(MetricsWindow, CsvAndJsonGoToTheClipboardAfterTheFrame) {
  Rig r;
  for (int i = 0; i < 3; ++i) r.frame();
  r.h.ctx().clipboard_out.reset();
  r.click("CSV");
  ASSERT_TRUE(r.h.ctx().clipboard_out);
  // The state read here already holds the sample of the release frame, so the export has to be
  // made after that sample is pushed.
  EXPECT_EQ(*r.h.ctx().clipboard_out, metrics_csv(r.state()));
  r.click("JSON");
  ASSERT_TRUE(r.h.ctx().clipboard_out);
  EXPECT_EQ(r.h.ctx().clipboard_out->front(), '{');
  EXPECT_NE(r.h.ctx().clipboard_out->back(), '\n');
}

TEST(MetricsWindow, ResetPeaksTakesTheCurrentFrameAlsoWhilePaused) {
  Rig r;
  r.cpu_us = 5000;
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_EQ(r.state().peak_cpu, 5000u);
  r.click("Pause Sampling");
  const std::uint64_t frozen = r.state().count;
  r.cpu_us = 900;
  // While paused the rings take nothing, so 900 and the layout time 10 can only come from the
  // current frame's stats; the stored CPU samples hold 5000.
  r.click("Reset Peaks");
  EXPECT_EQ(r.state().peak_cpu, 900u);
  EXPECT_EQ(r.state().peak_layout, 10u);
  EXPECT_EQ(r.state().count, frozen) << "the rings stay frozen";
  r.frame();
  EXPECT_NE(r.h.find_node("900"), nullptr);
  r.click("Resume Sampling");
  r.cpu_us = 100;
  r.frame();
  EXPECT_EQ(r.state().peak_cpu, 900u) << "until a larger sample arrives";
  r.cpu_us = 1200;
  r.frame();
  EXPECT_EQ(r.state().peak_cpu, 1200u);
}

TEST(MetricsWindow, APinSurvivesLeavingTheWellWhilePausedAndDropsAfterResuming) {
  Rig r;
  for (int i = 0; i < 10; ++i) {
    r.cpu_us = 100 + 10 * static_cast<std::uint64_t>(i);
    r.frame();
  }
  r.click("Pause Sampling");
  // The well is the window's one Canvas2D node.
  std::optional<std::array<float, 2>> at;
  for (const auto& n : r.h.ctx().nodes)
    if (n.kind == WidgetKind::Canvas2D) at = r.h.centre(n.id);
  ASSERT_TRUE(at);
  r.h.press((*at)[0], (*at)[1]);
  r.frame();
  r.h.release((*at)[0], (*at)[1]);
  r.frame();
  ASSERT_TRUE(r.state().pinned);
  const std::uint64_t pin = *r.state().pinned;
  // Twelve samples: the pause click's two frames sampled too.
  ASSERT_EQ(r.state().count, 12u);
  // Twelve samples span eleven steps, so the middle is 5.5, which goes to 6. That sample's CPU
  // time is 100 + 10 * 6 = 160, the badge text checked below.
  EXPECT_EQ(pin, 6u) << "the sample under the middle of the well";

  r.h.hover(700, 500);
  r.frame();
  r.frame();
  ASSERT_TRUE(r.state().pinned);
  EXPECT_EQ(*r.state().pinned, pin);
  EXPECT_NE(r.h.find_node("160 us"), nullptr) << "the badge shows the pinned sample";

  r.click("Resume Sampling");
  r.h.hover(700, 500);
  r.frame();
  EXPECT_FALSE(r.state().pinned);
  EXPECT_EQ(r.h.find_node("160 us"), nullptr);
}

TEST(MetricsWindow, TheDamageOverlayFadesOutOverFrames) {
  Rig r;
  // Gives the alpha of the overlay's first command: -1 when the node is gone, 0 when it exists
  // without commands. The node's index is its offset in the node array, which is what slice needs
  // to find its commands.
  const auto overlay_alpha = [&]() -> int {
    const auto* n = r.h.find_node("dmg_vis_batch");
    if (n == nullptr) return -1;
    const auto idx = static_cast<std::uint32_t>(n - r.h.ctx().nodes.data());
    const auto cmds = welmo_testkit::FrameResult(r.h).slice(idx);
    return cmds.empty() ? 0 : static_cast<int>(cmds[0].value3 >> 24);
  };
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_EQ(overlay_alpha(), -1);
  r.click("Damage Rect Overlay");
  ASSERT_TRUE(r.state().damage_overlay);
  for (int i = 0; i < 60; ++i) {
    r.h.ctx().damage.rects = {{10, 10, 50, 50}};
    r.frame();
  }
  const int full = overlay_alpha();
  EXPECT_EQ(full, static_cast<int>(((r.h.theme().amber.dot >> 24) * 218 + 128) >> 8));
  r.click("Damage Rect Overlay");
  ASSERT_FALSE(r.state().damage_overlay);
  int last = full;
  int frames = 0;
  // The cap of 200 frames ends the loop if the overlay never goes away, and the last check then
  // fails. Equal alphas are accepted from one frame to the next because the value is a whole byte.
  while (overlay_alpha() != -1 && frames < 200) {
    r.h.ctx().damage.rects = {{10, 10, 50, 50}};
    r.frame();
    const int a = overlay_alpha();
    if (a == -1) break;
    EXPECT_LE(a, last);
    last = a;
    ++frames;
  }
  EXPECT_GT(frames, 3) << "faded over several frames, not removed at once";
  EXPECT_LT(frames, 200);
}


TEST(FrameSparkline, ALargeSampleLiftsTheScaleAndShowsBothGuides) {
  WidgetHarness h;
  MetricsPanelState st;
  SparklineBuffer buf;
  std::vector<float> cpu = {100, 20000, 300};
  std::vector<float> layout = {50, 60, 70};
  // Captures cpu and layout by reference, so assigning new vectors later changes what the next
  // frame draws.
  const auto body = [&](Context& c) {
    in_column(c, 340, [&] { frame_sparkline(c, h.theme(), "frame_spark", cpu, layout, false, st, buf, h.engine()); });
  };
  h.frame(body);
  EXPECT_TRUE(buf.cmds.empty()) << "no rectangle yet";
  h.frame(body);
  const auto& t = h.theme();
  const auto count = [&](std::uint32_t colour) {
    return std::count_if(buf.cmds.begin(), buf.cmds.end(), [&](const DrawCmd& c) { return c.colour == colour; });
  };
  // Guides and lines share their base colours; the guides' reduced alpha lets the two be counted
  // apart.
  EXPECT_EQ(count(with_alpha_k(t.amber.dot, 141)), 1);
  EXPECT_EQ(count(with_alpha_k(t.crimson.dot, 141)), 1);
  EXPECT_EQ(count(t.crimson.dot), 2) << "both segments that reach 20,000 us";
  EXPECT_EQ(count(t.emerald.dot), 2);
  // The largest sample touches the plot's top, 4 px inside the well.
  const welmo_core::context::NodeRect* well = nullptr;
  for (const auto& n : h.ctx().nodes)
    if (n.kind == WidgetKind::Canvas2D) well = h.ctx().prev_rect_of(n.id);
  ASSERT_NE(well, nullptr);
  const DrawCmd* peak = nullptr;
  // The first crimson command is the segment from 100 to 20000, so its end point, with y in
  // extra[3], is the peak.
  for (const DrawCmd& c : buf.cmds)
    if (c.colour == t.crimson.dot && peak == nullptr) peak = &c;
  ASSERT_NE(peak, nullptr);
  EXPECT_NEAR(peak->extra[3], well->rect[1] + 4, 0.01f);

  cpu = {100, 3000};
  layout = {};
  h.frame(body);
  EXPECT_EQ(count(with_alpha_k(t.amber.dot, 141)), 0) << "below 4,999.8 us no guide";
  EXPECT_EQ(count(t.emerald.dot), 0) << "one layout sample or none draws no layout line";
  cpu = {100};
  h.frame(body);
  EXPECT_TRUE(buf.cmds.empty()) << "one sample: only the well";
}

TEST(MetricsPanelBody, DamageShareScaleAndViewportRows) {
  WidgetHarness h;
  MetricsPanelState st;
  SparklineBuffer buf;
  bool json = false, csv = false;
  const MetricsPanelInputs in{.state = st,
                              .theme = h.theme(),
                              .json_requested = json,
                              .csv_requested = csv,
                              .scratch = buf,
                              .damage_ppm = 1'500'000,
                              .full_repaint = true,
                              .scale = 1.5f,
                              .viewport_w = 1280,
                              .viewport_h = 720};
  const auto body = [&](Context& c) { in_column(c, 340, [&] { metrics_panel_body(c, in, h.engine()); }); };
  h.frame(body);
  h.frame(body);
  for (const char* text : {"1.5x", "1280pt", "720pt", "Yes", "FRAME TIMING & MEMORYSTORE", "MemoryStore Pruned",
                           "CPU / GPU PARITY & DAMAGE", "Damage Rect Overlay"}) {
    EXPECT_NE(h.find_node(text), nullptr) << text;
  }
  const welmo_core::context::Node* bar = nullptr;
  for (const auto& n : h.ctx().nodes)
    if (n.kind == WidgetKind::ProgressBar) bar = &n;
  ASSERT_NE(bar, nullptr);
  const auto v = welmo_core::accessibility::decode_access_values(h.ctx().node_styles[bar->style].access_values);
  // 1,500,000 ppm is a share of 1.5, which the bar must cap at 1.
  EXPECT_EQ(v.value, 1.0) << "a share above the whole frame is a full bar";
  EXPECT_FALSE(json || csv);
}

}  // namespace devtools_metrics_test
