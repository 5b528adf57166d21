#pragma once
// The items of the synthetic UI scenes the raster benchmarks draw, both as
// our draw commands and with cairo (the peer), and the glyph atlas they
// sample: one description, so both renderers draw the same thing.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vesk-testing/cairo_draw.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace vesk_bench::ui_scene {

// cairo draws kRect to kGlyph; shadows and images are ours only.
enum Kind { kRect, kLinear, kRadial, kGlyph, kShadow, kImage };

// A box of the scene; glyphs sample the atlas at (u, v), w x h texels.
struct Item {
  Kind kind;
  float x, y, w, h, r;
  std::uint32_t colour, colour2;
  float u, v;
};

// Round dots on a 12 x 14 grid, antialiased, as coverage bytes.
inline std::vector<std::uint8_t> glyph_atlas(int width, int height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int dx = x % 12 - 6, dy = y % 14 - 7;
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(std::clamp(255 - std::abs(dx * dx + dy * dy - 20) * 14, 0, 255));
    }
  }
  return out;
}

// The UI frame of the whole-frame benchmarks, for a width x height target
// and glyphs from an atlas_w x atlas_h atlas: panels first, then their
// content: shadows under cards, cards, buttons, gradient bars, images and
// lines of glyphs.
inline std::vector<Item> ui_frame_items(int width, int height, int atlas_w, int atlas_h) {
  std::vector<Item> items;
  std::uint64_t s = 2026;
  const auto next = [&](int n) { return static_cast<float>(vesk_testing::splitmix64(s) % static_cast<std::uint64_t>(n)); };
  const auto colour = [&] { return 0xFF000000u | static_cast<std::uint32_t>(vesk_testing::splitmix64(s) & 0xFFFFFF); };
  const auto box = [&](Kind k, int max_w, int max_h) {
    Item it{};
    it.kind = k;
    it.x = next(width - 40) + 0.5f;
    it.y = next(height - 30) + 0.25f;
    it.w = 20 + next(max_w);
    it.h = 16 + next(max_h);
    it.r = 2 + next(10);
    it.colour = colour();
    it.colour2 = colour();
    items.push_back(it);
  };
  for (int i = 0; i < 20; ++i) box(kShadow, 300, 160);
  for (int i = 0; i < 700; ++i) box(kRect, 220, 90);
  for (int i = 0; i < 220; ++i) box(kLinear, 200, 40);
  for (int i = 0; i < 60; ++i) box(kRadial, 80, 80);
  for (int i = 0; i < 10; ++i) box(kImage, 180, 120);
  for (int i = 0; i < 6000; ++i) {
    Item it{};
    it.kind = kGlyph;
    it.x = next(width - 12);
    it.y = next(height - 16);
    it.w = 9;
    it.h = 13;
    it.u = next(atlas_w - 10);
    it.v = next(atlas_h - 14);
    it.colour = colour();
    items.push_back(it);
  }
  return items;
}

// The 256 x 256 RGBA colour atlas the images of the UI frame show.
inline std::vector<std::uint8_t> image_atlas() {
  std::vector<std::uint8_t> out(256 * 256 * 4);
  for (std::size_t i = 0; i < 256 * 256; ++i) {
    out[i * 4 + 0] = static_cast<std::uint8_t>(i);
    out[i * 4 + 1] = static_cast<std::uint8_t>(i >> 8);
    out[i * 4 + 2] = static_cast<std::uint8_t>(255 - (i & 255));
    out[i * 4 + 3] = 255;
  }
  return out;
}

