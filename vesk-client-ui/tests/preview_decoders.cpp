// The preview image decoders on fixtures written here: the general decoder
// by content (PNG, BMP, TGA through Welmo's; JPEG and lossy WebP through
// their libraries), the DDS container, the Photoshop composite, OpenEXR with
// its tone mapping, and the area-averaging downscale to the display size.

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/mux.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "preview/decoders.hpp"
#include "preview_fixtures.hpp"
#include "vesk-client-ui/preview/image.hpp"
#include "vesk-testing/bytes.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-testing/webp_files.hpp"

namespace vesk_client_ui::preview {
namespace preview_decoders_test {

using namespace preview_fixtures;
namespace webp_files = vesk_testing::webp_files;
using vesk_testing::cat;

std::expected<PreviewImage, std::string> decode(std::string_view ext, const Buffer& bytes, std::uint32_t max_dim = 1024) {
  return decode_preview_bytes(ext, bytes, max_dim);
}

std::array<int, 4> pixel(const PreviewImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void expect_near(const std::array<int, 4>& got, const std::array<int, 4>& want, int tolerance, std::string_view what) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

TEST(PreviewDecoders, GeneralDecoderGoesByContent) {
  // PNG, whatever the extension says.
  Buffer rgba = solid_rgba(3, 2, 10, 20, 30, 40);
  rgba[4] = 99;
  auto png = decode("jpg", png_rgba(3, 2, rgba));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->pixels, rgba);

  // BMP with an info header: 2 x 1, 24 bits, rows padded to 4 bytes.
  Buffer bmp = text_bytes("BM");
  put_le32(bmp, 62);
  put_le32(bmp, 0);
  put_le32(bmp, 54);
  for (std::uint32_t v : {40u, 2u, 1u}) put_le32(bmp, v);
  put_le16(bmp, 1);
  put_le16(bmp, 24);
  for (std::uint32_t v : {0u, 8u, 2835u, 2835u, 0u, 0u}) put_le32(bmp, v);
  append(bmp, {1, 2, 3, 4, 5, 6, 0, 0});
  auto bmp_image = decode("bmp", bmp);
  ASSERT_TRUE(bmp_image) << bmp_image.error();
  EXPECT_EQ(bmp_image->pixels, (Buffer{3, 2, 1, 255, 6, 5, 4, 255}));

  // TGA, which has no signature: true colour, 32 bits, top row first.
  Buffer tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 0x28};
  append(tga, {1, 2, 3, 4, 5, 6, 7, 8});
  auto tga_image = decode("tga", tga);
  ASSERT_TRUE(tga_image) << tga_image.error();
  EXPECT_EQ(tga_image->pixels, (Buffer{3, 2, 1, 4, 7, 6, 5, 8}));

  EXPECT_EQ(decode("png", text_bytes("not an image at all")).error(), "Image decode error: unsupported or damaged image");
  const Buffer tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode("png", tiff).error(), "Image decode error: unsupported or damaged image");
}

TEST(PreviewDecoders, JpegThroughLibjpegTurbo) {
  Buffer rgb;
  for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {250, 10, 10});
  Buffer grey(16 * 16, 77);
  Buffer cmyk_ink, cmyk_inverted;
  for (int i = 0; i < 16 * 16; ++i) {
    cmyk_ink.insert(cmyk_ink.end(), {0, 255, 255, 0});       // red ink
    cmyk_inverted.insert(cmyk_inverted.end(), {255, 0, 0, 255});
  }
  struct Case {
    const char* name;
    Buffer file;
    std::array<int, 4> colour;
  };
  const Case cases[] = {
      {"RGB", jpeg_encode(16, 16, rgb, 3, JCS_RGB), {250, 10, 10, 255}},
      {"grey", jpeg_encode(16, 16, grey, 1, JCS_GRAYSCALE), {77, 77, 77, 255}},
      {"CMYK, Adobe's inverted form", jpeg_encode(16, 16, cmyk_inverted, 4, JCS_CMYK, true), {255, 0, 0, 255}},
      {"CMYK ink values", jpeg_encode(16, 16, cmyk_ink, 4, JCS_CMYK, false), {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    auto image = decode("jpg", c.file);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, 16u);
    EXPECT_EQ(image->height, 16u);
    expect_near(pixel(*image, 3, 9), c.colour, 3, c.name);
  }

  // A damaged stream fails with the library's own message, and the process
  // lives on.
  Buffer cut = cases[0].file;
  cut.resize(20);
  const auto damaged = decode("jpg", cut);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("Image decode error: ") && damaged.error().size() > 24) << damaged.error();
}

