// Glyph rasterisation: every glyph of DejaVu Sans (glyf, fonts-dejavu-core)
// and FreeSans (CFF, fonts-freefont-otf) at 12, 16 and 48 pixels, through
// FontFace::render_glyph with one warm scratch and through FreeType
// (FT_Load_Glyph with FT_LOAD_NO_HINTING, then FT_Render_Glyph in the normal
// mode). Prints glyphs per second for both at each size and, last,
// "ratio: X" (ours / FreeType at 16 px, higher is better).
#include <ft2build.h>
#include FT_FREETYPE_H
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "welmo-text/font_face.hpp"

namespace {

namespace ff = welmo_text::font_face;

const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/opentype/freefont/FreeSans.otf"};
constexpr int kSizes[] = {12, 16, 48};

// FreeType does not copy the font data: `ft` points into `bytes`, which has to stay alive and
// unchanged as long as the face is used.
struct Font {
  std::vector<std::uint8_t> bytes;
  std::optional<ff::FontFace> face;
  FT_Face ft = nullptr;
};

// Created on first use and kept until the process ends, since the faces in fonts() depend on it.
FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  return lib;
}

// Loads both fonts on the first call, which main makes before the benchmarks, so no loading is
// timed. Failures are not reported here; main looks for an empty `face` or a null `ft`.
std::vector<Font>& fonts() {
  static std::vector<Font> all = [] {
    std::vector<Font> out;
    for (const char* path : kFonts) {
      Font f;
      std::ifstream in(path, std::ios::binary);
      f.bytes.assign(std::istreambuf_iterator<char>(in), {});
      f.face = ff::FontFace::parse(f.bytes, 0);
      FT_New_Memory_Face(library(), f.bytes.data(), static_cast<FT_Long>(f.bytes.size()), 0, &f.ft);
      // Moving a vector hands over its heap buffer, so the pointer FreeType holds stays valid.
      out.push_back(std::move(f));
    }
    return out;
  }();
  return all;
}

// Written after each benchmark's loop and read by main at the end. Google Benchmark may call a
// function several times while it settles the iteration count; the last call's rate is the one
// that stays.
std::map<std::pair<bool, int>, double> g_rates;  // (ours, size) -> glyphs per second

struct Rate {
  double seconds = 0;
  std::size_t glyphs = 0;
  double per_second() const { return seconds > 0 ? static_cast<double>(glyphs) / seconds : 0; }
};

std::size_t render_ours(int size, welmo_text::glyph_outline::GlyphScratch& scratch) {
  std::size_t n = 0;
  for (const Font& f : fonts()) {
    const std::uint32_t count = f.face->metrics().glyph_count;
    // Starts at 1 in both renderers, leaving out glyph 0, the missing-glyph shape. Every glyph
    // tried is counted, whether or not it yields pixels.
    for (std::uint32_t g = 1; g < count; ++g) {
      const auto glyph = f.face->render_glyph(static_cast<std::uint16_t>(g), static_cast<float>(size), 0, scratch);
      benchmark::DoNotOptimize(glyph);
      ++n;
    }
  }
  return n;
}

std::size_t render_freetype(int size) {
  std::size_t n = 0;
  for (const Font& f : fonts()) {
    // A width of 0 means the same as the height.
    FT_Set_Pixel_Sizes(f.ft, 0, static_cast<FT_UInt>(size));
    for (FT_Long g = 1; g < f.ft->num_glyphs; ++g) {
      // A glyph that fails to load is not rendered but still counts, which keeps the count
      // comparable with render_ours.
      if (FT_Load_Glyph(f.ft, static_cast<FT_UInt>(g), FT_LOAD_NO_HINTING) == 0)
        FT_Render_Glyph(f.ft->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(f.ft->glyph->bitmap.buffer);
      ++n;
    }
  }
  return n;
}

void BM_Ours(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  auto scratch = welmo_text::glyph_outline::GlyphScratch::make();
  // An untimed pass, so that the scratch has already met every glyph at this size when timing
  // starts.
  render_ours(size, scratch);
  Rate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // One iteration is a full pass over both fonts. Glyphs and seconds add up over all iterations,
    // so 10,000 glyphs in 0.5 s give 20,000 per second.
    rate.glyphs += render_ours(size, scratch);
    rate.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_rates[{true, size}] = rate.per_second();
  state.counters["glyphs_per_s"] = rate.per_second();
}

void BM_FreeType(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  render_freetype(size);
  Rate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rate.glyphs += render_freetype(size);
    rate.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_rates[{false, size}] = rate.per_second();
  state.counters["glyphs_per_s"] = rate.per_second();
}

// These sizes have to match kSizes: main looks up each one in g_rates, and a size that was not run
// prints as 0.
BENCHMARK(BM_Ours)->Arg(12)->Arg(16)->Arg(48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType)->Arg(12)->Arg(16)->Arg(48)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (const char* path : kFonts)
    if (!std::filesystem::exists(path)) {
      std::fprintf(stderr, "font not installed: %s\n", path);
      return 1;
    }
  // The renderers use `face` and `ft` without testing them, so this check has to pass before any
  // benchmark runs.
  for (const Font& f : fonts())
    if (!f.face || f.ft == nullptr) {
      std::fprintf(stderr, "a font did not open\n");
      return 1;
    }
  // Takes the flags it knows out of argv, so that the next line complains only about the rest.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const int size : kSizes)
    std::printf("%d px: ours %.0f glyphs/s, freetype %.0f glyphs/s\n", size, g_rates[{true, size}],
                g_rates[{false, size}]);
  const double theirs = g_rates[{false, 16}];
  // Prints 0 when FreeType's 16 px run was filtered out on the command line, instead of dividing
  // by zero.
  std::printf("ratio: %.3f\n", theirs > 0 ? g_rates[{true, 16}] / theirs : 0.0);
  return 0;
}
