#pragma once
// GDI as software presentation uses it: device contexts, DIB sections, the
// blits that put pixels on a window, and regions. Every window has a BGRA
// framebuffer of its client size (created on first GetDC, resized with the
// client area); blits into a window DC land there, so tests read what a
// window shows (framebuffer). Each blit is logged with its arguments.
//
//   HDC dc = GetDC(hwnd);
//   HDC mem = CreateCompatibleDC(dc);
//   HBITMAP dib = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
//   HGDIOBJ old = SelectObject(mem, dib);
//   BitBlt(dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
//   ReleaseDC(hwnd, dc);
//
// A back end can make any of these calls fail by name (Backend::fails).

#include <cstdint>
#include <optional>
#include <vector>

#include "oslayer/win32/types.hpp"

namespace oslayer::win32 {

struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HRGN = HGDIOBJ;

struct BITMAPINFOHEADER {
  DWORD biSize = 40;
  LONG biWidth = 0;
  LONG biHeight = 0;  // negative: rows top-down
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = 0;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct RGBQUAD {
  BYTE rgbBlue = 0;
  BYTE rgbGreen = 0;
  BYTE rgbRed = 0;
  BYTE rgbReserved = 0;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

inline constexpr DWORD BI_RGB = 0;

// The header of a 32-bit BI_RGB bitmap with rows top-down: the layout of
// every frame and icon we draw. biSizeImage stays 0, which BI_RGB allows.
inline BITMAPINFO top_down_32bpp(LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr int COLORONCOLOR = 3;

HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// 32-bit BI_RGB DIB sections only; `bits` receives the zeroed pixels.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// Monochrome or colour bitmaps without bits (icon masks).
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
// Bitmaps into memory DCs; the previous object (a stock bitmap) comes back.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
HRGN CreateRectRgn(int left, int top, int right, int bottom);

// From a memory DC's bitmap into a window DC (SRCCOPY).
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
// 32-bit top-down or bottom-up DIB pixels into a window DC; the number of
// lines drawn, 0 on failure. Stretching samples the nearest pixel.
int StretchDIBits(HDC dc, int x_dst, int y_dst, int w_dst, int h_dst, int x_src, int y_src, int w_src, int h_src,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
int SetDIBitsToDevice(HDC dc, int x_dst, int y_dst, DWORD w, DWORD h, int x_src, int y_src, UINT start_scan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
int SetStretchBltMode(HDC dc, int mode);
// Returns once the display has read every DIB section blitted so far: a
// program writes a DIB's pixels again only after it.
BOOL GdiFlush();

// Icons and cursors from a colour bitmap and a mask. The colour bitmap's
// pixels are copied, so both bitmaps may be deleted afterwards; DestroyIcon
// releases the result.
struct ICONINFO {
  BOOL fIcon = TRUE;  // FALSE: a cursor with the hotspot below
  DWORD xHotspot = 0;
  DWORD yHotspot = 0;
  HBITMAP hbmMask = nullptr;
  HBITMAP hbmColor = nullptr;
};
HICON CreateIconIndirect(const ICONINFO* info);
// What an icon or cursor made by CreateIconIndirect holds: BGRA pixels,
// rows top-down. None for any other handle.
struct IconRecord {
  bool icon = true;
  DWORD hotspot_x = 0;
  DWORD hotspot_y = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
};
[[nodiscard]] std::optional<IconRecord> icon_record(HICON icon);

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);

// GDI objects (DCs, bitmaps, regions, icons made here) not yet released.
[[nodiscard]] std::size_t open_gdi_objects();
// What the window shows: BGRA pixels of its client size, rows top-down.
// Blits from DIB sections a back end shows as they are (X with shared
// memory) leave it as it was: that back end holds the picture.
[[nodiscard]] std::vector<std::uint8_t> framebuffer(HWND hwnd, int* width = nullptr, int* height = nullptr);

}  // namespace oslayer::win32
