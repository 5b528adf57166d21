#pragma once
// The common layout table formats that GSUB and GPOS share: coverage, class
// definitions, value records, lookup tables and the lookup flag filter. All
// offsets are relative to the start of the GSUB or GPOS table.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "welmo-text/opentype.hpp"
#include "welmo-text/table_reader.hpp"

namespace welmo_text::opentype {

// The coverage index of `glyph` in the coverage table at `offset`, or nothing
// when the glyph is not covered, the format is not 1 or 2, or the table does
// not fit.
[[nodiscard]] std::optional<std::uint32_t> coverage_index(const table_reader::TableReader& table,
                                                          std::uint64_t offset, std::uint16_t glyph);

// The class of `glyph` in the class definition at `offset`; 0 when it is not
// listed, the format is not 1 or 2, or the table does not fit.
[[nodiscard]] std::uint16_t glyph_class(const table_reader::TableReader& table, std::uint64_t offset,
                                        std::uint16_t glyph);

// The four plain fields of a value record; device table offsets are skipped.
struct ValueRecord {
  std::int16_t x_placement = 0;
  std::int16_t y_placement = 0;
  std::int16_t x_advance = 0;
  std::int16_t y_advance = 0;

  friend bool operator==(const ValueRecord&, const ValueRecord&) = default;
};

// 2 bytes per set bit of the value format's low 8 bits.
[[nodiscard]] constexpr std::uint32_t value_record_size(std::uint16_t format) {
  return 2u * static_cast<std::uint32_t>(__builtin_popcount(format & 0xFFu));
}

// The record at `offset`, or nothing when it does not fit.
[[nodiscard]] std::optional<ValueRecord> read_value_record(const table_reader::TableReader& table,
                                                           std::uint64_t offset, std::uint16_t format);

void apply_value_record(const ValueRecord& value, float scale, ShapedGlyph& glyph);

// A lookup table that fits: its type, flag and subtables.
struct Lookup {
  std::uint16_t type = 0;
  std::uint16_t flag = 0;
  std::uint64_t offset = 0;  // of the lookup table
  std::uint16_t subtable_count = 0;

  [[nodiscard]] std::uint64_t subtable(const table_reader::TableReader& table, std::uint16_t i) const {
    return offset + table.u16(offset + 6 + 2 * std::uint64_t{i});
  }
};

// The lookup a plan read, or nothing when it did not fit.
[[nodiscard]] inline std::optional<Lookup> planned_lookup(const PlannedLookup& planned) {
  if (!planned.readable) return std::nullopt;
  return Lookup{planned.type, planned.flag, planned.offset, planned.subtable_count};
}

// The digest of the glyphs of a run.
[[nodiscard]] inline GlyphDigest run_digest(const std::vector<ShapedGlyph>& glyphs) {
  GlyphDigest digest;
  for (const ShapedGlyph& g : glyphs) digest.add(g.glyph_id);
  return digest;
}

// Lookup `index` of the lookup list, or nothing when the index is past the
// list or the lookup table does not fit.
[[nodiscard]] std::optional<Lookup> read_lookup(const table_reader::TableReader& table, std::uint16_t index);

// Calls visit(lookup index) for each lookup index of each feature record
// tagged `feature`, in feature list order, until visit returns true. Records
// and indices that do not fit in the table are ignored, whichever script or
// language system refers to them (or none).
template <class Visit>
bool visit_feature_lookups(const table_reader::TableReader& table, std::uint32_t feature, Visit&& visit) {
  const std::uint64_t list = table.u16(6);
  const std::uint16_t record_count = table.u16(list);
  for (std::uint32_t r = 0; r < record_count; ++r) {
    const std::uint64_t record = list + 2 + 6 * std::uint64_t{r};
    if (!table.fits(record, 6)) return false;
    if (table.u32(record) != feature) continue;
    // Feature table: parameters offset, lookup index count, indices.
    const std::uint64_t feature_table = list + table.u16(record + 4);
    const std::uint16_t count = table.u16(feature_table + 2);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint64_t at = feature_table + 4 + 2 * std::uint64_t{k};
      if (!table.fits(at, 2)) break;
      if (visit(table.u16(at))) return true;
    }
  }
  return false;
}

// The subtable an extension subtable (format 1) stands for: its lookup type
// and offset.
struct ExtensionTarget {
  std::uint16_t type = 0;
  std::uint64_t offset = 0;
};

[[nodiscard]] inline std::optional<ExtensionTarget> unwrap_extension(const table_reader::TableReader& table,
                                                                     std::uint64_t sub) {
  if (table.u16(sub) != 1 || !table.fits(sub, 8)) return std::nullopt;
  return ExtensionTarget{table.u16(sub + 2), sub + table.u32(sub + 4)};
}

inline constexpr std::uint16_t kGlyphClassBase = 1;
inline constexpr std::uint16_t kGlyphClassLigature = 2;
inline constexpr std::uint16_t kGlyphClassMark = 3;

// Decides which glyphs a lookup passes over, from its lookup flag and the
// GDEF class definitions. Without a GDEF or a glyph class definition nothing
// is skipped. The right-to-left and mark filtering set flags are ignored.
class GlyphFilter {
 public:
  GlyphFilter() = default;
  GlyphFilter(std::span<const std::uint8_t> font, const std::optional<GdefRecord>& gdef);

  [[nodiscard]] bool has_glyph_classes() const { return glyph_class_def_ != 0; }
  // 0 without a glyph class definition.
  [[nodiscard]] std::uint16_t glyph_class_of(std::uint16_t glyph) const;
  [[nodiscard]] bool skips(std::uint16_t lookup_flag, std::uint16_t glyph) const;

 private:
  table_reader::TableReader gdef_;
  std::uint16_t glyph_class_def_ = 0;
  std::uint16_t mark_attach_class_def_ = 0;
};

}  // namespace welmo_text::opentype
