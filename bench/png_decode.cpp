// PNG decoding throughput on one core: our decoder against libpng's low-level
// reader set to the same RGBA8 output (vesk-testing/libpng_reader.hpp), over a
// corpus of PNG files held in memory, repeated until it holds at least 50 MB
// of decoded pixels. Prints MB/s of decoded RGBA pixels for both and, last,
// "ratio: X" (ours / libpng, higher is better).
//
//   bench-png_decode [FOLDER]   default: the Adwaita icon theme's PNGs
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "decode_corpus.hpp"
#include "oslayer/file.hpp"
#include "vesk-testing/libpng_reader.hpp"
#include "welmo-text/image.hpp"

namespace {

namespace fs = std::filesystem;

using vesk_bench::best_mb_per_s;
using vesk_bench::Corpus;
using vesk_bench::kMinPixelBytes;
using vesk_bench::kRounds;

constexpr const char* kProgram = "bench-png_decode";

// Every PNG under `root` that both decoders read, with identical pixels.
Corpus load(const fs::path& root) {
  Corpus corpus;
  vesk_testing::libpng::Image reference;
  std::vector<png_bytep> rows;
  std::size_t skipped = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || !entry.is_regular_file() || entry.path().extension() != ".png") continue;
    auto file = oslayer::file::File::open(entry.path(), oslayer::file::OpenMode::ReadOnly);
    if (!file) continue;
    auto bytes = file->read_to_end();
    if (!bytes) continue;
    const auto ours = welmo_text::image::decode_image(*bytes);
    if (!ours || !vesk_testing::libpng::decode(bytes->data(), bytes->size(), reference, rows) ||
        ours->pixels != reference.rgba) {
      ++skipped;
      continue;
    }
    corpus.pixel_bytes += ours->pixels.size();
    corpus.files.push_back(std::move(*bytes));
  }
  if (skipped > 0)
    std::fprintf(stderr, "bench-png_decode: %zu files left out (not decoded alike)\n", skipped);
  return corpus;
}
}  // namespace

int main(int argc, char** argv) {
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path("/usr/share/icons/Adwaita");
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "bench-png_decode: %s is not a folder (package adwaita-icon-theme)\n", root.c_str());
    return 1;
  }
  const Corpus corpus = load(root);
  if (corpus.pixel_bytes == 0) {
    std::fprintf(stderr, "bench-png_decode: no PNG files under %s\n", root.c_str());
    return 1;
  }
  const int repeats = static_cast<int>((kMinPixelBytes + corpus.pixel_bytes - 1) / corpus.pixel_bytes);
  std::printf("corpus: %zu files, %.1f MB of pixels, %d pass(es) per round, best of %d rounds\n",
              corpus.files.size(), static_cast<double>(corpus.pixel_bytes) / 1e6, repeats, kRounds);

  const double ours = best_mb_per_s(corpus, repeats, kProgram, [](const std::vector<std::uint8_t>& f) -> std::uint64_t {
    const auto image = welmo_text::image::decode_image(f);
    return image ? image->pixels.size() : 0;
  });
  vesk_testing::libpng::Image image;
  std::vector<png_bytep> rows;
  const double reference =
      best_mb_per_s(corpus, repeats, kProgram, [&](const std::vector<std::uint8_t>& f) -> std::uint64_t {
        return vesk_testing::libpng::decode(f.data(), f.size(), image, rows) ? image.rgba.size() : 0;
      });
  std::printf("ours: %.1f MB/s\n", ours);
  std::printf("libpng: %.1f MB/s\n", reference);
  std::printf("ratio: %.3f\n", ours / reference);
  return 0;
}
