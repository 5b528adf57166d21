// System-font glyphs: 5,000 characters of DejaVu Sans (fonts-dejavu-core) at
// 16 px as three-channel glyphs through DirectWriteBackend::rasterize (the
// oslayer stand-in, pinned by a private FONTCONFIG_FILE to that one font),
// and through FreeType (FT_Load_Glyph with FT_LOAD_NO_HINTING, then
// FT_Render_Glyph in FT_RENDER_MODE_LCD). Prints glyphs per second for both
// and, last, "ratio: X" (ours / FreeType, higher is better).
#include <ft2build.h>
#include FT_FREETYPE_H
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "oslayer/env.hpp"
#include "run_benchmarks.hpp"
#include "welmo-text/dwrite.hpp"
#include "welmo-text/font_face.hpp"

namespace {

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::size_t kGlyphs = 5000;
constexpr float kSize = 16;

// Filled by main before the benchmarks run; both sides walk this same list in the same order.
std::vector<std::uint32_t> g_chars;  // mapped, drawn characters
std::optional<welmo_text::dwrite::DirectWriteBackend> g_backend;
FT_Library g_ft = nullptr;
FT_Face g_face = nullptr;
// FT_New_Memory_Face does not copy the font, so these bytes must stay unchanged for as long as
// g_face is used.
std::vector<std::uint8_t> g_bytes;
double g_ours = 0;
double g_theirs = 0;

struct Rate {
  double seconds = 0;
  std::size_t glyphs = 0;
  double per_second() const { return seconds > 0 ? static_cast<double>(glyphs) / seconds : 0; }
};

std::size_t render_ours() {
  for (const std::uint32_t cp : g_chars) {
    auto glyph = g_backend->rasterize(0, cp, kSize, 0, true);
    benchmark::DoNotOptimize(glyph);
  }
  return g_chars.size();
}

// The character lookup is part of the timed work because rasterize also starts from a character
// code.
std::size_t render_freetype() {
  for (const std::uint32_t cp : g_chars) {
    const FT_UInt g = FT_Get_Char_Index(g_face, cp);
    // FT_Load_Glyph returns 0 on success and reuses the face's single glyph slot, so each bitmap
    // lasts only until the next load.
    if (FT_Load_Glyph(g_face, g, FT_LOAD_NO_HINTING) == 0) FT_Render_Glyph(g_face->glyph, FT_RENDER_MODE_LCD);
    benchmark::DoNotOptimize(g_face->glyph->bitmap.buffer);
  }
  return g_chars.size();
}

// Runs render once untimed, then adds up glyphs and seconds over all iterations, so the rate is a
// mean: 10 passes of 5000 glyphs in 0.5 s give 100,000 per second. If the library calls the
// benchmark again, the later call overwrites out.
template <class F>
void timed(benchmark::State& state, F render, double& out) {
  render();
  Rate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rate.glyphs += render();
    rate.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  out = rate.per_second();
  state.counters["glyphs_per_s"] = out;
}

void BM_Ours(benchmark::State& state) { timed(state, render_ours, g_ours); }
void BM_FreeType(benchmark::State& state) { timed(state, render_freetype, g_theirs); }

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::filesystem::exists(kFont)) {
    std::fprintf(stderr, "font not installed: %s\n", kFont);
    return 1;
  }
  // A fontconfig file listing only DejaVu Sans, so the Regular face is it.
  const auto dir = std::filesystem::temp_directory_path() / "vesk-bench-dwrite";
  std::filesystem::create_directories(dir / "fonts");
  // The folder stays after a run, so the next one finds the copy there; without overwrite_existing
  // copy_file would then fail.
  std::filesystem::copy_file(kFont, dir / "fonts" / "DejaVuSans.ttf", std::filesystem::copy_options::overwrite_existing);
  {
    // The block closes the stream, so the file is completely written before the back end loads.
    std::ofstream conf(dir / "fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << (dir / "fonts").string() << "</dir><cachedir>"
         << (dir / "cache").string() << "</cachedir></fontconfig>\n";
  }
  // Must be set before load(), as fontconfig picks its configuration when it initialises. It holds
  // until main returns, so the benchmarks run under it too.
  const oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"FONTCONFIG_FILE", (dir / "fonts.conf").string()}});
  g_backend = welmo_text::dwrite::DirectWriteBackend::load();
  if (!g_backend) {
    std::fprintf(stderr, "the system-font back end did not load\n");
    return 1;
  }

  std::ifstream in(kFont, std::ios::binary);
  g_bytes.assign(std::istreambuf_iterator<char>(in), {});
  const auto face = welmo_text::font_face::FontFace::parse(g_bytes, 0);
  FT_Init_FreeType(&g_ft);
  if (!face || FT_New_Memory_Face(g_ft, g_bytes.data(), static_cast<FT_Long>(g_bytes.size()), 0, &g_face) != 0) {
    std::fprintf(stderr, "the font did not open\n");
    return 1;
  }
  // A width of 0 means the same as the height, so this is 16 by 16 pixels, matching kSize on our
  // side.
  FT_Set_Pixel_Sizes(g_face, 0, static_cast<FT_UInt>(kSize));
  // Drawn characters only: blanks are not rasterised by either side.
  for (std::uint32_t cp = 0x21; cp < 0x30000 && g_chars.size() < kGlyphs; ++cp) {
    // Skips the no-break space, the soft hyphen, the whole block 2000 to 206F with its spaces and
    // format characters, the ideographic space and the zero-width no-break space. Starting at 0x21
    // already leaves out the plain space.
    if (cp == 0xA0 || cp == 0xAD || (cp >= 0x2000 && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF) continue;
    // Glyph index 0 is the font's missing glyph, so unmapped characters are left out. If the range
    // runs out before kGlyphs are found, the list is shorter, and the report prints its real size.
    if (face->glyph_index(cp) != 0) g_chars.push_back(cp);
  }

  if (!vesk_bench::run_benchmarks(argc, argv)) return 1;
  // Releases the back end while the private FONTCONFIG_FILE is still set, not during static
  // destruction after main.
  g_backend.reset();
  std::printf("%zu glyphs at 16 px: ours %.0f glyphs/s, freetype LCD %.0f glyphs/s\n", g_chars.size(), g_ours,
              g_theirs);
  std::printf("ratio: %.3f\n", g_theirs > 0 ? g_ours / g_theirs : 0.0);
  return 0;
}
