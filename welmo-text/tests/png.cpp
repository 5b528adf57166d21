// PNG decoding: every colour type and depth, the chunk rules, the zlib stream
// checks, unfiltering, Adam7 and gamma correction; and the CRC-32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vesk-testing/bytes.hpp"
#include "vesk-testing/png_writer.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/image.hpp"

namespace png_test {

namespace png_writer = vesk_testing::png_writer;

using png_writer::Buffer;
using png_writer::chunk;
using png_writer::ihdr;
using png_writer::png;
using vesk_testing::hex;
using welmo_text::image::crc32;
using welmo_text::image::decode_image;
using welmo_text::image::DecodedImage;

// The data passed in is what the decoder unfilters, so each scanline in it must begin with its
// filter byte.
Buffer idat(const Buffer& raw) { return chunk("IDAT", png_writer::zlib(raw)); }

// A 1 x 1 image with the given scanline (filter byte included) and extra
// chunks between IHDR and IDAT.
Buffer one_pixel(std::uint8_t depth, std::uint8_t colour_type, const Buffer& scanline,
                 std::initializer_list<Buffer> extra = {}) {
  // The file is started without IEND so that the extra chunks can be appended in the order given
  // before the image data closes it.
  Buffer out = png({ihdr(1, 1, depth, colour_type)});
  for (const Buffer& c : extra) out.insert(out.end(), c.begin(), c.end());
  return vesk_testing::cat({out, idat(scanline), png_writer::iend()});
}

// A refused file gives an empty vector. A decoded image has at least one pixel and so four bytes,
// which lets the tests read empty as refused.
std::vector<std::uint8_t> rgba_of(const Buffer& file) {
  const auto image = decode_image(file);
  if (!image) return {};
  return image->pixels;
}

TEST(Png, OnePixelOfEveryColourTypeAndDepth) {
  struct Case {
    const char* name;
    std::uint8_t depth, colour_type;
    Buffer scanline;
    std::vector<Buffer> extra;
    std::vector<std::uint8_t> want;
  };
  const Buffer plte = chunk("PLTE", hex("102030 405060 708090 A0B0C0"));
  // Samples fill a byte from the top: 0x80 at depth 2 is the value 2, scaled by 85 to 170, and
  // 0x90 at depth 4 is 9, scaled by 17 to 153. A tRNS key is compared with the sample before
  // scaling, so the depth 2 key is 2 and not 170. At depth 16 both bytes take part in the
  // comparison, though only the high one reaches the output.
  const Case cases[] = {
      {"grey 1", 1, 0, hex("00 80"), {}, {255, 255, 255, 255}},
      {"grey 2", 2, 0, hex("00 80"), {}, {170, 170, 170, 255}},
      {"grey 4", 4, 0, hex("00 90"), {}, {153, 153, 153, 255}},
      {"grey 8", 8, 0, hex("00 5A"), {}, {90, 90, 90, 255}},
      {"grey 16 keeps the high byte", 16, 0, hex("00 12FF"), {}, {0x12, 0x12, 0x12, 255}},
      {"grey 2 with a matching key", 2, 0, hex("00 80"), {chunk("tRNS", hex("0002"))}, {170, 170, 170, 0}},
      {"grey 8 with a matching key", 8, 0, hex("00 5A"), {chunk("tRNS", hex("005A"))}, {90, 90, 90, 0}},
      {"grey 16 key compared in full", 16, 0, hex("00 12FF"), {chunk("tRNS", hex("12FF"))}, {0x12, 0x12, 0x12, 0}},
      {"grey 16 key differing in the low byte", 16, 0, hex("00 12FF"), {chunk("tRNS", hex("1200"))},
       {0x12, 0x12, 0x12, 255}},
      {"grey with a one-byte tRNS", 8, 0, hex("00 5A"), {chunk("tRNS", hex("5A"))}, {90, 90, 90, 255}},
      {"rgb 8", 8, 2, hex("00 0A141E"), {}, {10, 20, 30, 255}},
      {"rgb 8 with a matching key", 8, 2, hex("00 0A141E"), {chunk("tRNS", hex("000A 0014 001E"))}, {10, 20, 30, 0}},
      {"rgb 16", 16, 2, hex("00 1234 5678 9ABC"), {}, {0x12, 0x56, 0x9A, 255}},
      {"rgb 16 with a matching key", 16, 2, hex("00 1234 5678 9ABC"), {chunk("tRNS", hex("1234 5678 9ABC"))},
       {0x12, 0x56, 0x9A, 0}},
      {"rgb 16 key differing in one low byte", 16, 2, hex("00 1234 5678 9ABC"),
       {chunk("tRNS", hex("1234 5678 9A00"))}, {0x12, 0x56, 0x9A, 255}},
      {"palette 1", 1, 3, hex("00 80"), {plte}, {0x40, 0x50, 0x60, 255}},
      {"palette 2", 2, 3, hex("00 C0"), {plte}, {0xA0, 0xB0, 0xC0, 255}},
      {"palette 4", 4, 3, hex("00 20"), {plte}, {0x70, 0x80, 0x90, 255}},
      {"palette 8", 8, 3, hex("00 01"), {plte}, {0x40, 0x50, 0x60, 255}},
      {"palette alpha from tRNS", 8, 3, hex("00 01"), {plte, chunk("tRNS", hex("FF80"))}, {0x40, 0x50, 0x60, 0x80}},
      {"palette index past tRNS is opaque", 8, 3, hex("00 02"), {plte, chunk("tRNS", hex("0000"))},
       {0x70, 0x80, 0x90, 255}},
      {"two PLTE chunks: the later wins", 8, 3, hex("00 00"), {plte, chunk("PLTE", hex("0102 03"))}, {1, 2, 3, 255}},
      {"grey alpha 8", 8, 4, hex("00 4080"), {}, {0x40, 0x40, 0x40, 0x80}},
      {"grey alpha 16", 16, 4, hex("00 4011 8022"), {}, {0x40, 0x40, 0x40, 0x80}},
      {"rgba 8", 8, 6, hex("00 01020304"), {}, {1, 2, 3, 4}},
      {"rgba 16", 16, 6, hex("00 0102 0304 0506 0708"), {}, {1, 3, 5, 7}},
  };
  for (const Case& c : cases) {
    Buffer file = png({ihdr(1, 1, c.depth, c.colour_type)});
    for (const Buffer& e : c.extra) file.insert(file.end(), e.begin(), e.end());
    file = vesk_testing::cat({file, idat(c.scanline), png_writer::iend()});
    const auto image = decode_image(file);
    ASSERT_TRUE(image.has_value()) << c.name;
    EXPECT_EQ(image->width, 1u) << c.name;
    EXPECT_EQ(image->height, 1u) << c.name;
    EXPECT_EQ(image->pixels, c.want) << c.name;
  }
}

TEST(Png, RefusedFiles) {
  const Buffer pixel = hex("00 01");
  const Buffer plte = chunk("PLTE", hex("102030 405060"));
  const Buffer body = vesk_testing::cat({idat(pixel), png_writer::iend()});
  // Twelve bytes leave out the last field of a header that should have thirteen, the interlace
  // method. The chunk is otherwise well formed, with a matching length and CRC.
  Buffer ihdr_12 = chunk("IHDR", hex("00000001 00000001 0800 0000"));
  struct Case {
    const char* name;
    Buffer file;
  };
  // The shared scanline holds the value 1, so a palette with a single entry leaves that index
  // without a colour. 257 entries take 771 bytes, one entry more than an 8-bit index can reach.
  // The last case declares 16 data bytes, but only four bytes follow its type.
  const Case cases[] = {
      {"palette without PLTE", png({ihdr(1, 1, 8, 3), body})},
      {"palette index outside the palette", png({ihdr(1, 1, 8, 3), chunk("PLTE", hex("102030")), body})},
      {"a second IHDR", png({ihdr(1, 1, 8, 0), ihdr(1, 1, 8, 0), body})},
      {"IHDR of 12 bytes", png({ihdr_12, body})},
      {"no IHDR", png({body})},
      {"no IDAT", png({ihdr(1, 1, 8, 0), png_writer::iend()})},
      {"only an empty IDAT", png({ihdr(1, 1, 8, 0), chunk("IDAT"), png_writer::iend()})},
      {"IDAT after IEND", png({ihdr(1, 1, 8, 0), png_writer::iend(), idat(pixel)})},
      {"PLTE not a multiple of 3", png({ihdr(1, 1, 8, 3), chunk("PLTE", hex("10203040")), body})},
      {"PLTE of 257 entries", png({ihdr(1, 1, 8, 3), chunk("PLTE", Buffer(771, 0)), body})},
      {"colour type 1", png({ihdr(1, 1, 8, 1), body})},
      {"colour type 5", png({ihdr(1, 1, 8, 5), body})},
      {"colour type 7", png({ihdr(1, 1, 8, 7), body})},
      {"grey of 3 bits", png({ihdr(1, 1, 3, 0), body})},
      {"rgb of 4 bits", png({ihdr(1, 1, 4, 2), body})},
      {"palette of 16 bits", png({ihdr(1, 1, 16, 3), plte, body})},
      {"interlace method 2", png({ihdr(1, 1, 8, 0, 2), body})},
      {"width 0", png({ihdr(0, 1, 8, 0), body})},
      {"width 16385", png({ihdr(16385, 1, 8, 0), body})},
      {"8192 x 8193 pixels", png({ihdr(8192, 8193, 1, 0), body})},
      {"filter type 5", png({ihdr(1, 1, 8, 0), idat(hex("05 01")), png_writer::iend()})},
      {"a chunk reaching past the end",
       vesk_testing::cat({png({ihdr(1, 1, 8, 0), idat(pixel)}), hex("00000010 74455874 00000000")})},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_image(c.file).has_value()) << c.name;

  Buffer bad_compression = ihdr(1, 1, 8, 0);
  // The data starts after 4 length and 4 type bytes, and the compression method is byte 10 of it.
  // The chunk is then rebuilt from its 13 data bytes so that the CRC matches again; otherwise the
  // file would be refused for its CRC and the field would go untested.
  bad_compression[8 + 10] = 1;  // compression method
  bad_compression = chunk("IHDR", std::span(bad_compression).subspan(8, 13));
  EXPECT_FALSE(decode_image(png({bad_compression, body})).has_value());
  Buffer bad_filter = ihdr(1, 1, 8, 0);
  bad_filter[8 + 11] = 1;  // filter method
  bad_filter = chunk("IHDR", std::span(bad_filter).subspan(8, 13));
  EXPECT_FALSE(decode_image(png({bad_filter, body})).has_value());
}

TEST(Png, ChunkReadingEndsAtIendOrWithFewerThanTwelveBytesLeft) {
  const Buffer head = png({ihdr(1, 1, 8, 0), idat(hex("00 5A"))});
  const std::vector<std::uint8_t> grey = {90, 90, 90, 255};
  EXPECT_EQ(rgba_of(vesk_testing::cat({head, png_writer::iend(), hex("DEADBEEF 00000000 00000000")})), grey)
      << "bytes after IEND are not read";
  // Twelve bytes are the least a chunk can take: length, type and CRC with no data. Eleven are
  // therefore ignored, while twelve bytes of 0xEE are read as a chunk whose declared length runs
  // far past the end.
  EXPECT_EQ(rgba_of(vesk_testing::cat({head, Buffer(11, 0xEE)})), grey) << "11 trailing bytes end the reading";
  EXPECT_EQ(rgba_of(head), grey) << "no IEND";
  EXPECT_TRUE(rgba_of(vesk_testing::cat({head, Buffer(12, 0xEE)})).empty()) << "12 trailing bytes are a chunk";
  EXPECT_FALSE(welmo_text::image::decode_png_image(Buffer(8, 0)).has_value());
  // The PNG decoder called directly skips the first eight bytes without comparing them, so zeros
  // work there. The buffer of eight zeros above is refused because it holds no chunk.
  EXPECT_EQ(welmo_text::image::decode_png_image(vesk_testing::cat({Buffer(8, 0), Buffer(head.begin() + 8, head.end())}))
                ->pixels,
            grey)
      << "the signature is not tested";
}

TEST(Png, ImageDataSplitAroundAnAncillaryChunk) {
  const Buffer raw = hex("00 0A141E 28323C");
  const Buffer z = png_writer::zlib(raw);
  // The cut falls inside the zlib stream, so neither part can be inflated alone. The decoder has
  // to join the data of both IDAT chunks, and the tEXt chunk between them must not break the
  // sequence.
  const std::size_t half = z.size() / 2;
  const Buffer file = png({ihdr(2, 1, 8, 2), chunk("IDAT", std::span(z).first(half)),
                           chunk("tEXt", hex("41 00 42")), chunk("IDAT", std::span(z).subspan(half)),
                           png_writer::iend()});
  EXPECT_EQ(rgba_of(file), (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
}

TEST(Png, CrcIsCheckedOnEveryChunk) {
  const Buffer text = chunk("tEXt", hex("4B6579 00 56616C7565"));
  const Buffer unknown = chunk("vsKz", hex("01020304"));
  const Buffer good = one_pixel(8, 0, hex("00 5A"), {text, unknown});
  // The undamaged file has to decode first, or the refusals below would say nothing about the
  // changed bytes.
  ASSERT_EQ(rgba_of(good), (std::vector<std::uint8_t>{90, 90, 90, 255})) << "unknown chunks are skipped";

  // The signature takes 8 bytes and IHDR takes 25: length 4, type 4, data 13 and CRC 4. The next
  // offset follows from the size of the tEXt chunk, so the order of the extra chunks above
  // matters.
  const std::size_t text_at = 8 + 25;          // after the signature and IHDR
  const std::size_t unknown_at = text_at + text.size();
  struct Case {
    const char* name;
    std::size_t offset;
  };
  const Case cases[] = {
      {"a tEXt data byte", text_at + 8 + 1},
      {"a tEXt CRC byte", text_at + text.size() - 1},
      {"an unknown chunk's data byte", unknown_at + 8},
      {"an unknown chunk's type byte", unknown_at + 5},
      {"the IEND CRC", good.size() - 1},
      {"an IHDR byte", 8 + 8 + 3},
  };
  for (const Case& c : cases) {
    Buffer bad = good;
    // One bit is flipped in a fresh copy, and a CRC-32 detects every single-bit error. The tEXt
    // and unknown chunks do not affect the pixels, which shows that skipped chunks are checked
    // too.
    bad[c.offset] ^= 0x01;
    EXPECT_FALSE(decode_image(bad).has_value()) << c.name;
  }
}

// A zlib stream around `deflate_data` with the given header bytes and the
// Adler-32 of `raw`.
Buffer zlib_stream(std::uint8_t cmf, std::uint8_t flg, const Buffer& dict_id, const Buffer& deflate_data,
                   const Buffer& raw) {
  // Writes the two header bytes as given, without correcting their check value, so a caller can
  // build a stream with a bad header. An empty dict_id leaves out the dictionary field that
  // otherwise stands between header and data.
  Buffer out = {cmf, flg};
  out.insert(out.end(), dict_id.begin(), dict_id.end());
  out.insert(out.end(), deflate_data.begin(), deflate_data.end());
  png_writer::put_be32(out, static_cast<std::uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size()))));
  return out;
}

