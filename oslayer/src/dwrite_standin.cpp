// The system text library stand-in: fontconfig's fonts as the system font
// collection, fontconfig's sorted matches as the system font fallback, and
// the registered FontReader for everything read from a font file.

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "oslayer/dwrite.hpp"
#include "oslayer/env.hpp"
#include "oslayer/mmap.hpp"
#include "oslayer/utf16.hpp"

namespace oslayer::dwrite {

using com::E_FAIL;
using com::E_INVALIDARG;
using com::RefCounted;
using com::S_OK;

namespace {

// Guards the slot below; set_font_reader and font_reader are the ways in.
std::mutex g_reader_mutex;
std::shared_ptr<const FontReader>& reader_slot() {
  // Allocated once and never freed, so no destructor takes the reader away while the process is
  // exiting.
  static auto* reader = new std::shared_ptr<const FontReader>;
  return *reader;
}

// Font tables handed out by TryGetFontTable and not yet given back, over all faces in the process.
std::atomic<std::int64_t> g_open_tables{0};

// ASCII case folding: family names compare as the platform compares them.
std::string fold(std::string_view s) {
  // Bytes outside A to Z stay as they are, so UTF-8 names keep their length and remain valid:
  // "Segoe UI" becomes "segoe ui".
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The Windows UI families and the fontconfig alias that stands in for each.
constexpr std::pair<const char*, const char*> kAliases[] = {
    {"segoe ui variable text", "sans-serif"}, {"segoe ui", "sans-serif"},   {"cascadia mono", "monospace"},
    {"consolas", "monospace"},                 {"courier new", "monospace"},
};

std::optional<std::string> alias_of(std::string_view family) {
  // Only the incoming name is folded, so names in the table above must be written in lower case to
  // be found.
  const std::string f = fold(family);
  for (const auto& [name, alias] : kAliases)
    if (f == name) return std::string(alias);
  return std::nullopt;
}

std::unique_ptr<ParsedFace> parse_file(const FontReader& reader, const std::string& file, UINT32 index) {
  auto mapped = mmap::Mapping::map_path(file);
  // Null stands both for a file that cannot be mapped and for one the reader cannot parse; callers
  // treat the two alike.
  if (!mapped) return nullptr;
  return reader.parse(mapped->bytes(), index);
}

// File and index together identify one face, because a font collection file holds several.
struct FontEntry {
  std::string file;
  UINT32 index = 0;
  std::uint32_t weight = 400;  // OpenType scale
  DWRITE_FONT_STYLE style = DWRITE_FONT_STYLE_NORMAL;
};

struct FamilyEntry {
  std::string name;
  // The fold of name, which is what lookups compare; name keeps a spelling as fontconfig gave it.
  std::string folded;
  std::vector<FontEntry> fonts;
};

// One snapshot of fontconfig's fonts, shared by the collection and the
// objects made from it.
struct SystemFonts {
  // Owned by this snapshot. It stays null when no configuration could be loaded, and the snapshot
  // then has no families.
  FcConfig* config = nullptr;
  // Kept with the snapshot so that faces are parsed later by the same reader that accepted the
  // files, and so that load_system_fonts can notice a changed reader.
  std::shared_ptr<const FontReader> reader;
  std::vector<FamilyEntry> families;
  std::map<std::pair<std::string, UINT32>, std::pair<UINT32, UINT32>> by_file;  // -> family, font
  // Faces in use, shared by every font face object made of one file face.
  std::mutex faces_mutex;
  // Weak references, so the map itself does not keep a parsed font in memory once the last face
  // object is gone.
  std::map<std::pair<std::string, UINT32>, std::weak_ptr<const ParsedFace>> faces;

  SystemFonts() = default;
  // A copy would destroy the same config twice.
  SystemFonts(const SystemFonts&) = delete;
  SystemFonts& operator=(const SystemFonts&) = delete;
  ~SystemFonts() {
    if (config != nullptr) FcConfigDestroy(config);
  }

  [[nodiscard]] std::optional<UINT32> family_index(std::string_view name) const {
    const std::string f = fold(name);
    for (std::size_t i = 0; i < families.size(); ++i)
      if (families[i].folded == f) return static_cast<UINT32>(i);
    return std::nullopt;
  }

  // The parsed face of a listed font, shared while any object holds it.
  [[nodiscard]] std::shared_ptr<const ParsedFace> face_of(const FontEntry& entry) {
    // Held while parsing too, so two threads that ask for the same face at once parse it once and
    // share the result.
    std::lock_guard lock(faces_mutex);
    std::weak_ptr<const ParsedFace>& slot = faces[{entry.file, entry.index}];
    if (auto held = slot.lock()) return held;
    std::shared_ptr<const ParsedFace> parsed = parse_file(*reader, entry.file, entry.index);
    // After a failed parse the slot stays empty, and the next call tries the file again.
    slot = parsed;
    return parsed;
  }

  // The first family of the alias's substitution list that is listed here.
  [[nodiscard]] std::optional<UINT32> alias_family(const std::string& alias) const {
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return std::nullopt;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(alias.c_str()));
    // Applies the configuration's rules to the alias, which turns a pattern holding "monospace"
    // into an ordered list of concrete family names to prefer.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    std::optional<UINT32> found;
    FcChar8* name = nullptr;
    for (int n = 0; !found && FcPatternGetString(pattern, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
      const std::string_view s(reinterpret_cast<const char*>(name));
      // The alias itself normally remains in the list and is not a concrete family. The comparison
      // works because the aliases are lower case already.
      if (fold(s) == alias) continue;
      found = family_index(s);
    }
    // The names read in the loop belong to the pattern. Only an index is kept from them, so the
    // pattern can go now.
    FcPatternDestroy(pattern);
    return found;
  }
};

std::uint32_t opentype_weight(FcPattern* p) {
  double w = 0;
  int wi = 0;
  // Fontconfig has its own weight scale, where regular is 80 and bold is 200; the conversion gives
  // 400 and 700. A weight that is missing, unreadable or not convertible counts as 400.
  if (FcPatternGetDouble(p, FC_WEIGHT, 0, &w) != FcResultMatch) {
    if (FcPatternGetInteger(p, FC_WEIGHT, 0, &wi) != FcResultMatch) return 400;
    w = wi;
  }
  const double ot = FcWeightToOpenTypeDouble(w);
  return ot > 0 ? static_cast<std::uint32_t>(std::lround(ot)) : 400;
}

DWRITE_FONT_STYLE style_of(FcPattern* p) {
  int slant = FC_SLANT_ROMAN;
  if (FcPatternGetInteger(p, FC_SLANT, 0, &slant) != FcResultMatch) return DWRITE_FONT_STYLE_NORMAL;
  if (slant == FC_SLANT_ITALIC) return DWRITE_FONT_STYLE_ITALIC;
  if (slant == FC_SLANT_OBLIQUE) return DWRITE_FONT_STYLE_OBLIQUE;
  return DWRITE_FONT_STYLE_NORMAL;
}

int fc_slant(DWRITE_FONT_STYLE style) {
  // The reverse of style_of, used when a request goes to fontconfig instead of a font coming from
  // it.
  return style == DWRITE_FONT_STYLE_ITALIC ? FC_SLANT_ITALIC
         : style == DWRITE_FONT_STYLE_OBLIQUE ? FC_SLANT_OBLIQUE
                                              : FC_SLANT_ROMAN;
}

// A private FONTCONFIG_FILE (read through the layer's environment, so tests
// can pin one for a scope) or fontconfig's own configuration.
FcConfig* load_config() {
  // An empty variable counts as unset. The caller owns the returned config in both cases.
  if (const auto file = env::variable("FONTCONFIG_FILE"); file && !file->empty()) {
    FcConfig* config = FcConfigCreate();
    if (config == nullptr) return nullptr;
    // A named file that fails to load gives null, not the default configuration, so a pinned set
    // of fonts is never silently replaced by the installed ones.
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file->c_str()), FcTrue) ||
        !FcConfigBuildFonts(config)) {
      FcConfigDestroy(config);
      return nullptr;
    }
    return config;
  }
  return FcInitLoadConfigAndFonts();
}

