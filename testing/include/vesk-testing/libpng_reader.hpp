#pragma once
// libpng's low-level reader set to the output of our PNG decoder: palette and
// low-depth grey expanded, tRNS turned into alpha, 16-bit samples cut to
// their high byte, grey to RGB, an opaque filler where there is no alpha,
// Adam7 handled, no gamma transform. RGBA8 rows top-down. For the tests that
// use libpng as an oracle and the benchmark that uses it as the peer; only
// programs that link libpng include it. Header-only.

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk_testing::libpng {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

namespace detail {

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

inline void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (r->size - r->pos < n) png_error(png, "read past the end");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

inline void ignore_warning(png_structp, png_const_charp) {}

}  // namespace detail

// Decodes into `out`, reusing its buffer and `rows`; false when libpng
// refuses the file. No object with a destructor lives in this frame between
// setjmp and a longjmp out of libpng.
inline bool decode(const std::uint8_t* data, std::size_t size, Image& out, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, detail::ignore_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  detail::MemoryReader reader{data, size, 0};
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, detail::read_from_memory);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{out.width} * 4) png_error(png, "unexpected row size");
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  rows.resize(out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) rows[y] = out.rgba.data() + std::size_t{y} * out.width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace vesk_testing::libpng
