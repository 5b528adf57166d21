/*
 * Turns code points and font ids into cached glyph entries and line measurements for text layout
 * and drawing. A lookup in glyph() tries a small per-font-and-size ASCII table, then the general
 * glyph cache, and then renders and uploads the bitmap to the shared atlas. Atlas keys lead back
 * to glyph keys through mask_keys_ and colour_keys_, so when the atlas frees or moves images,
 * drain_reports() can correct what is cached. A change of atlas epoch is handled more bluntly:
 * resync_atlas() drops whatever holds an atlas position, and it has to run before cached entries
 * are read. Fonts added by name get ids from kFirstAddedFont upwards, and an id without a usable
 * face falls back to the system back end or the built-in font.
 */
#include "welmo-text/text_system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "oslayer/numeric.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-text/builtin_font.hpp"
#include "welmo-text/raster.hpp"

namespace welmo_text::text_system {

namespace {

using atlas::PlaneKind;
using raster::RasterKind;

// Marks an ASCII slot that has not been filled. The marker sits in subpixel, where glyph() stores
// only 0 or 1, so kEmptySlot must stay different from both.
constexpr GlyphEntry kEmptyEntry = [] {
  GlyphEntry e;
  e.subpixel = kEmptySlot;
  return e;
}();

[[nodiscard]] bool ascii_eligible(std::uint32_t glyph_code, std::uint8_t bucket) {
  return glyph_code >= 32 && glyph_code <= 126 && bucket < 4;
}

// Gives each character four neighbouring slots, one per quarter-pixel bucket: 'A' (65) in bucket 2
// lands at 33 * 4 + 2 = 134, and the highest slot is 94 * 4 + 3 = 379. Check ascii_eligible()
// first, because a code point below 32 would wrap the unsigned subtraction.
[[nodiscard]] std::size_t ascii_slot(std::uint32_t code_point, std::uint8_t bucket) {
  return (code_point - 32) * 4 + bucket;
}

[[nodiscard]] float round_half_away(float x) { return oslayer::numeric::round_away(x); }

[[nodiscard]] float finite_size_or(float size, float fallback) {
  return std::isfinite(size) ? size : fallback;
}

// Hands out atlas keys and wraps from the maximum to 1, skipping 0, which touch_entry() reads as
// "no image in the atlas".
[[nodiscard]] std::uint64_t take_key(std::uint64_t& next) {
  const std::uint64_t key = next;
  next = next == std::numeric_limits<std::uint64_t>::max() ? 1 : next + 1;
  return key;
}

}  // namespace

std::uint32_t size_key(float size) {
  if (!std::isfinite(size)) return 384;
  const double v = oslayer::numeric::round_away(static_cast<double>(std::max(size, 6.0f)) * 64.0);
  if (v <= 0) return 0;
  // Saturates before the cast, since converting an out-of-range double to an integer is undefined.
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

// Splits a position into a quarter-pixel bucket and the snapped position: 10.3 gives bucket 1 and
// 10.25. Because floor() is used, negative positions work the same way, so -0.3 gives base -1,
// bucket 3 and -0.25.
SubpixelSnap snap_subpixel(float x) {
  if (!std::isfinite(x)) return {0, 0};
  const float base = std::floor(x);
  const float f = std::clamp(x - base, 0.0f, 0.999f);
  // A fraction near 1 rounds to 4 and is held at 3, so 10.9 becomes 10.75 and does not carry into
  // the next pixel.
  const auto bucket = static_cast<std::uint8_t>(std::min(round_half_away(4 * f), 3.0f));
  return {bucket, base + static_cast<float>(bucket) * 0.25f};
}

// Rounds the summed metrics up to a whole number, and never returns less than the font size
// itself.
float line_height(const LineMetrics& m, float size) {
  return std::max(std::ceil(m.ascent + m.descent + m.line_gap), size);
}

std::uint64_t GlyphKeyHash::operator()(const GlyphKey& k) const {
  return welmo_arena::hash::MapHash{}.u16(k.font).u32(k.glyph_code).u32(k.size_key).u8(k.bucket).finish();
}

// The text enters as a hash computed beforehand plus its length, so the cost here does not grow
// with the run.
std::uint64_t RunKeyHash::operator()(const RunKey& k) const {
  return welmo_arena::hash::MapHash{}.u64(k.text_hash).word(k.text_length).u16(k.font).u32(k.size_key).finish();
}

std::uint64_t KernKeyHash::operator()(const KernKey& k) const {
  return welmo_arena::hash::MapHash{}.u16(k.font).u32(k.size_key).u32(k.first).u32(k.second).finish();
}

std::uint64_t TextParams::hash() const {
  return welmo_arena::hash::MapHash{}.u16(font).u32(size_bits).u32(width_bits).u8(limited).finish();
}

std::uint64_t FontSizeKeyHash::operator()(const FontSizeKey& k) const {
  return welmo_arena::hash::MapHash{}.u16(k.font).u32(k.size_key).finish();
}

// A new table has to pass through here before its first lookup, as ascii_table() does, because
// only the marker tells an empty slot from a filled one.
void AsciiGlyphTable::clear() { slots.fill(kEmptyEntry); }

// ---- construction and fonts -------------------------------------------------

TextSystem::TextSystem()
    : atlas_(GlyphAtlas::make()),
      raster_scratch_(glyph_outline::GlyphScratch::make()),
      glyph_cache_(decltype(glyph_cache_)::with_capacity(512)),
      mask_keys_(decltype(mask_keys_)::with_capacity(512)),
      colour_keys_(decltype(colour_keys_)::with_capacity(64)),
      run_cache_(decltype(run_cache_)::with_capacity(512)),
      digit_widths_(decltype(digit_widths_)::with_capacity(32)),
      ellipsis_glyphs_(decltype(ellipsis_glyphs_)::with_capacity(32)),
      line_metrics_(decltype(line_metrics_)::with_capacity(32)) {
  // ascii_table() stops adding at this same limit, so pushing a table does not reallocate the
  // vector.
  ascii_tables_.reserve(kMaxAsciiTables);
  run_records_.reserve(512);
  text_arena_.reserve(4096);
  previous_text_arena_.reserve(4096);
  glyphs_.reserve(8192);
  previous_glyphs_.reserve(8192);
  clusters_.reserve(8192);
  previous_clusters_.reserve(8192);
  bitmap_scratch_.reserve(2048);
  freed_scratch_.reserve(32);
  moved_scratch_.reserve(32);
  bidi_.code_points.reserve(128);
  bidi_.clusters.reserve(128);
  bidi_.levels.reserve(128);
  bidi_.classes.reserve(128);
  bidi_.visual.reserve(128);
  lines_.reserve(32);
  wrap_.advances.reserve(128);
  wrap_.offsets.reserve(128);
  wrap_.code_points.reserve(128);
  wrap_.hyphen_points.reserve(16);
  dwrite_ = dwrite::DirectWriteBackend::load();
  // Taking the current epoch here keeps the first glyph lookup from starting a needless resync.
  atlas_epoch_seen_ = atlas_.glyph_epoch();
}

TextSystem TextSystem::make() { return TextSystem(); }

// Adding a name that already exists replaces the face in place and keeps its id, so ids held by
// callers stay valid. Bytes that do not parse still register or replace the slot, with a null
// face, and text in that font then uses the fallbacks. The result is empty only when the index
// would pass kLastFontIndex.
std::optional<FontId> TextSystem::add_font(std::string_view name, std::vector<std::uint8_t> bytes,
                                           std::uint32_t face_index, std::uint16_t weight, std::uint8_t style) {
  std::optional<font_face::FontFace> parsed = font_face::FontFace::parse(std::move(bytes), face_index);
  std::shared_ptr<const font_face::FontFace> face;
  if (parsed) face = std::make_shared<const font_face::FontFace>(std::move(*parsed));

  std::string owned(name);
  if (const auto found = font_names_.find(owned); found != font_names_.end()) {
    const std::uint32_t i = found->second;
    if (i > kLastFontIndex) return std::nullopt;
    FontSlot& slot = fonts_[i];
    slot.face = std::move(face);
    slot.weight = weight;
    slot.style = style;
    const auto id = static_cast<FontId>(i + kFirstAddedFont);
    forget_font(id);
    return id;
  }
  if (fonts_.size() > kLastFontIndex) return std::nullopt;
  const auto index = static_cast<std::uint32_t>(fonts_.size());
  fonts_.push_back(FontSlot{std::move(face), owned, weight, style});
  font_names_.emplace(std::move(owned), index);
  const auto id = static_cast<FontId>(index + kFirstAddedFont);
  // Until now the id drew and measured like id 0, and what was cached under
  // it came from that font.
  forget_font(id);
  return id;
}

// Drops what was cached for one font and leaves other fonts alone. Images already in the atlas are
// not removed here; once their keys are gone from mask_keys_ and colour_keys_, later reports about
// them are skipped by drain_reports(). A new cache that is keyed by font must be added to this
// list.
void TextSystem::forget_font(FontId id) {
  glyph_cache_.erase_if([id](const GlyphKey& k, const GlyphEntry&) { return k.font == id; });
  mask_keys_.erase_if([id](std::uint64_t, const GlyphKey& k) { return k.font == id; });
  colour_keys_.erase_if([id](std::uint64_t, const GlyphKey& k) { return k.font == id; });
  run_cache_.erase_if([id](const RunKey& k, std::uint32_t) { return k.font == id; });
  const auto same_font = [id](const FontSizeKey& k, const auto&) { return k.font == id; };
  digit_widths_.erase_if(same_font);
  ellipsis_glyphs_.erase_if(same_font);
  line_metrics_.erase_if(same_font);
  kerning_.erase_if([id](const KernKey& k, float) { return k.font == id; });
  for (AsciiTableRecord& t : ascii_tables_) {
    if (t.font == id) t.table->clear();
  }
  forget_text_memos(id);
  style_metrics_.valid = false;
}

// Returns null for built-in ids, for ids not yet added and for slots whose bytes failed to parse,
// so callers must be ready to fall back. The first test also keeps the subtraction from going
// below zero.
const font_face::FontFace* TextSystem::face_of(FontId font) const {
  if (font < kFirstAddedFont) return nullptr;
  const std::size_t index = font - kFirstAddedFont;
  return index < fonts_.size() ? fonts_[index].face.get() : nullptr;
}

// ---- caches ---------------------------------------------------------------------

void TextSystem::trim(std::uint64_t generations) {
  // With run_generation_ at 100 and 30 generations kept, the cut is 70: runs stamped 69 go and
  // those stamped 70 stay. The comparison stops the unsigned subtraction from wrapping while few
  // generations have passed.
  const std::uint64_t cut = run_generation_ > generations ? run_generation_ - generations : 0;
  run_cache_.erase_if([&](const RunKey&, std::uint32_t head) {
    // The range test must come first, as it guards the index into run_records_. Only the lookup
    // entry is erased; the record stays where it is, so other heads keep their meaning.
    return head >= run_records_.size() || run_records_[head].generation < cut;
  });
}

// run_cache_ stores indices into run_records_, so the two have to be emptied together or a later
// hit would read the wrong record.
void TextSystem::forget_runs() {
  run_cache_.clear();
  run_records_.clear();
  text_arena_.clear();
  previous_text_arena_.clear();
}

void TextSystem::forget_text_memos() {
  measure_memo_.clear();
  wrap_memo_.clear();
}

void TextSystem::forget_text_memos(FontId font) {
  const auto same_font = [font](const TextParams& p) { return p.font == font; };
  measure_memo_.erase_if(same_font);
  wrap_memo_.erase_if(same_font);
}

void TextSystem::set_subpixel_text(bool on) {
  const std::uint8_t v = on ? 1 : 0;
  if (v == subpixel_text_) return;
  subpixel_text_ = v;
  // The system back end renders, and so may measure, differently.
  forget_text_memos();
}

// Run when the atlas epoch differs from the one last seen, which makes stored positions and atlas
// keys stale. Digit widths, line metrics and kerning survive because they are plain measurements.
// The ASCII tables are destroyed, not just emptied, so no table pointer or index may be held
// across this call.
void TextSystem::resync_atlas() {
  glyph_cache_.clear();
  mask_keys_.clear();
  colour_keys_.clear();
  ellipsis_glyphs_.clear();
  ascii_tables_.clear();
  forget_runs();
  forget_text_memos();
  style_metrics_.valid = false;
  atlas_epoch_seen_ = atlas_.glyph_epoch();
}

// Unlike resync_atlas(), this also drops the measurements but keeps the ASCII tables allocated.
// The atlas is left alone and the key counters run on, so glyphs rendered again get new keys
// instead of those of images still stored.
void TextSystem::clear_caches() {
  glyph_cache_.clear();
  mask_keys_.clear();
  colour_keys_.clear();
  digit_widths_.clear();
  ellipsis_glyphs_.clear();
  line_metrics_.clear();
  kerning_.clear();
  for (AsciiTableRecord& t : ascii_tables_) t.table->clear();
  forget_runs();
  forget_text_memos();
  style_metrics_.valid = false;
  glyphs_.clear();
  previous_glyphs_.clear();
  run_extents_.clear();
  clusters_.clear();
  previous_clusters_.clear();
}

LineMetrics TextSystem::line_metrics(FontId font, float size) {
  const float s = std::max(finite_size_or(size, 12), 6.0f);
  // Sizes that round to the same 64th share one entry, so 12.001 returns the metrics computed for
  // 12 if that came first.
  const FontSizeKey key{font, size_key(s)};
  if (const LineMetrics* hit = line_metrics_.find(key)) return *hit;
  LineMetrics m;
  if (const font_face::FontFace* face = face_of(font)) {
    const font_face::FaceMetrics& fm = face->metrics();
    const float scale = s / static_cast<float>(fm.units_per_em);
    m.ascent = std::max(scale * fm.ascender, 0.6f * s);
    // Font files give the descender as a negative number below the baseline, hence the sign
    // change. With 1000 units per em, ascender 800, descender -200 and size 20, ascent is 16 and
    // descent 4, above their floors of 12 and 2.4.
    m.descent = std::max(scale * -static_cast<float>(fm.descender), 0.12f * s);
    m.line_gap = scale * fm.line_gap;
  } else if (!dwrite_) {
    m.ascent = round_half_away(0.84f * s);
    m.descent = round_half_away(0.2f * s);
    m.line_gap = std::ceil(1.35f * s) - m.ascent - m.descent;
  } else {
    auto kind = dwrite::SystemFontKind::Regular;
    // Ids 1 to 3 map straight to system font kinds if that face is present; other ids, including
    // added fonts without a face, are measured as Regular.
    if (font >= 1 && font <= 3 && dwrite_->has_face(static_cast<dwrite::SystemFontKind>(font))) {
      kind = static_cast<dwrite::SystemFontKind>(font);
    }
    const dwrite::SystemFontMetrics& sm = dwrite_->metrics(kind);
    const float scale = s / static_cast<float>(sm.designUnitsPerEm == 0 ? 1 : sm.designUnitsPerEm);
    m.ascent = std::max(scale * sm.ascent, 0.6f * s);
    m.descent = std::max(scale * sm.descent, 0.12f * s);
    m.line_gap = scale * sm.lineGap;
  }
  // A negative gap is dropped so that it cannot pull lines into each other.
  m.line_gap = std::max(m.line_gap, 0.0f);
  line_metrics_.insert_or_assign(key, m);
  return m;
}

// Returns the widest digit advance, at least 0.54 of the size (10.8 at size 20), together with the
// glyph used for an ellipsis. A first call for a font and size goes through glyph(), so it may
// render digits and add them to the atlas.
std::pair<float, GlyphEntry> TextSystem::digit_width_and_ellipsis(FontId font, float size) {
  const float s = std::isfinite(size) && size > 6 ? size : 6.0f;
  const std::uint32_t key = size_key(s);
  float digit = 0;
  if (const float* hit = digit_widths_.find({font, key})) {
    digit = *hit;
  } else {
    for (std::uint32_t cp = '0'; cp <= '9'; ++cp) digit = std::max(digit, glyph(font, cp, false, 0, s, key, 0).advance);
    digit = std::max(digit, 0.54f * s);
    digit_widths_.insert_or_assign({font, key}, digit);
  }
  GlyphEntry ellipsis;
  if (const GlyphEntry* hit = ellipsis_glyphs_.find({font, key})) {
    ellipsis = *hit;
  } else {
    ellipsis = glyph(font, 0x2026, false, 0, s, key, 0);
    // If the ellipsis character has no visible pixels, a single full stop takes its place.
    if (!(ellipsis.width > 0)) ellipsis = glyph(font, '.', false, 0, s, key, 0);
    ellipsis_glyphs_.insert_or_assign({font, key}, ellipsis);
  }
  return {digit, ellipsis};
}

// ---- glyph lookup -----------------------------------------------------------

AsciiTableRecord* TextSystem::find_table(FontId font, std::uint32_t size_key) {
  for (AsciiTableRecord& t : ascii_tables_) {
    if (t.font == font && t.size_key == size_key) return &t;
  }
  return nullptr;
}

// Finds or creates the table for a font and size and returns its index. When all tables are taken,
// the one used longest ago is emptied and reassigned: with last uses 5, 9 and 7, that is index 0.
// The entries lost this way can still be in glyph_cache_, from which glyph() refills the slots one
// at a time.
std::size_t TextSystem::ascii_table(FontId font, std::uint32_t size_key) {
  ++ascii_clock_;
  for (std::size_t i = 0; i < ascii_tables_.size(); ++i) {
    AsciiTableRecord& t = ascii_tables_[i];
    if (t.font == font && t.size_key == size_key) {
      t.last_use = ascii_clock_;
      return i;
    }
  }
  if (ascii_tables_.size() >= kMaxAsciiTables) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < ascii_tables_.size(); ++i) {
      if (ascii_tables_[i].last_use < ascii_tables_[oldest].last_use) oldest = i;
    }
    AsciiTableRecord& t = ascii_tables_[oldest];
    t.font = font;
    t.size_key = size_key;
    t.last_use = ascii_clock_;
    t.table->clear();
    return oldest;
  }
  auto table = std::make_unique<AsciiGlyphTable>();
  table->clear();
  ascii_tables_.push_back(AsciiTableRecord{std::move(table), ascii_clock_, size_key, font});
  return ascii_tables_.size() - 1;
}

