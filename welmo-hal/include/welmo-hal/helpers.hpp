#pragma once
// Pure routines the GPU back end runs while it prepares a frame: culling the
// display list before upload, the content hashes that let a frame, a mesh
// upload or a cached backdrop be skipped when nothing changed, merging dirty
// rectangles, the region a glass group can sample, the red/blue swap of
// read-back and the dither texture. None of them touches a device.
//
// The hashes are word-wise 64-bit FNV-1a (offset 0xCBF29CE484222325, prime
// 0x100000001B3), each word zero-extended before the XOR. They read every
// word once and allocate nothing.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "welmo-core/damage.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-math/mesh.hpp"

namespace welmo_hal::helpers {

using welmo_math::draw_cmd::DrawCmd;
using welmo_math::mesh::MeshVertex;

// x0, y0, x1, y1 in target pixels, upper edges exclusive.
using PixelRect = welmo_core::damage::DamageRect;

inline constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

inline constexpr std::uint32_t kNoiseSize = 64;
inline constexpr std::size_t kNoiseBytes = kNoiseSize * kNoiseSize * 4;

// Copies the commands that can put a visible pixel on a width x height target
// into `out` (cleared first, reserved once for the whole input), in order.
void cull_draw_list(std::span<const DrawCmd> commands, float width, float height, std::vector<DrawCmd>& out);

// Starts from the offset XOR the command count and folds all twenty words of
// every command in offset order. An empty list hashes to the offset.
[[nodiscard]] std::uint64_t hash_draw_list(std::span<const DrawCmd> commands) noexcept;

// (vertex hash, index hash), each in the scheme of hash_draw_list: the five
// words of every vertex, every index.
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> hash_mesh_buffers(std::span<const MeshVertex> vertices,
                                                                        std::span<const std::uint32_t> indices) noexcept;

// Hash of the commands whose visible box overlaps `region` with positive
// area, for reusing a cached result of that region. The pointer position is
// folded only when a kept command has the pointer glow, the time only when
// one has an animated effect (sheen, shimmer, pointer ripple).
[[nodiscard]] std::uint64_t hash_region(std::span<const DrawCmd> commands, PixelRect region, std::uint32_t seed,
                                        float pointer_x, float pointer_y, float time_secs) noexcept;

// Clips dirty rectangles to the target and merges them greedily where the
// union costs little more area than the two apart. `out` is cleared first.
void merge_rects(std::span<const PixelRect> rects, std::uint32_t width, std::uint32_t height,
                 std::vector<PixelRect>& out);

// The part of the target that the glass of a group of commands can sample:
// the commands' visible boxes widened by the blur margin, clamped to the
// target; the whole target when that is empty.
[[nodiscard]] PixelRect backdrop_region(std::span<const DrawCmd> commands, float spread, std::uint32_t width,
                                        std::uint32_t height) noexcept;

// Swaps bytes 0 and 2 of each 4-byte pixel (BGRA <-> RGBA) from `src` into
// `dst`, for min(sizes) rounded down to whole pixels; bytes of `dst` past
// them are left alone. src and dst are either the same buffer or disjoint.
void swap_red_blue(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) noexcept;

// The variants of swap_red_blue, for tests and benchmarks: all give the same
// bytes. The wide ones need the processor feature of their name.
void swap_red_blue_scalar(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) noexcept;
void swap_red_blue_ssse3(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) noexcept;
void swap_red_blue_avx2(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) noexcept;

// The 64 x 64 RGBA dither texture: interleaved-gradient noise at three
// decorrelated offsets in R, G and B, alpha 255.
[[nodiscard]] std::vector<std::uint8_t> make_noise_texture();

}  // namespace welmo_hal::helpers
