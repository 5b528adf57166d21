// Shaping runs: the run cache with its two generations, and the three ways of
// placing glyphs (the face's OpenType shaper, one glyph per character, and
// the bidirectional visual order).

#include "welmo-text/shaper.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "oslayer/invariant.hpp"
#include "oslayer/utf8.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-text/text_system.hpp"

namespace welmo_text {

namespace shaper {

// Turns text into positioned glyphs appended to arrays that many runs share, and hands back index
// ranges into them. shape_run first looks the text up in a cache; on a miss it picks a placement
// method, which appends to glyphs_ and clusters_ and moves a pen, and store_run then records the
// range. shape_line does the same for a wrapped line unless its paragraph needs reordering. Ranges
// index the arrays of the current generation, so start_generation must not run between taking
// first_glyph and filling the run.
bool is_invisible(std::uint32_t cp) noexcept {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp == 0xFEFF || cp == 0x00AD;
}

namespace {

[[nodiscard]] bool bidi_code_point(std::uint32_t cp) noexcept {
  return (cp >= 0x0590 && cp <= 0x08FF) || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
}

[[nodiscard]] std::uint64_t load64(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The first byte at or after pos that is not ASCII, eight or 64 bytes at a time.
[[nodiscard]] std::size_t skip_ascii(std::string_view text, std::size_t pos) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  // Eight loads are folded into one test per block. A block with a high bit anywhere is left to
  // the finer loops below, which find the exact byte. With 70 ASCII bytes, this loop moves pos to
  // 64 and the byte loop goes on to 70.
  while (pos + 64 <= n) {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < 64; i += 8) any |= load64(p + pos + i);
    if ((any & kHighBits) != 0) break;
    pos += 64;
  }
  while (pos + 8 <= n && (load64(p + pos) & kHighBits) == 0) pos += 8;
  while (pos < n && static_cast<unsigned char>(p[pos]) < 0x80) ++pos;
  return pos;
}

constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 63> kMirrorPairs{{
    {0x0028, 0x0029}, {0x003C, 0x003E}, {0x005B, 0x005D}, {0x007B, 0x007D}, {0x00AB, 0x00BB}, {0x2018, 0x2019},
    {0x201C, 0x201D}, {0x2039, 0x203A}, {0x2045, 0x2046}, {0x207D, 0x207E}, {0x208D, 0x208E}, {0x2208, 0x220B},
    {0x2209, 0x220C}, {0x2264, 0x2265}, {0x2266, 0x2267}, {0x2268, 0x2269}, {0x226A, 0x226B}, {0x2276, 0x2277},
    {0x227A, 0x227B}, {0x227C, 0x227D}, {0x2282, 0x2283}, {0x2286, 0x2287}, {0x228A, 0x228B}, {0x228F, 0x2290},
    {0x2291, 0x2292}, {0x22A2, 0x22A3}, {0x22A9, 0x22AA}, {0x22D6, 0x22D7}, {0x22D8, 0x22D9}, {0x22DA, 0x22DB},
    {0x22DC, 0x22DD}, {0x22DE, 0x22DF}, {0x22E0, 0x22E1}, {0x2308, 0x2309}, {0x230A, 0x230B}, {0x27E8, 0x27E9},
    {0x27EA, 0x27EB}, {0x2983, 0x2984}, {0x2985, 0x2986}, {0x2987, 0x2988}, {0x2989, 0x298A}, {0x298B, 0x298C},
    {0x298D, 0x298E}, {0x298F, 0x2990}, {0x2991, 0x2992}, {0x2993, 0x2994}, {0x2995, 0x2996}, {0x2997, 0x2998},
    {0x3008, 0x3009}, {0x300A, 0x300B}, {0x300C, 0x300D}, {0x300E, 0x300F}, {0x3010, 0x3011}, {0x3014, 0x3015},
    {0x3016, 0x3017}, {0x3018, 0x3019}, {0x301A, 0x301B}, {0xFF08, 0xFF09}, {0xFF1C, 0xFF1E}, {0xFF3B, 0xFF3D},
    {0xFF5B, 0xFF5D}, {0xFF5F, 0xFF60}, {0xFF62, 0xFF63},
}};

}  // namespace

bool needs_bidi(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (true) {
    pos = skip_ascii(text, pos);
    if (pos >= text.size()) return false;
    const std::uint32_t cp = oslayer::utf8::next(text, pos);
    if (cp != oslayer::utf8::kInvalid && bidi_code_point(cp)) return true;
  }
}

std::uint32_t mirror_char(std::uint32_t cp) noexcept {
  for (const auto& [a, b] : kMirrorPairs) {
    if (cp == a) return b;
    if (cp == b) return a;
  }
  return cp;
}

}  // namespace shaper

