// OpenType substitution and positioning over the synthetic layout fonts
// (tests/data/fonts/make_fonts.py): every GSUB lookup type the layer applies,
// GPOS adjustments and attachments, pair kerning, the common formats, the
// budgets against hostile lookups, and damaged tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "font_fixture.hpp"
#include "oslayer/bytes.hpp"
#include "opentype_internal.hpp"
#include "vesk-testing/bytes.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/opentype.hpp"

namespace opentype_test {

namespace ot = welmo_text::opentype;
using font_fixture::Buffer;
using vesk_testing::hex;
using welmo_text::table_reader::TableReader;
using welmo_text::table_reader::TableSpan;

// Glyph ids of layout.ttf.
enum Glyph : std::uint16_t {
  // The values count up from 1, so the order must match the glyph order in the font; id 0 is left
  // for glyphs outside this list. B is last with id 32, and the plan test uses B + 1 as its
  // exclusive limit, so a glyph added after B needs that limit moved too.
  a = 1, b, c, d, d_alt1, d_alt2, m, f, i, f_i, acute, grave, p, q, q_ctx, r, s, s_ctx, t, w, t_ext,
  A, V, T, o, u, X, Y, P, Q1, Q2, B,
};

// One glyph per byte of text, as the character map step leaves them.
std::vector<ot::ShapedGlyph> run_of(const std::vector<std::uint16_t>& ids) {
  // Element k starts at text byte k with length 1, and its four positioning values are zero. The
  // glyph id is the last field of the record, which matters for the positional initialisers here
  // and in the tests below.
  std::vector<ot::ShapedGlyph> run;
  for (std::size_t k = 0; k < ids.size(); ++k) run.push_back({k, 1, 0, 0, 0, 0, ids[k]});
  return run;
}

std::vector<std::uint16_t> ids_of(const std::vector<ot::ShapedGlyph>& run) {
  std::vector<std::uint16_t> out;
  for (const auto& g : run) out.push_back(g.glyph_id);
  return out;
}

struct LayoutFont {
  font_fixture::Font font = font_fixture::load("layout.ttf");
  ot::LayoutTableRecord gsub = *ot::read_layout_table(font.bytes, font.table("GSUB"));
  ot::LayoutTableRecord gpos = *ot::read_layout_table(font.bytes, font.table("GPOS"));
  std::optional<ot::GdefRecord> gdef = ot::read_gdef(font.bytes, font.table("GDEF"));

  // Builds a fresh run for each call, so one case cannot leave glyphs or offsets behind for the
  // next.
  std::vector<ot::ShapedGlyph> substitute(const std::vector<std::uint16_t>& ids) const {
    auto run = run_of(ids);
    ot::apply_gsub(gsub, font.bytes, gdef, run);
    return run;
  }
  // Runs GPOS alone on the ids as given, without GSUB before it, so a case names exactly the
  // glyphs that the positioning lookups see.
  std::vector<ot::ShapedGlyph> position(const std::vector<std::uint16_t>& ids, float scale) const {
    auto run = run_of(ids);
    ot::apply_gpos(gpos, font.bytes, gdef, scale, run);
    return run;
  }
};

// The font is loaded on the first call and shared by the tests after that. It is const, so a test
// that needs other bytes or another GDEF record has to work on a copy.
const LayoutFont& layout() {
  static const LayoutFont font;
  return font;
}

// A glyph's text, and its four positioning values.
struct Span {
  std::uint64_t start, length;
  friend bool operator==(const Span&, const Span&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Span& s) {
    return out << "(" << s.start << "," << s.length << ")";
  }
};

// Equality is exact on floats. The expected values are small multiples of one half, which float
// holds exactly, so no tolerance is needed.
struct Offsets {
  float x, y, x_advance, y_advance;
  friend bool operator==(const Offsets&, const Offsets&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Offsets& o) {
    return out << "(" << o.x << "," << o.y << "," << o.x_advance << "," << o.y_advance << ")";
  }
};

TEST(Gsub, LookupTypesOverARun) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> in;
    std::vector<std::uint16_t> out;
    std::vector<Span> spans;  // empty: one byte per output glyph, in order
  };
  // Since b maps to c, a second pass of the shared lookup's delta would carry a on to c; the
  // expected b shows a single pass. In the ligature over a mark, f starts at byte 0 and i ends at
  // byte 3, so the ligature spans (0,3), while the skipped acute keeps its own (1,1) inside that
  // range.
  const Case cases[] = {
      {"a lookup in liga and calt runs once", {a}, {b}, {}},
      {"single format 1 adds its delta", {b}, {c}, {}},
      {"alternate takes the first", {d}, {d_alt1}, {}},
      {"1 to 3 multiple reports 3, so its copies are not expanded again", {m}, {m, m, m},
       {{0, 1}, {0, 1}, {0, 1}}},
      {"each input glyph is expanded once", {m, a, m}, {m, m, m, b, m, m, m},
       {{0, 1}, {0, 1}, {0, 1}, {1, 1}, {2, 1}, {2, 1}, {2, 1}}},
      {"ligature", {f, i}, {f_i}, {{0, 2}}},
      {"ligature over base, mark, base skips the mark and keeps it after", {f, acute, i}, {f_i, acute},
       {{0, 3}, {1, 1}}},
      {"ligature needs every component", {f, a}, {f, b}, {}},
      {"ligature at the end of the run", {a, f}, {b, f}, {}},
      {"contextual format 3 substitutes at its sequence index", {p, q}, {p, q_ctx}, {}},
      {"contextual needs its whole input", {q, p}, {q, p}, {}},
      {"chained contextual with backtrack and lookahead", {r, s, r}, {r, s_ctx, r}, {}},
      {"chained contextual without its backtrack", {s, r}, {s, r}, {}},
      {"chained contextual without its lookahead", {r, s}, {r, s}, {}},
      {"extension around single format 2", {t, w}, {t_ext, t_ext}, {}},
      {"glyphs no lookup covers stay", {A, 0, B}, {A, 0, B}, {}},
  };
  for (const Case& test : cases) {
    const auto run = layout().substitute(test.in);
    EXPECT_EQ(ids_of(run), test.out) << test.name;
    std::vector<Span> spans;
    for (const auto& g : run) spans.push_back({g.text_start, g.text_length});
    std::vector<Span> want = test.spans;
    // The default spans count output glyphs, so they fit only cases where each input glyph yields
    // one output. Cases that expand or join glyphs list their spans.
    if (want.empty())
      for (std::uint64_t k = 0; k < test.out.size(); ++k) want.push_back({k, 1});
    EXPECT_EQ(spans, want) << test.name;
  }
}

