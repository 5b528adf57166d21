// JPEG through libjpeg-turbo. Its errors come back through longjmp to the
// step that started the call, with the library's message, so the library
// never exits the process; each step's frame holds only plain values, which
// a longjmp may skip.

#include <fmt/format.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <csetjmp>

#include <jpeglib.h>

#include "decoders.hpp"

namespace vesk_client_ui::preview::decoders {

namespace {

struct JpegErrorManager {
  jpeg_error_mgr mgr;  // first: the library hands its address back as cinfo->err
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (a truncated scan, say) leave grey where data is missing; they
// are not printed.
void jpeg_quiet(j_common_ptr) {}

struct JpegDecoder {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err{};
  bool created = false;

  JpegDecoder() = default;
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool jpeg_header_step(JpegDecoder& d, const std::uint8_t* data, std::size_t size) {
  d.cinfo.err = jpeg_std_error(&d.err.mgr);
  d.err.mgr.error_exit = jpeg_fail;
  d.err.mgr.output_message = jpeg_quiet;
  if (setjmp(d.err.jump) != 0) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  (void)jpeg_read_header(&d.cinfo, TRUE);
  // CMYK comes out as four bytes a pixel too, converted afterwards.
  d.cinfo.out_color_space =
      d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK ? JCS_CMYK : JCS_EXT_RGBA;
  return true;
}

bool jpeg_pixels_step(JpegDecoder& d, std::uint8_t* out, std::size_t stride) {
  if (setjmp(d.err.jump) != 0) return false;
  (void)jpeg_start_decompress(&d.cinfo);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = out + std::size_t{d.cinfo.output_scanline} * stride;
    (void)jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  return true;
}

// Adobe's files store CMYK inverted (255 is no ink); others store ink.
void cmyk_to_rgba(std::span<std::uint8_t> pixels, bool inverted) {
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    std::uint8_t* p = pixels.data() + i;
    const unsigned k = inverted ? p[3] : 255u - p[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? p[c] : 255u - p[c];
      p[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
    p[3] = 255;
  }
}

}  // namespace

Decoded decode_jpeg(Bytes bytes) {
  JpegDecoder d;
  if (!jpeg_header_step(d, bytes.data(), bytes.size()))
    return std::unexpected(fmt::format("Image decode error: {}", d.err.message));
  const std::uint32_t w = d.cinfo.image_width, h = d.cinfo.image_height;
  if (auto refused = size_refusal(w, h)) return std::unexpected(fmt::format("Image decode error: {}", *refused));
  Picture picture;
  picture.image.width = w;
  picture.image.height = h;
  picture.image.pixels.resize(std::size_t{w} * h * 4);
  if (!jpeg_pixels_step(d, picture.image.pixels.data(), std::size_t{w} * 4))
    return std::unexpected(fmt::format("Image decode error: {}", d.err.message));
  if (d.cinfo.out_color_space == JCS_CMYK) cmyk_to_rgba(picture.image.pixels, d.cinfo.saw_Adobe_marker != 0);
  return picture;
}

}  // namespace vesk_client_ui::preview::decoders
