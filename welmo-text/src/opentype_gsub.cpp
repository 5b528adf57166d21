// Glyph substitution: the collected GSUB lookups walk the glyph buffer in
// lookup list order. Every subtable reports how many glyphs it covered, 0
// when it did not apply.

#include <algorithm>
#include <vector>

#include "oslayer/numeric.hpp"
#include "opentype_internal.hpp"
#include "welmo-text/opentype.hpp"

namespace welmo_text::opentype {

namespace {

using table_reader::TableReader;

constexpr std::uint16_t kSingle = 1;
constexpr std::uint16_t kMultiple = 2;
constexpr std::uint16_t kAlternate = 3;
constexpr std::uint16_t kLigature = 4;
constexpr std::uint16_t kContext = 5;
constexpr std::uint16_t kChainContext = 6;
constexpr std::uint16_t kExtensionSubstitution = 7;

class Substituter {
 public:
  Substituter(const TableReader& table, const GlyphFilter& filter, std::vector<ShapedGlyph>& glyphs,
              std::uint32_t feature_value, GsubCounters& counters)
      : table_(table),
        filter_(filter),
        glyphs_(glyphs),
        cap_(gsub_buffer_cap(glyphs.size())),
        nested_budget_(gsub_nested_lookup_budget(glyphs.size())),
        feature_value_(feature_value),
        counters_(counters) {}

  void set_feature_value(std::uint32_t value) { feature_value_ = value; }

  void run(const Lookup& lookup, const PlannedLookup* plan) {
    if (plan && plan->subtables.size() != lookup.subtable_count) plan = nullptr;
    std::size_t p = 0;
    while (p < glyphs_.size()) {
      const std::uint16_t glyph = glyphs_[p].glyph_id;
      if ((plan && !plan->first_glyphs.may_contain(glyph)) || filter_.skips(lookup.flag, glyph)) {
        ++p;
        continue;
      }
      std::uint32_t advance = 0;
      for (std::uint16_t s = 0; s < lookup.subtable_count && advance == 0; ++s) {
        if (plan && !plan->subtables[s].may_contain(glyph)) continue;
        advance = apply(lookup.type, lookup.flag, lookup.subtable(table_, s), p, 0, false);
      }
      p += std::max<std::uint32_t>(advance, 1);
    }
  }

 private:
  std::uint32_t apply(std::uint16_t type, std::uint16_t flag, std::uint64_t sub, std::size_t p,
                      std::uint32_t depth, bool in_extension) {
    switch (type) {
      case kSingle: return single(sub, p);
      case kMultiple: return multiple(sub, p);
      case kAlternate: return alternate(sub, p);
      case kLigature: return ligature(flag, sub, p);
      case kContext: return context(flag, sub, p, depth);
      case kChainContext: return chain_context(flag, sub, p, depth);
      case kExtensionSubstitution: {
        // An extension of an extension does nothing.
        const auto target = in_extension ? std::nullopt : unwrap_extension(table_, sub);
        return target ? apply(target->type, flag, target->offset, p, depth, true) : 0;
      }
      default: return 0;
    }
  }

  // The subtable's coverage index of the glyph at p.
  std::optional<std::uint32_t> covered(std::uint64_t sub, std::size_t p) const {
    return coverage_index(table_, sub + table_.u16(sub + 2), glyphs_[p].glyph_id);
  }

  // The offset in the 16-bit offset array at `array` (count at array - 2)
  // for coverage index i, relative to `base`; nothing when i is past the
  // count or the entry does not fit.
  std::optional<std::uint64_t> indexed_offset(std::uint64_t base, std::uint64_t array, std::uint32_t i) const {
    if (i >= table_.u16(array - 2) || !table_.fits(array + 2 * std::uint64_t{i}, 2)) return std::nullopt;
    return base + table_.u16(array + 2 * std::uint64_t{i});
  }