TEST(Gsub, MultipleSubstitutionCopiesTheWholeRecord) {
  auto run = run_of({m});
  // Every field gets a nonzero value and the positioning values all differ, so a copy that dropped
  // or swapped one of them would show. With the zeros from run_of it would go unnoticed.
  run[0] = {7, 4, 1.5f, 2.5f, 3.5f, 4.5f, m};
  ot::apply_gsub(layout().gsub, layout().font.bytes, layout().gdef, run);
  ASSERT_EQ(run.size(), 3u);
  for (const auto& g : run) EXPECT_EQ(g, (ot::ShapedGlyph{7, 4, 1.5f, 2.5f, 3.5f, 4.5f, m}));
}

TEST(Gsub, LigatureSpanNeverGoesNegative) {
  // A ligature whose last component starts before the first glyph's text
  // (text order and glyph order can differ) covers no text.
  auto run = run_of({f, i});
  // The last component ends at 2 + 1 = 3, which lies before the start at 10. The length is
  // unsigned, so a plain 3 - 10 would wrap to a huge value; the expected result is 0, with the
  // start kept at 10.
  run[0].text_start = 10;
  run[1].text_start = 2;
  ot::apply_gsub(layout().gsub, layout().font.bytes, layout().gdef, run);
  ASSERT_EQ(ids_of(run), (std::vector<std::uint16_t>{f_i}));
  EXPECT_EQ(run[0].text_start, 10u);
  EXPECT_EQ(run[0].text_length, 0u);
}

TEST(Gsub, FeaturesCollectEachLookupOnceInLookupOrder) {
  // The table is cut out of the font because collect_lookups follows offsets counted from the
  // start of the table, so the reader has to begin there.
  const Buffer gsub_bytes = layout().font.table_bytes("GSUB");
  const TableReader gsub(gsub_bytes);
  std::vector<std::uint16_t> indices;
  for (const auto& entry : ot::collect_lookups(gsub, ot::kGsubFeatures)) {
    indices.push_back(entry.lookup_index);
    EXPECT_EQ(entry.feature_value, 1u);
  }
  // Lookups 4 and 6 are only reached through the contextual lookups; calt
  // lists lookup 7 before the shared lookup 0.
  EXPECT_EQ(indices, (std::vector<std::uint16_t>{0, 1, 2, 3, 5, 7, 8}));
  const Buffer gpos_bytes = layout().font.table_bytes("GPOS");
  const TableReader gpos(gpos_bytes);
  // For GPOS only the number of collected lookups is pinned. A lookup added to the font under one
  // of the collected features changes this count.
  EXPECT_EQ(ot::collect_lookups(gpos, ot::kGposFeatures).size(), 9u);
}

