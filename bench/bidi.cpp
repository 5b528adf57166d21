// Bidi levels and visual order of mixed Hebrew, Latin and digit paragraphs
// (about 120 code points each: words of either script, numbers with
// separators and terminators, punctuation), ours against FriBidi on the same
// code points. Each paragraph is classified, resolved and reordered as one
// line from its first strong character. Prints paragraphs per second for both
// and, last, "ratio: X" (ours / FriBidi, higher is better; FriBidi also pairs
// brackets, which ours does not).
#include <benchmark/benchmark.h>
#include <fribidi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "run_benchmarks.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/unicode.hpp"

namespace {

namespace u = welmo_text::unicode;

// Runs both libraries over one fixed set of pseudo-random paragraphs, the whole set per benchmark
// iteration, and times each pass with its own clock. The rates go into two globals that main reads
// after the runs, so a benchmark that was filtered out leaves 0 there. Output buffers are reused
// from paragraph to paragraph.
constexpr std::size_t kParagraphs = 1000;

// The constant seed gives the same text on every run. Of ten draws, four give a Hebrew word, three
// a Latin one, two a number and one a mark, each followed by a space. Length is checked only
// between tokens, so a paragraph at 119 can still take a 9-letter word and its space and end at
// 129.
std::vector<std::vector<char32_t>> make_paragraphs() {
  std::uint64_t seed = 0xB1D1;
  const auto next = [&](std::uint64_t n) { return vesk_testing::splitmix64(seed) % n; };
  std::vector<std::vector<char32_t>> out(kParagraphs);
  for (auto& p : out) {
    while (p.size() < 120) {
      switch (next(10)) {
        case 0:
        case 1:
        case 2:
        case 3: {  // a Hebrew word
          const std::uint64_t n = 2 + next(6);
          for (std::uint64_t i = 0; i < n; ++i) p.push_back(static_cast<char32_t>(0x05D0 + next(27)));
          break;
        }
        case 4:
        case 5:
        case 6: {  // a Latin word
          const std::uint64_t n = 2 + next(8);
          for (std::uint64_t i = 0; i < n; ++i) p.push_back(static_cast<char32_t>('a' + next(26)));
          break;
        }
        case 7:
        case 8: {  // a number such as 12,500 or 7.5%
          const std::uint64_t n = 1 + next(4);
          for (std::uint64_t i = 0; i < n; ++i) p.push_back(static_cast<char32_t>('0' + next(10)));
          // A single comma or full stop between digits, and a percent sign after one, join the
          // number under the bidi rules, so these exercise the weak-type steps.
          if (next(2) == 0) {
            p.push_back(next(2) == 0 ? U',' : U'.');
            p.push_back(static_cast<char32_t>('0' + next(10)));
          }
          if (next(3) == 0) p.push_back(U'%');
          break;
        }
        default: {
          const char32_t marks[] = {U'.', U',', U'!', U'-', U':', U'"'};
          p.push_back(marks[next(std::size(marks))]);
          break;
        }
      }
      p.push_back(U' ');
    }
  }
  return out;
}

// Built on the first call and shared, so both benchmarks see identical code points.
const std::vector<std::vector<char32_t>>& paragraphs() {
  static const auto p = make_paragraphs();
  return p;
}

// Paragraphs per second over the timed passes.
struct Rate {
  double seconds = 0;
  std::size_t paragraphs = 0;
  // Reads the end time itself, so call it right after a full pass over the set; it counts
  // kParagraphs each time.
  void add(std::chrono::steady_clock::time_point start) {
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    paragraphs += kParagraphs;
  }
  double per_second() const { return seconds > 0 ? static_cast<double>(paragraphs) / seconds : 0; }
};

// Google Benchmark may call a function several times while it settles the iteration count; each
// completed call overwrites its rate, and the last one stands.
double g_ours = 0;
double g_fribidi = 0;

void BM_Ours(benchmark::State& state) {
  std::vector<u::BidiClass> classes;
  std::vector<std::uint8_t> levels;
  std::vector<u::VisualOrderEntry> order;
  Rate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& p : paragraphs()) {
      const u::BidiParagraph para = u::resolve_bidi_levels(p, u::ParagraphDirection::FirstStrong, classes, levels);
      // The resolved paragraph level feeds the reordering, with the whole paragraph as one line.
      u::reorder_bidi_line(p, levels, para.level, 0, p.size(), order);
      benchmark::DoNotOptimize(order.data());
    }
    rate.add(start);
  }
  g_ours = rate.per_second();
  state.counters["paragraphs_per_s"] = g_ours;
}

void BM_FriBidi(benchmark::State& state) {
  std::vector<FriBidiChar> chars;
  std::vector<FriBidiCharType> types;
  std::vector<FriBidiBracketType> brackets;
  std::vector<FriBidiLevel> levels;
  std::vector<FriBidiStrIndex> map;
  Rate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& p : paragraphs()) {
      const auto n = static_cast<FriBidiStrIndex>(p.size());
      chars.assign(p.begin(), p.end());
      types.resize(p.size());
      brackets.resize(p.size());
      levels.resize(p.size());
      map.resize(p.size());
      fribidi_get_bidi_types(chars.data(), n, types.data());
      fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
      // In and out: goes in as neutral, so that the first strong character decides, and comes back
      // as the resolved direction that fribidi_reorder_line needs.
      FriBidiParType base = FRIBIDI_PAR_ON;
      if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0) {
        state.SkipWithError("fribidi failed");
        return;
      }
      // fribidi_reorder_line permutes the map it is given, so it must start as the identity for
      // each paragraph, or the previous order would carry over.
      for (FriBidiStrIndex i = 0; i < n; ++i) map[static_cast<std::size_t>(i)] = i;
      if (fribidi_reorder_line(0, types.data(), n, 0, base, levels.data(), nullptr, map.data()) == 0) {
        state.SkipWithError("fribidi failed");
        return;
      }
      benchmark::DoNotOptimize(map.data());
    }
    rate.add(start);
  }
  g_fribidi = rate.per_second();
  state.counters["paragraphs_per_s"] = g_fribidi;
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FriBidi)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!vesk_bench::run_benchmarks(argc, argv)) return 1;
  std::printf("ours: %.0f paragraphs/s\n", g_ours);
  std::printf("fribidi: %.0f paragraphs/s\n", g_fribidi);
  // Prints 0.000 when there is no FriBidi rate to divide by.
  std::printf("ratio: %.3f\n", g_fribidi > 0 ? g_ours / g_fribidi : 0.0);
  return 0;
}