// Families sorted by name, fonts by weight, style and file, so that family
// index 0 is the same on every run. Files the reader cannot use are left out.
std::shared_ptr<SystemFonts> scan_system_fonts() {
  auto fonts = std::make_shared<SystemFonts>();
  fonts->config = load_config();
  fonts->reader = font_reader();
  // Without a config or a reader the result is an empty snapshot, not a null pointer, so the
  // objects built on it need no null check.
  if (fonts->config == nullptr || !fonts->reader) return fonts;
  // A pattern without properties matches every font; the object set names the properties to be
  // returned for them.
  FcPattern* all = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr);
  FcFontSet* set = all != nullptr && objects != nullptr ? FcFontList(fonts->config, all, objects) : nullptr;
  // Keyed by the folded name, which merges spellings that differ only in ASCII case and gives the
  // families their final order.
  std::map<std::string, FamilyEntry> families;
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* p = set->fonts[i];
      FcChar8* family = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch ||
          FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch)
        continue;
      if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      // Named instances of variable fonts repeat their file's default face.
      if (index < 0 || (index >> 16) != 0) continue;
      FontEntry font{reinterpret_cast<const char*>(file), static_cast<UINT32>(index), opentype_weight(p), style_of(p)};
      // Parsed only to see whether the reader accepts the face; the result is dropped, and face_of
      // parses again on demand.
      if (!parse_file(*fonts->reader, font.file, font.index)) continue;
      const std::string name(reinterpret_cast<const char*>(family));
      FamilyEntry& entry = families[fold(name)];
      // Of several spellings the smallest in byte order wins, whatever order fontconfig lists them
      // in.
      if (entry.name.empty() || name < entry.name) entry.name = name;
      entry.folded = fold(name);
      entry.fonts.push_back(std::move(font));
    }
    // The family and file strings point into the set, so it is destroyed only after the loop has
    // copied them.
    FcFontSetDestroy(set);
  }
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (all != nullptr) FcPatternDestroy(all);
  for (auto& [key, family] : families) {
    // File and index come last to break ties between fonts of equal weight and style; without them
    // equal fonts could change places between runs.
    std::sort(family.fonts.begin(), family.fonts.end(), [](const FontEntry& a, const FontEntry& b) {
      return std::tie(a.weight, a.style, a.file, a.index) < std::tie(b.weight, b.style, b.file, b.index);
    });
    fonts->families.push_back(std::move(family));
  }
  // Built after sorting, because it stores positions in the final lists. Nothing here reorders
  // them later, so a pair of indices stays valid for the life of the snapshot. A face listed twice
  // keeps its first position.
  for (std::size_t f = 0; f < fonts->families.size(); ++f) {
    const auto& list = fonts->families[f].fonts;
    for (std::size_t i = 0; i < list.size(); ++i)
      fonts->by_file.emplace(std::pair{list[i].file, list[i].index},
                             std::pair{static_cast<UINT32>(f), static_cast<UINT32>(i)});
  }
  return fonts;
}

