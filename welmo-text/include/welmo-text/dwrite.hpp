#pragma once
// The system-font glyph source: the operating system's text library, loaded
// at run time as "dwrite.dll". It holds one face per system font kind, finds
// characters those faces lack through the system font fallback (keeping the
// faces found in a small least-recently-used list), composes COLR v0 colour
// glyphs and draws embedded colour bitmaps (CBLC/CBDT), and gives pair
// kerning from the faces' `kern` and GPOS tables. When the library, its factory, the system collection or the Regular face cannot
// be had, load() gives nothing and the text system uses size-derived metrics
// and the built-in bitmap font for font ids 0-3.
//
// On this platform the library is oslayer's stand-in (oslayer/dwrite.hpp);
// register_font_reader lends it this library's font parser and rasteriser.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/dwrite.hpp"
#include "oslayer/modules.hpp"
#include "welmo-text/key_map.hpp"
#include "welmo-text/raster.hpp"

namespace welmo_text::dwrite {

namespace dw = oslayer::dwrite;
using oslayer::com::ComPtr;

// The font ids 0 to 3 of the text system.
enum class SystemFontKind : std::uint16_t { Regular = 0, Monospace = 1, Semibold = 2, Italic = 3 };
inline constexpr std::size_t kSystemFontKinds = 4;

using SystemFontMetrics = dw::DWRITE_FONT_METRICS;

// One `kern` pair: left glyph << 16 | right glyph, value in design units.
struct KernPair {
  std::uint32_t key = 0;
  std::int16_t value = 0;
  friend bool operator==(const KernPair&, const KernPair&) = default;
};

struct SystemFace {
  ComPtr<dw::IDWriteFontFace> face;
  SystemFontMetrics metrics;
};

// The face of the first listed family that exists (family index 0 of the
// collection when none does) at the weight and style, with its metrics;
// nothing when any call fails.
[[nodiscard]] std::optional<SystemFace> find_system_face(dw::IDWriteFontCollection& collection,
                                                         std::span<const char16_t* const> families,
                                                         dw::DWRITE_FONT_WEIGHT weight, dw::DWRITE_FONT_STYLE style);
// The first horizontal format 0 `kern` subtable's pairs, sorted by key.
[[nodiscard]] std::vector<KernPair> read_kern_pairs(dw::IDWriteFontFace* face);
// A copy of the face's GPOS table, empty when it has none.
[[nodiscard]] std::vector<std::uint8_t> copy_gpos_table(dw::IDWriteFontFace* face);
// The user's locale from "GetUserDefaultLocaleName" of kernel32.dll, else
// "en-US" (c_str() gives the terminated form the text source hands out).
[[nodiscard]] std::u16string user_locale_name();
// The coverage correction applied to one-byte glyph masks.
[[nodiscard]] std::array<std::uint8_t, 256> build_gamma_table(float gamma, float contrast);

// The text analysis source for one character, handed to MapCharacters. It
// lives on the caller's stack for one call, so it counts no references.
class CharTextSource final : public dw::IDWriteTextAnalysisSource {
 public:
  CharTextSource(std::uint32_t code_point, std::u16string_view locale);
  CharTextSource(const CharTextSource&) = delete;
  CharTextSource& operator=(const CharTextSource&) = delete;

  oslayer::com::HRESULT QueryInterface(oslayer::com::REFIID iid, void** out) override;
  oslayer::com::ULONG AddRef() override { return 1; }
  oslayer::com::ULONG Release() override { return 1; }
  oslayer::com::HRESULT GetTextAtPosition(std::uint32_t position, const char16_t** text,
                                          std::uint32_t* length) override;
  oslayer::com::HRESULT GetTextBeforePosition(std::uint32_t position, const char16_t** text,
                                              std::uint32_t* length) override;
  dw::DWRITE_READING_DIRECTION GetParagraphReadingDirection() override {
    return dw::DWRITE_READING_DIRECTION_LEFT_TO_RIGHT;
  }
  oslayer::com::HRESULT GetLocaleName(std::uint32_t position, std::uint32_t* length,
                                      const char16_t** locale_name) override;
  oslayer::com::HRESULT GetNumberSubstitution(std::uint32_t position, std::uint32_t* length,
                                              dw::IDWriteNumberSubstitution** substitution) override;

  [[nodiscard]] std::uint32_t length() const { return length_; }

