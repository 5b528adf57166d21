// Window icons from the application's RGBA image, the drawn cursors and the
// menu bar.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "oslayer/utf16.hpp"
#include "welmo-platform/win32/chrome.hpp"
#include "welmo-platform/win32/display.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace welmo_platform::win32 {

namespace ow = oslayer::win32;
using ow::DWORD;
using ow::HCURSOR;
using ow::HICON;
using ow::HINSTANCE;
using ow::HMENU;
using ow::HWND;
using ow::UINT;
using welmo_platform::IconPixels;
using welmo_platform::window_handler::MenuItem;

namespace {

// A 32-bit top-down DIB section of the size with its pixels, on the screen
// DC; none when either cannot be had.
ow::HBITMAP make_dib(int width, int height, void** bits) {
  const ow::BITMAPINFO info = ow::top_down_32bpp(width, height);
  ow::HDC screen = ow::GetDC(nullptr);
  ow::HBITMAP dib = ow::CreateDIBSection(screen, &info, ow::DIB_RGB_COLORS, bits, nullptr, 0);
  if (screen != nullptr) ow::ReleaseDC(nullptr, screen);
  if (dib != nullptr && *bits == nullptr) {
    ow::DeleteObject(dib);
    dib = nullptr;
  }
  return dib;
}

// An icon or cursor over a filled colour DIB and an empty mask; both
// bitmaps are deleted.
HICON make_icon(ow::HBITMAP colour, int width, int height, bool icon, int hotspot_x, int hotspot_y) {
  ow::HBITMAP mask = ow::CreateBitmap(width, height, 1, 1, nullptr);
  ow::ICONINFO info;
  info.fIcon = icon ? ow::TRUE : ow::FALSE;
  info.xHotspot = static_cast<DWORD>(hotspot_x);
  info.yHotspot = static_cast<DWORD>(hotspot_y);
  info.hbmMask = mask;
  info.hbmColor = colour;
  HICON result = ow::CreateIconIndirect(&info);
  if (mask != nullptr) ow::DeleteObject(mask);
  ow::DeleteObject(colour);
  return result;
}

std::uint8_t sample_bilinear(const IconPixels& image, int channel, int x0, int x1, int y0, int y1, float fx, float fy) {
  const auto p = [&](int x, int y) {
    return static_cast<float>(
        image.pixels[(static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4 +
                     static_cast<std::size_t>(channel)]);
  };
  const float v = (1.0f - fy) * ((1.0f - fx) * p(x0, y0) + fx * p(x1, y0)) + fy * ((1.0f - fx) * p(x0, y1) + fx * p(x1, y1));
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// Source coordinate of an output cell: its centre mapped back, clamped.
void source_cell(std::uint32_t source, int output, int index, int& i0, int& i1, float& f) {
  const float s = std::clamp(static_cast<float>(source) / static_cast<float>(output) *
                                     (static_cast<float>(index) + 0.5f) -
                                 0.5f,
                             0.0f, static_cast<float>(source - 1));
  i0 = static_cast<int>(std::floor(s));
  i1 = std::min(i0 + 1, static_cast<int>(source) - 1);
  f = s - static_cast<float>(i0);
}

HICON load_resource_icon(HINSTANCE instance, int width, int height) {
  return static_cast<HICON>(
      ow::LoadImageW(instance, ow::MAKEINTRESOURCEW(1), ow::IMAGE_ICON, width, height, ow::LR_SHARED));
}

// A drawn cursor's picture as ARGB pixels, rows top-down, and its hotspot.
struct CursorPicture {
  std::vector<std::uint32_t> argb;
  int hotspot_x = 0;
  int hotspot_y = 0;
};

CursorPicture drawn_cursor_picture(chrome::DrawnCursor kind) {
  constexpr int n = chrome::kDrawnCursorSize;
  CursorPicture p;
  p.argb.assign(static_cast<std::size_t>(n) * n, 0);
  const auto set = [&](int r, int c, std::uint32_t colour) {
    if (r >= 0 && r < n && c >= 0 && c < n) p.argb[static_cast<std::size_t>(r) * n + static_cast<std::size_t>(c)] = colour;
  };
  switch (kind) {
    case chrome::DrawnCursor::ZoomIn:
    case chrome::DrawnCursor::ZoomOut: {
      p.hotspot_x = 10;
      p.hotspot_y = 10;
      for (int r = 2; r <= 18; ++r)
        for (int c = 2; c <= 18; ++c) {
          const int d = (r - 10) * (r - 10) + (c - 10) * (c - 10);
          if (d >= 30 && d <= 56) set(r, c, chrome::kCursorDark);
          else if (d < 30) set(r, c, chrome::kCursorWhite);
        }
      for (int r = 15; r <= 20; ++r) {
        set(r, r, chrome::kCursorDark);
        set(r, r + 1, chrome::kCursorDark);
      }
      for (int c = 7; c <= 13; ++c) set(10, c, chrome::kCursorDark);
      if (kind == chrome::DrawnCursor::ZoomIn)
        for (int r = 7; r <= 13; ++r) set(r, 10, chrome::kCursorDark);
      break;
    }
    case chrome::DrawnCursor::OpenHand: {
      p.hotspot_x = 11;
      p.hotspot_y = 11;
      for (int r = 7; r <= 16; ++r)
        for (int c = 6; c <= 17; ++c) {
          const bool edge = c == 6 || c == 17 || r == 16 || (r == 7 && (c == 9 || c == 12 || c == 15));
          set(r, c, edge ? chrome::kCursorDark : chrome::kCursorWhite);
        }
      // The fingers go over the palm's top rows.
      for (int r = 4; r <= 8; ++r)
        for (int c : {7, 10, 13, 16}) {
          set(r, c, chrome::kCursorDark);
          set(r, c + 1, chrome::kCursorWhite);
        }
      break;
    }
    case chrome::DrawnCursor::ClosedHand: {
      p.hotspot_x = 11;
      p.hotspot_y = 12;
      for (int r = 9; r <= 17; ++r)
        for (int c = 6; c <= 17; ++c) set(r, c, r == 9 || r == 17 || c == 6 || c == 17 ? chrome::kCursorDark : chrome::kCursorWhite);
      break;
    }
  }
  return p;
}

}  // namespace

namespace chrome {

HICON icon_from_rgba(const IconPixels& image, int width, int height) {
  constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 62;
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (image.width == 0 || image.height == 0 || pixels >= kMaxPixels || image.pixels.size() / 4 < pixels)
    return nullptr;
  const int w = std::clamp(width, 16, 256);
  const int h = std::clamp(height, 16, 256);
  void* bits = nullptr;
  ow::HBITMAP dib = make_dib(w, h, &bits);
  if (dib == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // The DIB holds blue, green, red, alpha.
  static constexpr int kChannels[4] = {2, 1, 0, 3};
  for (int r = 0; r < h; ++r) {
    int y0 = 0, y1 = 0;
    float fy = 0;
    source_cell(image.height, h, r, y0, y1, fy);
    for (int c = 0; c < w; ++c) {
      int x0 = 0, x1 = 0;
      float fx = 0;
      source_cell(image.width, w, c, x0, x1, fx);
      std::uint8_t* px = out + (static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c)) * 4;
      for (int i = 0; i < 4; ++i) px[i] = sample_bilinear(image, kChannels[i], x0, x1, y0, y1, fx, fy);
    }
  }
  return make_icon(dib, w, h, true, 0, 0);
}

HCURSOR make_drawn_cursor(DrawnCursor kind) {
  const CursorPicture picture = drawn_cursor_picture(kind);
  void* bits = nullptr;
  ow::HBITMAP dib = make_dib(kDrawnCursorSize, kDrawnCursorSize, &bits);
  HCURSOR cursor = nullptr;
  if (dib != nullptr) {
    // ARGB words are blue, green, red, alpha in memory, as the DIB wants.
    std::memcpy(bits, picture.argb.data(), picture.argb.size() * sizeof(std::uint32_t));
    cursor = make_icon(dib, kDrawnCursorSize, kDrawnCursorSize, false, picture.hotspot_x, picture.hotspot_y);
  }
  return cursor != nullptr ? cursor : ow::LoadCursorW(nullptr, ow::IDC_HAND);
}

HMENU build_menu_bar(const std::vector<MenuItem>& items) {
  if (items.empty()) return nullptr;
  HMENU menu = ow::CreateMenu();
  if (menu != nullptr) append_menu_items(menu, items);
  return menu;
}

void append_menu_items(HMENU menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.separator != 0) {
      (void)ow::AppendMenuW(menu, ow::MF_SEPARATOR, 0, nullptr);
      continue;
    }
    std::string text = item.label;
    if (item.shortcut && !item.shortcut->empty()) text += "\t" + *item.shortcut;
    const std::u16string units = oslayer::utf16::to_units(text);
    ow::UINT flags = ow::MF_STRING;
    if (item.enabled == 0) flags |= ow::MF_GRAYED;
    if (item.checked != 0) flags |= ow::MF_CHECKED;
    HMENU popup = item.children.empty() ? nullptr : ow::CreatePopupMenu();
    if (popup != nullptr) {
      append_menu_items(popup, item.children);
      (void)ow::AppendMenuW(menu, flags | ow::MF_POPUP, reinterpret_cast<ow::UINT_PTR>(popup), units.c_str());
    } else {
      (void)ow::AppendMenuW(menu, flags, item.command, units.c_str());
    }
  }
}

}  // namespace chrome

