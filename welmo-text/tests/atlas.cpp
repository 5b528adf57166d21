#include "welmo-text/atlas.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vesk-testing/splitmix.hpp"

namespace atlas_test {

using namespace welmo_text::atlas;

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

std::uint8_t mask_at(const GlyphAtlas& a, std::uint32_t x, std::uint32_t y) {
  return a.mask().pixels[std::size_t{y} * kPlaneSide + x];
}

Point texel_of(const UvRect& uv) {
  return {static_cast<std::uint32_t>(uv.u_min * kPlaneSide), static_cast<std::uint32_t>(uv.v_min * kPlaneSide)};
}

TEST(GlyphAtlas, FirstPlacementAllocatesZeroFilledAndLandsInsideTheBorder) {
  GlyphAtlas a = GlyphAtlas::make();
  EXPECT_TRUE(a.mask().pixels.empty());
  const auto uv = a.insert_mask(7, 3, 2, filled(6, 200));
  ASSERT_TRUE(uv);
  EXPECT_EQ(*uv, uv_of(1, 1, 3, 2, kPlaneSide));
  EXPECT_EQ(a.mask().pixels.size(), std::size_t{kPlaneSide} * kPlaneSide);
  EXPECT_EQ(mask_at(a, 1, 1), 200);
  EXPECT_EQ(mask_at(a, 3, 2), 200);
  EXPECT_EQ(mask_at(a, 0, 0), 0);
  EXPECT_EQ(mask_at(a, 4, 1), 0);
  EXPECT_EQ(a.mask().used_texels, 6u);
  ASSERT_EQ(a.mask().dirty.rects().size(), 1u);
  EXPECT_EQ(a.mask().dirty.rects()[0], (DirtyRect{1, 1, 4, 3}));
  EXPECT_TRUE(a.colour().pixels.empty());
}

// Refusals leave every plane exactly as it was: no allocation, no eviction,
// no epoch change.
TEST(GlyphAtlas, RefusedInsertionsChangeNothing) {
  GlyphAtlas a = GlyphAtlas::make();
  ASSERT_TRUE(a.insert_mask(1, 2045, 4, filled(2045 * 4, 1)));  // the widest that fits
  ASSERT_TRUE(a.insert_color(1, 4, 4, filled(64, 1)));
  const std::uint64_t mask_used = a.mask().used_texels;
  const std::uint64_t colour_used = a.colour().used_texels;

  struct Case {
    const char* what;
    int plane;  // 0 mask, 1 subpixel, 2 colour, 3 place_color
    std::uint32_t w, h;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"mask 2046 wide", 0, 2046, 1, 2046},        {"mask 2046 high", 0, 1, 2046, 2046},
      {"mask 2047 wide", 0, 2047, 1, 2047},        {"mask zero width", 0, 0, 5, 0},
      {"mask zero height", 0, 5, 0, 0},            {"mask short slice", 0, 4, 4, 15},
      {"subpixel 2046 wide", 1, 2046, 1, 2046 * 3}, {"subpixel short slice", 1, 2, 2, 11},
      {"subpixel zero", 1, 0, 2, 0},               {"colour 2046 high", 2, 1, 2046, 2046 * 4},
      {"colour short slice", 2, 2, 2, 15},         {"colour zero", 2, 2, 0, 0},
      {"place short slice", 3, 2, 2, 15},          {"place zero", 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = filled(c.bytes, 9);
    bool placed = false;
    switch (c.plane) {
      case 0: placed = a.insert_mask(50, c.w, c.h, bytes).has_value(); break;
      case 1: placed = a.insert_subpixel(50, c.w, c.h, bytes).has_value(); break;
      case 2: placed = a.insert_color(50, c.w, c.h, bytes).has_value(); break;
      default: placed = a.place_color(50, c.w, c.h, bytes).has_value(); break;
    }
    EXPECT_FALSE(placed);
    EXPECT_EQ(a.glyph_epoch(), 1u);
    EXPECT_EQ(a.colour_epoch(), 1u);
    EXPECT_EQ(a.evictions(), 0u);
    EXPECT_EQ(a.repacks(), 0u);
    EXPECT_EQ(a.mask().entries.size(), 1u);
    EXPECT_EQ(a.colour().entries.size(), 1u);
    EXPECT_EQ(a.mask().used_texels, mask_used);
    EXPECT_EQ(a.colour().used_texels, colour_used);
    EXPECT_TRUE(a.mask().freed_keys.empty());
  }
  // A refusal before any insertion does not allocate the plane.
  GlyphAtlas fresh = GlyphAtlas::make();
  EXPECT_FALSE(fresh.insert_mask(1, 2, 2, filled(3, 1)));
  EXPECT_FALSE(fresh.insert_subpixel(1, 2046, 2, filled(2046 * 6, 1)));
  EXPECT_TRUE(fresh.mask().pixels.empty());
  EXPECT_TRUE(fresh.colour().pixels.empty());
}

TEST(GlyphAtlas, SubpixelTexelsGainTheirRoundedMeanAsFourthByte) {
  GlyphAtlas a = GlyphAtlas::make();
  const std::vector<std::uint8_t> rgb = {10, 20, 31, 255, 255, 254};
  const auto uv = a.insert_subpixel(3, 2, 1, rgb);
  ASSERT_TRUE(uv);
  const Point at = texel_of(*uv);
  const std::uint8_t* t = a.colour().pixels.data() + (std::size_t{at.y} * kPlaneSide + at.x) * 4;
  EXPECT_EQ(std::vector<std::uint8_t>(t, t + 8), (std::vector<std::uint8_t>{10, 20, 31, 20, 255, 255, 254, 255}));
}

TEST(DirtyRectList, MergesWithinFourTexelsAndLeastGrowthBeyondSixteen) {
  struct Case {
    std::int32_t gap;
    std::size_t count;
  };
  for (const Case c : {Case{0, 1}, Case{4, 1}, Case{5, 2}}) {
    SCOPED_TRACE(c.gap);
    DirtyRectList d;
    d.add({0, 0, 10, 10});
    d.add({10 + c.gap, 2, 20 + c.gap, 8});
    EXPECT_EQ(d.rects().size(), c.count);
  }
  DirtyRectList d;
  d.add({5, 5, 5, 9});  // empty
  EXPECT_TRUE(d.empty());
  // Sixteen far-apart rectangles on a grid of 100-texel steps; the one at
  // (300, 300) is closest to the 17th.
  for (std::int32_t i = 0; i < 16; ++i) d.add({(i % 4) * 100, (i / 4) * 100, (i % 4) * 100 + 10, (i / 4) * 100 + 10});
  ASSERT_EQ(d.rects().size(), 16u);
  d.add({320, 320, 330, 330});
  ASSERT_EQ(d.rects().size(), 16u);
  int merged = 0;
  for (const DirtyRect& r : d.rects()) {
    if (r == DirtyRect{300, 300, 330, 330}) ++merged;
  }
  EXPECT_EQ(merged, 1);
  // A merge that makes the result near another one keeps merging.
  DirtyRectList chain;
  chain.add({0, 0, 10, 10});
  chain.add({30, 0, 40, 10});
  chain.add({12, 0, 28, 10});
  ASSERT_EQ(chain.rects().size(), 1u);
  EXPECT_EQ(chain.rects()[0], (DirtyRect{0, 0, 40, 10}));
}

TEST(GlyphAtlas, TouchMovesOnlyKnownKeysAndKeepsTheNewestInPlace) {
  GlyphAtlas a = GlyphAtlas::make();
  for (std::uint64_t k = 1; k <= 3; ++k) ASSERT_TRUE(a.insert_mask(k, 2, 2, filled(4, 1)));
  const auto order = [&] {
    std::vector<std::uint64_t> keys;
    for (std::uint32_t i = a.mask().oldest; i != kNoIndex; i = a.mask().entries[i].next) keys.push_back(a.mask().entries[i].key);
    return keys;
  };
  a.touch(PlaneKind::Mask, 99, 500);
  a.touch(PlaneKind::Colour, 1, 500);  // a mask key asked for in the other plane
  EXPECT_EQ(order(), (std::vector<std::uint64_t>{1, 2, 3}));
  for (const AtlasEntry& e : a.mask().entries) EXPECT_LT(e.stamp, 500u);
  a.touch(PlaneKind::Mask, 3, 600);
  EXPECT_EQ(order(), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(a.mask().entries[*a.mask().key_index.find(3)].stamp, 600u);
  a.touch(PlaneKind::Mask, 1, 700);
  EXPECT_EQ(order(), (std::vector<std::uint64_t>{2, 3, 1}));
}

TEST(GlyphAtlas, EvictionGivesBackTheOldestAndListsItsKey) {
  GlyphAtlas a = GlyphAtlas::make();
  // 2044-high glyphs two columns apart fill the whole width.
  std::uint64_t key = 1;
  while (a.insert_mask(key, 1, 2044, filled(2044, 5)) && a.mask().entries.size() < 1023) ++key;
  ASSERT_EQ(a.mask().entries.size(), 1023u);
  a.dirty(PlaneKind::Mask).clear();
  a.touch(PlaneKind::Mask, 1, 1000);  // the first is now the newest: key 2 goes first
  const auto uv = a.insert_mask(5000, 1, 100, filled(100, 7));
  ASSERT_TRUE(uv);
  EXPECT_EQ(a.evictions(), 1u);
  EXPECT_EQ(a.mask().freed_keys, std::vector<std::uint64_t>{2});
  EXPECT_EQ(texel_of(*uv), (Point{3, 1}));
  EXPECT_EQ(mask_at(a, 3, 1), 7);
  EXPECT_EQ(mask_at(a, 3, 101), 0);  // the evicted glyph's texels were cleared
  EXPECT_EQ(a.mask().key_index.find(2), nullptr);
  EXPECT_EQ(a.glyph_epoch(), 1u);
}

// Glyphs 2044 high alternate with 1 x 1 glyphs across the width, so no place
// is 3 wide. Evicting the 64 oldest frees only 1-wide rectangles; the repack
// puts the tall glyphs side by side and makes room.
TEST(GlyphAtlas, SixtyFourEvictionsWithoutAFitRepack) {
  GlyphAtlas a = GlyphAtlas::make();
  std::uint64_t key = 1;
  for (int i = 0; i < 1023; ++i) {
    const bool tall = i % 2 == 0;
    ASSERT_TRUE(a.insert_mask(key++, 1, tall ? 2044 : 1, filled(tall ? 2044 : 1, static_cast<std::uint8_t>(i % 250 + 1))));
  }
  const std::uint64_t probe = key - 1;  // newest: survives and moves
  const std::uint8_t probe_value = static_cast<std::uint8_t>(1022 % 250 + 1);
  const auto uv = a.insert_mask(key, 3, 3, filled(9, 255));
  ASSERT_TRUE(uv);
  EXPECT_EQ(a.evictions(), 64u);
  EXPECT_EQ(a.repacks(), 1u);
  EXPECT_EQ(a.glyph_epoch(), 1u);
  EXPECT_EQ(a.mask().freed_keys.size(), 64u);
  EXPECT_EQ(a.mask().entries.size(), 1023u - 64u + 1u);
  ASSERT_EQ(a.mask().dirty.rects().size(), 1u);
  EXPECT_EQ(a.mask().dirty.rects()[0], (DirtyRect{0, 0, 2048, 2048}));
  // Every moved key is reported with its new place, and its texels came along.
  bool probe_moved = false;
  for (const AtlasMove& m : a.mask().moved) {
    const std::uint32_t* index = a.mask().key_index.find(m.key);
    ASSERT_NE(index, nullptr);
    const AtlasEntry& e = a.mask().entries[*index];
    EXPECT_EQ(m.uv, uv_of(e.x, e.y, e.w, e.h, kPlaneSide));
    if (m.key == probe) {
      probe_moved = true;
      EXPECT_EQ(mask_at(a, e.x, e.y), probe_value);
    }
  }
  EXPECT_TRUE(probe_moved);
  EXPECT_EQ(mask_at(a, texel_of(*uv).x, texel_of(*uv).y), 255);
}

// A pinwheel of five glyphs fills the plane below a row of 1 x 1 glyphs;
// ordered by height, the skyline cannot pack the pinwheel again, so the
// plane is reset.
TEST(GlyphAtlas, FailedRepackResetsTheMaskPlane) {
  GlyphAtlas a = GlyphAtlas::make();
  std::uint64_t key = 1;
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(a.insert_mask(key++, 1, 1, filled(1, 1)));
  struct Piece {
    std::uint32_t w, h;
    Point at;
  };
  const Piece pinwheel[] = {{1199, 843, {1, 3}},
                            {845, 1199, {1201, 3}},
                            {845, 1199, {1, 847}},
                            {353, 355, {847, 847}},
                            {1199, 843, {847, 1203}}};
  for (const Piece& p : pinwheel) {
    const auto uv = a.insert_mask(key++, p.w, p.h, filled(std::size_t{p.w} * p.h, 3));
    ASSERT_TRUE(uv);
    ASSERT_EQ(texel_of(*uv), p.at);
  }
  ASSERT_EQ(a.evictions(), 0u);
  ASSERT_EQ(a.repacks(), 0u);
  const auto uv = a.insert_mask(key, 500, 500, filled(250000, 9));
  ASSERT_TRUE(uv);
  EXPECT_EQ(a.evictions(), 64u);
  EXPECT_EQ(a.repacks(), 0u);
  EXPECT_EQ(a.glyph_epoch(), 2u);
  EXPECT_EQ(a.colour_epoch(), 1u);
  EXPECT_TRUE(a.mask().freed_keys.empty());
  EXPECT_TRUE(a.mask().moved.empty());
  ASSERT_EQ(a.mask().entries.size(), 1u);
  EXPECT_EQ(texel_of(*uv), (Point{1, 1}));
  EXPECT_EQ(a.mask().used_texels, 250000u);
  EXPECT_EQ(mask_at(a, 847, 847), 0);  // the old texels were cleared
}

TEST(GlyphAtlas, ColourResetRaisesBothEpochsAndDropsAnonymousPlacements) {
  GlyphAtlas a = GlyphAtlas::make();
  // An image placement (key 0) and a colour glyph fill most of the plane.
  ASSERT_TRUE(a.place_color(0, 2045, 1500, filled(std::size_t{2045} * 1500 * 4, 1)));
  ASSERT_TRUE(a.insert_color(1, 2045, 400, filled(std::size_t{2045} * 400 * 4, 2)));
  // Evicting both oldest entries frees enough: no reset.
  ASSERT_TRUE(a.insert_color(2, 2045, 1000, filled(std::size_t{2045} * 1000 * 4, 3)));
  EXPECT_EQ(a.colour_epoch(), 1u);
  EXPECT_EQ(a.mask().pixels.size(), 0u);
  // A subpixel glyph that fits after no eviction of at most 32 entries:
  // fill with 40 thin anonymous strips first.
  GlyphAtlas b = GlyphAtlas::make();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(b.place_color(0, 2045, 50, filled(std::size_t{2045} * 50 * 4, 1)));
  ASSERT_FALSE(b.place_color(0, 2045, 100, filled(std::size_t{2045} * 100 * 4, 1)));
  const auto uv = b.insert_subpixel(9, 2045, 1900, filled(std::size_t{2045} * 1900 * 3, 4));
  ASSERT_TRUE(uv);
  EXPECT_EQ(b.glyph_epoch(), 2u);
  EXPECT_EQ(b.colour_epoch(), 2u);
  EXPECT_EQ(b.colour().entries.size(), 1u);
  ASSERT_EQ(b.colour().dirty.rects().size(), 1u);
  EXPECT_EQ(b.colour().dirty.rects()[0], (DirtyRect{0, 0, 2048, 2048}));
  // place_color never evicts or resets.
  EXPECT_FALSE(b.place_color(0, 2045, 500, filled(std::size_t{2045} * 500 * 4, 1)));
  EXPECT_EQ(b.colour_epoch(), 2u);
}

TEST(GlyphAtlas, MarkAllDirtyCoversOnlyAllocatedPlanes) {
  GlyphAtlas a = GlyphAtlas::make();
  a.mark_all_dirty();
  EXPECT_TRUE(a.mask().dirty.empty());
  ASSERT_TRUE(a.insert_mask(1, 2, 2, filled(4, 1)));
  a.dirty(PlaneKind::Mask).clear();
  a.mark_all_dirty();
  ASSERT_EQ(a.mask().dirty.rects().size(), 1u);
  EXPECT_EQ(a.mask().dirty.rects()[0], (DirtyRect{0, 0, 2048, 2048}));
  EXPECT_TRUE(a.colour().dirty.empty());
}

TEST(FreeRectList, BestFitSplitsAndCoalescingJoinsNeighbours) {
  FreeRectList f;
  f.add({1, 1, 10, 10});
  f.add({20, 1, 5, 5});
  const auto at = f.take_best_fit(4, 4, 1);  // the 5 x 5 fits tighter
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, (Point{20, 1}));
  EXPECT_EQ(f.rects().size(), 1u);  // no piece of 5 x 5 is 2 on a side
  const auto big = f.take_best_fit(3, 7, 1);
  ASSERT_TRUE(big);
  // right 6 > below 2: the tall strip on the right, then the short one below.
  EXPECT_EQ(f.rects().size(), 2u);
  EXPECT_EQ(f.rects()[0], (Rect{5, 1, 6, 10}));
  EXPECT_EQ(f.rects()[1], (Rect{1, 9, 3, 2}));

  FreeRectList g;
  g.add({11, 1, 9, 10});
  g.add({1, 1, 9, 10});    // one texel of padding between the two
  g.add({1, 11, 19, 10});  // the row below, as wide as both together
  g.coalesce();
  ASSERT_EQ(g.rects().size(), 1u);
  EXPECT_EQ(g.rects()[0], (Rect{1, 1, 19, 20}));
}

// Random glyph sizes with random touches, one in eight into the colour plane
// (colour glyphs, subpixel glyphs and image placements): live placements
// never share a texel, the key index always names its entry, and every
// rectangle handed out lies inside the plane's border.
void check_plane(const AtlasPlane& plane, std::vector<std::uint8_t>& owner) {
  owner.assign(std::size_t{kPlaneSide} * kPlaneSide, 0);
  std::uint64_t used = 0;
  for (std::uint32_t i = 0; i < plane.entries.size(); ++i) {
    const AtlasEntry& e = plane.entries[i];
    used += std::uint64_t{e.w} * e.h;
    if (e.key != 0) {
      ASSERT_NE(plane.key_index.find(e.key), nullptr);
      ASSERT_EQ(*plane.key_index.find(e.key), i);
    }
    ASSERT_GE(e.x, 1u);
    ASSERT_GE(e.y, 1u);
    ASSERT_LE(e.x + e.w, 2047u);
    ASSERT_LE(e.y + e.h, 2047u);
    for (std::uint32_t y = e.y; y < e.y + e.h; ++y) {
      for (std::uint32_t x = e.x; x < e.x + e.w; ++x) {
        ASSERT_EQ(owner[std::size_t{y} * kPlaneSide + x]++, 0) << "overlap at " << x << "," << y;
      }
    }
  }
  ASSERT_EQ(used, plane.used_texels);
}

bool inside(const UvRect& uv) {
  return uv.u_min >= 1.0f / kPlaneSide && uv.v_min >= 1.0f / kPlaneSide && uv.u_max <= 2047.0f / kPlaneSide &&
         uv.v_max <= 2047.0f / kPlaneSide && uv.u_min < uv.u_max && uv.v_min < uv.v_max;
}

TEST(GlyphAtlasProperty, RandomInsertsNeverOverlap) {
  GlyphAtlas a = GlyphAtlas::make();
  std::uint64_t state = 0x5eed;
  std::vector<std::uint8_t> bytes(200 * 200 * 4, 1);
  std::vector<std::uint8_t> owner;
  for (std::uint64_t key = 1; key <= 100000; ++key) {
    const auto w = static_cast<std::uint32_t>(vesk_testing::splitmix64(state) % 200 + 1);
    const auto h = static_cast<std::uint32_t>(vesk_testing::splitmix64(state) % 200 + 1);
    const std::uint64_t r = vesk_testing::splitmix64(state);
    const PlaneKind plane = r % 8 == 0 ? PlaneKind::Colour : PlaneKind::Mask;
    if (plane == PlaneKind::Mask) {
      const auto uv = a.insert_mask(key, w, h, bytes);
      ASSERT_TRUE(uv && inside(*uv)) << key;
    } else if (r / 8 % 3 == 0) {
      const auto uv = a.insert_color(key, w, h, bytes);
      ASSERT_TRUE(uv && inside(*uv)) << key;
    } else if (r / 8 % 3 == 1) {
      const auto uv = a.insert_subpixel(key, w, h, bytes);
      ASSERT_TRUE(uv && inside(*uv)) << key;
    } else if (const auto placed = a.place_color(0, w, h, bytes)) {
      ASSERT_TRUE(inside(placed->uv)) << key;
    }
    for (const AtlasMove& m : a.mask().moved) ASSERT_TRUE(inside(m.uv));
    ASSERT_TRUE(a.colour().moved.empty());
    for (const PlaneKind k : {PlaneKind::Mask, PlaneKind::Colour}) {
      a.freed_keys(k).clear();
      a.moved(k).clear();
    }
    if (r % 3 == 0 && key > 10) a.touch(r % 2 == 0 ? PlaneKind::Mask : PlaneKind::Colour, key - r / 3 % 10, key);
    if (key % 5000 != 0) continue;
    check_plane(a.mask(), owner);
    check_plane(a.colour(), owner);
  }
  EXPECT_GT(a.evictions(), 0u);
  EXPECT_GT(a.repacks(), 0u);
}

}  // namespace atlas_test
