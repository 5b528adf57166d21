// Shaping 10,000 Latin words (DejaVu Sans, fonts-dejavu-core) through
// FontFace::shape_run and through HarfBuzz with the same fixed features.
// Cold: the face is parsed (HarfBuzz: blob, face and font made) and every
// word shaped once; warm: the words shaped again with the same face. Prints
// runs per second for both and, last, "ratio: X" (ours / HarfBuzz, warm,
// higher is better).
#include <benchmark/benchmark.h>
#include <hb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../welmo-text/tests/harfbuzz_oracle.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/font_face.hpp"

namespace {

namespace ff = welmo_text::font_face;

// Both warm and cold cases count this many runs per iteration, one for each word.
constexpr std::size_t kWords = 10000;
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Common words (with ligature and kerning pairs among them) and random
// letter strings of 2 to 11 letters, some capitalised or followed by
// punctuation.
std::vector<std::string> make_words() {
  const char* const common[] = {"office", "AVA", "fi", "Wave", "flow", "Typography", "the", "and", "of",
                                "affluent", "Yellow", "Tj", "LTAVAY", "coffee", "fluffy", "WAVE", "To"};
  // A constant seed gives the same words on every run of the program, so results from separate
  // runs compare like with like.
  std::uint64_t seed = 0x5EA9E;
  const auto next = [&](std::uint64_t n) { return vesk_testing::splitmix64(seed) % n; };
  std::vector<std::string> out;
  out.reserve(kWords);
  while (out.size() < kWords) {
    // About a quarter of the draws take a common word; repeats are kept, so the list holds
    // duplicates.
    if (next(4) == 0) {
      out.emplace_back(common[next(std::size(common))]);
      continue;
    }
    std::string w;
    // next(10) is 0 to 9, hence 2 to 11 letters, and w[0] below always exists.
    const std::uint64_t n = 2 + next(10);
    for (std::uint64_t i = 0; i < n; ++i) w.push_back(static_cast<char>('a' + next(26)));
    if (next(5) == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    // The index is 0 to 4, so the string's terminating null is never picked. With this mark a word
    // reaches at most 12 bytes.
    if (next(6) == 0) w.push_back(",.;:?"[next(5)]);
    out.push_back(std::move(w));
  }
  return out;
}

const std::vector<std::string>& words() {
  // Built on the first call and then shared, so both shapers get identical input.
  static const auto w = make_words();
  return w;
}

const std::vector<std::uint8_t>& font_bytes() {
  // Read once per process. A file that cannot be opened yields an empty vector, with no error
  // reported here.
  static const auto bytes = [] {
    std::ifstream in(kFont, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// Sums time and runs over the iterations of one case. For example, 10 iterations of 10,000 words
// in 0.5 s give 200,000 runs per second.
struct Rate {
  double seconds = 0;
  std::size_t runs = 0;
  // Reads the clock itself, so it has to be called directly after the work being timed.
  void add(std::chrono::steady_clock::time_point start, std::size_t n) {
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runs += n;
  }
  double per_second() const { return seconds > 0 ? static_cast<double>(runs) / seconds : 0; }
};

// Carry the results from the cases to main. A case that is filtered out leaves its 0; when the
// library calls a case repeatedly to settle the iteration count, the last call's rate stays.
double g_ours_warm = 0, g_hb_warm = 0, g_ours_cold = 0, g_hb_cold = 0;

std::size_t shape_ours(const ff::FontFace& face) {
  std::size_t glyphs = 0;
  for (const std::string& w : words()) {
    const auto run = face.shape_run(w, 16);
    glyphs += run.size();
    benchmark::DoNotOptimize(run.data());
  }
  return glyphs;
}

// The caller owns the buffer, and one buffer serves all the words, so creating it is not a cost
// per word.
std::size_t shape_hb(const harfbuzz_oracle::Font& font, hb_buffer_t* buffer) {
  std::size_t glyphs = 0;
  for (const std::string& w : words()) {
    harfbuzz_oracle::shape(font, buffer, w);
    glyphs += hb_buffer_get_length(buffer);
    benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buffer, nullptr));
  }
  return glyphs;
}

void BM_OursWarm(benchmark::State& state) {
  const auto face = ff::FontFace::parse(font_bytes(), 0);
  if (!face) {
    state.SkipWithError("the font did not parse");
    return;
  }
  // An untimed pass, which also builds the word list before the loop starts.
  shape_ours(*face);
  Rate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(shape_ours(*face));
    rate.add(start, words().size());
  }
  g_ours_warm = rate.per_second();
  state.counters["runs_per_s"] = g_ours_warm;
}

void BM_HarfBuzzWarm(benchmark::State& state) {
  const harfbuzz_oracle::Font font(font_bytes());
  std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), hb_buffer_destroy);
  shape_hb(font, buffer.get());
  Rate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(shape_hb(font, buffer.get()));
    rate.add(start, words().size());
  }
  g_hb_warm = rate.per_second();
  state.counters["runs_per_s"] = g_hb_warm;
}

void BM_OursCold(benchmark::State& state) {
  Rate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto face = ff::FontFace::parse(font_bytes(), 0);  // the copy of the bytes is part of it
    if (!face) {
      state.SkipWithError("the font did not parse");
      return;
    }
    benchmark::DoNotOptimize(shape_ours(*face));
    // Taken while the face is still alive, so freeing it stays out of this rate.
    rate.add(start, words().size());
  }
  g_ours_cold = rate.per_second();
  state.counters["runs_per_s"] = g_ours_cold;
}

void BM_HarfBuzzCold(benchmark::State& state) {
  Rate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Font and buffer are made after the clock starts, because a cold run includes their setup.
    const harfbuzz_oracle::Font font(font_bytes());
    std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), hb_buffer_destroy);
    benchmark::DoNotOptimize(shape_hb(font, buffer.get()));
    rate.add(start, words().size());
  }
  g_hb_cold = rate.per_second();
  state.counters["runs_per_s"] = g_hb_cold;
}

// By default cases run in the order registered, so the warm ones have already loaded the words and
// font bytes when the cold ones start.
BENCHMARK(BM_OursWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarfBuzzWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarfBuzzCold)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::filesystem::exists(kFont)) {
    std::fprintf(stderr, "font not installed: %s\n", kFont);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("ours warm: %.0f runs/s\n", g_ours_warm);
  std::printf("harfbuzz warm: %.0f runs/s\n", g_hb_warm);
  std::printf("ours cold: %.0f runs/s\n", g_ours_cold);
  std::printf("harfbuzz cold: %.0f runs/s\n", g_hb_cold);
  // Rates of 300,000 and 200,000 print 1.500. Without a HarfBuzz warm result it prints 0.000
  // instead of dividing by zero.
  std::printf("ratio: %.3f\n", g_hb_warm > 0 ? g_ours_warm / g_hb_warm : 0.0);
  return 0;
}
