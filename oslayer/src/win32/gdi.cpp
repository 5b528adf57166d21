/*
 * Emulates device contexts, bitmaps, regions and icons as entries in one table of numeric handles,
 * with a separate framebuffer for each window. For drawing, a bitmap is selected into a memory DC
 * and BitBlt copies it to the window's framebuffer, then reports the changed part to the back end;
 * StretchDIBits and SetDIBitsToDevice draw from the caller's pixels instead. Pixels the back end
 * keeps may be sent without that copy. One mutex guards the tables and stays held while a drawing
 * call reports, so those hooks must not call back into functions that take it. The compositor
 * functions at the end keep no state here.
 */
#include "oslayer/win32/gdi.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core.hpp"
#include "oslayer/win32/dwm.hpp"
#include "oslayer/win32/window.hpp"

namespace oslayer::win32 {

namespace {

// Pixels are in `shared` when it is set and otherwise in `bits`, so code that may meet either kind
// reads through data(). Rows have no padding: in a bitmap 10 wide, pixel (3, 2) starts at byte (2
// * 10 + 3) * 4 = 92.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bits;  // 32-bit, top-down
  // DIB sections whose pixels the back end keeps instead of `bits`.
  std::shared_ptr<Backend::SharedPixels> shared;

  [[nodiscard]] std::uint8_t* data() { return shared ? shared->data() : bits.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return shared ? shared->data() : bits.data(); }
  // A copy that keeps its own pixels.
  [[nodiscard]] Bitmap copy() const {
    // The copy never has `shared` set, so its pixels can be read from `bits` directly, as
    // icon_record does.
    Bitmap b{width, height, {}, nullptr};
    if (shared) {
      b.bits.assign(data(), data() + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    } else {
      b.bits = bits;
    }
    return b;
  }
};

// One type serves every kind of handle, and `kind` decides which of the other fields mean
// anything. Each function checks it before use, because a handle's number does not show its kind.
struct Object {
  enum class Kind : std::uint8_t { WindowDc, MemoryDc, Bitmap, Region, Icon } kind;
  HWND hwnd = nullptr;                      // window DCs
  // An id and not a pointer: a memory DC does not keep its bitmap alive. Once the bitmap is
  // deleted, BitBlt looks the id up, finds nothing and returns FALSE.
  std::uintptr_t selected = 0;              // memory DCs: the bitmap's id, 0 = stock
  std::shared_ptr<Bitmap> bitmap;           // bitmaps; icons: a copy of the colour bitmap
  ICONINFO icon_info{};                     // icons: kind and hotspot
};

struct Gdi {
  std::mutex mutex;
  std::map<std::uintptr_t, Object> objects;
  // Keyed by window and not by DC, so what was drawn through one DC is still there after ReleaseDC
  // and a new GetDC.
  std::map<HWND, Bitmap> screens;  // per-window framebuffer
  // Ids rise by one and are not reused, not even after reset_gdi, so a stale handle finds nothing.
  std::uintptr_t next = 0x20000;
};

// Never destroyed, so calls made late in the process still find the tables.
Gdi& gdi() {
  static auto* g = new Gdi;
  return *g;
}

std::uintptr_t id_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Lets the back end make a named function fail, and logs that it did. The functions here ask
// before they take the gdi mutex, since this calls into the back end.
bool failing(std::string_view function) {
  if (!core::backend().fails(function)) return false;
  core::log(std::string(function) + " failed", {});
  return true;
}

template <class T>
T add(Object o) {
  // Takes the gdi mutex itself, so a caller must not already hold it; CreateIconIndirect, which
  // does, inserts its object by hand.
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  const std::uintptr_t id = g.next++;
  g.objects.emplace(id, std::move(o));
  return reinterpret_cast<T>(id);
}

// The window's framebuffer, sized to its client area now.
Bitmap& screen_locked(Gdi& g, HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  Bitmap& b = g.screens[hwnd];
  const int w = std::max<int>(r.right - r.left, 0);
  const int h = std::max<int>(r.bottom - r.top, 0);
  // A change of size drops the old picture and starts again from zeroed pixels; with an unchanged
  // size the earlier drawing stays. The caller holds the gdi mutex, and the reference stays good
  // because map entries do not move.
  if (b.width != w || b.height != h) {
    b.width = w;
    b.height = h;
    b.bits.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  }
  return b;
}

// Copies a rectangle of 32-bit pixels, clipped to both images, a row at a
// time.
void copy_pixels(const std::uint8_t* src, int src_w, int src_h, int sx, int sy, Bitmap& dst, int dx, int dy, int w,
                 int h) {
  // Columns inside both images.
  const long first = std::max({0L, -static_cast<long>(sx), -static_cast<long>(dx)});
  // Columns count from the blit's left edge. With sx = -2, dx = 0, w = 10, a source 5 wide and a
  // target 4 wide, `first` is 2 and `last` is min(10, 7, 4) = 4, so source columns 0 and 1 land in
  // target columns 2 and 3.
  const long last = std::min({static_cast<long>(w), static_cast<long>(src_w) - sx, static_cast<long>(dst.width) - dx});
  if (first >= last) return;
  const std::size_t bytes = static_cast<std::size_t>(last - first) * 4;
  for (int row = 0; row < h; ++row) {
    const int ys = sy + row;
    const int yd = dy + row;
    if (ys < 0 || ys >= src_h || yd < 0 || yd >= dst.height) continue;
    // `first` makes both dx + first and sx + first at least 0, so the casts to size_t cannot wrap.
    // The target is written through `bits`, which is where a framebuffer has its pixels.
    std::memcpy(&dst.bits[(static_cast<std::size_t>(yd) * dst.width + static_cast<std::size_t>(dx + first)) * 4],
                &src[(static_cast<std::size_t>(ys) * src_w + static_cast<std::size_t>(sx + first)) * 4], bytes);
  }
}

// Tells the back end which part of the window's framebuffer a blit changed.
void shown(HWND hwnd, const Bitmap& screen, int x, int y, int w, int h) {
  const long left = std::max(x, 0);
  const long top = std::max(y, 0);
  // The sums are done in long and clipped to the framebuffer: x = -10 and w = 50 on a screen 100
  // wide report columns 0 to 40, the right edge excluded. An empty result is not reported at all.
  const long right = std::min<long>(static_cast<long>(x) + w, screen.width);
  const long bottom = std::min<long>(static_cast<long>(y) + h, screen.height);
  if (left >= right || top >= bottom) return;
  const RECT r{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
  // The back end gets the whole framebuffer with its size, and the rectangle says which part is
  // new.
  core::backend().presented(hwnd, r, screen.bits.data(), screen.width, screen.height);
}

// A blit from pixels the back end keeps, clipped to the DIB and to the
// window's client area, handed to the back end to send as they are.
bool sent_as_is(HWND hwnd, const Bitmap& from, int x, int y, int cx, int cy, int sx, int sy) {
  // Source and target move by the same clipped amount. With x = -5, sx = 0 and cx = 20 from a DIB
  // 20 wide onto a wider window, first_col is 5: target columns 0 to 15 are filled from source
  // column 5 on.
  RECT client;
  GetClientRect(hwnd, &client);
  const long cw = client.right - client.left;
  const long ch = client.bottom - client.top;
  const long first_col = std::max({0L, -static_cast<long>(sx), -static_cast<long>(x)});
  const long last_col = std::min({static_cast<long>(cx), static_cast<long>(from.width) - sx, cw - x});
  const long first_row = std::max({0L, -static_cast<long>(sy), -static_cast<long>(y)});
  const long last_row = std::min({static_cast<long>(cy), static_cast<long>(from.height) - sy, ch - y});
  // Nothing of it lands on the window: done, as the copy would be.
  if (first_col >= last_col || first_row >= last_row) return true;
  const RECT r{static_cast<LONG>(x + first_col), static_cast<LONG>(y + first_row), static_cast<LONG>(x + last_col),
               static_cast<LONG>(y + last_row)};
  // False means the back end did not take the pixels and BitBlt must copy them. When it does take
  // them, the framebuffer in `screens` is left as it was.
  return core::backend().presented_from(hwnd, r, from.shared, from.width, from.height,
                                        static_cast<int>(sx + first_col), static_cast<int>(sy + first_row));
}

// Accepts uncompressed 32-bit images only. The height may be negative, which marks a top-down
// image, but not 0.
bool dib_32(const BITMAPINFO* info) {
  return info != nullptr && info->bmiHeader.biBitCount == 32 && info->bmiHeader.biCompression == BI_RGB &&
         info->bmiHeader.biWidth > 0 && info->bmiHeader.biHeight != 0;
}

}  // namespace

HDC GetDC(HWND hwnd) {
  // A null window is allowed and gives a DC tied to no window; the drawing functions refuse such a
  // DC.
  if (failing("GetDC") || (hwnd != nullptr && IsWindow(hwnd) == FALSE)) return nullptr;
  HDC dc = add<HDC>(Object{Object::Kind::WindowDc, hwnd, 0, nullptr});
  core::log("GetDC", {core::h(hwnd)});
  return dc;
}

int ReleaseDC(HWND hwnd, HDC dc) {
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  auto it = g.objects.find(id_of(dc));
  // The DC must have been taken for this same window, otherwise it stays open and 0 is returned.
  if (it == g.objects.end() || it->second.kind != Object::Kind::WindowDc || it->second.hwnd != hwnd) return 0;
  g.objects.erase(it);
  core::log("ReleaseDC", {core::h(hwnd)});
  return 1;
}

HDC CreateCompatibleDC(HDC) {
  if (failing("CreateCompatibleDC")) return nullptr;
  return add<HDC>(Object{Object::Kind::MemoryDc, nullptr, 0, nullptr});
}

// Accepts memory DCs only; window DCs go through ReleaseDC. The selected bitmap is untouched and
// still has to be deleted by its owner.
BOOL DeleteDC(HDC dc) {
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  auto it = g.objects.find(id_of(dc));
  if (it == g.objects.end() || it->second.kind != Object::Kind::MemoryDc) return FALSE;
  g.objects.erase(it);
  return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  // Cleared first, so the caller sees null on every failure below.
  if (bits != nullptr) *bits = nullptr;
  if (failing("CreateDIBSection") || !dib_32(info)) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->width = info->bmiHeader.biWidth;
  b->height = std::abs(info->bmiHeader.biHeight);
  // The back end may supply the pixel memory. When it returns null, the bitmap gets zeroed memory
  // of its own.
  b->shared = core::backend().dib_pixels(b->width, b->height);
  if (!b->shared) b->bits.assign(static_cast<std::size_t>(b->width) * static_cast<std::size_t>(b->height) * 4, 0);
  // The caller draws through this pointer without further calls. For a bitmap with its own memory
  // it holds while the bitmap exists, since `bits` is not resized again.
  if (bits != nullptr) *bits = b->data();
  core::log("CreateDIBSection", {b->width, b->height});
  return add<HBITMAP>(Object{Object::Kind::Bitmap, nullptr, 0, std::move(b)});
}

HBITMAP CreateBitmap(int width, int height, UINT, UINT, const void*) {
  if (failing("CreateBitmap") || width <= 0 || height <= 0) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->width = width;
  b->height = height;
  return add<HBITMAP>(Object{Object::Kind::Bitmap, nullptr, 0, std::move(b)});
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  auto d = g.objects.find(id_of(dc));
  auto o = g.objects.find(id_of(object));
  if (d == g.objects.end() || o == g.objects.end() || d->second.kind != Object::Kind::MemoryDc) return nullptr;
  // The stock bitmap every memory DC starts with.
  static constexpr std::uintptr_t kStock = 0x1F0;
  // A DC with nothing selected reports the stock handle, so a successful call never returns null
  // and null can stand for failure.
  const std::uintptr_t previous = d->second.selected != 0 ? d->second.selected : kStock;
  d->second.selected = o->first == kStock ? 0 : o->first;
  return reinterpret_cast<HGDIOBJ>(previous);
}

BOOL DeleteObject(HGDIOBJ object) {
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  // The stock bitmap has no entry in the table, so without this test deleting it would be reported
  // as a failure.
  if (id_of(object) == 0x1F0) return TRUE;
  auto it = g.objects.find(id_of(object));
  // DCs and icons are refused here: they end through ReleaseDC, DeleteDC and destroy_icon.
  if (it == g.objects.end() || (it->second.kind != Object::Kind::Bitmap && it->second.kind != Object::Kind::Region))
    return FALSE;
  g.objects.erase(it);
  return TRUE;
}

// The rectangle goes to the log only; the object records no more than that a region exists, so it
// is counted and can be deleted.
HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  HRGN r = add<HRGN>(Object{Object::Kind::Region, nullptr, 0, nullptr});
  core::log("CreateRectRgn", {left, top, right, bottom});
  return r;
}

// Copies from a memory DC to a window DC, and only with SRCCOPY. The call is logged before any
// check, so refused blits appear in the log too.
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  core::log("BitBlt", {x, y, cx, cy, x1, y1});
  if (failing("BitBlt") || rop != SRCCOPY) return FALSE;
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  auto d = g.objects.find(id_of(dst));
  auto s = g.objects.find(id_of(src));
  if (d == g.objects.end() || s == g.objects.end() || d->second.kind != Object::Kind::WindowDc ||
      s->second.kind != Object::Kind::MemoryDc)
    return FALSE;
  // With nothing selected the id is 0, which no entry has because ids start at 0x20000, so the
  // lookup fails just as it does for a deleted bitmap.
  auto b = g.objects.find(s->second.selected);
  if (b == g.objects.end() || !b->second.bitmap || d->second.hwnd == nullptr) return FALSE;
  const Bitmap& from = *b->second.bitmap;
  if (from.shared && sent_as_is(d->second.hwnd, from, x, y, cx, cy, x1, y1)) return TRUE;
  Bitmap& to = screen_locked(g, d->second.hwnd);
  copy_pixels(from.data(), from.width, from.height, x1, y1, to, x, y, cx, cy);
  shown(d->second.hwnd, to, x, y, cx, cy);
  return TRUE;
}

