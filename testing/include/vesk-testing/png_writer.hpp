#pragma once
// Builds PNG files for tests, chunk by chunk: scanlines compressed with zlib,
// chunks with their length and CRC, and the signature in front. Header-only;
// only programs that link zlib include it.

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vesk_testing::png_writer {

using Buffer = std::vector<std::uint8_t>;

inline void put_be32(Buffer& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// One chunk: length, type, data, CRC-32 of type and data.
inline Buffer chunk(std::string_view type, std::span<const std::uint8_t> data = {}) {
  Buffer out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // zlib answers 0 for a null buffer whatever the running value, so an empty
  // data part is left out.
  if (!data.empty()) crc = ::crc32(crc, data.data(), static_cast<uInt>(data.size()));
  put_be32(out, static_cast<std::uint32_t>(crc));
  return out;
}

inline Buffer ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour_type,
                   std::uint8_t interlace = 0) {
  Buffer d;
  put_be32(d, width);
  put_be32(d, height);
  d.insert(d.end(), {depth, colour_type, 0, 0, interlace});
  return chunk("IHDR", d);
}

inline Buffer gama(std::uint32_t value) {
  Buffer d;
  put_be32(d, value);
  return chunk("gAMA", d);
}

// A zlib stream of `raw` (scanlines with their filter bytes).
inline Buffer zlib(std::span<const std::uint8_t> raw, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Buffer out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

// Rows of `row_bytes` bytes each, every one with filter type 0 in front.
inline Buffer unfiltered_scanlines(std::span<const std::uint8_t> rows, std::size_t row_bytes) {
  Buffer out;
  for (std::size_t at = 0; at < rows.size(); at += row_bytes) {
    out.push_back(0);
    out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
               rows.begin() + static_cast<std::ptrdiff_t>(at + row_bytes));
  }
  return out;
}

// The signature followed by the given chunks, in order.
inline Buffer png(std::initializer_list<Buffer> chunks) {
  Buffer out = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Buffer& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

inline Buffer iend() { return chunk("IEND"); }

}  // namespace vesk_testing::png_writer
