// The system-font glyph source over the platform text library's interfaces.

#include "welmo-text/dwrite.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "oslayer/bytes.hpp"
#include "oslayer/kernel.hpp"
#include "oslayer/numeric.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-text/colour_glyphs.hpp"
#include "welmo-text/opentype.hpp"

namespace welmo_text::dwrite {

namespace {

using oslayer::com::E_INVALIDARG;
using oslayer::com::E_NOINTERFACE;
using oslayer::com::FAILED;
using oslayer::com::HRESULT;
using oslayer::com::S_OK;
using raster::RasterGlyph;
using raster::RasterKind;

// Turns characters into positioned glyph bitmaps and pair kerning through DirectWrite. Loading
// opens one face per system font kind and copies its metrics and kerning tables; a kind whose face
// is missing is served by slot 0. Rasterizing looks a character up in the slot's face, then in a
// bounded cache of fallback faces, then through the system fallback service, and tries layered
// colour, embedded bitmap and plain coverage in that order. Texture and mask buffers are shared
// between calls and overwritten, so a result is copied out before the next draw. Interfaces must
// be released before the library that implements them is unloaded.
constexpr const char16_t* kUiFamilies[] = {u"Segoe UI Variable Text", u"Segoe UI"};
constexpr const char16_t* kMonoFamilies[] = {u"Cascadia Mono", u"Consolas", u"Courier New"};

// One row per system font kind. The families are tried in order when loading, while base_family,
// weight and style are passed to the fallback service so that a substitute face resembles the
// primary one.
struct KindStyle {
  std::span<const char16_t* const> families;
  dw::DWRITE_FONT_WEIGHT weight;
  dw::DWRITE_FONT_STYLE style;
  const char16_t* base_family;
};

// The row number is the slot used throughout: it indexes faces_, metrics_, kern_ and gpos_, and is
// cast to SystemFontKind for fallback entries. Reordering rows changes which font a caller's
// number selects.
const KindStyle kKinds[kSystemFontKinds] = {
    {kUiFamilies, dw::DWRITE_FONT_WEIGHT_NORMAL, dw::DWRITE_FONT_STYLE_NORMAL, u"Segoe UI"},
    {kMonoFamilies, dw::DWRITE_FONT_WEIGHT_NORMAL, dw::DWRITE_FONT_STYLE_NORMAL, u"Cascadia Mono"},
    {kUiFamilies, dw::DWRITE_FONT_WEIGHT_SEMI_BOLD, dw::DWRITE_FONT_STYLE_NORMAL, u"Segoe UI"},
    {kUiFamilies, dw::DWRITE_FONT_WEIGHT_NORMAL, dw::DWRITE_FONT_STYLE_ITALIC, u"Segoe UI"},
};

constexpr std::uint32_t kKernTag = dw::make_table_tag('k', 'e', 'r', 'n');
constexpr std::uint32_t kGposTag = dw::make_table_tag('G', 'P', 'O', 'S');
constexpr std::uint32_t kColrTag = dw::make_table_tag('C', 'O', 'L', 'R');
constexpr std::uint32_t kCpalTag = dw::make_table_tag('C', 'P', 'A', 'L');
constexpr std::uint32_t kCblcTag = dw::make_table_tag('C', 'B', 'L', 'C');
constexpr std::uint32_t kCbdtTag = dw::make_table_tag('C', 'B', 'D', 'T');

// The largest texture taken from the library: a guard against a bounds
// rectangle that would ask for an absurd allocation.
constexpr std::int64_t kMaxTextureSide = 4096;

// Characters drawn as nothing but their advance: the spaces and the
// invisible characters together.
[[nodiscard]] constexpr bool is_blank(std::uint32_t cp) {
  return raster::is_space_char(cp) || raster::is_invisible_char(cp);
}

// The table layouts read here (offsets in bytes, big-endian):
//   kern v0   0 version u16 (0) | 2 subtable count u16 | 4 subtables:
//             0 version u16 | 2 length u16 | 4 coverage u16 (high byte format,
//             bit 0 horizontal) | 6 pair count u16 | 8 search header (8 bytes)
//             | 14 pairs: left u16, right u16, value i16
//   COLR v0   2 base glyph count u16 | 4 base glyphs offset u32 | 8 layers
//             offset u32 | 12 layer count u16; base glyph: glyph u16, first
//             layer u16, layer count u16; layer: glyph u16, palette index u16
//   CPAL      2 palette entries u16 | 6 colour records u16 | 8 records offset
//             u32 | 12 palette 0's first colour index u16; record: B, G, R, A

// A font table borrowed from a face, given back when this ends.
class FontTable {
 public:
  // A null face is accepted and yields an empty table, which lets load() read kerning for kinds
  // that have no face.
  FontTable(dw::IDWriteFontFace* face, std::uint32_t tag) : face_(face) {
    dw::BOOL exists = 0;
    if (face_ == nullptr) return;
    if (FAILED(face_->TryGetFontTable(tag, &data_, &size_, &context_, &exists)) || !exists) {
      // A context may have been handed out even though the lookup reports failure or absence, so
      // it is returned here and cleared to keep the destructor from releasing it twice.
      if (context_ != nullptr) face_->ReleaseFontTable(context_);
      data_ = nullptr;
      size_ = 0;
      context_ = nullptr;
    }
  }
  ~FontTable() {
    if (context_ != nullptr) face_->ReleaseFontTable(context_);
  }
  // Copying is disabled because two owners would release the same context twice.
  FontTable(const FontTable&) = delete;
  FontTable& operator=(const FontTable&) = delete;

