// GIF decoding: delays, disposal, offsets, transparency, the frame limit,
// interlace, LZW faults, and every frame against giflib's decode composed by
// a small reference loop.
#include "welmo-text/gif.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gif_writer.hpp"
#include "welmo-text/image.hpp"

namespace gif_test {

using gif_writer::Buffer;
using gif_writer::Image;
using gif_writer::Rgb;
using welmo_text::image::AnimationFrame;

const std::vector<Rgb> kPalette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

Image solid(int left, int top, int w, int h, std::uint8_t index) {
  Image image;
  image.left = left;
  image.top = top;
  image.width = w;
  image.height = h;
  image.indices.assign(static_cast<std::size_t>(w * h), index);
  return image;
}

std::vector<std::uint8_t> pixel(const AnimationFrame& frame, int x, int y) {
  const auto* p = frame.pixels.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

const std::vector<std::uint8_t> kClear = {0, 0, 0, 0};
const std::vector<std::uint8_t> kRed = {255, 0, 0, 255};
const std::vector<std::uint8_t> kGreen = {0, 255, 0, 255};
const std::vector<std::uint8_t> kBlack = {0, 0, 0, 255};

std::vector<AnimationFrame> reference_frames(const Buffer& bytes) {
  std::vector<AnimationFrame> out;
  const auto frames = gif_writer::giflib_frames(bytes);
  EXPECT_TRUE(frames);
  if (!frames) return out;
  for (const auto& f : *frames)
    out.push_back(AnimationFrame{f.pixels, f.width, f.height, f.delay_ms / 1000, (f.delay_ms % 1000) * 1'000'000});
  return out;
}

TEST(GifDecode, DelaysFollowTheControlExtension) {
  struct Case {
    int delay;
    std::uint32_t ms;
  };
  for (const Case c : {Case{0, 20}, Case{1, 20}, Case{2, 20}, Case{-1, 100}, Case{7, 70}, Case{150, 1500}}) {
    Image image = solid(0, 0, 2, 2, 1);
    image.delay = c.delay;
    const Buffer bytes = gif_writer::encode(2, 2, kPalette, {image});
    const auto frames = welmo_text::image::decode_gif_frames(bytes);
    ASSERT_TRUE(frames) << c.delay;
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frames->front().delay_seconds * 1000 + frames->front().delay_nanoseconds / 1'000'000, c.ms)
        << c.delay;
  }
}

TEST(GifDecode, DisposalAndOffsets) {
  // Disposal 2 on the first frame leaves transparency where it was.
  {
    Image first = solid(0, 0, 4, 4, 1);
    first.disposal = 2;
    const Buffer bytes = gif_writer::encode(4, 4, kPalette, {first, solid(0, 0, 2, 2, 2)});
    const auto frames = welmo_text::image::decode_gif_frames(bytes);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ(pixel((*frames)[0], 3, 3), kRed);
    EXPECT_EQ(pixel((*frames)[1], 0, 0), kGreen);
    EXPECT_EQ(pixel((*frames)[1], 3, 3), kClear);
    EXPECT_EQ(*frames, reference_frames(bytes));
  }
  // Disposal 3 restores what was there before the image.
  {
    Image second = solid(1, 1, 2, 2, 2);
    second.disposal = 3;
    const Buffer bytes =
        gif_writer::encode(4, 4, kPalette, {solid(0, 0, 4, 4, 1), second, solid(3, 3, 1, 1, 3)});
    const auto frames = welmo_text::image::decode_gif_frames(bytes);
    ASSERT_TRUE(frames);
    EXPECT_EQ(pixel((*frames)[1], 1, 1), kGreen);
    EXPECT_EQ(pixel((*frames)[2], 1, 1), kRed);
    EXPECT_EQ(*frames, reference_frames(bytes));
  }
  // An offset first frame: a still of the screen size with transparent margins.
  {
    const Buffer bytes = gif_writer::encode(6, 5, kPalette, {solid(2, 1, 2, 2, 1)});
    const auto still = welmo_text::image::decode_image(bytes);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width, 6u);
    EXPECT_EQ(still->height, 5u);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
        const auto* p = still->pixels.data() + (y * 6 + x) * 4;
        EXPECT_EQ(p[3], inside ? 255 : 0) << x << "," << y;
      }
  }
}

TEST(GifDecode, TransparencyAndTableOverflow) {
  // A two-colour table: index 3 is outside it and is the transparent index,
  // index 2 is outside it and draws opaque black.
  Image base = solid(0, 0, 3, 1, 1);
  Image over;
  over.width = 3;
  over.height = 1;
  over.indices = {3, 2, 0};
  over.transparent = 3;
  const Buffer bytes = gif_writer::encode(3, 1, {{0, 0, 0}, {255, 0, 0}}, {base, over});
  const auto frames = welmo_text::image::decode_gif_frames(bytes);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ(pixel((*frames)[1], 0, 0), kRed);
  EXPECT_EQ(pixel((*frames)[1], 1, 0), kBlack);
  EXPECT_EQ(pixel((*frames)[1], 2, 0), kBlack);
  EXPECT_EQ(*frames, reference_frames(bytes));
}