// The system collection is one snapshot per process, as the platform's is
// (nothing asks it to look for updates): listing and checking every
// installed font is the expensive part of making a text system. A new
// fontconfig file or reader makes a new snapshot.
std::shared_ptr<SystemFonts> load_system_fonts() {
  static std::mutex mutex;
  static auto* cached = new std::shared_ptr<SystemFonts>;
  static auto* cached_key = new std::string;
  // Unset and empty give the same key, just as load_config treats them the same.
  const std::string key = env::variable("FONTCONFIG_FILE").value_or("");
  const auto reader = font_reader();
  // Held through the scan, so threads arriving together wait for one snapshot instead of each
  // making their own.
  std::lock_guard lock(mutex);
  // A replaced snapshot is not torn down under its users: collections, families and fonts made
  // from it hold their own reference.
  if (*cached && *cached_key == key && (*cached)->reader == reader) return *cached;
  *cached = scan_system_fonts();
  *cached_key = key;
  return *cached;
}

// ---- objects -----------------------------------------------------------------

class FontFaceImpl final : public IDWriteFontFace, public RefCounted {
 public:
  // The face must not be null, since the methods use it unchecked; CreateFontFace makes sure of
  // that.
  explicit FontFaceImpl(std::shared_ptr<const ParsedFace> face) : face_(std::move(face)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<IDWriteFontFace>(this, iid, out); }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }

  void GetMetrics(DWRITE_FONT_METRICS* metrics) override {
    if (metrics != nullptr) *metrics = face_->metrics();
  }
  HRESULT GetGlyphIndices(const UINT32* code_points, UINT32 count, UINT16* glyph_indices) override {
    if (const HRESULT r = com::inject::check("IDWriteFontFace::GetGlyphIndices"); r != S_OK) return r;
    // Null arrays are accepted when count is 0, as nothing is then read or written.
    if ((code_points == nullptr || glyph_indices == nullptr) && count > 0) return E_INVALIDARG;
    for (UINT32 i = 0; i < count; ++i) glyph_indices[i] = face_->glyph_index(code_points[i]);
    return S_OK;
  }
  HRESULT GetDesignGlyphMetrics(const UINT16* glyph_indices, UINT32 count, DWRITE_GLYPH_METRICS* metrics,
                                BOOL) override {
    if (const HRESULT r = com::inject::check("IDWriteFontFace::GetDesignGlyphMetrics"); r != S_OK) return r;
    if ((glyph_indices == nullptr || metrics == nullptr) && count > 0) return E_INVALIDARG;
    // Stops at the first glyph the face refuses; metrics written for the glyphs before it remain
    // in the array.
    for (UINT32 i = 0; i < count; ++i)
      if (!face_->design_metrics(glyph_indices[i], metrics[i])) return E_INVALIDARG;
    return S_OK;
  }
  HRESULT TryGetFontTable(UINT32 tag, const void** data, UINT32* size, void** context, BOOL* exists) override {
    // All four outputs are required. They are cleared before anything can fail, so a caller never
    // sees leftovers after an error.
    if (data == nullptr || size == nullptr || context == nullptr || exists == nullptr) return E_INVALIDARG;
    *data = nullptr;
    *size = 0;
    *context = nullptr;
    *exists = 0;
    if (const HRESULT r = com::inject::check("IDWriteFontFace::TryGetFontTable"); r != S_OK) return r;
    const std::span<const BYTE> table = face_->table(tag);
    // A missing table is not an error: the call succeeds with exists at 0, takes no reference and
    // is not counted.
    if (table.empty()) return S_OK;
    *data = table.data();
    *size = static_cast<UINT32>(std::min<std::size_t>(table.size(), UINT32{0xFFFFFFFF}));
    *exists = 1;
    // The context is the face itself: a table keeps it alive until released.
    AddRef();
    *context = static_cast<IDWriteFontFace*>(this);
    // Relaxed order is enough, as the counter stands alone and no other data is published through
    // it.
    g_open_tables.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
  }
  void ReleaseFontTable(void* context) override {
    // The cast must match the one in TryGetFontTable, because the object's base classes can have
    // different addresses. A null context, as left by a missing table, is ignored.
    if (context != static_cast<IDWriteFontFace*>(this)) return;
    g_open_tables.fetch_sub(1, std::memory_order_relaxed);
    // May delete this object if the table held the last reference, so nothing may touch members
    // after it.
    Release();
  }

  // Gives CreateGlyphRunAnalysis the renderer, which the font face interface does not offer.
  [[nodiscard]] const ParsedFace& parsed() const { return *face_; }

 private:
  std::shared_ptr<const ParsedFace> face_;
};