// The draw command of one item, unclipped; glyphs address an atlas of
// atlas_w x atlas_h texels.
inline welmo_math::draw_cmd::DrawCmd command(const Item& it, int atlas_w, int atlas_h) {
  using welmo_math::draw_cmd::ShadeMode;
  welmo_math::draw_cmd::DrawCmd c{};
  c.bounds[0] = it.x;
  c.bounds[1] = it.y;
  c.bounds[2] = it.x + it.w;
  c.bounds[3] = it.y + it.h;
  c.clip[0] = c.clip[1] = -1e9f;
  c.clip[2] = c.clip[3] = 1e9f;
  c.colour = it.colour;
  c.colour2 = it.colour2;
  c.extra[3] = 1;
  for (float& r : c.shape) r = it.r;
  switch (it.kind) {
    case kRect: c.flags = ShadeMode::kRoundRect; break;
    case kLinear: c.flags = ShadeMode::kLinearGradient; break;
    case kRadial: c.flags = ShadeMode::kRadialGradient; break;
    case kGlyph:
      c.flags = ShadeMode::kGlyphMask;
      c.extra[0] = it.u / static_cast<float>(atlas_w);
      c.extra[1] = it.v / static_cast<float>(atlas_h);
      c.extra[2] = (it.u + it.w) / static_cast<float>(atlas_w);
      c.extra[3] = (it.v + it.h) / static_cast<float>(atlas_h);
      break;
    case kShadow: {
      const float g = 15;  // ceil(2.5 sigma) for sigma 6
      c.flags = ShadeMode::kShadow;
      c.colour = 0x80000000u;
      c.extra[0] = it.w / 2;
      c.extra[1] = it.h / 2;
      c.extra[2] = 6;
      c.extra[3] = 1;
      c.bounds[0] -= g;
      c.bounds[1] -= g;
      c.bounds[2] += g;
      c.bounds[3] += g;
      break;
    }
    case kImage:
      c.flags = ShadeMode::kImage;
      c.colour = 0xFFFFFFFFu;
      c.extra[0] = 0;
      c.extra[1] = 0;
      c.extra[2] = 1;
      c.extra[3] = 1;
      break;
  }
  return c;
}

// Clears to 0x202020 and draws the items cairo can (kRect to kGlyph, the
// rest skipped), glyphs through `mask`.
inline void cairo_draw_items(cairo_t* cr, cairo_surface_t* mask, const std::vector<Item>& items) {
  namespace draw = vesk_testing::cairo_draw;
  cairo_set_source_rgb(cr, 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0);
  cairo_paint(cr);
  for (const Item& it : items) {
    if (it.kind > kGlyph) continue;
    if (it.kind == kGlyph) {
      cairo_save(cr);
      cairo_rectangle(cr, it.x, it.y, it.w, it.h);
      cairo_clip(cr);
      draw::set_rgb(cr, it.colour);
      cairo_mask_surface(cr, mask, it.x - it.u, it.y - it.v);
      cairo_restore(cr);
      continue;
    }
    const double x0 = it.x, y0 = it.y, x1 = it.x + it.w, y1 = it.y + it.h;
    draw::rounded_rect(cr, x0, y0, x1, y1, it.r);
    if (it.kind == kRect) {
      draw::set_rgb(cr, it.colour);
      cairo_fill(cr);
      continue;
    }
    cairo_pattern_t* p = it.kind == kLinear ? cairo_pattern_create_linear(x0, 0, x1, 0)
                                            : cairo_pattern_create_radial((x0 + x1) / 2, (y0 + y1) / 2, 0,
                                                                          (x0 + x1) / 2, (y0 + y1) / 2, it.w / 2);
    draw::add_rgb_stop(p, 0, it.colour);
    draw::add_rgb_stop(p, 1, it.colour2);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  }
}

// The cairo side of a benchmark: the items drawn into a width x height
// ARGB32 surface once per iteration, glyphs from `atlas` (atlas_w x atlas_h
// coverage bytes).
inline void run_cairo(benchmark::State& state, const std::vector<Item>& items, int width, int height,
                      const std::vector<std::uint8_t>& atlas, int atlas_w, int atlas_h) {
  const vesk_testing::cairo_draw::A8Surface mask(atlas.data(), atlas_w, atlas_h);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    cairo_draw_items(cr, mask.get(), items);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace vesk_bench::ui_scene