  std::uint32_t single(std::uint64_t sub, std::size_t p) {
    const std::uint16_t format = table_.u16(sub);
    if (!table_.fits(sub, 6)) return 0;
    const auto i = covered(sub, p);
    if (!i) return 0;
    if (format == 1) {
      glyphs_[p].glyph_id = table_reader::add_glyph_delta(glyphs_[p].glyph_id, table_.i16(sub + 4));
      return 1;
    }
    if (format == 2) {
      const std::uint64_t at = sub + 6 + 2 * std::uint64_t{*i};
      if (*i >= table_.u16(sub + 4) || !table_.fits(at, 2)) return 0;
      glyphs_[p].glyph_id = table_.u16(at);
      return 1;
    }
    return 0;
  }

  // Multiple, alternate and ligature substitutions share one layout in
  // format 1: format, coverage, count, then per coverage index the offset of
  // the covered glyph's table. That table for the glyph at p.
  std::optional<std::uint64_t> covered_table(std::uint64_t sub, std::size_t p) const {
    if (table_.u16(sub) != 1 || !table_.fits(sub, 6)) return std::nullopt;
    const auto i = covered(sub, p);
    if (!i) return std::nullopt;
    return indexed_offset(sub, sub + 6, *i);
  }

  std::uint32_t multiple(std::uint64_t sub, std::size_t p) {
    const auto sequence = covered_table(sub, p);
    if (!sequence) return 0;
    const std::uint16_t count = table_.u16(*sequence);
    if (count == 0 || !table_.fits(*sequence + 2, 2 * std::uint64_t{count})) return 0;
    // A substitution that would pass the buffer cap substitutes nothing.
    if (glyphs_.size() - 1 + count > cap_) {
      ++counters_.expansions_refused;
      return 0;
    }
    const ShapedGlyph original = glyphs_[p];
    std::vector<ShapedGlyph> inserted(count - 1u, original);
    for (std::uint16_t k = 1; k < count; ++k) inserted[k - 1u].glyph_id = table_.u16(*sequence + 2 + 2 * k);
    glyphs_[p].glyph_id = table_.u16(*sequence + 2);
    glyphs_.insert(glyphs_.begin() + static_cast<std::ptrdiff_t>(p + 1), inserted.begin(), inserted.end());
    return count;
  }

  std::uint32_t alternate(std::uint64_t sub, std::size_t p) {
    const auto set = covered_table(sub, p);
    if (!set) return 0;
    const std::uint16_t count = table_.u16(*set);
    // Feature value v picks alternate v - 1; the fixed features all have 1.
    const std::uint64_t pick = feature_value_ == 0 ? 0 : feature_value_ - 1;
    if (count == 0 || pick >= count || !table_.fits(*set + 2 + 2 * pick, 2)) return 0;
    glyphs_[p].glyph_id = table_.u16(*set + 2 + 2 * pick);
    return 1;
  }

  // The next glyph after `from` that the filter does not skip.
  std::optional<std::size_t> next_unskipped(std::uint16_t flag, std::size_t from) const {
    for (std::size_t i = from + 1; i < glyphs_.size(); ++i)
      if (!filter_.skips(flag, glyphs_[i].glyph_id)) return i;
    return std::nullopt;
  }

  std::optional<std::size_t> previous_unskipped(std::uint16_t flag, std::size_t from) const {
    for (std::size_t i = from; i-- > 0;)
      if (!filter_.skips(flag, glyphs_[i].glyph_id)) return i;
    return std::nullopt;
  }