namespace text_system {

namespace {

// Infinity and not-a-number become 6, and smaller sizes are raised to 6, so requests for 4 and for
// 6 share a size key and cached runs.
[[nodiscard]] float layout_size(float size) {
  const float s = std::isfinite(size) ? size : 6.0f;
  return std::max(s, 6.0f);
}

struct Char {
  std::uint32_t cp;
  std::size_t len;
};

// The code point at pos (pos moves past it); malformed bytes read as U+FFFD.
[[nodiscard]] std::uint32_t next_char(std::string_view text, std::size_t& pos) {
  const std::uint32_t cp = oslayer::utf8::next(text, pos);
  return cp == oslayer::utf8::kInvalid ? 0xFFFDu : cp;
}

[[nodiscard]] bool is_char_boundary(std::string_view text, std::uint64_t pos) {
  return pos <= text.size() && oslayer::utf8::char_start(text, static_cast<std::size_t>(pos)) == pos;
}

constexpr GlyphEntry kNoGlyph{};

}  // namespace

float TextSystem::kerning(FontId font, std::uint32_t first, std::uint32_t second, float size,
                          std::uint32_t sk) {
  // Added fonts kern from their own tables, the system kinds from the
  // system back end; anything else has no kerning.
  const font_face::FontFace* face = face_of(font);
  if (face == nullptr && !(font <= 3 && dwrite_)) return 0;
  // The key holds sk rather than the size itself, so the caller must pass the size key that
  // belongs to the size. The order of the pair counts.
  const KernKey key{first, second, sk, font};
  if (const float* hit = kerning_.find(key)) return *hit;
  const float k = face != nullptr ? face->kerning(first, second, size) : dwrite_->kerning(font, first, second, size);
  if (kerning_.size() >= kMaxKerningPairs) kerning_.clear();
  kerning_.insert_or_assign(key, k);
  return k;
}

// Grows both arrays together: element i of clusters_ describes the text behind element i of
// glyphs_, and a run's one range indexes both. Pushing to just one would shift the clusters of
// later runs.
void TextSystem::append_glyph(const GlyphEntry& e, float x, float y_offset, std::uint32_t cp, ClusterEntry cluster) {
  glyphs_.push_back(PositionedGlyph{e, x, y_offset, cp});
  clusters_.push_back(cluster);
}

void TextSystem::shape_characters(std::string_view text, FontId font, float s, std::uint32_t sk, float tab_width,
                                  float& pen) {
  (void)ascii_table(font, sk);
  std::uint32_t previous = 0;
  bool has_previous = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const std::uint32_t c = next_char(text, pos);
    const std::size_t len = pos - at;
    // A line feed gets no glyph and ends the kerning pair. A lone carriage return gets no glyph
    // either but keeps the pair, so the letters on its two sides are still kerned.
    if (c == '\n') {
      has_previous = false;
      continue;
    }
    if (c == '\r') {
      if (pos < text.size() && text[pos] == '\n') has_previous = false;
      continue;
    }
    if (shaper::is_invisible(c)) {
      append_glyph(kNoGlyph, snap_subpixel(pen).x, 0, c, shaper::cluster_entry(at, len));
      continue;
    }
    if (c == '\t') {
      // Tab stops lie at multiples of tab_width. With a width of 20 and the pen at 25, the stop is
      // 40 and the advance 15. At 38 the stop is only 2 away, so the minimum of a quarter width
      // gives 5 and the pen ends at 43, past the stop.
      const float stop = (std::floor(pen / tab_width) + 1) * tab_width;
      GlyphEntry tab;
      tab.advance = std::max(stop - pen, tab_width / 4);
      append_glyph(tab, snap_subpixel(pen).x, 0, 9, shaper::cluster_entry(at, 1));
      pen += tab.advance;
      has_previous = false;
      continue;
    }
    if (has_previous) pen += kerning(font, previous, c, s, sk);
    // Only the drawn position is snapped. The pen keeps its unsnapped value, so the rounding does
    // not add up along the run.
    const SubpixelSnap snap = snap_subpixel(pen);
    // Printable ASCII comes from the font's ASCII table inside glyph().
    const GlyphEntry g = glyph(font, c, false, 0, s, sk, snap.bucket);
    append_glyph(g, snap.x, 0, c, shaper::cluster_entry(at, len));
    previous = c;
    has_previous = true;
    pen += g.advance;
  }
}