Buffer deflate_with(const Buffer& raw, int level, int strategy, const Buffer* dictionary = nullptr) {
  z_stream zs{};
  // Window bits of 15 ask for the zlib wrapper, so the result carries a two-byte header and a
  // four-byte Adler-32 that the tests can strip or damage.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  if (dictionary != nullptr)
    deflateSetDictionary(&zs, dictionary->data(), static_cast<uInt>(dictionary->size()));
  // The buffer is at least the bound for this input, so a single deflate call with Z_FINISH can
  // complete. Any result other than Z_STREAM_END is treated as an error.
  Buffer out(deflateBound(&zs, static_cast<uLong>(raw.size())) + 16);
  zs.next_in = const_cast<Bytef*>(raw.data());
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int ret = deflate(&zs, Z_FINISH);
  // The compressor state is released before the result is tested, so the throw does not leak it.
  // total_out lies in zs itself and stays readable afterwards.
  deflateEnd(&zs);
  if (ret != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

Buffer rgba_file(std::uint32_t w, const Buffer& zlib_data) {
  // The image is a single row of RGBA pixels, so the stream must inflate to exactly 1 + 4w bytes:
  // 17 for the width of 4 used below.
  return png({ihdr(w, 1, 8, 6), chunk("IDAT", zlib_data), png_writer::iend()});
}

TEST(Png, ZlibStreamChecks) {
  const Buffer raw = hex("00 01020304 05060708 090A0B0C 0D0E0F10");  // one row of 4 RGBA pixels
  const std::vector<std::uint8_t> want(raw.begin() + 1, raw.end());
  const Buffer deflated = deflate_with(raw, 6, Z_DEFAULT_STRATEGY);
  // Drops the two header bytes and the four Adler-32 bytes, so that zlib_stream can wrap the same
  // compressed data in other headers.
  const Buffer body(deflated.begin() + 2, deflated.end() - 4);  // raw DEFLATE data
  ASSERT_EQ(rgba_of(rgba_file(4, deflated)), want);

  for (const auto& [level, strategy, name] : {std::tuple{0, Z_DEFAULT_STRATEGY, "stored"},
                                              std::tuple{9, Z_FIXED, "fixed codes"},
                                              std::tuple{9, Z_DEFAULT_STRATEGY, "dynamic codes"}}) {
    EXPECT_EQ(rgba_of(rgba_file(4, deflate_with(raw, level, strategy))), want) << name;
  }

  Buffer short_raw(raw.begin(), raw.end() - 1);
  Buffer long_raw = raw;
  long_raw.push_back(0x11);
  // Both streams are valid zlib data with a correct checksum, of 16 and 18 bytes. Only the
  // comparison with the 17 bytes that the image needs can refuse them.
  EXPECT_TRUE(rgba_of(rgba_file(4, png_writer::zlib(short_raw))).empty()) << "one byte short";
  EXPECT_TRUE(rgba_of(rgba_file(4, png_writer::zlib(long_raw))).empty()) << "one byte long";

  // FDICT with a dictionary identifier that no match needs: decodes.
  const std::uint8_t flg_dict = static_cast<std::uint8_t>((0x20 | 0xC0) + (31 - ((0x78 * 256 + 0xE0) % 31)) % 31);
  // The two header bytes, read as one number, must be a multiple of 31. 0x78E0 leaves 6, so 25 is
  // added and the flag byte becomes 0xF9: 30969 = 31 x 999. The bit 0x20 in it announces the
  // four-byte dictionary identifier.
  ASSERT_EQ((0x78 * 256 + flg_dict) % 31, 0);
  EXPECT_EQ(rgba_of(rgba_file(4, zlib_stream(0x78, flg_dict, hex("01020304"), body, raw))), want)
      << "preset dictionary flag without a dictionary use";

  // The same data compressed against a preset dictionary of itself: its first
  // match reaches before the output start.
  const Buffer against_dict = deflate_with(raw, 9, Z_DEFAULT_STRATEGY, &raw);
  // Confirms that the compressor set the dictionary flag, so that the refusal below is about a
  // stream that really names a dictionary.
  ASSERT_NE(against_dict[1] & 0x20, 0);
  EXPECT_TRUE(rgba_of(rgba_file(4, against_dict)).empty()) << "a match into the missing dictionary";

  struct Case {
    const char* name;
    Buffer stream;
  };
  Buffer bad_adler = deflated;
  bad_adler.back() ^= 1;
  // Each stream is built around one defect. 0x07 sets the final bit and block type 3, which
  // DEFLATE reserves. For method 7 the second byte is computed so that the multiple-of-31 check
  // still passes, while 0x789D is one more than a multiple. 0x78BB passes that check and sets the
  // dictionary flag, but three identifier bytes follow instead of four.
  const Case cases[] = {
      {"block type 3", zlib_stream(0x78, 0x01, {}, hex("07 00 00"), raw)},
      {"method 7", zlib_stream(0x77, static_cast<std::uint8_t>(31 - (0x77 * 256) % 31), {}, body, raw)},
      {"header check", zlib_stream(0x78, 0x9D, {}, body, raw)},
      {"Adler-32 mismatch", bad_adler},
      {"trailer missing", Buffer(deflated.begin(), deflated.end() - 4)},
      {"trailer cut short", Buffer(deflated.begin(), deflated.end() - 1)},
      {"deflate data cut short", zlib_stream(0x78, 0x9C, {}, Buffer(body.begin(), body.end() - 3), raw)},
      {"five bytes", hex("789C 030000")},
      {"preset dictionary identifier cut short", hex("78BB 010203")},
  };
  for (const Case& c : cases) EXPECT_TRUE(rgba_of(rgba_file(4, c.stream)).empty()) << c.name;
}

TEST(Png, UnfilteringAndPaethTies) {
  // 2 x 2 grey images: row 0 unfiltered, row 1 with the filter under test.
  struct Case {
    const char* name;
    Buffer row0, row1;  // row1 with its filter byte
    std::vector<std::uint8_t> want_row1;
  };
  // Worked values: up gives 200 + 100 = 300, stored as 44. Average takes (240 + 250) / 2 = 245 and
  // adds 5; a sum cut to 8 bits would give 117 in place of 245. In the first Paeth tie left is 2,
  // up 14 and upper-left 10, so the estimate is 6, and left and upper-left are both 4 away: left
  // wins. In the second they are 14, 2 and 10, and up wins over upper-left.
  const Case cases[] = {
      {"sub", hex("0000"), hex("01 05F5"), {5, 250}},
      {"up wraps", hex("C864"), hex("02 64C8"), {44, 44}},
      {"average without 8-bit overflow", hex("C8FA"), hex("03 8C05"), {240, 250}},
      {"paeth tie of left and upper-left picks left", hex("0A0E"), hex("04 F800"), {2, 2}},
      {"paeth tie of up and upper-left picks up", hex("0A02"), hex("04 0400"), {14, 2}},
  };
  for (const Case& c : cases) {
    const Buffer raw = vesk_testing::cat({hex("00"), c.row0, c.row1});
    const auto px = rgba_of(png({ihdr(2, 2, 8, 0), idat(raw), png_writer::iend()}));
    ASSERT_EQ(px.size(), 16u) << c.name;
    // Each pixel takes four output bytes, so row 1 starts at byte 8 and its second pixel at byte
    // 12. The red value is enough, as these images are grey.
    EXPECT_EQ(px[8], c.want_row1[0]) << c.name;
    EXPECT_EQ(px[12], c.want_row1[1]) << c.name;
  }
}

// Filter-0 scanlines of the pixels at (x0 + i dx, y0 + j dy); `pixels` holds
// one value per pixel of `bits` bits (1, 2, 4, 8, 16, 24 or 32).
Buffer sub_image_scanlines(const std::vector<std::uint32_t>& pixels, std::uint32_t width, std::uint32_t height,
                           unsigned bits, std::uint32_t x0, std::uint32_t y0, std::uint32_t dx, std::uint32_t dy) {
  Buffer out;
  // A pass without pixels contributes nothing, not even filter bytes. In a 1 x 1 image this holds
  // for each pass after the first.
  if (x0 >= width || y0 >= height) return out;
  for (std::uint32_t y = y0; y < height; y += dy) {
    out.push_back(0);
    std::uint32_t acc = 0;
    unsigned filled = 0;
    for (std::uint32_t x = x0; x < width; x += dx) {
      const std::uint32_t v = pixels[y * width + x];
      if (bits >= 8) {
        // Wide pixels are written with the high byte first, so a 24-bit value gives its top byte
        // as red and a 16-bit grey sample comes out big-endian.
        for (int shift = static_cast<int>(bits) - 8; shift >= 0; shift -= 8)
          out.push_back(static_cast<std::uint8_t>(v >> shift));
        continue;
      }
      // Narrow samples enter from the right, so the leftmost pixel ends up in the highest bits of
      // the byte. The depths 1, 2 and 4 divide 8, so filled reaches 8 exactly.
      acc = (acc << bits) | v;
      filled += bits;
      if (filled == 8) {
        out.push_back(static_cast<std::uint8_t>(acc));
        acc = 0;
        filled = 0;
      }
    }
    // A row that ends within a byte is padded with zero bits at the low end, and the next row
    // starts a new byte. Five 1-bit pixels are shifted left by 3.
    if (filled > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - filled)));
  }
  return out;
}