// A picture far larger than it is shown is decoded at the library's largest
// reduction that still covers the display size, and gives what the library
// itself gives at that scale. A progressive file read for its DC
// coefficients alone gives its full decode at 1/8 but for the detail of
// subsampled colour finer than a block (the library scales chroma up by its
// transform there); one whose coefficients pass the budget is read that way
// too, at 1/8 of its size.
TEST(PreviewDecoders, JpegDecodedAtTheScaleItIsShown) {
  const Buffer rgb = jpeg_test_rgb(1024, 512);
  const Buffer baseline = jpeg_encode(1024, 512, rgb, 3, JCS_RGB);
  const Buffer progressive = jpeg_encode(1024, 512, rgb, 3, JCS_RGB, true, true);
  struct Case {
    const char* name;
    const Buffer& file;
    std::uint32_t limit;
    std::uint64_t budget;
    unsigned denominator;  // the library's own decode it must equal
    int tolerance;         // per channel
  };
  const Case cases[] = {
      {"baseline at 1/8", baseline, 128, decoders::kJpegCoefficientBudget, 8, 0},
      {"baseline at 1/4", baseline, 200, decoders::kJpegCoefficientBudget, 4, 0},
      {"progressive, DC only", progressive, 128, decoders::kJpegCoefficientBudget, 8, 12},
      {"progressive in full at 1/2", progressive, 512, decoders::kJpegCoefficientBudget, 2, 0},
      {"progressive past the budget", progressive, 512, 64 * 1024, 8, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t w = 0, h = 0;
    const Buffer reference = jpeg_decode_scaled(c.file, c.denominator, w, h);
    auto image = decoders::decode_jpeg(c.file, c.limit, c.budget);
    ASSERT_TRUE(image) << image.error();
    const decoders::Size shown = decoders::display_size(w, h, c.limit);
    EXPECT_EQ(image->width, shown.width);
    EXPECT_EQ(image->height, shown.height);
    decoders::Picture whole;
    whole.image = PreviewImage{reference, w, h};
    const Buffer want = decoders::to_display(std::move(whole), c.limit).pixels;
    ASSERT_EQ(image->pixels.size(), want.size());
    int worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int{want[i]} - int{image->pixels[i]}));
    EXPECT_LE(worst, c.tolerance);
  }
  // The display size is the picture's own, 128 x 64 at the limit 128.
  EXPECT_EQ(decoders::display_size(1024, 512, 128), (decoders::Size{128, 64}));
}

Buffer animate(const std::vector<webp_files::Rgba>& frames, bool lossless) {
  WebPAnimEncoderOptions options;
  EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
  WebPAnimEncoder* enc = WebPAnimEncoderNew(frames[0].width, frames[0].height, &options);
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.lossless = lossless ? 1 : 0;
  int ms = 0;
  for (const webp_files::Rgba& f : frames) {
    WebPPicture pic;
    EXPECT_TRUE(WebPPictureInit(&pic));
    pic.use_argb = 1;
    pic.width = f.width;
    pic.height = f.height;
    EXPECT_TRUE(WebPPictureImportRGBA(&pic, f.pixels.data(), f.width * 4));
    EXPECT_TRUE(WebPAnimEncoderAdd(enc, &pic, ms, &config));
    WebPPictureFree(&pic);
    ms += 100;
  }
  EXPECT_TRUE(WebPAnimEncoderAdd(enc, nullptr, ms, nullptr));
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(enc, &data));
  Buffer out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

webp_files::Rgba solid_webp(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return webp_files::Rgba{w, h, solid_rgba(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), r, g, b)};
}

