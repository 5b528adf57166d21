// Decoding cached avatar pictures and drawing default avatars.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <string>
#include <vector>

#include "vesk-client/avatars/image.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "vesk-testing/png_writer.hpp"
#include "vesk-testing/splitmix.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Should the decoder ever size a buffer from a hostile header, the
// allocation fails (and the test with it) instead of exhausting the machine.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=2048:allocator_may_return_null=1"; }
#endif

namespace {

namespace av = vesk_client::avatars;
namespace png_writer = vesk_testing::png_writer;
using Bytes = std::vector<std::uint8_t>;

struct Pixel {
  std::uint8_t r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

Pixel at(const av::AvatarImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &img.rgba[(std::size_t{y} * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// --- PNG fixtures, written by libpng ----------------------------------------

void append_to(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void no_flush(png_structp) {}

struct PngSpec {
  std::uint32_t width, height;
  int colour_type = PNG_COLOR_TYPE_RGBA;
  int depth = 8;
  int interlace = PNG_INTERLACE_NONE;
};

// `rows` holds the raw samples of every row in the PNG's own layout;
// palette images get `palette`.
bool write_png(const PngSpec& s, const std::vector<Bytes>& rows, Bytes& out,
               const std::vector<png_color>& palette = {}) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> ptrs;
  for (const Bytes& r : rows) ptrs.push_back(const_cast<png_bytep>(r.data()));
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_to, no_flush);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colour_type, s.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// An 8-bit RGBA PNG of the pixel function.
template <typename F>
Bytes rgba_png(std::uint32_t w, std::uint32_t h, F pixel) {
  std::vector<Bytes> rows(h, Bytes(std::size_t{w} * 4));
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Pixel p = pixel(x, y);
      rows[y][x * 4] = p.r;
      rows[y][x * 4 + 1] = p.g;
      rows[y][x * 4 + 2] = p.b;
      rows[y][x * 4 + 3] = p.a;
    }
  }
  Bytes out;
  EXPECT_TRUE(write_png({w, h}, rows, out));
  return out;
}

// A well-formed header declaring width x height RGBA pixels, followed by
// one small IDAT and IEND.
Bytes declared_png(std::uint32_t width, std::uint32_t height) {
  return png_writer::png({png_writer::ihdr(width, height, 8, 6),
                          png_writer::chunk("IDAT", png_writer::zlib(Bytes(4096, 0), 9)), png_writer::iend()});
}

// --- decoding ----------------------------------------------------------------

TEST(AvatarDecode, AnyShapeBecomesARoundSquareOfTheClampedSide) {
  const Bytes png = rgba_png(40, 20, [](std::uint32_t x, std::uint32_t y) {
    return Pixel{static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 12), 90, 255};
  });
  struct Case {
    std::uint32_t requested, side;
  };
  for (const Case c : {Case{8, 16}, {0, 16}, {16, 16}, {96, 96}, {512, 512}, {2000, 512}}) {
    auto img = av::load_cached_avatar(png, c.requested);
    ASSERT_TRUE(img) << img.error().to_string();
    EXPECT_EQ(img->width, c.side) << c.requested;
    EXPECT_EQ(img->height, c.side) << c.requested;
    ASSERT_EQ(img->rgba.size(), std::size_t{c.side} * c.side * 4);
    const std::uint32_t e = c.side - 1;
    for (auto [x, y] : {std::pair{0u, 0u}, {e, 0u}, {0u, e}, {e, e}}) EXPECT_EQ(at(*img, x, y).a, 0) << c.requested;
    EXPECT_EQ(at(*img, c.side / 2, c.side / 2).a, 255) << c.requested;
  }
}

// Every PNG pixel format arrives as the same straight 8-bit RGBA colour, and
// a flat image stays flat through the filter (its weights sum to one).
TEST(AvatarDecode, EveryPixelFormatGivesTheSameFlatColour) {
  const std::uint32_t w = 23;
  const std::uint32_t h = 37;
  struct Format {
    const char* name;
    PngSpec spec;
    Bytes sample;  // one pixel in the format's own layout
    Pixel expected;
  };
  const std::vector<Format> formats{
      {"rgba8", {w, h, PNG_COLOR_TYPE_RGBA, 8}, {200, 100, 50, 255}, {200, 100, 50, 255}},
      {"rgb8", {w, h, PNG_COLOR_TYPE_RGB, 8}, {200, 100, 50}, {200, 100, 50, 255}},
      {"rgb16", {w, h, PNG_COLOR_TYPE_RGB, 16}, {200, 7, 100, 7, 50, 7}, {200, 100, 50, 255}},
      {"grey8", {w, h, PNG_COLOR_TYPE_GRAY, 8}, {77}, {77, 77, 77, 255}},
      {"grey-alpha8", {w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {77, 128}, {77, 77, 77, 128}},
      {"palette8", {w, h, PNG_COLOR_TYPE_PALETTE, 8}, {1}, {10, 20, 30, 255}},
      {"rgba8-interlaced", {w, h, PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_ADAM7}, {200, 100, 50, 255},
       {200, 100, 50, 255}},
  };
  const std::vector<png_color> palette{{0, 0, 0}, {10, 20, 30}};
  for (const Format& f : formats) {
    Bytes row;
    for (std::uint32_t x = 0; x < w; ++x) row.insert(row.end(), f.sample.begin(), f.sample.end());
    Bytes png;
    const bool indexed = f.spec.colour_type == PNG_COLOR_TYPE_PALETTE;
    ASSERT_TRUE(write_png(f.spec, std::vector<Bytes>(h, row), png, indexed ? palette : std::vector<png_color>{}))
        << f.name;
    auto img = av::load_cached_avatar(png, 32);
    ASSERT_TRUE(img) << f.name << ": " << img.error().to_string();
    for (auto [x, y] : {std::pair{16u, 16u}, {8u, 20u}, {25u, 9u}}) EXPECT_EQ(at(*img, x, y), f.expected) << f.name;
  }
}

TEST(AvatarDecode, SameSizeKeepsEveryPixel) {
  const Bytes noise = vesk_testing::splitmix_bytes(32 * 32 * 3, 7);
  const Bytes png = rgba_png(32, 32, [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &noise[(y * 32 + x) * 3];
    return Pixel{p[0], p[1], p[2], 255};
  });
  auto img = av::load_cached_avatar(png, 32);
  ASSERT_TRUE(img);
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const std::uint8_t* p = &noise[(y * 32 + x) * 3];
      const Pixel got = at(*img, x, y);
      ASSERT_EQ((Pixel{got.r, got.g, got.b, 0}), (Pixel{p[0], p[1], p[2], 0})) << x << "," << y;
    }
  }
}

// A linear ramp stays linear and in place: each output sample reads the
// source at its own centre, (i + 0.5) * scale - 0.5, away from the edges.
TEST(AvatarDecode, SamplesSitAtTheirCentresWhenShrinkingAndGrowing) {
  struct Case {
    std::uint32_t src, dst;
  };
  for (const Case c : {Case{128, 64}, {96, 32}, {32, 96}, {40, 100}}) {
    const double slope = 200.0 / c.src;
    const Bytes png = rgba_png(c.src, c.src, [&](std::uint32_t x, std::uint32_t) {
      return Pixel{static_cast<std::uint8_t>(20 + std::lround(slope * x)), 128, 128, 255};
    });
    auto img = av::load_cached_avatar(png, c.dst);
    ASSERT_TRUE(img);
    const double scale = static_cast<double>(c.src) / c.dst;
    const std::uint32_t margin = static_cast<std::uint32_t>(std::ceil(3 * std::max(1.0, 1 / scale))) + 1;
    const std::uint32_t y = c.dst / 2;
    for (std::uint32_t i = margin; i + margin < c.dst; ++i) {
      const double expected = 20 + slope * ((i + 0.5) * scale - 0.5);
      EXPECT_NEAR(at(*img, i, y).r, expected, 1.2) << c.src << "->" << c.dst << " at " << i;
    }
  }
}

// Transparent pixels (stored black) lend no colour to the opaque ones next to
// them: the filter works on premultiplied alpha.
TEST(AvatarDecode, TransparentNeighboursDoNotDarkenTheEdge) {
  const Bytes png = rgba_png(64, 64, [](std::uint32_t x, std::uint32_t) {
    return x < 32 ? Pixel{0, 0, 0, 0} : Pixel{255, 40, 0, 255};
  });
  auto img = av::load_cached_avatar(png, 20);
  ASSERT_TRUE(img);
  for (std::uint32_t x = 0; x < 20; ++x) {
    const Pixel p = at(*img, x, 10);
    if (p.a >= 8) {
      EXPECT_GE(p.r, 253) << x;
      EXPECT_NEAR(p.g, 40, 2) << x;
    }
  }
  EXPECT_EQ(at(*img, 4, 10).a, 0);
  EXPECT_EQ(at(*img, 15, 10).a, 255);
}

TEST(AvatarDecode, BadBytesFailWithTheDecoderMessage) {
  const Bytes good = rgba_png(8, 8, [](std::uint32_t, std::uint32_t) { return Pixel{1, 2, 3, 255}; });
  Bytes bad_crc = good;
  bad_crc[8 + 8 + 13] ^= 0x01;  // the IHDR CRC
  Bytes bad_sig = good;
  bad_sig[1] = 'Q';
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases{
      {"empty", {}},
      {"not a PNG", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
      {"bad signature", bad_sig},
      {"header only", Bytes(good.begin(), good.begin() + 33)},
      {"truncated pixels", Bytes(good.begin(), good.end() - 20)},
      {"bad header CRC", bad_crc},
      {"zero width", declared_png(0, 10)},
      {"above the side limit", declared_png(av::kMaxDecodedSide + 1, 16)},
  };
  const std::string prefix = "Failed decoding cached avatar PNG: ";
  for (const Case& c : cases) {
    auto img = av::load_cached_avatar(c.bytes, 64);
    ASSERT_FALSE(img) << c.name;
    EXPECT_EQ(img.error().kind(), vesk_core::error::CoreErrorKind::InvalidArgument) << c.name;
    const std::string text(img.error().message());
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << c.name;
    EXPECT_GT(text.size(), prefix.size()) << c.name;
  }
}

// A header announcing 40 GB of pixels is refused from the header alone.
TEST(AvatarDecode, HugeDeclaredImageFailsWithoutALargeAllocation) {
  const Bytes png = declared_png(100'000, 100'000);
  vesk_testing::allocations::reset_largest();
  auto img = av::load_cached_avatar(png, 96);
  const std::size_t largest = vesk_testing::allocations::largest();
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().message(),
            "Failed decoding cached avatar PNG: Invalid IHDR data (Image width exceeds user limit in IHDR; "
            "Image height exceeds user limit in IHDR)");
  EXPECT_LT(largest, std::size_t{1} << 20);
}

// --- default avatars ---------------------------------------------------------

constexpr Pixel kInk{250, 252, 255, 255};

// The glyphs drawn in a 96-pixel default avatar (scale 5, top at row 30),
// read back one font pixel per 5 x 5 block, as the font's rows of '#' and '.'.
std::vector<std::string> read_glyphs(const av::AvatarImage& img, std::size_t n) {
  const std::uint32_t k = 5;
  const auto width = static_cast<std::uint32_t>(k * (7 * n - 2));
  const std::uint32_t x0 = (96 - width) / 2;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string rows;
    for (std::uint32_t r = 0; r < 7; ++r) {
      if (r > 0) rows += ' ';
      for (std::uint32_t col = 0; col < 5; ++col) {
        const auto x = static_cast<std::uint32_t>(x0 + 7 * k * i + col * k + 2);
        rows += at(img, x, 30 + r * k + 2) == kInk ? '#' : '.';
      }
    }
    out.push_back(rows);
  }
  return out;
}