// Follows the output of the face's shaper, where one glyph may stand for several characters; c is
// then the first of them. If nothing is appended, shape_run falls back to shape_characters.
void TextSystem::shape_opentype(std::string_view text, const font_face::FontFace& face, FontId font, float s,
                                std::uint32_t sk, float& pen) {
  const std::vector<opentype::ShapedGlyph> shaped = face.shape_run(text, s);
  for (const opentype::ShapedGlyph& sg : shaped) {
    // A glyph whose text range is empty, runs past the text or cuts a character is treated as a
    // space, so next_char never starts in the middle of a character.
    std::uint32_t c = 32;
    const std::uint64_t start = sg.text_start;
    const std::uint64_t end = sg.text_start + sg.text_length;
    if (sg.text_length > 0 && end <= text.size() && is_char_boundary(text, start) && is_char_boundary(text, end)) {
      std::size_t p = static_cast<std::size_t>(start);
      c = next_char(text, p);
    }
    const ClusterEntry cluster = shaper::cluster_entry(start, sg.text_length);
    if (shaper::is_invisible(c)) {
      append_glyph(kNoGlyph, pen, 0, c, cluster);
      continue;
    }
    if (c == '\n' || c == '\r') continue;
    const SubpixelSnap snap = snap_subpixel(pen + sg.x_offset);
    // Glyph id 0 is OpenType's missing glyph, so such a character is looked up by its code point
    // instead.
    const GlyphEntry g = sg.glyph_id != 0 ? glyph(font, c, true, sg.glyph_id, s, sk, snap.bucket)
                                          : glyph(font, c, false, 0, s, sk, snap.bucket);
    append_glyph(g, snap.x, sg.y_offset, c, cluster);
    // x_offset moves just the drawn glyph and leaves the pen alone, while the shaper's adjustment
    // is added to the glyph's own advance and shifts what follows.
    pen += sg.x_advance_adjustment + g.advance;
  }
}

// Collects the characters in logical order, has them sorted for display, then places them left to
// right. Clusters keep their logical byte offsets, so they need not rise along the run. The
// scratch in bidi_ is shared with shape_line.
void TextSystem::shape_reordered(std::string_view text, FontId font, float s, std::uint32_t sk, float tab_width,
                                 float& pen) {
  BidiScratch& b = bidi_;
  b.code_points.clear();
  b.clusters.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const std::uint32_t c = next_char(text, pos);
    if (c == '\n' || c == '\r') continue;
    b.code_points.push_back(static_cast<char32_t>(c));
    b.clusters.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(pos - at));
  }
  unicode::bidi_visual_order(b.code_points, unicode::ParagraphDirection::FirstStrong, b.classes, b.levels, b.visual);
  std::uint32_t previous = 0;
  bool has_previous = false;
  for (const unicode::VisualOrderEntry& v : b.visual) {
    const auto i = static_cast<std::size_t>(v.logical_index);
    std::uint32_t c = b.code_points[i];
    const auto [offset, len] = b.clusters[i];
    const std::uint8_t flags = v.level;
    if (shaper::is_invisible(c)) {
      append_glyph(kNoGlyph, snap_subpixel(pen).x, 0, c, shaper::cluster_entry(offset, len, flags));
      continue;
    }
    if (c == '\t') {
      const float stop = (std::floor(pen / tab_width) + 1) * tab_width;
      GlyphEntry tab;
      tab.advance = std::max(stop - pen, tab_width / 4);
      append_glyph(tab, snap_subpixel(pen).x, 0, 9, shaper::cluster_entry(offset, 1, flags));
      pen += tab.advance;
      has_previous = false;
      continue;
    }
    // An odd level means right-to-left, where an opening bracket is drawn as its closing partner.
    // The swap comes before kerning and lookup, so both see the character as drawn, and kerning
    // pairs are visual neighbours rather than logical ones.
    if ((flags & 1) != 0) c = shaper::mirror_char(c);
    if (has_previous) pen += kerning(font, previous, c, s, sk);
    const SubpixelSnap snap = snap_subpixel(pen);
    const GlyphEntry g = glyph(font, c, false, 0, s, sk, snap.bucket);
    append_glyph(g, snap.x, 0, c, shaper::cluster_entry(offset, len, flags));
    previous = c;
    has_previous = true;
    pen += g.advance;
  }
  b.code_points.clear();
  b.clusters.clear();
  b.visual.clear();
}

