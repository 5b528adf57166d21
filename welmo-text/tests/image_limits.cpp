// Memory bounds of the decoders on hostile headers: over the fuzz seed files,
// every truncation and a table of edited length and dimension fields never
// allocates more than 4 MiB, except the pixels of an image that really
// decodes; a huge PNG header with a tiny IDAT allocates nothing large.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/bytes.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/png_writer.hpp"
#include "welmo-text/image.hpp"

namespace image_limits_test {

namespace png_writer = vesk_testing::png_writer;

using Buffer = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
namespace allocations = vesk_testing::allocations;

constexpr std::size_t kCap = 4u << 20;

const fs::path kSeeds = fs::path(VESK_TEST_DATA_DIR).parent_path().parent_path().parent_path() / "fuzz" /
                        "corpus" / "image_decode";

struct Seed {
  std::string name;
  Buffer bytes;
};

std::vector<Seed> seeds() {
  std::vector<Seed> out;
  for (const auto& entry : fs::directory_iterator(kSeeds))
    out.push_back({entry.path().filename().string(), vesk_testing::read_bytes(entry.path())});
  std::sort(out.begin(), out.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
  return out;
}

// The largest single allocation of one decode, and whether it was within the
// bound: 4 MiB, or the decoded image's own pixels.
std::string check_decode(const Buffer& bytes) {
  allocations::reset_largest();
  const auto image = welmo_text::image::decode_image(bytes);
  const std::size_t largest = allocations::largest();
  const std::size_t allowed = std::max(kCap, image ? image->pixels.size() : 0);
  if (largest <= allowed) return {};
  return "largest allocation " + std::to_string(largest) + " bytes" +
         (image ? " for a " + std::to_string(image->width) + "x" + std::to_string(image->height) + " image"
                : " for no image");
}

void fix_png_crcs(Buffer& file) {
  for (std::size_t pos = 8; file.size() - pos >= 12;) {
    const std::uint32_t len = oslayer::bytes::load_be32(&file[pos]);
    if (len > file.size() - pos - 12) return;
    const auto crc = static_cast<std::uint32_t>(::crc32(0, &file[pos + 4], len + 4));
    oslayer::bytes::store_be32(&file[pos + 8 + len], crc);
    pos += 12 + std::size_t{len};
  }
}

struct Edit {
  std::size_t offset;
  unsigned width;  // bytes: 1, 2 or 4
  std::uint32_t value;
};

void apply(Buffer& b, const Edit& e, bool big_endian) {
  if (e.offset + e.width > b.size()) return;
  if (e.width == 1) {
    b[e.offset] = static_cast<std::uint8_t>(e.value);
  } else if (e.width == 2) {
    big_endian ? oslayer::bytes::store_be16(&b[e.offset], static_cast<std::uint16_t>(e.value))
               : oslayer::bytes::store_le16(&b[e.offset], static_cast<std::uint16_t>(e.value));
  } else {
    big_endian ? oslayer::bytes::store_be32(&b[e.offset], e.value)
               : oslayer::bytes::store_le32(&b[e.offset], e.value);
  }
}

// Width and height fields: offset, size in bytes.
struct Dimensions {
  std::size_t width_at, height_at;
  unsigned size;
};

std::optional<Dimensions> dimensions_of(const Seed& s) {
  if (s.name.ends_with(".png")) return Dimensions{16, 20, 4};
  if (s.name.ends_with(".bmp")) return Dimensions{18, 22, 4};
  if (s.name.ends_with(".tga")) return Dimensions{12, 14, 2};
  return std::nullopt;
}

std::vector<std::vector<Edit>> edits_for(const Seed& s) {
  const std::uint32_t sizes[] = {0,     1,     2,          255,        16383,     16384,
                                 16385, 65535, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  std::vector<std::vector<Edit>> out;
  auto each_size = [&](std::size_t offset, unsigned width) {
    for (std::uint32_t v : sizes) out.push_back({{offset, width, v}});
  };
  const Buffer& b = s.bytes;
  if (s.name.ends_with(".png")) {
    each_size(16, 4);                                   // width
    each_size(20, 4);                                   // height
    for (std::size_t pos = 8; b.size() - pos >= 12;) {  // every chunk length
      each_size(pos, 4);
      pos += 12 + std::size_t{oslayer::bytes::load_be32(&b[pos])};
    }
  } else if (s.name.ends_with(".bmp")) {
    for (std::size_t offset : {10, 14, 18, 22, 46})
      each_size(offset, 4);  // offset, header size, width, height, colours
  } else if (s.name.ends_with(".tga")) {
    each_size(0, 1);   // identification length
    each_size(3, 2);   // first colour-map index
    each_size(5, 2);   // colour-map length
    each_size(12, 2);  // width
    each_size(14, 2);  // height
  }
  // Both sides at once, up to the pixel limit.
  if (const auto d = dimensions_of(s)) {
    for (const auto& [w, h] : {std::pair{16384u, 4096u}, std::pair{8192u, 8192u}, std::pair{16384u, 16384u}})
      out.push_back({{d->width_at, d->size, w}, {d->height_at, d->size, h}});
  }
  return out;
}

TEST(ImageLimits, SeedFilesDecode) {
  const auto all = seeds();
  ASSERT_FALSE(all.empty()) << kSeeds;
  for (const Seed& s : all) {
    const bool own_format = s.name.ends_with(".png") || s.name.ends_with(".bmp") || s.name.ends_with(".tga") ||
                            s.name.ends_with(".webp") || s.name.ends_with(".svg");
    EXPECT_EQ(welmo_text::image::decode_image(s.bytes).has_value(), own_format) << s.name;
  }
}

TEST(ImageLimits, TruncatedAndEditedSeedsStayWithinTheBound) {
  for (const Seed& s : seeds()) {
    for (std::size_t n = 0; n < s.bytes.size(); ++n) {
      const std::string problem =
          check_decode(Buffer(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(n)));
      EXPECT_EQ(problem, "") << s.name << " cut to " << n << " bytes";
    }
    const bool png = s.name.ends_with(".png");
    for (const auto& edit : edits_for(s)) {
      Buffer edited = s.bytes;
      std::string what;
      for (const Edit& e : edit) {
        apply(edited, e, png);
        what += " " + std::to_string(e.value) + " at byte " + std::to_string(e.offset);
      }
      // Length edits on a PNG keep their stale CRCs; dimension edits get
      // fresh ones so that they reach the pixel stage.
      if (png && edit.front().offset < 24) fix_png_crcs(edited);
      EXPECT_EQ(check_decode(edited), "") << s.name << " with" << what;
    }
  }
}

TEST(ImageLimits, HugeHeaderWithATinyIdat) {
  const Buffer z = png_writer::zlib(Buffer(100'000, 0), 9);
  ASSERT_LT(z.size(), 200u);
  struct Case {
    std::uint32_t width, height;
    std::uint8_t colour_type;
  };
  const Case cases[] = {{16384, 16384, 6}, {8192, 8192, 6}, {16384, 4096, 2}, {16384, 4096, 0}};
  for (const Case& c : cases) {
    const Buffer file = png_writer::png({png_writer::ihdr(c.width, c.height, 8, c.colour_type),
                                         png_writer::chunk("IDAT", z), png_writer::iend()});
    allocations::reset_largest();
    EXPECT_FALSE(welmo_text::image::decode_image(file).has_value());
    EXPECT_LE(allocations::largest(), kCap) << c.width << "x" << c.height;
  }
}

}  // namespace image_limits_test
