// decode_image's format recognition, BMP, TGA and the LSB-first bit reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/bytes.hpp"
#include "vesk-testing/bytes.hpp"
#include "vesk-testing/png_writer.hpp"
#include "welmo-text/bit_reader.hpp"
#include "welmo-text/image.hpp"

namespace image_formats_test {

namespace png_writer = vesk_testing::png_writer;

using vesk_testing::Buffer;
using vesk_testing::cat;
using vesk_testing::hex;
using welmo_text::image::decode_image;
using welmo_text::image::DecodedImage;

using Pixels = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

Pixels pixels_of(const Buffer& file) {
  const auto image = decode_image(file);
  return image ? image->pixels : Pixels{};
}

// ---- BMP ----

struct Bmp {
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t header_size = 40;
  std::uint32_t colours_used = 0;
  Buffer between{};  // bytes 54 up to the pixel data: palette, masks or header extension
  Buffer pixels{};
  std::uint16_t planes = 1;
};

Buffer bmp(const Bmp& b) {
  Buffer out(54, 0);
  using oslayer::bytes::store_le16;
  using oslayer::bytes::store_le32;
  out[0] = 'B', out[1] = 'M';
  store_le32(&out[2], static_cast<std::uint32_t>(54 + b.between.size() + b.pixels.size()));
  store_le32(&out[10], static_cast<std::uint32_t>(54 + b.between.size()));
  store_le32(&out[14], b.header_size);
  store_le32(&out[18], static_cast<std::uint32_t>(b.width));
  store_le32(&out[22], static_cast<std::uint32_t>(b.height));
  store_le16(&out[26], b.planes);
  store_le16(&out[28], b.bits);
  store_le32(&out[30], b.compression);
  store_le32(&out[46], b.colours_used);
  return cat({out, b.between, b.pixels});
}

TEST(Bmp, TopDownEqualsBottomUp) {
  // 2 x 2, 24 bits: top row red, green; bottom row blue, white. Rows of 6
  // bytes padded to 8.
  const Buffer top = hex("0000FF 00FF00 0000");
  const Buffer bottom = hex("FF0000 FFFFFF 0000");
  const Pixels want = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(pixels_of(bmp({.width = 2, .height = 2, .pixels = cat({bottom, top})})), want);
  EXPECT_EQ(pixels_of(bmp({.width = 2, .height = -2, .pixels = cat({top, bottom})})), want);
}

TEST(Bmp, PixelFormats) {
  const Buffer palette4 = hex("FF000000 00FF0000 0000FF00 80808000");  // blue, green, red, grey as BGRx
  struct Case {
    const char* name;
    Bmp file;
    Pixels want;
  };
  const Case cases[] = {
      {"32 bits without bit fields: the fourth byte is alpha",
       {.width = 2, .bits = 32, .pixels = hex("10203000 40506000")},
       {0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0}},
      {"16 bits 5-5-5",
       {.width = 3, .bits = 16, .pixels = hex("FF7F 1F00 2104 0000")},
       {255, 255, 255, 255, 0, 0, 255, 255, 8, 8, 8, 255}},
      {"1 bit, most significant first, palette limited by colours used",
       {.width = 9, .bits = 1, .colours_used = 1, .between = hex("30201000 FFFFFF00"), .pixels = hex("7F80 0000")},
       {0x10, 0x20, 0x30, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0,       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"4 bits, high nibble first",
       {.width = 3, .bits = 4, .colours_used = 4, .between = palette4, .pixels = hex("2130 0000")},
       {255, 0, 0, 255, 0, 255, 0, 255, 128, 128, 128, 255}},
      {"8 bits",
       {.width = 2, .bits = 8, .colours_used = 4, .between = palette4, .pixels = hex("0107 0000")},
       {0, 255, 0, 255, 0, 0, 0, 0}},
      {"bit fields 5-6-5 without alpha mask",
       {.width = 2, .bits = 16, .compression = 3, .between = hex("00F80000 E0070000 1F000000"),
        .pixels = hex("FFFF 2108")},
       {255, 255, 255, 255, 8, 4, 8, 255}},
      {"bit fields with an alpha mask in a 56-byte header",
       {.bits = 32, .compression = 3, .header_size = 56,
        .between = hex("0000FF00 00FF0000 FF000000 000000FF"), .pixels = hex("30201040")},
       {0x10, 0x20, 0x30, 0x40}},
      {"a 40-byte header has no alpha mask",
       {.bits = 32, .compression = 3, .between = hex("0000FF00 00FF0000 FF000000 000000FF"),
        .pixels = hex("30201040")},
       {0x10, 0x20, 0x30, 255}},
      {"bit fields wider than 8 bits keep the top 8; a colour without mask is 0",
       {.bits = 32, .compression = 3, .between = hex("0000F0FF 00000000 0F000000"), .pixels = hex("0F00A0BC")},
       {0xBC, 0, 255, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(pixels_of(bmp(c.file)), c.want) << c.name;
}

TEST(Bmp, RunLengthEncoding) {
  const Buffer palette = hex("0000FF00 00FF0000 FF000000 FFFFFF00");  // red, green, blue, white
  const Pixels red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255}, white = {255, 255, 255, 255};
  const Pixels none = {0, 0, 0, 0};
  auto rows = [](std::initializer_list<Pixels> px) {
    Pixels out;
    for (const Pixels& p : px) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    bool rle4;
    Buffer data;
    std::optional<Pixels> want;  // 3 x 2, top row first
  };
  const Case cases[] = {
      {"runs and end of line, bottom row first", false, hex("0302 0000 0200 0001"),
       rows({red, red, none, blue, blue, blue})},
      {"a delta skips pixels", false, hex("0101 0002 0101 0103 0001"), rows({none, none, white, green, none, none})},
      {"a literal run padded to even", false, hex("0003 010203 00 0001"), rows({none, none, none, green, blue, white})},
      {"no end of bitmap: what was painted", false, hex("0201"), rows({none, none, none, green, green, none})},
      {"a pixel pair cut short ends the data", false, hex("0201 03"), rows({none, none, none, green, green, none})},
      {"pixels past the row end are skipped, not wrapped", false, hex("0501 0203 0001"),
       rows({none, none, none, green, green, green})},
      {"a stream ending inside a delta fails", false, hex("0101 0002 01"), std::nullopt},
      {"a literal run past the data fails", false, hex("0003 0102"), std::nullopt},
      {"a literal run missing its padding fails", false, hex("0003 010203"), std::nullopt},
      {"RLE4 runs alternate nibbles", true, hex("0312 0001"), rows({none, none, none, green, blue, green})},
      {"RLE4 literal of two pixels per byte", true, hex("0003 2310 0001"), rows({none, none, none, blue, white, green})},
  };
  for (const Case& c : cases) {
    const Buffer file = bmp({.width = 3, .height = 2, .bits = static_cast<std::uint16_t>(c.rle4 ? 4 : 8),
                             .compression = c.rle4 ? 2u : 1u, .colours_used = 4, .between = palette,
                             .pixels = c.data});
    const auto image = decode_image(file);
    if (!c.want) {
      EXPECT_FALSE(image.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(image.has_value()) << c.name;
    EXPECT_EQ(image->pixels, *c.want) << c.name;
  }
}

TEST(Bmp, RefusedFiles) {
  const Buffer row = hex("000000 00");
  struct Case {
    const char* name;
    Bmp file;
  };
  const Case cases[] = {
      {"12-byte core header", {.header_size = 12, .pixels = row}},
      {"info header past the end", {.header_size = 124, .pixels = row}},
      {"width 0", {.width = 0, .pixels = row}},
      {"negative width", {.width = -1, .pixels = row}},
      {"height 0", {.height = 0, .pixels = row}},
      {"width 16385", {.width = 16385, .height = 1, .compression = 1, .pixels = row}},
      {"two planes", {.pixels = row, .planes = 2}},
      {"2 bits per pixel", {.bits = 2, .pixels = row}},
      {"RLE8 with 4 bits", {.bits = 4, .compression = 1, .between = Buffer(64, 0), .pixels = row}},
      {"RLE4 with 8 bits", {.bits = 8, .compression = 2, .between = Buffer(1024, 0), .pixels = row}},
      {"bit fields with 24 bits", {.bits = 24, .compression = 3, .between = Buffer(12, 0), .pixels = row}},
      {"compression 1 with 24 bits", {.bits = 24, .compression = 1, .pixels = row}},
      {"pixel rows past the end", {.width = 2, .height = 2, .pixels = hex("000000 000000 0000")}},
      {"palette past the end", {.bits = 8, .pixels = hex("00000000")}},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_image(bmp(c.file)).has_value()) << c.name;
}

// ---- TGA ----

struct Tga {
  std::uint8_t image_type = 2;
  std::uint8_t depth = 24;
  std::uint16_t width = 1;
  std::uint16_t height = 1;
  std::uint8_t descriptor = 0x20;
  Buffer id{};
  std::uint8_t map_type = 0;
  std::uint16_t map_first = 0;
  std::uint16_t map_length = 0;
  std::uint8_t map_bits = 0;
  Buffer map{};
  Buffer data{};
};

Buffer tga(const Tga& t) {
  Buffer out(18, 0);
  using oslayer::bytes::store_le16;
  out[0] = static_cast<std::uint8_t>(t.id.size());
  out[1] = t.map_type;
  out[2] = t.image_type;
  store_le16(&out[3], t.map_first);
  store_le16(&out[5], t.map_length);
  out[7] = t.map_bits;
  store_le16(&out[12], t.width);
  store_le16(&out[14], t.height);
  out[16] = t.depth;
  out[17] = t.descriptor;
  return cat({out, t.id, t.map, t.data});
}

TEST(Tga, RowOrderFollowsDescriptorBit5) {
  const Buffer data = hex("0000FF 00FF00");  // stored rows: red, then green
  const Pixels red_on_top = {255, 0, 0, 255, 0, 255, 0, 255};
  const Pixels green_on_top = {0, 255, 0, 255, 255, 0, 0, 255};
  EXPECT_EQ(pixels_of(tga({.height = 2, .descriptor = 0x20, .data = data})), red_on_top);
  EXPECT_EQ(pixels_of(tga({.height = 2, .descriptor = 0x00, .data = data})), green_on_top);
  EXPECT_EQ(pixels_of(tga({.height = 2, .descriptor = 0x10, .data = data})), green_on_top) << "bit 4 is not used";
}

TEST(Tga, PixelFormats) {
  struct Case {
    const char* name;
    Tga file;
    Pixels want;
  };
  const Buffer map24 = hex("0000FF 00FF00");  // entries 1 and 2: red, green
  const Case cases[] = {
      {"15 bits", {.depth = 15, .width = 2, .data = hex("FF7F 0100")}, {255, 255, 255, 255, 0, 0, 8, 255}},
      {"16 bits: alpha from bit 15", {.depth = 16, .width = 2, .data = hex("FF7F FFFF")},
       {255, 255, 255, 0, 255, 255, 255, 255}},
      {"32 bits", {.depth = 32, .data = hex("10203040")}, {0x30, 0x20, 0x10, 0x40}},
      {"an id field before the pixels", {.id = hex("AABBCC"), .data = hex("102030")}, {0x30, 0x20, 0x10, 255}},
      {"a colour map on a true-colour image is skipped",
       {.map_type = 1, .map_length = 1, .map_bits = 24, .map = hex("FFFFFF"), .data = hex("102030")},
       {0x30, 0x20, 0x10, 255}},
      {"grey", {.image_type = 3, .depth = 8, .width = 2, .data = hex("0080")}, {0, 0, 0, 255, 128, 128, 128, 255}},
      {"colour-mapped: entries below the first and past the end are opaque black",
       {.image_type = 1, .depth = 8, .width = 4, .map_type = 1, .map_first = 1, .map_length = 2, .map_bits = 24,
        .map = map24, .data = hex("00010203")},
       {0, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255}},
      {"colour-mapped with 16-bit indices and 16-bit entries",
       {.image_type = 1, .depth = 16, .width = 2, .map_type = 1, .map_length = 2, .map_bits = 16,
        .map = hex("1F80 E003"), .data = hex("0000 0100")},
       {0, 0, 255, 255, 0, 255, 0, 0}},
      {"RLE: a run and a literal packet, data after the last pixel ignored",
       {.image_type = 10, .width = 5, .data = hex("82 0000FF 01 00FF00 FF0000 EEEEEE")},
       {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}},
      {"RLE packets run across rows",
       {.image_type = 11, .depth = 8, .width = 2, .height = 2, .descriptor = 0, .data = hex("82 10 00 20")},
       {16, 16, 16, 255, 32, 32, 32, 255, 16, 16, 16, 255, 16, 16, 16, 255}},
      {"RLE colour-mapped",
       {.image_type = 9, .depth = 8, .width = 2, .map_type = 1, .map_first = 1, .map_length = 2, .map_bits = 24,
        .map = map24, .data = hex("81 02")},
       {0, 255, 0, 255, 0, 255, 0, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(pixels_of(tga(c.file)), c.want) << c.name;
}

TEST(Tga, RefusedFiles) {
  struct Case {
    const char* name;
    Tga file;
  };
  const Case cases[] = {
      {"an RLE packet overrunning the pixel count", {.image_type = 10, .width = 2, .data = hex("82 0000FF")}},
      {"an RLE literal cut short", {.image_type = 10, .width = 2, .data = hex("01 0000FF 00")}},
      {"RLE data ending before the last pixel", {.image_type = 10, .width = 2, .data = hex("00 0000FF")}},
      {"uncompressed data cut short", {.width = 2, .data = hex("0000FF 00FF")}},
      {"colour-mapped without a colour map", {.image_type = 1, .depth = 8, .data = hex("00")}},
      {"colour-map type 2", {.map_type = 2, .data = hex("102030")}},
      {"image type 4", {.image_type = 4, .data = hex("102030")}},
      {"grey of 16 bits", {.image_type = 3, .depth = 16, .data = hex("1020")}},
      {"true colour of 8 bits", {.depth = 8, .data = hex("10")}},
      {"colour-mapped of 24 bits", {.image_type = 1, .depth = 24, .map_type = 1, .map_length = 1, .map_bits = 24,
                                    .map = hex("102030"), .data = hex("000000")}},
      {"colour-map entries of 8 bits", {.image_type = 1, .depth = 8, .map_type = 1, .map_length = 1, .map_bits = 8,
                                        .map = hex("10"), .data = hex("00")}},
      {"colour map cut short", {.image_type = 1, .depth = 8, .map_type = 1, .map_length = 2, .map_bits = 24,
                                .map = hex("102030")}},
      {"width 0", {.width = 0, .data = hex("102030")}},
      {"height 0", {.height = 0, .data = hex("102030")}},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_image(tga(c.file)).has_value()) << c.name;

  Buffer id_past_end = tga({.data = hex("102030")});
  id_past_end[0] = 4;  // 18 + 4 > 21 bytes
  EXPECT_FALSE(decode_image(id_past_end).has_value());
}

// ---- format recognition ----

struct FallbackProbe {
  int calls = 0;
  Buffer seen;
  welmo_text::image::FallbackDecoder decoder() {
    return [this](welmo_text::image::Bytes bytes) -> std::optional<DecodedImage> {
      ++calls;
      seen.assign(bytes.begin(), bytes.end());
      return DecodedImage{1, 1, {9, 8, 7, 6}};
    };
  }
};

Buffer text(std::string_view s) { return Buffer(s.begin(), s.end()); }

TEST(DecodeImage, WhichInputsReachTheFallback) {
  const Buffer bad_png = png_writer::png({png_writer::ihdr(1, 1, 8, 1), png_writer::iend()});
  const Buffer core_header_bmp = bmp({.header_size = 12, .pixels = hex("000000 00")});
  const Buffer riff_webp = text("RIFF\x04\x00\x00\x00WEBPVP8 "sv);
  struct Case {
    const char* name;
    Buffer bytes;
    bool reaches_fallback;
  };
  const Case cases[] = {
      {"4 bytes", hex("00000100"), true},
      {"no bytes", {}, true},
      {"5 bytes of an SVG without its root's end", text("<svg "), true},
      {"a leading vertical tab before <svg", text("\v<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), true},
      {"white space before an SVG without its root's end",
       text(" \t\r\n\f<svg xmlns=\"http://www.w3.org/2000/svg\""), true},
      {"an ICO header", cat({hex("000001000100"), Buffer(40, 0)}), true},
      {"17 bytes of a true-colour TGA header", cat({hex("000002"), Buffer(14, 0)}), true},
      {"BM with fewer than 54 bytes", cat({text("BM"), Buffer(40, 0)}), true},
      {"a PNG that fails", bad_png, false},
      {"a BMP with a core header", core_header_bmp, false},
      {"RIFF WEBP", riff_webp, false},
      {"GIF87a", text("GIF87a\x01\x00\x01\x00"sv), false},
      {"GIF89a", text("GIF89a\x01\x00\x01\x00"sv), false},
  };
  for (const Case& c : cases) {
    FallbackProbe probe;
    const auto image = decode_image(c.bytes, probe.decoder());
    EXPECT_EQ(probe.calls, c.reaches_fallback ? 1 : 0) << c.name;
    if (c.reaches_fallback) {
      EXPECT_EQ(probe.seen, c.bytes) << c.name;
      ASSERT_TRUE(image.has_value()) << c.name;
      EXPECT_EQ(image->pixels, (Pixels{9, 8, 7, 6})) << c.name << ": the fallback's image is returned";
    } else {
      EXPECT_FALSE(image.has_value()) << c.name;
    }
  }
}

TEST(DecodeImage, DecodedFormatsDoNotReachTheFallback) {
  const Buffer png_file = png_writer::png({png_writer::ihdr(1, 1, 8, 0),
                                           png_writer::chunk("IDAT", png_writer::zlib(hex("00 5A"))),
                                           png_writer::iend()});
  const Buffer bmp_file = bmp({.pixels = hex("102030 00")});
  const Buffer tga_file = tga({.data = hex("102030")});
  for (const Buffer& file : {png_file, bmp_file, tga_file}) {
    FallbackProbe probe;
    const auto image = decode_image(file, probe.decoder());
    EXPECT_EQ(probe.calls, 0);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 1u);
  }
  EXPECT_EQ(welmo_text::image::decode_image_bytes(tga_file), decode_image(tga_file));
  EXPECT_FALSE(welmo_text::image::decode_image_bytes(hex("00000100")).has_value());
}

// ---- bit reader ----

TEST(BitReader, LeastSignificantBitFirst) {
  const Buffer bytes = hex("B4 01 78563412 FF");
  welmo_text::bit_reader::BitReader r(bytes);
  EXPECT_EQ(r.read_bits(0), 0u);
  EXPECT_EQ(r.byte_position(), 0u) << "a read of 0 bits takes nothing";
  EXPECT_EQ(r.read_bits(3), 0b100u);
  EXPECT_EQ(r.read_bits(5), 0b10110u);
  EXPECT_EQ(r.read_bits(1), 1u);
  EXPECT_EQ(r.read_bits(7), 0u);
  EXPECT_EQ(r.read_bits(32), 0x12345678u);
  EXPECT_EQ(r.read_bits(4), 0xFu);
  EXPECT_EQ(r.byte_position(), 7u);
  EXPECT_FALSE(r.read_bits(33).has_value());
}

TEST(BitReader, AFailedReadKeepsTheBytesItTook) {
  const Buffer bytes = hex("A5 3C");
  welmo_text::bit_reader::BitReader r(bytes);
  EXPECT_EQ(r.read_bits(4), 0x5u);
  EXPECT_FALSE(r.read_bits(13).has_value());
  EXPECT_EQ(r.byte_position(), 2u);
  EXPECT_EQ(r.buffered_bits(), 12u);
  EXPECT_EQ(r.read_bits(12), 0x3CAu);
  EXPECT_FALSE(r.read_bits(1).has_value());
  EXPECT_EQ(r.read_bits(0), 0u);

  const Buffer ones = hex("FF FF FF FF FE");
  welmo_text::bit_reader::BitReader unaligned(ones);
  EXPECT_EQ(unaligned.read_bits(1), 1u);
  EXPECT_EQ(unaligned.read_bits(32), 0x7FFFFFFFu) << "32 bits across five bytes";
}

}  // namespace image_formats_test
