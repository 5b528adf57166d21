// The PNG decoder against libpng's low-level reader set to the same output
// (vesk-testing/libpng_reader.hpp), with our gamma table applied to libpng's
// output where the file asks for correction. Inputs: the PNG icons
// the adwaita-icon-theme package installs, and files libpng writes of every
// colour type and depth, interlaced and not.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oslayer/bytes.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/libpng_reader.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/image.hpp"

namespace png_oracle_test {

using Buffer = std::vector<std::uint8_t>;

// Whether the file asks for gamma correction and with which gamma: a gAMA
// value, no non-empty sRGB and no iCCP before IEND.
std::optional<float> requested_gamma(const Buffer& file) {
  std::optional<float> gamma;
  bool srgb = false, iccp = false;
  // Starts past the 8-byte signature. Every chunk takes at least 12 bytes: length, type and
  // checksum at four bytes each, so fewer left over ends the walk.
  for (std::size_t pos = 8; file.size() - pos >= 12;) {
    const std::uint32_t len = oslayer::bytes::load_be32(&file[pos]);
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(pos + 8));
    // The loop condition keeps this subtraction from wrapping. Testing the length before the
    // payload is read or skipped keeps pos within the file.
    if (type == "IEND" || len > file.size() - pos - 12) break;
    // The chunk stores gamma times 100000, so 45455 becomes 0.45455. A zero value is ignored, and
    // a later non-zero one replaces an earlier one.
    if (type == "gAMA" && len >= 4 && oslayer::bytes::load_be32(&file[pos + 8]) != 0)
      gamma = static_cast<float>(oslayer::bytes::load_be32(&file[pos + 8])) / 100000.0f;
    if (type == "sRGB" && len > 0) srgb = true;
    if (type == "iCCP") iccp = true;
    pos += 12 + std::size_t{len};
  }
  if (!gamma || srgb || iccp) return std::nullopt;
  // A gamma within 0.02 of 1/2.2 makes the exponent in apply_gamma_table nearly 1, so it counts as
  // no correction. The lower bound keeps that exponent's divisor away from zero.
  if (!std::isfinite(*gamma) || !(*gamma > 0.01f) || std::fabs(*gamma - 0.4545454f) < 0.02f)
    return std::nullopt;
  return gamma;
}

// Works in place and expects four bytes per pixel.
void apply_gamma_table(Buffer& rgba, float gamma) {
  std::uint8_t table[256];
  for (int v = 0; v < 256; ++v) {
    // With gamma 1.0 the exponent is 1/2.2, so 128 becomes 255 * 0.502^0.4545, about 186. 0 and
    // 255 map to themselves for any positive gamma.
    const float x = 255.0f * std::pow(static_cast<float>(v) / 255.0f, 1.0f / (gamma * 2.2f));
    table[v] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::round(x)), 0, 255));
  }
  // Only red, green and blue go through the table; alpha is linear opacity and stays as decoded.
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c) rgba[i + c] = table[rgba[i + c]];
}

// An empty string when both decoders agree, else what differs.
std::string compare_with_libpng(const Buffer& file) {
  vesk_testing::libpng::Image want;
  std::vector<png_bytep> rows;
  if (!vesk_testing::libpng::decode(file.data(), file.size(), want, rows)) return "libpng refused it";
  if (const auto gamma = requested_gamma(file)) apply_gamma_table(want.rgba, *gamma);
  const auto ours = welmo_text::image::decode_image(file);
  if (!ours) return "we refused it";
  // Compared before the pixels, so that 2 x 3 against 3 x 2 is reported as a size difference and
  // not as a stray byte.
  if (ours->width != want.width || ours->height != want.height) return "size differs";
  if (ours->pixels != want.rgba) {
    const auto [a, b] = std::mismatch(ours->pixels.begin(), ours->pixels.end(), want.rgba.begin());
    // The offset counts bytes of RGBA: byte 10 is the blue of the third pixel. to_string promotes
    // the bytes to int, so they print as numbers.
    return "first difference at byte " + std::to_string(a - ours->pixels.begin()) + ": ours " +
           std::to_string(*a) + ", libpng " + std::to_string(*b);
  }
  return {};
}

TEST(PngOracle, AdwaitaIconsDecodeLikeLibpng) {
  const std::filesystem::path root = "/usr/share/icons/Adwaita";
  // Has to stop the test here, since the directory iterator below throws on a missing path.
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root << " is missing (package adwaita-icon-theme)";
  std::size_t files = 0;
  std::size_t failures = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so without the symlink test an icon with aliases would be
    // decoded once per name.
    if (entry.is_symlink() || !entry.is_regular_file() || entry.path().extension() != ".png") continue;
    ++files;
    const std::string diff = compare_with_libpng(vesk_testing::read_bytes(entry.path()));
    // Every failure is counted, but only the first ten are printed; the total appears in the last
    // check.
    if (!diff.empty() && ++failures <= 10) ADD_FAILURE() << entry.path() << ": " << diff;
  }
  // An almost empty tree would otherwise pass with zero failures.
  EXPECT_GT(files, 1000u);
  EXPECT_EQ(failures, 0u) << "of " << files << " files";
}

