// The table readers, the common layout formats and feature collection that
// GSUB and GPOS share.

#include "welmo-text/opentype.hpp"

#include <algorithm>
#include <vector>

#include "opentype_internal.hpp"

namespace welmo_text::opentype {

using table_reader::TableReader;
using table_reader::TableSpan;

// The 12-byte minimum covers the last field read, at byte 10. The two offsets are stored
// unchecked; GlyphFilter takes an offset of 0 as a missing class table.
std::optional<GdefRecord> read_gdef(std::span<const std::uint8_t> font, TableSpan span) {
  const auto table = table_reader::table_in(font, span);
  if (!table || table->size() < 12) return std::nullopt;
  return GdefRecord{span, table->u16(4), table->u16(10)};
}

// Ten bytes reach the end of the lookup list offset at byte 8, which read_lookup starts from.
std::optional<LayoutTableRecord> read_layout_table(std::span<const std::uint8_t> font, TableSpan span) {
  const auto table = table_reader::table_in(font, span);
  if (!table || table->size() < 10) return std::nullopt;
  return LayoutTableRecord{span};
}

// Gives the glyph's position within the coverage, which can serve as an index into data stored in
// parallel. A glyph that is not covered, an unknown format and a table that does not fit all give
// nothing.
std::optional<std::uint32_t> coverage_index(const TableReader& table, std::uint64_t offset, std::uint16_t glyph) {
  const std::uint16_t format = table.u16(offset);
  const std::uint16_t count = table.u16(offset + 2);
  const std::uint64_t items = offset + 4;
  if (format == 1) {
    // Sorted glyph ids; the position is the coverage index.
    if (!table.fits(items, 2 * std::uint64_t{count})) return std::nullopt;
    const auto i = table_reader::find_u16(table, items, count, 2, glyph);
    if (!i) return std::nullopt;
    return static_cast<std::uint32_t>(*i);
  }
  if (format == 2) {
    // Range records: start, end, start coverage index.
    if (!table.fits(items, 6 * std::uint64_t{count})) return std::nullopt;
    // Searches by the end glyph of each range, so it finds the first range ending at or after the
    // glyph. With ranges 10-20 and 30-40, glyph 25 lands on the second, and the start test below
    // rejects it.
    const std::uint64_t i = table_reader::lower_bound_u16(table, items, count, 6, 2, glyph);
    const std::uint64_t at = items + 6 * i;
    if (i == count || table.u16(at) > glyph) return std::nullopt;
    // A range 30-40 whose first index is 11 gives glyph 33 the index 14.
    return std::uint32_t{table.u16(at + 4)} + (glyph - table.u16(at));
  }
  return std::nullopt;
}

// Class 0 is the answer for a glyph that is not listed and also for a table that cannot be read,
// so callers cannot tell these apart.
std::uint16_t glyph_class(const TableReader& table, std::uint64_t offset, std::uint16_t glyph) {
  const std::uint16_t format = table.u16(offset);
  if (format == 1) {
    // Start glyph, glyph count, one class each.
    const std::uint16_t start = table.u16(offset + 2);
    const std::uint16_t count = table.u16(offset + 4);
    if (!table.fits(offset + 6, 2 * std::uint64_t{count})) return 0;
    // The start test comes first so that the difference is not negative. With start 50 and count
    // 3, glyph 52 is the last one listed.
    if (glyph < start || glyph - start >= count) return 0;
    return table.u16(offset + 6 + 2 * std::uint64_t(glyph - start));
  }
  if (format == 2) {
    // Range records: start, end, class.
    const std::uint16_t count = table.u16(offset + 2);
    const std::uint64_t items = offset + 4;
    if (!table.fits(items, 6 * std::uint64_t{count})) return 0;
    const std::uint64_t i = table_reader::lower_bound_u16(table, items, count, 6, 2, glyph);
    const std::uint64_t at = items + 6 * i;
    // The search is by range end, so a glyph in a gap arrives here with a later range and gets
    // class 0.
    return i < count && table.u16(at) <= glyph ? table.u16(at + 4) : 0;
  }
  return 0;
}

std::optional<ValueRecord> read_value_record(const TableReader& table, std::uint64_t offset, std::uint16_t format) {
  // One check covers the whole record, so the field reads below need none of their own.
  if (!table.fits(offset, value_record_size(format))) return std::nullopt;
  ValueRecord value;
  std::uint64_t at = offset;
  // Absent fields take no space, so the position moves only past those present: format 0x0005 has
  // x_placement at the start and x_advance 2 bytes on. An absent field keeps its default. The
  // calls below must stay in this bit order.
  auto field = [&](std::uint16_t bit, std::int16_t& out) {
    if ((format & bit) == 0) return;
    out = table.i16(at);
    at += 2;
  };
  field(0x0001, value.x_placement);
  field(0x0002, value.y_placement);
  field(0x0004, value.x_advance);
  field(0x0008, value.y_advance);
  return value;
}

// Adds to the glyph's values, so adjustments from several lookups accumulate.
void apply_value_record(const ValueRecord& value, float scale, ShapedGlyph& glyph) {
  glyph.x_offset += static_cast<float>(value.x_placement) * scale;
  glyph.y_offset += static_cast<float>(value.y_placement) * scale;
  glyph.x_advance_adjustment += static_cast<float>(value.x_advance) * scale;
  glyph.y_advance_adjustment += static_cast<float>(value.y_advance) * scale;
}

// Finds a lookup through the list whose offset is at byte 8 and checks that its header and its
// array of subtable offsets fit. The subtables themselves are not checked here.
std::optional<Lookup> read_lookup(const TableReader& table, std::uint16_t index) {
  const std::uint64_t list = table.u16(8);
  if (index >= table.u16(list) || !table.fits(list + 2 + 2 * std::uint64_t{index}, 2)) return std::nullopt;
  Lookup lookup;
  // Lookup offsets count from the start of the lookup list, not of the table.
  lookup.offset = list + table.u16(list + 2 + 2 * std::uint64_t{index});
  if (!table.fits(lookup.offset, 6)) return std::nullopt;
  lookup.type = table.u16(lookup.offset);
  lookup.flag = table.u16(lookup.offset + 2);
  lookup.subtable_count = table.u16(lookup.offset + 4);
  if (!table.fits(lookup.offset + 6, 2 * std::uint64_t{lookup.subtable_count})) return std::nullopt;
  return lookup;
}

// Without a readable GDEF table the members keep their defaults. A glyph class offset of 0 makes
// skips return false for every glyph.
GlyphFilter::GlyphFilter(std::span<const std::uint8_t> font, const std::optional<GdefRecord>& gdef) {
  if (!gdef) return;
  const auto table = table_reader::table_in(font, gdef->table);
  if (!table) return;
  gdef_ = *table;
  glyph_class_def_ = gdef->glyph_class_def;
  mark_attach_class_def_ = gdef->mark_attach_class_def;
}

std::uint16_t GlyphFilter::glyph_class_of(std::uint16_t glyph) const {
  return glyph_class_def_ == 0 ? 0 : glyph_class(gdef_, glyph_class_def_, glyph);
}

// Decides whether a lookup passes over a glyph, from the glyph's GDEF class and the lookup flag.
// Flag bits 0 and 4 to 7 play no part: the mask 0xFF0E keeps bits 1 to 3 and the high byte.
bool GlyphFilter::skips(std::uint16_t lookup_flag, std::uint16_t glyph) const {
  constexpr std::uint16_t kIgnoreBaseGlyphs = 0x0002;
  constexpr std::uint16_t kIgnoreLigatures = 0x0004;
  constexpr std::uint16_t kIgnoreMarks = 0x0008;
  // Most lookups skip nothing; they need no class lookup.
  if (glyph_class_def_ == 0 || (lookup_flag & 0xFF0Eu) == 0) return false;
  const std::uint16_t cls = glyph_class_of(glyph);
  if (cls == kGlyphClassBase && (lookup_flag & kIgnoreBaseGlyphs) != 0) return true;
  if (cls == kGlyphClassLigature && (lookup_flag & kIgnoreLigatures) != 0) return true;
  if (cls == kGlyphClassMark && (lookup_flag & kIgnoreMarks) != 0) return true;
  // The high byte names the one kind of mark to keep: flag 0x0200 keeps marks of attachment class
  // 2 and skips other marks. Bases and ligatures are not affected. Without an attachment class
  // table all marks are skipped.
  const std::uint16_t attachment_type = lookup_flag >> 8;
  if (attachment_type != 0 && cls == kGlyphClassMark) {
    if (mark_attach_class_def_ == 0) return true;
    return glyph_class(gdef_, mark_attach_class_def_, glyph) != attachment_type;
  }
  return false;
}

// Sets, for each shift, the bits that the range's glyph ids map to modulo 64. Different glyphs can
// share a bit, so a digest may claim a glyph that was not added but does not miss one that was.
void GlyphDigest::add_range(std::uint16_t first, std::uint16_t last) {
  if (first > last) return;
  for (std::size_t i = 0; i < kShifts.size(); ++i) {
    const unsigned lo = first >> kShifts[i], hi = last >> kShifts[i];
    // A span of 64 or more values touches every bit, so the mask is filled at once and the loop
    // below runs at most 63 times.
    if (hi - lo >= 63) {
      masks_[i] = ~std::uint64_t{0};
      continue;
    }
    // Bits wrap around: values 60 to 67 set bits 60 to 63 and 0 to 3.
    for (unsigned v = lo; v <= hi; ++v) masks_[i] |= std::uint64_t{1} << (v & 63u);
  }
}

namespace {

// Adds the glyphs of the coverage table at `offset` as coverage_index reads
// it: nothing for a format it does not read or a table that does not fit.
void add_coverage(const TableReader& table, std::uint64_t offset, GlyphDigest& digest, std::uint64_t& budget) {
  const std::uint16_t format = table.u16(offset);
  const std::uint16_t count = table.u16(offset + 2);
  const std::uint64_t items = offset + 4;
  // When the work allowance runs out the digest accepts every glyph. That costs extra coverage
  // tests later but loses no match.
  if (budget < count) {
    digest.add_all();
    return;
  }
  // A range record costs one unit however many glyphs it spans.
  budget -= count;
  if (format == 1 && table.fits(items, 2 * std::uint64_t{count})) {
    for (std::uint64_t k = 0; k < count; ++k) digest.add(table.u16(items + 2 * k));
  } else if (format == 2 && table.fits(items, 6 * std::uint64_t{count})) {
    for (std::uint64_t k = 0; k < count; ++k) digest.add_range(table.u16(items + 6 * k), table.u16(items + 6 * k + 2));
  }
}

// The glyphs a subtable of lookup type `type` can apply at: those of the
// coverage the apply step tests first for the glyph at the current position.
// Types and formats that do nothing add nothing.
GlyphDigest subtable_digest(const TableReader& table, bool positioning, std::uint16_t type, std::uint64_t sub,
                            std::uint64_t& budget) {
  GlyphDigest digest;
  const std::uint16_t extension = positioning ? 9 : 7;
  if (type == extension) {
    // The digest must describe the wrapped subtable, so type and offset are replaced by those of
    // the target before the coverage is looked up.
    const auto target = unwrap_extension(table, sub);
    if (!target || target->type == extension) return digest;  // an extension of an extension does nothing
    type = target->type;
    sub = target->offset;
  }
  // In these types the coverage offset is the second field, at byte 2.
  const bool first_coverage = positioning ? (type == 1 || type == 2 || type == 4 || type == 6) : (type >= 1 && type <= 4);
  if (first_coverage) {
    add_coverage(table, sub + table.u16(sub + 2), digest, budget);
  } else if (!positioning && type == 5 && table.u16(sub) == 3) {
    // The first input coverage.
    add_coverage(table, sub + table.u16(sub + 6), digest, budget);
  } else if (!positioning && type == 6 && table.u16(sub) == 3) {
    // Steps over the format, the backtrack count, the backtrack offsets and the input count to
    // reach the first input coverage offset: with 2 backtrack glyphs it lies at sub + 10.
    const std::uint64_t input = sub + 4 + 2 * std::uint64_t{table.u16(sub + 2)} + 2;
    add_coverage(table, sub + table.u16(input), digest, budget);
  }
  return digest;
}

// Builds the lookups for the chosen feature list once, each with digests that tell which glyphs it
// could start at. A table that cannot be read gives an empty plan.
LayoutPlan plan_layout(const LayoutTableRecord& record, std::span<const std::uint8_t> font, bool positioning) {
  LayoutPlan plan;
  const auto table = table_reader::table_in(font, record.table);
  if (!table) return plan;
  // Shared by all lookups of the plan, so the total coverage work is bounded for the whole table.
  std::uint64_t budget = kLayoutPlanCoverageBudget;
  // Lookups may share one lookup table, so the subtables planned are bounded
  // by the table's size too; a lookup past it runs unplanned.
  std::uint64_t subtable_budget = table->size() / 2;
  for (const LookupEntry& entry : collect_lookups(*table, positioning ? std::span<const std::uint32_t>(kGposFeatures)
                                                                      : std::span<const std::uint32_t>(kGsubFeatures))) {
    PlannedLookup planned;
    planned.entry = entry;
    // Starts by accepting every glyph, so a lookup that is unreadable or left unplanned is not
    // mistaken for one that cannot apply.
    planned.first_glyphs.add_all();
    const auto lookup = read_lookup(*table, entry.lookup_index);
    if (lookup) {
      planned.readable = true;
      planned.type = lookup->type;
      planned.flag = lookup->flag;
      planned.subtable_count = lookup->subtable_count;
      planned.offset = lookup->offset;
    }
    // A lookup over the remaining allowance takes nothing from it, so a smaller one after it may
    // still be planned. A table of 1000 bytes allows 500 subtables.
    if (lookup && lookup->subtable_count <= subtable_budget) {
      subtable_budget -= lookup->subtable_count;
      // Cleared first, then built up as the union of the subtable digests; a lookup without
      // subtables accepts no glyph.
      planned.first_glyphs = {};
      planned.subtables.reserve(lookup->subtable_count);
      for (std::uint16_t s = 0; s < lookup->subtable_count; ++s) {
        // One digest is stored per subtable, even an empty one, so that position s in the list
        // stays subtable s.
        planned.subtables.push_back(subtable_digest(*table, positioning, lookup->type, lookup->subtable(*table, s), budget));
        planned.first_glyphs.add(planned.subtables.back());
      }
    }
    plan.lookups.push_back(std::move(planned));
  }
  return plan;
}

}  // namespace

LayoutPlan plan_gsub(const LayoutTableRecord& gsub, std::span<const std::uint8_t> font) {
  return plan_layout(gsub, font, false);
}

LayoutPlan plan_gpos(const LayoutTableRecord& gpos, std::span<const std::uint8_t> font) {
  return plan_layout(gpos, font, true);
}

// Collects the lookups of all given features, each once even when several features name it.
std::vector<LookupEntry> collect_lookups(const TableReader& table, std::span<const std::uint32_t> features) {
  // One flag for every possible 16-bit index, so no index needs a range check.
  std::vector<bool> collected(65536, false);
  std::vector<LookupEntry> out;
  for (const std::uint32_t feature : features) {
    visit_feature_lookups(table, feature, [&](std::uint16_t index) {
      if (!collected[index]) {
        collected[index] = true;
        out.push_back({index, 1});
      }
      return false;
    });
  }
  // Lookups run in index order, not in the order of the features: indexes found as 7, 3, 7 come
  // out as 3, 7. The indexes are unique, so an unstable sort is enough.
  std::sort(out.begin(), out.end(),
            [](const LookupEntry& a, const LookupEntry& b) { return a.lookup_index < b.lookup_index; });
  return out;
}

}  // namespace welmo_text::opentype
