#pragma once
// The system text library's interfaces that the framework's system-font back
// end calls, and this layer's stand-in for them, loaded as "dwrite.dll"
// through the module table (its entry point "DWriteCreateFactory").
//
// The stand-in lists the fonts fontconfig knows (FONTCONFIG_FILE pins a
// private set) as the system collection, families sorted by name; maps the
// Windows UI families onto fontconfig's aliases ("Segoe UI" -> sans-serif,
// "Consolas" -> monospace...); finds fallback fonts with FcFontSort and the
// character-set test. What it cannot do itself (reading font tables, glyph
// indices, metrics and rasterising outlines) it asks a FontReader, which the
// text library registers: this layer never depends on the text library, and
// no third-party rasteriser is involved. Without a reader the collection is
// empty, so callers see no usable system face.
//
// Every method consults oslayer::com::inject under "Interface::Method", so
// tests can fail any call.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/win32/types.hpp"

namespace oslayer::dwrite {

using com::BOOL;
using com::FLOAT;
using com::HRESULT;
using com::INT;
using com::IUnknown;
using com::REFIID;
using com::UINT;
using com::ULONG;
using com::WCHAR;
using win32::BYTE;
using win32::INT16;
using win32::INT32;
using win32::LONG;
using win32::UINT16;
using win32::UINT32;

enum DWRITE_FACTORY_TYPE : std::uint32_t { DWRITE_FACTORY_TYPE_SHARED = 0, DWRITE_FACTORY_TYPE_ISOLATED = 1 };
enum DWRITE_FONT_WEIGHT : std::uint32_t {
  DWRITE_FONT_WEIGHT_NORMAL = 400,
  DWRITE_FONT_WEIGHT_SEMI_BOLD = 600,
};
enum DWRITE_FONT_STRETCH : std::uint32_t { DWRITE_FONT_STRETCH_NORMAL = 5 };
enum DWRITE_FONT_STYLE : std::uint32_t {
  DWRITE_FONT_STYLE_NORMAL = 0,
  DWRITE_FONT_STYLE_OBLIQUE = 1,
  DWRITE_FONT_STYLE_ITALIC = 2,
};
enum DWRITE_RENDERING_MODE : std::uint32_t {
  DWRITE_RENDERING_MODE_NATURAL = 4,
  DWRITE_RENDERING_MODE_NATURAL_SYMMETRIC = 5,
};
enum DWRITE_MEASURING_MODE : std::uint32_t { DWRITE_MEASURING_MODE_NATURAL = 0 };
enum DWRITE_TEXTURE_TYPE : std::uint32_t { DWRITE_TEXTURE_ALIASED_1x1 = 0, DWRITE_TEXTURE_CLEARTYPE_3x1 = 1 };
enum DWRITE_READING_DIRECTION : std::uint32_t { DWRITE_READING_DIRECTION_LEFT_TO_RIGHT = 0 };

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
  friend bool operator==(const RECT&, const RECT&) = default;
};

struct DWRITE_FONT_METRICS {
  UINT16 designUnitsPerEm = 0;
  UINT16 ascent = 0;
  UINT16 descent = 0;
  INT16 lineGap = 0;
  UINT16 capHeight = 0;
  UINT16 xHeight = 0;
  INT16 underlinePosition = 0;
  UINT16 underlineThickness = 0;
  INT16 strikethroughPosition = 0;
  UINT16 strikethroughThickness = 0;
  friend bool operator==(const DWRITE_FONT_METRICS&, const DWRITE_FONT_METRICS&) = default;
};

struct DWRITE_GLYPH_METRICS {
  INT32 leftSideBearing = 0;
  UINT32 advanceWidth = 0;
  INT32 rightSideBearing = 0;
  INT32 topSideBearing = 0;
  UINT32 advanceHeight = 0;
  INT32 bottomSideBearing = 0;
  INT32 verticalOriginY = 0;
};

struct DWRITE_GLYPH_OFFSET {
  FLOAT advanceOffset = 0;
  FLOAT ascenderOffset = 0;
};