namespace seams {

void set_window_icons(HWND window, HINSTANCE instance, const std::optional<IconPixels>& image, UINT dpi,
                      HICON& big_slot, HICON& small_slot) {
  dpi = std::max<UINT>(dpi, 96);
  const int big_w = std::max(display::system_metric_for_dpi(ow::SM_CXICON, dpi), 32);
  const int big_h = std::max(display::system_metric_for_dpi(ow::SM_CYICON, dpi), 32);
  const int small_w = std::max(display::system_metric_for_dpi(ow::SM_CXSMICON, dpi), 16);
  const int small_h = std::max(display::system_metric_for_dpi(ow::SM_CYSMICON, dpi), 16);
  for (HICON* slot : {&big_slot, &small_slot}) {
    if (*slot != nullptr) ow::DestroyIcon(*slot);
    *slot = nullptr;
  }
  HICON big = nullptr;
  HICON small = nullptr;
  if (image) {
    big = chrome::icon_from_rgba(*image, big_w, big_h);
    small = chrome::icon_from_rgba(*image, small_w, small_h);
    big_slot = big;
    small_slot = small;
  } else {
    // Shared resource icons belong to the system: the slots stay empty.
    big = load_resource_icon(instance, big_w, big_h);
    small = load_resource_icon(instance, small_w, small_h);
  }
  if (big != nullptr) ow::SendMessageW(window, ow::WM_SETICON, ow::ICON_BIG, reinterpret_cast<ow::LPARAM>(big));
  if (small != nullptr) ow::SendMessageW(window, ow::WM_SETICON, ow::ICON_SMALL, reinterpret_cast<ow::LPARAM>(small));
}

}  // namespace seams

}  // namespace welmo_platform::win32
