/*
 * Exercises the devtools state, its panels and overlays, and whole runs in which the runner calls
 * the tools through installed hooks. In the harness tests a body lambda draws from a
 * DevtoolsState, Figures supplies the per-frame numbers where they are needed, and results are
 * read back as node labels, fills or draw commands. The state lives outside the body, so open
 * flags, history and selection carry over from frame to frame. Input is queued before the frame
 * that should see it, and nodes are looked up again after a frame because the body builds them
 * anew.
 */
#include "welmo-widgets/devtools/devtools.hpp"
#include "welmo-widgets/devtools/metrics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "welmo-core/accessibility.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-testkit/headless_harness.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo/runner.hpp"

namespace devtools_test {

using namespace welmo_widgets::devtools;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_math::draw_cmd::DrawCmd;
using welmo_testkit::in_column;
using welmo_testkit::WidgetHarness;

// Sets the backend name alone. The HAL panel test relies on the remaining fields keeping their
// defaults, which the panel prints as "Software / Default" and "No / No / No".
welmo::frame::HalInfo cpu_hal() {
  welmo::frame::HalInfo h;
  h.backend = "CPU";
  return h;
}

// What the runner would hand the tools, owned by the test.
struct Figures {
  welmo::frame::FrameStats stats;
  welmo::runner::GpuLog gpu;
  welmo::runner::FailureLog failures;
  std::vector<welmo::frame::ViewportInfo> viewports;
  welmo::frame::HalInfo hal = cpu_hal();
  // These two counts reappear in the memory panel test, as the "(3)" after the asset bytes and as
  // the 2 in "2 / 0".
  std::uint64_t assets = 3;
  std::uint64_t tasks = 2;

