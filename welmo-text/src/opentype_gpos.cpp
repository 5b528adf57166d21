// Glyph positioning: single and pair adjustments, mark-to-base and
// mark-to-mark attachment, and the GPOS kerning of one glyph pair.

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "opentype_internal.hpp"
#include "welmo-text/opentype.hpp"

namespace welmo_text::opentype {

namespace {

using table_reader::TableReader;

// Moves glyphs that are already chosen by reading GPOS subtables from the font's bytes. apply_gpos
// takes its lookups from a prepared plan or, without one, collects them from the table, and hands
// them in turn to a Positioner that walks the glyph buffer and writes into it in place. At each
// glyph the lookup's subtables are tried in order until one applies. Results build up in the
// shared buffer, so lookup order matters: a mark takes over the offset its base has at that
// moment. gpos_pair_kerning answers for one pair without a buffer, through the same pair reader.
constexpr std::uint16_t kSingleAdjustment = 1;
constexpr std::uint16_t kPairAdjustment = 2;
constexpr std::uint16_t kMarkToBase = 4;
constexpr std::uint16_t kMarkToMark = 6;
constexpr std::uint16_t kExtensionPositioning = 9;

// The two value records of a pair adjustment subtable for (first, second).
std::optional<std::pair<ValueRecord, ValueRecord>> pair_values(const TableReader& table, std::uint64_t sub,
                                                               std::uint16_t first, std::uint16_t second) {
  // Both formats keep the two value formats at the same offsets, so the record sizes are worked
  // out once, before the branch.
  const std::uint16_t format = table.u16(sub);
  const std::uint16_t format1 = table.u16(sub + 4);
  const std::uint16_t format2 = table.u16(sub + 6);
  const std::uint32_t size1 = value_record_size(format1);
  const std::uint32_t size2 = value_record_size(format2);
  auto records_at = [&](std::uint64_t at) -> std::optional<std::pair<ValueRecord, ValueRecord>> {
    const auto v1 = read_value_record(table, at, format1);
    const auto v2 = read_value_record(table, at + size1, format2);
    // Record 2 starts right after record 1, and if either cannot be read the pair counts as not
    // found.
    if (!v1 || !v2) return std::nullopt;
    return std::pair{*v1, *v2};
  };
  if (format == 1) {
    if (!table.fits(sub, 10)) return std::nullopt;
    const auto i = coverage_index(table, sub + table.u16(sub + 2), first);
    // The coverage index selects the pair set, so it must lie below the set count at sub + 8
    // before its offset entry is read.
    if (!i || *i >= table.u16(sub + 8) || !table.fits(sub + 10 + 2 * std::uint64_t{*i}, 2)) return std::nullopt;
    // Pair set: count, then (second glyph, record 1, record 2) sorted by
    // the second glyph.
    const std::uint64_t set = sub + table.u16(sub + 10 + 2 * std::uint64_t{*i});
    const std::uint16_t count = table.u16(set);
    const std::uint64_t record_size = 2 + std::uint64_t{size1} + size2;
    if (!table.fits(set + 2, record_size * count)) return std::nullopt;
    const auto k = table_reader::find_u16(table, set + 2, count, record_size, second);
    if (!k) return std::nullopt;
    // The last + 2 steps over the second glyph's id. With size1 2 and size2 0 a record takes 4
    // bytes, so k = 3 gives set + 2 + 12 + 2 = set + 16.
    return records_at(set + 2 + record_size * *k + 2);
  }
  if (format == 2) {
    if (!table.fits(sub, 16)) return std::nullopt;
    // Coverage only decides here whether the first glyph takes part; its index is not used, since
    // the classes select the records.
    if (!coverage_index(table, sub + table.u16(sub + 2), first)) return std::nullopt;
    const std::uint16_t class1 = glyph_class(table, sub + table.u16(sub + 8), first);
    const std::uint16_t class2 = glyph_class(table, sub + table.u16(sub + 10), second);
    const std::uint16_t class1_count = table.u16(sub + 12);
    const std::uint16_t class2_count = table.u16(sub + 14);
    if (class1 >= class1_count || class2 >= class2_count) return std::nullopt;
    // Rows are first classes and columns second classes. With class2_count 5, classes 2 and 3 give
    // index 13; at 2 bytes per cell that is sub + 16 + 26. A class2 beyond its count would land in
    // the next row, hence the check above.
    const std::uint64_t index = std::uint64_t{class1} * class2_count + class2;
    return records_at(sub + 16 + index * (std::uint64_t{size1} + size2));
  }
  return std::nullopt;
}

// The x and y of the anchor at `offset`, whatever its format; nothing for
// offset 0 (no anchor) or an anchor that does not fit.
std::optional<std::pair<std::int16_t, std::int16_t>> anchor(const TableReader& table, std::uint64_t base,
                                                            std::uint16_t offset) {
  // The 6 bytes are the format, x and y; anything a longer anchor format adds after them is not
  // read.
  if (offset == 0 || !table.fits(base + offset, 6)) return std::nullopt;
  return std::pair{table.i16(base + offset + 2), table.i16(base + offset + 4)};
}

// Applies lookups to one glyph buffer. It holds references to the table, filter and buffer, so all
// three must outlive it. No step inserts or removes glyphs, which keeps indexes and references
// into the buffer valid.
class Positioner {
 public:
  Positioner(const TableReader& table, const GlyphFilter& filter, float scale, std::vector<ShapedGlyph>& glyphs)
      : table_(table), filter_(filter), scale_(scale), glyphs_(glyphs) {}

