// The nine overlay badges: their files byte for byte (digests computed from
// an independent drawing of the same rules), the layout of file and bitmap,
// pixels that tell glyph, ring and soft edge apart, and the project's own
// icon decoder reading them back.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vesk-client-ui/shell/overlay_icons.hpp"
#include "vesk-client/updater/signature.hpp"
#include "welmo-text/ico.hpp"

namespace vesk_client_ui::shell {
namespace shell_overlay_icons_test {

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

std::string sha256(std::span<const std::uint8_t> bytes) {
  vesk_client::updater::Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

struct Rgba {
  std::uint32_t r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};
std::ostream& operator<<(std::ostream& os, const Rgba& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

// Column i, row y counted from the bottom, as the bitmap stores them.
Rgba pixel(const std::vector<std::uint8_t>& bitmap, std::uint32_t size, std::uint32_t i, std::uint32_t y) {
  const std::uint8_t* p = bitmap.data() + 40 + (std::size_t{y} * size + i) * 4;
  return {p[2], p[1], p[0], p[3]};
}

std::vector<std::uint8_t> slot_image(std::size_t slot, std::uint32_t size) {
  const OverlayIcon& icon = kOverlayIcons[slot];
  return render_overlay_icon(size, icon.red, icon.green, icon.blue, static_cast<std::uint32_t>(slot));
}

TEST(OverlayIcons, FilesMatchTheirDigestsAndLayout) {
  const char* digests[] = {
      "8f8d6443e7fdbcab099bd21d3f1cb2b53539f609e50ab9be1fe416d65acb60a8",
      "f3fe751002af49d402695d5190698781d34b0249e70a65862789b9d0c6cf5f7d",
      "fab4f8a36a7c97355662cfe786b397d2808abd1220928046b13ae3c383f5866c",
      "9416072e29108f48978de5994a7cb3c71239e473fcbc2178c919c8a409e03240",
      "eb67752940f0e0b011e7e46b9d4f76bcd6a5eabaaaafb01b493684b0f522148b",
      "80aeaa3755dfd6274b40179a71d3dc67acbe054e748a5683a2b1d4786d66fbde",
      "c60b5f43c89e3e171adae6a1af4a78c6763e770022c9b137b579c12cdc2b0311",
      "820c2bced3ab30c8eda4541ee6599ccf25e7f4dc113467e6ca6f76fd13bc4712",
      "14d4f816241f3fc881c2ac2ffda8bb82f6a4774ca915771e79b868b9d9d6e2ad",
  };
  for (std::size_t slot = 0; slot < kOverlayIcons.size(); ++slot) {
    SCOPED_TRACE(kOverlayIcons[slot].file_name);
    const std::vector<std::uint8_t> file = overlay_icon_file(slot);
    ASSERT_EQ(file.size(), 5430u);
    EXPECT_EQ(sha256(file), digests[slot]);

    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 6), (std::vector<std::uint8_t>{0, 0, 1, 0, 2, 0}));
    struct Entry {
      std::uint32_t size, length, offset;
    };
    for (const auto& [index, want] : {std::pair{0, Entry{16, 1128, 38}}, std::pair{1, Entry{32, 4264, 1166}}}) {
      const std::size_t at = 6 + 16 * static_cast<std::size_t>(index);
      EXPECT_EQ(file[at], want.size);
      EXPECT_EQ(file[at + 1], want.size);
      EXPECT_EQ(file[at + 2], 0u);
      EXPECT_EQ(file[at + 3], 0u);
      EXPECT_EQ(le16(file, at + 4), 1u);
      EXPECT_EQ(le16(file, at + 6), 32u);
      EXPECT_EQ(le32(file, at + 8), want.length);
      EXPECT_EQ(le32(file, at + 12), want.offset);
      // Each image is the bitmap drawn on its own, with its header.
      const std::vector<std::uint8_t> image = slot_image(slot, want.size);
      EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin() + want.offset));
      const std::span<const std::uint8_t> header(image.data(), 40);
      EXPECT_EQ(le32(header, 0), 40u);
      EXPECT_EQ(le32(header, 4), want.size);
      EXPECT_EQ(le32(header, 8), want.size * 2);
      EXPECT_EQ(le16(header, 12), 1u);
      EXPECT_EQ(le16(header, 14), 32u);
      EXPECT_EQ(le32(header, 16), 0u);
      EXPECT_EQ(le32(header, 20), want.size * want.size * 4);
      for (std::size_t b = 24; b < 40; ++b) EXPECT_EQ(header[b], 0u);
      const std::size_t mask_at = 40 + std::size_t{want.size} * want.size * 4;
      EXPECT_EQ(image.size() - mask_at, want.size * 4u);
      for (std::size_t b = mask_at; b < image.size(); ++b) ASSERT_EQ(image[b], 0u) << "mask byte " << b;
    }
  }
}

