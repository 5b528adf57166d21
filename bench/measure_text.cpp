// Measuring 10,000 distinct labels (DejaVu Sans, fonts-dejavu-core) with
// TextSystem::measure_text and with a HarfBuzz + FreeType width loop over the
// same face (hb_shape, x advances summed). Cold: a fresh text system (a fresh
// FreeType face and HarfBuzz font) measures every label once; warm: the same
// labels again. Prints ns per label and, last, "ratio: X" (HarfBuzz ns per
// label / ours, warm, higher is better).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "run_benchmarks.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/text_system.hpp"

namespace {

using welmo_text::text_system::TextSystem;

constexpr std::size_t kLabels = 10000;
constexpr float kSize = 13;
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One to three words of 2 to 9 letters, some capitalised, some with a count.
std::vector<std::string> make_labels() {
  // The fixed seed makes the list identical in every run, so figures from different runs cover the
  // same text. Each call to next advances the captured seed, so adding or reordering calls changes
  // all later labels.
  std::uint64_t seed = 0x1AB31;
  const auto next = [&](std::uint64_t n) { return vesk_testing::splitmix64(seed) % n; };
  std::vector<std::string> out;
  out.reserve(kLabels);
  while (out.size() < kLabels) {
    std::string label;
    const std::uint64_t words = 1 + next(3);
    for (std::uint64_t w = 0; w < words; ++w) {
      if (w > 0) label.push_back(' ');
      const std::uint64_t n = 2 + next(8);
      for (std::uint64_t i = 0; i < n; ++i) label.push_back(static_cast<char>('a' + next(26)));
      if (w == 0) label[0] = static_cast<char>(label[0] - 'a' + 'A');
    }
    // One label in four gets a number from 0 to 999. The longest possible label has 35 characters:
    // three words of 9, two spaces and " (999)".
    if (next(4) == 0) label += " (" + std::to_string(next(1000)) + ")";
    out.push_back(std::move(label));
  }
  return out;
}

// Built on the first call and shared from then on, so both engines measure the same strings in the
// same order.
const std::vector<std::string>& labels() {
  static const auto l = make_labels();
  return l;
}

// The static vector lives until the program ends. FT_New_Memory_Face keeps a pointer into the
// bytes it is given instead of copying them, so they have to outlive every Reference. A file that
// can't be opened gives an empty vector.
const std::vector<std::uint8_t>& font_bytes() {
  static const auto bytes = [] {
    std::ifstream in(kFont, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// Every iteration overwrites its figure, so main prints the last iteration, not a mean. A
// benchmark that was filtered out leaves 0.
double g_ours_warm = 0, g_ref_warm = 0, g_ours_cold = 0, g_ref_cold = 0;

// Divides by the full label count whatever was measured: 5 ms becomes 500 ns. A pass over fewer
// labels has to scale the result itself.
double ns_per_label(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(kLabels);
}

// The widths are summed so that callers have one value to hand to DoNotOptimize. count indexes
// labels() directly and must not exceed kLabels.
float measure_all(TextSystem& ts, std::uint16_t font, std::size_t count = kLabels) {
  float sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += ts.measure_text(labels()[i], font, kSize, false, 0).width;
  return sum;
}

// Half the labels: fewer runs than the run-record cap (8191), so a warm pass
// is all cache hits.
constexpr std::size_t kHalf = kLabels / 2;
double g_ours_warm_half = 0;

void BM_OursWarmHalf(benchmark::State& state) {
  TextSystem ts = TextSystem::make();
  const auto font = *ts.add_font("DejaVu Sans", font_bytes(), 0, 400, 0);
  // This untimed pass fills the caches that the timed passes then hit.
  benchmark::DoNotOptimize(measure_all(ts, font, kHalf));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(measure_all(ts, font, kHalf));
    // ns_per_label divides by 10,000 but only 5,000 labels ran, hence the doubling: 1 ms gives
    // 100, then 200 ns per label.
    g_ours_warm_half = ns_per_label(std::chrono::steady_clock::now() - start) * 2;
  }
}

// Owns raw FreeType and HarfBuzz handles that the destructor frees, so copying is deleted to
// prevent a double free.
struct Reference {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
  hb_buffer_t* buffer = hb_buffer_create();
  Reference() {
    FT_Init_FreeType(&library);
    FT_New_Memory_Face(library, font_bytes().data(), static_cast<FT_Long>(font_bytes().size()), 0, &face);
    // The size has to be set before the HarfBuzz font is created, because hb-ft takes its scale
    // from the face at that moment.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(kSize));
    font = hb_ft_font_create_referenced(face);
  }
  ~Reference() {
    hb_buffer_destroy(buffer);
    // The font holds its own reference to the face, so it goes before the library, which closes
    // the faces still open.
    hb_font_destroy(font);
    FT_Done_FreeType(library);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
  float measure_all() {
    float sum = 0;
    for (const std::string& l : labels()) {
      hb_buffer_clear_contents(buffer);
      hb_buffer_add_utf8(buffer, l.data(), static_cast<int>(l.size()), 0, -1);
      // Clearing the buffer also drops its script, language and direction, so they are guessed
      // again for each label. hb_shape needs them set.
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(font, buffer, nullptr, 0);
      unsigned n = 0;
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
      hb_position_t w = 0;
      for (unsigned i = 0; i < n; ++i) w += pos[i].x_advance;
      // Advances are in 26.6 fixed point, 64 units to the pixel: a sum of 512 is 8 pixels.
      sum += static_cast<float>(w) / 64.0f;
    }
    return sum;
  }
};

void BM_OursCold(benchmark::State& state) {
  for (auto _ : state) {
    // The clock starts before the text system exists, so loading the font counts as cold cost. It
    // is read again before ts is destroyed, which keeps teardown out of the figure.
    const auto start = std::chrono::steady_clock::now();
    TextSystem ts = TextSystem::make();
    const auto font = *ts.add_font("DejaVu Sans", font_bytes(), 0, 400, 0);
    benchmark::DoNotOptimize(measure_all(ts, font));
    g_ours_cold = ns_per_label(std::chrono::steady_clock::now() - start);
  }
}

void BM_OursWarm(benchmark::State& state) {
  TextSystem ts = TextSystem::make();
  const auto font = *ts.add_font("DejaVu Sans", font_bytes(), 0, 400, 0);
  benchmark::DoNotOptimize(measure_all(ts, font));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(measure_all(ts, font));
    g_ours_warm = ns_per_label(std::chrono::steady_clock::now() - start);
  }
}

void BM_ReferenceCold(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Library, face and font set-up falls inside the timed span, matching BM_OursCold.
    Reference ref;
    benchmark::DoNotOptimize(ref.measure_all());
    g_ref_cold = ns_per_label(std::chrono::steady_clock::now() - start);
  }
}

void BM_ReferenceWarm(benchmark::State& state) {
  Reference ref;
  benchmark::DoNotOptimize(ref.measure_all());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ref.measure_all());
    g_ref_warm = ns_per_label(std::chrono::steady_clock::now() - start);
  }
}

// The first cold iteration in the process may also build the labels and read the font file. With
// three iterations, the one that is kept comes after that work.
BENCHMARK(BM_OursCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReferenceCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OursWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursWarmHalf)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!vesk_bench::run_benchmarks(argc, argv)) return 1;
  std::printf("ours cold: %.0f ns/label, warm: %.0f ns/label\n", g_ours_cold, g_ours_warm);
  std::printf("ours warm, %zu labels (within the run-record cap): %.0f ns/label\n", kHalf, g_ours_warm_half);
  std::printf("harfbuzz+freetype cold: %.0f ns/label, warm: %.0f ns/label\n", g_ref_cold, g_ref_warm);
  // Both operands are warm figures: 900 ns against 300 ns prints 3.000. If BM_OursWarm didn't run,
  // the guard prints 0.000 instead of dividing by zero.
  std::printf("ratio: %.3f\n", g_ours_warm > 0 ? g_ref_warm / g_ours_warm : 0.0);
  return 0;
}
