// The code editor's find-all passes over generated source text. Without
// arguments: the Google Benchmark cases. `bench-find_all --generate MB`
// prints the source text; `bench-find_all --count FILE MODE PATTERN` prints
// the number of matches (MODE plain, fold or expr), and `--re2 FILE PATTERN`
// counts RE2's matches, for the side-by-side script bench/find_all.sh.
// `--frames FILE PATTERN` runs the editor's find bar count of the expression
// frame by frame (its two calls of update_matches a frame) and prints the
// longest time one frame spent on it, the frames and the whole time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include "oslayer/clock.hpp"
#include "oslayer/mmap.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo-widgets/text_find.hpp"

namespace {

namespace tf = welmo_widgets::text_find;

// C-like source lines, varied by a fixed generator so every run sees the
// same text.
std::string make_source(std::size_t bytes) {
  static constexpr std::string_view kLines[] = {
      "    // Resolves the chunk index before the upload starts.\n",
      "    let result = compute_hash(buffer, length);\n",
      "    if (Result.is_ok() && Options.verbose) {\n",
      "        Logger::info(\"uploaded {} chunks\", count);\n",
      "    }\n",
      "fn process_depot(path: &str, revision: u64) -> Result<(), Error> {\n",
      "    for (int i = 0; i < Count; ++i) total += Values[i] * Scale;\n",
      "    return Status::Ok;\n",
      "\n",
      "}\n",
  };
  std::string out;
  out.reserve(bytes + 128);
  std::uint32_t state = 12345;
  while (out.size() < bytes) {
    state = state * 1103515245u + 12345u;
    out += kLines[(state >> 16) % std::size(kLines)];
  }
  return out;
}

const std::string& source_1mb() {
  static const std::string s = make_source(1 << 20);
  return s;
}

void BM_Plain(benchmark::State& state) {
  std::vector<tf::MatchRange> out;
  for (auto _ : state) {
    out.clear();
    tf::find_all_plain(source_1mb(), "compute_hash", true, false, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source_1mb().size()));
}
BENCHMARK(BM_Plain);

void BM_Fold(benchmark::State& state) {
  std::vector<tf::MatchRange> out;
  for (auto _ : state) {
    out.clear();
    tf::find_all_plain(source_1mb(), "RESULT", false, false, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source_1mb().size()));
}
BENCHMARK(BM_Fold);

void BM_Expression(benchmark::State& state) {
  static constexpr const char* kPatterns[] = {"\\w+\\(", "^\\s*//.*$", "[A-Z][a-z]+"};
  std::vector<tf::MatchRange> out;
  for (auto _ : state) {
    out.clear();
    tf::find_all_matches(source_1mb(), kPatterns[state.range(0)], true, false, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source_1mb().size()));
}
BENCHMARK(BM_Expression)->DenseRange(0, 2);

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

int generate(long mb) {
  const std::string text = make_source(static_cast<std::size_t>(mb) << 20);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

std::string_view as_text(const oslayer::mmap::Mapping& map) {
  const auto bytes = map.bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

int count(const char* path, std::string_view mode, std::string_view pattern) {
  auto map = oslayer::mmap::Mapping::map_path(path);
  if (!map) return fail(map.error().text);
  const std::string_view text = as_text(*map);
  std::vector<tf::MatchRange> out;
  if (mode == "plain") {
    tf::find_all_plain(text, pattern, true, false, out);
  } else if (mode == "fold") {
    tf::find_all_plain(text, pattern, false, false, out);
  } else {
    tf::find_all_matches(text, pattern, true, false, out);
  }
  fmt::print("{}\n", out.size());
  return 0;
}

int count_re2(const char* path, const char* pattern) {
  auto map = oslayer::mmap::Mapping::map_path(path);
  if (!map) return fail(map.error().text);
  RE2::Options options;
  options.set_never_nl(false);
  options.set_posix_syntax(false);
  const RE2 re(fmt::format("(?m){}", pattern), options);
  if (!re.ok()) return fail(re.error());
  re2::StringPiece input(as_text(*map));
  std::size_t n = 0;
  while (RE2::FindAndConsume(&input, re)) ++n;
  fmt::print("{}\n", n);
  return 0;
}

int frames(const char* path, std::string_view pattern) {
  auto map = oslayer::mmap::Mapping::map_path(path);
  if (!map) return fail(map.error().text);
  auto st = welmo_widgets::code_editor::CodeEditorState::with_text(as_text(*map));
  st.find_open = true;
  st.use_regex = true;
  st.match_case = true;
  st.find_input.buffer.replace_range(0, 0, pattern);
  // The editor's frame has the text at hand before the bar counts.
  st.buffer.materialize();
  std::uint64_t longest = 0, total = 0, count = 0;
  do {
    const std::uint64_t start = oslayer::clock::monotonic_nanos();
    (void)st.update_matches();
    (void)st.update_matches(false);
    const std::uint64_t took = oslayer::clock::monotonic_nanos() - start;
    longest = std::max(longest, took);
    total += took;
    ++count;
  } while (st.matches_counting);
  fmt::print("longest frame wait {:.2f} ms over {} frames ({:.3f} s, {} matches)\n", static_cast<double>(longest) / 1e6,
             count, static_cast<double>(total) / 1e9, st.matches.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) return generate(std::atol(argv[2]));
  if (argc == 5 && std::strcmp(argv[1], "--count") == 0) return count(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "--re2") == 0) return count_re2(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--frames") == 0) return frames(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