  void run(const Lookup& lookup, const PlannedLookup* plan) {
    // The plan's digests are indexed by subtable number, so a plan with a different count is
    // dropped and the lookup runs without prefiltering.
    if (plan && plan->subtables.size() != lookup.subtable_count) plan = nullptr;
    // The walk moves on by one glyph whatever applied, so in a run A, B, C both (A, B) and (B, C)
    // can be adjusted.
    for (std::size_t i = 0; i < glyphs_.size(); ++i) {
      const std::uint16_t glyph = glyphs_[i].glyph_id;
      if ((plan && !plan->first_glyphs.may_contain(glyph)) || filter_.skips(lookup.flag, glyph)) continue;
      for (std::uint16_t s = 0; s < lookup.subtable_count; ++s) {
        if (plan && !plan->subtables[s].may_contain(glyph)) continue;
        std::uint16_t type = lookup.type;
        std::uint64_t sub = lookup.subtable(table_, s);
        // Type and offset are replaced for this subtable only. An extension that leads to another
        // extension would reach apply with a type it does not handle and do nothing.
        if (type == kExtensionPositioning) {
          const auto target = unwrap_extension(table_, sub);
          if (!target) continue;
          type = target->type;
          sub = target->offset;
        }
        if (apply(type, lookup.flag, sub, i)) break;
      }
    }
  }

 private:
  bool apply(std::uint16_t type, std::uint16_t flag, std::uint64_t sub, std::size_t i) {
    switch (type) {
      case kSingleAdjustment: return single(sub, i);
      case kPairAdjustment: return pair(flag, sub, i);
      case kMarkToBase:
      case kMarkToMark: return mark_attachment(type, sub, i);
      default: return false;  // cursive, mark-to-ligature and contextual positioning do nothing
    }
  }

  bool single(std::uint64_t sub, std::size_t i) {
    const std::uint16_t format = table_.u16(sub);
    const std::uint16_t value_format = table_.u16(sub + 4);
    if (!table_.fits(sub, 6)) return false;
    const auto index = coverage_index(table_, sub + table_.u16(sub + 2), glyphs_[i].glyph_id);
    if (!index) return false;
    std::optional<ValueRecord> value;
    // Format 1 has one record for all covered glyphs; format 2 has a count at sub + 6 and one
    // record per coverage index from sub + 8, so index 3 with 4-byte records reads at sub + 20.
    // Any other format leaves value empty.
    if (format == 1) {
      value = read_value_record(table_, sub + 6, value_format);
    } else if (format == 2) {
      if (*index >= table_.u16(sub + 6)) return false;
      value = read_value_record(table_, sub + 8 + std::uint64_t{*index} * value_record_size(value_format),
                                value_format);
    }
    if (!value) return false;
    apply_value_record(*value, scale_, glyphs_[i]);
    return true;
  }

