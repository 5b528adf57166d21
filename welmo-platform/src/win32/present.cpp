#include "welmo-platform/win32/present.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace welmo_platform::win32::present {

namespace ow = oslayer::win32;

namespace {

ow::BITMAPINFO frame_header(std::int32_t width, std::int32_t height, bool with_size) {
  ow::BITMAPINFO info = ow::top_down_32bpp(width, height);
  if (with_size) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    info.bmiHeader.biSizeImage = bytes <= std::numeric_limits<std::uint32_t>::max() ? static_cast<ow::DWORD>(bytes) : 0;
  }
  return info;
}

}  // namespace

GdiSurface::GdiSurface(GdiSurface&& other) noexcept
    : memory_dc_(std::exchange(other.memory_dc_, nullptr)),
      bitmap_(std::exchange(other.bitmap_, nullptr)),
      previous_(std::exchange(other.previous_, nullptr)),
      bits_(std::exchange(other.bits_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

GdiSurface& GdiSurface::operator=(GdiSurface&& other) noexcept {
  if (this != &other) {
    release();
    memory_dc_ = std::exchange(other.memory_dc_, nullptr);
    bitmap_ = std::exchange(other.bitmap_, nullptr);
    previous_ = std::exchange(other.previous_, nullptr);
    bits_ = std::exchange(other.bits_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

void GdiSurface::release() {
  if (memory_dc_ != nullptr && previous_ != nullptr) ow::SelectObject(memory_dc_, previous_);
  if (bitmap_ != nullptr) ow::DeleteObject(bitmap_);
  if (memory_dc_ != nullptr) ow::DeleteDC(memory_dc_);
  memory_dc_ = nullptr;
  bitmap_ = nullptr;
  previous_ = nullptr;
  bits_ = nullptr;
  width_ = 0;
  height_ = 0;
}

bool GdiSurface::ensure(HDC window_dc, std::int32_t width, std::int32_t height) {
  if (memory_dc_ != nullptr && bits_ != nullptr && width_ == width && height_ == height) return true;
  release();
  HDC dc = ow::CreateCompatibleDC(window_dc);
  if (dc == nullptr) return false;
  const ow::BITMAPINFO info = frame_header(width, height, false);
  void* bits = nullptr;
  HBITMAP bitmap = ow::CreateDIBSection(dc, &info, ow::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) ow::DeleteObject(bitmap);
    ow::DeleteDC(dc);
    return false;
  }
  memory_dc_ = dc;
  bitmap_ = bitmap;
  previous_ = ow::SelectObject(dc, bitmap);
  bits_ = static_cast<std::uint8_t*>(bits);
  width_ = width;
  height_ = height;
  return true;
}

bool present_cpu_frame(GdiSurface& surface, HWND window, std::span<const std::uint8_t> pixels, std::uint32_t width,
                       std::uint32_t height, std::span<const welmo_core::damage::DamageRect> rects) {
  if (width == 0 || height == 0) return true;
  if (width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    return true;
  const std::uint64_t pixel_count = pixels.size() / 4;
  if (pixel_count < static_cast<std::uint64_t>(width) * height) return true;
  ow::RECT client;
  if (ow::GetClientRect(window, &client) == ow::FALSE) return false;
  const std::int32_t cw = client.right - client.left;
  const std::int32_t ch = client.bottom - client.top;
  if (cw < 1 || ch < 1) return true;
  HDC dc = ow::GetDC(window);
  if (dc == nullptr) return false;
  const auto w = static_cast<std::int32_t>(width);
  const auto h = static_cast<std::int32_t>(height);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;

  if (w == cw && h == ch && surface.ensure(dc, w, h)) {
    // The display may still be reading the last frame from the DIB section.
    ow::GdiFlush();
    bool blitted = false;
    for (const welmo_core::damage::DamageRect& r : rects) {
      const std::int32_t x0 = std::max(r.x0, 0);
      const std::int32_t y0 = std::max(r.y0, 0);
      const std::int32_t x1 = std::min(r.x1, w);
      const std::int32_t y1 = std::min(r.y1, h);
      if (x1 <= x0 || y1 <= y0) continue;
      const std::size_t row_bytes = static_cast<std::size_t>(x1 - x0) * 4;
      for (std::int32_t y = y0; y < y1; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4;
        std::memcpy(surface.bits() + at, pixels.data() + at, row_bytes);
      }
      ow::BitBlt(dc, x0, y0, x1 - x0, y1 - y0, surface.memory_dc(), x0, y0, ow::SRCCOPY);
      blitted = true;
    }
    if (!blitted) {
      std::memcpy(surface.bits(), pixels.data(), stride * height);
      ow::BitBlt(dc, 0, 0, w, h, surface.memory_dc(), 0, 0, ow::SRCCOPY);
    }
  } else {
    const ow::BITMAPINFO info = frame_header(w, h, true);
    if (w != cw || h != ch) {
      ow::SetStretchBltMode(dc, ow::COLORONCOLOR);
      const int lines = ow::StretchDIBits(dc, 0, 0, cw, ch, 0, 0, w, h, pixels.data(), &info, ow::DIB_RGB_COLORS,
                                          ow::SRCCOPY);
      if (w != cw && lines > 0) ow::GdiFlush();
    } else {
      ow::SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, pixels.data(), &info, ow::DIB_RGB_COLORS);
    }
  }
  ow::ReleaseDC(window, dc);
  return true;
}

}  // namespace welmo_platform::win32::present