// The font with one 16-bit header field of a table replaced.
Buffer with_field(const font_fixture::Font& font, const char* tag, std::uint32_t at, std::uint16_t value) {
  // Works on a copy, so the shared font stays whole. The position counts from the start of the
  // table, hence the added table offset, and the value is stored big-endian as font files require.
  Buffer bytes = font.bytes;
  oslayer::bytes::store_be16(bytes.data() + font.table(tag).offset + at, value);
  return bytes;
}

TEST(Gsub, FeatureOrLookupListOutsideTheTableChangesNothing) {
  const auto& font = layout().font;
  const std::uint32_t gsub_length = font.table("GSUB").length;
  const std::uint32_t gpos_length = font.table("GPOS").length;
  // The text mixes glyphs that the intact tables would change: a becomes b, f and i join, m
  // expands, A and V kern, and acute attaches to B. An unchanged run therefore shows that no
  // lookup ran, not that none applied.
  const std::vector<std::uint16_t> text = {a, f, i, m, t, A, V, B, acute};
  struct Case {
    const char* name;
    const char* tag;
    std::uint32_t field;
    std::uint16_t value;
  };
  // Field 6 of the header holds the feature list offset and field 8 the lookup list offset. An
  // offset equal to the length points just past the table; length - 1 leaves one byte, too few for
  // the 16-bit count that begins a list. The casts need tables shorter than 65536 bytes, or the
  // values would wrap back inside.
  const Case cases[] = {
      {"GSUB feature list past the end", "GSUB", 6, static_cast<std::uint16_t>(gsub_length)},
      {"GSUB feature list at the last byte", "GSUB", 6, static_cast<std::uint16_t>(gsub_length - 1)},
      {"GSUB lookup list past the end", "GSUB", 8, static_cast<std::uint16_t>(gsub_length + 10)},
      {"GPOS feature list past the end", "GPOS", 6, static_cast<std::uint16_t>(gpos_length)},
      {"GPOS lookup list past the end", "GPOS", 8, 0xFFFF},
  };
  for (const Case& test : cases) {
    const Buffer bytes = with_field(font, test.tag, test.field, test.value);
    auto run = run_of(text);
    // Reading the record still succeeds, because the header itself is in bounds. The bad offset
    // comes into play only when the apply step follows it.
    const auto record = *ot::read_layout_table(bytes, font.table(test.tag));
    if (std::string(test.tag) == "GSUB") {
      ot::apply_gsub(record, bytes, layout().gdef, run);
    } else {
      ot::apply_gpos(record, bytes, layout().gdef, 1.0f, run);
      // gpos_pair_kerning takes the table's own bytes and not the font with a record, so the
      // altered table is sliced out of the copy.
      EXPECT_EQ(ot::gpos_pair_kerning(Buffer(bytes.begin() + font.table("GPOS").offset,
                                             bytes.begin() + font.table("GPOS").offset + gpos_length),
                                      A, V),
                0)
          << test.name;
    }
    // Compares whole records with a new run, so a changed span or offset fails here as well as a
    // changed glyph.
    EXPECT_EQ(run, run_of(text)) << test.name;
  }
}

TEST(Gpos, AdjustmentsAndAttachments) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> in;
    std::vector<Offsets> out;  // at scale 0.5
  };
  const Offsets none{0, 0, 0, 0};
  // Expected values are font units times 0.5: the A V kern of -80 becomes -40, and the anchor
  // distance (200,700) becomes (100,350). In B, acute, acute the second mark stacks on the first:
  // 350 plus a scaled 250 gives 600. Grave is skipped by mark to mark and so keeps its position
  // from the base.
  const Case cases[] = {
      {"pair format 1 adjusts the first glyph", {A, V}, {{0, 0, -40, 0}, none}},
      {"pair format 2 by class", {T, o, T, u}, {{0, 0, -60, 0}, none, {0, 0, -60, 0}, none}},
      {"no pair", {V, A, T, A}, {none, none, none, none}},
      {"a zero pair and an extension pair both apply", {X, Y}, {{0, 2.5f, -15, 0}, none}},
      {"single format 1 with all four fields", {P}, {{5, 10, 15, 20}}},
      {"single format 2 by coverage index", {Q1, Q2}, {{0.5f, 1, 1.5f, 2}, {2.5f, 3, 3.5f, 4}}},
      {"mark to base", {B, acute}, {none, {100, 350, 0, 0}}},
      {"a mark at position 0 is not attached", {acute, B}, {none, none}},
      {"mark to base passes over earlier marks, then mark to mark", {B, acute, acute},
       {none, {100, 350, 0, 0}, {100, 600, 0, 0}}},
      {"mark to mark skips a mark of another attachment class", {B, acute, grave},
       {none, {100, 350, 0, 0}, {100, 350, 0, 0}}},
      {"mark to ligature does nothing, and a ligature is no base", {f_i, acute}, {none, none}},
  };
  for (const Case& test : cases) {
    const auto run = layout().position(test.in, 0.5f);
    std::vector<Offsets> got;
    for (const auto& g : run) got.push_back({g.x_offset, g.y_offset, g.x_advance_adjustment, g.y_advance_adjustment});
    EXPECT_EQ(got, test.out) << test.name;
    // Positioning must leave the glyphs themselves alone, in number as well as in id.
    EXPECT_EQ(ids_of(run), test.in) << test.name;
  }
}