TEST(PreviewDecoders, WebpLossyThroughLibwebpLosslessThroughWelmo) {
  // Left half red, right half blue: a lossy file shows them, not the grey
  // placeholder Welmo's decoder would give.
  webp_files::Rgba halves = solid_webp(64, 64, 230, 20, 20);
  for (int y = 0; y < 64; ++y)
    for (int x = 32; x < 64; ++x) {
      std::uint8_t* p = &halves.pixels[(static_cast<std::size_t>(y) * 64 + x) * 4];
      p[0] = 20, p[1] = 20, p[2] = 230;
    }
  for (const int alpha_compression : {0, 1}) {
    auto lossy = decode("webp", webp_files::encode_lossy(halves, alpha_compression, 0));
    ASSERT_TRUE(lossy) << lossy.error();
    expect_near(pixel(*lossy, 8, 30), {230, 20, 20, 255}, 12, "red half");
    expect_near(pixel(*lossy, 56, 30), {20, 20, 230, 255}, 12, "blue half");
  }

  // Larger than it is shown: the library's scaled decoder averages it down,
  // close to the area average of its whole decode (it weights colours by
  // their alpha, so an opaque picture compares).
  {
    webp_files::Rgba smooth{512, 256, Buffer(512 * 256 * 4, 255)};
    for (std::size_t y = 0; y < 256; ++y)
      for (std::size_t x = 0; x < 512; ++x) {
        std::uint8_t* p = &smooth.pixels[(y * 512 + x) * 4];
        p[0] = static_cast<std::uint8_t>(x / 2), p[1] = static_cast<std::uint8_t>(y), p[2] = static_cast<std::uint8_t>((x + y) / 3);
      }
    const Buffer big = webp_files::encode_lossy(smooth, 1, 0);
    auto shown = decode("webp", big, 128);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_EQ(shown->width, 128u);
    ASSERT_EQ(shown->height, 64u);
    int w = 0, h = 0;
    std::uint8_t* whole = WebPDecodeRGBA(big.data(), big.size(), &w, &h);
    ASSERT_NE(whole, nullptr);
    decoders::Picture picture;
    picture.image = PreviewImage{Buffer(whole, whole + std::size_t(w) * std::size_t(h) * 4), 512, 256};
    WebPFree(whole);
    const Buffer want = decoders::to_display(std::move(picture), 128).pixels;
    for (std::uint32_t y = 0; y < 64; y += 9)
      for (std::uint32_t x = 0; x < 128; x += 7) {
        const std::uint8_t* p = want.data() + (std::size_t{y} * 128 + x) * 4;
        expect_near(pixel(*shown, x, y), {p[0], p[1], p[2], p[3]}, 6, "scaled");
      }
  }

  const webp_files::Rgba noisy = webp_files::make_image(40, 24, webp_files::Pattern::kNoiseAlpha);
  auto lossless = decode("webp", webp_files::encode_lossless(noisy, 6));
  ASSERT_TRUE(lossless) << lossless.error();
  EXPECT_EQ(lossless->pixels, noisy.pixels);

  // The first frame of an animation, lossy or lossless.
  const std::vector<webp_files::Rgba> frames = {solid_webp(32, 32, 20, 200, 20), solid_webp(32, 32, 200, 20, 20)};
  auto lossy_anim = decode("webp", animate(frames, false));
  ASSERT_TRUE(lossy_anim) << lossy_anim.error();
  EXPECT_EQ(lossy_anim->width, 32u);
  expect_near(pixel(*lossy_anim, 16, 16), {20, 200, 20, 255}, 12, "lossy first frame");
  auto lossless_anim = decode("webp", animate(frames, true));
  ASSERT_TRUE(lossless_anim) << lossless_anim.error();
  EXPECT_EQ(pixel(*lossless_anim, 16, 16), (std::array<int, 4>{20, 200, 20, 255}));

  // A file that ends with the extended header's canvas size: its last byte
  // is the last one read.
  Buffer cut = text_bytes("RIFF");
  put_le32(cut, 22);
  append(cut, text_bytes("WEBPVP8X"));
  put_le32(cut, 10);
  append(cut, Buffer{0, 0, 0, 0, 15, 0, 0, 15, 0, 0});
  ASSERT_EQ(cut.size(), 30u);
  // A copy whose allocation ends with its last byte, for the sanitizer.
  const auto refused = decode("webp", Buffer(cut.begin(), cut.end()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Image decode error: ")) << refused.error();
}

TEST(PreviewDecoders, DdsContainer) {
  const Buffer sixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Buffer red_bgra = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  const Buffer bc1_8x8(32, 0x55);
  Buffer bc1_array;
  for (int layer = 0; layer < 20; ++layer) append(bc1_array, bc1_8x8);
  struct Case {
    const char* name;
    Buffer file;
    std::string_view error;  // empty: decodes to `pixels`; a ": " ending matches a prefix
    Buffer pixels;
  };
  Buffer no_magic = dds_file(2, 2, sixteen);
  no_magic[0] = 'X';
  Buffer bad_size = dds_file(2, 2, sixteen);
  bad_size[4] = 100;
  Buffer cut_dx10 = dds_file(2, 2, {}, 1, "DX10", 28, 1);
  cut_dx10.resize(140);
  const Case cases[] = {
      {"RGBA8 2x2", dds_file(2, 2, sixteen), "", sixteen},
      {"with mips, layer 0 from the top", dds_file(2, 2, cat({sixteen, {9, 9, 9, 9}}), 2), "", sixteen},
      {"DX10 RGBA8", dds_file(2, 2, sixteen, 1, "DX10", 28, 1), "", sixteen},
      // Stored B, G, R, A is taken as R, G, B, A: red shows blue.
      {"DX10 BGRA8", dds_file(2, 2, red_bgra, 1, "DX10", 87, 1), "", red_bgra},
      {"DX10 array, layer 0", dds_file(2, 2, cat({sixteen, Buffer(16, 0xEE)}), 1, "DX10", 28, 2), "", sixteen},
      {"4097 x 16", dds_file(4097, 16, Buffer(4097 * 16 * 4, 1)), "Unsupported DDS dimensions 4097x16", {}},
      {"0 x 4", dds_file(0, 4, sixteen), "Unsupported DDS dimensions 0x4", {}},
      {"BC1", dds_file(8, 8, cat({bc1_8x8, Buffer(24, 0)}), 4, "DXT1"), kDdsCompressedText, {}},
      // Bytes past layer 0 never count as its pixels.
      {"BC1 and trailing bytes", dds_file(8, 8, cat({bc1_8x8, Buffer(300, 7)}), 1, "DXT1"), kDdsCompressedText, {}},
      {"DX10 BC1 array of 20", dds_file(8, 8, bc1_array, 1, "DX10", 71, 20), kDdsCompressedText, {}},
      {"uncompressed but short", dds_file(4, 4, Buffer(32, 1)), kDdsCompressedText, {}},
      {"array cut inside layer 0", dds_file(8, 8, Buffer(100, 1), 1, "DX10", 28, 2), "DDS data error: ", {}},
      {"array of an unknown format", dds_file(2, 2, Buffer(64, 1), 1, "DX10", 0, 2), "DDS data error: ", {}},
      {"no magic", no_magic, "DDS decode error: ", {}},
      {"header size", bad_size, "DDS decode error: ", {}},
      {"short file", Buffer(100, 0), "DDS decode error: ", {}},
      {"cut DX10 header", cut_dx10, "DDS decode error: ", {}},
  };
  for (const Case& c : cases) {
    auto image = decode("dds", c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(image) << c.name << ": " << image.error();
      EXPECT_EQ(image->pixels, c.pixels) << c.name;
    } else if (c.error.ends_with(": ")) {
      ASSERT_FALSE(image) << c.name;
      EXPECT_TRUE(image.error().starts_with(c.error) && image.error().size() > c.error.size())
          << c.name << ": " << image.error();
    } else {
      ASSERT_FALSE(image) << c.name;
      EXPECT_EQ(image.error(), c.error) << c.name;
    }
  }
}

// A PackBits row: one repeat run of `n` copies of v (n in 2..128).
Buffer run(int n, std::uint8_t v) { return {static_cast<std::uint8_t>(257 - n), v}; }

// The RLE image data section: the compression, the row byte counts, the rows.
Buffer psd_rle(const std::vector<Buffer>& rows) {
  Buffer b;
  put_be16(b, 1);
  for (const Buffer& r : rows) put_be16(b, static_cast<std::uint32_t>(r.size()));
  for (const Buffer& r : rows) append(b, r);
  return b;
}

TEST(PreviewDecoders, PhotoshopComposite) {
  // RGB, raw: planes R, G, B of a 2 x 1 picture.
  Buffer raw_rgb = psd_header(2, 1, 3, 8, 3);
  append(raw_rgb, {0, 0, 10, 20, 30, 40, 50, 60});
  // RGBA, PackBits, 3 x 2: channel c, row y is 10c + y; one literal row, and
  // a run far longer than its row, which is cut at the row's end.
  Buffer rle_rgba = psd_header(3, 2, 4, 8, 3);
  append(rle_rgba, psd_rle({run(3, 0), {2, 1, 2, 3}, run(3, 10), run(3, 11), run(100, 20), run(3, 21), run(3, 30),
                            run(3, 31)}));
  // Grey and alpha, 16 bits, raw, 2 x 1.
  Buffer grey16 = psd_header(2, 1, 2, 16, 1);
  append(grey16, {0, 0, 0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0xFF, 0xFF});

  struct Good {
    const char* name;
    Buffer file;
    Buffer pixels;
  };
  const Good good[] = {
      {"raw RGB", raw_rgb, {10, 30, 50, 255, 20, 40, 60, 255}},
      {"PackBits RGBA", rle_rgba, {0, 10, 20, 30, 0, 10, 20, 30, 0, 10, 20, 30, 1, 11, 21, 31, 2, 11, 21, 31, 3, 11, 21, 31}},
      {"raw grey 16-bit with alpha", grey16, {255, 255, 255, 0, 128, 128, 128, 255}},
  };
  for (const Good& c : good) {
    auto image = decode("psd", c.file);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->pixels, c.pixels) << c.name;
  }

  Buffer short_raw = raw_rgb;
  short_raw.pop_back();
  Buffer short_rle = psd_header(3, 2, 4, 8, 3);
  append(short_rle, psd_rle({run(3, 0), run(3, 1), run(3, 10), run(3, 11), run(3, 20), run(3, 21), run(3, 30), run(3, 31)}));
  short_rle.resize(short_rle.size() - 3);
  Buffer no_data = psd_header(2, 1, 3, 8, 3);
  Buffer zip = psd_header(2, 1, 3, 8, 3);
  append(zip, {0, 2, 1, 2, 3, 4, 5, 6});
  Buffer cut_section = psd_header(2, 1, 3, 8, 3);
  cut_section.resize(34);
  Buffer not_psd = raw_rgb;
  not_psd[0] = '7';
  struct Bad {
    const char* name;
    Buffer file;
    std::string_view error;  // a ": " ending matches a prefix
  };
  const Bad bad[] = {
      {"short raw composite", short_raw, kPsdShortText},
      {"short PackBits composite", short_rle, kPsdShortText},
      {"no image data", no_data, kPsdShortText},
      {"0 x 5", cat({psd_header(0, 5, 3, 8, 3), {0, 0}}), "PSD dimensions 0x5 exceed safe decode limits"},
      {"16385 x 1", cat({psd_header(16385, 1, 3, 8, 3), {0, 0}}), "PSD dimensions 16385x1 exceed safe decode limits"},
      {"CMYK", cat({psd_header(2, 1, 4, 8, 4), Buffer(10, 0)}), "PSD decode error: "},
      {"32-bit", cat({psd_header(2, 1, 3, 32, 3), Buffer(26, 0)}), "PSD decode error: "},
      {"ZIP", zip, "PSD decode error: "},
      {"cut section", cut_section, "PSD decode error: "},
      {"not a PSD", not_psd, "PSD decode error: "},
  };
  for (const Bad& c : bad) {
    auto image = decode("psd", c.file);
    ASSERT_FALSE(image) << c.name;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(image.error().starts_with(c.error)) << c.name << ": " << image.error();
    } else {
      EXPECT_EQ(image.error(), c.error) << c.name;
    }
  }
}