// The swaps make the current arrays the previous ones, and the clears then drop what was previous
// before. That leaves one older generation from which shape_run can carry runs over.
void TextSystem::start_generation() {
  std::swap(glyphs_, previous_glyphs_);
  std::swap(clusters_, previous_clusters_);
  std::swap(text_arena_, previous_text_arena_);
  glyphs_.clear();
  clusters_.clear();
  text_arena_.clear();
  run_extents_.clear();
  ++run_generation_;
  // Going from generation 5 to 6 sets keep_from to 5: cache heads of generation 5 stay and can be
  // revived, while those of 4 go, since their glyphs were just cleared. The records themselves
  // stay in run_records_ until compact_runs.
  const std::uint64_t keep_from = run_generation_ - 1;
  run_cache_.erase_if([&](const RunKey&, std::uint32_t head) {
    return head >= run_records_.size() || run_records_[head].generation < keep_from;
  });
}

// Drops the less recently used half of the records. With stamps 1 to 5 the median is 3, and the
// records stamped 3, 4 and 5 stay. There must be at least one record, as *mid is read; store_run
// calls this only above kMaxRunRecords.
void TextSystem::compact_runs() {
  std::vector<std::uint64_t> stamps;
  stamps.reserve(run_records_.size());
  for (const RunRecord& r : run_records_) stamps.push_back(r.last_use);
  const auto mid = stamps.begin() + static_cast<std::ptrdiff_t>(stamps.size() / 2);
  std::nth_element(stamps.begin(), mid, stamps.end());
  const std::uint64_t median = *mid;
  std::vector<RunRecord> kept;
  kept.reserve(std::min(run_records_.size(), shaper::kMaxRunRecords));
  for (const RunRecord& r : run_records_) {
    if (r.last_use < median) continue;
    if (kept.size() >= shaper::kMaxRunRecords) break;
    kept.push_back(r);
    kept.back().next_record = kNoRecord;
  }
  auto cache = decltype(run_cache_)::with_capacity(std::max<std::size_t>(kept.size(), 16));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Moving the records changed their indices, so chains are built anew: the record already
    // cached under an equal key becomes next_record of the later one, which takes over as head.
    if (const std::uint32_t* held = cache.find(kept[i].key)) kept[i].next_record = *held;
    cache.insert_or_assign(kept[i].key, static_cast<std::uint32_t>(i));
  }
  run_records_ = std::move(kept);
  run_cache_ = std::move(cache);
}

// Compaction has to come before the link is read and the record pushed, because it renumbers the
// records. The text is copied into the arena so that later lookups can compare bytes after the
// caller's view is gone.
void TextSystem::store_run(std::string_view text, const RunKey& key, std::uint64_t stamp, const ShapedRun& result) {
  if (run_records_.size() > shaper::kMaxRunRecords) compact_runs();
  const auto offset = static_cast<std::uint32_t>(text_arena_.size());
  text_arena_.insert(text_arena_.end(), text.begin(), text.end());
  std::uint32_t next = kNoRecord;
  if (const std::uint32_t* held = run_cache_.find(key)) next = *held;
  run_records_.push_back(RunRecord{key, run_generation_, stamp, result, offset,
                                   static_cast<std::uint32_t>(text.size()), next});
  run_cache_.insert_or_assign(key, static_cast<std::uint32_t>(run_records_.size() - 1));
}