// A font is only a position in the snapshot, which it keeps alive; its file is not parsed until
// CreateFontFace.
class FontImpl final : public IDWriteFont, public RefCounted {
 public:
  FontImpl(std::shared_ptr<SystemFonts> fonts, UINT32 family, UINT32 font)
      : fonts_(std::move(fonts)), family_(family), font_(font) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<IDWriteFont>(this, iid, out); }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }

  HRESULT CreateFontFace(IDWriteFontFace** face) override {
    if (face == nullptr) return E_INVALIDARG;
    *face = nullptr;
    if (const HRESULT r = com::inject::check("IDWriteFont::CreateFontFace"); r != S_OK) return r;
    const FontEntry& entry = fonts_->families[family_].fonts[font_];
    auto parsed = fonts_->face_of(entry);
    // The scan accepted this file, but it may have been removed or changed since.
    if (!parsed) return E_FAIL;
    *face = new FontFaceImpl(std::move(parsed));
    return S_OK;
  }

 private:
  std::shared_ptr<SystemFonts> fonts_;
  UINT32 family_;
  UINT32 font_;
};

// Like a font, a family is an index into the shared snapshot, so making one costs little.
class FamilyImpl final : public IDWriteFontFamily, public RefCounted {
 public:
  FamilyImpl(std::shared_ptr<SystemFonts> fonts, UINT32 family) : fonts_(std::move(fonts)), family_(family) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<IDWriteFontFamily>(this, iid, out); }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }

  // The nearest style first (italic and oblique stand in for each other),
  // then the nearest weight; ties go to the earlier font.
  HRESULT GetFirstMatchingFont(DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STRETCH, DWRITE_FONT_STYLE style,
                               IDWriteFont** font) override {
    if (font == nullptr) return E_INVALIDARG;
    *font = nullptr;
    if (const HRESULT r = com::inject::check("IDWriteFontFamily::GetFirstMatchingFont"); r != S_OK) return r;
    const auto& list = fonts_->families[family_].fonts;
    if (list.empty()) return E_FAIL;
    auto style_distance = [&](DWRITE_FONT_STYLE s) {
      if (s == style) return 0;
      // 0 is the same style, 1 is italic against oblique and 2 is upright against slanted.
      return (s == DWRITE_FONT_STYLE_NORMAL) == (style == DWRITE_FONT_STYLE_NORMAL) ? 1 : 2;
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
      const auto key = [&](std::size_t k) {
        // Widened to signed first, since 300 - 400 in unsigned arithmetic would wrap to a huge
        // distance.
        const std::int64_t dw = std::int64_t{list[k].weight} - std::int64_t{weight};
        // Pairs compare by style first. For italic 400, an upright 400 gives (2, 0) and an oblique
        // 700 gives (1, 300), so the oblique font wins.
        return std::pair{style_distance(list[k].style), dw < 0 ? -dw : dw};
      };
      // The strict comparison keeps the earlier font on a tie. As the list is sorted by weight, a
      // request for 500 between 400 and 600 of the same style takes 400.
      if (key(i) < key(best)) best = i;
    }
    *font = new FontImpl(fonts_, family_, static_cast<UINT32>(best));
    return S_OK;
  }

 private:
  std::shared_ptr<SystemFonts> fonts_;
  UINT32 family_;
};