  std::uint32_t ligature(std::uint16_t flag, std::uint64_t sub, std::size_t p) {
    const auto set = covered_table(sub, p);
    if (!set) return 0;
    const std::uint16_t ligature_count = table_.u16(*set);
    std::vector<std::size_t> matched;
    for (std::uint32_t l = 0; l < ligature_count; ++l) {
      const auto lig = indexed_offset(*set, *set + 2, l);
      if (!lig || !table_.fits(*lig, 4)) return 0;
      const std::uint16_t components = table_.u16(*lig + 2);
      if (components < 2) continue;
      if (!table_.fits(*lig + 4, 2 * std::uint64_t{components - 1u})) return 0;
      matched.clear();
      std::size_t at = p;
      for (std::uint32_t c = 1; c < components; ++c) {
        const auto next = next_unskipped(flag, at);
        if (!next || glyphs_[*next].glyph_id != table_.u16(*lig + 4 + 2 * std::uint64_t{c - 1})) break;
        matched.push_back(at = *next);
      }
      if (matched.size() != components - 1u) continue;
      ShapedGlyph& first = glyphs_[p];
      const ShapedGlyph& last = glyphs_[matched.back()];
      const std::uint64_t end = oslayer::numeric::sat_add(last.text_start, last.text_length);
      first.glyph_id = table_.u16(*lig);
      first.text_length = end > first.text_start ? end - first.text_start : 0;
      // Last first, so the earlier positions stay valid; skipped glyphs
      // between the components stay where they are.
      for (auto it = matched.rbegin(); it != matched.rend(); ++it)
        glyphs_.erase(glyphs_.begin() + static_cast<std::ptrdiff_t>(*it));
      return 1;
    }
    return 0;
  }

  // Matches `count` input coverages (16-bit offsets at `coverages`) from p,
  // each later glyph the next one the filter does not skip; gives the last
  // input position.
  std::optional<std::size_t> match_input(std::uint16_t flag, std::uint64_t sub, std::uint64_t coverages,
                                         std::uint16_t count, std::size_t p) const {
    std::size_t at = p;
    for (std::uint32_t k = 0; k < count; ++k) {
      if (k > 0) {
        const auto next = next_unskipped(flag, at);
        if (!next) return std::nullopt;
        at = *next;
      }
      if (!coverage_index(table_, sub + table_.u16(coverages + 2 * std::uint64_t{k}), glyphs_[at].glyph_id))
        return std::nullopt;
    }
    return at;
  }

  // Sequence lookup records (sequence index, lookup index), each applied as
  // a nested lookup at p + sequence index while that lies in the buffer.
  void apply_records(std::uint64_t records, std::uint16_t count, std::size_t p, std::uint32_t depth) {
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::uint64_t at = records + 4 * std::uint64_t{r};
      const std::size_t position = p + table_.u16(at);
      if (position < glyphs_.size()) nested(table_.u16(at + 2), position, depth + 1);
    }
  }

  std::uint32_t context(std::uint16_t flag, std::uint64_t sub, std::size_t p, std::uint32_t depth) {
    if (table_.u16(sub) != 3 || !table_.fits(sub, 6)) return 0;
    const std::uint16_t inputs = table_.u16(sub + 2);
    const std::uint16_t records = table_.u16(sub + 4);
    const std::uint64_t coverages = sub + 6;
    const std::uint64_t record_array = coverages + 2 * std::uint64_t{inputs};
    if (inputs == 0 || !table_.fits(coverages, 2 * std::uint64_t{inputs} + 4 * std::uint64_t{records})) return 0;
    if (!match_input(flag, sub, coverages, inputs, p)) return 0;
    apply_records(record_array, records, p, depth);
    return 1;
  }