int StretchDIBits(HDC dc, int x_dst, int y_dst, int w_dst, int h_dst, int x_src, int y_src, int w_src, int h_src,
                  const void* bits, const BITMAPINFO* info, UINT, DWORD rop) {
  core::log("StretchDIBits", {x_dst, y_dst, w_dst, h_dst, x_src, y_src, w_src, h_src});
  if (failing("StretchDIBits") || !dib_32(info) || bits == nullptr || rop != SRCCOPY || w_dst <= 0 || h_dst <= 0 ||
      w_src <= 0 || h_src <= 0)
    return 0;
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  auto d = g.objects.find(id_of(dc));
  if (d == g.objects.end() || d->second.kind != Object::Kind::WindowDc || d->second.hwnd == nullptr) return 0;
  Bitmap& to = screen_locked(g, d->second.hwnd);
  const int iw = info->bmiHeader.biWidth;
  const int ih = std::abs(info->bmiHeader.biHeight);
  const bool top_down = info->bmiHeader.biHeight < 0;
  const auto* px = static_cast<const std::uint8_t*>(bits);
  for (int row = 0; row < h_dst; ++row) {
    const int yd = y_dst + row;
    if (yd < 0 || yd >= to.height) continue;
    // Picks the nearest source row at or above: 2 rows stretched to 4 are read as 0, 0, 1, 1. The
    // product is taken in 64 bits so that large sizes do not overflow before the division.
    int ys = y_src + static_cast<int>(static_cast<std::int64_t>(row) * h_src / h_dst);
    if (ys < 0 || ys >= ih) continue;
    // A bottom-up image stores its last row first, so row 0 of 10 is found at row 9 in memory.
    if (!top_down) ys = ih - 1 - ys;
    for (int col = 0; col < w_dst; ++col) {
      const int xd = x_dst + col;
      const int xs = x_src + static_cast<int>(static_cast<std::int64_t>(col) * w_src / w_dst);
      if (xd < 0 || xd >= to.width || xs < 0 || xs >= iw) continue;
      std::memcpy(&to.bits[(static_cast<std::size_t>(yd) * to.width + xd) * 4],
                  &px[(static_cast<std::size_t>(ys) * iw + xs) * 4], 4);
    }
  }
  shown(d->second.hwnd, to, x_dst, y_dst, w_dst, h_dst);
  // The source height is returned even when clipping dropped some or all of the rows; 0 is kept
  // for failure.
  return h_src;
}