class CollectionImpl final : public IDWriteFontCollection, public RefCounted {
 public:
  explicit CollectionImpl(std::shared_ptr<SystemFonts> fonts) : fonts_(std::move(fonts)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return com::query<IDWriteFontCollection>(this, iid, out);
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }

  UINT32 GetFontFamilyCount() override { return static_cast<UINT32>(fonts_->families.size()); }
  HRESULT GetFontFamily(UINT32 index, IDWriteFontFamily** family) override {
    if (family == nullptr) return E_INVALIDARG;
    *family = nullptr;
    if (const HRESULT r = com::inject::check("IDWriteFontCollection::GetFontFamily"); r != S_OK) return r;
    // An index is only meaningful for the snapshot behind this collection; one taken from another
    // snapshot may name a different family.
    if (index >= fonts_->families.size()) return E_INVALIDARG;
    *family = new FamilyImpl(fonts_, index);
    return S_OK;
  }
  // Exact names first; the Windows UI families through their aliases.
  HRESULT FindFamilyName(const WCHAR* family_name, UINT32* index, BOOL* exists) override {
    // A family that is not found is a success with exists at 0 and index at 0xFFFFFFFF, so callers
    // must look at exists and not only at the result code.
    if (family_name == nullptr || index == nullptr || exists == nullptr) return E_INVALIDARG;
    *index = 0xFFFFFFFF;
    *exists = 0;
    if (const HRESULT r = com::inject::check("IDWriteFontCollection::FindFamilyName"); r != S_OK) return r;
    const std::string name = utf16::from_zstring(family_name);
    std::optional<UINT32> found = fonts_->family_index(name);
    if (!found) {
      if (const auto alias = alias_of(name)) found = fonts_->alias_family(*alias);
    }
    if (found) {
      *index = *found;
      *exists = 1;
    }
    return S_OK;
  }

