#pragma once
// Asset files for the preview loader's tests, written in the test: PNG
// through the shared writer, JPEG through libjpeg-turbo's encoder, OpenEXR
// through the library's RGBA writer, and the byte layouts of WAV, DDS and
// Photoshop files.

#include <ImfRgbaFile.h>
#include <gtest/gtest.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-testing/png_writer.hpp"

namespace preview_fixtures {

using Buffer = std::vector<std::uint8_t>;

inline Buffer text_bytes(std::string_view s) { return Buffer(s.begin(), s.end()); }

inline void put_le16(Buffer& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_le32(Buffer& b, std::uint32_t v) {
  put_le16(b, v & 0xFFFF);
  put_le16(b, v >> 16);
}
inline void put_be16(Buffer& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void put_be32(Buffer& b, std::uint32_t v) {
  put_be16(b, v >> 16);
  put_be16(b, v & 0xFFFF);
}
inline void append(Buffer& b, const Buffer& more) { b.insert(b.end(), more.begin(), more.end()); }

// ---- PNG -------------------------------------------------------------------------

// An 8-bit RGBA PNG of `rgba` (w * h * 4 bytes).
inline Buffer png_rgba(std::uint32_t w, std::uint32_t h, const Buffer& rgba) {
  namespace pw = vesk_testing::png_writer;
  return pw::png({pw::ihdr(w, h, 8, 6), pw::chunk("IDAT", pw::zlib(pw::unfiltered_scanlines(rgba, std::size_t{w} * 4), 1)),
                  pw::iend()});
}

inline Buffer solid_rgba(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                         std::uint8_t a = 255) {
  // Doubling copies: test code is built unoptimised, and these get large.
  Buffer px = {r, g, b, a};
  const std::size_t size = std::size_t{w} * h * 4;
  px.resize(size);
  for (std::size_t have = 4; have < size; have *= 2)
    std::memcpy(px.data() + have, px.data(), std::min(have, size - have));
  return px;
}

// ---- JPEG ------------------------------------------------------------------------

// `pixels` holds `components` bytes a pixel in `space`; CMYK files carry
// Adobe's marker (inverted values) when `adobe` is set; `progressive` writes
// the library's usual progression of scans.
inline Buffer jpeg_encode(std::uint32_t w, std::uint32_t h, const Buffer& pixels, int components, J_COLOR_SPACE space,
                          bool adobe = true, bool progressive = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  if (space == JCS_CMYK) {
    jpeg_set_colorspace(&c, JCS_CMYK);
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
  }
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(pixels.data()) + std::size_t{c.next_scanline} * w * components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Buffer file(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}

// The library's own decode of a colour file at 1 / `denominator` of its
// size, as RGBA rows: what the preview's reduced decode must match.
inline Buffer jpeg_decode_scaled(const Buffer& file, unsigned denominator, std::uint32_t& w, std::uint32_t& h) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.scale_num = 1;
  d.scale_denom = denominator;
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  w = d.output_width;
  h = d.output_height;
  Buffer out(std::size_t{w} * h * 4);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + std::size_t{d.output_scanline} * w * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// A w x h RGB picture with detail at every scale, for JPEG fixtures.
inline Buffer jpeg_test_rgb(std::uint32_t w, std::uint32_t h) {
  Buffer rgb(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = rgb.data() + (std::size_t{y} * w + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 200 + (x * y) % 37);
    }
  return rgb;
}

// ---- OpenEXR ---------------------------------------------------------------------

// A half-float RGBA file with the given data window (pixels row by row).
inline void exr_write(const std::filesystem::path& path, int x0, int y0, int w, int h, const std::vector<Imf::Rgba>& px,
                      Imf::RgbaChannels channels = Imf::WRITE_RGBA) {
  const Imath::Box2i window({x0, y0}, {x0 + w - 1, y0 + h - 1});
  Imf::RgbaOutputFile file(path.c_str(), window, window, channels);
  file.setFrameBuffer(px.data() - std::ptrdiff_t{x0} - std::ptrdiff_t{y0} * w, 1, static_cast<std::size_t>(w));
  file.writePixels(h);
}

// ---- WAV -------------------------------------------------------------------------

// One chunk: identifier, the declared size (the body's own unless given),
// the body and, after an odd size, the pad byte.
inline Buffer wav_chunk(std::string_view id, const Buffer& body, std::int64_t declared = -1) {
  Buffer out = text_bytes(id);
  put_le32(out, static_cast<std::uint32_t>(declared < 0 ? static_cast<std::int64_t>(body.size()) : declared));
  append(out, body);
  if (body.size() % 2 == 1) out.push_back(0);
  return out;
}

inline Buffer wav_fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Buffer b;
  put_le16(b, tag);
  put_le16(b, channels);
  put_le32(b, rate);
  put_le32(b, rate * channels * (bits / 8u));
  put_le16(b, channels * (bits / 8u));
  put_le16(b, bits);
  return wav_chunk("fmt ", b);
}

inline Buffer wav_file(std::initializer_list<Buffer> chunks) {
  Buffer body = text_bytes("WAVE");
  for (const Buffer& c : chunks) append(body, c);
  Buffer out = text_bytes("RIFF");
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  append(out, body);
  return out;
}

// ---- DDS -------------------------------------------------------------------------

struct DdsHeader {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t mips = 1;
  std::string_view fourcc;  // empty: an uncompressed 32-bit format
  std::uint32_t dxgi_format = 0;
  std::uint32_t array_size = 1;
};

// A DDS file of w x h with `data` after its headers; "DX10" as the FourCC
// adds the DX10 header with the DXGI format and array size.
inline Buffer dds_file(std::uint32_t w, std::uint32_t hgt, const Buffer& data, std::uint32_t mips = 1,
                       std::string_view fourcc = {}, std::uint32_t dxgi_format = 0, std::uint32_t array_size = 1) {
  const DdsHeader h{w, hgt, mips, fourcc, dxgi_format, array_size};
  Buffer b = text_bytes("DDS ");
  put_le32(b, 124);
  put_le32(b, 0x1007 | (h.mips > 1 ? 0x20000 : 0));
  put_le32(b, h.height);
  put_le32(b, h.width);
  put_le32(b, 0);
  put_le32(b, 0);
  put_le32(b, h.mips);
  for (int i = 0; i < 11; ++i) put_le32(b, 0);
  // Pixel format.
  put_le32(b, 32);
  if (h.fourcc.empty()) {
    put_le32(b, 0x41);  // RGB and alpha
    put_le32(b, 0);
    put_le32(b, 32);
    for (std::uint32_t mask : {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u}) put_le32(b, mask);
  } else {
    put_le32(b, 0x4);
    b.insert(b.end(), h.fourcc.begin(), h.fourcc.end());
    for (int i = 0; i < 5; ++i) put_le32(b, 0);
  }
  put_le32(b, 0x1000);
  for (int i = 0; i < 4; ++i) put_le32(b, 0);
  if (h.fourcc == "DX10") {
    put_le32(b, h.dxgi_format);
    put_le32(b, 3);  // a 2D texture
    put_le32(b, 0);
    put_le32(b, h.array_size);
    put_le32(b, 0);
  }
  append(b, data);
  return b;
}

// ---- Photoshop -------------------------------------------------------------------

inline Buffer psd_header(std::uint32_t w, std::uint32_t h, std::uint16_t channels, std::uint16_t depth,
                         std::uint16_t mode) {
  Buffer b = text_bytes("8BPS");
  put_be16(b, 1);
  b.insert(b.end(), 6, 0);
  put_be16(b, channels);
  put_be32(b, h);
  put_be32(b, w);
  put_be16(b, depth);
  put_be16(b, mode);
  // Colour mode data, image resources (one byte of it), layer information.
  put_be32(b, 0);
  put_be32(b, 2);
  b.insert(b.end(), {0xAB, 0xCD});
  put_be32(b, 0);
  return b;
}

}  // namespace preview_fixtures