int SetDIBitsToDevice(HDC dc, int x_dst, int y_dst, DWORD w, DWORD h, int x_src, int y_src, UINT, UINT lines,
                      const void* bits, const BITMAPINFO* info, UINT) {
  core::log("SetDIBitsToDevice", {x_dst, y_dst, static_cast<std::int64_t>(w), static_cast<std::int64_t>(h), x_src,
                                  y_src, static_cast<std::int64_t>(lines)});
  // Only top-down images pass, which is why the height can be negated below to give a positive row
  // count.
  if (failing("SetDIBitsToDevice") || !dib_32(info) || bits == nullptr || info->bmiHeader.biHeight > 0) return 0;
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  auto d = g.objects.find(id_of(dc));
  if (d == g.objects.end() || d->second.kind != Object::Kind::WindowDc || d->second.hwnd == nullptr) return 0;
  Bitmap& to = screen_locked(g, d->second.hwnd);
  copy_pixels(static_cast<const std::uint8_t*>(bits), info->bmiHeader.biWidth, -info->bmiHeader.biHeight, x_src,
              y_src, to, x_dst, y_dst, static_cast<int>(w), static_cast<int>(h));
  shown(d->second.hwnd, to, x_dst, y_dst, static_cast<int>(w), static_cast<int>(h));
  return static_cast<int>(lines);
}