TEST(OverlayIcons, GlyphRingAndEdgePixels) {
  const Rgba ring{30, 25, 25, 255};
  const Rgba white{255, 255, 255, 255};
  const Rgba clear{0, 0, 0, 0};
  for (std::size_t slot = 0; slot < kOverlayIcons.size(); ++slot) {
    SCOPED_TRACE(kOverlayIcons[slot].file_name);
    const OverlayIcon& icon = kOverlayIcons[slot];
    const Rgba fill{icon.red, icon.green, icon.blue, 255};
    const std::vector<std::uint8_t> small = slot_image(slot, 16);
    const std::vector<std::uint8_t> large = slot_image(slot, 32);

    EXPECT_EQ(pixel(small, 16, 4, 4), slot == 0 ? fill : white) << "centre cell";
    for (const auto& [i, y] : {std::pair{9u, 4u}, std::pair{4u, 9u}}) EXPECT_EQ(pixel(small, 16, i, y), ring);
    for (const auto& [i, y] : {std::pair{10u, 4u}, std::pair{0u, 15u}, std::pair{1u, 1u}})
      EXPECT_EQ(pixel(small, 16, i, y), clear);

    std::set<std::uint32_t> small_alpha;
    std::size_t small_opaque = 0;
    std::uint32_t highest = 0;
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t i = 0; i < 16; ++i) {
        const Rgba p = pixel(small, 16, i, y);
        small_alpha.insert(p.a);
        if (p.a == 0) {
          EXPECT_EQ(p, clear);
          continue;
        }
        ++small_opaque;
        highest = std::max({highest, i, y});
      }
    EXPECT_EQ(small_alpha, (std::set<std::uint32_t>{0, 255}));
    EXPECT_EQ(small_opaque, 68u);
    EXPECT_EQ(highest, 9u);

    // The soft outer edge of the large image, and only that.
    EXPECT_EQ(pixel(large, 32, 9, 1).a, 242u);
    EXPECT_EQ(pixel(large, 32, 17, 9).a, 242u);
    EXPECT_EQ(pixel(large, 32, 15, 15).a, 119u);
    EXPECT_EQ(pixel(large, 32, 9, 0), clear);
    EXPECT_EQ(pixel(large, 32, 16, 16), clear);
    EXPECT_EQ(pixel(large, 32, 9, 9), slot == 0 ? fill : white) << "centre cell";
    std::set<std::uint32_t> large_alpha;
    std::size_t large_visible = 0;
    for (std::uint32_t y = 0; y < 32; ++y)
      for (std::uint32_t i = 0; i < 32; ++i) {
        const Rgba p = pixel(large, 32, i, y);
        large_alpha.insert(p.a);
        if (p.a != 0) ++large_visible;
        if (p.a != 0 && p.a != 255) {
          EXPECT_EQ((Rgba{p.r, p.g, p.b, 255}), ring) << i << "," << y;
        }
      }
    EXPECT_EQ(large_alpha, (std::set<std::uint32_t>{0, 1, 89, 104, 119, 179, 226, 242, 255}));
    EXPECT_EQ(large_visible, 249u);
  }
  // The check mark's four cells.
  const std::vector<std::uint8_t> synced = slot_image(0, 16);
  for (const auto& [i, y] : {std::pair{4u, 3u}, std::pair{3u, 4u}, std::pair{5u, 4u}, std::pair{6u, 5u}})
    EXPECT_EQ(pixel(synced, 16, i, y), white) << i << "," << y;
}

TEST(OverlayIcons, GlyphKindsOutsideTheNineDrawTheBar) {
  EXPECT_EQ(overlay_glyph(8), OverlayGlyph::HorizontalBar);
  EXPECT_EQ(overlay_glyph(9), OverlayGlyph::HorizontalBar);
  EXPECT_EQ(render_overlay_icon(16, 1, 2, 3, 42), render_overlay_icon(16, 1, 2, 3, 1));
}

TEST(OverlayIcons, TheIconDecoderReadsTheLargeImageBack) {
  for (std::size_t slot = 0; slot < kOverlayIcons.size(); ++slot) {
    SCOPED_TRACE(kOverlayIcons[slot].file_name);
    const std::vector<std::uint8_t> file = overlay_icon_file(slot);
    const auto decoded = welmo_text::image::decode_ico(file);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, 32u);
    ASSERT_EQ(decoded->height, 32u);
    const std::vector<std::uint8_t> large = slot_image(slot, 32);
    // The decoder hands rows top first, RGBA.
    for (std::uint32_t row = 0; row < 32; ++row)
      for (std::uint32_t i = 0; i < 32; ++i) {
        const std::uint8_t* got = decoded->pixels.data() + (std::size_t{row} * 32 + i) * 4;
        const Rgba want = pixel(large, 32, i, 31 - row);
        ASSERT_EQ((Rgba{got[0], got[1], got[2], got[3]}), want) << i << "," << row;
      }
  }
}

}  // namespace shell_overlay_icons_test
}  // namespace vesk_client_ui::shell
