// The artist viewers headless on the widget harness: the waveform's bars and
// the wireframe canvas read back from the frame's commands and meshes, the
// orbit input rules, and the layout rules of the image stage, the
// comparison cards, the size delta and the properties texts.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/preview/records.hpp"
#include "vesk-client-ui/ui/artist/viewers.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace vesk_client_ui::ui::artist {
namespace artist_viewers_test {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_testkit::WidgetHarness;

float width_of(const welmo_math::draw_cmd::DrawCmd& c) { return c.bounds[2] - c.bounds[0]; }
float height_of(const welmo_math::draw_cmd::DrawCmd& c) { return c.bounds[3] - c.bounds[1]; }

// ---- waveform ----

struct Waveform {
  WidgetHarness h;
  Response response;

  // Runs the same body twice and returns only the commands of the leaf's own node. The object
  // expression is sequenced before the argument, so response.node is read after the second frame
  // has written it.
  std::span<const welmo_math::draw_cmd::DrawCmd> draw(std::vector<float> peaks, float width = 300.0f) {
    const auto body = [&](Context& ctx) {
      welmo_testkit::in_column(ctx, width,
                               [&] { response = wav_waveform_view(ctx, h.theme(), peaks, h.engine()); });
    };
    (void)h.frame(body);  // the leaf learns its rectangle
    return h.frame(body).slice(response.node);
  }
};

TEST(ArtistWaveform, BarsFollowTheSlotWidthAndTheAmplitude) {
  Waveform w;
  std::vector<float> peaks(64, 0.5f);
  // One full peak among halves, so the later checks can compare two known heights in one frame.
  peaks[3] = 1.0f;
  const auto cmds = w.draw(peaks);
  ASSERT_EQ(w.response.rect[2], 300.0f);
  // Background, three guides, then glow, bar and cap per peak.
  ASSERT_EQ(cmds.size(), 4u + 3u * 64u);
  // The 300 wide leaf loses 24 to its sides, and the 64 peaks share the remaining 276.
  EXPECT_NEAR(width_of(cmds[1]), 276.0f, 1e-3);  // inner width W
  const float slot = 276.0f / 64.0f;
  EXPECT_NEAR(slot, 4.3125f, 1e-6);
  // Peak i owns commands 4 + 3i to 6 + 3i as glow, bar, cap, so its bar is at 5 + 3i: 5 for the
  // first peak, 8 for the second.
  const auto& bar0 = cmds[5];
  const auto& bar1 = cmds[8];
  // About 0.66 of the slot: 4.3125 * 0.66 = 2.846. The rest is the gap to the next bar.
  EXPECT_NEAR(width_of(bar0), 2.846f, 1e-3);
  EXPECT_NEAR(bar1.bounds[0] - bar0.bounds[0], slot, 1e-3);
  EXPECT_EQ(bar0.flags, 0x41u);
  // A peak of 1.0 reaches the full amplitude A = h/2 - 14 on both sides.
  const float h = w.response.rect[3];
  const float amp = std::max(h / 2 - 14.0f, 8.0f);
  // Index 14 is the bar of peak 3, the one set to 1.0. Bars grow both ways from the middle, hence
  // twice the amplitude; the 0.5 peak below gives 2 * 0.5 * amp = amp.
  EXPECT_NEAR(height_of(cmds[4 + 3 * 3 + 1]), 2 * amp, 1e-3);
  EXPECT_NEAR(height_of(bar0), amp, 1e-3);
  EXPECT_NEAR(height_of(cmds[4 + 2]), std::max(2.2f, 2.0f), 1e-3);  // the cap
}

TEST(ArtistWaveform, SilenceAndEmptyLists) {
  Waveform w;
  const auto silent = w.draw(std::vector<float>(64, 0.0f));
  ASSERT_EQ(silent.size(), 4u + 3u * 64u);
  const float amp = std::max(w.response.rect[3] / 2 - 14.0f, 8.0f);
  // A zero peak still draws a bar. The half height is 4% of the amplitude but at least 3, so the
  // bar is never under 6 high; the 4% takes over once amp passes 75.
  EXPECT_NEAR(height_of(silent[5]), 2 * std::max(0.04f * amp, 3.0f), 1e-3);

  Waveform empty;
  EXPECT_EQ(empty.draw({}).size(), 4u);  // background and guides only

  Waveform narrow;
  // A width of 8 is less than the 24 taken off for the sides, so no inner width is left and even
  // the background is dropped.
  EXPECT_TRUE(narrow.draw(std::vector<float>(64, 0.5f), 8.0f).empty());
}

// ---- wireframe ----

struct Canvas {
  WidgetHarness h;
  Response response;
  preview::MeshPreview mesh;
  // These start values are also what the reset key restores, and the reset test compares against
  // them. The canvas call changes them in place.
  float yaw = 0.6f, pitch = 0.35f, zoom = 1.0f;
  float width = 400.0f;