ShapedRun TextSystem::shape_run(std::string_view text, FontId font, float size) {
  const float s = layout_size(size);
  const std::uint32_t sk = size_key(s);
  const std::uint64_t seed = std::uint64_t{font} | (std::uint64_t{sk} << 16);
  const RunKey key{run_hash_ != nullptr ? run_hash_(text, seed) : welmo_arena::hash::hash_bytes(text, seed), text.size(), sk,
                   font};
  const std::uint64_t stamp = ++run_clock_;

  // Equal keys do not prove equal text, so the bytes decide. Empty text skips memcmp, whose
  // pointers must not be null even for a length of 0.
  const auto bytes_equal = [&](const std::vector<std::uint8_t>& arena, const RunRecord& r) {
    return std::size_t{r.text_offset} + r.text_length <= arena.size() && r.text_length == text.size() &&
           (text.empty() || std::memcmp(arena.data() + r.text_offset, text.data(), text.size()) == 0);
  };
  if (const std::uint32_t* head = run_cache_.find(key)) {
    for (std::uint32_t i = *head; i != kNoRecord && i < run_records_.size(); i = run_records_[i].next_record) {
      RunRecord& r = run_records_[i];
      if (r.generation == run_generation_ && bytes_equal(text_arena_, r)) {
        r.last_use = stamp;
        return r.result;
      }
      // A run from the previous generation is copied into the current arrays instead of being
      // shaped again. If glyphs_ holds 12 entries and the old range is 5 glyphs from 40, the copy
      // fills 12 to 16 and first_glyph becomes 12. The record is changed in place, so its index
      // and chain stay valid.
      if (r.generation + 1 == run_generation_ && bytes_equal(previous_text_arena_, r) &&
          std::size_t{r.result.first_glyph} + r.result.glyph_count <= previous_glyphs_.size() &&
          std::size_t{r.result.first_glyph} + r.result.glyph_count <= previous_clusters_.size()) {
        const auto first = static_cast<std::ptrdiff_t>(r.result.first_glyph);
        const auto count = static_cast<std::ptrdiff_t>(r.result.glyph_count);
        const auto new_first = static_cast<std::uint32_t>(glyphs_.size());
        glyphs_.insert(glyphs_.end(), previous_glyphs_.begin() + first, previous_glyphs_.begin() + first + count);
        clusters_.insert(clusters_.end(), previous_clusters_.begin() + first,
                         previous_clusters_.begin() + first + count);
        const auto new_offset = static_cast<std::uint32_t>(text_arena_.size());
        text_arena_.insert(text_arena_.end(), text.begin(), text.end());
        r.result.first_glyph = new_first;
        r.generation = run_generation_;
        r.last_use = stamp;
        r.text_offset = new_offset;
        return r.result;
      }
    }
  }

  // Starting a generation here, before first_glyph is taken, keeps a run from being split by the
  // swap. A single run may still push the arrays past the limit.
  if (glyphs_.size() >= shaper::kGenerationGlyphs) start_generation();
  ShapedRun result;
  result.first_glyph = static_cast<std::uint32_t>(glyphs_.size());
  const LineMetrics lm = line_metrics(font, s);
  result.line_height = line_height(lm, s);
  result.ascent = lm.ascent;
  const bool has_tab = text.find('\t') != std::string_view::npos;
  // Four spaces wide, but at least 1.44 times the size: at size 16 with a space of 5, 20 loses to
  // 23.04. Without a tab it stays 0, and no branch that divides by it is reached.
  const float tab_width = has_tab ? std::max(4 * glyph(font, 32, false, 0, s, sk, 0).advance, 1.44f * s) : 0.0f;

  float pen = 0;
  if (shaper::needs_bidi(text)) {
    shape_reordered(text, font, s, sk, tab_width, pen);
  } else {
    // shape_opentype takes no tab width, so text with a tab goes character by character, as do
    // fonts without a face.
    const font_face::FontFace* face = has_tab ? nullptr : face_of(font);
    const std::size_t before = glyphs_.size();
    if (face != nullptr) shape_opentype(text, *face, font, s, sk, pen);
    if (glyphs_.size() == before) {
      pen = 0;
      shape_characters(text, font, s, sk, tab_width, pen);
    }
  }
  // A glyph lookup may have reset the arrays (an atlas reset empties the caches).
  if (result.first_glyph > glyphs_.size()) result.first_glyph = 0;
  result.glyph_count = static_cast<std::uint32_t>(glyphs_.size() - result.first_glyph);
  result.width = pen;
  store_run(text, key, stamp, result);
  return result;
}