TEST(Gpos, MarkToBaseAddsTheBaseOffset) {
  auto run = run_of({B, acute});
  // The base is moved beforehand, as an earlier adjustment might have done. The mark has to follow
  // it: 200 + 3 = 203 across and 700 - 4 = 696 up, at scale 1.
  run[0].x_offset = 3;
  run[0].y_offset = -4;
  run[1].x_offset = 1000;  // replaced, not added to
  ot::apply_gpos(layout().gpos, layout().font.bytes, layout().gdef, 1.0f, run);
  EXPECT_EQ(run[1].x_offset, 200 + 3);
  EXPECT_EQ(run[1].y_offset, 700 - 4);
}

TEST(Gpos, WithoutGdefMarksAttachToThePreviousGlyphOnly) {
  // No glyph classes: mark to base takes the glyph just before, and mark to
  // mark has nothing to attach to.
  auto run = run_of({B, acute, acute});
  // The second acute looks at the glyph just before it, which is the other acute and not a base,
  // so it stays at zero. With GDEF classes the same run passes over the first mark and finds B.
  ot::apply_gpos(layout().gpos, layout().font.bytes, std::nullopt, 1.0f, run);
  EXPECT_EQ(run[1].x_offset, 200);
  EXPECT_EQ(run[1].y_offset, 700);
  EXPECT_EQ(run[2].x_offset, 0);
  EXPECT_EQ(run[2].y_offset, 0);
}

TEST(Gpos, PairKerning) {
  // The results are in font units with no scale, so the A V pair gives -80 here where the
  // positioning test above shows -40.
  const Buffer gpos = layout().font.table_bytes("GPOS");
  struct Case {
    std::uint16_t first, second;
    std::int16_t want;
  };
  const Case cases[] = {
      {A, V, -80},
      {T, o, -120},  // only in a class pair
      {T, u, -120},
      {X, Y, -30},   // the first pair found has x advance 0; the extension one counts
      {V, A, 0},
      {T, A, 0},     // T's class has no pair with A's class 0
      {0, V, 0},
      {A, 0, 0},
      {B, acute, 0},
  };
  for (const Case& test : cases)
    EXPECT_EQ(ot::gpos_pair_kerning(gpos, test.first, test.second), test.want) << test.first << " " << test.second;
  // Nine bytes cannot hold the ten-byte header, whose last field is the lookup list offset. The
  // function answers with no kerning instead of failing.
  EXPECT_EQ(ot::gpos_pair_kerning(Buffer(gpos.begin(), gpos.begin() + 9), A, V), 0);
}

TEST(LayoutBudgets, ContextualLookupCycleStopsAtDepthEight) {
  const auto font = font_fixture::load("gsub_cycle.ttf");
  const auto gsub = *ot::read_layout_table(font.bytes, font.table("GSUB"));
  // The ids are plain numbers because this font has its own glyph order; the Glyph names belong to
  // layout.ttf alone.
  auto run = run_of({1, 1});
  ot::GsubCounters counters;
  ot::apply_gsub(gsub, font.bytes, std::nullopt, run, &counters);
  EXPECT_EQ(ids_of(run), (std::vector<std::uint16_t>{1, 1}));
  // The deepest level that ran equals the limit. The refused ninth level is counted in
  // nesting_refused and must not raise this number.
  EXPECT_EQ(counters.deepest_nesting, ot::kMaxNestedLookupDepth);
  // Per glyph: depths 1 to 8 run, depth 9 is refused.
  EXPECT_EQ(counters.nested_lookups, 2 * 8u);
  EXPECT_EQ(counters.nesting_refused, 2u);
}

TEST(LayoutBudgets, SelfCallingContextualLookupStopsAtTheRunBudget) {
  // One contextual lookup calling itself eight times at the same glyph:
  // 8^8 nested lookups within the depth bound.
  const auto font = font_fixture::load("gsub_fanout.ttf");
  const auto gsub = *ot::read_layout_table(font.bytes, font.table("GSUB"));
  auto run = run_of({1});
  ot::GsubCounters counters;
  ot::apply_gsub(gsub, font.bytes, std::nullopt, run, &counters);
  EXPECT_EQ(ids_of(run), (std::vector<std::uint16_t>{1}));
  // The full tree would hold 8^8 = 16777216 calls at its deepest level, so the budget of 8 x 8192
  // = 65536 runs out long before. The depth limit alone would not keep this font's cost down.
  EXPECT_EQ(counters.nested_lookups, ot::gsub_nested_lookup_budget(1));
  EXPECT_EQ(ot::gsub_nested_lookup_budget(1), 8u * 8192);
  EXPECT_GT(counters.nested_budget_refused, 0u);
  EXPECT_EQ(counters.deepest_nesting, ot::kMaxNestedLookupDepth);
}