 private:
  std::array<char16_t, 2> units_{};
  std::uint32_t length_ = 0;
  std::u16string locale_;
};

// A face found through the system font fallback.
struct FallbackFace {
  ComPtr<dw::IDWriteFontFace> face;
  SystemFontKind kind = SystemFontKind::Regular;
  std::uint64_t stamp = 0;
  std::uint16_t units_per_em = 1;
  float scale = 1.0f;
};
inline constexpr std::size_t kMaxFallbackFaces = 32;

struct FallbackKey {
  std::uint64_t kind = 0;   // machine word
  std::uint32_t block = 0;  // code point / 128
  friend bool operator==(const FallbackKey&, const FallbackKey&) = default;
};
struct FallbackKeyHash {
  [[nodiscard]] std::uint64_t operator()(const FallbackKey& k) const;
};

class DirectWriteBackend {
 public:
  [[nodiscard]] static std::optional<DirectWriteBackend> load();

  DirectWriteBackend(DirectWriteBackend&& other) noexcept;
  DirectWriteBackend& operator=(DirectWriteBackend&& other) noexcept;
  DirectWriteBackend(const DirectWriteBackend&) = delete;
  DirectWriteBackend& operator=(const DirectWriteBackend&) = delete;
  // Releases the fallback faces, the system faces (Regular first), the
  // fallback, the collection and the factory, then frees the library.
  ~DirectWriteBackend();

  [[nodiscard]] bool has_face(SystemFontKind kind) const { return static_cast<bool>(faces_[index(kind)]); }
  [[nodiscard]] const SystemFontMetrics& metrics(SystemFontKind kind) const { return metrics_[index(kind)]; }
  [[nodiscard]] bool has_fallback() const { return static_cast<bool>(fallback_); }
  [[nodiscard]] std::span<const FallbackFace> fallback_faces() const { return fallback_faces_; }
  [[nodiscard]] std::u16string_view locale() const { return locale_; }
  [[nodiscard]] std::span<const KernPair> kern_pairs(SystemFontKind kind) const { return kern_[index(kind)]; }

  // The glyph of the code point in the kind's face or a fallback face; font
  // ids above 3 are served as Regular. Kind NoGlyph when none can be had.
  [[nodiscard]] raster::RasterGlyph rasterize(std::uint16_t font, std::uint32_t code_point, float size,
                                              std::uint8_t subpixel_phase, bool three_channel);
  // Pixels to add to the first glyph's advance; 0 without a pair.
  [[nodiscard]] float kerning(std::uint16_t font, std::uint32_t first, std::uint32_t second, float size);

 private:
  DirectWriteBackend();
  static std::size_t index(SystemFontKind kind) { return static_cast<std::size_t>(kind); }
  // The face slot serving a font id: its own when present, else Regular.
  [[nodiscard]] std::size_t slot_for(std::uint16_t font) const;
  void release_all();
  [[nodiscard]] std::optional<std::size_t> find_fallback(std::size_t slot, std::uint32_t code_point,
                                                         std::uint16_t& glyph);
  [[nodiscard]] bool colour_glyph(dw::IDWriteFontFace* face, std::uint16_t glyph, float size, float origin_x,
                                  float units_per_em, raster::RasterGlyph& out);
  // A glyph of the face's embedded colour bitmaps (CBLC and CBDT, as colour
  // emoji fonts carry them), from the strike that suits the size.
  [[nodiscard]] bool bitmap_glyph(dw::IDWriteFontFace* face, std::uint16_t glyph, float size, float units_per_em,
                                  raster::RasterGlyph& out);
  // A glyph run analysis of one glyph and its three-channel texture in
  // texture_; false when either cannot be had, an empty `bounds` when the
  // glyph has no pixels.
  [[nodiscard]] bool subpixel_texture(dw::IDWriteFontFace* face, std::uint16_t glyph, float size, float origin_x,
                                      dw::DWRITE_RENDERING_MODE mode, dw::RECT& bounds);

  oslayer::modules::HMODULE library_ = nullptr;
  ComPtr<dw::IDWriteFactory> factory_;
  ComPtr<dw::IDWriteFontCollection> collection_;
  ComPtr<dw::IDWriteFontFallback> fallback_;
  std::array<ComPtr<dw::IDWriteFontFace>, kSystemFontKinds> faces_;
  std::array<SystemFontMetrics, kSystemFontKinds> metrics_{};
  std::array<std::vector<KernPair>, kSystemFontKinds> kern_;
  std::array<std::vector<std::uint8_t>, kSystemFontKinds> gpos_;
  std::vector<FallbackFace> fallback_faces_;
  key_map::KeyMap<FallbackKey, std::uint32_t, FallbackKeyHash> fallback_map_;
  std::uint64_t uses_ = 0;
  std::u16string locale_;
  std::array<std::uint8_t, 256> gamma_{};
  std::vector<std::uint8_t> texture_;  // three-channel textures
  std::vector<std::uint8_t> mask_;     // one-byte masks
};

// Lends the system-font stand-in this library's font parser and rasteriser
// (once per process; later calls do nothing).
void register_font_reader();

}  // namespace welmo_text::dwrite