  // The closure keeps a pointer to this Canvas and reads its fields on every frame, so a test may
  // change the mesh, width or angles between frames, but the object must stay where it is while
  // the body is in use.
  WidgetHarness::Body body() {
    return [this](Context& ctx) {
      welmo_testkit::in_column(ctx, width, [&] {
        response = obj_viewport_canvas(ctx, h.theme(), mesh, yaw, pitch, zoom, h.engine());
      });
    };
  }
  welmo_testkit::FrameResult frame() { return h.frame(body()); }
  // Two frames: the leaf learns its rectangle in the first.
  void settle() {
    (void)frame();
    (void)frame();
  }
  // Meaningful only after a frame has filled response.rect.
  std::array<float, 2> centre() const {
    return {response.rect[0] + response.rect[2] / 2, response.rect[1] + response.rect[3] / 2};
  }
};

// Closed loop of points. Edge ends wrap by modulo, so more edges than vertices repeat the loop:
// 100 vertices with 3000 edges go round 30 times. Asking for edges needs at least one vertex,
// because the modulo divides by the vertex count.
preview::MeshPreview ring(std::size_t vertices, std::size_t edges) {
  preview::MeshPreview m;
  for (std::size_t i = 0; i < vertices; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(vertices);
    m.vertices.push_back({std::cos(a), std::sin(a) * 0.5f, std::sin(a)});
  }
  for (std::size_t e = 0; e < edges; ++e) m.edges.emplace_back(e % vertices, (e + 1) % vertices);
  return m;
}

TEST(ArtistCanvas, DragWrapsTheYawAndClampsThePitch) {
  Canvas c;
  // Starts close to a full turn so the drag must cross it: 300 to the right adds 3.6, and 9.6
  // wraps to about 3.317.
  c.yaw = 6.0f;
  c.settle();
  const auto [x, y] = c.centre();
  (void)c.h.drag(c.body(), x - 150, y, x + 150, y, 6);
  EXPECT_NEAR(c.yaw, 6.0f + 3.6f - 6.2831853f, 1e-3);
  EXPECT_NEAR(c.pitch, 0.35f, 1e-6);

  (void)c.h.drag(c.body(), x, y - 100, x, y + 150, 6);
  // Pitch stops at its limit where yaw would wrap.
  EXPECT_FLOAT_EQ(c.pitch, 1.45f);
  EXPECT_GE(c.yaw, 0.0f);
  EXPECT_LT(c.yaw, 6.2831853f);
}

TEST(ArtistCanvas, OnlyAPlainLowerCaseRResetsWhileFocused) {
  namespace keys = welmo_core::keys;
  Canvas c;
  c.settle();
  const auto [x, y] = c.centre();
  (void)c.h.click(c.body(), x, y);  // focus
  (void)c.frame();
  // Keys reach the canvas only with focus, so without this check the cases that expect no reset
  // would pass for the wrong reason.
  ASSERT_TRUE(c.response.has_focus);
  // The code is the typed character, so Caps Lock alone gives 'R' with no modifier and Ctrl+R
  // gives 'r' with one. Both the character and the empty modifiers have to match.
  const struct {
    const char* what;
    std::uint32_t code;
    keys::Modifiers mods;
    bool resets;
  } cases[] = {
      {"Shift+R", 'R', keys::Modifiers{0, 1, 0, 0}, false},
      {"Caps Lock R", 'R', keys::Modifiers{}, false},
      {"Ctrl+R", 'r', keys::Modifiers{1, 0, 0, 0}, false},
      {"r", 'r', keys::Modifiers{}, true},
  };
  for (const auto& k : cases) {
    // Moved off the start values in each round, since a reset in one case would otherwise hide the
    // result of the next.
    c.yaw = 2.0f;
    c.pitch = -1.0f;
    c.zoom = 2.5f;
    c.h.key(keys::kCharacter, k.mods, k.code);
    (void)c.frame();
    EXPECT_EQ(c.yaw == 0.6f && c.pitch == 0.35f && c.zoom == 1.0f, k.resets) << k.what;
  }
  // Arrow keys step the orbit.
  c.yaw = 1.0f;
  c.h.key(keys::kLeft);
  (void)c.frame();
  // One Left press takes 0.15 off the yaw.
  EXPECT_NEAR(c.yaw, 0.85f, 1e-5);
}

TEST(ArtistCanvas, ScrollZoomsOnlyOverTheCanvasAndSaturates) {
  Canvas c;
  c.settle();
  const auto [x, y] = c.centre();
  c.h.hover(x, y);
  (void)c.frame();
  // Far more turns than the range needs. Either limit is accepted below, so the test does not fix
  // which wheel direction zooms in.
  for (int i = 0; i < 400; ++i) {
    c.h.wheel(0, 40);
    (void)c.frame();
  }
  const float saturated = c.zoom;
  EXPECT_TRUE(saturated == 3.0f || saturated == 0.4f) << saturated;
  c.h.hover(x, c.response.rect[1] + c.response.rect[3] + 50);
  // Back between the limits 0.4 and 3.0, because a zoom stuck at a limit could ignore the wheel
  // and still look right.
  c.zoom = 1.0f;
  c.h.wheel(0, 5);
  (void)c.frame();
  EXPECT_FLOAT_EQ(c.zoom, 1.0f);
}

TEST(ArtistCanvas, WhatIsDrawnByMeshSize) {
  // The vertex limit is all or nothing: 256 vertices give 256 dots, 257 give none. The edge limit
  // instead cuts the list, so 3000 edges still draw the first 1500.
  const struct {
    const char* what;
    std::size_t vertices, edges;
    std::size_t cmds;        // background, halo and one dot per vertex up to 256
    std::size_t polylines;   // 18 grid lines, 3 axes and the drawn edges
  } cases[] = {
      {"empty mesh", 0, 0, 2, 21},
      {"256 vertices get dots", 256, 256, 2 + 256, 21 + 256},
      {"257 vertices get none", 257, 257, 2, 21 + 257},
      {"edges past 1500 are not drawn", 100, 3000, 2 + 100, 21 + 1500},
  };
  for (const auto& k : cases) {
    Canvas c;
    c.mesh = ring(k.vertices, k.edges);
    (void)c.frame();
    const auto result = c.frame();
    EXPECT_EQ(result.slice(c.response.node).size(), k.cmds) << k.what;
    // Two frames have run but the count is that of one, so the mesh list starts afresh with each
    // frame.
    EXPECT_EQ(c.h.ctx().meshes.meshes.size(), k.polylines) << k.what;
  }
  // An edge naming a vertex past the list is skipped.
  Canvas bad;
  // Valid indices are 0 to 2. The edge from 0 to 7 adds no polyline and the three good ones stay,
  // giving 24.
  bad.mesh = ring(3, 3);
  bad.mesh.edges.emplace_back(0, 7);
  (void)bad.frame();
  (void)bad.frame();
  EXPECT_EQ(bad.h.ctx().meshes.meshes.size(), 21u + 3u);
}

TEST(ArtistCanvas, ANarrowCanvasDrawsNothingButTakesInput) {
  Canvas c;
  c.width = 8.0f;
  c.mesh = ring(4, 4);
  (void)c.frame();
  const auto result = c.frame();
  EXPECT_TRUE(result.slice(c.response.node).empty());
  EXPECT_TRUE(c.h.ctx().meshes.meshes.empty());
  // The leaf keeps its rectangle although nothing is painted, so the drag still lands on it;
  // dragging down raises the pitch.
  const auto [x, y] = c.centre();
  (void)c.h.drag(c.body(), x, y, x, y + 100, 4);
  EXPECT_GT(c.pitch, 0.35f);
}

// ---- layout rules ----

TEST(ArtistLayout, StageAndCompareSizes) {
  // 1024x512 shrinks by 720/1024 to 720x360, 300x300 grows by 1.2 to a height of 360, and 100x50
  // stops at double size. 200x400 keeps its size despite being taller than 360. A zero side counts
  // as 1, so 0x0 becomes 2x2.
  const struct {
    std::uint32_t w, h;
    float stage_w, stage_h;
  } stage[] = {
      {100, 50, 200, 100}, {300, 300, 360, 360}, {1024, 512, 720, 360}, {200, 400, 200, 400}, {0, 0, 2, 2},
  };
  for (const auto& c : stage) {
    const DisplaySize s = stage_display_size(c.w, c.h);
    EXPECT_NEAR(s.width, c.stage_w, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(s.height, c.stage_h, 1e-3) << c.w << "x" << c.h;
  }
  const struct {
    std::uint32_t w, h;
    float cw, ch;
  } compare[] = {{2000, 500, 420, 105}, {300, 200, 300, 200}, {0, 720, 0.5f, 360}};
  // Fits within 420x360 and never enlarges: 2000x500 scales by 0.21 and 300x200 stays. A zero
  // width counts as 1, so 0x720 scales by 0.5 to 0.5x360.
  for (const auto& c : compare) {
    const DisplaySize s = compare_display_size(c.w, c.h);
    EXPECT_NEAR(s.width, c.cw, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(s.height, c.ch, 1e-3) << c.w << "x" << c.h;
  }
  EXPECT_NEAR(wrap_yaw(-0.1f), 6.2831853f - 0.1f, 1e-5);
  EXPECT_NEAR(wrap_yaw(9.6f), 9.6f - 6.2831853f, 1e-5);
}

TEST(ArtistLayout, DeltaBadge) {
  preview::PreviewSlot a, b;
  a.kind = b.kind = "image";
  a.size_bytes = 2048;
  b.size_bytes = 1024;
  // The delta is second minus first: 1024 - 2048 = -1024 bytes, shown as -1.0 KiB. Equal sizes
  // still give a badge, with a plus sign and another tone.
  auto d = delta_badge(a, b);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text, "Delta: -1.0 KiB");
  EXPECT_EQ(d->tone, 4);
  b.size_bytes = 2048;
  d = delta_badge(a, b);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text, "Delta: +0 B");
  EXPECT_EQ(d->tone, 1);
  b.kind.clear();  // only one slot loaded
  EXPECT_FALSE(delta_badge(a, b));
}

TEST(ArtistLayout, PropertyTexts) {
  preview::PreviewFields f;
  f.kind = "audio";
  // An extension of blanks counts as missing and gets the same placeholder as the absent
  // dimensions and geometry.
  f.extension = "   ";
  f.size_bytes = 1536;
  f.sample_rate = 44100;
  f.channels = 2;
  f.duration_secs = 3.5;
  PropertyTexts t = property_texts(f);
  EXPECT_EQ(t.audio, "44100 Hz \xC2\xB7 2 ch \xC2\xB7 3.50s");
  EXPECT_EQ(t.dimensions, "\xE2\x80\x94");
  EXPECT_EQ(t.geometry, "\xE2\x80\x94");
  EXPECT_EQ(t.extension, "\xE2\x80\x94");
  EXPECT_EQ(t.size, "1.5 KiB");
  // The audio text needs all its parts; without the duration the rate and channels are not shown
  // either.
  f.duration_secs.reset();
  EXPECT_EQ(property_texts(f).audio, "\xE2\x80\x94");

  preview::PreviewFields image;
  image.extension = "png";
  image.width = 1920;
  image.height = 1080;
  image.vertex_count = 8;  // a count without the other is not enough
  t = property_texts(image);
  EXPECT_EQ(t.dimensions, "1920 \xC3\x97 1080 px");
  EXPECT_EQ(t.geometry, "\xE2\x80\x94");
  EXPECT_EQ(t.extension, "png");
  image.triangle_count = 12000;
  EXPECT_EQ(property_texts(image).geometry, "8 verts / 12000 tris");
}

TEST(ArtistLayout, DisplayFileName) {
  EXPECT_EQ(display_file_name(std::string("/w/art/hero.png")), "hero.png");
  EXPECT_EQ(display_file_name(std::string("C:\\w\\hero.png")), "hero.png");
  // A path ending in a separator has no last part, and a name that is not valid UTF-8 is refused
  // as well. Both give no name instead of an empty or damaged one.
  EXPECT_FALSE(display_file_name(std::string("/w/art/")));
  EXPECT_FALSE(display_file_name(std::string("/w/\xFF.png")));
  EXPECT_FALSE(display_file_name(std::nullopt));
}

}  // namespace artist_viewers_test
}  // namespace vesk_client_ui::ui::artist