  // Refills hal on each call, so a test may change viewports between frames and the next frame
  // sees it. The log pointers refer to members of this object, so the Figures must outlive any
  // frame built from it.
  welmo::frame::DevtoolsFrame frame(WidgetHarness& h) {
    hal.viewports = viewports;
    hal.gpu_log = &gpu;
    hal.failure_log = &failures;
    return {.ctx = h.ctx(),
            .theme = h.theme(),
            .measurer = h.engine(),
            .dt = 1.0f / 120.0f,
            .stats = stats,
            .asset_count = assets,
            .pending_tasks = tasks,
            .hal = hal};
  }
};


// A function key is the kFunction code plus its number, here 12. The modifiers default to none,
// which is the plain binding.
void press_f12(WidgetHarness& h, welmo_core::keys::Modifiers mods = {}) {
  h.key(welmo_core::keys::kFunction, mods, 12);
}

TEST(DevtoolsToggle, F12FlipsTheToolsOnlyWithTheOption) {
  WidgetHarness h;
  DevtoolsState st = DevtoolsState::make();
  bool enabled = true;
  bool toggled = false;
  // The result is overwritten on each frame, so an expectation reads the outcome of the latest
  // frame and not whether a toggle ever happened.
  const auto body = [&](Context& c) { toggled = st.poll_toggle(c, enabled); };
  press_f12(h);
  h.frame(body);
  EXPECT_TRUE(toggled && st.open);
  // The first modifier is Ctrl. The tools stay open through this frame, which is why the next
  // plain F12 closes them.
  press_f12(h, {1, 0, 0, 0});
  h.frame(body);
  EXPECT_FALSE(toggled) << "Ctrl+F12 is not the binding";
  press_f12(h);
  h.frame(body);
  EXPECT_TRUE(toggled);
  EXPECT_FALSE(st.open);

  enabled = false;
  // The tools are closed at this point, so a toggle that ignored the option would open them and
  // show up in st.open.
  press_f12(h);
  const auto r = h.frame(body);
  EXPECT_FALSE(toggled || st.open);
  EXPECT_EQ(r.remaining_keys(), 1u) << "the key is left to the application";
}

TEST(DevtoolsToggle, AfterEveryWindowClosedF12ShowsTheRuntimeWindowAgain) {
  WidgetHarness h;
  Figures fig;
  DevtoolsState st = DevtoolsState::make();
  const auto body = [&](Context& c) {
    (void)st.poll_toggle(c, true);
    // Polling comes first so that the frame that receives F12 already draws with the new open
    // state.
    devtools_frame(st, fig.frame(h));
  };
  press_f12(h);
  // The metrics window's live figures keep frames coming: time, not rest.
  h.advance(body, 1.0f);
  ASSERT_TRUE(st.open);
  EXPECT_NE(h.find_node(kRuntimeWindowTitle), nullptr);
  EXPECT_NE(h.find_node(kMetricsWindowTitle), nullptr);

  // Both windows closed by their close buttons: the tools close themselves.
  for (int i = 0; i < 2; ++i) {
    // Both windows carry a button with the same label, so the position is looked up anew on each
    // pass; the second pass finds the button of the window that is left.
    const auto c = h.centre_of("Close");
    ASSERT_TRUE(c);
    h.click(body, (*c)[0], (*c)[1]);
    h.frame(body);  // the closed window is only a fading ghost from here on
  }
  EXPECT_FALSE(st.metrics_open || st.runtime_open);
  EXPECT_FALSE(st.open);
  // One second gives the fading ghost time to go; until then its title could still be found in the
  // node list.
  h.advance(body, 1.0f);
  EXPECT_EQ(h.find_node(kRuntimeWindowTitle), nullptr);

  // With both window flags off, setting open alone would give tools with nothing to see. The
  // toggle therefore has to raise runtime_open as well.
  press_f12(h);
  h.advance(body, 1.0f);
  EXPECT_TRUE(st.open);
  EXPECT_TRUE(st.runtime_open);
  EXPECT_NE(h.find_node(kRuntimeWindowTitle), nullptr);
}

TEST(DevtoolsHistory, TheRingKeeps48FramesThePeakUntilResetAndGpuTimeSaturates) {
  DevtoolsState st = DevtoolsState::make();
  welmo::frame::FrameStats s;
  // 49 frames go into a ring of 48. The first is by far the costliest at 90,000 us and the others
  // cost 2 to 49 us, so the frame that drops out of the ring is the one the peak must still hold.
  for (std::uint32_t i = 1; i <= 49; ++i) {
    s.build_us = i == 1 ? 90000 : i;
    st.record_frame(s);
  }
  ASSERT_EQ(st.frame_count(), kFrameHistory);
  // Index 0 is the oldest frame still kept, and newest() is the other end of the ring.
  EXPECT_EQ(st.frame(0).build_us, 2u) << "the 49th frame pushed out the first";
  EXPECT_EQ(st.newest()->build_us, 49u);
  ASSERT_TRUE(st.peak);
  EXPECT_EQ(st.peak->build_us, 90000u) << "the peak outlives its frame in the ring";

  // Two figures overflow 32 bits on purpose: 2^40 us of layout, and 5,000,000,000,000 ns of GPU
  // time, which is 5,000,000,000 us. Each must stop at 4,294,967,295, and their sum must stop
  // there too. A sum that wrapped would come out small and could lose to the old peak of 90,000.
  s.build_us = 5;
  s.layout_us = std::uint64_t{1} << 40;
  s.gpu_time_ns = 5'000'000'000'000;
  st.record_frame(s);
  EXPECT_EQ(st.newest()->gpu_us, 4'294'967'295u);
  EXPECT_EQ(st.newest()->layout_us, 4'294'967'295u);
  EXPECT_EQ(st.newest()->cost(), 4'294'967'295u) << "the sum saturates";
  EXPECT_EQ(st.peak->gpu_us, 4'294'967'295u);
  st.record_frame(s);
  EXPECT_EQ(st.peak->build_us, 5u) << "an equal cost keeps the stored peak";
}

// The panel's only Custom node is the flamegraph well.
const welmo_core::context::Node* well_of(const WidgetHarness& h) {
  // The result points into the context's node list, so it is good for the current frame only.
  // Callers subtract nodes.data() from it to get the node index that slice() takes.
  for (const auto& n : h.ctx().nodes)
    if (n.kind == WidgetKind::Custom) return &n;
  return nullptr;
}

TEST(DevtoolsFlamegraph, SummaryBarsAndPeakReset) {
  WidgetHarness h;
  DevtoolsState st = DevtoolsState::make();
  const auto body = [&](Context& c) { in_column(c, 380, [&] { devtools_flamegraph_panel(st, c, h.theme(), h.engine()); }); };
  const auto result = h.settle(body);
  EXPECT_NE(h.find_node("Build 0us | Layout 0us | Raster 0us | Present 0us | GPU 0us"), nullptr);
  ASSERT_NE(well_of(h), nullptr);
  EXPECT_TRUE(result.slice(static_cast<std::uint32_t>(well_of(h) - h.ctx().nodes.data())).empty())
      << "no bars without frames";

  welmo::frame::FrameStats s;
  // Expected bars for this frame: build 8,000, layout 1,000, the larger of raster 2,000 and GPU
  // 3,000, and present 500. Raster and GPU share one bar, hence four bars from five figures.
  s.build_us = 8000;
  s.layout_us = 1000;
  s.raster_us = 2000;
  s.gpu_time_ns = 3'000'000;  // 3,000 us: larger than the raster time
  s.present_us = 500;
  st.record_frame(s);
  // Clearing the stats leaves build as the one nonzero part of the second frame. Parts of zero
  // length give no bar, so this frame adds a single one.
  s = {};
  s.build_us = 33334;  // twice the least scale
  st.record_frame(s);
  const auto r2 = h.frame(body);
  const auto bars = r2.slice(static_cast<std::uint32_t>(well_of(h) - h.ctx().nodes.data()));
  ASSERT_EQ(bars.size(), 5u) << "four parts of the first frame, one of the second";
  // The well's height comes from its laid-out rectangle, since bar heights are a share of it and
  // not fixed pixel sizes.
  const auto* well = h.ctx().prev_rect_of(well_of(h)->id);
  ASSERT_NE(well, nullptr);
  const float height = well->rect[3];
  // Bars come frame by frame, oldest first, and within a frame as build, layout, raster or GPU,
  // present. Index 4 is thus the second frame's build. Its 33,334 us set the scale, so the first
  // frame's 3,000 us GPU bar takes about 9% of the height.
  EXPECT_NEAR(bars[4].bounds[3] - bars[4].bounds[1], height, 0.01f) << "the costliest frame fills the well";
  EXPECT_NEAR(bars[2].bounds[3] - bars[2].bounds[1], 3000.0f / 33334 * height, 0.01f) << "max(raster, GPU)";
  EXPECT_EQ(bars[0].colour, h.theme().accent_glacial);
  EXPECT_EQ(bars[3].colour, h.theme().crimson.dot);
  EXPECT_LT(bars[0].bounds[0], bars[4].bounds[0]) << "oldest at the left";
  EXPECT_NE(h.find_node("Build 33334us | Layout 0us | Raster 0us | Present 0us | GPU 0us"), nullptr);

  ASSERT_NE(h.find_node("Peak Spike: 33334us (build 33334 / layout 0 / gpu 0)"), nullptr);
  const auto reset = h.centre_of("Reset");
  ASSERT_TRUE(reset);
  h.click(body, (*reset)[0], (*reset)[1]);
  EXPECT_FALSE(st.peak);
  // The button belongs to the peak line, so it vanishes on the first frame drawn without a stored
  // peak.
  h.frame(body);
  EXPECT_EQ(h.find_node("Reset"), nullptr);
}

TEST(DevtoolsOverlays, EachOverlayKeepsItsCap) {
  Context ctx = Context::make(800, 600, 1.0f);
  const auto theme = welmo_theme::tokens::ThemeTokens::dark();
  DevtoolsState st = DevtoolsState::make();
  std::vector<DrawCmd> out;
  // Switches on one overlay at a time and returns how many commands it gave. The same vector is
  // passed on each call, so the exact counts below also require overlay_commands to start it
  // afresh.
  const auto only = [&](Overlay o) {
    st.overlays = {};
    st.overlays[o] = true;
    overlay_commands(st, ctx, theme, out);
    return out.size();
  };

  // Forty rectangles against a cap of 32. The cap counts rectangles looked at, not drawn: the
  // empty one at index 3 uses up a place, which leaves 31 outlines.
  for (int i = 0; i < 40; ++i) ctx.damage.rects.push_back({i * 12, 0, i * 12 + 10, 10});
  ctx.damage.rects[3] = {50, 50, 50, 60};  // empty: skipped
  EXPECT_EQ(only(kTileDirtyRect), 31u);
  // The low 24 bits of the colour stay and the top byte, the alpha, is scaled by 218/256 with
  // rounding. An alpha of 255 gives (255 * 218 + 128) >> 8 = 217.
  EXPECT_EQ(out[0].value3, (theme.amber.dot & 0xFFFFFFu) | (((theme.amber.dot >> 24) * 218 + 128) >> 8 << 24));

  auto& m = ctx.meshes;
  // 900 indices make 300 triangles, more than the 256 that are looked at.
  for (std::uint32_t i = 0; i < 900; ++i) {
    m.mesh_vertices.push_back({static_cast<float>(i), 1, 0, 0, 0xFFFFFFFFu});
    m.mesh_indices.push_back(i);
  }
  // Index 4 lies in the triangle made of indices 3 to 5. As 5000 is beyond the 900 vertices, that
  // triangle has to be dropped whole, not read out of range. The remaining 255 give three edges
  // each, 765 commands.
  m.mesh_indices[4] = 5000;  // the second triangle points past the vertices
  m.meshes.push_back({0, 900, 0, 900, {0, 0, 800, 600}, 0, 0});
  EXPECT_EQ(only(kWireframeMesh), 255u * 3) << "256 triangles looked at, one skipped";

  // 2,000 commands: the first 1,024 stack on the top-left cell, the rest on
  // the bottom-right one.
  for (int i = 0; i < 2000; ++i) {
    DrawCmd c{};
    const float x = i < 1024 ? 0.0f : 790.0f;
    const float y = i < 1024 ? 0.0f : 590.0f;
    c.bounds[0] = x, c.bounds[1] = y, c.bounds[2] = x + 10, c.bounds[3] = y + 10;
    c.clip[0] = 0, c.clip[1] = 0, c.clip[2] = 800, c.clip[3] = 600;
    c.flags = welmo_core::display_list::kPaintGlass;
    ctx.display_list.push_back(c);
  }
  // A second cell would light up at the bottom right if commands past the first 1,024 were
  // counted. The grid is 12 cells wide, so the one cell ends at 800 / 12, about 66.7.
  ASSERT_EQ(only(kOverdrawHeatmap), 1u);
  EXPECT_EQ(out[0].colour >> 24, ((theme.crimson.dot >> 24) * 61 + 128) >> 8);
  EXPECT_FLOAT_EQ(out[0].bounds[2], 800.0f / 12);
  // All 2,000 commands carry the glass flag, so the count here is the cap itself.
  EXPECT_EQ(only(kGlassBounds), 512u);

  st.overlays = {true, true, true, true};
  overlay_commands(st, ctx, theme, out);
  // Each overlay has a cap of its own and none eats into another's: 31 + 765 + 1 + 512 = 1,309
  // commands.
  EXPECT_EQ(out.size(), 31u + 255 * 3 + 1 + 512);
  for (const DrawCmd& c : out) EXPECT_EQ(c.clip[2], 800.0f);
}

TEST(DevtoolsPanels, FiguresOfTheHalAndMemoryPanels) {
  WidgetHarness h;
  Figures fig;
  fig.stats.failures = 4;
  fig.stats.mesh_triangles = 12;
  fig.stats.mesh_batches = 3;
  fig.stats.heap_bytes = 2048;
  fig.stats.asset_bytes = 1536;
  fig.stats.r8_atlas_occupancy = 0.25f;
  fig.viewports = {{"Preview", 4, 640, 480, 1.0f}, {"", 9, 320, 200, 1.5f}};
  fig.gpu.push("frame 3: DeviceLost during present");
  (void)fig.failures.record(7, "boom");
  DevtoolsState st = DevtoolsState::make();
  const auto hal = [&](Context& c) {
    in_column(c, 380, [&] { devtools_hal_panel(st, c, h.theme(), h.engine(), fig.frame(h)); });
  };
  h.settle(hal);
  for (const char* text : {"Software / Default", "HDR / Subpx / Partial", "No / No / No", "FFI Panics / Conflicts",
                           "4 / 0", "SECONDARY VIEWPORTS", "Preview (640x480)", "#9 320x200@1.5x",
                           "Last GPU err: frame 3: DeviceLost during present", "Last FFI panic @7: boom"}) {
    EXPECT_NE(h.find_node(text), nullptr) << text;
  }
  // The position is taken once and used for both clicks, so selecting a row must not move it.
  const auto vp = h.centre_of("#9 320x200@1.5x");
  ASSERT_TRUE(vp);
  h.click(hal, (*vp)[0], (*vp)[1]);
  // The selection stores the viewport's id, 9, and not its place in the list, 1.
  EXPECT_EQ(st.selected_viewport, 9u);
  h.click(hal, (*vp)[0], (*vp)[1]);
  EXPECT_FALSE(st.selected_viewport) << "clicking the selected one clears it";

  const auto memory = [&](Context& c) {
    in_column(c, 380, [&] { devtools_memory_panel(st, c, h.theme(), h.engine(), fig.frame(h)); });
  };
  h.advance(memory, 0.5f);  // the partly filled atlas bar shimmers: it never settles
  // Heap bytes are printed unscaled as "2048 B", while asset bytes are scaled: 1536 / 1024 = 1.5
  // KiB. "12 / 3" is triangles over batches, and an occupancy of 0.25 reads as 25%.
  for (const char* text : {"2048 B", "12 / 3", "1.5 KiB (3)", "Tasks / Borrow Conf", "2 / 0", "R8 Atlas 25%",
                           "RGBA Atlas 0%"}) {
    EXPECT_NE(h.find_node(text), nullptr) << text;
  }
}

// The tab buttons' fills, in tab order.
std::vector<std::uint32_t> tab_fills(const WidgetHarness& h) {
  std::vector<std::uint32_t> out;
  for (const char* t : {"Overview", "Flamegraph", "Memory/Atlas", "HAL/Errors", "Overlays"}) {
    const auto* n = h.find_node(t);
    // The marker 0xDEAD stands in for a tab that was not found, so the list keeps five entries and
    // an index still means the same tab.
    out.push_back(n != nullptr ? n->fill_colour : 0xDEADu);
  }
  return out;
}

TEST(RuntimeWindowBody, TabsSelectAtOnceAndTheFooterTogglesWindows) {
  WidgetHarness h;
  Figures fig;
  DevtoolsState st = DevtoolsState::make();
  // Starts closed so that the first click on the footer button has to open the window and the
  // second has to close it.
  st.metrics_open = false;
  const auto body = [&](Context& c) {
    in_column(c, 380, [&] { runtime_window_body(st, c, h.theme(), h.engine(), fig.frame(h)); });
  };

  // A value outside the enum's named tabs. The body must fall back to the overview panel without
  // marking that tab as chosen, which gives the unselected fills that later checks compare
  // against.
  st.tab = static_cast<DevtoolsTab>(7);
  h.settle(body);
  EXPECT_NE(h.find_node("CPU RASTER & GPU TELEMETRY"), nullptr) << "an unknown tab shows the overview";
  const auto none = tab_fills(h);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [&](std::uint32_t f) { return f == none[0]; }))
      << "and no tab drawn as selected";
  st.tab = DevtoolsTab::Overview;
  h.settle(body);
  const auto first = tab_fills(h);
  EXPECT_NE(first[0], first[1]);
  // Selecting one tab leaves the fill of the others as it was when nothing was selected.
  EXPECT_EQ(first[1], none[1]);

  const auto flame = h.centre_of("Flamegraph");
  ASSERT_TRUE(flame);
  // Press and release get a frame each, so the lookup below reads the very frame that handled the
  // release. The new panel is there only if the tab buttons are handled before the panel is drawn.
  h.press((*flame)[0], (*flame)[1]);
  h.frame(body);
  h.release((*flame)[0], (*flame)[1]);
  h.frame(body);
  EXPECT_EQ(st.tab, DevtoolsTab::Flamegraph);
  EXPECT_NE(h.find_node("FRAME FLAMEGRAPH PROFILER"), nullptr) << "the new tab's panel in the same frame";

  const auto metrics = h.centre_of("Metrics");
  ASSERT_TRUE(metrics);
  h.click(body, (*metrics)[0], (*metrics)[1]);
  EXPECT_TRUE(st.metrics_open);
  h.click(body, (*metrics)[0], (*metrics)[1]);
  EXPECT_FALSE(st.metrics_open);
  for (const char* t : {"Inspector", "Style"}) {
    const auto c = h.centre_of(t);
    ASSERT_TRUE(c);
    h.click(body, (*c)[0], (*c)[1]);
  }
  EXPECT_TRUE(st.inspector_open && st.style_open);
  // The buttons work independently: opening the inspector and style windows must not bring back
  // the metrics window.
  EXPECT_FALSE(st.metrics_open);
}

TEST(DevtoolsTheme, ModeBytesGiveTheirDefaultSets) {
  using welmo_theme::tokens::ThemeVariant;
  // Bytes 0 to 3 each have a variant. 4, the first value past them, and 255, the largest, both
  // fall back to Dark.
  const std::pair<std::uint8_t, ThemeVariant> cases[] = {{0, ThemeVariant::Dark},
                                                         {1, ThemeVariant::Light},
                                                         {2, ThemeVariant::HighContrast},
                                                         {3, ThemeVariant::HighContrastLight},
                                                         {4, ThemeVariant::Dark},
                                                         {255, ThemeVariant::Dark}};
  // The cast to int makes a failure print a number; a uint8_t would be streamed as a character.
  for (const auto& [mode, variant] : cases) EXPECT_EQ(for_mode(mode).variant, variant) << int{mode};
  EXPECT_TRUE(for_mode(3).is_high_contrast);
}

// A whole run: the runner drives the tools through their hooks.
struct ToolsRun {
  explicit ToolsRun(welmo_testkit::headless_harness::HeadlessHarness::FrameFn frame) {
    welmo::runner::RunnerSeams seams;
    // The hooks must be installed before the seams are moved into the harness, because the runner
    // is built from them there.
    tools = install_devtools(seams.hooks);
    welmo::run_options::WindowOptions o;
    o.inner_size = {1280, 760};
    harness.emplace(std::move(frame), std::move(o), 1.0f, std::move(seams));
  }
  // The state the hooks work on. Tests read it after a run and may also set it before the first
  // step.
  std::shared_ptr<DevtoolsState> tools;
  // Optional because the harness can be built only once the hooks and window options are ready,
  // inside the constructor body.
  std::optional<welmo_testkit::headless_harness::HeadlessHarness> harness;
};

TEST(DevtoolsRun, F12ShowsTheTelemetryAndMetricsWindows) {
  // Runs without an application frame function, so the tools' windows have to come from the hooks
  // alone.
  ToolsRun run(nullptr);
  using welmo_core::input::event::KeyPressed;
  using welmo_core::input::event::KeyReleased;
  const welmo_core::keys::Key f12{welmo_core::keys::kFunction, 12, 0};
  run.harness->step({KeyPressed{f12, {}}, KeyReleased{f12, {}}});
  for (int i = 0; i < 4; ++i) run.harness->step({});
  (void)run.harness->run();
  EXPECT_TRUE(run.tools->open);
  for (const char* name : {"Runtime Telemetry (F12)", "Metrics & Frame Telemetry", "Overview", "Flamegraph",
                           "Memory/Atlas", "HAL/Errors", "Overlays"}) {
    EXPECT_NE(run.harness->find_node(name), nullptr) << name;
  }
  EXPECT_GT(run.tools->frame_count(), 0u) << "frames are recorded while open";
}

TEST(DevtoolsRun, ALogLineShowsAsAToastWhileClosedAndItsExpiryWakesTheRunner) {
  int frames = 0;
  ToolsRun run([&](welmo::frame::FrameEnv& env) {
    // Logs on the first frame only; a line pushed on each frame would keep adding toasts and move
    // the deadline.
    if (frames++ != 0) return;
    welmo_core::frame_start::RunnerCommand log;
    log.kind = welmo_core::frame_start::RunnerCommand::Kind::LogLine;
    log.text = "Upload finished";
    log.value = 3.0;
    log.level = 1;
    env.ctx.runner_commands.push_back(log);
  });
  run.harness->step({}).step({});
  const auto& report = run.harness->run();
  EXPECT_FALSE(run.tools->open);
  EXPECT_EQ(run.tools->frame_count(), 0u) << "nothing recorded while closed";
  EXPECT_NE(run.harness->find_node("Upload finished"), nullptr);
  ASSERT_FALSE(report.next_deadline.none());
  // 3 s less the frames since, woken 0.35 s before the toast goes.
  EXPECT_EQ(report.next_deadline.seconds, 2u);
  EXPECT_GT(report.next_deadline.nanoseconds, 600'000'000u);
}

// A box that moves 40 px a frame: the dirty-rect overlay drawn on a frame
// outlines that frame's own damage (the box's new place), never the last
// frame's, and lies above every command of the frame.
TEST(DevtoolsRun, TheDirtyRectOverlayOutlinesTheDamageOfTheFrameItIsDrawnOn) {
  int frame = 0;
  std::vector<std::array<float, 4>> boxes;
  ToolsRun run([&](welmo::frame::FrameEnv& env) {
    const float x = 100.0f + 40.0f * static_cast<float>(frame++);
    welmo_layout::style::LayoutStyle s;
    s.overlay = 1;
    s.width = welmo_layout::style::SizeSpec::px(30.0f);
    s.height = welmo_layout::style::SizeSpec::px(20.0f);
    welmo_widgets::basic::Container box(env.ctx, "mover", welmo_core::context::WidgetKind::Custom, s);
    env.ctx.set_node_position(box.node, x, 300.0f);
    welmo_core::context::Node& n = env.ctx.nodes[box.node];
    n.fill_colour = 0xFF3366CCu;
    n.paint_flags |= welmo_widgets::basic::kNodeFill;
    // Kept as left, top, right, bottom, the same order as a command's bounds, so the two can be
    // compared edge by edge.
    boxes.push_back({x, 300.0f, x + 30.0f, 320.0f});
  });
  run.tools->open = true;
  // The inspector takes the place of these two windows: the tools close themselves once their last
  // window is gone.
  run.tools->metrics_open = run.tools->runtime_open = false;
  run.tools->inspector_open = true;  // open, with a window away from the box
  run.tools->overlays[kTileDirtyRect] = true;
  for (int i = 0; i < 5; ++i) run.harness->step({});
  (void)run.harness->run();
  const welmo_core::context::Context& ctx = run.harness->runner().context();
  const std::uint32_t dot = run.harness->runner().theme().current().amber.dot;
  // The amber dot with its alpha scaled by 218/256, as in the overlay cap test. This colour in
  // value3 is how the outlines are told from other commands below.
  const std::uint32_t outline = (dot & 0xFFFFFFu) | (((dot >> 24) * 218 + 128) >> 8 << 24);
  ASSERT_FALSE(boxes.empty());
  // The box moves 40 px but is 30 px wide, so neighbouring positions never overlap: 140 to 170,
  // then 180 to 210. An outline drawn tightly around the earlier place cannot cover the later one.
  const auto& now = boxes.back();
  // Starts at the list's size, meaning no outline found yet. The check after the loop relies on
  // this, since otherwise the final loop would pass without looking at anything.
  std::size_t first_outline = ctx.display_list.size();
  bool covers_now = false;
  for (std::size_t i = 0; i < ctx.display_list.size(); ++i) {
    const DrawCmd& c = ctx.display_list[i];
    if (c.value3 != outline) continue;
    first_outline = std::min(first_outline, i);
    covers_now = covers_now || (c.bounds[0] <= now[0] && c.bounds[1] <= now[1] && c.bounds[2] >= now[2] &&
                                c.bounds[3] >= now[3]);
  }
  EXPECT_TRUE(covers_now) << "an outline around the box where this frame drew it";
  ASSERT_LT(first_outline, ctx.display_list.size());
  for (std::size_t i = first_outline; i < ctx.display_list.size(); ++i)
    EXPECT_EQ(ctx.display_list[i].value3, outline) << "overlays come after every command of the frame";
}

}  // namespace devtools_test