struct DWRITE_MATRIX {
  FLOAT m11, m12, m21, m22, dx, dy;
};

// The four-character table tag as the platform packs it (first char lowest).
constexpr UINT32 make_table_tag(char a, char b, char c, char d) {
  return static_cast<UINT32>(static_cast<std::uint8_t>(a)) | (static_cast<UINT32>(static_cast<std::uint8_t>(b)) << 8) |
         (static_cast<UINT32>(static_cast<std::uint8_t>(c)) << 16) |
         (static_cast<UINT32>(static_cast<std::uint8_t>(d)) << 24);
}

// The interfaces, with the methods the back end calls. The layer's own ids,
// except the text source's, which the caller implements.
constexpr std::uint32_t kIidFamily = 0x64777274;  // "dwrt"

struct IDWriteFontFace : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 1);
  virtual void GetMetrics(DWRITE_FONT_METRICS* metrics) = 0;
  virtual HRESULT GetGlyphIndices(const UINT32* code_points, UINT32 count, UINT16* glyph_indices) = 0;
  virtual HRESULT GetDesignGlyphMetrics(const UINT16* glyph_indices, UINT32 count, DWRITE_GLYPH_METRICS* metrics,
                                        BOOL is_sideways) = 0;
  virtual HRESULT TryGetFontTable(UINT32 tag, const void** data, UINT32* size, void** context, BOOL* exists) = 0;
  virtual void ReleaseFontTable(void* context) = 0;

 protected:
  ~IDWriteFontFace() = default;
};

struct DWRITE_GLYPH_RUN {
  IDWriteFontFace* fontFace = nullptr;
  FLOAT fontEmSize = 0;
  UINT32 glyphCount = 0;
  const UINT16* glyphIndices = nullptr;
  const FLOAT* glyphAdvances = nullptr;
  const DWRITE_GLYPH_OFFSET* glyphOffsets = nullptr;
  BOOL isSideways = 0;
  UINT32 bidiLevel = 0;
};

struct IDWriteFont : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 2);
  virtual HRESULT CreateFontFace(IDWriteFontFace** face) = 0;

 protected:
  ~IDWriteFont() = default;
};

struct IDWriteFontFamily : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 3);
  virtual HRESULT GetFirstMatchingFont(DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STRETCH stretch, DWRITE_FONT_STYLE style,
                                       IDWriteFont** font) = 0;

 protected:
  ~IDWriteFontFamily() = default;
};

struct IDWriteFontCollection : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 4);
  virtual UINT32 GetFontFamilyCount() = 0;
  virtual HRESULT GetFontFamily(UINT32 index, IDWriteFontFamily** family) = 0;
  virtual HRESULT FindFamilyName(const WCHAR* family_name, UINT32* index, BOOL* exists) = 0;

 protected:
  ~IDWriteFontCollection() = default;
};

struct IDWriteNumberSubstitution : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 5);

 protected:
  ~IDWriteNumberSubstitution() = default;
};

struct IDWriteTextAnalysisSource : IUnknown {
  static constexpr com::IID kIid = {0x688e1a58, 0x5094, 0x47c8, {0xad, 0xc8, 0xfb, 0xce, 0xa6, 0x0a, 0xe9, 0x2b}};
  virtual HRESULT GetTextAtPosition(UINT32 position, const WCHAR** text, UINT32* length) = 0;
  virtual HRESULT GetTextBeforePosition(UINT32 position, const WCHAR** text, UINT32* length) = 0;
  virtual DWRITE_READING_DIRECTION GetParagraphReadingDirection() = 0;
  virtual HRESULT GetLocaleName(UINT32 position, UINT32* length, const WCHAR** locale_name) = 0;
  virtual HRESULT GetNumberSubstitution(UINT32 position, UINT32* length, IDWriteNumberSubstitution** substitution) = 0;

 protected:
  ~IDWriteTextAnalysisSource() = default;
};

