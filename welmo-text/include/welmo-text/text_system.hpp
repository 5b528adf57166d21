#pragma once
// The text system: the one object through which Welmo measures, shapes and
// draws text. It owns the glyph atlas, the added fonts, the optional system
// font back end, every text cache and the scratch lists that shaping,
// wrapping and rasterising reuse, so that a warm frame allocates nothing.
//
// Font ids 0-3 are the system font kinds; 4 and above name the added fonts
// in order. An id naming no slot, or a slot whose bytes did not parse,
// behaves like id 0.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "welmo-layout/text_sizer.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-text/atlas.hpp"
#include "welmo-text/dwrite.hpp"
#include "welmo-text/font_face.hpp"
#include "welmo-text/glyph_outline.hpp"
#include "welmo-text/key_map.hpp"
#include "welmo-text/text_memo.hpp"
#include "welmo-text/unicode.hpp"

namespace welmo_text::text_system {

using atlas::GlyphAtlas;
using atlas::UvRect;
using welmo_layout::text_sizer::FontId;

inline constexpr std::size_t kAsciiSlots = 380;  // code points 32..126, four buckets each
inline constexpr std::size_t kMaxAsciiTables = 8;
inline constexpr std::uint8_t kEmptySlot = 2;     // subpixel flag of an empty ASCII slot
inline constexpr std::uint32_t kByGlyphId = 0x80000000u;
inline constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;
inline constexpr std::uint16_t kFirstAddedFont = 4;
// The last list index an added font may take (id 0xFFFF).
inline constexpr std::size_t kLastFontIndex = 0xFFFB;
inline constexpr std::uint64_t kMemoryPressureGenerations = 60;

// 1/64 px, from 6 px up; 384 (6 px) for a size that is not finite.
[[nodiscard]] std::uint32_t size_key(float size);

struct SubpixelSnap {
  std::uint8_t bucket = 0;
  float x = 0;
};
// Quarter-pixel phase of a pen position.
[[nodiscard]] SubpixelSnap snap_subpixel(float x);

// One glyph at one font, size key and bucket.
struct GlyphEntry {
  UvRect uv;
  std::uint64_t atlas_key = 0;  // 0: no bitmap
  float width = 0;
  float height = 0;
  float left = 0;  // bitmap's offset from the pen
  float top = 0;   // from the baseline up to the bitmap's top row
  float advance = 0;
  std::uint8_t colour = 0;    // 1: RGBA colour glyph (colour plane)
  std::uint8_t subpixel = 0;  // 1: three-channel coverage (colour plane); 2: empty ASCII slot
  friend bool operator==(const GlyphEntry&, const GlyphEntry&) = default;
};

struct PositionedGlyph {
  GlyphEntry glyph;
  float x = 0;         // pen position from the run start, snapped
  float y_offset = 0;  // positive moves up
  std::uint32_t code_point = 0;
};

// Byte offset in bits 0-31, byte length in 32-47, bidi flags in 48-55.
using ClusterEntry = std::uint64_t;

struct ShapedRun {
  std::uint32_t first_glyph = 0;
  std::uint32_t glyph_count = 0;
  float width = 0;
  float line_height = 0;
  float ascent = 0;
};

struct WrappedLine {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t paragraph_start = 0;
  std::uint64_t paragraph_end = 0;
  float width = 0;
  float line_height = 0;
  float ascent = 0;
  std::uint8_t hyphenated = 0;
};

struct LineMetrics {
  float ascent = 0;
  float descent = 0;
  float line_gap = 0;
  friend bool operator==(const LineMetrics&, const LineMetrics&) = default;
};

// max(ceil(ascent + descent + line gap), size).
[[nodiscard]] float line_height(const LineMetrics& m, float size);

struct GlyphKey {
  std::uint32_t glyph_code = 0;  // code point, or kByGlyphId | glyph id
  std::uint32_t size_key = 0;
  FontId font = 0;
  std::uint8_t bucket = 0;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct RunKey {
  std::uint64_t text_hash = 0;
  std::uint64_t text_length = 0;
  std::uint32_t size_key = 0;
  FontId font = 0;
  friend bool operator==(const RunKey&, const RunKey&) = default;
};

struct RunRecord {
  RunKey key;
  std::uint64_t generation = 0;
  std::uint64_t last_use = 0;
  ShapedRun result;
  std::uint32_t text_offset = 0;
  std::uint32_t text_length = 0;
  std::uint32_t next_record = kNoRecord;
};

struct FontSizeKey {
  FontId font = 0;
  std::uint32_t size_key = 0;
  friend bool operator==(const FontSizeKey&, const FontSizeKey&) = default;
};

// One kerning pair at one font and size.
struct KernKey {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t size_key = 0;
  FontId font = 0;
  friend bool operator==(const KernKey&, const KernKey&) = default;
};

struct KernKeyHash {
  [[nodiscard]] std::uint64_t operator()(const KernKey& k) const;
};

// The kerning cache is emptied when it reaches this many pairs.
inline constexpr std::size_t kMaxKerningPairs = 4096;

struct GlyphKeyHash {
  [[nodiscard]] std::uint64_t operator()(const GlyphKey& k) const;
};
struct RunKeyHash {
  [[nodiscard]] std::uint64_t operator()(const RunKey& k) const;
};
struct FontSizeKeyHash {
  [[nodiscard]] std::uint64_t operator()(const FontSizeKey& k) const;
};

struct AsciiGlyphTable {
  std::array<GlyphEntry, kAsciiSlots> slots;
  void clear();
};

struct AsciiTableRecord {
  std::unique_ptr<AsciiGlyphTable> table;
  std::uint64_t last_use = 0;
  std::uint32_t size_key = 0;
  FontId font = 0;
};

struct FontSlot {
  std::shared_ptr<const font_face::FontFace> face;  // null: the bytes did not parse
  std::string name;
  std::uint16_t weight = 0;
  std::uint8_t style = 0;
};

struct BidiScratch {
  std::vector<char32_t> code_points;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> clusters;  // byte offset, byte length
  std::vector<std::uint8_t> levels;
  std::vector<unicode::BidiClass> classes;
  std::vector<unicode::VisualOrderEntry> visual;
};

struct WrapScratch {
  std::vector<float> advances;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> code_points;
  std::vector<std::uint64_t> hyphen_points;
};

// What a measured or wrapped text's result depends on besides its bytes:
// the font, the size's bits and, when wrapping is limited, the limit's bits.
struct TextParams {
  std::uint32_t size_bits = 0;
  std::uint32_t width_bits = 0;
  FontId font = 0;
  std::uint8_t limited = 0;
  friend bool operator==(const TextParams&, const TextParams&) = default;
  [[nodiscard]] std::uint64_t hash() const;
};

struct TextStyle;

// Replaces the run cache's text hash (tests force collisions with it).
using RunHashFn = std::uint64_t (*)(std::string_view text, std::uint64_t seed);

class TextSystem final : public welmo_layout::text_sizer::TextEngine {
 public:
  [[nodiscard]] static TextSystem make();
  TextSystem(TextSystem&&) noexcept = default;
  TextSystem& operator=(TextSystem&&) noexcept = default;
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;
  ~TextSystem() = default;

