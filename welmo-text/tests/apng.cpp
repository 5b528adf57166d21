// Animated PNG frames: delays, the default image inside and outside the
// animation, canvas bounds, CRC checks, blending and disposal.
#include "welmo-text/apng.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "vesk-testing/png_writer.hpp"

namespace png_writer = vesk_testing::png_writer;

namespace apng_test {

using png_writer::Buffer;
using png_writer::chunk;

// Builds small animated PNGs in memory and checks the frames that decode_apng_frames returns for
// them. The helpers each produce one finished chunk or its compressed pixel data, and a test
// strings them together in file order, since that order decides what a frame control chunk applies
// to. `px` then reads single pixels back from a decoded frame for comparison with the colour
// constants. Numbers inside the chunks are big-endian.
void put16(Buffer& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Declares one frame and endless play. Tests that expect 2 or 20 frames use the same chunk, so
// they depend on the decoder not stopping at the declared count.
Buffer actl() {
  Buffer d;
  png_writer::put_be32(d, 1);
  png_writer::put_be32(d, 0);
  return chunk("acTL", d);
}

// The defaults describe a frame at the origin shown for 1/10 second, left in place afterwards and
// copied over the canvas without blending.
struct Fc {
  std::uint32_t w, h, x = 0, y = 0;
  std::uint32_t num = 1, den = 10;
  std::uint8_t dispose = 0, blend = 0;
};

// The sequence number is 0 in each of these chunks and 1 in each `fdat`, so the tests depend on
// the decoder accepting repeated numbers.
Buffer fctl(const Fc& f) {
  Buffer d;
  png_writer::put_be32(d, 0);
  png_writer::put_be32(d, f.w);
  png_writer::put_be32(d, f.h);
  png_writer::put_be32(d, f.x);
  png_writer::put_be32(d, f.y);
  put16(d, f.num);
  put16(d, f.den);
  d.push_back(f.dispose);
  d.push_back(f.blend);
  return chunk("fcTL", d);
}

// RGBA pixels, every one `rgba`, as a zlib stream.
Buffer pixels(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
  Buffer rows;
  for (std::uint32_t i = 0; i < w * h; ++i) rows.insert(rows.end(), rgba.begin(), rgba.end());
  // Four bytes per pixel match the 8-bit RGBA header that the tests declare with `ihdr(w, h, 8,
  // 6)`.
  return png_writer::zlib(png_writer::unfiltered_scanlines(rows, std::size_t{w} * 4));
}

Buffer idat(const Buffer& z) { return chunk("IDAT", z); }
// Same compressed data as in IDAT, but behind a four-byte sequence number.
Buffer fdat(const Buffer& z) {
  Buffer d;
  png_writer::put_be32(d, 1);
  d.insert(d.end(), z.begin(), z.end());
  return chunk("fdAT", d);
}

// Coordinates are those of the canvas, because a decoded frame covers all of it even when its own
// rectangle is 1 x 1.
std::vector<std::uint8_t> px(const welmo_text::image::AnimationFrame& f, std::uint32_t x, std::uint32_t y) {
  const auto* p = f.pixels.data() + (std::size_t{y} * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

const std::vector<std::uint8_t> kRed = {255, 0, 0, 255};
const std::vector<std::uint8_t> kBlue = {0, 0, 255, 255};
const std::vector<std::uint8_t> kClear = {0, 0, 0, 0};

TEST(ApngDecode, Delays) {
  struct Case {
    std::uint32_t num, den, ms;
  };
  // A denominator of 0 counts as 100, so 3/0 is 30 ms, and a zero delay is raised to 10 ms. 1/30
  // second is 33.3 ms and compares as 33.
  for (const Case c : {Case{1, 100, 10}, Case{0, 0, 10}, Case{3, 0, 30}, Case{1, 30, 33}, Case{50, 1000, 50},
                       Case{7, 2, 3500}}) {
    const Buffer bytes = png_writer::png({png_writer::ihdr(2, 2, 8, 6), actl(),
                                          fctl({.w = 2, .h = 2, .num = c.num, .den = c.den}),
                                          idat(pixels(2, 2, kRed)), png_writer::iend()});
    const auto frames = welmo_text::image::decode_apng_frames(bytes);
    ASSERT_TRUE(frames) << c.num << "/" << c.den;
    ASSERT_EQ(frames->size(), 1u);
    // Both parts are needed: 7/2 is 3 seconds plus 500,000,000 nanoseconds, together 3500 ms.
    EXPECT_EQ(frames->front().delay_seconds * 1000 + frames->front().delay_nanoseconds / 1'000'000, c.ms)
        << c.num << "/" << c.den;
  }
}

TEST(ApngDecode, DefaultImageInsideAndOutside) {
  // Inside: an fcTL before IDAT makes the default image the first frame.
  const Buffer inside = png_writer::png(
      {png_writer::ihdr(3, 2, 8, 6), actl(), fctl({.w = 3, .h = 2, .dispose = 1}), idat(pixels(3, 2, kRed)),
       fctl({.w = 1, .h = 1, .x = 2, .y = 1}), fdat(pixels(1, 1, kBlue)), png_writer::iend()});
  const auto a = welmo_text::image::decode_apng_frames(inside);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ(px((*a)[0], 0, 0), kRed);
  // Disposal 1 cleared the first frame's rectangle.
  EXPECT_EQ(px((*a)[1], 0, 0), kClear);
  EXPECT_EQ(px((*a)[1], 2, 1), kBlue);

  // Outside: the default image comes before any fcTL and is not shown.
  const Buffer outside = png_writer::png({png_writer::ihdr(3, 2, 8, 6), actl(), idat(pixels(3, 2, kRed)),
                                          fctl({.w = 1, .h = 1, .x = 2, .y = 1, .dispose = 2}),
                                          fdat(pixels(1, 1, kBlue)), fctl({.w = 1, .h = 1}),
                                          fdat(pixels(1, 1, kRed)), png_writer::iend()});
  const auto b = welmo_text::image::decode_apng_frames(outside);
  ASSERT_TRUE(b);
  // Three images are stored but two frames come back, as the red default image has no frame
  // control before it.
  ASSERT_EQ(b->size(), 2u);
  // The canvas starts out transparent; the unshown default image must not leak into it.
  EXPECT_EQ(px((*b)[0], 0, 0), kClear);
  EXPECT_EQ(px((*b)[0], 2, 1), kBlue);
  // Disposal 2 put the canvas back before the second frame.
  EXPECT_EQ(px((*b)[1], 2, 1), kClear);
  EXPECT_EQ(px((*b)[1], 0, 0), kRed);
}

// Blending over a fully transparent canvas must return the source colour unscaled, 200 and not
// about 100 at alpha 128. The second frame is fully transparent and must leave that pixel as it
// is.
TEST(ApngDecode, BlendOverKeepsColourOnTransparentCanvas) {
  const Buffer bytes = png_writer::png({png_writer::ihdr(1, 1, 8, 6), actl(), idat(pixels(1, 1, kRed)),
                                        fctl({.w = 1, .h = 1, .blend = 1}),
                                        fdat(pixels(1, 1, {200, 100, 50, 128})),
                                        fctl({.w = 1, .h = 1, .blend = 1}),
                                        fdat(pixels(1, 1, {0, 0, 0, 0})), png_writer::iend()});
  const auto frames = welmo_text::image::decode_apng_frames(bytes);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ(px((*frames)[0], 0, 0), (std::vector<std::uint8_t>{200, 100, 50, 128}));
  EXPECT_EQ(px((*frames)[1], 0, 0), (std::vector<std::uint8_t>{200, 100, 50, 128}));
}

TEST(ApngDecode, FaultsGiveNothing) {
  // `extra` sits between acTL and fcTL; `x` shifts the 2-wide frame, so 1 makes it reach column 3
  // of a 2-wide canvas.
  const auto base = [](const Buffer& extra, std::uint32_t x) {
    return png_writer::png({png_writer::ihdr(2, 2, 8, 6), actl(), extra, fctl({.w = 2, .h = 2, .x = x}),
                            idat(pixels(2, 2, kRed)), png_writer::iend()});
  };
  // The control case: an unknown chunk with a correct CRC is accepted, so the failures below come
  // from the fault each one adds.
  ASSERT_TRUE(welmo_text::image::decode_apng_frames(base(chunk("teXt", Buffer{1, 2}), 0)));
  // One pixel past the canvas.
  EXPECT_FALSE(welmo_text::image::decode_apng_frames(base(chunk("teXt", Buffer{1, 2}), 1)));
  // A CRC error in an unknown chunk, and in IDAT.
  Buffer bad_unknown = base(chunk("teXt", Buffer{1, 2}), 0);
  // Skips the signature (8), IHDR (25), acTL (20) and the length, type and two data bytes of the
  // unknown chunk (10), which lands on the first byte of its CRC.
  bad_unknown[8 + 25 + 20 + 10] ^= 1;
  EXPECT_FALSE(welmo_text::image::decode_apng_frames(bad_unknown));
  Buffer bad_idat = base({}, 0);
  // Stepping back over IEND (12) and then 5 more reaches the last data byte of IDAT, just before
  // its four CRC bytes.
  bad_idat[bad_idat.size() - 12 - 5] ^= 1;
  EXPECT_FALSE(welmo_text::image::decode_apng_frames(bad_idat));
  // No acTL: a still PNG.
  EXPECT_FALSE(welmo_text::image::decode_apng_frames(
      png_writer::png({png_writer::ihdr(2, 2, 8, 6), idat(pixels(2, 2, kRed)), png_writer::iend()})));
  // A frame whose data does not decode.
  EXPECT_FALSE(welmo_text::image::decode_apng_frames(png_writer::png(
      {png_writer::ihdr(2, 2, 8, 6), actl(), fctl({.w = 2, .h = 2}), idat(Buffer{1, 2, 3}), png_writer::iend()})));
}

TEST(ApngDecode, TotalCapStopsWithFramesSoFar) {
  std::vector<Buffer> chunks = {png_writer::ihdr(4, 4, 8, 6), actl(), idat(pixels(4, 4, kRed))};
  for (int i = 0; i < 20; ++i) {
    chunks.push_back(fctl({.w = 4, .h = 4}));
    chunks.push_back(fdat(pixels(4, 4, kBlue)));
  }
  // The PNG signature is written by hand and no IEND follows, so this also shows that the frames
  // are returned when the data simply ends.
  Buffer bytes = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Buffer& c : chunks) bytes.insert(bytes.end(), c.begin(), c.end());
  const auto all = welmo_text::image::decode_apng_frames(bytes);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 20u);
  // Each 4 x 4 frame takes 64 bytes, so a cap of 321 holds five frames (320) and not a sixth
  // (384). Reaching the cap keeps the earlier frames instead of failing.
  const auto capped = welmo_text::image::decode_apng_frames(bytes, 5 * 64 + 1);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 5u);
}

}  // namespace apng_test
