// A screen of 2,000 labels (mixed lengths, one in ten wrapped in a narrow
// box) laid out warm with TextSystem::draw_text in DejaVu Sans
// (fonts-dejavu-core). Prints microseconds per frame; the target is under
// 500 on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_benchmarks.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/draw_text.hpp"

namespace {

using namespace welmo_text::text_system;

constexpr std::size_t kLabels = 2000;
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Label {
  std::string text;
  TextStyle style;
};

// The fixed seed gives the same texts on every run, so runs can be compared. Labels fill 8
// columns, row by row: label 10 lands in column 2 of row 1, at x = 480, y = 18.
std::vector<Label> make_screen(FontId font) {
  std::uint64_t seed = 0xD4A37;
  const auto next = [&](std::uint64_t n) { return vesk_testing::splitmix64(seed) % n; };
  std::vector<Label> out;
  for (std::size_t i = 0; i < kLabels; ++i) {
    Label l;
    // Every tenth label gets 1 to 12 words and the others 1 to 4; each word has 2 to 9 letters.
    // The long ones go into the narrow, taller box below, where they have room to wrap.
    const std::uint64_t words = 1 + next(i % 10 == 0 ? 12 : 4);
    for (std::uint64_t w = 0; w < words; ++w) {
      if (w > 0) l.text.push_back(' ');
      const std::uint64_t n = 2 + next(8);
      for (std::uint64_t k = 0; k < n; ++k) l.text.push_back(static_cast<char>('a' + next(26)));
    }
    const float x = static_cast<float>(i % 8) * 240;
    const float y = static_cast<float>(i / 8) * 18;
    const bool wrapped = i % 10 == 0;
    l.style.box = {x, y, wrapped ? 120.0f : 230.0f, wrapped ? 60.0f : 18.0f};
    l.style.clip = {0, 0, 1920, 1080};
    l.style.size = 13;
    l.style.font = font;
    out.push_back(std::move(l));
  }
  return out;
}

// Carries the result from the benchmark to main, which prints it after the library's own report.
double g_us_per_frame = 0;

void BM_DrawScreenWarm(benchmark::State& state) {
  std::ifstream in(kFont, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  TextSystem ts = TextSystem::make();
  const FontId font = *ts.add_font("DejaVu Sans", std::move(bytes), 0, 400, 0);
  std::vector<Label> screen = make_screen(font);
  std::vector<welmo_math::draw_cmd::DrawCmd> out;
  out.reserve(64 * 1024);
  // Unmeasured frames, so that first-use work in the text system and the growth of out stay out of
  // the timing. clear() keeps the capacity of out.
  for (int warm = 0; warm < 3; ++warm) {
    out.clear();
    for (Label& l : screen) ts.draw_text(l.text, l.style, 0, out);
  }
  double total = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    out.clear();
    for (Label& l : screen) ts.draw_text(l.text, l.style, 0, out);
    benchmark::DoNotOptimize(out.data());
    total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ++frames;
  }
  // The mean over the frames of this call: 400 frames in 120,000 us give 300. The library may call
  // the function several times with growing iteration counts; the last call's value stays.
  g_us_per_frame = frames > 0 ? total / static_cast<double>(frames) : 0;
  // out is cleared at the start of each frame, so this is the count of one frame.
  state.counters["commands"] = static_cast<double>(out.size());
}

BENCHMARK(BM_DrawScreenWarm)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!vesk_bench::run_benchmarks(argc, argv)) return 1;
  std::printf("us per frame: %.1f (target under 500)\n", g_us_per_frame);
  return 0;
}