  // ---- shaping (shaper.cpp) ----
  // One line of text in one font and size, cached by content. The glyphs
  // are read from glyphs() at once: they live until the next generation.
  [[nodiscard]] ShapedRun shape_run(std::string_view text, FontId font, float size);
  // One wrapped line, reordered through its whole paragraph's levels when the
  // line is only part of a paragraph that needs them (not cached).
  [[nodiscard]] ShapedRun shape_line(std::string_view text, const WrappedLine& line, FontId font, float size);
  [[nodiscard]] std::span<const PositionedGlyph> glyphs() const { return glyphs_; }
  [[nodiscard]] std::span<const ClusterEntry> clusters() const { return clusters_; }
  [[nodiscard]] std::span<const RunRecord> run_records() const { return run_records_; }
  [[nodiscard]] std::uint64_t run_generation() const { return run_generation_; }
  void set_run_hash_for_testing(RunHashFn fn) { run_hash_ = fn; }

  // ---- wrapping (wrap.cpp) ----
  // Splits the text into paragraphs at line feeds and, with a positive finite
  // limit and wrap set, into lines no wider than it; read lines() after.
  void wrap_text(std::string_view text, FontId font, float size, bool wrap, float max_width);
  [[nodiscard]] std::span<const WrappedLine> lines() const { return lines_; }