// Tells the atlas that an image is in use, with a rising number kept per plane. Subpixel images
// count as colour here because glyph() stores them in the colour plane.
void TextSystem::touch_entry(const GlyphEntry& e) {
  if (e.atlas_key == 0) return;
  if (e.colour == 1 || e.subpixel == 1) {
    atlas_.touch(PlaneKind::Colour, e.atlas_key, ++colour_uses_);
  } else {
    atlas_.touch(PlaneKind::Mask, e.atlas_key, ++mask_uses_);
  }
}

void TextSystem::empty_ascii_slot(const GlyphKey& key) {
  if (!ascii_eligible(key.glyph_code, key.bucket)) return;
  for (AsciiTableRecord& t : ascii_tables_) {
    if (t.font == key.font && t.size_key == key.size_key) t.table->slots[ascii_slot(key.glyph_code, key.bucket)] = kEmptyEntry;
  }
}

// Brings the caches in line with the images the atlas has freed or moved in one plane. It relies
// on both scratch lists being empty on entry, since the first swaps hand them to the atlas as its
// new report lists.
void TextSystem::drain_reports(PlaneKind plane) {
  auto& keys = plane == PlaneKind::Mask ? mask_keys_ : colour_keys_;
  freed_scratch_.swap(atlas_.freed_keys(plane));
  moved_scratch_.swap(atlas_.moved(plane));
  for (const std::uint64_t freed : freed_scratch_) {
    const GlyphKey* found = keys.find(freed);
    if (found == nullptr) continue;
    // Copied because found points into the map entry that the next line erases.
    const GlyphKey key = *found;
    keys.erase(freed);
    glyph_cache_.erase(key);
    empty_ascii_slot(key);
  }
  // Moves come after frees, so a key in both lists is already gone from the map and is skipped.
  for (const atlas::AtlasMove& move : moved_scratch_) {
    const GlyphKey* found = keys.find(move.key);
    if (found == nullptr) continue;
    GlyphEntry* cached = glyph_cache_.find(*found);
    if (cached == nullptr) continue;
    cached->uv = move.uv;
    if (!ascii_eligible(found->glyph_code, found->bucket)) continue;
    for (AsciiTableRecord& t : ascii_tables_) {
      if (t.font == found->font && t.size_key == found->size_key) {
        t.table->slots[ascii_slot(found->glyph_code, found->bucket)] = *cached;
      }
    }
  }
  // Shaped runs may hold the old positions.
  if (!freed_scratch_.empty() || !moved_scratch_.empty()) forget_runs();
  // Clearing and swapping back returns the emptied buffers to the atlas, so both sides keep their
  // reserved capacity.
  freed_scratch_.clear();
  moved_scratch_.clear();
  freed_scratch_.swap(atlas_.freed_keys(plane));
  moved_scratch_.swap(atlas_.moved(plane));
}

