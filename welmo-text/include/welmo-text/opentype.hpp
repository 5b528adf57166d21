#pragma once
// OpenType glyph substitution (GSUB) and positioning (GPOS) over a run of
// shaped glyphs, and the GPOS kerning of a glyph pair.
//
// The layer is deliberately small: there is no script or language selection
// (every feature record of the fixed features counts), alternates take the
// first alternate, anchors are read for x and y only, and only these lookups
// do anything: GSUB types 1-4, 5 and 6 in format 3, 7; GPOS types 1, 2, 4, 6
// and 9. A damaged table makes the step that meets the damage do nothing;
// nothing is reported.
//
// Budgets keep a hostile font from exhausting the UI thread: the glyph
// buffer never grows past gsub_buffer_cap(input length), contextual lookups
// nest at most kMaxNestedLookupDepth deep, and one run applies at most
// gsub_nested_lookup_budget(input length) nested lookups (a contextual
// lookup may name its own lookup many times over, so the depth bound alone
// allows records^8 of them).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "welmo-text/table_reader.hpp"

namespace welmo_text::opentype {

// One glyph of a shaped run. The character map step fills it with zero
// offsets and adjustments; substitution changes glyph ids, inserts and
// removes records and widens a ligature's text length; positioning adds to
// the four floats.
struct ShapedGlyph {
  std::uint64_t text_start = 0;   // byte offset of the glyph's first character
  std::uint64_t text_length = 0;  // bytes of text the glyph covers
  float x_offset = 0;             // pixels
  float y_offset = 0;
  float x_advance_adjustment = 0;
  float y_advance_adjustment = 0;
  std::uint16_t glyph_id = 0;

  friend bool operator==(const ShapedGlyph&, const ShapedGlyph&) = default;
};

// The GDEF table with the two class definitions this layer reads; offsets
// are relative to the table, 0 = absent.
struct GdefRecord {
  table_reader::TableSpan table;
  std::uint16_t glyph_class_def = 0;
  std::uint16_t mark_attach_class_def = 0;

  friend bool operator==(const GdefRecord&, const GdefRecord&) = default;
};

// A GSUB or GPOS table. Its feature list and lookup list offsets are read
// when the table is used.
struct LayoutTableRecord {
  table_reader::TableSpan table;

  friend bool operator==(const LayoutTableRecord&, const LayoutTableRecord&) = default;
};

// A lookup collected for a run, with the value of the feature it came through.
struct LookupEntry {
  std::uint16_t lookup_index = 0;
  std::uint32_t feature_value = 1;