  bool pair(std::uint16_t flag, std::uint64_t sub, std::size_t i) {
    // The partner is the next glyph the lookup flag does not skip, so a pair can match across
    // ignored glyphs, such as marks. run has already checked the glyph at i.
    std::size_t j = i + 1;
    while (j < glyphs_.size() && filter_.skips(flag, glyphs_[j].glyph_id)) ++j;
    if (j >= glyphs_.size()) return false;
    const auto values = pair_values(table_, sub, glyphs_[i].glyph_id, glyphs_[j].glyph_id);
    // A pair that is not listed lets the next subtable try, while a listed pair with all values
    // zero still counts as applied and ends the search.
    if (!values) return false;
    apply_value_record(values->first, scale_, glyphs_[i]);
    apply_value_record(values->second, scale_, glyphs_[j]);
    return true;
  }

  // The glyph a mark at i attaches to: with glyph classes the nearest earlier
  // non-mark (to base) or mark (to mark); without them the previous glyph
  // (to base) or none (to mark).
  std::optional<std::size_t> attachment(std::uint16_t type, std::size_t i) const {
    // i - 1 relies on mark_attachment having turned away i == 0.
    if (!filter_.has_glyph_classes()) return type == kMarkToBase ? std::optional<std::size_t>(i - 1) : std::nullopt;
    // The test lowers k before the body, so the search starts at i - 1 and ends at 0. For base,
    // mark, mark at i = 2, mark-to-base finds 0 and mark-to-mark finds 1.
    for (std::size_t k = i; k-- > 0;) {
      const bool mark = filter_.glyph_class_of(glyphs_[k].glyph_id) == kGlyphClassMark;
      if (mark == (type == kMarkToMark)) return k;
    }
    return std::nullopt;
  }

  // Mark-to-base and mark-to-mark share one layout: mark coverage, base (or
  // mark 2) coverage, mark class count, mark array, base (or mark 2) array.
  bool mark_attachment(std::uint16_t type, std::uint64_t sub, std::size_t i) {
    if (i == 0 || table_.u16(sub) != 1 || !table_.fits(sub, 12)) return false;
    const auto mark_index = coverage_index(table_, sub + table_.u16(sub + 2), glyphs_[i].glyph_id);
    if (!mark_index) return false;
    const auto k = attachment(type, i);
    if (!k) return false;
    const auto base_index = coverage_index(table_, sub + table_.u16(sub + 4), glyphs_[*k].glyph_id);
    if (!base_index) return false;
    const std::uint16_t class_count = table_.u16(sub + 6);
    const std::uint64_t mark_array = sub + table_.u16(sub + 8);
    const std::uint64_t base_array = sub + table_.u16(sub + 10);

    // Mark record: class, anchor offset (relative to the mark array).
    const std::uint64_t mark_record = mark_array + 2 + 4 * std::uint64_t{*mark_index};
    if (*mark_index >= table_.u16(mark_array) || !table_.fits(mark_record, 4)) return false;
    const std::uint16_t mark_class = table_.u16(mark_record);
    // A class past the count would select a slot in another base's row.
    if (mark_class >= class_count) return false;
    // Base record: one anchor offset per mark class (relative to the base array).
    const std::uint64_t slot =
        base_array + 2 + 2 * (std::uint64_t{*base_index} * class_count + mark_class);
    // With class_count 3, base index 2 and mark class 1, the slot is base_array + 2 + 2 * 7 =
    // base_array + 16.
    if (*base_index >= table_.u16(base_array) || !table_.fits(slot, 2)) return false;

    const auto mark_anchor = anchor(table_, mark_array, table_.u16(mark_record + 2));
    const auto base_anchor = anchor(table_, base_array, table_.u16(slot));
    if (!mark_anchor || !base_anchor) return false;
    const ShapedGlyph& base = glyphs_[*k];
    ShapedGlyph& mark = glyphs_[i];
    // The offset is replaced, not added to. Anchors are in font units and scaled here, while
    // base.x_offset is already scaled: anchors 300 and 120 at scale 0.5 with a base offset of 10
    // give 100. Since the walk goes forward, an earlier mark has its offset by now and marks can
    // stack.
    mark.x_offset = static_cast<float>(base_anchor->first - mark_anchor->first) * scale_ + base.x_offset;
    mark.y_offset = static_cast<float>(base_anchor->second - mark_anchor->second) * scale_ + base.y_offset;
    return true;
  }