// The io pointer is the Buffer handed to png_set_write_fn. Output is appended piece by piece, so
// the caller must start with an empty buffer.
void append_to_buffer(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Buffer*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Memory needs no flushing, but a null callback would make libpng fall back to its stdio flush,
// which takes the io pointer for a FILE.
void no_flush(png_structp) {}

struct WriteOptions {
  std::uint32_t width, height;
  int depth, colour_type, interlace;
  // Per-entry alpha for palette images, a single transparent colour for grey and RGB.
  bool with_trns;
  int gamma_fixed;  // 0: no gAMA chunk
};

// The PNG libpng writes for random pixels of the given kind, with every
// filter type allowed.
bool libpng_encode(const WriteOptions& s, Buffer& file, Buffer& pixels, std::vector<png_bytep>& rows) {
  const int channels = s.colour_type == PNG_COLOR_TYPE_RGB          ? 3
                       : s.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : s.colour_type == PNG_COLOR_TYPE_RGBA       ? 4
                                                                    : 1;
  // Rows are padded to whole bytes: 37 one-bit pixels take (37 + 7) / 8 = 5 bytes.
  const std::size_t row_bytes = (std::size_t{s.width} * channels * s.depth + 7) / 8;
  pixels =
      vesk_testing::splitmix_bytes(row_bytes * s.height, s.width * 1000003u + s.depth * 31u + s.colour_type);
  // Runs of repeated rows make the filters matter and the data compressible.
  for (std::uint32_t y = 2; y < s.height; y += 3)
    std::memcpy(&pixels[y * row_bytes], &pixels[(y - 1) * row_bytes], row_bytes);
  // The row pointers point into pixels, which must not be resized until the image is written.
  rows.resize(s.height);
  for (std::uint32_t y = 0; y < s.height; ++y) rows[y] = &pixels[y * row_bytes];
  const Buffer palette_bytes = vesk_testing::splitmix_bytes(256 * 3, 99);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this must come before the calls below. The
  // vectors are all created earlier, so the jump skips no destructor.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &file, append_to_buffer, no_flush);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colour_type, s.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  png_color palette[256];
  png_byte trans_alpha[256];
  png_color_16 key{};
  if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
    // One entry for each value a pixel can hold, so random indices always have a colour.
    const int entries = 1 << s.depth;
    for (int i = 0; i < entries; ++i)
      palette[i] = {palette_bytes[3 * i], palette_bytes[3 * i + 1], palette_bytes[3 * i + 2]};
    png_set_PLTE(png, info, palette, entries);
    if (s.with_trns) {
      // Entries beyond the table are opaque. At depth 2 the alphas are 0, 37 and 74 and the fourth
      // entry stays opaque; at depth 8 the product wraps, so entry 7 gets 259 - 256 = 3.
      for (int i = 0; i < entries / 2 + 1; ++i) trans_alpha[i] = static_cast<png_byte>(i * 37);
      png_set_tRNS(png, info, trans_alpha, std::min(entries, entries / 2 + 1), nullptr);
    }
  } else if (s.with_trns) {
    // The first pixel's value, so the key is hit at least once.
    const std::uint8_t* p = pixels.data();
    // Below 8 bits the leftmost pixel sits in the high bits: at depth 2 a first byte of 0xB4 gives
    // 0xB4 >> 6 = 2. 16-bit samples are big-endian.
    if (s.colour_type == PNG_COLOR_TYPE_GRAY) {
      key.gray =
          s.depth == 16 ? oslayer::bytes::load_be16(p) : static_cast<png_uint_16>(p[0] >> (8 - s.depth));
    } else {
      key.red = s.depth == 16 ? oslayer::bytes::load_be16(p) : p[0];
      key.green = s.depth == 16 ? oslayer::bytes::load_be16(p + 2) : p[1];
      key.blue = s.depth == 16 ? oslayer::bytes::load_be16(p + 4) : p[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (s.gamma_fixed != 0) png_set_gAMA_fixed(png, info, s.gamma_fixed);
  png_write_info(png, info);
  // Runs all seven passes itself when the image is interlaced.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

TEST(PngOracle, LibpngWrittenFilesOfEveryKind) {
  struct Kind {
    int colour_type, depth;
  };
  const Kind kinds[] = {
      {PNG_COLOR_TYPE_GRAY, 1},        {PNG_COLOR_TYPE_GRAY, 2},    {PNG_COLOR_TYPE_GRAY, 4},
      {PNG_COLOR_TYPE_GRAY, 8},        {PNG_COLOR_TYPE_GRAY, 16},   {PNG_COLOR_TYPE_RGB, 8},
      {PNG_COLOR_TYPE_RGB, 16},        {PNG_COLOR_TYPE_PALETTE, 1}, {PNG_COLOR_TYPE_PALETTE, 2},
      {PNG_COLOR_TYPE_PALETTE, 4},     {PNG_COLOR_TYPE_PALETTE, 8}, {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_RGBA, 8},    {PNG_COLOR_TYPE_RGBA, 16}};
  for (const Kind& k : kinds) {
    // PNG forbids tRNS for colour types that already carry alpha.
    const bool can_key = k.colour_type != PNG_COLOR_TYPE_GRAY_ALPHA && k.colour_type != PNG_COLOR_TYPE_RGBA;
    for (int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
      for (bool trns : {false, true}) {
        if (trns && !can_key) continue;
        // 100000 is gamma 1.0, far enough from 1/2.2 for the correction to be applied.
        for (int gamma : {0, 100000}) {
          // Neither 37 nor 23 is a multiple of 8, so low-depth rows end inside a byte and the
          // Adam7 passes meet partial blocks.
          const WriteOptions options{37, 23, k.depth, k.colour_type, interlace, trns, gamma};
          Buffer file, pixels;
          std::vector<png_bytep> rows;
          ASSERT_TRUE(libpng_encode(options, file, pixels, rows));
          EXPECT_EQ(compare_with_libpng(file), "")
              << "colour type " << k.colour_type << ", depth " << k.depth << ", interlace " << interlace
              << ", tRNS " << trns << ", gAMA " << gamma;
        }
      }
    }
  }
}

}  // namespace png_oracle_test
