#pragma once
// Software-rendered frames on a window with GDI. A cached top-down DIB
// section per window keeps the last presented image, so a steady frame
// copies and blits only its damaged rectangles; a frame of another size than
// the client area is stretched, and a surface that cannot be made falls
// back to copying the whole frame every time.

#include <cstdint>
#include <span>

#include "oslayer/win32.hpp"
#include "welmo-core/damage.hpp"

namespace welmo_platform::win32::present {

using oslayer::win32::HBITMAP;
using oslayer::win32::HDC;
using oslayer::win32::HGDIOBJ;
using oslayer::win32::HWND;

class GdiSurface {
 public:
  GdiSurface() = default;
  GdiSurface(const GdiSurface&) = delete;
  GdiSurface& operator=(const GdiSurface&) = delete;
  GdiSurface(GdiSurface&& other) noexcept;
  GdiSurface& operator=(GdiSurface&& other) noexcept;
  ~GdiSurface() { release(); }

  // Whether the surface can be used for that size (made again when it
  // differs).
  [[nodiscard]] bool ensure(HDC window_dc, std::int32_t width, std::int32_t height);
  void release();

  [[nodiscard]] bool empty() const noexcept { return memory_dc_ == nullptr; }
  [[nodiscard]] HDC memory_dc() const noexcept { return memory_dc_; }
  [[nodiscard]] std::uint8_t* bits() const noexcept { return bits_; }
  [[nodiscard]] std::int32_t width() const noexcept { return width_; }
  [[nodiscard]] std::int32_t height() const noexcept { return height_; }

 private:
  HDC memory_dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

// Puts a BGRA frame (rows top-down, no padding) on the window. False when
// GetClientRect or GetDC fails; true when it went through or there was
// nothing to do.
[[nodiscard]] bool present_cpu_frame(GdiSurface& surface, HWND window, std::span<const std::uint8_t> pixels,
                                     std::uint32_t width, std::uint32_t height,
                                     std::span<const welmo_core::damage::DamageRect> rects);

}  // namespace welmo_platform::win32::present