// A line that is its whole paragraph, or whose paragraph has nothing to reorder, goes through the
// cached shape_run. Otherwise levels must come from the full paragraph, since a line on its own
// could resolve to another base direction. That result is not stored, so each such call appends
// its glyphs anew.
ShapedRun TextSystem::shape_line(std::string_view text, const WrappedLine& line, FontId font, float size) {
  OSLAYER_INVARIANT(is_char_boundary(text, line.start) && is_char_boundary(text, line.end) &&
                        is_char_boundary(text, line.paragraph_start) && is_char_boundary(text, line.paragraph_end) &&
                        line.start <= line.end && line.paragraph_start <= line.paragraph_end,
                    "line offsets must lie on character boundaries");
  const std::string_view paragraph =
      text.substr(static_cast<std::size_t>(line.paragraph_start),
                  static_cast<std::size_t>(line.paragraph_end - line.paragraph_start));
  const std::string_view own = text.substr(static_cast<std::size_t>(line.start),
                                           static_cast<std::size_t>(line.end - line.start));
  const bool whole = line.start == line.paragraph_start && line.end == line.paragraph_end;
  if (whole || !shaper::needs_bidi(paragraph)) return shape_run(own, font, size);

  const float s = layout_size(size);
  const std::uint32_t sk = size_key(s);
  const LineMetrics lm = line_metrics(font, s);
  ShapedRun result;
  result.line_height = line_height(lm, s);
  result.ascent = lm.ascent;

  BidiScratch& b = bidi_;
  b.code_points.clear();
  b.clusters.clear();
  const std::uint64_t rel_start = line.start - line.paragraph_start;
  const std::uint64_t rel_end = line.end - line.paragraph_start;
  std::size_t first = std::size_t(-1);
  std::size_t past = 0;
  std::size_t pos = 0;
  while (pos < paragraph.size()) {
    const std::size_t at = pos;
    const std::uint32_t c = next_char(paragraph, pos);
    // Turns byte offsets into character indices. With two-byte letters and a line from byte 4 to
    // 8, first becomes 2 and past becomes 4, so the line is the characters [2, 4).
    if (first == std::size_t(-1) && at >= rel_start) first = b.code_points.size();
    if (at < rel_end) past = b.code_points.size() + 1;
    b.code_points.push_back(static_cast<char32_t>(c));
    b.clusters.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(pos - at));
  }
  if (first == std::size_t(-1)) first = b.code_points.size();
  past = std::max(past, first);
  const unicode::BidiParagraph para =
      unicode::resolve_bidi_levels(b.code_points, unicode::ParagraphDirection::FirstStrong, b.classes, b.levels);
  unicode::reorder_bidi_line(b.code_points, b.levels, para.level, first, past, b.visual);

  result.first_glyph = static_cast<std::uint32_t>(glyphs_.size());
  float pen = 0;
  std::uint32_t previous = 0;
  bool has_previous = false;
  for (const unicode::VisualOrderEntry& v : b.visual) {
    // logical_index counts from the start of the line, while code_points and clusters cover the
    // paragraph.
    const std::size_t i = first + static_cast<std::size_t>(v.logical_index);
    std::uint32_t c = b.code_points[i];
    if (c == '\n' || c == '\r' || shaper::is_invisible(c)) continue;
    if ((v.level & 1) != 0) c = shaper::mirror_char(c);
    if (has_previous) pen += kerning(font, previous, c, s, sk);
    const SubpixelSnap snap = snap_subpixel(pen);
    const GlyphEntry g = glyph(font, c, false, 0, s, sk, snap.bucket);
    const auto [offset, len] = b.clusters[i];
    // Offsets are made relative to the line's start, as they are when shape_run gets the line's
    // own text.
    const std::uint64_t rel = offset >= rel_start ? offset - rel_start : 0;
    append_glyph(g, snap.x, 0, c, shaper::cluster_entry(rel, len, v.level));
    previous = c;
    has_previous = true;
    pen += g.advance;
  }
  b.code_points.clear();
  b.clusters.clear();
  b.visual.clear();
  if (result.first_glyph > glyphs_.size()) result.first_glyph = 0;
  result.glyph_count = static_cast<std::uint32_t>(glyphs_.size() - result.first_glyph);
  result.width = pen;
  return result;
}

}  // namespace text_system
}  // namespace welmo_text