  std::uint32_t chain_context(std::uint16_t flag, std::uint64_t sub, std::size_t p, std::uint32_t depth) {
    if (table_.u16(sub) != 3) return 0;
    // Backtrack, input and lookahead coverage arrays, each after its count,
    // then the sequence lookup records.
    const std::uint64_t backtrack = sub + 4;
    const std::uint16_t backtrack_count = table_.u16(sub + 2);
    const std::uint64_t input = backtrack + 2 * std::uint64_t{backtrack_count} + 2;
    const std::uint16_t input_count = table_.u16(input - 2);
    const std::uint64_t lookahead = input + 2 * std::uint64_t{input_count} + 2;
    const std::uint16_t lookahead_count = table_.u16(lookahead - 2);
    const std::uint64_t records = lookahead + 2 * std::uint64_t{lookahead_count} + 2;
    const std::uint16_t record_count = table_.u16(records - 2);
    if (input_count == 0 || !table_.fits(sub, records - sub + 4 * std::uint64_t{record_count})) return 0;

    std::size_t at = p;
    for (std::uint32_t k = 0; k < backtrack_count; ++k) {
      const auto previous = previous_unskipped(flag, at);
      if (!previous) return 0;
      at = *previous;
      if (!coverage_index(table_, sub + table_.u16(backtrack + 2 * std::uint64_t{k}), glyphs_[at].glyph_id))
        return 0;
    }
    const auto last = match_input(flag, sub, input, input_count, p);
    if (!last) return 0;
    at = *last;
    for (std::uint32_t k = 0; k < lookahead_count; ++k) {
      const auto next = next_unskipped(flag, at);
      if (!next) return 0;
      at = *next;
      if (!coverage_index(table_, sub + table_.u16(lookahead + 2 * std::uint64_t{k}), glyphs_[at].glyph_id))
        return 0;
    }
    apply_records(records, record_count, p, depth);
    return 1;
  }

  // A lookup called from a contextual subtable: its subtables are tried at
  // `p` with its own type and flag until one applies.
  void nested(std::uint16_t lookup_index, std::size_t p, std::uint32_t depth) {
    if (depth > kMaxNestedLookupDepth) {
      ++counters_.nesting_refused;
      return;
    }
    if (counters_.nested_lookups >= nested_budget_) {
      ++counters_.nested_budget_refused;
      return;
    }
    const auto lookup = read_lookup(table_, lookup_index);
    if (!lookup) return;
    ++counters_.nested_lookups;
    counters_.deepest_nesting = std::max(counters_.deepest_nesting, depth);
    for (std::uint16_t s = 0; s < lookup->subtable_count; ++s) {
      if (p >= glyphs_.size()) return;
      if (apply(lookup->type, lookup->flag, lookup->subtable(table_, s), p, depth, false) > 0) return;
    }
  }

  const TableReader& table_;
  const GlyphFilter& filter_;
  std::vector<ShapedGlyph>& glyphs_;
  const std::size_t cap_;
  const std::uint64_t nested_budget_;
  std::uint32_t feature_value_;
  GsubCounters& counters_;
};

}  // namespace

void apply_gsub(const LayoutTableRecord& gsub, std::span<const std::uint8_t> font,
                const std::optional<GdefRecord>& gdef, std::vector<ShapedGlyph>& glyphs, GsubCounters* counters,
                const LayoutPlan* plan) {
  GsubCounters local;
  GsubCounters& count = counters ? *counters : local;
  const auto table = table_reader::table_in(font, gsub.table);
  if (!table || glyphs.empty()) return;
  const GlyphFilter filter(font, gdef);
  Substituter substituter(*table, filter, glyphs, 1, count);
  const auto run = [&](const LookupEntry& entry, const PlannedLookup* planned) {
    const auto lookup = read_lookup(*table, entry.lookup_index);
    if (!lookup) return;
    substituter.set_feature_value(entry.feature_value);
    substituter.run(*lookup, planned);
  };
  if (plan) {
    // A lookup none of whose glyphs is in the run is passed over whole; the
    // run's digest is renewed after each lookup that ran.
    GlyphDigest present = run_digest(glyphs);
    for (const PlannedLookup& planned : plan->lookups) {
      if (!planned.first_glyphs.may_intersect(present)) continue;
      const auto lookup = planned_lookup(planned);
      if (!lookup) continue;
      substituter.set_feature_value(planned.entry.feature_value);
      substituter.run(*lookup, &planned);
      present = run_digest(glyphs);
    }
  } else {
    for (const LookupEntry& entry : collect_lookups(*table, kGsubFeatures)) run(entry, nullptr);
  }
}

}  // namespace welmo_text::opentype
