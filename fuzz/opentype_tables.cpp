// Any bytes as OpenType tables: a mode byte, a big-endian 32-bit length of
// the first table, the first table, then the second table (the rest).
//   mode % 4 == 0: GSUB and GDEF over a fixed glyph run
//               1: GPOS and GDEF over a fixed glyph run, and pair kerning
//               2: COLR and CPAL for a range of glyph ids
//               3: CBLC and CBDT for a range of glyph ids and sizes
// A layout plan changes no result. Substitution keeps the run within its
// cap and every glyph's text inside the run's text; layers stay within the
// paint budget; bitmaps have sides 1..256 and exactly width x height RGBA
// pixels.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_bytes.hpp"
#include "welmo-text/colour_glyphs.hpp"
#include "welmo-text/opentype.hpp"

namespace {

namespace ot = welmo_text::opentype;
namespace cg = welmo_text::colour_glyphs;
using welmo_text::table_reader::TableSpan;

// Glyph ids that the fixture fonts use, bases, marks and ligature parts
// mixed, one byte of text each.
std::vector<ot::ShapedGlyph> fixed_run() {
  constexpr std::uint16_t kIds[] = {1, 2, 8, 11, 9, 7, 13, 14, 16, 17, 16, 19, 22, 23, 24, 25, 32, 11, 12, 3};
  std::vector<ot::ShapedGlyph> run;
  std::uint64_t at = 0;
  for (const std::uint16_t id : kIds) run.push_back({at++, 1, 0, 0, 0, 0, id});
  return run;
}

void layout(std::span<const std::uint8_t> font, TableSpan first, TableSpan second, bool positioning) {
  const auto table = ot::read_layout_table(font, first);
  const auto gdef = ot::read_gdef(font, second);
  if (!table) return;
  std::vector<ot::ShapedGlyph> run = fixed_run();
  std::vector<ot::ShapedGlyph> planned = run;
  const std::size_t input = run.size();
  if (positioning) {
    ot::apply_gpos(*table, font, gdef, 0.016f, run);
    const ot::LayoutPlan plan = ot::plan_gpos(*table, font);
    ot::apply_gpos(*table, font, gdef, 0.016f, planned, &plan);
    if (run.size() != input || planned != run) __builtin_trap();
    for (std::uint16_t a = 0; a < 40; ++a)
      (void)ot::gpos_pair_kerning(font.subspan(first.offset, first.length), a, static_cast<std::uint16_t>(a + 1));
    return;
  }
  ot::GsubCounters counters;
  ot::apply_gsub(*table, font, gdef, run, &counters);
  const ot::LayoutPlan plan = ot::plan_gsub(*table, font);
  ot::apply_gsub(*table, font, gdef, planned, nullptr, &plan);
  if (planned != run) __builtin_trap();  // the plan only skips work
  if (run.empty() || run.size() > ot::gsub_buffer_cap(input)) __builtin_trap();
  if (counters.deepest_nesting > ot::kMaxNestedLookupDepth) __builtin_trap();
  for (const ot::ShapedGlyph& g : run)
    if (g.text_start >= input || g.text_start + g.text_length > input) __builtin_trap();
}

void colour_layers(std::span<const std::uint8_t> font, TableSpan colr, TableSpan cpal) {
  const auto record = cg::read_colour_layers(font, colr, cpal);
  if (!record) return;
  for (std::uint16_t glyph = 0; glyph < 12; ++glyph) {
    cg::PaintWalkCounters counters;
    const auto layers = cg::colour_layers(*record, font, glyph, &counters);
    if (counters.visits > cg::kMaxPaintVisits) __builtin_trap();
    if (layers && layers->empty()) __builtin_trap();
  }
}

void colour_bitmaps(std::span<const std::uint8_t> font, TableSpan cblc, TableSpan cbdt) {
  const auto record = cg::read_colour_bitmaps(font, cblc, cbdt);
  if (!record) return;
  constexpr float kSizes[] = {6, 20, 30, 64, 200, NAN};
  for (std::uint16_t glyph = 0; glyph < 9; ++glyph) {
    for (const float size : kSizes) {
      const auto bitmap = cg::colour_bitmap(*record, font, glyph, size);
      if (!bitmap) continue;
      if (bitmap->width < 1 || bitmap->width > 256 || bitmap->height < 1 || bitmap->height > 256 ||
          bitmap->pixels.size() != std::size_t{bitmap->width} * bitmap->height * 4)
        __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk_fuzz::FuzzBytes in{data, size};
  const std::uint8_t mode = in.byte() % 4;
  const std::uint32_t first_length = in.u32();
  const std::span<const std::uint8_t> font(in.p, in.n);
  const auto first_size = static_cast<std::uint32_t>(std::min<std::size_t>(first_length, font.size()));
  const TableSpan first{0, first_size};
  const TableSpan second{first_size, static_cast<std::uint32_t>(font.size() - first_size)};
  switch (mode) {
    case 0: layout(font, first, second, false); break;
    case 1: layout(font, first, second, true); break;
    case 2: colour_layers(font, first, second); break;
    default: colour_bitmaps(font, first, second); break;
  }
  return 0;
}
