#pragma once
// The system-font glyph source. Where the platform's text library cannot be
// bound (as on this platform) load() gives nothing and the text system uses
// its size-derived metrics and the built-in bitmap font for font ids 0-3.

#include <array>
#include <cstdint>
#include <optional>

#include "welmo-text/raster.hpp"

namespace welmo_text::dwrite {

// The font ids 0 to 3 of the text system.
enum class SystemFontKind : std::uint16_t { Regular = 0, Monospace = 1, Semibold = 2, Italic = 3 };

// The header values of a system face, design units.
struct SystemFontMetrics {
  std::uint16_t design_units_per_em = 0;
  std::uint16_t ascent = 0;
  std::uint16_t descent = 0;
  std::int16_t line_gap = 0;
};

class DirectWriteBackend {
 public:
  [[nodiscard]] static std::optional<DirectWriteBackend> load();

  [[nodiscard]] bool has_face(SystemFontKind kind) const { return has_face_[static_cast<std::size_t>(kind)]; }
  [[nodiscard]] const SystemFontMetrics& metrics(SystemFontKind kind) const {
    return metrics_[static_cast<std::size_t>(kind)];
  }
  // A glyph of the code point in the kind's face or a fallback face; font ids
  // above 3 are served as Regular.
  [[nodiscard]] std::optional<raster::RasterGlyph> rasterize(std::uint16_t font, std::uint32_t code_point, float size,
                                                             std::uint8_t bucket, bool subpixel_text);

 private:
  DirectWriteBackend() = default;
  std::array<SystemFontMetrics, 4> metrics_{};
  std::array<bool, 4> has_face_{};
};

}  // namespace welmo_text::dwrite