struct IDWriteFontFallback : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 6);
  virtual HRESULT MapCharacters(IDWriteTextAnalysisSource* source, UINT32 position, UINT32 length,
                                IDWriteFontCollection* base_collection, const WCHAR* base_family,
                                DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STYLE style, DWRITE_FONT_STRETCH stretch,
                                UINT32* mapped_length, IDWriteFont** mapped_font, FLOAT* scale) = 0;

 protected:
  ~IDWriteFontFallback() = default;
};

struct IDWriteGlyphRunAnalysis : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 7);
  virtual HRESULT GetAlphaTextureBounds(DWRITE_TEXTURE_TYPE type, RECT* bounds) = 0;
  virtual HRESULT CreateAlphaTexture(DWRITE_TEXTURE_TYPE type, const RECT* bounds, BYTE* texture,
                                     UINT32 size) = 0;

 protected:
  ~IDWriteGlyphRunAnalysis() = default;
};

struct IDWriteFactory : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 8);
  virtual HRESULT GetSystemFontCollection(IDWriteFontCollection** collection, BOOL check_for_updates) = 0;
  virtual HRESULT CreateGlyphRunAnalysis(const DWRITE_GLYPH_RUN* run, FLOAT pixels_per_dip,
                                         const DWRITE_MATRIX* transform, DWRITE_RENDERING_MODE rendering_mode,
                                         DWRITE_MEASURING_MODE measuring_mode, FLOAT baseline_x, FLOAT baseline_y,
                                         IDWriteGlyphRunAnalysis** analysis) = 0;

 protected:
  ~IDWriteFactory() = default;
};

struct IDWriteFactory2 : IDWriteFactory {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 9);
  virtual HRESULT GetSystemFontFallback(IDWriteFontFallback** fallback) = 0;

 protected:
  ~IDWriteFactory2() = default;
};

using DWriteCreateFactoryFn = HRESULT(DWRITE_FACTORY_TYPE type, REFIID iid, IUnknown** factory);

// The stand-in's entry point (also reachable through the module table).
HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE type, REFIID iid, IUnknown** factory);

// ---- what the stand-in asks of the text library ----------------------------

// Three coverage bytes per pixel (red, green, blue sub-pixels), rows from the
// top; `bounds` in whole pixels, y down from the baseline.
struct SubpixelTexture {
  RECT bounds;
  std::vector<BYTE> texels;
};

// One parsed face of a font file.
class ParsedFace {
 public:
  virtual ~ParsedFace() = default;
  [[nodiscard]] virtual DWRITE_FONT_METRICS metrics() const = 0;
  // 0 for an unmapped code point.
  [[nodiscard]] virtual UINT16 glyph_index(UINT32 code_point) const = 0;
  // False for a glyph id the face does not have.
  [[nodiscard]] virtual bool design_metrics(UINT16 glyph, DWRITE_GLYPH_METRICS& out) const = 0;
  // The table's bytes; empty when the face has none.
  [[nodiscard]] virtual std::span<const BYTE> table(UINT32 tag) const = 0;
  // The glyph at `em_size` pixels per em with its origin at (origin_x, 0),
  // sampled at three times the horizontal resolution. False when the glyph
  // cannot be rendered; an empty texture (no area) is a success.
  [[nodiscard]] virtual bool render_subpixel(UINT16 glyph, FLOAT em_size, FLOAT origin_x,
                                             SubpixelTexture& out) const = 0;
};

class FontReader {
 public:
  virtual ~FontReader() = default;
  // The face of the file bytes (copied as needed), null when they hold no
  // usable face.
  [[nodiscard]] virtual std::unique_ptr<ParsedFace> parse(std::span<const BYTE> file, UINT32 face_index) const = 0;
};

// Sets the process's reader (null removes it); collections made afterwards
// use it.
void set_font_reader(std::shared_ptr<const FontReader> reader);
[[nodiscard]] std::shared_ptr<const FontReader> font_reader();

// Tables handed out by TryGetFontTable and not yet given back.
[[nodiscard]] std::int64_t open_font_tables() noexcept;

}  // namespace oslayer::dwrite
