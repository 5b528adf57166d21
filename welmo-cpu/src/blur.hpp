#pragma once
// The blurred backdrop of glass: a dual-filter blur over the renderer's
// reduced planes. A downsample halves the resolution with five bilinear
// taps, an upsample doubles it with eight; the tap distance grows with the
// blur spread. Every byte of a pixel is filtered on its own with 8-bit
// weights and integer sums, so every variant and band split gives the same
// bytes.

#include <cstddef>
#include <cstdint>

#include "welmo-cpu/renderer.hpp"

namespace welmo_cpu::blur {

// A plane read by a pass: `stride` pixels from one row to the next.
struct SrcPlane {
  const std::uint32_t* pixels = nullptr;
  std::size_t len = 0;
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
};

// The rectangle a pass writes, in destination pixels.
struct PassRect {
  std::uint32_t col_start = 0, col_end = 0, row_start = 0, row_end = 0;
};

// `dst` begins at row `row_start` of the destination plane and holds
// `dst_len` pixels. A pass whose description is inconsistent writes nothing.
void blur_downsample(const SrcPlane& src, std::uint32_t* dst, std::size_t dst_len, std::uint32_t dst_w,
                     std::uint32_t dst_h, std::size_t dst_stride, const PassRect& rect, float offset,
                     float fallback) noexcept;
void blur_upsample(const SrcPlane& src, std::uint32_t* dst, std::size_t dst_len, std::uint32_t dst_w,
                   std::uint32_t dst_h, std::size_t dst_stride, const PassRect& rect, float offset) noexcept;

// Whole destination planes; nothing is written when `dst_len` is shorter
// than stride x row_end.
void blur_downsample_rows(const SrcPlane& src, std::uint32_t* dst, std::size_t dst_len, std::uint32_t dst_w,
                          std::uint32_t dst_h, std::size_t dst_stride, const PassRect& rect, float offset,
                          float fallback) noexcept;
void blur_upsample_rows(const SrcPlane& src, std::uint32_t* dst, std::size_t dst_len, std::uint32_t dst_w,
                        std::uint32_t dst_h, std::size_t dst_stride, const PassRect& rect, float offset) noexcept;

// What every band of a pooled pass reads.
struct BlurPassArgs {
  SrcPlane src;
  std::uint32_t* dst = nullptr;
  std::size_t dst_len = 0;
  std::uint32_t dst_w = 0, dst_h = 0;
  std::size_t dst_stride = 0;
  PassRect rect;
  float offset = 0;
};
inline constexpr std::uint32_t kBandRows = 16;
// Band k: destination rows [row_start + 16k, min(row_end, row_start + 16k + 16)).
void blur_downsample_chunk(const BlurPassArgs& args, std::size_t k) noexcept;
void blur_upsample_chunk(const BlurPassArgs& args, std::size_t k) noexcept;

// Columns of a row that go to the eight-pixel variant (the rest to the
// scalar loop): a multiple of 8 when the processor has AVX2, else 0.
[[nodiscard]] std::uint32_t wide_columns(std::uint32_t n) noexcept;

// The tap offsets and pass plan of a pyramid build for one spread.
struct PyramidPlan {
  float first = 0;   // offset of the first downsample
  float later = 0;   // offset of every later pass
  std::int32_t m = 0, q = 0;
  bool eighth = false;
};
[[nodiscard]] PyramidPlan plan_pyramid(float spread, bool bevel) noexcept;

// Counts of the last build's passes, for tests.
struct BuildReport {
  int passes = 0;
  bool pooled = false;
};

// Builds the blurred backdrop of the frame region [x0, x1) x [y0, y1) into
// the renderer's half plane; the glass group drawn next samples it.
BuildReport build_backdrop(renderer::CpuRenderer& r, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                           std::int32_t y1, bool bevel, bool allow_parallel);

}  // namespace welmo_cpu::blur
