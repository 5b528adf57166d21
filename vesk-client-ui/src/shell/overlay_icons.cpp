#include "vesk-client-ui/shell/overlay_icons.hpp"

#include <algorithm>
#include <cmath>

#include "oslayer/invariant.hpp"

namespace vesk_client_ui::shell {

namespace {

constexpr std::uint8_t kRingRed = 30;
constexpr std::uint8_t kRingGreen = 25;
constexpr std::uint8_t kRingBlue = 25;
constexpr std::size_t kBitmapHeaderBytes = 40;
constexpr std::size_t kIconHeaderBytes = 6;
constexpr std::size_t kIconEntryBytes = 16;

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v & 0xffffu);
  put_u16(out, v >> 16);
}

// Mask rows are whole bytes of bits, padded to four bytes.
std::size_t mask_row_bytes(std::uint32_t size) { return ((size + 7) / 8 + 3) / 4 * 4; }

// Cells count from the bottom-left, V upwards and H rightwards.
bool glyph_cell(OverlayGlyph glyph, int v, int h) {
  switch (glyph) {
    case OverlayGlyph::CheckMark:
      return (v == 3 && h == 4) || (v == 4 && h == 3) || (v == 4 && h == 5) || (v == 5 && h == 6);
    case OverlayGlyph::Plus:
      return (v >= 3 && v <= 6 && h == 4) || (v == 4 && h >= 3 && h <= 6);
    case OverlayGlyph::Block:
      return v >= 3 && v <= 5 && (h == 4 || h == 5);
    case OverlayGlyph::BarWithGap:
      return h == 4 && v != 5;
    case OverlayGlyph::HorizontalBar:
      break;
  }
  return v == 4 && h >= 3 && h <= 6;
}

}  // namespace

OverlayGlyph overlay_glyph(std::uint32_t kind) {
  switch (kind) {
    case 0:
      return OverlayGlyph::CheckMark;
    case 2:
    case 6:
      return OverlayGlyph::Plus;
    case 3:
    case 4:
    case 5:
      return OverlayGlyph::Block;
    case 7:
      return OverlayGlyph::BarWithGap;
    default:
      return OverlayGlyph::HorizontalBar;
  }
}

std::vector<std::uint8_t> render_overlay_icon(std::uint32_t size, std::uint8_t red, std::uint8_t green,
                                              std::uint8_t blue, std::uint32_t kind) {
  const std::size_t pixel_bytes = std::size_t{size} * size * 4;
  std::vector<std::uint8_t> out;
  out.reserve(kBitmapHeaderBytes + pixel_bytes + mask_row_bytes(size) * size);
  put_u32(out, kBitmapHeaderBytes);
  put_u32(out, size);
  put_u32(out, size * 2);  // colour rows, then mask rows
  put_u16(out, 1);
  put_u16(out, 32);
  put_u32(out, 0);  // uncompressed
  put_u32(out, static_cast<std::uint32_t>(pixel_bytes));
  for (int i = 0; i < 4; ++i) put_u32(out, 0);  // resolutions, colours used and important
  out.resize(kBitmapHeaderBytes + pixel_bytes, 0);

  // Single precision throughout, positions on whole pixels: the drawing the
  // extension's badges were made with, bit for bit.
  const OverlayGlyph glyph = overlay_glyph(kind);
  const float e = static_cast<float>(size) * 0.0625f;
  const float c = 4.5f * e;
  const float outer = 0.35f + 4.3f * e;
  const float ring_start = 4.3f * e + (-1.05f * e);
  const bool hard_edge = e <= 1.1f;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t i = 0; i < size; ++i) {
      const float dx = static_cast<float>(i) - c;
      const float dy = static_cast<float>(y) - c;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d > outer) continue;
      std::uint8_t* px = out.data() + kBitmapHeaderBytes + (std::size_t{y} * size + i) * 4;
      if (d >= ring_start) {
        px[0] = kRingBlue;
        px[1] = kRingGreen;
        px[2] = kRingRed;
        px[3] =
            hard_edge ? 255 : static_cast<std::uint8_t>(std::round(std::min(1.0f, std::max(0.0f, outer - d)) * 255.0f));
        continue;
      }
      const int v = static_cast<int>(std::floor((static_cast<float>(y) + 0.1f) / e));
      const int h = static_cast<int>(std::floor((static_cast<float>(i) + 0.1f) / e));
      const bool white = glyph_cell(glyph, v, h);
      px[0] = white ? 255 : blue;
      px[1] = white ? 255 : green;
      px[2] = white ? 255 : red;
      px[3] = 255;
    }
  }
  // Transparency is the alpha channel's alone: the mask stays zero.
  out.resize(out.size() + mask_row_bytes(size) * size, 0);
  return out;
}

std::vector<std::uint8_t> write_ico(std::span<const IconImage> images) {
  std::vector<std::uint8_t> out;
  std::size_t total = kIconHeaderBytes + kIconEntryBytes * images.size();
  for (const IconImage& image : images) total += image.bitmap.size();
  out.reserve(total);
  put_u16(out, 0);
  put_u16(out, 1);  // icon, not cursor
  put_u16(out, static_cast<std::uint32_t>(images.size()));
  std::size_t offset = kIconHeaderBytes + kIconEntryBytes * images.size();
  for (const IconImage& image : images) {
    OSLAYER_INVARIANT(image.size >= 1 && image.size <= 256, "icon image size out of range");
    // 256 is written as 0, the format's way of saying it.
    out.push_back(static_cast<std::uint8_t>(image.size));
    out.push_back(static_cast<std::uint8_t>(image.size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, static_cast<std::uint32_t>(image.bitmap.size()));
    put_u32(out, static_cast<std::uint32_t>(offset));
    offset += image.bitmap.size();
  }
  for (const IconImage& image : images) out.insert(out.end(), image.bitmap.begin(), image.bitmap.end());
  return out;
}

std::vector<std::uint8_t> overlay_icon_file(std::size_t slot) {
  OSLAYER_INVARIANT(slot < kOverlayIcons.size(), "overlay slot out of range");
  const OverlayIcon& icon = kOverlayIcons[slot];
  const auto kind = static_cast<std::uint32_t>(slot);
  const std::vector<std::uint8_t> small = render_overlay_icon(16, icon.red, icon.green, icon.blue, kind);
  const std::vector<std::uint8_t> large = render_overlay_icon(32, icon.red, icon.green, icon.blue, kind);
  const std::array<IconImage, 2> images{{{16, small}, {32, large}}};
  return write_ico(images);
}

}  // namespace vesk_client_ui::shell