// The bounding box of the painted initials.
struct Box {
  std::uint32_t x, y, w, h;
  bool operator==(const Box&) const = default;
};
Box ink_box(const av::AvatarImage& img) {
  std::uint32_t x0 = img.width, y0 = img.height, x1 = 0, y1 = 0;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      if (at(img, x, y) != kInk) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x + 1);
      y1 = std::max(y1, y + 1);
    }
  }
  return x1 == 0 ? Box{} : Box{x0, y0, x1 - x0, y1 - y0};
}

const std::string kA = ".###. #...# #...# ##### #...# #...# #...#";
const std::string kL = "#.... #.... #.... #.... #.... #.... #####";
const std::string kT = "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..";
const std::string kX = "#...# #...# .#.#. ..#.. .#.#. #...# #...#";
const std::string kM = "#...# ##.## #.#.# #.#.# #...# #...# #...#";
const std::string kI = ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.";
const std::string kS = ".#### #.... #.... .###. ....# ....# ####.";
const std::string kQuestion = ".###. #...# ...#. ..#.. ..#.. ..... ..#..";
const std::string k7 = "##### ....# ...#. ..#.. .#... .#... .#...";
const std::string kQ = ".###. #...# #...# #...# #.#.# #..#. .##.#";

TEST(DefaultAvatar, InitialsFollowTheWordRules) {
  struct Case {
    std::string name;
    std::vector<std::string> glyphs;
  };
  const std::vector<Case> cases{
      {"x", {kX}},
      {"art lead", {kA, kL}},
      {"alpha", {kA, kL}},
      {"tech-art team", {kT, kA}},
      {"   ", {kQuestion}},
      {"", {kQuestion}},
      {"--..--", {kQuestion}},
      {"\xC3\x89mile", {kM, kI}},       // the accented letter separates words
      {"  maria  \xC3\xADsola", {kM, kS}},  // ... wherever it stands
      {"7q", {k7, kQ}},
      {"q_7", {kQ, k7}},
  };
  for (const Case& c : cases) {
    const av::AvatarImage img = av::generate_default_avatar(c.name, 96);
    EXPECT_EQ(read_glyphs(img, c.glyphs.size()), c.glyphs) << c.name;
  }
}