TEST(LayoutBudgets, RepeatedMultipleSubstitutionStopsAtTheCap) {
  // Twelve lookups that each turn every m into m m m.
  const auto font = font_fixture::load("gsub_growth.ttf");
  const auto gsub = *ot::read_layout_table(font.bytes, font.table("GSUB"));
  struct Case {
    std::size_t input;
    std::size_t want;  // what the cap leaves after 3^k growth
  };
  // Each expansion replaces one glyph by three and so adds two. From 6561, 815 expansions give
  // 6561 + 1630 = 8191, and one more would pass 8192. From 8100, 750 expansions give exactly 9600,
  // so reaching the cap is allowed and passing it is not. Without a cap twelve lookups would give
  // 3^12 = 531441 glyphs per input glyph.
  const Case cases[] = {
      {1, 8191},   // cap 8192: 3^8 = 6561, then 815 more expansions fit
      {300, 9600}, // cap 32 x 300: 300 x 27 = 8100, then 750 more
  };
  for (const Case& test : cases) {
    // Parentheses are needed: they ask for test.input copies of glyph 1, while braces would list
    // the elements.
    auto run = run_of(std::vector<std::uint16_t>(test.input, 1));
    ot::GsubCounters counters;
    ot::apply_gsub(gsub, font.bytes, std::nullopt, run, &counters);
    // A short run gets the floor of 8192 and a longer one 32 times its length; 300 glyphs give
    // 9600, which is already above the floor.
    EXPECT_EQ(ot::gsub_buffer_cap(test.input), std::max<std::size_t>(32 * test.input, 8192));
    EXPECT_EQ(run.size(), test.want) << test.input;
    EXPECT_GT(counters.expansions_refused, 0u);
    for (const auto& g : run) ASSERT_EQ(g.glyph_id, 1);
  }
}

// The digest may answer yes for a glyph that was not added, but must not answer no for one that
// was. The tests therefore demand yes for each added glyph and only a minimum number of refusals
// for the rest.
TEST(LayoutPlan, GlyphDigestHoldsEveryGlyphAdded) {
  ot::GlyphDigest digest;
  EXPECT_FALSE(digest.may_contain(0));
  const std::uint16_t singles[] = {0, 1, 63, 64, 511, 512, 4097, 65535};
  for (const std::uint16_t g : singles) digest.add(g);
  digest.add_range(1000, 1100);
  digest.add_range(30000, 29000);  // empty
  for (const std::uint16_t g : singles) EXPECT_TRUE(digest.may_contain(g)) << g;
  for (std::uint32_t g = 1000; g <= 1100; ++g) EXPECT_TRUE(digest.may_contain(static_cast<std::uint16_t>(g))) << g;
  int absent = 0;
  // The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and the loop would
  // not end. Only 109 glyphs were added, so the threshold of 30000 leaves wide room for false
  // positives.
  for (std::uint32_t g = 0; g < 65536; ++g) absent += !digest.may_contain(static_cast<std::uint16_t>(g));
  EXPECT_GT(absent, 30000);  // a digest of a few glyphs turns most others away
  ot::GlyphDigest all;
  all.add_all();
  EXPECT_TRUE(all.may_contain(12345));

  // Sets sharing a glyph always may intersect; far-apart small sets do not.
  ot::GlyphDigest one, other, shared;
  // Glyph 70 lies in 60 to 80, so the first pair shares a glyph and must report it. An empty
  // digest intersects nothing, and a full one meets any digest that holds a glyph.
  one.add(70);
  other.add(40000);
  shared.add_range(60, 80);
  EXPECT_TRUE(one.may_intersect(shared));
  EXPECT_FALSE(one.may_intersect(other));
  EXPECT_FALSE(one.may_intersect(ot::GlyphDigest{}));
  EXPECT_TRUE(all.may_intersect(other));
}

