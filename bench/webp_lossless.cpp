// Lossless WebP decoding throughput on one core: our decoder against
// libwebp's WebPDecodeRGBA, over a corpus libwebp's encoder writes in memory
// (presets 0, 5 and 9; opaque, with alpha and with 4 and 256 colours; small
// icons to 1024 x 768), repeated until it holds at least 50 MB of decoded
// pixels. Prints MB/s of decoded RGBA pixels for both and, last, "ratio: X"
// (ours / libwebp, higher is better).
#include <webp/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decode_corpus.hpp"
#include "vesk-testing/webp_files.hpp"
#include "welmo-text/webp.hpp"

namespace {

namespace wf = vesk_testing::webp_files;

using vesk_bench::best_mb_per_s;
using vesk_bench::Corpus;
using vesk_bench::kMinPixelBytes;
using vesk_bench::kRounds;

constexpr const char* kProgram = "bench-webp_lossless";

Corpus build() {
  struct Shape {
    int w, h;
    wf::Pattern pattern;
    int colours;
  };
  const Shape specs[] = {{32, 32, wf::Pattern::kNoiseAlpha, 256}, {64, 64, wf::Pattern::kGradient, 256},
                        {256, 256, wf::Pattern::kNoiseAlpha, 256}, {300, 200, wf::Pattern::kPalette, 4},
                        {512, 384, wf::Pattern::kPalette, 256},   {1024, 768, wf::Pattern::kNoiseAlpha, 256},
                        {1024, 768, wf::Pattern::kGradient, 256}};
  Corpus corpus;
  std::uint64_t seed = 1;
  for (const Shape& s : specs)
    for (const int level : {0, 5, 9}) {
      auto file = wf::encode_lossless(wf::make_image(s.w, s.h, s.pattern, s.colours, seed++), level);
      int w = 0, h = 0;
      std::uint8_t* ref = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
      const auto ours = welmo_text::webp::decode_webp(file);
      const bool same = ref != nullptr && ours &&
                        std::equal(ours->pixels.begin(), ours->pixels.end(), ref) &&
                        ours->pixels.size() == static_cast<std::size_t>(w) * h * 4;
      WebPFree(ref);
      if (!same) {
        std::fprintf(stderr, "bench-webp_lossless: a %dx%d file decodes differently\n", s.w, s.h);
        std::exit(1);
      }
      corpus.pixel_bytes += ours->pixels.size();
      corpus.files.push_back(std::move(file));
    }
  return corpus;
}
}  // namespace

int main() {
  const Corpus corpus = build();
  const int repeats = static_cast<int>(std::max<std::uint64_t>(1, kMinPixelBytes / corpus.pixel_bytes + 1));
  const double ours = best_mb_per_s(corpus, repeats, kProgram, [](const std::vector<std::uint8_t>& f) -> std::uint64_t {
    const auto image = welmo_text::webp::decode_webp(f);
    return image ? image->pixels.size() : 0;
  });
  const double theirs =
      best_mb_per_s(corpus, repeats, kProgram, [](const std::vector<std::uint8_t>& f) -> std::uint64_t {
        int w = 0, h = 0;
        std::uint8_t* out = WebPDecodeRGBA(f.data(), f.size(), &w, &h);
        if (out == nullptr) return 0;
        WebPFree(out);
        return static_cast<std::uint64_t>(w) * h * 4;
      });
  std::printf("files: %zu, decoded bytes per pass: %llu\n", corpus.files.size(),
              static_cast<unsigned long long>(corpus.pixel_bytes));
  std::printf("ours: %.1f MB/s\nlibwebp: %.1f MB/s\n", ours, theirs);
  std::printf("ratio: %.2f\n", ours / theirs);
  return 0;
}