TEST(DefaultAvatar, InitialsGeometryAtNinetySixPixels) {
  // X and A/L touch every edge of their 5 x 7 cells, so the ink box is the text box.
  EXPECT_EQ(ink_box(av::generate_default_avatar("x")), (Box{35, 30, 25, 35}));
  EXPECT_EQ(ink_box(av::generate_default_avatar("art lead", 96)), (Box{18, 30, 60, 35}));
  EXPECT_EQ(ink_box(av::generate_default_avatar("alpha", 96)), (Box{18, 30, 60, 35}));
}

TEST(DefaultAvatar, SizesClampAndCornersAreTransparent) {
  struct Case {
    std::uint32_t requested, side;
  };
  for (const Case c : {Case{8, 16}, {16, 16}, {17, 17}, {96, 96}, {2000, 512}}) {
    const av::AvatarImage img = av::generate_default_avatar("Tech Art", c.requested);
    ASSERT_EQ(img.width, c.side);
    ASSERT_EQ(img.height, c.side);
    ASSERT_EQ(img.rgba.size(), std::size_t{c.side} * c.side * 4);
    const std::uint32_t e = c.side - 1;
    for (auto [x, y] : {std::pair{0u, 0u}, {e, 0u}, {0u, e}, {e, e}}) EXPECT_EQ(at(img, x, y).a, 0) << c.requested;
    // Some ink at every size: the scale never drops below one pixel.
    EXPECT_NE(ink_box(img), Box{}) << c.requested;
  }
}