TEST(GifDecode, FrameLimitsAndTheStillPath) {
  std::vector<Image> many;
  for (int i = 0; i < 2000; ++i) many.push_back(solid(0, 0, 1, 1, static_cast<std::uint8_t>(i % 4)));
  const Buffer bytes = gif_writer::encode(1, 1, kPalette, many);
  const auto frames = welmo_text::image::decode_gif_frames(bytes);
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->size(), 1024u);
  // A total byte cap stops with the frames that fit.
  const auto capped = welmo_text::image::decode_gif_frames(bytes, 10 * 4);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 10u);

  // A broken second image: the still path never reads it, the animation fails.
  Buffer broken = gif_writer::raw_header(2, 1);
  gif_writer::raw_image(broken, 0, 0, 2, 1, gif_writer::literal_codes({1, 2}, 2));
  gif_writer::raw_image(broken, 0, 0, 2, 1, gif_writer::literal_codes({1}, 2, {7}));
  const auto still = welmo_text::image::decode_image(broken);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
  EXPECT_FALSE(welmo_text::image::decode_gif_frames(broken));
}

TEST(GifDecode, InterlacedEqualsItsTwin) {
  Image image;
  image.width = 5;
  image.height = 11;
  for (int i = 0; i < 55; ++i) image.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 5) % 4));
  const Buffer plain = gif_writer::encode(5, 11, kPalette, {image});
  image.interlaced = true;
  const Buffer interlaced = gif_writer::encode(5, 11, kPalette, {image});
  ASSERT_NE(plain, interlaced);
  const auto a = welmo_text::image::decode_gif_frames(plain);
  const auto b = welmo_text::image::decode_gif_frames(interlaced);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, reference_frames(plain));
}

TEST(GifDecode, AgreesWithGiflibOnAMixedAnimation) {
  std::vector<Image> images;
  for (int i = 0; i < 12; ++i) {
    Image image;
    image.left = (i * 3) % 20;
    image.top = (i * 5) % 14;
    image.width = 9 + i % 5;
    image.height = 7 + i % 3;
    for (int p = 0; p < image.width * image.height; ++p)
      image.indices.push_back(static_cast<std::uint8_t>((p * (i + 3) + p / 7) % 16));
    image.delay = i;
    image.disposal = i % 4;
    image.transparent = i % 3 == 0 ? 5 : -1;
    image.interlaced = i % 2 == 1;
    if (i % 4 == 2) {
      for (int c = 0; c < 16; ++c)
        image.local.push_back({static_cast<std::uint8_t>(c * 16), 40, static_cast<std::uint8_t>(255 - c)});
    }
    images.push_back(image);
  }
  std::vector<Rgb> global;
  for (int c = 0; c < 16; ++c)
    global.push_back({static_cast<std::uint8_t>(c * 15), static_cast<std::uint8_t>(c * 7), 100});
  const Buffer bytes = gif_writer::encode(24, 18, global, images);
  const auto frames = welmo_text::image::decode_gif_frames(bytes);
  ASSERT_TRUE(frames);
  EXPECT_EQ(*frames, reference_frames(bytes));
}

TEST(GifDecode, ImagesClippedToTheScreen) {
  // Images that reach past the right and bottom edges, one wider than the
  // screen with strings long enough to land wholly outside it.
  Image right;
  right.left = 3;
  right.width = 40;
  right.height = 5;
  for (int i = 0; i < 200; ++i) right.indices.push_back(static_cast<std::uint8_t>(i % 40 < 3 ? 1 : (i / 40) % 4));
  Image below = solid(1, 4, 3, 6, 2);
  below.interlaced = true;
  const Buffer bytes = gif_writer::encode(6, 6, kPalette, {right, below});
  const auto frames = welmo_text::image::decode_gif_frames(bytes);
  ASSERT_TRUE(frames);
  EXPECT_EQ(*frames, reference_frames(bytes));
  EXPECT_EQ(pixel((*frames)[0], 3, 0), kRed);
  EXPECT_EQ(pixel((*frames)[1], 1, 5), kGreen);
}

