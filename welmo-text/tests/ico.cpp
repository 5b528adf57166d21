// ICO and CUR decoding: entry scoring, PNG entries, bitmap rows, palette and
// mask rules, and entries that are never chosen.
#include "welmo-text/ico.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk-testing/png_writer.hpp"
#include "welmo-text/image.hpp"

namespace png_writer = vesk_testing::png_writer;

namespace ico_test {

using png_writer::Buffer;

void put16(Buffer& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Buffer& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Entry {
  std::uint8_t width, height;
  std::uint16_t bits;
  Buffer data;
  std::int64_t size_delta = 0;  // added to the directory's data size
};

Buffer ico(const std::vector<Entry>& entries, std::uint16_t type = 1) {
  Buffer out;
  put16(out, 0);
  put16(out, type);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const Entry& e : entries) {
    out.insert(out.end(), {e.width, e.height, 0, 0});
    put16(out, 1);
    put16(out, e.bits);
    put32(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(e.data.size()) + e.size_delta));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

// A bitmap entry of `w` pixels, `rows` colour rows (header height
// `header_height`), every pixel byte `fill`, and `mask_rows` mask rows whose
// first bit is set.
Buffer dib(std::int32_t w, std::int32_t header_height, std::uint16_t bits, std::uint32_t rows, std::uint8_t fill,
           std::uint32_t mask_rows) {
  Buffer out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(w));
  put32(out, static_cast<std::uint32_t>(header_height));
  put16(out, 1);
  put16(out, bits);
  for (int i = 0; i < 6; ++i) put32(out, 0);
  if (bits <= 8)
    for (std::uint32_t i = 0; i < (1u << bits); ++i) out.insert(out.end(), {30, 20, 10, 0});
  const std::uint32_t stride = (static_cast<std::uint32_t>(w) * bits + 31) / 32 * 4;
  out.insert(out.end(), std::size_t{stride} * rows, fill);
  const std::uint32_t mask_stride = (static_cast<std::uint32_t>(w) + 31) / 32 * 4;
  for (std::uint32_t r = 0; r < mask_rows; ++r) {
    out.push_back(0x80);
    out.insert(out.end(), mask_stride - 1, 0);
  }
  return out;
}

Buffer png_entry(std::uint32_t side) {
  const Buffer rows(std::size_t{side} * side * 4, 77);
  const Buffer raw = png_writer::unfiltered_scanlines(rows, std::size_t{side} * 4);
  return png_writer::png({png_writer::ihdr(side, side, 8, 6), png_writer::chunk("IDAT", png_writer::zlib(raw)),
                          png_writer::iend()});
}

TEST(IcoDecode, EntryScoring) {
  // The 256-square PNG entry beats the bitmaps.
  {
    const auto image = welmo_text::image::decode_image(ico({{16, 16, 8, dib(16, 32, 8, 16, 1, 16)},
                                                     {32, 32, 32, dib(32, 64, 32, 32, 200, 32)},
                                                     {0, 0, 32, png_entry(256)}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 256u);
    EXPECT_EQ(image->pixels[0], 77);
  }
  // 32 bits beats 8 bits at the same size; of two equal entries the first wins.
  {
    const auto image = welmo_text::image::decode_ico(
        ico({{4, 4, 8, dib(4, 8, 8, 4, 0, 4)}, {4, 4, 32, dib(4, 8, 32, 4, 200, 4)}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels[0], 200);
    const auto first = welmo_text::image::decode_ico(
        ico({{4, 4, 24, dib(4, 8, 24, 4, 11, 4)}, {4, 4, 24, dib(4, 8, 24, 4, 22, 4)}}, 2));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixels[0], 11);
  }
  // A 15-byte entry and one ending past the file are never chosen.
  {
    Entry short_entry{64, 64, 32, Buffer(15, 0)};
    Entry past_end{64, 64, 32, dib(64, 128, 32, 64, 9, 64), 1};
    const auto image =
        welmo_text::image::decode_ico(ico({short_entry, {2, 2, 24, dib(2, 4, 24, 2, 5, 2)}, past_end}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2u);
  }
  // Only the winning entry is tried: a 16-bit winner gives no image.
  EXPECT_FALSE(welmo_text::image::decode_ico(
      ico({{2, 2, 24, dib(2, 4, 24, 2, 5, 2)}, {8, 8, 16, dib(8, 16, 16, 8, 5, 8)}})));
}

TEST(IcoDecode, RowsAndMask) {
  struct Case {
    std::int32_t header_height;
    std::uint32_t rows;
    bool mask;
  };
  for (const Case c : {Case{96, 48, true}, Case{48, 24, true}, Case{49, 49, false}, Case{-96, 48, true}}) {
    const Buffer data = dib(48, c.header_height, 24, c.rows, 3, c.mask ? c.rows : 0);
    const auto image = welmo_text::image::decode_ico(ico({{48, 48, 24, data}}));
    ASSERT_TRUE(image) << c.header_height;
    EXPECT_EQ(image->height, c.rows) << c.header_height;
    // The mask's first bit hides the first pixel of every row.
    EXPECT_EQ(image->pixels[3], c.mask ? 0 : 255) << c.header_height;
    EXPECT_EQ(image->pixels[7], 255) << c.header_height;
  }
}

TEST(IcoDecode, AlphaAndMissingMasks) {
  // 24 bits with the mask cut off: fully opaque.
  {
    Buffer data = dib(4, 8, 24, 4, 3, 0);
    const auto image = welmo_text::image::decode_ico(ico({{4, 4, 24, data}}));
    ASSERT_TRUE(image);
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) EXPECT_EQ(image->pixels[i], 255);
  }
  // 32 bits, alpha all zero: the mask decides; without a mask all transparent.
  {
    const auto masked = welmo_text::image::decode_ico(ico({{4, 4, 32, dib(4, 8, 32, 4, 0, 4)}}));
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->pixels[3], 0);
    EXPECT_EQ(masked->pixels[7], 255);
    const auto bare = welmo_text::image::decode_ico(ico({{4, 4, 32, dib(4, 8, 32, 4, 0, 0)}}));
    ASSERT_TRUE(bare);
    for (std::size_t i = 3; i < bare->pixels.size(); i += 4) EXPECT_EQ(bare->pixels[i], 0);
  }
  // 32 bits with real alpha ignores the mask.
  {
    const auto image = welmo_text::image::decode_ico(ico({{4, 4, 32, dib(4, 8, 32, 4, 90, 4)}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels[3], 90);
  }
  // A 1-bit palette entry: (red, green, blue) from stored (blue, green, red).
  {
    const auto image = welmo_text::image::decode_ico(ico({{8, 8, 1, dib(8, 16, 1, 8, 0xFF, 8)}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin() + 4, image->pixels.begin() + 8),
              (std::vector<std::uint8_t>{10, 20, 30, 255}));
  }
}

TEST(IcoDecode, FaultsGiveNoImage) {
  Buffer truncated = dib(4, 8, 24, 4, 3, 4);
  truncated.resize(40 + 12 * 3);  // colour rows cut short
  Buffer compressed = dib(4, 8, 24, 4, 3, 4);
  compressed[16] = 1;
  for (const Buffer& bytes : {ico({{4, 4, 24, truncated}}), ico({{4, 4, 24, compressed}}), ico({}),
                              ico({{4, 4, 24, dib(4, 8, 24, 4, 3, 4)}}, 3)})
    EXPECT_FALSE(welmo_text::image::decode_ico(bytes));
}

}  // namespace ico_test