// The mode is logged but not stored. COLORONCOLOR is reported as the earlier mode each time, and
// StretchDIBits picks single pixels without blending whatever was asked.
int SetStretchBltMode(HDC, int mode) {
  core::log("SetStretchBltMode", {mode});
  return COLORONCOLOR;
}

BOOL GdiFlush() {
  core::log("GdiFlush", {});
  // The back end may hold DIB pixels itself, so the wait is left to it. No gdi lock is held
  // meanwhile.
  core::backend().wait_for_reads();
  return TRUE;
}

HICON CreateIconIndirect(const ICONINFO* info) {
  if (failing("CreateIconIndirect") || info == nullptr) return nullptr;
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  auto colour = g.objects.find(id_of(info->hbmColor));
  auto mask = g.objects.find(id_of(info->hbmMask));
  if (colour == g.objects.end() || mask == g.objects.end() || colour->second.kind != Object::Kind::Bitmap ||
      mask->second.kind != Object::Kind::Bitmap || !colour->second.bitmap)
    return nullptr;
  // The icon gets its own copy of the colour pixels, so the caller may delete or redraw both
  // bitmaps afterwards. The mask has to be a bitmap, but its pixels are not used.
  Object o{Object::Kind::Icon, nullptr, 0, std::make_shared<Bitmap>(colour->second.bitmap->copy())};
  o.icon_info = *info;
  // The bitmap handles are dropped because the icon must not refer to objects the caller is free
  // to delete.
  o.icon_info.hbmColor = nullptr;
  o.icon_info.hbmMask = nullptr;
  // Inserted by hand because add() would lock the mutex this function already holds.
  const std::uintptr_t id = g.next++;
  core::log("CreateIconIndirect", {o.bitmap->width, o.bitmap->height, info->fIcon});
  g.objects.emplace(id, std::move(o));
  return reinterpret_cast<HICON>(id);
}

