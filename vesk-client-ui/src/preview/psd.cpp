// The flattened composite of a Photoshop document: the header, the three
// length-prefixed sections skipped, then the image data section's planes,
// raw or PackBits, 8 or 16 bits, grey or RGB with an optional alpha plane.
//
//   offset  size  field (big-endian)
//   0       4     "8BPS"
//   4       2     version (1)
//   6       6     reserved
//   12      2     channels (1..56)
//   14      4     height
//   18      4     width
//   22      2     bits per channel (8 or 16 here)
//   24      2     colour mode (1 grey, 3 RGB here)
//   26            colour mode data, image resources, layer and mask
//                 information: each a u32 length and its bytes
//   then          compression (0 raw, 1 PackBits) and the planes, one per
//                 channel; PackBits planes are preceded by one u16 byte
//                 count per row of every channel

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "decoders.hpp"
#include "oslayer/bytes.hpp"
#include "vesk-client-ui/preview/image.hpp"

namespace vesk_client_ui::preview::decoders {

namespace {

constexpr std::size_t kPsdHeaderSize = 26;
constexpr std::uint16_t kPsdMaxChannels = 56;
constexpr std::uint16_t kModeGrey = 1;
constexpr std::uint16_t kModeRgb = 3;

std::unexpected<std::string> psd_error(std::string_view why) {
  return std::unexpected(fmt::format("PSD decode error: {}", why));
}

std::unexpected<std::string> psd_short() { return std::unexpected(std::string(kPsdShortText)); }

// One row of PackBits data into `row`: a header byte n of 0..127 copies n + 1
// bytes, 129..255 repeats the next byte 257 - n times, 128 does nothing.
// Output beyond the row is dropped and a short row keeps its zeros.
void unpack_bits(Bytes in, std::span<std::uint8_t> row) {
  std::size_t i = 0, o = 0;
  while (i < in.size() && o < row.size()) {
    const std::uint8_t n = in[i++];
    if (n < 128) {
      const std::size_t len = std::min<std::size_t>({std::size_t{n} + 1, in.size() - i, row.size() - o});
      std::memcpy(row.data() + o, in.data() + i, len);
      i += std::size_t{n} + 1;
      o += len;
    } else if (n > 128) {
      if (i >= in.size()) break;
      const std::size_t len = std::min<std::size_t>(257 - std::size_t{n}, row.size() - o);
      std::memset(row.data() + o, in[i++], len);
      o += len;
    }
  }
}

// The output slot (0 R, 1 G, 2 B, 3 A) of each of the first `used` planes.
struct PlaneMap {
  std::uint16_t used = 0;
  std::array<std::array<int, 3>, 4> slots{};  // per plane: output slots filled from it
  std::array<int, 4> slot_count{};
};

PlaneMap plane_map(std::uint16_t mode, std::uint16_t channels) {
  PlaneMap m;
  if (mode == kModeGrey) {
    m.used = channels >= 2 ? 2 : 1;
    m.slots[0] = {0, 1, 2};
    m.slot_count[0] = 3;
    m.slots[1] = {3, 0, 0};
    m.slot_count[1] = 1;
  } else {
    m.used = channels >= 4 ? 4 : 3;
    for (int c = 0; c < 4; ++c) {
      m.slots[static_cast<std::size_t>(c)] = {c, 0, 0};
      m.slot_count[static_cast<std::size_t>(c)] = 1;
    }
  }
  return m;
}

// Writes one decoded row of a plane into the RGBA row of its picture.
template <class T>
void store_row(std::vector<T>& rgba, const PlaneMap& map, int plane, std::span<const std::uint8_t> row) {
  const std::size_t w = rgba.size() / 4;
  const auto p = static_cast<std::size_t>(plane);
  for (int k = 0; k < map.slot_count[p]; ++k) {
    T* out = rgba.data() + map.slots[p][static_cast<std::size_t>(k)];
    for (std::size_t x = 0; x < w; ++x) {
      if constexpr (sizeof(T) == 2) {
        out[x * 4] = oslayer::bytes::load_be16(row.data() + x * 2);
      } else {
        out[x * 4] = row[x];
      }
    }
  }
}

// The composite's rows, top to bottom, into the sink: row y of every plane
// is read from where it lies (raw: at its place; PackBits: each plane keeps
// a cursor over its runs).
template <class T>
PreviewImage composite_rows(Bytes data, bool packed, std::uint16_t channels, std::uint32_t width, std::uint32_t height,
                            const PlaneMap& map, DisplaySink& sink) {
  const std::size_t row_bytes = std::size_t{width} * sizeof(T);
  const std::size_t counts_bytes = std::size_t{channels} * height * 2;
  const auto count = [&](std::size_t plane, std::uint32_t y) -> std::size_t {
    return oslayer::bytes::load_be16(data.data() + (plane * height + y) * 2);
  };
  std::array<std::size_t, 4> cursor{};
  if (packed) {
    std::size_t at = counts_bytes;
    for (std::size_t p = 0; p < map.used; ++p) {
      cursor[p] = at;
      for (std::uint32_t y = 0; y < height; ++y) at += count(p, y);
    }
  }
  std::vector<std::uint8_t> plane_row(row_bytes);
  std::vector<T> rgba(std::size_t{width} * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Slots no plane fills (alpha of a picture without one) stay opaque.
    std::fill(rgba.begin(), rgba.end(), static_cast<T>(sizeof(T) == 2 ? 0xFFFF : 0xFF));
    for (int plane = 0; plane < map.used; ++plane) {
      const auto p = static_cast<std::size_t>(plane);
      if (!packed) {
        store_row(rgba, map, plane, data.subspan((p * height + y) * row_bytes, row_bytes));
        continue;
      }
      const std::size_t n = count(p, y);
      std::fill(plane_row.begin(), plane_row.end(), 0);
      unpack_bits(data.subspan(cursor[p], n), plane_row);
      cursor[p] += n;
      store_row(rgba, map, plane, plane_row);
    }
    sink.row(rgba.data());
  }
  return sink.finish();
}

}  // namespace

Decoded decode_psd(Bytes bytes, std::uint32_t limit) {
  if (bytes.size() < kPsdHeaderSize) return psd_error("file too short for a header");
  const std::uint8_t* h = bytes.data();
  if (std::memcmp(h, "8BPS", 4) != 0) return psd_error("not a Photoshop document");
  const std::uint16_t version = oslayer::bytes::load_be16(h + 4);
  if (version != 1) return psd_error(fmt::format("unsupported version {}", version));
  const std::uint16_t channels = oslayer::bytes::load_be16(h + 12);
  const std::uint32_t height = oslayer::bytes::load_be32(h + 14);
  const std::uint32_t width = oslayer::bytes::load_be32(h + 18);
  const std::uint16_t depth = oslayer::bytes::load_be16(h + 22);
  const std::uint16_t mode = oslayer::bytes::load_be16(h + 24);
  if (channels < 1 || channels > kPsdMaxChannels) return psd_error(fmt::format("channel count {}", channels));
  if (depth != 8 && depth != 16) return psd_error(fmt::format("unsupported depth of {} bits", depth));
  if (mode != kModeGrey && mode != kModeRgb) return psd_error(fmt::format("unsupported colour mode {}", mode));
  if (mode == kModeRgb && channels < 3) return psd_error(fmt::format("RGB with {} channels", channels));
  if (width < 1 || height < 1 || width > kMaxDecodeSide || height > kMaxDecodeSide)
    return std::unexpected(fmt::format("PSD dimensions {}x{} exceed safe decode limits", width, height));

  std::size_t at = kPsdHeaderSize;
  for (const char* section : {"colour mode data", "image resources", "layer and mask information"}) {
    if (bytes.size() - at < 4) return psd_error(fmt::format("file ends before its {}", section));
    const std::uint32_t len = oslayer::bytes::load_be32(bytes.data() + at);
    at += 4;
    if (bytes.size() - at < len) return psd_error(fmt::format("{} runs past the end of the file", section));
    at += len;
  }
  if (bytes.size() - at < 2) return psd_short();
  const std::uint16_t compression = oslayer::bytes::load_be16(bytes.data() + at);
  at += 2;
  if (compression > 1) return psd_error(fmt::format("unsupported compression {}", compression));

  const bool wide = depth == 16;
  const std::size_t row_bytes = std::size_t{width} * (wide ? 2 : 1);
  const PlaneMap map = plane_map(mode, channels);
  const Bytes data = bytes.subspan(at);
  // The planes must all be there before anything is made for them.
  std::uint64_t rle_total = 0;
  const std::uint64_t counts_bytes = std::uint64_t{channels} * height * 2;
  if (compression == 0) {
    if (data.size() / row_bytes / height < map.used) return psd_short();
  } else {
    if (data.size() < counts_bytes) return psd_short();
    for (std::uint64_t r = 0; r < std::uint64_t{map.used} * height; ++r)
      rle_total += oslayer::bytes::load_be16(data.data() + r * 2);
    if (data.size() - counts_bytes < rle_total) return psd_short();
  }

  // Planes present: the picture is made a row at a time, never whole.
  DisplaySink sink(width, height, display_size(width, height, limit), wide);
  return wide ? composite_rows<std::uint16_t>(data, compression == 1, channels, width, height, map, sink)
              : composite_rows<std::uint8_t>(data, compression == 1, channels, width, height, map, sink);
}

}  // namespace vesk_client_ui::preview::decoders
