#pragma once
// The compiled programs the renderer creates its shaders from. Each blob is
// identified by its program; the device-independent bodies come with the
// shader sources, so here a blob is a tagged placeholder that the recording
// device accepts and tells apart.

#include <array>
#include <cstdint>
#include <span>

namespace welmo_hal::d3d11 {

enum class ShaderProgram : std::uint8_t {
  PrimitiveVs,
  PrimitivePs,  // also the backdrop program
  ShapePs,
  GlyphPs,
  SubpixelPs,
  VideoPs,
  FullscreenVs,
  KawaseDownPs,
  KawaseUpPs,
  MeshVs,
  MeshPs,
};

inline std::span<const std::uint8_t> shader_bytecode(ShaderProgram program) {
  static constexpr auto kBlobs = [] {
    std::array<std::array<std::uint8_t, 8>, 11> blobs{};
    for (std::size_t i = 0; i < blobs.size(); ++i)
      blobs[i] = {'W', 'L', 'M', 'O', 'S', 'H', 'D', static_cast<std::uint8_t>(i)};
    return blobs;
  }();
  return kBlobs[static_cast<std::size_t>(program)];
}

}  // namespace welmo_hal::d3d11