std::optional<IconRecord> icon_record(HICON icon) {
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  auto it = g.objects.find(id_of(icon));
  if (it == g.objects.end() || it->second.kind != Object::Kind::Icon) return std::nullopt;
  const Object& o = it->second;
  return IconRecord{o.icon_info.fIcon != FALSE, o.icon_info.xHotspot, o.icon_info.yHotspot, o.bitmap->width,
                    o.bitmap->height, o.bitmap->bits};
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  // Nothing is kept about the area to repaint; the call is logged and the result only says whether
  // the window exists.
  core::log("InvalidateRect", {core::h(hwnd), rect == nullptr ? 0 : 1, erase});
  return IsWindow(hwnd);
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  core::log("ValidateRect", {core::h(hwnd), rect == nullptr ? 0 : 1});
  return IsWindow(hwnd);
}

// Counts DCs, bitmaps, regions and icons that are still open. Framebuffers are not included.
std::size_t open_gdi_objects() {
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  return g.objects.size();
}

std::vector<std::uint8_t> framebuffer(HWND hwnd, int* width, int* height) {
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  auto it = g.screens.find(hwnd);
  // A window without a framebuffer gives an empty result and a size of 0 by 0. Otherwise the size
  // is that of the last copied drawing, which may differ from the client area now.
  if (it == g.screens.end()) {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    return {};
  }
  if (width != nullptr) *width = it->second.width;
  if (height != nullptr) *height = it->second.height;
  return it->second.bits;
}