// Looks a glyph up and renders it on a miss. The caller passes size and size_key as a matching
// pair, because the key alone decides what is found. The entry is returned by value, as later
// lookups may overwrite or clear the cached copy.
GlyphEntry TextSystem::glyph(FontId font, std::uint32_t code_point, bool by_glyph_id, std::uint16_t glyph_id,
                             float size, std::uint32_t size_key, std::uint8_t bucket) {
  if (atlas_.glyph_epoch() != atlas_epoch_seen_) resync_atlas();
  // The flag keeps glyph ids and code points apart in one cache, so glyph id 65 is not mistaken
  // for 'A'.
  const std::uint32_t code = by_glyph_id ? (kByGlyphId | glyph_id) : code_point;
  const bool ascii = !by_glyph_id && ascii_eligible(code_point, bucket);
  if (ascii) {
    ++ascii_clock_;
    if (AsciiTableRecord* t = find_table(font, size_key)) {
      t->last_use = ascii_clock_;
      const GlyphEntry& e = t->table->slots[ascii_slot(code_point, bucket)];
      if (e.subpixel != kEmptySlot) {
        touch_entry(e);
        return e;
      }
    }
  }
  const GlyphKey key{code, size_key, font, bucket};
  if (const GlyphEntry* hit = glyph_cache_.find(key)) {
    const GlyphEntry e = *hit;
    touch_entry(e);
    if (ascii) ascii_tables_[ascii_table(font, size_key)].table->slots[ascii_slot(code_point, bucket)] = e;
    return e;
  }

  // Render: the added font's outlines, the system back end, the built-in font.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float left = 0;
  float top = 0;
  float advance = 0;
  RasterKind kind = RasterKind::Coverage;
  std::optional<raster::RasterGlyph> rendered;
  if (const font_face::FontFace* face = face_of(font)) {
    rendered = by_glyph_id ? face->render_glyph(glyph_id, size, bucket, raster_scratch_)
                           : face->render_char(code_point, size, bucket, raster_scratch_);
  }
  if (!rendered && dwrite_) {
    // The fallbacks take the code point even when the glyph was requested by id, so such callers
    // should still pass the character it stands for.
    rendered = dwrite_->rasterize(font, code_point, size, bucket, subpixel_text_ != 0);
    // Treating NoGlyph as no result lets the built-in font have its turn.
    if (rendered && rendered->kind == RasterKind::NoGlyph) rendered.reset();
  }
  if (rendered) {
    bitmap_scratch_.assign(rendered->bitmap.begin(), rendered->bitmap.end());
    width = rendered->width;
    height = rendered->height;
    left = rendered->left;
    top = rendered->top;
    advance = rendered->advance;
    kind = rendered->kind;
  } else {
    const builtin_font::BuiltinPlacement p = builtin_font::builtin_glyph(code_point, size, bucket, bitmap_scratch_);
    // Records, once each, visible characters that the built-in font has no bitmap for.
    if (!by_glyph_id && !builtin_font::glyph_bits(code_point) && !raster::is_space_char(code_point) &&
        !raster::is_invisible_char(code_point) && std::find(boxed_.begin(), boxed_.end(), code_point) == boxed_.end())
      boxed_.push_back(code_point);
    width = p.width;
    height = p.height;
    left = p.left;
    top = p.top;
    advance = p.advance;
    kind = p.kind;
  }
  // Cut to what the bitmap holds, so a source's sizes never outrun its bytes.
  const std::size_t bytes_per_texel = kind == RasterKind::Subpixel ? 3 : kind == RasterKind::Colour ? 4 : 1;
  if (kind == RasterKind::NoGlyph) width = height = 0;

  GlyphEntry e;
  if (width > 0 && height > 0) {
    const std::uint32_t epoch = atlas_.glyph_epoch();
    const PlaneKind plane = kind == RasterKind::Coverage ? PlaneKind::Mask : PlaneKind::Colour;
    const std::uint64_t atlas_key = plane == PlaneKind::Mask ? take_key(next_mask_key_) : take_key(next_colour_key_);
    const std::span<const std::uint8_t> bytes(bitmap_scratch_);
    std::optional<UvRect> uv;
    // A 10 by 12 subpixel glyph needs 360 bytes; with fewer, nothing is uploaded, which keeps the
    // atlas from reading past the buffer. Widening width first avoids overflow in 32-bit
    // arithmetic where size_t is wider.
    if (bytes.size() >= std::size_t{width} * height * bytes_per_texel) {
      switch (kind) {
        case RasterKind::Subpixel: uv = atlas_.insert_subpixel(atlas_key, width, height, bytes); break;
        case RasterKind::Colour: uv = atlas_.insert_color(atlas_key, width, height, bytes); break;
        default: uv = atlas_.insert_mask(atlas_key, width, height, bytes); break;
      }
    }
    // An insert can itself change the epoch. The resync has to precede the next line, because it
    // clears both key maps and would otherwise remove the key just registered.
    if (atlas_.glyph_epoch() != epoch) resync_atlas();
    (plane == PlaneKind::Mask ? mask_keys_ : colour_keys_).insert_or_assign(atlas_key, key);
    drain_reports(plane);
    e.uv = uv.value_or(UvRect{});
    e.atlas_key = atlas_key;
  }
  e.width = static_cast<float>(width);
  e.height = static_cast<float>(height);
  e.left = left;
  e.top = top;
  e.advance = advance;
  e.colour = kind == RasterKind::Colour ? 1 : 0;
  e.subpixel = kind == RasterKind::Subpixel ? 1 : 0;
  // Glyphs without pixels, such as spaces, are cached too, with atlas key 0 and their advance, so
  // they are not rendered again.
  glyph_cache_.insert_or_assign(key, e);
  // The table is looked up only now because a resync or an eviction during the insert may have
  // changed the tables since the first check.
  if (ascii) ascii_tables_[ascii_table(font, size_key)].table->slots[ascii_slot(code_point, bucket)] = e;
  return e;
}

// A shorter path for code points that are probably cached: it tries the ASCII table and the glyph
// cache, and leaves rendering to glyph(). A hit in glyph_cache_ is not copied into an ASCII table
// here.
GlyphEntry TextSystem::cached_glyph(FontId font, std::uint32_t code_point, float size, std::uint32_t size_key,
                                    std::uint8_t bucket) {
  if (atlas_.glyph_epoch() != atlas_epoch_seen_) resync_atlas();
  if (ascii_eligible(code_point, bucket)) {
    if (const AsciiTableRecord* t = find_table(font, size_key)) {
      const GlyphEntry& e = t->table->slots[ascii_slot(code_point, bucket)];
      if (e.subpixel != kEmptySlot) {
        touch_entry(e);
        return e;
      }
    }
  }
  if (const GlyphEntry* hit = glyph_cache_.find(GlyphKey{code_point, size_key, font, bucket})) {
    const GlyphEntry e = *hit;
    touch_entry(e);
    return e;
  }
  return glyph(font, code_point, false, 0, size, size_key, bucket);
}

}  // namespace welmo_text::text_system