  // The span points into memory owned by the face and ends with this object; data that must live
  // longer has to be copied, as copy_gpos_table does.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return data_ == nullptr ? std::span<const std::uint8_t>{}
                            : std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data_), size_);
  }

 private:
  // Held as a plain pointer without a reference of its own, so the face must outlive this object.
  dw::IDWriteFontFace* face_;
  const void* data_ = nullptr;
  std::uint32_t size_ = 0;
  void* context_ = nullptr;
};

// Reads that fall outside the table give 0.
[[nodiscard]] std::uint16_t u16_at(std::span<const std::uint8_t> t, std::uint64_t at) {
  // Offsets are 64-bit, so sums of 32-bit values read from the font cannot wrap before this bounds
  // check.
  return at + 2 <= t.size() ? oslayer::bytes::load_be16(t.data() + at) : 0;
}
[[nodiscard]] std::uint32_t u32_at(std::span<const std::uint8_t> t, std::uint64_t at) {
  return at + 4 <= t.size() ? oslayer::bytes::load_be32(t.data() + at) : 0;
}

[[nodiscard]] std::uint8_t blend(std::uint8_t old, float colour, float a) {
  const float v = (static_cast<float>(old) / 255.0f * (1 - a) + colour * a) * 255.0f;
  return static_cast<std::uint8_t>(std::clamp(oslayer::numeric::sat_round<std::int32_t>(v), 0, 255));
}

