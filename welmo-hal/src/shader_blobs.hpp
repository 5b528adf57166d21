#pragma once
// The compiled programs the renderer creates its shaders from. On this
// platform a blob is a tag that names its program ("WLMOSHD" and the
// program's number); the stand-in device runs the program's C++ body
// (shader_programs.cpp) from the table register_shader_programs hands it.

#include <array>
#include <cstdint>
#include <span>

#include "oslayer/d3d11/programs.hpp"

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

inline constexpr std::size_t kShaderProgramCount = 11;

inline std::span<const std::uint8_t> shader_bytecode(ShaderProgram program) {
  static constexpr auto kBlobs = [] {
    std::array<std::array<std::uint8_t, 8>, kShaderProgramCount> blobs{};
    for (std::size_t i = 0; i < blobs.size(); ++i)
      blobs[i] = {'W', 'L', 'M', 'O', 'S', 'H', 'D', static_cast<std::uint8_t>(i)};
    return blobs;
  }();
  return kBlobs[static_cast<std::size_t>(program)];
}

// The programs' bodies by program number, as the stand-in device runs them.
[[nodiscard]] const std::array<oslayer::d3d11::standin::Program, kShaderProgramCount>& shader_programs();

// Hands them to the stand-in device; called before the shaders are created.
void register_shader_programs();

}  // namespace welmo_hal::d3d11
