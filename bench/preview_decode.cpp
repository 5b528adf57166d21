// The preview loader's image path, one file a run, for bench/preview_decode.sh:
//
//   bench-preview_decode decode FILE          decode and downscale to 1024 as a
//                                             preview load does; the RGBA
//                                             pixels go to standard output
//   bench-preview_decode exr-from PNG EXR     an OpenEXR file (half floats,
//                                             ZIP) of a PNG's pixels, made
//                                             brighter than white in places
//   bench-preview_decode exr FILE [RUNS]      prints the median time of
//                                             decoding, tone-mapping and
//                                             downscaling it (and of the
//                                             whole load)
//   bench-preview_decode psd-from PNG PSD N   a 16-bit RGB Photoshop file,
//                                             PackBits, of the PNG's pixels
//                                             each made N x N
//   bench-preview_decode jpeg-from PNG JPG N [baseline]
//                                             a progressive JPEG (quality
//                                             90) of the PNG's pixels each
//                                             made N x N, or a baseline one
#include <ImfRgbaFile.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/file.hpp"
#include "preview/decoders.hpp"
#include "vesk-client-ui/preview/image.hpp"
#include "welmo-text/image.hpp"

namespace {

namespace preview = vesk_client_ui::preview;

// Always returns 1, so a caller can report and choose the exit status in one expression, as in
// `return fail(...)`.
int fail(const std::string& why) {
  std::fprintf(stderr, "bench-preview_decode: %s\n", why.c_str());
  return 1;
}

// Standard output carries nothing but the raw RGBA bytes, with no header or size. Errors go to
// standard error through fail, so the two never mix.
int decode(const char* path) {
  const auto image = preview::load_preview_image(std::nullopt, path, 1024);
  if (!image) return fail(image.error());
  std::fwrite(image->pixels.data(), 1, image->pixels.size(), stdout);
  return 0;
}

int exr_from(const char* png, const char* exr) {
  auto file = oslayer::file::File::open(png, oslayer::file::OpenMode::ReadOnly);
  if (!file) return fail(file.error().text);
  auto bytes = file->read_to_end();
  if (!bytes) return fail(bytes.error().text);
  const auto image = welmo_text::image::decode_image(*bytes);
  if (!image) return fail("not a PNG");
  const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
  // The cast comes before the multiplication, so the pixel count is worked out in size_t and not
  // in int.
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const std::uint8_t* p = image->pixels.data() + i * 4;
    // Undoes a 2.2 gamma and scales by 4, so 255 becomes 4.0 and 128 about 0.88. Values from 136
    // up land above 1.0, which gives the tone-mapping something to compress. Alpha skips this
    // curve and stays within 0 to 1.
    const auto linear = [](std::uint8_t v) { return 4.0f * std::pow(v / 255.0f, 2.2f); };
    px[i] = Imf::Rgba(linear(p[0]), linear(p[1]), linear(p[2]), p[3] / 255.0f);
  }
  Imf::RgbaOutputFile out(exr, w, h, Imf::WRITE_RGBA, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
  // The strides count pixels, not bytes: 1 to the next column, w to the next row. The file keeps
  // only the pointer, so px has to live until writePixels is done.
  out.setFrameBuffer(px.data(), 1, static_cast<std::size_t>(w));
  out.writePixels(h);
  return 0;
}

// The PNG's RGBA pixels, or nothing.
std::optional<welmo_text::image::DecodedImage> read_png(const char* png) {
  auto file = oslayer::file::File::open(png, oslayer::file::OpenMode::ReadOnly);
  // Open, read and decode failures all come back as nothing, without the reason.
  if (!file) return std::nullopt;
  auto bytes = file->read_to_end();
  if (!bytes) return std::nullopt;
  return welmo_text::image::decode_image(*bytes);
}

// Appends the low `bytes` bytes of v, most significant first: put_be(head, 3, 2) adds 0 and 3.
// Higher bits are dropped, and `bytes` may be at most 4, the width of v.
void put_be(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// PackBits of one row: runs of equal bytes as repeats, the rest as copies.
void pack_bits(const std::vector<std::uint8_t>& row, std::vector<std::uint8_t>& out) {
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      // A repeat's header is 257 minus its length, so 2 gives 255 and 128 gives 129. Copies use 0
      // to 127, which leaves 128, a no-op in PackBits, unwritten. This is why both loops stop at
      // 128.
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    std::size_t copy = 1;
    // The copy ends just before the next equal pair, so that the outer loop can store that pair as
    // a repeat. The row 7 8 9 9 becomes 1 7 8, then 255 9. The last byte of a row has no neighbour
    // to compare with and joins the copy.
    while (i + copy < row.size() && copy < 128 && !(i + copy + 1 < row.size() && row[i + copy] == row[i + copy + 1]))
      ++copy;
    out.push_back(static_cast<std::uint8_t>(copy - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i), row.begin() + static_cast<std::ptrdiff_t>(i + copy));
    i += copy;
  }
}

// Builds the whole file in memory before opening the output, because the table of packed row
// lengths stands ahead of the pixel data and is known only once every row is packed.
int psd_from(const char* png, const char* psd, int n) {
  const auto image = read_png(png);
  // atoi gives 0 for text that is no number; the test on n stops it here, before the divisions by
  // n below.
  if (!image || n < 1) return fail("not a PNG");
  const std::uint32_t sw = image->width, sh = image->height, w = sw * n, h = sh * n;
  std::vector<std::uint8_t> head = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  // The order is fixed by the format: channels, height before width, bits per channel, then the
  // colour mode.
  put_be(head, 3, 2);
  put_be(head, h, 4);
  put_be(head, w, 4);
  put_be(head, 16, 2);
  put_be(head, 3, 2);
  // Three sections that each start with their length; a length of 0 leaves them empty, but the
  // fields themselves have to be there.
  for (int section = 0; section < 3; ++section) put_be(head, 0, 4);
  put_be(head, 1, 2);
  // Each plane's rows, PackBits, with 8-bit values widened as v * 257.
  std::vector<std::uint16_t> counts;
  std::vector<std::uint8_t> data, row(std::size_t{w} * 2);
  for (int c = 0; c < 3; ++c)
    for (std::uint32_t y = 0; y < h; ++y) {
      // Integer division repeats source rows: with n = 3, output rows 0 to 2 read source row 0 and
      // row 3 reads row 1. Columns work the same way.
      const std::uint8_t* src = image->pixels.data() + std::size_t{y / n} * sw * 4;
      // Storing v in both bytes gives v * 256 + v, so 0x80 becomes 0x8080 and the byte order makes
      // no difference. It also makes every sample an equal pair, so these rows pack into repeats
      // alone.
      for (std::uint32_t x = 0; x < w; ++x) row[std::size_t{x} * 2] = row[std::size_t{x} * 2 + 1] = src[std::size_t{x / n} * 4 + c];
      const std::size_t before = data.size();
      pack_bits(row, data);
      // Pushed in the same plane and row order as the data, which is how a reader matches lengths
      // to rows. A packed row takes at most 2 * w bytes.
      counts.push_back(static_cast<std::uint16_t>(data.size() - before));
    }
  std::FILE* out = std::fopen(psd, "wb");
  if (out == nullptr) return fail("cannot write the PSD");
  std::vector<std::uint8_t> table;
  for (std::uint16_t c : counts) put_be(table, c, 2);
  const bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size() &&
                  std::fwrite(table.data(), 1, table.size(), out) == table.size() &&
                  std::fwrite(data.data(), 1, data.size(), out) == data.size();
  // fclose stands first so that the file is closed even after a failed write, and so that an error
  // while flushing counts as a failure too.
  return std::fclose(out) == 0 && ok ? 0 : fail("cannot write the PSD");
}

int jpeg_from(const char* png, const char* jpg, int n, bool progressive) {
  const auto image = read_png(png);
  if (!image || n < 1) return fail("not a PNG");
  std::FILE* out = std::fopen(jpg, "wb");
  if (out == nullptr) return fail("cannot write the JPEG");
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // Has to be set before jpeg_create_compress, which may already report an error. The standard
  // handler prints a fatal error and ends the process, so the calls below hand no failure back.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = image->width * static_cast<std::uint32_t>(n);
  c.image_height = image->height * static_cast<std::uint32_t>(n);
  c.input_components = 4;
  // A libjpeg-turbo extension that takes four bytes per pixel and ignores the alpha, so the
  // decoded rows need no repacking to RGB.
  c.in_color_space = JCS_EXT_RGBA;
  // The defaults depend on in_color_space, so that is set first. Quality and progression come
  // afterwards, because this call would overwrite them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t{c.image_width} * 4);
  while (c.next_scanline < c.image_height) {
    const std::uint8_t* src = image->pixels.data() + std::size_t{c.next_scanline / n} * image->width * 4;
    for (std::uint32_t x = 0; x < c.image_width; ++x) std::memcpy(&row[std::size_t{x} * 4], src + std::size_t{x / n} * 4, 4);
    JSAMPROW rows[1] = {row.data()};
    // Advances next_scanline, which is what moves the loop on and picks the next source row.
    jpeg_write_scanlines(&c, rows, 1);
  }
  // Writes out what the compressor still holds, so it has to run before fclose; the library does
  // not close the stream itself.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(out) == 0 ? 0 : fail("cannot write the JPEG");
}

// Runs `run` and returns the middle time, or -1 at the first failed run, which no measured time
// can be. With an even count it takes the upper of the two middle values: the third shortest of 4.
template <class F>
double median_ms(int runs, F&& run) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

int exr(const char* path, int runs) {
  std::string error;
  const double decode_ms = median_ms(runs, [&] {
    auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
    // The comma expression stores the message in the outer `error` and then returns false, which
    // median_ms turns into -1.
    if (!file) return error = file.error().text, false;
    auto picture = preview::decoders::decode_exr(*file, *file->size(), 1024);
    if (!picture) return error = picture.error(), false;
    return true;
  });
  if (decode_ms < 0) return fail(error);
  // Timed in a series of its own, so the two medians come from different runs and their difference
  // is only an estimate of the remaining work.
  const double load_ms = median_ms(runs, [&] {
    auto image = preview::load_preview_image(std::nullopt, path, 1024);
    if (!image) return error = image.error(), false;
    return true;
  });
  if (load_ms < 0) return fail(error);
  std::printf("exr decode, tone-map and downscale: %.1f ms\n", decode_ms);
  std::printf("exr whole load (with the downscale to 1024): %.1f ms\n", load_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // Each mode checks its exact argument count, so a wrong count falls through to the usage text
  // and status 2, apart from the 1 that fail returns.
  if (mode == "decode" && argc == 3) return decode(argv[2]);
  if (mode == "exr-from" && argc == 4) return exr_from(argv[2], argv[3]);
  if (mode == "exr" && (argc == 3 || argc == 4)) return exr(argv[2], argc == 4 ? std::atoi(argv[3]) : 5);
  if (mode == "psd-from" && argc == 5) return psd_from(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "jpeg-from" && argc == 5) return jpeg_from(argv[2], argv[3], std::atoi(argv[4]), true);
  if (mode == "jpeg-from" && argc == 6 && std::string(argv[5]) == "baseline")
    return jpeg_from(argv[2], argv[3], std::atoi(argv[4]), false);
  std::fprintf(stderr,
               "usage: bench-preview_decode decode FILE | exr-from PNG EXR | exr FILE [RUNS] | psd-from PNG PSD N |"
               " jpeg-from PNG JPG N [baseline]\n");
  return 2;
}