  [[nodiscard]] const std::shared_ptr<SystemFonts>& fonts() const { return fonts_; }

 private:
  std::shared_ptr<SystemFonts> fonts_;
};

// Searches with fontconfig but answers only with fonts of the snapshot, so a mapped font can also
// be found through the collection made from the same snapshot.
class FallbackImpl final : public IDWriteFontFallback, public RefCounted {
 public:
  explicit FallbackImpl(std::shared_ptr<SystemFonts> fonts) : fonts_(std::move(fonts)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query<IDWriteFontFallback>(this, iid, out); }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }

  // The first font of fontconfig's sorted list for the base family, weight
  // and style whose character set holds the first character; one character
  // is mapped at a time, at scale 1.
  HRESULT MapCharacters(IDWriteTextAnalysisSource* source, UINT32 position, UINT32 length, IDWriteFontCollection*,
                        const WCHAR* base_family, DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STYLE style,
                        DWRITE_FONT_STRETCH, UINT32* mapped_length, IDWriteFont** mapped_font,
                        FLOAT* scale) override {
    if (source == nullptr || mapped_length == nullptr || mapped_font == nullptr || scale == nullptr)
      return E_INVALIDARG;
    *mapped_length = 0;
    *mapped_font = nullptr;
    *scale = 1.0f;
    if (const HRESULT r = com::inject::check("IDWriteFontFallback::MapCharacters"); r != S_OK) return r;
    const WCHAR* text = nullptr;
    UINT32 available = 0;
    if (const HRESULT r = source->GetTextAtPosition(position, &text, &available); com::FAILED(r)) return r;
    // With no text to map the call succeeds with a mapped length of 0 and no font.
    if (text == nullptr || available == 0 || length == 0) return S_OK;
    std::size_t i = 0;
    const std::u16string_view units(text, std::min(available, length));
    // Moves i past the character: by 1 for a plain unit, by 2 for a surrogate pair. That length is
    // reported before the search, so a caller can step over a character that no font covers.
    const char32_t cp = utf16::next(units, i);
    *mapped_length = static_cast<UINT32>(i);
    if (fonts_->config == nullptr) return S_OK;

    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return com::E_OUTOFMEMORY;
    const std::string base = base_family != nullptr ? utf16::from_zstring(base_family) : std::string();
    // The base name is swapped for its alias without checking whether it is installed; other names
    // pass through unchanged, and an empty one adds no family to the pattern.
    const std::string family = alias_of(base).value_or(base);
    if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Back to fontconfig's scale, the opposite of opentype_weight: 700 becomes 200.
    FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(static_cast<double>(weight)));
    FcPatternAddInteger(pattern, FC_SLANT, fc_slant(style));
    // Both substitutions must run before the sort, which expects a completed pattern: first the
    // configuration's rules, then defaults for what is still unset.
    FcConfigSubstitute(fonts_->config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off. Trimming drops fonts that add no characters to those before
    // them, yet an earlier font may be missing from by_file, and the dropped one could have
    // served.
    FcFontSet* sorted = FcFontSort(fonts_->config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (sorted == nullptr) return S_OK;
    for (int n = 0; n < sorted->nfont && *mapped_font == nullptr; ++n) {
      FcPattern* p = sorted->fonts[n];
      FcCharSet* chars = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetCharSet(p, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, cp)) continue;
      if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
      if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      const auto it = fonts_->by_file.find({reinterpret_cast<const char*>(file), static_cast<UINT32>(index)});
      // Fonts the scan left out, such as files the reader refused and named instances, are passed
      // over and the search goes on.
      if (it == fonts_->by_file.end()) continue;
      *mapped_font = new FontImpl(fonts_, it->second.first, it->second.second);
    }
    // The new font holds only indices, nothing from the sorted set.
    FcFontSetDestroy(sorted);
    return S_OK;
  }

 private:
  std::shared_ptr<SystemFonts> fonts_;
};

class GlyphRunAnalysisImpl final : public IDWriteGlyphRunAnalysis, public RefCounted {
 public:
  // The texture arrives fully drawn, with its bounds already moved to the baseline; this object
  // only hands out parts of it.
  explicit GlyphRunAnalysisImpl(SubpixelTexture texture) : texture_(std::move(texture)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return com::query<IDWriteGlyphRunAnalysis>(this, iid, out);
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }

  // Only three-channel textures are made; the aliased type has no pixels.
  HRESULT GetAlphaTextureBounds(DWRITE_TEXTURE_TYPE type, RECT* bounds) override {
    if (bounds == nullptr) return E_INVALIDARG;
    *bounds = RECT{};
    if (const HRESULT r = com::inject::check("IDWriteGlyphRunAnalysis::GetAlphaTextureBounds"); r != S_OK) return r;
    // For the aliased type the bounds stay empty while the call still succeeds.
    if (type == DWRITE_TEXTURE_CLEARTYPE_3x1) *bounds = texture_.bounds;
    return S_OK;
  }
  HRESULT CreateAlphaTexture(DWRITE_TEXTURE_TYPE type, const RECT* bounds, BYTE* texture, UINT32 size) override {
    if (bounds == nullptr || texture == nullptr) return E_INVALIDARG;
    if (const HRESULT r = com::inject::check("IDWriteGlyphRunAnalysis::CreateAlphaTexture"); r != S_OK) return r;
    if (bounds->right < bounds->left || bounds->bottom < bounds->top) return E_INVALIDARG;
    // Widened before subtracting, as the distance between two LONG edges can exceed the range of
    // LONG.
    const std::size_t w = static_cast<std::size_t>(std::int64_t{bounds->right} - bounds->left);
    const std::size_t h = static_cast<std::size_t>(std::int64_t{bounds->bottom} - bounds->top);
    const std::size_t per_pixel = type == DWRITE_TEXTURE_CLEARTYPE_3x1 ? 3 : 1;
    if (w * h * per_pixel > size) return E_INVALIDARG;
    // Cleared first because the requested rectangle may reach beyond the glyph, and only the
    // overlap is copied below.
    std::memset(texture, 0, w * h * per_pixel);
    if (type != DWRITE_TEXTURE_CLEARTYPE_3x1) return S_OK;
    const RECT& own = texture_.bounds;
    const std::size_t own_w = static_cast<std::size_t>(own.right - own.left);
    // Walks the rows both rectangles share. With own columns 2 to 8 and rows -5 to 1, and a
    // request for columns 0 to 10 and rows -6 to 2, row -5 copies 6 pixels, 18 bytes, from offset
    // 0 to offset (1 * 10 + 2) * 3 = 36.
    for (LONG y = std::max(bounds->top, own.top); y < std::min(bounds->bottom, own.bottom); ++y) {
      const LONG x0 = std::max(bounds->left, own.left);
      const LONG x1 = std::min(bounds->right, own.right);
      // The column range is the same for every row, so if it is empty once there is nothing to
      // copy at all.
      if (x1 <= x0) break;
      const BYTE* from = texture_.texels.data() +
                         (static_cast<std::size_t>(y - own.top) * own_w + static_cast<std::size_t>(x0 - own.left)) * 3;
      BYTE* to = texture + (static_cast<std::size_t>(y - bounds->top) * w + static_cast<std::size_t>(x0 - bounds->left)) * 3;
      std::memcpy(to, from, static_cast<std::size_t>(x1 - x0) * 3);
    }
    return S_OK;
  }

 private:
  SubpixelTexture texture_;
};

