// The reads of a parsed face: character mapping, variation sequences,
// horizontal metrics, kerning and run shaping. None fails: a read outside
// the bounds recorded at parse time gives 0.

#include <cstdint>
#include <string_view>
#include <vector>

#include "oslayer/utf8.hpp"
#include "welmo-text/font_face.hpp"

namespace welmo_text::font_face {

namespace {

using table_reader::TableReader;

// The font bytes up to `end`, read with offsets from the start of the file.
TableReader bounded(std::span<const std::uint8_t> bytes, std::uint64_t end) {
  return TableReader(bytes.first(std::min<std::uint64_t>(end, bytes.size())));
}

std::uint16_t lookup_format4(const TableReader& cmap, std::uint64_t sub, std::uint32_t cp) {
  if (cp > 0xFFFF) return 0;
  const std::uint16_t seg_x2 = cmap.u16(sub + 6);
  if (seg_x2 == 0 || seg_x2 % 2 != 0) return 0;
  const std::uint64_t ends = sub + 14;
  const std::uint64_t starts = ends + seg_x2 + 2;
  const std::uint64_t deltas = starts + seg_x2;
  const std::uint64_t range_offsets = deltas + seg_x2;
  if (!cmap.fits(ends, 4 * std::uint64_t{seg_x2} + 2)) return 0;
  const std::uint64_t count = seg_x2 / 2;
  const std::uint64_t i = table_reader::lower_bound_u16(cmap, ends, count, 2, 0, static_cast<std::uint16_t>(cp));
  if (i == count) return 0;
  const std::uint16_t start = cmap.u16(starts + 2 * i);
  if (start > cp) return 0;
  const auto delta = static_cast<std::int32_t>(cmap.i16(deltas + 2 * i));
  const std::uint64_t range_at = range_offsets + 2 * i;
  const std::uint16_t range_offset = cmap.u16(range_at);
  if (range_offset == 0) return table_reader::add_glyph_delta(static_cast<std::uint16_t>(cp), delta);
  const std::uint16_t glyph = cmap.u16(range_at + range_offset + 2 * std::uint64_t(cp - start));
  return glyph == 0 ? 0 : table_reader::add_glyph_delta(glyph, delta);
}

std::uint16_t lookup_format12(const TableReader& cmap, std::uint64_t sub, std::uint32_t cp) {
  const std::uint32_t count = cmap.u32(sub + 12);
  const std::uint64_t groups = sub + 16;
  if (!cmap.fits(groups, 12 * std::uint64_t{count})) return 0;
  const std::uint64_t i =
      table_reader::lower_bound_by(count, cp, [&](std::uint64_t k) { return cmap.u32(groups + 12 * k + 4); });
  if (i == count) return 0;
  const std::uint64_t group = groups + 12 * i;
  const std::uint32_t start = cmap.u32(group);
  if (start > cp) return 0;
  return static_cast<std::uint16_t>((cmap.u32(group + 8) + (cp - start)) & 0xFFFFu);
}

}  // namespace

std::uint16_t FontFace::lookup_cmap(std::uint32_t cp) const {
  const TableReader cmap = bounded(bytes_, cmap_.cmap_end);
  const std::uint64_t sub = cmap_.subtable_offset;
  switch (cmap_.format) {
    case CmapFormat::Format0: return cp < 256 ? cmap.u8(sub + 6 + cp) : 0;
    case CmapFormat::Format4: return lookup_format4(cmap, sub, cp);
    case CmapFormat::Format6: {
      if (cp > 0xFFFF) return 0;
      const std::uint16_t first = cmap.u16(sub + 6);
      const std::uint16_t count = cmap.u16(sub + 8);
      if (cp < first || cp - first >= count) return 0;
      return cmap.u16(sub + 10 + 2 * std::uint64_t(cp - first));
    }
    case CmapFormat::Format10: {
      const std::uint32_t start = cmap.u32(sub + 12);
      const std::uint32_t count = cmap.u32(sub + 16);
      const std::uint32_t end = count > 0xFFFFFFFFu - start ? 0xFFFFFFFFu : start + count;
      if (cp < start || cp >= end) return 0;
      return cmap.u16(sub + 20 + 2 * std::uint64_t(cp - start));
    }
    case CmapFormat::Format12: return lookup_format12(cmap, sub, cp);
  }
  return 0;
}

std::uint16_t FontFace::glyph_index_with_selector(std::uint32_t cp, std::uint32_t selector) const {
  if (selector == kNoSelector || !variation_sequences_) return glyph_index(cp);
  const TableReader cmap = bounded(bytes_, variation_sequences_->cmap_end);
  const std::uint64_t sub = variation_sequences_->subtable_offset;
  // Selector records: selector (24 bits), default UVS offset, non-default
  // UVS offset (32 bits each, from the subtable).
  const std::uint32_t count = cmap.u32(sub + 6);
  const std::uint64_t records = sub + 10;
  if (!cmap.fits(records, 11 * std::uint64_t{count})) return glyph_index(cp);
  const std::uint64_t i =
      table_reader::lower_bound_by(count, selector, [&](std::uint64_t k) { return cmap.u24(records + 11 * k); });
  if (i == count || cmap.u24(records + 11 * i) != selector) return glyph_index(cp);
  const std::uint32_t non_default = cmap.u32(records + 11 * i + 7);
  if (non_default == 0) return glyph_index(cp);
  // Mappings: code point (24 bits), glyph (16 bits), after a 32-bit count.
  const std::uint64_t table = sub + non_default;
  const std::uint32_t mappings = cmap.u32(table);
  if (!cmap.fits(table + 4, 5 * std::uint64_t{mappings})) return glyph_index(cp);
  const std::uint64_t k =
      table_reader::lower_bound_by(mappings, cp, [&](std::uint64_t m) { return cmap.u24(table + 4 + 5 * m); });
  if (k == mappings || cmap.u24(table + 4 + 5 * k) != cp) return glyph_index(cp);
  return cmap.u16(table + 4 + 5 * k + 3);
}

std::uint16_t FontFace::advance_units(std::uint16_t glyph) const {
  const auto hmtx = table_reader::table_in(bytes_, hmtx_);
  const std::uint16_t index = std::min<std::uint16_t>(glyph, metrics_.horizontal_metric_count - 1);
  return hmtx->u16(4 * std::uint64_t{index});
}

std::uint16_t FontFace::left_side_bearing(std::uint16_t glyph) const {
  const auto hmtx = table_reader::table_in(bytes_, hmtx_);
  const std::uint16_t long_count = metrics_.horizontal_metric_count;
  if (glyph < long_count) return hmtx->u16(4 * std::uint64_t{glyph} + 2);
  return hmtx->u16(4 * std::uint64_t{long_count} + 2 * std::uint64_t(glyph - long_count));
}

float FontFace::kern_glyphs(std::uint16_t first, std::uint16_t second, float size) const {
  if (first == 0 || second == 0) return 0;
  const float scale = size / static_cast<float>(metrics_.units_per_em);
  if (kerning_) {
    const TableReader kern = bounded(bytes_, kerning_->kern_end);
    const std::uint64_t body = kerning_->body_offset;
    // Pairs (left, right, value) sorted by left * 65536 + right.
    const std::uint64_t pairs = body + 8;
    std::uint64_t count = kern.u16(body);
    if (!kern.fits(pairs, 6 * count)) count = kern.fits(pairs, 0) ? (kern.size() - pairs) / 6 : 0;
    const std::uint32_t key = (std::uint32_t{first} << 16) | second;
    const std::uint64_t i =
        table_reader::lower_bound_by(count, key, [&](std::uint64_t k) { return kern.u32(pairs + 6 * k); });
    if (i < count && kern.u32(pairs + 6 * i) == key) return static_cast<float>(kern.i16(pairs + 6 * i + 4)) * scale;
  }
  if (gpos_) {
    const auto table = table_reader::table_in(bytes_, gpos_->table);
    const std::int16_t units = opentype::gpos_pair_kerning(table->bytes(), first, second);
    if (units != 0) return static_cast<float>(units) * scale;
  }
  return 0;
}

std::vector<ShapedGlyph> FontFace::shape_run(std::string_view text, float size) const {
  std::vector<ShapedGlyph> glyphs;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::uint32_t cp = oslayer::utf8::next(text, pos);
    if (cp == 0x0A || cp == 0x0D) continue;
    std::uint16_t glyph = 0;
    std::size_t after = pos;
    const std::uint32_t selector = after < text.size() ? oslayer::utf8::next(text, after) : kNoSelector;
    if (is_variation_selector(selector)) {
      glyph = glyph_index_with_selector(cp, selector);
      pos = after;
    } else {
      glyph = glyph_index(cp);
    }
    glyphs.push_back({start, pos - start, 0, 0, 0, 0, glyph});
  }
  if (gsub_) opentype::apply_gsub(*gsub_, bytes_, gdef_, glyphs, nullptr, &gsub_plan_);
  // NaN is raised too.
  const float px = size >= 6.0f ? size : 6.0f;
  if (gpos_) {
    opentype::apply_gpos(*gpos_, bytes_, gdef_, px / static_cast<float>(metrics_.units_per_em), glyphs, &gpos_plan_);
  } else {
    for (std::size_t i = 0; i + 1 < glyphs.size(); ++i)
      glyphs[i].x_advance_adjustment += kern_glyphs(glyphs[i].glyph_id, glyphs[i + 1].glyph_id, px);
  }
  return glyphs;
}

}  // namespace welmo_text::font_face