TEST(PreviewDecoders, ExrToneMapping) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::array<float, 4> in;
    std::array<int, 4> out;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, {186, 186, 186, 255}},
      {{0, 0, 0, 0.5f}, {0, 0, 0, 127}},
      {{nan, -3, 1e30f, nan}, {0, 0, 255, 0}},
      {{inf, 0.25f, 3, 2}, {255, 123, 224, 255}},
  };
  for (const Case& c : cases) {
    PreviewImage image{Buffer(2 * 2 * 4, 7), 2, 2};
    exr_store_pixel(image, 1, 1, c.in[0], c.in[1], c.in[2], c.in[3]);
    EXPECT_EQ(pixel(image, 1, 1), c.out) << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.in[3];
    EXPECT_EQ(pixel(image, 0, 1), (std::array<int, 4>{7, 7, 7, 7}));
  }
  PreviewImage image{Buffer(2 * 2 * 4, 0), 2, 2};
  EXPECT_THROW(exr_store_pixel(image, 2, 0, 1, 1, 1, 1), std::out_of_range);
  EXPECT_THROW(exr_store_pixel(image, 0, 2, 1, 1, 1, 1), std::out_of_range);
  PreviewImage short_buffer{Buffer(4, 0), 2, 2};
  EXPECT_THROW(exr_store_pixel(short_buffer, 1, 0, 1, 1, 1, 1), std::out_of_range);
}

