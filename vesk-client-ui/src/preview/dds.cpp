// The DDS container: its headers and the bytes of array layer 0. Pixels are
// taken raw, four bytes per pixel in stored order; block-compressed data is
// not decoded.
//
//   offset  size  field
//   0       4     "DDS "
//   4       124   header: size (124), flags, height, width, pitch, depth,
//                 mip count, 11 reserved, pixel format (32 bytes at 76:
//                 size, flags, FourCC, bits per pixel, 4 masks), caps 1-4
//   128     20    DX10 header when the FourCC is "DX10": DXGI format,
//                 dimension, misc flags (4: cube), array size, misc flags 2
//   128/148       data: layer after layer, each its mip levels in order

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

#include "decoders.hpp"
#include "oslayer/bytes.hpp"
#include "vesk-client-ui/preview/image.hpp"

namespace vesk_client_ui::preview::decoders {

namespace {

constexpr std::size_t kDdsHeaderEnd = 128;
constexpr std::size_t kDx10HeaderSize = 20;
constexpr std::uint32_t kDdsHeaderSize = 124;
constexpr std::uint32_t kFlagDepth = 0x800000;       // header flags: depth is valid
constexpr std::uint32_t kPixelFourCc = 0x4;          // pixel format flags
constexpr std::uint32_t kCaps2Cubemap = 0x200;
constexpr std::uint32_t kCaps2AllFaces = 0xFC00;
constexpr std::uint32_t kCaps2Volume = 0x200000;
constexpr std::uint32_t kDx10MiscCube = 0x4;
constexpr std::uint32_t kMaxMipLevels = 32;

std::unexpected<std::string> dds_error(std::string_view why) {
  return std::unexpected(fmt::format("DDS decode error: {}", why));
}

bool fourcc_is(std::uint32_t code, std::string_view text) {
  std::uint32_t want = 0;
  std::memcpy(&want, text.data(), 4);
  return code == want;
}

// How one mip level's size follows from its width and height.
struct Layout {
  std::uint32_t block_bytes = 0;  // per 4 x 4 block, for compressed data
  std::uint32_t bits_per_pixel = 0;
};

std::optional<Layout> fourcc_layout(std::uint32_t code) {
  for (std::string_view c : {"DXT1", "ATI1", "BC4U", "BC4S"})
    if (fourcc_is(code, c)) return Layout{8, 0};
  for (std::string_view c : {"DXT2", "DXT3", "DXT4", "DXT5", "ATI2", "BC5U", "BC5S"})
    if (fourcc_is(code, c)) return Layout{16, 0};
  // The legacy Direct3D format numbers written as FourCC values.
  switch (code) {
    case 36: return Layout{0, 64};   // A16B16G16R16
    case 110: return Layout{0, 64};  // Q16W16V16U16
    case 111: return Layout{0, 16};  // R16F
    case 112: return Layout{0, 32};  // G16R16F
    case 113: return Layout{0, 64};  // A16B16G16R16F
    case 114: return Layout{0, 32};  // R32F
    case 115: return Layout{0, 64};  // G32R32F
    case 116: return Layout{0, 128}; // A32B32G32R32F
    default: return std::nullopt;
  }
}

std::optional<Layout> dxgi_layout(std::uint32_t format) {
  if ((format >= 70 && format <= 72) || (format >= 79 && format <= 81)) return Layout{8, 0};
  if ((format >= 73 && format <= 78) || (format >= 82 && format <= 84) || (format >= 94 && format <= 99))
    return Layout{16, 0};
  if (format >= 1 && format <= 4) return Layout{0, 128};
  if (format >= 5 && format <= 8) return Layout{0, 96};
  if (format >= 9 && format <= 22) return Layout{0, 64};
  if (format >= 23 && format <= 47) return Layout{0, 32};
  if (format >= 48 && format <= 59) return Layout{0, 16};
  if (format >= 60 && format <= 65) return Layout{0, 8};
  if (format == 67 || format == 68 || format == 69) return Layout{0, 32};
  if (format >= 85 && format <= 93) return Layout{0, format <= 86 ? 16u : 32u};
  if (format == 115) return Layout{0, 16};  // B4G4R4A4
  return std::nullopt;
}

// Bytes of one array layer: every mip level of every depth slice.
std::uint64_t layer_bytes(const Layout& layout, std::uint32_t w, std::uint32_t h, std::uint32_t depth,
                                         std::uint32_t mips) {
  std::uint64_t total = 0;
  for (std::uint32_t level = 0; level < mips; ++level) {
    const std::uint64_t lw = std::max<std::uint64_t>(w >> level, 1);
    const std::uint64_t lh = std::max<std::uint64_t>(h >> level, 1);
    const std::uint64_t ld = std::max<std::uint64_t>(depth >> level, 1);
    const std::uint64_t size = layout.block_bytes != 0 ? ((lw + 3) / 4) * ((lh + 3) / 4) * layout.block_bytes
                                                       : (lw * layout.bits_per_pixel + 7) / 8 * lh;
    total += size * ld;
    if (lw == 1 && lh == 1 && ld == 1) break;
  }
  return total;
}

}  // namespace

Decoded decode_dds(Bytes bytes, std::uint32_t limit) {
  if (bytes.size() < kDdsHeaderEnd) return dds_error("file too short for a DDS header");
  if (std::memcmp(bytes.data(), "DDS ", 4) != 0) return dds_error("not a DDS file");
  const std::uint8_t* h = bytes.data() + 4;
  const std::uint32_t header_size = oslayer::bytes::load_le32(h);
  if (header_size != kDdsHeaderSize) return dds_error(fmt::format("header size {} is not 124", header_size));
  const std::uint32_t flags = oslayer::bytes::load_le32(h + 4);
  const std::uint32_t height = oslayer::bytes::load_le32(h + 8);
  const std::uint32_t width = oslayer::bytes::load_le32(h + 12);
  const std::uint32_t depth = (flags & kFlagDepth) != 0 ? std::max<std::uint32_t>(oslayer::bytes::load_le32(h + 20), 1) : 1;
  const std::uint32_t mips = std::clamp<std::uint32_t>(oslayer::bytes::load_le32(h + 24), 1, kMaxMipLevels);
  const std::uint32_t pf_flags = oslayer::bytes::load_le32(h + 76);
  const std::uint32_t fourcc = oslayer::bytes::load_le32(h + 80);
  const std::uint32_t rgb_bits = oslayer::bytes::load_le32(h + 84);
  const std::uint32_t caps2 = oslayer::bytes::load_le32(h + 108);

  std::size_t data_start = kDdsHeaderEnd;
  std::optional<Layout> layout;
  std::uint64_t layers = 1;
  if ((pf_flags & kPixelFourCc) != 0 && fourcc_is(fourcc, "DX10")) {
    if (bytes.size() < kDdsHeaderEnd + kDx10HeaderSize) return dds_error("file too short for the DX10 header");
    const std::uint8_t* d = bytes.data() + kDdsHeaderEnd;
    layout = dxgi_layout(oslayer::bytes::load_le32(d));
    layers = std::max<std::uint32_t>(oslayer::bytes::load_le32(d + 12), 1);
    if ((oslayer::bytes::load_le32(d + 8) & kDx10MiscCube) != 0) layers *= 6;
    data_start += kDx10HeaderSize;
  } else {
    layout = (pf_flags & kPixelFourCc) != 0 ? fourcc_layout(fourcc) : Layout{0, rgb_bits};
    if ((caps2 & kCaps2Cubemap) != 0) layers = static_cast<std::uint64_t>(std::popcount(caps2 & kCaps2AllFaces));
  }
  if (layout && layout->block_bytes == 0 && layout->bits_per_pixel == 0) layout.reset();

  if (width < 1 || height < 1 || width > kMaxDdsSide || height > kMaxDdsSide)
    return std::unexpected(fmt::format("Unsupported DDS dimensions {}x{}", width, height));

  // Layer 0 is the whole data of a single-layer file; with more layers it
  // must end where layer 1 begins, which only a known format tells.
  const Bytes data = bytes.subspan(data_start);
  Bytes layer = data;
  const std::uint32_t slices = (caps2 & kCaps2Volume) != 0 ? depth : 1;
  if (layout) {
    const std::uint64_t stride = layer_bytes(*layout, width, height, slices, mips);
    if (layers > 1 && stride > data.size())
      return std::unexpected(fmt::format("DDS data error: array layer 0 needs {} bytes, the file holds {}", stride,
                                         data.size()));
    layer = data.first(static_cast<std::size_t>(std::min<std::uint64_t>(stride, data.size())));
  } else if (layers > 1) {
    return std::unexpected(std::string("DDS data error: the size of an array layer of this pixel format is unknown"));
  }

  const std::uint64_t need = std::uint64_t{width} * height * 4;
  if (layer.size() < need) return std::unexpected(std::string(kDdsCompressedText));
  // The rows are the file's own bytes: shown from where they lie.
  DisplaySink sink(width, height, display_size(width, height, limit), false);
  for (std::uint32_t y = 0; y < height; ++y) sink.row(layer.data() + std::size_t{y} * width * 4);
  return sink.finish();
}

}  // namespace vesk_client_ui::preview::decoders