TEST(Png, Adam7EqualsTheSameImageNonInterlaced) {
  // Each pass lists its first column, first row, column step and row step, in the order in which
  // sub_image_scanlines takes them. The order of the passes is the order of their data in the
  // stream.
  constexpr std::array<std::array<std::uint32_t, 4>, 7> kPasses = {{{0, 0, 8, 8},
                                                                     {4, 0, 8, 8},
                                                                     {0, 4, 4, 8},
                                                                     {2, 0, 4, 4},
                                                                     {0, 2, 2, 4},
                                                                     {1, 0, 2, 2},
                                                                     {0, 1, 1, 2}}};
  struct Case {
    std::uint32_t width, height;
    std::uint8_t depth, colour_type;
    unsigned bits;
  };
  // The small sizes leave passes empty: 1 x 1 uses the first pass only, and 5 x 1 has no pixels in
  // the passes that begin below row 0. 13 x 9 fills all seven and ends between multiples of 8.
  const Case cases[] = {{13, 9, 8, 6, 32}, {13, 9, 2, 0, 2}, {3, 2, 16, 0, 16}, {1, 1, 8, 2, 24}, {5, 1, 1, 0, 1}};
  for (const Case& c : cases) {
    const auto noise = vesk_testing::splitmix_bytes(std::size_t{c.width} * c.height * 4, c.width * 31 + c.bits);
    std::vector<std::uint32_t> pixels(std::size_t{c.width} * c.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      std::uint32_t v;
      std::memcpy(&v, noise.data() + 4 * i, 4);
      // Shifting a 32-bit value by 32 is undefined, so full-width pixels bypass the mask. For the
      // others the mask removes bits that would spill into neighbouring samples.
      pixels[i] = c.bits == 32 ? v : v & ((1u << c.bits) - 1);
    }
    Buffer interlaced_raw;
    for (const auto& p : kPasses) {
      const Buffer pass = sub_image_scanlines(pixels, c.width, c.height, c.bits, p[0], p[1], p[2], p[3]);
      interlaced_raw.insert(interlaced_raw.end(), pass.begin(), pass.end());
    }
    // Offsets of 0 and steps of 1 make the whole image one pass, so both files come from the same
    // pixels and the same packing code.
    const Buffer plain_raw = sub_image_scanlines(pixels, c.width, c.height, c.bits, 0, 0, 1, 1);
    const auto interlaced = decode_image(png({ihdr(c.width, c.height, c.depth, c.colour_type, 1),
                                              idat(interlaced_raw), png_writer::iend()}));
    const auto plain = decode_image(
        png({ihdr(c.width, c.height, c.depth, c.colour_type, 0), idat(plain_raw), png_writer::iend()}));
    ASSERT_TRUE(interlaced.has_value()) << c.width << "x" << c.height << " bits " << c.bits;
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*interlaced, *plain) << c.width << "x" << c.height << " bits " << c.bits;
  }
}