TEST(PreviewDecoders, ExrFilesStreamedFromDisk) {
  const vesk_testing::TempDir dir{"vesk-preview-exr"};
  const half hnan = half(std::numeric_limits<float>::quiet_NaN());
  exr_write(dir / "white.exr", 0, 0, 1, 1, {Imf::Rgba(1, 1, 1, 1)});
  exr_write(dir / "Shadow.EXR", 0, 0, 1, 1, {Imf::Rgba(0, 0, 0, 0.5f)});
  exr_write(dir / "nan.exr", 0, 0, 1, 1, {Imf::Rgba(hnan, 1, hnan, 1)});
  exr_write(dir / "rgb.exr", 0, 0, 1, 1, {Imf::Rgba(1, 1, 1, 0.25f)}, Imf::WRITE_RGB);
  // A data window away from the origin: 3 x 2 at (10, 20).
  std::vector<Imf::Rgba> grid;
  for (int i = 0; i < 6; ++i) grid.emplace_back(static_cast<float>(i), 0.0f, 0.0f, 1.0f);
  exr_write(dir / "offset.exr", 10, 20, 3, 2, grid);
  {
    Imf::Header header(2, 1);
    header.channels().insert("R", Imf::Channel(Imf::FLOAT));
    header.channels().insert("B", Imf::Channel(Imf::FLOAT));
    std::vector<float> r(2, 1.0f), b(2, 1.0f);
    Imf::FrameBuffer frame;
    frame.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(r.data()), sizeof(float), 2 * sizeof(float)));
    frame.insert("B", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(b.data()), sizeof(float), 2 * sizeof(float)));
    Imf::OutputFile file((dir / "no-green.exr").c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(1);
  }
  vesk_testing::write_file(dir / "junk.exr", std::string_view("v/1\x01 this is no OpenEXR file at all"));

  const auto load = [&](std::string_view name) { return load_preview_image(std::nullopt, (dir / name).string(), 1024); };
  struct Case {
    std::string_view name;
    Buffer pixels;
  };
  const Case good[] = {
      {"white.exr", {186, 186, 186, 255}},
      {"Shadow.EXR", {0, 0, 0, 127}},
      {"nan.exr", {0, 186, 0, 255}},
      {"rgb.exr", {186, 186, 186, 255}},
  };
  for (const Case& c : good) {
    auto image = load(c.name);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->pixels, c.pixels) << c.name;
  }
  auto offset = load("offset.exr");
  ASSERT_TRUE(offset) << offset.error();
  ASSERT_EQ(offset->width, 3u);
  ASSERT_EQ(offset->height, 2u);
  for (std::uint32_t i = 0; i < 6; ++i) {
    PreviewImage one{Buffer(4, 0), 1, 1};
    exr_store_pixel(one, 0, 0, static_cast<float>(i), 0, 0, 1);
    EXPECT_EQ(pixel(*offset, i % 3, i / 3), pixel(one, 0, 0)) << i;
  }
  EXPECT_EQ(load("no-green.exr").error(), "EXR decode error: channel \"G\" is missing");
  const auto junk = load("junk.exr");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("EXR decode error: ")) << junk.error();
}