TEST(DefaultAvatar, ColourFollowsTheNameKeyAndShadesDownwards) {
  // Written out apart from the product's table on purpose: these colours are
  // what users already see for a name, so a changed entry must fail here.
  const std::array<std::array<int, 3>, 8> palette{{{56, 189, 248},
                                                   {16, 185, 129},
                                                   {139, 92, 246},
                                                   {245, 158, 11},
                                                   {236, 72, 153},
                                                   {59, 130, 246},
                                                   {20, 184, 166},
                                                   {249, 115, 22}}};
  const av::AvatarImage ref = av::generate_default_avatar("alice", 96);
  for (const char* same : {"Alice", "  ALICE\t", "\nalicE "}) {
    EXPECT_EQ(av::generate_default_avatar(same, 96).rgba, ref.rgba) << same;
  }
  // The colour of one name, on the centre column above the initials.
  const auto& c = palette[vesk_core::hash::blake3_digest(std::string_view("alice")).bytes[0] & 7];
  for (std::uint32_t y : {4u, 20u}) {
    const float f = 1.08f - 0.22f * static_cast<float>(y) / 96.0f;
    const Pixel p = at(ref, 48, y);
    EXPECT_EQ(p.r, std::min(255, static_cast<int>(static_cast<float>(c[0]) * f))) << y;
    EXPECT_EQ(p.g, std::min(255, static_cast<int>(static_cast<float>(c[1]) * f))) << y;
    EXPECT_EQ(p.b, std::min(255, static_cast<int>(static_cast<float>(c[2]) * f))) << y;
    EXPECT_EQ(p.a, 255);
  }
  // Names whose keys differ land on more than one palette entry.
  std::vector<Bytes> seen;
  for (const char* name : {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"}) {
    Bytes px(4);
    std::copy_n(&av::generate_default_avatar(name, 96).rgba[(20 * 96 + 48) * 4], 4, px.begin());
    if (std::find(seen.begin(), seen.end(), px) == seen.end()) seen.push_back(px);
  }
  EXPECT_GT(seen.size(), 1u);
}

}  // namespace