  const TableReader& table_;
  const GlyphFilter& filter_;
  const float scale_;
  std::vector<ShapedGlyph>& glyphs_;
};

}  // namespace

void apply_gpos(const LayoutTableRecord& gpos, std::span<const std::uint8_t> font,
                const std::optional<GdefRecord>& gdef, float scale, std::vector<ShapedGlyph>& glyphs,
                const LayoutPlan* plan) {
  const auto table = table_reader::table_in(font, gpos.table);
  if (!table || glyphs.empty()) return;
  const GlyphFilter filter(font, gdef);
  Positioner positioner(*table, filter, scale, glyphs);
  const auto run = [&](const LookupEntry& entry, const PlannedLookup* planned) {
    if (const auto lookup = read_lookup(*table, entry.lookup_index)) positioner.run(*lookup, planned);
  };
  if (plan) {
    // Positioning changes no glyph, so the run's digest holds throughout.
    const GlyphDigest present = run_digest(glyphs);
    for (const PlannedLookup& planned : plan->lookups) {
      // The digests can only rule a lookup out; a possible match is still tested glyph by glyph in
      // run.
      if (!planned.first_glyphs.may_intersect(present)) continue;
      if (const auto lookup = planned_lookup(planned)) positioner.run(*lookup, &planned);
    }
  } else {
    for (const LookupEntry& entry : collect_lookups(*table, kGposFeatures)) run(entry, nullptr);
  }
}

// Returns the first glyph's x advance adjustment as stored in the font, unscaled, or 0 when no
// lookup gives one. Lookup flags are not consulted, as there are no neighbours to skip.
std::int16_t gpos_pair_kerning(std::span<const std::uint8_t> gpos_table, std::uint16_t first,
                               std::uint16_t second) {
  const TableReader table(gpos_table);
  // Glyph 0 is the missing glyph and is not kerned; a GPOS header takes at least 10 bytes.
  if (first == 0 || second == 0 || table.size() <= 9) return 0;
  // Lookups already asked; once full, further ones are still asked but no
  // longer remembered.
  std::array<std::uint16_t, 32> visited{};
  std::size_t visited_count = 0;
  std::int16_t kerning = 0;
  visit_feature_lookups(table, tag("kern"), [&](std::uint16_t index) {
    // Several features can name the same lookup. Asking one again reads the same values, so a full
    // list costs time but does not change the result.
    if (std::find(visited.begin(), visited.begin() + visited_count, index) != visited.begin() + visited_count)
      return false;
    if (visited_count < visited.size()) visited[visited_count++] = index;
    const auto lookup = read_lookup(table, index);
    if (!lookup) return false;
    for (std::uint16_t s = 0; s < lookup->subtable_count; ++s) {
      std::uint16_t type = lookup->type;
      std::uint64_t sub = lookup->subtable(table, s);
      if (type == kExtensionPositioning) {
        const auto target = unwrap_extension(table, sub);
        if (!target) continue;
        type = target->type;
        sub = target->offset;
      }
      if (type != kPairAdjustment) continue;
      const auto values = pair_values(table, sub, first, second);
      // Unlike Positioner::pair, a listed pair with a zero advance does not end the search, so a
      // later subtable or lookup can still supply the kerning.
      if (values && values->first.x_advance != 0) {
        kerning = values->first.x_advance;
        return true;
      }
    }
    return false;
  });
  return kerning;
}

}  // namespace welmo_text::opentype