TEST(PreviewDecoders, ExrBandsKeepTheirRows) {
  // 4096 columns make bands of 64 rows: 150 rows take three, the last short.
  const int w = 4096, h = 150;
  std::vector<Imf::Rgba> px;
  px.reserve(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px.emplace_back(static_cast<float>(y) / 16.0f, static_cast<float>(x % 7), 0.5f, 1.0f);
  const vesk_testing::TempDir dir{"vesk-preview-exr-bands"};
  exr_write(dir / "tall.exr", -5, 3, w, h, px);
  auto file = oslayer::file::File::open(dir / "tall.exr", oslayer::file::OpenMode::ReadOnly);
  ASSERT_TRUE(file);
  auto picture = decoders::decode_exr(*file, *file->size(), 4096);
  ASSERT_TRUE(picture) << picture.error();
  const PreviewImage& image = *picture;
  ASSERT_EQ(image.width, static_cast<std::uint32_t>(w));
  ASSERT_EQ(image.height, static_cast<std::uint32_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x : {0, 1, 2, w - 1}) {
      PreviewImage one{Buffer(4, 0), 1, 1};
      exr_store_pixel(one, 0, 0, static_cast<float>(y) / 16.0f, static_cast<float>(x % 7), 0.5f, 1.0f);
      ASSERT_EQ(pixel(image, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), pixel(one, 0, 0))
          << x << "," << y;
    }
}

decoders::Picture picture_of(std::uint32_t w, std::uint32_t h, Buffer pixels) {
  decoders::Picture p;
  p.image = PreviewImage{std::move(pixels), w, h};
  return p;
}

TEST(PreviewDecoders, DownscaleFitsTheLimitByAreaAverage) {
  struct Size {
    std::uint32_t w, h, limit, out_w, out_h;
  };
  const Size sizes[] = {
      {4096, 2048, 1024, 1024, 512}, {3000, 1, 1024, 1024, 1}, {1, 3000, 1024, 1, 1024}, {512, 512, 1024, 512, 512},
      {1025, 1024, 1024, 1024, 1023}, {128, 128, 10, 64, 64},   {5000, 10, 9999, 4096, 8},
  };
  for (const Size& s : sizes) {
    const PreviewImage out = decoders::to_display(picture_of(s.w, s.h, solid_rgba(s.w, s.h, 40, 80, 120, 160)), s.limit);
    EXPECT_EQ(out.width, s.out_w) << s.w << "x" << s.h;
    EXPECT_EQ(out.height, s.out_h) << s.w << "x" << s.h;
    EXPECT_EQ(out.pixels, solid_rgba(s.out_w, s.out_h, 40, 80, 120, 160)) << s.w << "x" << s.h;
  }

  // A picture that fits is passed through as it is.
  Buffer noise(64 * 80 * 4);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
  EXPECT_EQ(decoders::to_display(picture_of(64, 80, noise), 1024).pixels, noise);

  // 2 x 2 blocks of one dark and three bright pixels: each output pixel is
  // their mean, 191.25, rounded.
  Buffer blocks(128 * 128 * 4, 255);
  for (std::uint32_t y = 0; y < 128; y += 2)
    for (std::uint32_t x = 0; x < 128; x += 2)
      for (int c = 0; c < 4; ++c) blocks[(std::size_t{y} * 128 + x) * 4 + c] = 0;
  EXPECT_EQ(decoders::to_display(picture_of(128, 128, blocks), 64).pixels, solid_rgba(64, 64, 191, 191, 191, 191));

  // Three source pixels to two: [0, 1.5) and [1.5, 3) share the middle one.
  Buffer thirds;
  for (int i = 0; i < 96; ++i) {
    const auto v = static_cast<std::uint8_t>((i % 3) * 90);
    thirds.insert(thirds.end(), {v, v, v, 255});
  }
  const PreviewImage two = decoders::to_display(picture_of(96, 1, thirds), 64);
  ASSERT_EQ(two.width, 64u);
  for (std::uint32_t x = 0; x < 64; ++x) EXPECT_EQ(pixel(two, x, 0)[0], x % 2 == 0 ? 30 : 150) << x;

  // 16-bit channels are averaged, then reduced: round(v * 255 / 65535).
  decoders::Picture wide;
  wide.image.width = wide.image.height = 128;
  wide.wide.assign(128 * 128 * 4, 0);
  for (std::size_t i = 0; i < wide.wide.size(); i += 8) std::fill_n(wide.wide.begin() + i, 4, 65535);
  EXPECT_EQ(decoders::to_display(std::move(wide), 64).pixels, solid_rgba(64, 64, 128, 128, 128, 128));
  decoders::Picture small;
  small.image.width = 2, small.image.height = 1;
  small.wide = {65535, 257 * 100, 128, 129, 0, 1, 65535, 32896};
  EXPECT_EQ(decoders::to_display(std::move(small), 1024).pixels, (Buffer{255, 100, 0, 1, 0, 0, 255, 128}));

  // Through the whole path: a 4096 x 2048 PNG becomes 1024 x 512.
  auto png = decode("png", png_rgba(4096, 2048, solid_rgba(4096, 2048, 1, 2, 3, 4)));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width, 1024u);
  EXPECT_EQ(png->height, 512u);
}

}  // namespace preview_decoders_test
}  // namespace vesk_client_ui::preview