TEST(Png, GammaCorrection) {
  const Buffer pixel = hex("00 40804030");  // RGBA 64, 128, 64, alpha 48
  const std::vector<std::uint8_t> plain = {64, 128, 64, 48};
  // For a file gamma of 1 the exponent is 1/2.2: 64 gives 255 x (64/255)^(1/2.2), about 136, and
  // 128 gives about 186. Alpha stays 48.
  const std::vector<std::uint8_t> corrected = {136, 186, 136, 48};
  const Buffer srgb = chunk("sRGB", hex("00"));
  const Buffer iccp = chunk("iCCP", hex("7000 00 789C030000000001"));
  struct Case {
    const char* name;
    std::vector<Buffer> chunks;
    std::vector<std::uint8_t> want;
  };
  // The chunk stores gamma times 100000, so 45455 is about 1/2.2 and needs no change. A valid sRGB
  // or iCCP chunk switches the correction off, on either side of gAMA in the sRGB case, but an
  // empty sRGB does not count. A gAMA chunk of the wrong size or with value 0 is passed over, and
  // the file still decodes.
  const Case cases[] = {
      {"no gAMA", {}, plain},
      {"gAMA 100000 alone", {png_writer::gama(100000)}, corrected},
      {"gAMA 45455 is close enough to 1/2.2", {png_writer::gama(45455)}, plain},
      {"gAMA 100000 with sRGB", {png_writer::gama(100000), srgb}, plain},
      {"sRGB before gAMA 100000", {srgb, png_writer::gama(100000)}, plain},
      {"gAMA 100000 with an empty sRGB", {png_writer::gama(100000), chunk("sRGB")}, corrected},
      {"gAMA 100000 with iCCP", {png_writer::gama(100000), iccp}, plain},
      {"gAMA 0 gives no value", {png_writer::gama(0)}, plain},
      {"gAMA 0 keeps an earlier value", {png_writer::gama(100000), png_writer::gama(0)}, corrected},
      {"gAMA of 3 bytes", {chunk("gAMA", hex("0186A0"))}, plain},
      {"gamma 0.01 is not above 0.01", {png_writer::gama(1000)}, plain},
  };
  for (const Case& c : cases) {
    Buffer file = png({ihdr(1, 1, 8, 6)});
    for (const Buffer& e : c.chunks) file.insert(file.end(), e.begin(), e.end());
    file = vesk_testing::cat({file, idat(pixel), png_writer::iend()});
    EXPECT_EQ(rgba_of(file), c.want) << c.name;
  }
}

