#include "welmo-text/dwrite.hpp"

namespace welmo_text::dwrite {

// No system text library is bound on this platform.
std::optional<DirectWriteBackend> DirectWriteBackend::load() { return std::nullopt; }

std::optional<raster::RasterGlyph> DirectWriteBackend::rasterize(std::uint16_t, std::uint32_t, float, std::uint8_t,
                                                                 bool) {
  return std::nullopt;
}

}  // namespace welmo_text::dwrite