TEST(GifDecode, FatalFaultsAndQuietEnds) {
  const auto one_image = [](const Buffer& data, unsigned w = 2) {
    Buffer bytes = gif_writer::raw_header(w, 1);
    gif_writer::raw_image(bytes, 0, 0, w, 1, data);
    bytes.push_back(0x3B);
    return bytes;
  };
  // A code above the next free one, and a free code with no previous code.
  EXPECT_FALSE(welmo_text::image::decode_gif_frames(one_image(gif_writer::literal_codes({1}, 2, {7}))));
  EXPECT_FALSE(welmo_text::image::decode_gif_frames(one_image(gif_writer::literal_codes({}, 2, {4, 6}))));
  // An early end code pads with index 0 (black here); so does data that stops.
  const auto early = welmo_text::image::decode_gif_first_frame(one_image(gif_writer::literal_codes({1}, 2)));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 0, 255}));
  const auto empty = welmo_text::image::decode_gif_first_frame(one_image({}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 255}));

  Buffer good = one_image(gif_writer::literal_codes({1, 2}, 2));
  // A sub-block claiming more than remains.
  Buffer over = good;
  over.erase(over.end() - 3, over.end());
  EXPECT_FALSE(welmo_text::image::decode_gif_frames(over));
  // Signature, screen size, minimum code size, missing palette.
  Buffer bad = good;
  bad[4] = '8';
  EXPECT_FALSE(welmo_text::image::decode_image(bad));
  bad = good;
  bad[6] = bad[7] = 0;
  EXPECT_FALSE(welmo_text::image::decode_image(bad));
  bad = good;
  bad[13 + 12 + 10] = 9;
  EXPECT_FALSE(welmo_text::image::decode_image(bad));
  bad = good;
  bad[10] = 0;
  bad.erase(bad.begin() + 13, bad.begin() + 25);
  EXPECT_FALSE(welmo_text::image::decode_image(bad));
  // No image descriptor at all.
  Buffer none = gif_writer::raw_header(2, 1);
  none.push_back(0x3B);
  EXPECT_FALSE(welmo_text::image::decode_image(none));
}

// Images of every size and place around a small screen, some interlaced,
// with long runs so that LZW strings cross rows and the screen's edges:
// every frame as giflib's decode composes it.
TEST(GifDecode, ClippedImagesAgreeWithGiflib) {
  std::uint32_t seed = 12345;
  const auto below = [&](int n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
  };
  for (int file = 0; file < 40; ++file) {
    const int sw = 1 + below(16), sh = 1 + below(12);
    std::vector<Image> images;
    for (int f = 0, frames = 1 + below(3); f < frames; ++f) {
      Image image;
      image.width = 1 + below(below(2) == 0 ? 5 : 40);
      image.height = 1 + below(30);
      image.left = below(sw + 8);
      image.top = below(sh + 8);
      image.interlaced = below(2) == 0;
      image.transparent = below(3) == 0 ? below(4) : -1;
      image.disposal = below(4);
      std::uint8_t run = 0;
      for (int i = 0; i < image.width * image.height; ++i) {
        if (below(below(2) == 0 ? 3 : 40) == 0) run = static_cast<std::uint8_t>(below(4));
        image.indices.push_back(run);
      }
      images.push_back(std::move(image));
    }
    const Buffer bytes = gif_writer::encode(sw, sh, kPalette, images);
    const auto frames = welmo_text::image::decode_gif_frames(bytes);
    ASSERT_TRUE(frames) << file;
    EXPECT_EQ(*frames, reference_frames(bytes)) << file;
  }
}

// Codes for a run of index 1: each new code spells its predecessor plus one
// byte, so the strings grow to the full table (4091 bytes with a minimum
// code size of 2), and then `repeats` copies of the longest one.
Buffer long_string_codes(int repeats) {
  Buffer out;
  std::uint64_t bits = 0;
  unsigned count = 0, width = 3;
  int next = 6;
  const auto put = [&](unsigned code) {
    bits |= std::uint64_t{code} << count;
    count += width;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  put(4);
  put(1);
  while (next < 4096) {
    put(static_cast<unsigned>(next));
    ++next;
    if (next == (1 << width) && width < 12) ++width;
  }
  for (int i = 0; i < repeats; ++i) put(4095);
  if (count > 0) out.push_back(static_cast<std::uint8_t>(bits));
  return out;
}

// A 2 x 2 picture under an image declared 4096 x 65535 whose data spells
// tens of millions of indices, nearly all outside the screen: decoding costs
// in proportion to the file and to the picture, not to the indices spelled.
TEST(GifDecode, OffScreenStringsCostNothingToSpell) {
  const Buffer data = long_string_codes(20000);
  for (const bool interlaced : {false, true}) {
    Buffer bytes = gif_writer::raw_header(2, 2);
    gif_writer::raw_image(bytes, 0, 0, 4096, 65535, data, interlaced ? 0x40 : 0);
    bytes.push_back(0x3B);
    std::uint64_t work = 0;
    const auto frames = welmo_text::image::decode_gif(bytes, 1, welmo_text::image::kMaxAnimationBytes, &work);
    ASSERT_TRUE(frames);
    const AnimationFrame& f = frames->front();
    EXPECT_EQ(pixel(f, 0, 0), kRed);
    EXPECT_EQ(pixel(f, 1, 0), kRed);
    // Image row 1 comes in the last interlace pass, which the data never
    // reaches: it shows index 0.
    EXPECT_EQ(pixel(f, 0, 1), interlaced ? kBlack : kRed);
    EXPECT_EQ(pixel(f, 1, 1), interlaced ? kBlack : kRed);
    // About 82 million indices were decoded from some 36 KB.
    EXPECT_LT(work, 4 * bytes.size() + 64 * 4) << interlaced;
  }
}

}  // namespace gif_test