TEST(Png, PixelStageChecksItsOwnArguments) {
  const Buffer z = png_writer::zlib(hex("00 5A"));
  using welmo_text::image::decode_png_pixels;
  // The valid call comes first, and each refused call below changes a single argument of it, so
  // that argument must be the cause. These checks matter because this function can be called
  // without the chunk reader in front of it.
  EXPECT_EQ(decode_png_pixels(z, 1, 1, 8, 0, 0, {}, {}, false, 1.0f), (std::vector<std::uint8_t>{90, 90, 90, 255}));
  EXPECT_FALSE(decode_png_pixels(z, 1, 1, 8, 0, 2, {}, {}, false, 1.0f)) << "interlace method";
  EXPECT_FALSE(decode_png_pixels(z, 1, 1, 3, 0, 0, {}, {}, false, 1.0f)) << "depth";
  EXPECT_FALSE(decode_png_pixels(z, 1, 1, 8, 5, 0, {}, {}, false, 1.0f)) << "colour type";
  EXPECT_FALSE(decode_png_pixels(z, 16385, 1, 8, 0, 0, {}, {}, false, 1.0f)) << "width";
  EXPECT_FALSE(decode_png_pixels(z, 1, 0, 8, 0, 0, {}, {}, false, 1.0f)) << "height";
  // The flag asks for correction but the gamma is infinite. The pixels come back unchanged, and
  // the call does not fail.
  EXPECT_EQ(decode_png_pixels(z, 1, 1, 8, 0, 0, {}, {}, true, std::numeric_limits<float>::infinity()),
            (std::vector<std::uint8_t>{90, 90, 90, 255}))
      << "a gamma that is not finite is not applied";
}

// Works one bit at a time with no table, so it shares no lookup data with the function under test.
// The register starts with all bits set and is inverted at the end.
std::uint32_t bitwise_crc32(const std::vector<std::uint8_t>& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

TEST(Crc32, MatchesABitwiseReference) {
  const std::string check = "123456789";
  // 0xCBF43926 is the published check value of CRC-32 for these nine digits. It ties the result to
  // the standard, where the loop below shows only that two implementations agree.
  EXPECT_EQ(crc32(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0xCBF43926u);
  // Lengths 0 to 70 are all covered, then every 509th up to 3633. The next step would be 4142, so
  // the loop does not reach 4096, and that length has its own check after it.
  for (std::size_t n = 0; n <= 4096; n += (n < 70 ? 1 : 509)) {
    const auto data = vesk_testing::splitmix_bytes(n, 0xC0FFEE + n);
    EXPECT_EQ(crc32(data), bitwise_crc32(data)) << n << " bytes";
  }
  const auto all = vesk_testing::splitmix_bytes(4096, 7);
  EXPECT_EQ(crc32(all), bitwise_crc32(all));
}

}  // namespace png_test