class FactoryImpl final : public IDWriteFactory2, public RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // The extra check can refuse the newer interface alone, so a caller's path for a system
    // offering only IDWriteFactory can be exercised.
    if (iid == IDWriteFactory2::kIid) {
      if (out == nullptr) return E_INVALIDARG;
      *out = nullptr;
      if (const HRESULT r = com::inject::check("IDWriteFactory::QueryInterface(IDWriteFactory2)"); r != S_OK) return r;
    }
    return com::query<IDWriteFactory2, IDWriteFactory>(this, iid, out);
  }
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }

  HRESULT GetSystemFontCollection(IDWriteFontCollection** collection, BOOL) override {
    if (collection == nullptr) return E_INVALIDARG;
    *collection = nullptr;
    if (const HRESULT r = com::inject::check("IDWriteFactory::GetSystemFontCollection"); r != S_OK) return r;
    *collection = new CollectionImpl(system_fonts());
    return S_OK;
  }

  HRESULT CreateGlyphRunAnalysis(const DWRITE_GLYPH_RUN* run, FLOAT pixels_per_dip, const DWRITE_MATRIX* transform,
                                 DWRITE_RENDERING_MODE, DWRITE_MEASURING_MODE, FLOAT baseline_x, FLOAT baseline_y,
                                 IDWriteGlyphRunAnalysis** analysis) override {
    if (run == nullptr || analysis == nullptr) return E_INVALIDARG;
    *analysis = nullptr;
    if (const HRESULT r = com::inject::check("IDWriteFactory::CreateGlyphRunAnalysis"); r != S_OK) return r;
    // One unrotated glyph at a time is all the stand-in draws.
    if (run->glyphCount != 1 || run->glyphIndices == nullptr || run->fontFace == nullptr || transform != nullptr)
      return E_INVALIDARG;
    // The run may carry a face from another implementation of the interface; only this one has a
    // parsed face to draw from.
    auto* face = dynamic_cast<FontFaceImpl*>(run->fontFace);
    if (face == nullptr) return E_INVALIDARG;
    // Size in pixels: 12 units at 1.5 pixels per unit make 18.
    const float em = run->fontEmSize * pixels_per_dip;
    // Written as a negated comparison, which refuses zero and negative sizes.
    if (!std::isfinite(em) || !(em > 0) || !std::isfinite(baseline_x) || !std::isfinite(baseline_y))
      return E_INVALIDARG;
    SubpixelTexture texture;
    if (!face->parsed().render_subpixel(run->glyphIndices[0], em, baseline_x, texture)) return E_FAIL;
    // The horizontal baseline goes to the renderer with its fraction, but vertically the glyph
    // moves by whole pixels. Floor rounds the same way on both sides of zero: 10.7 gives 10 and
    // -0.25 gives -1, where a plain cast would give 0.
    const auto dy = static_cast<LONG>(std::floor(baseline_y));
    texture.bounds.top += dy;
    texture.bounds.bottom += dy;
    *analysis = new GlyphRunAnalysisImpl(std::move(texture));
    return S_OK;
  }

  HRESULT GetSystemFontFallback(IDWriteFontFallback** fallback) override {
    if (fallback == nullptr) return E_INVALIDARG;
    *fallback = nullptr;
    if (const HRESULT r = com::inject::check("IDWriteFactory2::GetSystemFontFallback"); r != S_OK) return r;
    *fallback = new FallbackImpl(system_fonts());
    return S_OK;
  }

 private:
  const std::shared_ptr<SystemFonts>& system_fonts() {
    // Loaded on first use and then kept, so collections and fallbacks of one factory agree on
    // their indices even if the reader or the fontconfig file changes later.
    if (!fonts_) fonts_ = load_system_fonts();
    return fonts_;
  }
  std::shared_ptr<SystemFonts> fonts_;
};

}  // namespace

HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE, REFIID iid, IUnknown** factory) {
  if (factory == nullptr) return E_INVALIDARG;
  *factory = nullptr;
  if (const HRESULT r = com::inject::check("DWriteCreateFactory"); r != S_OK) return r;
  auto* made = new FactoryImpl;
  const HRESULT r = made->QueryInterface(iid, reinterpret_cast<void**>(factory));
  // The new object starts with one reference and QueryInterface adds the caller's. Dropping the
  // first leaves the caller as sole owner, or deletes the factory if the interface was refused.
  made->Release();
  return r;
}

void set_font_reader(std::shared_ptr<const FontReader> reader) {
  std::lock_guard lock(g_reader_mutex);
  // Factories that have already loaded their fonts keep the old reader; a factory loading
  // afterwards gets a new snapshot. With a null reader that snapshot is empty.
  reader_slot() = std::move(reader);
}

std::shared_ptr<const FontReader> font_reader() {
  std::lock_guard lock(g_reader_mutex);
  // Returns a shared copy, so the caller's reader stays alive even if another is set meanwhile.
  return reader_slot();
}

std::int64_t open_font_tables() noexcept { return g_open_tables.load(std::memory_order_relaxed); }

}  // namespace oslayer::dwrite