  // ---- measuring and drawing (draw_text.cpp) ----
  [[nodiscard]] welmo_layout::text_sizer::TextMetrics measure_text(std::string_view text, FontId font, float size, bool wrap,
                                                       float max_width);
  // Lays the text out in the style's box and appends a command per visible
  // glyph. alignment: 0 start, 1 centre, 2 end.
  void draw_text(std::string_view text, TextStyle& style, std::uint8_t alignment,
                 std::vector<welmo_math::draw_cmd::DrawCmd>& out);
  // The commands of one shaped line.
  void emit_glyph_run(const ShapedRun& run, const TextStyle& style, std::uint8_t alignment, bool hyphen,
                      float digit_width, const GlyphEntry& ellipsis, bool baseline_given, float baseline,
                      std::vector<welmo_math::draw_cmd::DrawCmd>& out);
  // Raised when a text kept resetting the atlas and was drawn with what the
  // caches held: other texts of the frame may carry stale positions, so the
  // runner draws one more full frame. Reading it lowers it.
  [[nodiscard]] bool take_full_frame_request() { return std::exchange(full_frame_request_, false); }
  [[nodiscard]] bool full_frame_requested() const { return full_frame_request_; }

  // The engine the frame's end is handed.
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, FontId font, float size, bool wrap,
                                    float max_width) override {
    return measure_text(text, font, size, wrap, max_width);
  }
  void layout_aligned(std::string_view text, const welmo_layout::text_sizer::TextRun& run, std::uint8_t align,
                      std::vector<welmo_math::draw_cmd::DrawCmd>& out) override;

  // A face from the bytes under `name`. The same name again replaces the face
  // and keeps the id, forgetting everything cached for it. Bytes that do not
  // parse still get an id, which then behaves like id 0. Fails only when
  // every id is taken.
  [[nodiscard]] std::optional<FontId> add_font(std::string_view name, std::vector<std::uint8_t> bytes,
                                               std::uint32_t face_index, std::uint16_t weight, std::uint8_t style);

  // Drops run-cache entries not used in the last `generations` generations.
  void trim(std::uint64_t generations);
  [[nodiscard]] LineMetrics line_metrics(FontId font, float size);
  // The widest ASCII digit and the ellipsis glyph (a full stop when the font
  // draws no ellipsis), cached per font and size.
  [[nodiscard]] std::pair<float, GlyphEntry> digit_width_and_ellipsis(FontId font, float size);

  // Forgets every cached atlas position after the atlas reset a plane.
  void resync_atlas();
  // Forgets everything cached; the next glyph lookup also resyncs.
  void clear_caches();

  // The glyph of a code point, or of a glyph id of an added font, rendering
  // it on a miss.
  [[nodiscard]] GlyphEntry glyph(FontId font, std::uint32_t code_point, bool by_glyph_id, std::uint16_t glyph_id,
                                 float size, std::uint32_t size_key, std::uint8_t bucket);
  // The same by code point, without stamping or creating ASCII tables.
  [[nodiscard]] GlyphEntry cached_glyph(FontId font, std::uint32_t code_point, float size, std::uint32_t size_key,
                                        std::uint8_t bucket);
  // Index of the ASCII table of (font, size key), created or recycled.
  [[nodiscard]] std::size_t ascii_table(FontId font, std::uint32_t size_key);