namespace core {
bool destroy_icon(HICON icon) {
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  auto it = g.objects.find(id_of(icon));
  if (it == g.objects.end() || it->second.kind != Object::Kind::Icon) return false;
  g.objects.erase(it);
  return true;
}

// Drops framebuffers as well as objects, so every handle given out before stops working.
void reset_gdi() {
  Gdi& g = gdi();
  std::lock_guard lock(g.mutex);
  g.objects.clear();
  g.screens.clear();
}
}  // namespace core

// The compositor.

HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD attribute, const void* value, DWORD size) {
  std::int64_t v = 0;
  // Only 4-byte values are read; for others `v` stays 0. The bytes pass through an unsigned type,
  // so a stored -1 is logged as 4294967295.
  if (value != nullptr && size == 4) {
    std::uint32_t u = 0;
    std::memcpy(&u, value, 4);
    v = u;
  }
  core::log("DwmSetWindowAttribute", {core::h(hwnd), attribute, v});
  if (IsWindow(hwnd) == FALSE) return E_INVALIDARG;
  if (attribute == DWMWA_CLOAK) core::backend().window_cloaked(hwnd, v != 0);
  return S_OK;
}

HRESULT DwmGetCompositionTimingInfo(HWND, DWM_TIMING_INFO* info) {
  if (info == nullptr || info->cbSize != sizeof(DWM_TIMING_INFO)) return E_INVALIDARG;
  const DisplaySettings s = core::backend().settings();
  // A rate of 0 over 0 stands for no known composition rate and makes the call fail. On success
  // only rateRefresh is written, and the other fields keep the caller's values.
  if (s.composition_numerator == 0 && s.composition_denominator == 0) return E_FAIL;
  info->rateRefresh = {s.composition_numerator, s.composition_denominator};
  return S_OK;
}

HRESULT DwmExtendFrameIntoClientArea(HWND hwnd, const MARGINS* m) {
  if (m == nullptr) return E_INVALIDARG;
  core::log("DwmExtendFrameIntoClientArea", {core::h(hwnd), m->cxLeftWidth, m->cxRightWidth, m->cyTopHeight,
                                             m->cyBottomHeight});
  return S_OK;
}

HRESULT DwmEnableBlurBehindWindow(HWND hwnd, const DWM_BLURBEHIND* blur) {
  if (blur == nullptr) return E_INVALIDARG;
  core::log("DwmEnableBlurBehindWindow", {core::h(hwnd), blur->dwFlags, blur->fEnable});
  return S_OK;
}

HRESULT DwmGetColorizationColor(DWORD* colour, BOOL* opaque) {
  const DisplaySettings s = core::backend().settings();
  // Without an accent colour in the settings the call fails and leaves both outputs untouched.
  // `opaque` may be null, `colour` may not.
  if (colour == nullptr || !s.accent) return E_FAIL;
  *colour = *s.accent;
  if (opaque != nullptr) *opaque = TRUE;
  return S_OK;
}

}  // namespace oslayer::win32
