// The preview loader's image path, one file a run, for bench/preview_decode.sh:
//
//   bench-preview_decode decode FILE          decode and downscale to 1024 as a
//                                             preview load does; the RGBA
//                                             pixels go to standard output
//   bench-preview_decode exr-from PNG EXR     an OpenEXR file (half floats,
//                                             ZIP) of a PNG's pixels, made
//                                             brighter than white in places
//   bench-preview_decode exr FILE [RUNS]      prints the median time of
//                                             decoding and tone-mapping it
//                                             (and of the whole load)
#include <ImfRgbaFile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "oslayer/file.hpp"
#include "preview/decoders.hpp"
#include "vesk-client-ui/preview/image.hpp"
#include "welmo-text/image.hpp"

namespace {

namespace preview = vesk_client_ui::preview;

int fail(const std::string& why) {
  std::fprintf(stderr, "bench-preview_decode: %s\n", why.c_str());
  return 1;
}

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
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const std::uint8_t* p = image->pixels.data() + i * 4;
    const auto linear = [](std::uint8_t v) { return 4.0f * std::pow(v / 255.0f, 2.2f); };
    px[i] = Imf::Rgba(linear(p[0]), linear(p[1]), linear(p[2]), p[3] / 255.0f);
  }
  Imf::RgbaOutputFile out(exr, w, h, Imf::WRITE_RGBA, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
  out.setFrameBuffer(px.data(), 1, static_cast<std::size_t>(w));
  out.writePixels(h);
  return 0;
}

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
    if (!file) return error = file.error().text, false;
    auto picture = preview::decoders::decode_exr(*file, *file->size());
    if (!picture) return error = picture.error(), false;
    return true;
  });
  if (decode_ms < 0) return fail(error);
  const double load_ms = median_ms(runs, [&] {
    auto image = preview::load_preview_image(std::nullopt, path, 1024);
    if (!image) return error = image.error(), false;
    return true;
  });
  if (load_ms < 0) return fail(error);
  std::printf("exr decode and tone-map: %.1f ms\n", decode_ms);
  std::printf("exr whole load (with the downscale to 1024): %.1f ms\n", load_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "decode" && argc == 3) return decode(argv[2]);
  if (mode == "exr-from" && argc == 4) return exr_from(argv[2], argv[3]);
  if (mode == "exr" && (argc == 3 || argc == 4)) return exr(argv[2], argc == 4 ? std::atoi(argv[3]) : 5);
  std::fprintf(stderr, "usage: bench-preview_decode decode FILE | exr-from PNG EXR | exr FILE [RUNS]\n");
  return 2;
}