  [[nodiscard]] GlyphAtlas& atlas() { return atlas_; }
  [[nodiscard]] const GlyphAtlas& atlas() const { return atlas_; }
  [[nodiscard]] std::span<const AsciiTableRecord> ascii_tables() const { return ascii_tables_; }
  [[nodiscard]] std::span<const FontSlot> fonts() const { return fonts_; }
  [[nodiscard]] std::size_t glyph_cache_size() const { return glyph_cache_.size(); }
  [[nodiscard]] const GlyphEntry* find_cached(const GlyphKey& key) const { return glyph_cache_.find(key); }
  [[nodiscard]] std::size_t run_cache_size() const { return run_cache_.size(); }
  [[nodiscard]] std::size_t measure_memo_size() const { return measure_memo_.size(); }
  [[nodiscard]] std::size_t wrap_memo_size() const { return wrap_memo_.size(); }
  [[nodiscard]] bool has_system_back_end() const { return dwrite_.has_value(); }

  // Code points that no font had, drawn as the built-in font's box, in the
  // order first met (each once): text the program shows should leave this
  // empty.
  [[nodiscard]] std::span<const std::uint32_t> boxed_code_points() const { return boxed_; }
  // Tests watch what the paint pass draws: every run handed to
  // layout_aligned is shown to the observer first (none by default).
  using RunObserver = void (*)(void* data, std::string_view text, const welmo_layout::text_sizer::TextRun& run);
  void set_run_observer_for_testing(RunObserver observer, void* data) {
    run_observer_ = observer;
    run_observer_data_ = data;
  }

  // Set by the runner from the render back end's adapter information.
  void set_subpixel_text(bool on);
  [[nodiscard]] bool subpixel_text() const { return subpixel_text_ != 0; }

 private:
  TextSystem();

  [[nodiscard]] const font_face::FontFace* face_of(FontId font) const;
  [[nodiscard]] AsciiTableRecord* find_table(FontId font, std::uint32_t size_key);
  void touch_entry(const GlyphEntry& e);
  void drain_reports(atlas::PlaneKind plane);
  void forget_runs();
  // Forgets everything cached under a font id whose face changed.
  void forget_font(FontId id);
  void wrap_uncached(std::string_view text, FontId font, float s, bool limited, float max_width);
  // draw_text's per-style lookups (digit width, ellipsis, line metrics) for
  // the last font and size, which a screen of labels mostly shares. Dropped
  // whenever the maps they come from lose entries.
  struct StyleMetrics {
    float digit_width = 0;
    GlyphEntry ellipsis;
    LineMetrics line;
    float line_height = 0;
    std::uint32_t size_bits = 0;
    FontId font = 0;
    bool valid = false;
  };
  [[nodiscard]] const StyleMetrics& style_metrics(FontId font, float s);
  // How far a run's drawable glyphs reach above and below the baseline, so
  // that a line wholly outside the clip is passed over without visiting its
  // glyphs. Held by the run's place in the glyph array, which stays as it is
  // until a generation switch or a full clear.
  struct RunExtent {
    float reach_up = 0;    // max of y offset + top
    float reach_down = 0;  // min of y offset + top - height
    float magnitude = 0;   // max of |y offset| + |top| + height, for the rounding margin
    bool drawable = false;
    bool usable = false;  // false when a value is not finite
  };
  [[nodiscard]] RunExtent run_extent(std::size_t first, std::size_t count);
  [[nodiscard]] welmo_layout::text_sizer::TextMetrics measure_uncached(std::string_view text, FontId font, float s, bool wrap,
                                                           float max_width, bool limited);
  // Forgets the memoised metrics and wrapped lines (of one font, or all).
  void forget_text_memos();
  void forget_text_memos(FontId font);
  void empty_ascii_slot(const GlyphKey& key);
  // Pair kerning in pixels; cached, since wrapping measures every paragraph
  // with it on every call and the face's pair lookups are the cost of a warm
  // wrapped label.
  [[nodiscard]] float kerning(FontId font, std::uint32_t first, std::uint32_t second, float size,
                              std::uint32_t size_key);
  void shape_characters(std::string_view text, FontId font, float s, std::uint32_t sk, float tab_width,
                        float& pen);
  void shape_opentype(std::string_view text, const font_face::FontFace& face, FontId font, float s,
                      std::uint32_t sk, float& pen);
  void shape_reordered(std::string_view text, FontId font, float s, std::uint32_t sk, float tab_width,
                       float& pen);
  void start_generation();
  void compact_runs();
  void store_run(std::string_view text, const RunKey& key, std::uint64_t stamp, const ShapedRun& result);
  void append_glyph(const GlyphEntry& e, float x, float y_offset, std::uint32_t cp, ClusterEntry cluster);
  // Word points of an over-long word within a paragraph being broken.
  void break_paragraph(std::string_view text, std::uint64_t para_start, std::uint64_t para_end, FontId font,
                       float s, std::uint32_t sk, float m, float lh, float ascent);