// Runs of random glyphs through both tables with and without the plan: the
// plan only skips work, so the results are the same.
void expect_plan_changes_nothing(const font_fixture::Font& font, std::uint16_t glyph_limit, int runs) {
  const auto gsub = ot::read_layout_table(font.bytes, font.table("GSUB"));
  std::optional<ot::LayoutTableRecord> gpos;
  std::optional<ot::GdefRecord> gdef;
  // A runtime_error leaves gpos empty and the runs then go through GSUB only. GDEF is treated the
  // same way below, and an empty record means shaping without glyph classes.
  try {
    gpos = ot::read_layout_table(font.bytes, font.table("GPOS"));
  } catch (const std::runtime_error&) {
  }
  try {
    gdef = ot::read_gdef(font.bytes, font.table("GDEF"));
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(gsub.has_value());
  const ot::LayoutPlan gsub_plan = ot::plan_gsub(*gsub, font.bytes);
  const ot::LayoutPlan gpos_plan = gpos ? ot::plan_gpos(*gpos, font.bytes) : ot::LayoutPlan{};
  // The plan keeps one entry for each collected lookup, even one that no glyph can reach, so
  // skipping happens while the plan is applied and not by leaving entries out.
  EXPECT_EQ(gsub_plan.lookups.size(), ot::collect_lookups(TableReader(font.bytes).from(gsub->table.offset),
                                                          ot::kGsubFeatures).size());
  // The fixed seed makes every call produce the same sequence, so the run number in a failure
  // message is enough to find the failing glyphs again.
  std::uint64_t seed = 0x91A4;
  for (int n = 0; n < runs; ++n) {
    // Lengths range from 1 to 12, so the empty run is not covered here. The ids below stay under
    // glyph_limit and include 0.
    std::vector<std::uint16_t> ids(1 + vesk_testing::splitmix64(seed) % 12);
    for (auto& id : ids) id = static_cast<std::uint16_t>(vesk_testing::splitmix64(seed) % glyph_limit);
    auto plain = run_of(ids), planned = run_of(ids);
    ot::apply_gsub(*gsub, font.bytes, gdef, plain);
    ot::apply_gsub(*gsub, font.bytes, gdef, planned, nullptr, &gsub_plan);
    if (gpos) {
      // GPOS continues on the glyphs that GSUB left in each run, so the comparison below covers
      // both stages at once.
      ot::apply_gpos(*gpos, font.bytes, gdef, 0.5f, plain);
      ot::apply_gpos(*gpos, font.bytes, gdef, 0.5f, planned, &gpos_plan);
    }
    ASSERT_EQ(planned, plain) << "run " << n;
  }
}

TEST(LayoutPlan, ChangesNoResult) {
  // The limit is exclusive, so B + 1 = 33 draws ids 0 to 32: each named glyph, and glyph 0 as
  // well.
  expect_plan_changes_nothing(layout().font, B + 1, 2000);
  for (const char* name : {"gsub_cycle.ttf", "gsub_fanout.ttf"})
    expect_plan_changes_nothing(font_fixture::load(name), 3, 10);  // each run meets the nesting budgets
  const font_fixture::Font dejavu{vesk_testing::read_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")};
  // Latin letters, ligature parts and marks of DejaVu Sans lie in its first ids.
  expect_plan_changes_nothing(dejavu, 700, 1500);
}

TEST(LayoutTables, RecordReaders) {
  const Buffer font = hex("00010000 0004 0000 0000 0008 0000 0000");  // 16 bytes
  struct Case {
    const char* name;
    TableSpan span;
    bool gdef, layout;
  };
  // A layout table needs its 10 header bytes, while GDEF needs 12 to reach the mark attachment
  // offset. In the last case 0xFFFFFFF0 + 32 wraps to 16 in 32 bits, which is just the size of the
  // font, so the bounds check has to hold without relying on that sum.
  const Case cases[] = {
      {"12 bytes", {0, 12}, true, true},
      {"11 bytes", {0, 11}, false, true},
      {"10 bytes", {0, 10}, false, true},
      {"9 bytes", {0, 9}, false, false},
      {"past the font's end", {8, 12}, false, false},
      {"offset past the end", {0xFFFFFFF0, 32}, false, false},
  };
  for (const Case& test : cases) {
    const auto gdef = ot::read_gdef(font, test.span);
    EXPECT_EQ(gdef.has_value(), test.gdef) << test.name;
    EXPECT_EQ(ot::read_layout_table(font, test.span).has_value(), test.layout) << test.name;
  }
  // The 4 is the glyph class offset at byte 4 of the header and the 8 is the mark attachment class
  // offset at byte 10; the two zero fields between them are not kept.
  EXPECT_EQ(ot::read_gdef(font, {0, 12}), (ot::GdefRecord{{0, 12}, 4, 8}));
}

TEST(LayoutTables, CoverageAndClassDefinitions) {
  // At 0: coverage format 1 (glyphs 3, 7, 9); at 10: coverage format 2
  // (10-12 from index 5, 20-20 from index 0); at 26: class format 1 (start
  // 5: 1, 2, 0); at 38: class format 2 (8-9 class 3, 15-16 class 4); at 54:
  // an unknown format.
  const Buffer bytes =
      hex("0001 0003 0003 0007 0009"
          "0002 0002 000A 000C 0005 0014 0014 0000"
          "0001 0005 0003 0001 0002 0000"
          "0002 0002 0008 0009 0003 000F 0010 0004"
          "0003 0001 0003");
  const TableReader table(bytes);
  struct Case {
    std::uint64_t offset;
    std::uint16_t glyph;
    std::optional<std::uint32_t> index;
  };
  // Format 1 returns the position in the list, so glyph 9 gives 2. Format 2 adds the distance from
  // the range start to the range's first index: glyph 12 gives 5 + (12 - 10) = 7.
  const Case coverage[] = {
      {0, 3, 0}, {0, 9, 2}, {0, 8, std::nullopt}, {0, 0, std::nullopt},
      {10, 10, 5}, {10, 12, 7}, {10, 13, std::nullopt}, {10, 20, 0}, {10, 9, std::nullopt},
      {54, 3, std::nullopt},
  };
  for (const Case& test : coverage)
    EXPECT_EQ(ot::coverage_index(table, test.offset, test.glyph), test.index) << test.offset << ":" << test.glyph;
  struct ClassCase {
    std::uint64_t offset;
    std::uint16_t glyph, cls;
  };
  // Class 0 is the answer for anything not listed, so it cannot be told apart from a listed 0:
  // glyph 7 is stored as 0, and glyph 8 lies past the array. Glyph 6 takes entry 6 - 5 = 1, which
  // holds class 2.
  const ClassCase classes[] = {
      {26, 5, 1}, {26, 6, 2}, {26, 7, 0}, {26, 8, 0}, {26, 4, 0},
      {38, 8, 3}, {38, 9, 3}, {38, 10, 0}, {38, 16, 4}, {38, 17, 0}, {38, 7, 0},
      {54, 3, 0},
  };
  for (const ClassCase& test : classes)
    EXPECT_EQ(ot::glyph_class(table, test.offset, test.glyph), test.cls) << test.offset << ":" << test.glyph;

  // A table cut inside an array covers and classifies nothing.
  const TableReader cut(std::span<const std::uint8_t>(bytes).first(8));
  EXPECT_EQ(ot::coverage_index(cut, 0, 3), std::nullopt);
  // The same holds for classes: three values need 6 + 6 = 12 bytes and 10 remain, so glyph 5 gets
  // class 0 although its value 1 is still present.
  const TableReader cut_class(std::span<const std::uint8_t>(bytes).subspan(26, 10));
  EXPECT_EQ(ot::glyph_class(cut_class, 0, 5), 0);
}

TEST(LayoutTables, ValueRecordsReadOnlyThePlainFields) {
  // x placement, x advance, then two device offsets that take room only.
  const Buffer bytes = hex("FFF6 0014 1234 5678");
  const TableReader table(bytes);
  // 0x0035 has four bits set in the low byte, and each takes two bytes, hence 8. Bits of the high
  // byte add nothing.
  EXPECT_EQ(ot::value_record_size(0x0035), 8u);
  EXPECT_EQ(ot::value_record_size(0xFF00), 0u);
  // 0xFFF6 read as a signed value is -10 and 0x0014 is 20. Fields absent from the format come back
  // as 0.
  EXPECT_EQ(ot::read_value_record(table, 0, 0x0035), (ot::ValueRecord{-10, 0, 20, 0}));
  EXPECT_EQ(ot::read_value_record(table, 2, 0x0035), std::nullopt);  // does not fit
  // Format 0 reads no bytes, so it succeeds even at offset 8, the very end of the table. Offset 2
  // above fails because the record would end at byte 10.
  EXPECT_EQ(ot::read_value_record(table, 8, 0), ot::ValueRecord{});
}

TEST(LayoutTables, LookupFlagFilter) {
  const auto& font = layout().font;
  const auto gdef = layout().gdef;
  ASSERT_TRUE(gdef);
  const ot::GlyphFilter filter(font.bytes, gdef);
  // Offset 0 means that the table has no such definition. The two altered copies remove one
  // definition each, so its effect can be seen apart from the other.
  ot::GdefRecord no_attach = *gdef;
  no_attach.mark_attach_class_def = 0;
  const ot::GlyphFilter without_attach_classes(font.bytes, no_attach);
  ot::GdefRecord no_classes = *gdef;
  no_classes.glyph_class_def = 0;
  const ot::GlyphFilter without_glyph_classes(font.bytes, no_classes);
  struct Case {
    const char* name;
    // A reference, so the filters declared above must outlive the case array.
    const ot::GlyphFilter& filter;
    std::uint16_t flag, glyph;
    bool skipped;
  };
  // The low flag bits 2, 4 and 8 skip bases, ligatures and marks, and the high byte names the one
  // attachment class whose marks are kept. Without attachment classes a mark counts as class 0,
  // which differs from 1, so it is skipped. Without glyph classes nothing is known to be a mark,
  // and nothing is skipped.
  const Case cases[] = {
      {"ignore bases skips a base", filter, 0x0002, a, true},
      {"ignore bases keeps a ligature", filter, 0x0002, f_i, false},
      {"ignore ligatures", filter, 0x0004, f_i, true},
      {"ignore marks", filter, 0x0008, acute, true},
      {"ignore marks keeps a base", filter, 0x0008, a, false},
      {"right to left and mark filtering sets are ignored", filter, 0x0011, acute, false},
      {"attachment type 1 keeps a class 1 mark", filter, 0x0100, acute, false},
      {"attachment type 1 skips an unclassed mark", filter, 0x0100, grave, true},
      {"attachment type 2 skips a class 1 mark", filter, 0x0200, acute, true},
      {"attachment type leaves bases alone", filter, 0x0100, a, false},
      {"an unlisted glyph is never skipped", filter, 0x000E, 0, false},
      {"attachment type without attachment classes skips marks", without_attach_classes, 0x0100, acute, true},
      {"without glyph classes nothing is skipped", without_glyph_classes, 0x010E, acute, false},
  };
  for (const Case& test : cases) EXPECT_EQ(test.filter.skips(test.flag, test.glyph), test.skipped) << test.name;
  EXPECT_FALSE(ot::GlyphFilter(font.bytes, std::nullopt).skips(0x0008, acute));
}

TEST(LayoutTables, TruncatedTablesStayInside) {
  // Every prefix of each table, placed last in the font bytes so that a read
  // past it would be a read past the allocation (the sanitizer build checks),
  // with the other tables whole in front; over a run that meets every lookup.
  const auto& font = layout().font;
  const std::vector<std::uint16_t> text = {a, d, m, f, acute, i, p, q, r, s, r, t, w, A, V, T, o, X, Y, P, Q1, B,
                                           acute, grave};
  const Buffer gsub = font.table_bytes("GSUB");
  const Buffer gpos = font.table_bytes("GPOS");
  const Buffer gdef = font.table_bytes("GDEF");
  // Describes a table that starts right where the leading bytes end, matching the layout that
  // with_cut builds.
  auto span = [](const Buffer& in_front, std::size_t length) {
    return TableSpan{static_cast<std::uint32_t>(in_front.size()), static_cast<std::uint32_t>(length)};
  };
  auto with_cut = [](const Buffer& in_front, const Buffer& cut, std::size_t n) {
    Buffer out = in_front;
    // The length is clamped because the loop runs up to the longest of the three tables; past its
    // own size a shorter table is just used whole.
    out.insert(out.end(), cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(std::min(n, cut.size())));
    return out;
  };
  // The offset is 0 because GDEF is placed in front in both cut_gsub and cut_gpos, so this one
  // record fits either buffer.
  const auto whole_gdef = ot::read_gdef(gdef, {0, static_cast<std::uint32_t>(gdef.size())});
  for (std::size_t n = 0; n <= std::max({gsub.size(), gpos.size(), gdef.size()}); ++n) {
    auto run = run_of(text);
    const Buffer cut_gsub = with_cut(gdef, gsub, n);
    // A prefix too short for the header gives no record, and the run then goes on unchanged.
    // Longer prefixes may apply some of the lookups, so the checks below test only that the run is
    // not empty and its spans lie within the text.
    if (const auto record = ot::read_layout_table(cut_gsub, span(gdef, std::min(n, gsub.size()))))
      ot::apply_gsub(*record, cut_gsub, whole_gdef, run);
    ASSERT_FALSE(run.empty());
    for (const auto& g : run) ASSERT_LE(g.text_start + g.text_length, text.size()) << n;

    const Buffer cut_gpos = with_cut(gdef, gpos, n);
    if (const auto record = ot::read_layout_table(cut_gpos, span(gdef, std::min(n, gpos.size()))))
      ot::apply_gpos(*record, cut_gpos, whole_gdef, 1.0f, run);
    // A buffer of its own, holding just the prefix, puts the end of the table at the end of the
    // data for the kerning reader too.
    const Buffer kerning_table(gpos.begin(), gpos.begin() + static_cast<std::ptrdiff_t>(std::min(n, gpos.size())));
    (void)ot::gpos_pair_kerning(kerning_table, T, o);

    const Buffer cut_gdef = with_cut(gsub, gdef, n);
    auto second_run = run_of(text);
    // The record is written by hand because the whole GSUB lies at offset 0 here. GDEF is the
    // damaged table this time and sits last in the buffer.
    ot::apply_gsub(ot::LayoutTableRecord{{0, static_cast<std::uint32_t>(gsub.size())}}, cut_gdef,
                   ot::read_gdef(cut_gdef, span(gsub, std::min(n, gdef.size()))), second_run);
    ASSERT_FALSE(second_run.empty());
  }
}

}  // namespace opentype_test