[[nodiscard]] bool rect_empty(const dw::RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

std::uint64_t FallbackKeyHash::operator()(const FallbackKey& k) const {
  return welmo_arena::hash::MapHash{}.word(k.kind).u32(k.block).finish();
}

// ---- helpers ------------------------------------------------------------------

std::optional<SystemFace> find_system_face(dw::IDWriteFontCollection& collection,
                                           std::span<const char16_t* const> families, dw::DWRITE_FONT_WEIGHT weight,
                                           dw::DWRITE_FONT_STYLE style) {
  // If none of the names is installed, index stays 0 and the collection's first family is used, so
  // a missing preferred font does not by itself make the lookup fail.
  std::uint32_t index = 0;
  for (const char16_t* name : families) {
    std::uint32_t found = 0;
    dw::BOOL exists = 0;
    // A failed call ends the search at once, unlike a name that is simply not installed, which
    // moves on to the next candidate.
    if (FAILED(collection.FindFamilyName(name, &found, &exists))) return std::nullopt;
    if (exists) {
      index = found;
      break;
    }
  }
  ComPtr<dw::IDWriteFontFamily> family;
  if (FAILED(collection.GetFontFamily(index, family.put())) || !family) return std::nullopt;
  ComPtr<dw::IDWriteFont> font;
  if (FAILED(family->GetFirstMatchingFont(weight, dw::DWRITE_FONT_STRETCH_NORMAL, style, font.put())) || !font)
    return std::nullopt;
  family.reset();
  SystemFace out;
  if (FAILED(font->CreateFontFace(out.face.put())) || !out.face) return std::nullopt;
  font.reset();
  out.face->GetMetrics(&out.metrics);
  return out;
}

// Collects the pairs of the first horizontal format 0 subtable, sorted by key so that kerning()
// can search them by halving. A null face, an absent table or another table version gives an empty
// list.
std::vector<KernPair> read_kern_pairs(dw::IDWriteFontFace* face) {
  std::vector<KernPair> pairs;
  const FontTable table(face, kKernTag);
  const std::span<const std::uint8_t> t = table.bytes();
  // 18 bytes is the 4-byte table header plus the 14-byte header of one pair subtable.
  if (t.size() < 18 || u16_at(t, 0) != 0) return pairs;
  const std::uint16_t subtables = u16_at(t, 2);
  std::uint64_t at = 4;
  for (std::uint32_t seen = 0; seen < subtables && at + 6 <= t.size(); ++seen) {
    const std::uint16_t length = u16_at(t, at + 2);
    const std::uint16_t coverage = u16_at(t, at + 4);
    // A length shorter than the subtable's own 6-byte header cannot lead to a next subtable, so
    // the walk stops.
    if (length < 6) break;
    // The subtable must have room for its 14-byte header, be format 0, be horizontal and lie
    // wholly inside the table; otherwise it is stepped over by its length.
    if (length > 13 && (coverage >> 8) == 0 && (coverage & 1) != 0 && at + length <= t.size()) {
      const std::uint16_t count = u16_at(t, at + 6);
      const std::uint64_t end = at + length;
      pairs.reserve(count);
      // Both the declared count and the subtable's end limit the loop. A count of 100 in a
      // subtable of length 74 yields (74 - 14) / 6 = 10 pairs.
      for (std::uint64_t p = at + 14; pairs.size() < count && p + 6 <= end; p += 6) {
        // The left glyph takes the high half and the right glyph the low half, the same packing
        // kerning() uses: glyphs 5 and 9 give 5 * 65536 + 9 = 327689.
        const std::uint32_t key = (std::uint32_t{u16_at(t, p)} << 16) | u16_at(t, p + 2);
        pairs.push_back({key, static_cast<std::int16_t>(u16_at(t, p + 4))});
      }
      break;
    }
    at += length;
  }
  // The search needs ascending keys. A stable sort keeps duplicates in file order, so the first
  // one listed is the one kerning() finds.
  std::stable_sort(pairs.begin(), pairs.end(), [](const KernPair& a, const KernPair& b) { return a.key < b.key; });
  return pairs;
}

// Copies the bytes because the borrowed table is handed back on return. An absent table gives an
// empty vector, which kerning() takes as having no GPOS data.
std::vector<std::uint8_t> copy_gpos_table(dw::IDWriteFontFace* face) {
  const FontTable table(face, kGposTag);
  const auto bytes = table.bytes();
  return {bytes.begin(), bytes.end()};
}

// Looks the function up at run time and falls back to en-US when the module, the function or the
// call is unavailable. The module handle is not freed, since GetModuleHandleW does not add a
// reference.
std::u16string user_locale_name() {
  std::u16string name = u"en-US";
  oslayer::modules::HMODULE kernel = oslayer::modules::GetModuleHandleW(u"kernel32.dll");
  if (kernel == nullptr) return name;
  using Fn = int(char16_t*, int);
  auto* get = reinterpret_cast<Fn*>(oslayer::modules::GetProcAddress(kernel, "GetUserDefaultLocaleName"));
  if (get == nullptr) return name;
  std::array<char16_t, 85> buffer{};
  const int written = get(buffer.data(), static_cast<int>(buffer.size()));
  // The count includes the terminating null: "en-GB" reports 6 and 5 characters are kept. A count
  // of 0 (failure) or 1 (empty name) leaves the default in place.
  if (written >= 2 && written <= 85) name.assign(buffer.data(), static_cast<std::size_t>(written - 1));
  return name;
}

// Maps averaged coverage to the mask value rasterize() stores, by a power curve followed by a
// contrast stretch around the midpoint. With gamma 1.45 and contrast 1.0, as load() passes, the
// contrast step changes nothing and coverage 64 becomes 98.
std::array<std::uint8_t, 256> build_gamma_table(float gamma, float contrast) {
  gamma = gamma >= 0.8f ? gamma : 0.8f;  // NaN too
  // The comparison is written so that NaN fails it and lands on 0.5; std::min then caps the upper
  // end at 2.
  contrast = contrast >= 0.5f ? std::min(contrast, 2.0f) : 0.5f;
  const double exponent = gamma > 3.0f ? 1.0 / 3.0 : 1.0 / static_cast<double>(gamma);
  std::array<std::uint8_t, 256> table{};
  // The two ends are left out of the curve so that no coverage stays 0 and full coverage stays
  // 255. A contrast of 0.5 would otherwise turn them into 0.25 and 0.75 of the range.
  for (int i = 1; i < 255; ++i) {
    const double v = (std::pow(i / 255.0, exponent) - 0.5) * static_cast<double>(contrast) + 0.5;
    table[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(std::clamp(std::round(std::clamp(v, 0.0, 1.0) * 255.0), 0.0, 255.0));
  }
  table[255] = 255;
  return table;
}

// ---- CharTextSource -------------------------------------------------------------

CharTextSource::CharTextSource(std::uint32_t code_point, std::u16string_view locale) : locale_(locale) {
  // Surrogates and values above 0x10FFFF are not characters and cannot be encoded in UTF-16, so
  // U+FFFD stands in for them.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = 0xFFFD;
  if (code_point >= 0x10000) {
    // Splits a supplementary character into a surrogate pair. For U+1F600, v is 0xF600, giving
    // 0xD83D and 0xDE00.
    const std::uint32_t v = code_point - 0x10000;
    units_ = {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
    length_ = 2;
  } else {
    units_[0] = static_cast<char16_t>(code_point);
    length_ = 1;
  }
}

HRESULT CharTextSource::QueryInterface(oslayer::com::REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (iid == oslayer::com::IUnknown::kIid || iid == dw::IDWriteTextAnalysisSource::kIid) {
    *out = static_cast<dw::IDWriteTextAnalysisSource*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Returns the run from position to the end of the single character. At or past the end it still
// succeeds, with a null pointer and length 0, which tells the caller that no text is left.
HRESULT CharTextSource::GetTextAtPosition(std::uint32_t position, const char16_t** text, std::uint32_t* length) {
  if (text == nullptr || length == nullptr) return E_INVALIDARG;
  *text = position < length_ ? units_.data() + position : nullptr;
  *length = position < length_ ? length_ - position : 0;
  return S_OK;
}

HRESULT CharTextSource::GetTextBeforePosition(std::uint32_t position, const char16_t** text,
                                              std::uint32_t* length) {
  if (text == nullptr || length == nullptr) return E_INVALIDARG;
  // The preceding text starts at the first unit, so its length equals position. Position 0 has
  // nothing before it, and a position beyond the text is answered as empty too.
  const bool some = position > 0 && position <= length_;
  *text = some ? units_.data() : nullptr;
  *length = some ? position : 0;
  return S_OK;
}

// One locale covers the whole text, so the length is what remains from position. The returned
// pointer refers to locale_ and is valid as long as this object.
HRESULT CharTextSource::GetLocaleName(std::uint32_t position, std::uint32_t* length, const char16_t** locale_name) {
  if (length == nullptr || locale_name == nullptr) return E_INVALIDARG;
  *length = position < length_ ? length_ - position : 0;
  *locale_name = locale_.c_str();
  return S_OK;
}

// Reports that no number substitution applies to the rest of the text.
HRESULT CharTextSource::GetNumberSubstitution(std::uint32_t position, std::uint32_t* length,
                                              dw::IDWriteNumberSubstitution** substitution) {
  if (length == nullptr || substitution == nullptr) return E_INVALIDARG;
  *length = position < length_ ? length_ - position : 0;
  *substitution = nullptr;
  return S_OK;
}

// ---- the back end -----------------------------------------------------------------

DirectWriteBackend::DirectWriteBackend() : fallback_map_(decltype(fallback_map_)::with_capacity(64)) {}

// Library ownership is taken by swapping in null, so the moved-from object's destructor does not
// unload a library that is still in use here.
DirectWriteBackend::DirectWriteBackend(DirectWriteBackend&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      factory_(std::move(other.factory_)),
      collection_(std::move(other.collection_)),
      fallback_(std::move(other.fallback_)),
      faces_(std::move(other.faces_)),
      metrics_(other.metrics_),
      kern_(std::move(other.kern_)),
      gpos_(std::move(other.gpos_)),
      fallback_faces_(std::move(other.fallback_faces_)),
      fallback_map_(std::move(other.fallback_map_)),
      uses_(other.uses_),
      locale_(std::move(other.locale_)),
      gamma_(other.gamma_),
      texture_(std::move(other.texture_)),
      mask_(std::move(other.mask_)) {}

DirectWriteBackend& DirectWriteBackend::operator=(DirectWriteBackend&& other) noexcept {
  if (this == &other) return *this;
  // The interfaces and library held so far are dropped first and in their required order;
  // assigning over library_ directly would lose the old handle.
  release_all();
  library_ = std::exchange(other.library_, nullptr);
  factory_ = std::move(other.factory_);
  collection_ = std::move(other.collection_);
  fallback_ = std::move(other.fallback_);
  faces_ = std::move(other.faces_);
  metrics_ = other.metrics_;
  kern_ = std::move(other.kern_);
  gpos_ = std::move(other.gpos_);
  fallback_faces_ = std::move(other.fallback_faces_);
  fallback_map_ = std::move(other.fallback_map_);
  uses_ = other.uses_;
  locale_ = std::move(other.locale_);
  gamma_ = other.gamma_;
  texture_ = std::move(other.texture_);
  mask_ = std::move(other.mask_);
  return *this;
}

DirectWriteBackend::~DirectWriteBackend() { release_all(); }

// Drops the faces, then the fallback service, collection and factory, and unloads the library
// last, because releasing an interface runs code that lives in that library. Calling it again does
// nothing, as every handle is null by then.
void DirectWriteBackend::release_all() {
  fallback_faces_.clear();
  fallback_map_.clear();
  for (auto& face : faces_) face.reset();
  fallback_.reset();
  collection_.reset();
  factory_.reset();
  if (library_ != nullptr) static_cast<void>(oslayer::modules::FreeLibrary(std::exchange(library_, nullptr)));
}

// Builds the back end in a local object, so an early return releases whatever was acquired up to
// that point through the destructor. Failure to get the library, factory, collection or the slot 0
// face gives nullopt; the other steps have substitutes.
std::optional<DirectWriteBackend> DirectWriteBackend::load() {
  register_font_reader();
  DirectWriteBackend b;
  b.library_ = oslayer::modules::LoadLibraryW(u"dwrite.dll");
  if (b.library_ == nullptr) return std::nullopt;
  auto* create =
      reinterpret_cast<dw::DWriteCreateFactoryFn*>(oslayer::modules::GetProcAddress(b.library_, "DWriteCreateFactory"));
  if (create == nullptr) return std::nullopt;
  oslayer::com::IUnknown* unknown = nullptr;
  const HRESULT made = create(dw::DWRITE_FACTORY_TYPE_SHARED, dw::IDWriteFactory::kIid, &unknown);
  // Ownership is taken before the result is checked, so a returned pointer is released on the
  // failure path as well.
  b.factory_ = ComPtr<dw::IDWriteFactory>::attach(static_cast<dw::IDWriteFactory*>(unknown));
  if (FAILED(made) || !b.factory_) return std::nullopt;
  if (FAILED(b.factory_->GetSystemFontCollection(b.collection_.put(), 0)) || !b.collection_) return std::nullopt;

  for (std::size_t k = 0; k < kSystemFontKinds; ++k) {
    auto found = find_system_face(*b.collection_.get(), kKinds[k].families, kKinds[k].weight, kKinds[k].style);
    if (!found) {
      // Slot 0 is the one every other kind falls back to, so it must exist. Another missing kind
      // keeps a null face and borrows slot 0's metrics.
      if (k == 0) return std::nullopt;
      b.metrics_[k] = b.metrics_[0];
      continue;
    }
    b.faces_[k] = std::move(found->face);
    b.metrics_[k] = found->metrics;
  }
  // Font fallback needs the newer factory interface. Without it fallback_ stays null, and
  // characters missing from the system faces are reported as having no glyph.
  if (auto factory2 = b.factory_.as<dw::IDWriteFactory2>()) {
    if (FAILED(factory2->GetSystemFontFallback(b.fallback_.put()))) b.fallback_.reset();
  }
  for (std::size_t k = 0; k < kSystemFontKinds; ++k) {
    b.kern_[k] = read_kern_pairs(b.faces_[k].get());
    b.gpos_[k] = copy_gpos_table(b.faces_[k].get());
  }
  b.fallback_faces_.reserve(kMaxFallbackFaces);
  b.locale_ = user_locale_name();
  b.gamma_ = build_gamma_table(1.45f, 1.0f);
  b.texture_.reserve(4096);
  b.mask_.reserve(2048);
  return std::optional<DirectWriteBackend>(std::move(b));
}

// Maps a caller's font number to a slot whose face exists. Number 7, or 2 when that kind did not
// load, gives 0.
std::size_t DirectWriteBackend::slot_for(std::uint16_t font) const {
  return font >= 1 && font <= 3 && faces_[font] ? font : 0;
}

// Finds a face containing the character in three steps: the face remembered for its block, then
// the cached faces of the same kind, then the system fallback service. Returns an index into
// fallback_faces_ and sets glyph on success; on failure glyph is left alone. The index holds until
// the next call, which may evict or move entries.
std::optional<std::size_t> DirectWriteBackend::find_fallback(std::size_t slot, std::uint32_t code_point,
                                                             std::uint16_t& glyph) {
  // Acts as a clock for eviction: the face used last carries the highest stamp.
  ++uses_;
  const auto kind = static_cast<SystemFontKind>(slot);
  // Blocks of 128 code points share one remembered face, because neighbouring characters tend to
  // come from the same font. U+4E00 (19968) falls in block 156, which covers 19968 to 20095.
  const FallbackKey key{slot, code_point / 128};
  const auto maps = [&](const FallbackFace& f) -> std::uint16_t {
    std::uint16_t g = 0;
    return FAILED(f.face->GetGlyphIndices(&code_point, 1, &g)) ? 0 : g;
  };
  const auto use = [&](std::size_t i, std::uint16_t g) {
    fallback_faces_[i].stamp = uses_;
    glyph = g;
    return std::optional<std::size_t>(i);
  };
  if (const std::uint32_t* at = fallback_map_.find(key); at != nullptr && *at < fallback_faces_.size()) {
    const FallbackFace& f = fallback_faces_[*at];
    if (f.kind == kind) {
      // The remembered face was chosen for another character of the block and may lack this one,
      // so the glyph is looked up again before it is used.
      if (const std::uint16_t g = maps(f); g != 0) return use(*at, g);
    }
  }
  for (std::size_t i = 0; i < fallback_faces_.size(); ++i) {
    if (fallback_faces_[i].kind != kind) continue;
    if (const std::uint16_t g = maps(fallback_faces_[i]); g != 0) {
      // Points the block at the face that worked last, which spares the scan for its next
      // character.
      fallback_map_.insert_or_assign(key, static_cast<std::uint32_t>(i));
      return use(i, g);
    }
  }
  if (!fallback_) return std::nullopt;

  CharTextSource source(code_point, locale_);
  std::uint32_t mapped_length = 0;
  dw::IDWriteFont* mapped_font = nullptr;
  float scale = 1.0f;
  const KindStyle& style = kKinds[slot];
  const HRESULT r = fallback_->MapCharacters(&source, 0, source.length(), collection_.get(), style.base_family,
                                             style.weight, style.style, dw::DWRITE_FONT_STRETCH_NORMAL,
                                             &mapped_length, &mapped_font, &scale);
  auto font = ComPtr<dw::IDWriteFont>::attach(mapped_font);
  if (FAILED(r) || !font) return std::nullopt;
  ComPtr<dw::IDWriteFontFace> face;
  if (FAILED(font->CreateFontFace(face.put())) || !face) return std::nullopt;
  font.reset();
  dw::DWRITE_FONT_METRICS metrics;
  face->GetMetrics(&metrics);
  std::uint16_t g = 0;
  // The suggested face is tested before it is cached; glyph 0 means it does not have the character
  // either.
  if (FAILED(face->GetGlyphIndices(&code_point, 1, &g)) || g == 0) return std::nullopt;

  // When the cache is full, the face with the lowest stamp makes room. The last entry moves into
  // its place, so removal does not shift the others.
  if (fallback_faces_.size() >= kMaxFallbackFaces) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < fallback_faces_.size(); ++i)
      if (fallback_faces_[i].stamp < fallback_faces_[oldest].stamp) oldest = i;
    const std::size_t last = fallback_faces_.size() - 1;
    if (oldest != last) fallback_faces_[oldest] = std::move(fallback_faces_[last]);
    fallback_faces_.pop_back();
    // Both indices are now stale: oldest holds a different face, and last is about to be given to
    // the new one. Entries pointing at them are dropped and get rebuilt on later lookups.
    fallback_map_.erase_if([&](const FallbackKey&, std::uint32_t v) { return v == oldest || v == last; });
  }
  FallbackFace entry;
  entry.face = std::move(face);
  entry.kind = kind;
  // The value is later used as a divisor, so zero becomes 1.
  entry.units_per_em = metrics.designUnitsPerEm == 0 ? 1 : metrics.designUnitsPerEm;
  // A scale that is NaN, infinite or at most 0.1 is replaced by 1, because the requested size is
  // multiplied by it.
  entry.scale = std::isfinite(scale) && scale > 0.1f ? scale : 1.0f;
  fallback_faces_.push_back(std::move(entry));
  const std::size_t i = fallback_faces_.size() - 1;
  fallback_map_.insert_or_assign(key, static_cast<std::uint32_t>(i));
  return use(i, g);
}

// Draws one glyph into texture_ with three coverage bytes per pixel, in rows from the top of
// bounds. True with empty bounds means there is nothing to draw, and texture_ then still holds
// earlier data, so callers must test the bounds before reading it. False means the drawing failed
// or was too large.
bool DirectWriteBackend::subpixel_texture(dw::IDWriteFontFace* face, std::uint16_t glyph, float size, float origin_x,
                                          dw::DWRITE_RENDERING_MODE mode, dw::RECT& bounds) {
  bounds = {};
  // The run has a single glyph placed by origin_x, so no advance to a following glyph is needed.
  const float advance = 0;
  const dw::DWRITE_GLYPH_OFFSET offset{};
  dw::DWRITE_GLYPH_RUN run;
  run.fontFace = face;
  run.fontEmSize = size;
  run.glyphCount = 1;
  run.glyphIndices = &glyph;
  run.glyphAdvances = &advance;
  run.glyphOffsets = &offset;
  ComPtr<dw::IDWriteGlyphRunAnalysis> analysis;
  if (FAILED(factory_->CreateGlyphRunAnalysis(&run, 1.0f, nullptr, mode, dw::DWRITE_MEASURING_MODE_NATURAL, origin_x,
                                              0.0f, analysis.put())) ||
      !analysis)
    return false;
  if (FAILED(analysis->GetAlphaTextureBounds(dw::DWRITE_TEXTURE_CLEARTYPE_3x1, &bounds)) || rect_empty(bounds)) {
    bounds = {};
    return true;
  }
  const std::int64_t w = std::int64_t{bounds.right} - bounds.left;
  // The sides are computed in 64 bits, since the difference of two 32-bit edges can overflow.
  const std::int64_t h = std::int64_t{bounds.bottom} - bounds.top;
  if (w > kMaxTextureSide || h > kMaxTextureSide) return false;
  texture_.resize(static_cast<std::size_t>(w * h * 3));
  return !FAILED(analysis->CreateAlphaTexture(dw::DWRITE_TEXTURE_CLEARTYPE_3x1, &bounds, texture_.data(),
                                              static_cast<std::uint32_t>(texture_.size())));
}

// Composes a glyph from the COLR version 0 layers, coloured by palette 0 of CPAL, into one RGBA
// bitmap. It returns false when the glyph has no usable layers, leaving out untouched, and
// rasterize() goes on to embedded bitmaps. texture_ is overwritten for each layer, which is why
// coverage is copied into stored.
bool DirectWriteBackend::colour_glyph(dw::IDWriteFontFace* face, std::uint16_t glyph, float size, float origin_x,
                                      float units_per_em, RasterGlyph& out) {
  const FontTable colr_table(face, kColrTag);
  const auto colr = colr_table.bytes();
  // The fixed header runs through the two-byte field at offset 12, so at least 14 bytes are
  // needed; the same holds for CPAL below.
  if (colr.size() <= 13) return false;
  const FontTable cpal_table(face, kCpalTag);
  const auto cpal = cpal_table.bytes();
  if (cpal.size() <= 13) return false;

  const std::uint64_t base_count = u16_at(colr, 2);
  const std::uint64_t base_offset = u32_at(colr, 4);
  const std::uint64_t layer_offset = u32_at(colr, 8);
  const std::uint64_t layer_count = u16_at(colr, 12);
  // The arrays are checked as a whole here, which lets the search and the layer loop index them
  // without further tests.
  if (base_count == 0 || base_offset + base_count * 6 > colr.size() || layer_offset + layer_count * 4 > colr.size())
    return false;
  std::uint64_t lo = 0, hi = base_count;
  // The search relies on base glyph records being sorted by glyph number; it ends at the first
  // record not below the wanted one, which must then match exactly.
  while (lo < hi) {
    const std::uint64_t mid = (lo + hi) / 2;
    if (u16_at(colr, base_offset + mid * 6) < glyph) lo = mid + 1; else hi = mid;
  }
  if (lo >= base_count || u16_at(colr, base_offset + lo * 6) != glyph) return false;
  const std::uint64_t first_layer = u16_at(colr, base_offset + lo * 6 + 2);
  const std::uint64_t layers = u16_at(colr, base_offset + lo * 6 + 4);
  if (layers == 0 || first_layer + layers > layer_count) return false;

  const std::uint32_t palette_entries = u16_at(cpal, 2);
  const std::uint64_t colour_records = u16_at(cpal, 6);
  const std::uint64_t records_offset = u32_at(cpal, 8);
  const std::uint32_t first_colour = u16_at(cpal, 12);
  if (records_offset + colour_records * 4 > cpal.size()) return false;

  dw::DWRITE_GLYPH_METRICS gm;
  // The advance comes from the base glyph, not from its layers.
  if (FAILED(face->GetDesignGlyphMetrics(&glyph, 1, &gm, 0))) return false;

  struct Layer {
    dw::RECT rect;
    std::vector<std::uint8_t> coverage;
    std::array<std::uint8_t, 4> rgba;
  };
  std::vector<Layer> stored;
  dw::RECT united{};
  for (std::uint64_t l = 0; l < layers; ++l) {
    const std::uint64_t at = layer_offset + (first_layer + l) * 4;
    const std::uint16_t layer_glyph = u16_at(colr, at);
    const std::uint16_t palette_index = u16_at(colr, at + 2);
    // Opaque white is kept for index 0xFFFF, for an empty palette and for a record beyond the
    // colour array.
    std::array<std::uint8_t, 4> rgba{255, 255, 255, 255};
    if (palette_index != 0xFFFF && palette_entries > 0) {
      // An index past the palette uses its last entry: with 16 entries, index 20 becomes 15 before
      // palette 0's first colour index is added.
      const std::uint64_t record = std::min<std::uint32_t>(palette_index, palette_entries - 1) + first_colour;
      if (record < colour_records) {
        const std::uint8_t* c = cpal.data() + records_offset + record * 4;
        // Records are stored as blue, green, red, alpha and are reordered to RGBA.
        rgba = {c[2], c[1], c[0], c[3]};
      }
    }
    dw::RECT rect;
    // A layer that fails to draw or has no ink is skipped, and the rest still form the glyph.
    if (!subpixel_texture(face, layer_glyph, size, origin_x, dw::DWRITE_RENDERING_MODE_NATURAL, rect) ||
        rect_empty(rect))
      continue;
    Layer layer{rect, {}, rgba};
    layer.coverage.resize(texture_.size() / 3);
    for (std::size_t p = 0; p < layer.coverage.size(); ++p) {
      const unsigned sum = texture_[p * 3] + texture_[p * 3 + 1] + texture_[p * 3 + 2];
      // Averages the three sub-pixels to the nearest whole number: a sum of 4 gives 1, and 5 gives
      // 2.
      layer.coverage[p] = static_cast<std::uint8_t>((sum + 1) / 3);
    }
    if (stored.empty()) {
      united = rect;
    } else {
      // Layers have different boxes, so the bitmap spans their union; the layers are therefore all
      // drawn before its size is known.
      united = {std::min(united.left, rect.left), std::min(united.top, rect.top), std::max(united.right, rect.right),
                std::max(united.bottom, rect.bottom)};
    }
    stored.push_back(std::move(layer));
  }
  if (stored.empty() || rect_empty(united)) return false;
  const std::int64_t width = std::int64_t{united.right} - united.left;
  const std::int64_t height = std::int64_t{united.bottom} - united.top;
  // Each layer is within the limit on its own, but layers lying far apart can have a union that is
  // not.
  if (width > kMaxTextureSide || height > kMaxTextureSide) return false;

  out = RasterGlyph{};
  out.bitmap.assign(static_cast<std::size_t>(width * height * 4), 0);
  // Layers are painted in file order, later ones over earlier ones.
  for (const Layer& layer : stored) {
    const std::int64_t lw = std::int64_t{layer.rect.right} - layer.rect.left;
    const std::int64_t lh = std::int64_t{layer.rect.bottom} - layer.rect.top;
    const float alpha = static_cast<float>(layer.rgba[3]) / 255.0f;
    const float colour[3] = {layer.rgba[0] / 255.0f, layer.rgba[1] / 255.0f, layer.rgba[2] / 255.0f};
    for (std::int64_t y = 0; y < lh; ++y) {
      for (std::int64_t x = 0; x < lw; ++x) {
        const float a = static_cast<float>(layer.coverage[static_cast<std::size_t>(y * lw + x)]) / 255.0f * alpha;
        if (!(a > 0)) continue;
        // Shifts from the layer's own box to the united one. Since the union contains each layer,
        // the result stays inside the bitmap.
        const std::int64_t cx = layer.rect.left - united.left + x;
        const std::int64_t cy = layer.rect.top - united.top + y;
        std::uint8_t* p = out.bitmap.data() + static_cast<std::size_t>((cy * width + cx) * 4);
        for (int c = 0; c < 3; ++c) p[c] = blend(p[c], colour[c], a);
        p[3] = blend(p[3], 1.0f, a);
      }
    }
  }
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.left = static_cast<float>(united.left);
  // Bounds grow downwards while top counts upwards from the baseline, so a bounds top of -12
  // becomes 12.
  out.top = -static_cast<float>(united.top);
  // Converts design units to pixels: 1024 units at 2048 per em and size 16 give 8.
  out.advance = static_cast<float>(gm.advanceWidth) / units_per_em * size;
  out.kind = RasterKind::Colour;
  return true;
}

// Takes a ready-made colour bitmap from the CBLC and CBDT tables. Its dimensions and bearings are
// used as returned, while the advance is scaled from the face's design metrics. On false, out is
// unchanged.
bool DirectWriteBackend::bitmap_glyph(dw::IDWriteFontFace* face, std::uint16_t glyph, float size, float units_per_em,
                                      RasterGlyph& out) {
  const FontTable cblc(face, kCblcTag);
  if (cblc.bytes().empty()) return false;
  const FontTable cbdt(face, kCbdtTag);
  auto bitmap = colour_glyphs::colour_bitmap_of_tables(cblc.bytes(), cbdt.bytes(), glyph, size);
  if (!bitmap) return false;
  dw::DWRITE_GLYPH_METRICS gm;
  if (FAILED(face->GetDesignGlyphMetrics(&glyph, 1, &gm, 0))) return false;
  out = RasterGlyph{};
  out.bitmap = std::move(bitmap->pixels);
  out.width = bitmap->width;
  out.height = bitmap->height;
  out.left = bitmap->bearing_x;
  out.top = bitmap->bearing_y;
  out.advance = static_cast<float>(gm.advanceWidth) / units_per_em * size;
  out.kind = RasterKind::Colour;
  return true;
}

// Returns NoGlyph when no face has the character or drawing fails, and an empty glyph with an
// advance when it exists but has no ink. The object must come from a successful load(), since the
// slot's face is used without a null test.
RasterGlyph DirectWriteBackend::rasterize(std::uint16_t font, std::uint32_t code_point, float size,
                                          std::uint8_t subpixel_phase, bool three_channel) {
  RasterGlyph none;
  none.kind = RasterKind::NoGlyph;
  const std::size_t slot = slot_for(font);
  dw::IDWriteFontFace* face = faces_[slot].get();
  float units = std::max<float>(metrics_[slot].designUnitsPerEm, 1.0f);
  std::uint16_t glyph = 0;
  if (FAILED(face->GetGlyphIndices(&code_point, 1, &glyph))) glyph = 0;
  if (glyph == 0) {
    const auto found = find_fallback(slot, code_point, glyph);
    if (!found) return none;
    const FallbackFace& f = fallback_faces_[*found];
    face = f.face.get();
    // The fallback scale changes the em size itself, so outline and advance stay in proportion;
    // the units per em must come from the fallback face too.
    size *= f.scale;
    units = f.units_per_em;
  }
  // Phases are quarter pixels: 2 shifts by 0.5, and anything above 3 is held at 0.75.
  const float origin_x = static_cast<float>(std::min<std::uint8_t>(subpixel_phase, 3)) * 0.25f;

  RasterGlyph out;
  // Colour forms come first, because a colour font may also supply a plain outline for the same
  // glyph.
  if (colour_glyph(face, glyph, size, origin_x, units, out) || bitmap_glyph(face, glyph, size, units, out)) return out;

  dw::DWRITE_GLYPH_METRICS gm;
  if (FAILED(face->GetDesignGlyphMetrics(&glyph, 1, &gm, 0))) return none;
  const float advance = static_cast<float>(gm.advanceWidth) / units * size;
  // Spaces and invisible characters keep their advance without being drawn.
  if (is_blank(code_point)) return RasterGlyph::empty(advance);
  dw::RECT bounds;
  if (!subpixel_texture(face, glyph, size, origin_x, dw::DWRITE_RENDERING_MODE_NATURAL_SYMMETRIC, bounds)) return none;
  if (rect_empty(bounds)) return RasterGlyph::empty(advance);
  out = RasterGlyph{};
  out.width = static_cast<std::uint32_t>(std::int64_t{bounds.right} - bounds.left);
  out.height = static_cast<std::uint32_t>(std::int64_t{bounds.bottom} - bounds.top);
  out.left = static_cast<float>(bounds.left);
  out.top = -static_cast<float>(bounds.top);
  out.advance = advance;
  // Three-channel output is the raw coverage per sub-pixel; the gamma table is applied to the
  // single-channel mask alone.
  if (three_channel) {
    out.kind = RasterKind::Subpixel;
    out.bitmap.assign(texture_.begin(), texture_.end());
    return out;
  }
  const std::size_t pixels = texture_.size() / 3;
  mask_.resize(pixels);
  for (std::size_t p = 0; p < pixels; ++p) {
    const unsigned sum = texture_[p * 3] + texture_[p * 3 + 1] + texture_[p * 3 + 2];
    // The rounded average lies between 0 and 255, so it is a valid index into the 256-entry table.
    mask_[p] = gamma_[(sum + 1) / 3];
  }
  out.kind = RasterKind::Coverage;
  out.bitmap.assign(mask_.begin(), mask_.end());
  return out;
}

// Returns the adjustment in pixels between two characters, taking the kern table first and GPOS
// second. Both are looked up in the slot's own face, so a pair with a character that needs a
// fallback face gets 0.
float DirectWriteBackend::kerning(std::uint16_t font, std::uint32_t first, std::uint32_t second, float size) {
  const std::size_t slot = slot_for(font);
  if (kern_[slot].empty() && gpos_[slot].empty()) return 0;
  const std::uint32_t code_points[2] = {first, second};
  std::uint16_t glyphs[2] = {0, 0};
  if (FAILED(faces_[slot]->GetGlyphIndices(code_points, 2, glyphs)) || glyphs[0] == 0 || glyphs[1] == 0) return 0;
  // Turns design units into pixels: a value of -80 at 2048 units per em and size 16 gives -0.625.
  const float scale = size / std::max<float>(metrics_[slot].designUnitsPerEm, 1.0f);
  const std::uint32_t key = (std::uint32_t{glyphs[0]} << 16) | glyphs[1];
  const auto& pairs = kern_[slot];
  const auto hit = std::lower_bound(pairs.begin(), pairs.end(), key,
                                    [](const KernPair& p, std::uint32_t k) { return p.key < k; });
  // A listed pair settles the matter even when its value is 0; GPOS is consulted when the pair is
  // absent.
  if (hit != pairs.end() && hit->key == key) return static_cast<float>(hit->value) * scale;
  if (!gpos_[slot].empty()) {
    if (const std::int16_t v = opentype::gpos_pair_kerning(gpos_[slot], glyphs[0], glyphs[1]); v != 0)
      return static_cast<float>(v) * scale;
  }
  return 0;
}

}  // namespace welmo_text::dwrite