  // Fields in the order of the record they describe.
  GlyphAtlas atlas_;
  std::vector<AsciiTableRecord> ascii_tables_;
  std::vector<RunRecord> run_records_;
  std::vector<std::uint8_t> text_arena_;
  std::vector<std::uint8_t> previous_text_arena_;
  std::vector<PositionedGlyph> glyphs_;
  std::vector<PositionedGlyph> previous_glyphs_;
  std::vector<ClusterEntry> clusters_;
  std::vector<ClusterEntry> previous_clusters_;
  std::vector<FontSlot> fonts_;
  glyph_outline::GlyphScratch raster_scratch_;
  std::vector<std::uint8_t> bitmap_scratch_;
  std::vector<std::uint64_t> freed_scratch_;
  std::vector<atlas::AtlasMove> moved_scratch_;
  BidiScratch bidi_;
  std::vector<WrappedLine> lines_;
  WrapScratch wrap_;
  std::optional<dwrite::DirectWriteBackend> dwrite_;
  key_map::KeyMap<GlyphKey, GlyphEntry, GlyphKeyHash> glyph_cache_;
  key_map::KeyMap<std::uint64_t, GlyphKey, atlas::U64Hash> mask_keys_;
  key_map::KeyMap<std::uint64_t, GlyphKey, atlas::U64Hash> colour_keys_;
  key_map::KeyMap<RunKey, std::uint32_t, RunKeyHash> run_cache_;
  key_map::KeyMap<FontSizeKey, float, FontSizeKeyHash> digit_widths_;
  key_map::KeyMap<FontSizeKey, GlyphEntry, FontSizeKeyHash> ellipsis_glyphs_;
  key_map::KeyMap<FontSizeKey, LineMetrics, FontSizeKeyHash> line_metrics_;
  std::uint64_t next_mask_key_ = 1;
  std::uint64_t next_colour_key_ = 1;
  std::uint64_t ascii_clock_ = 0;
  std::uint64_t run_clock_ = 0;
  std::uint64_t run_generation_ = 1;
  std::uint32_t atlas_epoch_seen_ = 0;
  std::uint8_t subpixel_text_ = 0;

  // Beyond the record: the name index of the added fonts (replacing by name
  // must not scan up to 65,532 slots) and the planes' use counters.
  std::unordered_map<std::string, std::uint32_t> font_names_;
  std::uint64_t mask_uses_ = 0;
  std::uint64_t colour_uses_ = 0;
  key_map::KeyMap<KernKey, float, KernKeyHash> kerning_ = decltype(kerning_)::with_capacity(256);
  RunHashFn run_hash_ = nullptr;
  std::vector<std::uint32_t> boxed_;
  RunObserver run_observer_ = nullptr;
  void* run_observer_data_ = nullptr;
  bool full_frame_request_ = false;
  // In front of the run cache: a warm label is measured, and a warm wrapped
  // text broken into lines, without shaping or breaking it again.
  text_memo::TextMemo<TextParams, welmo_layout::text_sizer::TextMetrics, std::uint8_t> measure_memo_;
  text_memo::TextMemo<TextParams, std::uint8_t, WrappedLine> wrap_memo_;
  StyleMetrics style_metrics_;
  key_map::KeyMap<std::uint64_t, RunExtent, atlas::U64Hash> run_extents_;
};

}  // namespace welmo_text::text_system