  friend bool operator==(const LookupEntry&, const LookupEntry&) = default;
};

[[nodiscard]] constexpr std::uint32_t tag(const char (&text)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(text[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(text[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(text[2])} << 8) | static_cast<std::uint8_t>(text[3]);
}

// The features that are on, in collection order.
inline constexpr std::array<std::uint32_t, 5> kGsubFeatures = {tag("ccmp"), tag("locl"), tag("liga"),
                                                               tag("clig"), tag("calt")};
inline constexpr std::array<std::uint32_t, 3> kGposFeatures = {tag("kern"), tag("mark"), tag("mkmk")};

// A nested lookup one deeper than this is not applied.
inline constexpr std::uint32_t kMaxNestedLookupDepth = 8;

// The most glyphs substitution leaves in a buffer that started with
// `input_length` glyphs: max(32 x input length, 8192).
[[nodiscard]] constexpr std::size_t gsub_buffer_cap(std::size_t input_length) {
  constexpr std::size_t kFloor = 8192;
  if (input_length > SIZE_MAX / 32) return SIZE_MAX;
  return input_length * 32 > kFloor ? input_length * 32 : kFloor;
}

// The most nested lookups one run applies: 8 per glyph of its buffer cap.
[[nodiscard]] constexpr std::uint64_t gsub_nested_lookup_budget(std::size_t input_length) {
  return 8 * static_cast<std::uint64_t>(gsub_buffer_cap(input_length));
}

// What one apply_gsub call did against its budgets.
struct GsubCounters {
  std::uint64_t nested_lookups = 0;         // nested lookups applied
  std::uint32_t deepest_nesting = 0;        // deepest depth a nested lookup ran at
  std::uint64_t nesting_refused = 0;        // nested lookups past the depth bound
  std::uint64_t nested_budget_refused = 0;  // nested lookups past the run's budget
  std::uint64_t expansions_refused = 0;     // multiple substitutions past the buffer cap
};

// Readers called by the face parser: the table must lie inside the font
// bytes and be at least 12 (GDEF) or 10 (GSUB, GPOS) bytes long.
[[nodiscard]] std::optional<GdefRecord> read_gdef(std::span<const std::uint8_t> font,
                                                  table_reader::TableSpan table);
[[nodiscard]] std::optional<LayoutTableRecord> read_layout_table(std::span<const std::uint8_t> font,
                                                                 table_reader::TableSpan table);

// The lookups of the given features in a GSUB or GPOS table: every feature
// record with one of the tags counts, each lookup once, sorted by lookup
// index.
[[nodiscard]] std::vector<LookupEntry> collect_lookups(const table_reader::TableReader& table,
                                                       std::span<const std::uint32_t> features);

// A digest of a set of glyph ids: may_contain is false only for glyphs that
// are not in the set (three 64-bit masks over the id shifted by 0, 4 and 9
// bits).
class GlyphDigest {
 public:
  void add(std::uint16_t glyph) { add_range(glyph, glyph); }
  void add_range(std::uint16_t first, std::uint16_t last);
  void add_all() { masks_ = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}}; }
  void add(const GlyphDigest& other) {
    for (std::size_t i = 0; i < masks_.size(); ++i) masks_[i] |= other.masks_[i];
  }
  // False only when no glyph is in both sets.
  [[nodiscard]] bool may_intersect(const GlyphDigest& other) const {
    return (masks_[0] & other.masks_[0]) != 0 && (masks_[1] & other.masks_[1]) != 0 &&
           (masks_[2] & other.masks_[2]) != 0;
  }
  [[nodiscard]] bool may_contain(std::uint16_t glyph) const {
    return ((masks_[0] >> (glyph & 63u)) & (masks_[1] >> ((glyph >> 4) & 63u)) & (masks_[2] >> ((glyph >> 9) & 63u)) &
            1u) != 0;
  }

 private:
  static constexpr std::array<unsigned, 3> kShifts = {0, 4, 9};
  std::array<std::uint64_t, 3> masks_{};
};

// The lookups of a GSUB or GPOS table for the fixed features, worked out once
// per face: for each lookup and each of its subtables, a digest of the glyphs
// it can apply at, so that a run passes over the rest without reading the
// table. A plan changes how fast the lookups run, never what they do.
struct PlannedLookup {
  LookupEntry entry;
  bool readable = false;  // the lookup table fits; its fields follow
  std::uint16_t type = 0;
  std::uint16_t flag = 0;
  std::uint16_t subtable_count = 0;
  std::uint64_t offset = 0;
  GlyphDigest first_glyphs;            // the union of the subtables'
  std::vector<GlyphDigest> subtables;  // one per subtable of the lookup; none when it runs unplanned
};

struct LayoutPlan {
  std::vector<PlannedLookup> lookups;  // as collect_lookups orders them
};

// Building a plan reads at most this many coverage entries over all
// subtables (coverage tables may be shared); past it the remaining digests
// take every glyph. It plans at most (table size / 2) subtables.
inline constexpr std::uint64_t kLayoutPlanCoverageBudget = std::uint64_t{1} << 20;

[[nodiscard]] LayoutPlan plan_gsub(const LayoutTableRecord& gsub, std::span<const std::uint8_t> font);
[[nodiscard]] LayoutPlan plan_gpos(const LayoutTableRecord& gpos, std::span<const std::uint8_t> font);

// Substitutes in place with the fixed GSUB features; `plan`, when given,
// must be plan_gsub of the same table.
void apply_gsub(const LayoutTableRecord& gsub, std::span<const std::uint8_t> font,
                const std::optional<GdefRecord>& gdef, std::vector<ShapedGlyph>& glyphs,
                GsubCounters* counters = nullptr, const LayoutPlan* plan = nullptr);

// Adds the fixed GPOS features' adjustments; `scale` is pixels per font unit;
// `plan`, when given, must be plan_gpos of the same table.
void apply_gpos(const LayoutTableRecord& gpos, std::span<const std::uint8_t> font,
                const std::optional<GdefRecord>& gdef, float scale, std::vector<ShapedGlyph>& glyphs,
                const LayoutPlan* plan = nullptr);

// The x advance of the first pair adjustment for (first, second) in the
// `kern` feature's lookups whose first value record has a non-zero x advance,
// in font units; 0 when there is none or either glyph is 0.
[[nodiscard]] std::int16_t gpos_pair_kerning(std::span<const std::uint8_t> gpos_table, std::uint16_t first,
                                             std::uint16_t second);

}  // namespace welmo_text::opentype
