// Window classes, windows, placement, geometry, metrics, monitors and the
// default window procedure.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32/fake_display.hpp"
#include "oslayer/win32/ole.hpp"
#include "oslayer/win32/window.hpp"

namespace oslayer::win32 {
namespace core {

// Keeps window classes and windows as records in one process-wide State and offers them through
// Win32-style calls, while a replaceable back end supplies monitors and settings and is told of
// window changes. Calls resolve a handle to a shared record, touch the shared tables under the
// State mutex, and release it before delivering a message, because a window procedure may call
// straight back in. Rectangles are stored in screen coordinates, for children too, and are
// converted at the edges. Moves and resizes run through apply_geometry, which asks the procedure
// for the client area, stores the result, informs the back end, shifts descendants and then sends
// WM_MOVE and WM_SIZE. A procedure may destroy its window during a message, so code looks the
// handle up again afterwards.
State& state() {
  static auto* s = new State;
  return *s;
}

// With no back end installed, the first call installs one through install_backend(nullptr). The
// lock is dropped around that call and taken again before s.backend is read. The returned shared
// pointer keeps this back end alive even if another is installed meanwhile.
std::shared_ptr<Backend> backend_ref() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (!s.backend) {
    lock.unlock();
    install_backend(nullptr);
    lock.lock();
  }
  return s.backend;
}

Backend& backend() {
  // The state keeps the installed back end alive until the next install.
  return *backend_ref();
}

// The shared pointer keeps the record usable after the window leaves the table, so holding one
// does not prove that the window still exists. Call find again after delivering a message to learn
// that.
std::shared_ptr<Window> find(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == s.windows.end() ? nullptr : it->second;
}

// For entry points that must report a bad handle; find itself leaves the last error alone.
std::shared_ptr<Window> checked(HWND hwnd) {
  auto w = find(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// Takes the State mutex itself, so callers release theirs first. The back end then gets a
// consistent copy that it can read without locking.
WindowSnapshot snapshot(const Window& w) {
  std::lock_guard lock(state().mutex);
  WindowSnapshot s;
  s.hwnd = w.hwnd;
  s.owner = w.owner;
  s.parent = w.parent;
  if (w.parent != nullptr) {
    // A child's client corner is also given relative to its parent's client area: a screen left of
    // 130 under a parent client left of 100 becomes 30.
    const POINT o = coordinate_origin(w);
    s.client_in_parent = POINT{w.client_rect.left - o.x, w.client_rect.top - o.y};
  }
  s.class_name = w.cls ? w.cls->name : u"";
  s.title = w.title;
  s.style = w.style;
  s.ex_style = w.ex_style;
  s.window_rect = w.window_rect;
  s.client_rect = w.client_rect;
  s.visible = w.visible;
  s.minimized = w.minimized;
  s.maximized = w.maximized;
  s.min_track = w.min_track;
  return s;
}

void log(std::string function, std::vector<std::int64_t> args, std::string text) {
  // Posters on other threads hold their own reference while they log.
  backend_ref()->record(Call{std::move(function), std::move(args), std::move(text)});
}

// Runs the procedure at once on the calling thread, with the State mutex not held. The local
// shared pointer keeps the record alive if the procedure destroys the window. A missing window
// yields 0, which a caller cannot tell from a procedure's own 0 except by the last error.
LRESULT deliver(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto w = find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  log("wndproc", {h(hwnd), message, static_cast<std::int64_t>(wparam), lparam});
  WNDPROC proc = w->proc;
  return proc != nullptr ? proc(hwnd, message, wparam, lparam) : DefWindowProcW(hwnd, message, wparam, lparam);
}

// Gives the screen position from which a window's own coordinates count: the parent's client
// corner, or (0, 0) for a top-level window or a parent no longer in the table. It takes no lock;
// callers must hold the State mutex.
POINT coordinate_origin(const Window& w) {
  if (w.parent == nullptr) return POINT{0, 0};
  auto it = state().windows.find(reinterpret_cast<std::uintptr_t>(w.parent));
  if (it == state().windows.end()) return POINT{0, 0};
  return POINT{it->second->client_rect.left, it->second->client_rect.top};
}

// Climbs parent links, not owner links, so an owned popup is its own root. A handle missing
// anywhere on the way gives null.
HWND root_of(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (;;) {
    auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    if (it == s.windows.end()) return nullptr;
    if (it->second->parent == nullptr) return hwnd;
    hwnd = it->second->parent;
  }
}

// Goes down one level per round until no child qualifies, then returns the window reached, which
// may be the starting one. Rectangles are half-open, so a point on the right or bottom edge is
// outside. The children list runs from top to bottom, so the first hit is the one on top.
HWND child_at(HWND hwnd, POINT screen) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto inside = [&](const RECT& r) {
    return screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom;
  };
  for (;;) {
    auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    if (it == s.windows.end()) return hwnd;
    HWND next = nullptr;
    // A child only takes points of its parent's client area.
    if (inside(it->second->client_rect)) {
      for (HWND c : it->second->children) {
        auto ct = s.windows.find(reinterpret_cast<std::uintptr_t>(c));
        if (ct == s.windows.end()) continue;
        const Window& cw = *ct->second;
        // A hidden, disabled or dying child is passed over, and the point falls to a sibling below
        // it or to the parent.
        if (cw.visible && (cw.style & WS_DISABLED) == 0 && !cw.destroying && inside(cw.window_rect)) {
          next = c;
          break;
        }
      }
    }
    if (next == nullptr) return hwnd;
    hwnd = next;
  }
}

namespace {

// The metric table at 96 DPI.
struct Metric {
  int index;
  int value;
  // False keeps the value in plain pixels at every DPI, as for the double-click distances.
  bool scales;
};
// An index missing here reads as 0 through GetSystemMetrics. The frame, padded border, caption and
// menu entries must stay, because frame_insets dereferences their lookup without a check.
constexpr Metric kMetrics[] = {
    {SM_CYCAPTION, 23, true},   {SM_CXBORDER, 1, true},       {SM_CYBORDER, 1, true},
    {SM_CXFIXEDFRAME, 3, true}, {SM_CYFIXEDFRAME, 3, true},   {SM_CXICON, 32, true},
    {SM_CYICON, 32, true},      {SM_CXCURSOR, 32, true},      {SM_CYCURSOR, 32, true},
    {SM_CYMENU, 20, true},      {SM_CXMIN, 136, true},        {SM_CYMIN, 39, true},
    {SM_CXSIZE, 36, true},      {SM_CYSIZE, 22, true},        {SM_CXFRAME, 4, true},
    {SM_CYFRAME, 4, true},      {SM_CXDOUBLECLK, 4, false},   {SM_CYDOUBLECLK, 4, false},
    {SM_CXSMICON, 16, true},    {SM_CYSMICON, 16, true},      {SM_CXDRAG, 4, true},
    {SM_CYDRAG, 4, true},       {SM_CXPADDEDBORDER, 4, true},
};

// Rounds to the nearest pixel, halves away from zero: 23 at 120 DPI is 28.75 and gives 29, and 1
// at 144 DPI is 1.5 and gives 2.
int scale_to_dpi(int v, UINT dpi) {
  return static_cast<int>(std::lround(static_cast<double>(v) * static_cast<double>(dpi) / 96.0));
}

std::optional<int> metric(int index, UINT dpi) {
  for (const Metric& m : kMetrics)
    if (m.index == index) return m.scales ? scale_to_dpi(m.value, dpi) : m.value;
  return std::nullopt;
}

}  // namespace

// Returns the thickness of each side, not a rectangle on screen. With a sizing frame and caption
// at 96 DPI the border is 4 + 4 = 8 and the top 8 + 23 = 31, so the result is {8, 31, 8, 8}; a
// menu raises the top to 51. The extended style has no influence.
RECT frame_insets(DWORD style, bool menu, DWORD, UINT dpi) {
  auto m = [&](int index) { return *metric(index, dpi); };
  int border = 0;
  // The sizing frame is tested first, since a window with a caption usually carries the WS_BORDER
  // and WS_DLGFRAME bits as well.
  if ((style & WS_THICKFRAME) != 0) {
    border = m(SM_CXFRAME) + m(SM_CXPADDEDBORDER);
  } else if ((style & WS_DLGFRAME) != 0 || (style & WS_BORDER) != 0) {
    border = m(SM_CXFIXEDFRAME) + m(SM_CXPADDEDBORDER);
  }
  int top = border;
  // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so the test needs both; a plain
  // non-zero test would give a bordered window a caption.
  if ((style & WS_CAPTION) == WS_CAPTION) top += m(SM_CYCAPTION);
  if (menu) top += m(SM_CYMENU);
  return RECT{border, top, border, border};
}

namespace {

// Adds a default record when the back end reports no monitor, so pick_monitor and monitor_for_rect
// can index the list without testing for empty.
std::vector<MonitorRecord> monitor_list() {
  auto list = backend().monitors();
  if (list.empty()) list.push_back(MonitorRecord{});
  return list;
}

// Overlap in square pixels, worked out in 64 bits so that extreme coordinates do not overflow the
// subtraction. Rectangles that merely touch give 0; {0,0,100,100} and {50,0,150,100} give 50 * 100
// = 5000.
long long area(const RECT& a, const RECT& b) {
  const long long w = std::min<long long>(a.right, b.right) - std::max<long long>(a.left, b.left);
  const long long hgt = std::min<long long>(a.bottom, b.bottom) - std::max<long long>(a.top, b.top);
  return w > 0 && hgt > 0 ? w * hgt : 0;
}

// Squared distance from a point to the nearest pixel of the rectangle, 0 when inside. The right
// and bottom edges are exclusive, hence the + 1: x = 1920 lies one pixel from a monitor spanning 0
// to 1920. Squares are enough for comparing, so no root is taken.
long long distance2(const RECT& r, POINT p) {
  const long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  const long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

// Falls back to the first monitor when none is marked primary; the list must not be empty if the
// result is used as an index.
std::size_t primary_index(const std::vector<MonitorRecord>& list) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].primary) return i;
  return 0;
}

// The index is raised by one so that the first monitor does not get a null handle; monitor_at
// takes the one off again. A handle therefore names a place in the back end's list.
HMONITOR monitor_handle(std::size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

// Reads the list afresh on each call and accepts handles from 1 up to its current size.
std::optional<MonitorRecord> monitor_at(HMONITOR m) {
  const auto i = reinterpret_cast<std::uintptr_t>(m);
  auto list = backend().monitors();
  if (i == 0 || i > list.size()) return std::nullopt;
  return list[i - 1];
}

// Index of the monitor for a rectangle: the largest overlap, else by flags.
std::optional<std::size_t> pick_monitor(const RECT& r, DWORD flags) {
  const auto list = monitor_list();
  long long best = 0;
  std::optional<std::size_t> pick;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const long long a = area(list[i].rect, r);
    // The strict comparison leaves pick empty when nothing overlaps, and lets the earlier monitor
    // win a tie.
    if (a > best) {
      best = a;
      pick = i;
    }
  }
  if (pick) return pick;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return primary_index(list);
  if (flags == MONITOR_DEFAULTTONEAREST) {
    // The edges are added in 64 bits, since the sum of two large coordinates can exceed a LONG
    // before it is halved.
    const POINT centre{static_cast<LONG>((static_cast<long long>(r.left) + r.right) / 2),
                       static_cast<LONG>((static_cast<long long>(r.top) + r.bottom) / 2)};
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < list.size(); ++i)
      if (distance2(list[i].rect, centre) < distance2(list[nearest].rect, centre)) nearest = i;
    return nearest;
  }
  // With any other flag, such as MONITOR_DEFAULTTONULL, a rectangle that touches no monitor gets
  // none.
  return std::nullopt;
}

}  // namespace

// MONITOR_DEFAULTTONEAREST makes pick_monitor return an index in every case, which is why the
// optional is dereferenced directly.
MonitorRecord monitor_for_rect(const RECT& r) {
  const auto list = monitor_list();
  return list[*pick_monitor(r, MONITOR_DEFAULTTONEAREST)];
}

// Uses the monitor that holds the largest part of the whole window, frame included. A monitor that
// reports 0 counts as 96.
UINT window_dpi(const Window& w) {
  const UINT dpi = monitor_for_rect(w.window_rect).dpi;
  return dpi == 0 ? 96 : dpi;
}

namespace {

// Sets the active or focus window under the state's lock: the previous one,
// or nothing when `hwnd` already was it.
std::optional<HWND> exchange_window(HWND State::*slot, HWND hwnd) {
  // Comparing and storing happen under one lock. An empty result means nothing changed, whereas a
  // result holding a null handle means that no window was set before; callers must keep the two
  // apart.
  State& s = state();
  std::lock_guard lock(s.mutex);
  const HWND old = s.*slot;
  if (old == hwnd) return std::nullopt;
  s.*slot = hwnd;
  return old;
}

}  // namespace

// The slot changes before any message goes out, so a handler that activates the same window again
// returns at once instead of recursing. Going from A to B, A hears WM_ACTIVATE inactive, B hears
// WM_ACTIVATE active, then A gets WM_KILLFOCUS and B gets WM_SETFOCUS.
void activate(HWND hwnd) {
  const std::optional<HWND> previous = exchange_window(&State::active, hwnd);
  if (!previous) return;
  const HWND old = *previous;
  log("activate", {h(hwnd)});
  // The previous window may have been destroyed since it was active, so it is looked up before it
  // is told.
  if (old != nullptr && find(old)) deliver(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  if (hwnd != nullptr) {
    deliver(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    set_focus(hwnd);
  } else {
    set_focus(nullptr);
  }
}

// Works like activate: swap first, then tell the loser and the gainer, each message naming the
// other window in its wParam. Setting the focus where it already is sends nothing.
void set_focus(HWND hwnd) {
  const std::optional<HWND> previous = exchange_window(&State::focus, hwnd);
  if (!previous) return;
  const HWND old = *previous;
  if (old != nullptr && find(old)) deliver(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd != nullptr) deliver(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

}  // namespace core

using core::checked;
using core::deliver;
using core::find;
using core::h;
using core::log;
using core::state;

namespace {

// Lowers the letters A to Z and nothing else, so accented or non-Latin letters must match exactly.
// Class keys and FindWindowW titles both pass through it.
std::u16string fold(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

std::u16string text_of(LPCWSTR p) { return p == nullptr ? std::u16string() : std::u16string(p, utf16::length(p)); }

// Class names may be an atom (a value below 0x10000) instead of a text.
std::shared_ptr<core::Class> find_class(LPCWSTR name) {
  // Returns a shared record so that a caller can go on using the class after the lock is gone.
  // Names are looked up by their folded key; atoms need a scan, as the table is not keyed by them.
  core::State& s = state();
  std::lock_guard lock(s.mutex);
  const auto v = reinterpret_cast<std::uintptr_t>(name);
  if (v == 0) return nullptr;
  if (v < 0x10000) {
    for (auto& [k, c] : s.classes)
      if (c->atom == v) return c;
    return nullptr;
  }
  auto it = s.classes.find(fold(text_of(name)));
  return it == s.classes.end() ? nullptr : it->second;
}

// Saturates instead of wrapping: a left of 2147483000 plus a width of 1000 gives 2147483647.
// Callers must add in 64 bits before passing the sum.
int clamp_int(long long v) {
  return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Applies a new window rectangle: the client area from WM_NCCALCSIZE when
// the size or the frame changed, then WM_MOVE and WM_SIZE for what changed.
RECT offset(RECT r, POINT by) {
  // With a parent client corner as the offset this turns a child's coordinates into screen ones:
  // {10,10,60,40} by (100,50) gives {110,60,160,90}. offset_back undoes it.
  return RECT{r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y};
}
RECT offset_back(RECT r, POINT by) { return offset(r, POINT{-by.x, -by.y}); }

// Carries every descendant of `hwnd` along by (dx, dy): a child keeps its
// place in its parent's client area, so it hears nothing of the move.
void shift_descendants(HWND hwnd, POINT by) {
  // Descendants store screen rectangles, so all of them have to be rewritten when an ancestor's
  // client corner moves. The records are collected under the lock and reported to the back end
  // once it is released.
  std::vector<std::shared_ptr<core::Window>> moved;
  {
    std::lock_guard lock(state().mutex);
    std::vector<HWND> todo{hwnd};
    while (!todo.empty()) {
      auto it = state().windows.find(reinterpret_cast<std::uintptr_t>(todo.back()));
      todo.pop_back();
      if (it == state().windows.end()) continue;
      for (HWND c : it->second->children) {
        auto ct = state().windows.find(reinterpret_cast<std::uintptr_t>(c));
        if (ct == state().windows.end()) continue;
        core::Window& cw = *ct->second;
        cw.window_rect = offset(cw.window_rect, by);
        cw.client_rect = offset(cw.client_rect, by);
        // The restore place is a screen rectangle as well; left alone, a minimized or maximized
        // child would later return to where its parent used to be.
        cw.restore_rect = offset(cw.restore_rect, by);
        moved.push_back(ct->second);
        todo.push_back(c);
      }
    }
  }
  for (const auto& c : moved) core::backend().window_changed(core::snapshot(*c));
}

// Takes a rectangle in screen coordinates. A pure move from {100,100,500,400} to {120,100,520,400}
// skips WM_NCCALCSIZE, shifts the client area by 20 and sends WM_MOVE but no WM_SIZE. Passing
// size_kind forces a WM_SIZE even if the client size stays the same, as ShowWindow needs for a
// change of state.
void apply_geometry(HWND hwnd, RECT rect, bool frame_changed, std::optional<WPARAM> size_kind = std::nullopt) {
  auto w = find(hwnd);
  if (!w) return;
  POINT origin;
  {
    std::lock_guard lock(state().mutex);
    origin = core::coordinate_origin(*w);
  }
  // Both old rectangles are copied before anything is stored, because the choice of messages at
  // the end compares against them.
  const RECT old_window = w->window_rect;
  const RECT old_client = w->client_rect;
  const bool sized = rect.right - rect.left != old_window.right - old_window.left ||
                     rect.bottom - rect.top != old_window.bottom - old_window.top;
  RECT client;
  if (sized || frame_changed) {
    // A child hears its rectangles in its parent's client coordinates.
    NCCALCSIZE_PARAMS params;
    params.rgrc[0] = offset_back(rect, origin);
    params.rgrc[1] = offset_back(old_window, origin);
    params.rgrc[2] = offset_back(old_client, origin);
    WINDOWPOS pos{hwnd, nullptr, params.rgrc[0].left, params.rgrc[0].top, rect.right - rect.left, rect.bottom - rect.top, 0};
    params.lppos = &pos;
    // The procedure answers by rewriting rgrc[0], which goes in as the new window rectangle and
    // comes back as the client area.
    deliver(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    client = offset(params.rgrc[0], origin);
    // A procedure may leave less than nothing of the client area, for example when the window is
    // narrower than its frame; such a side collapses to zero size.
    client.right = std::max(client.right, client.left);
    client.bottom = std::max(client.bottom, client.top);
  } else {
    const LONG dx = rect.left - old_window.left;
    const LONG dy = rect.top - old_window.top;
    client = RECT{old_client.left + dx, old_client.top + dy, old_client.right + dx, old_client.bottom + dy};
  }
  {
    std::lock_guard lock(state().mutex);
    w->window_rect = rect;
    w->client_rect = client;
  }
  core::backend().window_changed(core::snapshot(*w));
  // The client corner decides, not the window corner, because children are placed from it. A frame
  // change that moves only the client area thus carries them too.
  if (client.left != old_client.left || client.top != old_client.top)
    shift_descendants(hwnd, POINT{client.left - old_client.left, client.top - old_client.top});
  // A minimized window gets neither message, so ShowWindow has to clear the minimized flag before
  // it comes here to restore.
  if (w->minimized) return;
  if (client.left != old_client.left || client.top != old_client.top)
    deliver(hwnd, WM_MOVE, 0, MAKELPARAM(client.left - origin.x, client.top - origin.y));
  const bool client_sized = client.right - client.left != old_client.right - old_client.left ||
                            client.bottom - client.top != old_client.bottom - old_client.top;
  if (client_sized || size_kind)
    deliver(hwnd, WM_SIZE, size_kind.value_or(w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED),
            MAKELPARAM(client.right - client.left, client.bottom - client.top));
}

// The maximized window rectangle: the work area with the sizing border
// hanging off its edges, as Windows places it.
// A maximized child fills its parent's client area the same way.
RECT maximized_rect(const core::Window& w) {
  // The window's present place chooses the monitor whose work area is used. With a work area of
  // {0,0,1920,1040} and an 8 pixel border the result is {-8,-8,1928,1048}.
  const MonitorRecord m = core::monitor_for_rect(w.window_rect);
  RECT area = m.work;
  if (w.parent != nullptr) {
    if (auto p = find(w.parent)) {
      std::lock_guard lock(state().mutex);
      area = p->client_rect;
    }
  }
  const RECT in = core::frame_insets(w.style, core::has_menu_bar(w), w.ex_style, m.dpi == 0 ? 96 : m.dpi);
  // The top moves out by in.left rather than in.top, as in.top also holds the caption and menu,
  // which must stay visible.
  return RECT{area.left - in.left, area.top - in.left, area.right + in.right, area.bottom + in.bottom};
}

// WM_PARENTNOTIFY about `child` (`event` in the low word, the child's id in
// the high one) to each of its ancestors, unless the child asked for none.
void notify_parents(HWND child, UINT event, LPARAM lparam_or_zero, bool use_child_handle) {
  // The ancestors are gathered under the lock and told after it is released, nearest first.
  std::vector<HWND> ancestors;
  WPARAM wparam = event;
  {
    std::lock_guard lock(state().mutex);
    auto it = state().windows.find(reinterpret_cast<std::uintptr_t>(child));
    if (it == state().windows.end() || (it->second->ex_style & WS_EX_NOPARENTNOTIFY) != 0) return;
    // A child's id sits in its menu field, and its low 16 bits go into the high word: id 0x3E9
    // with WM_CREATE makes 0x03E90001.
    wparam |= static_cast<WPARAM>(static_cast<WORD>(reinterpret_cast<std::uintptr_t>(it->second->menu))) << 16;
    for (HWND p = it->second->parent; p != nullptr;) {
      auto pt = state().windows.find(reinterpret_cast<std::uintptr_t>(p));
      // A dying ancestor ends the chain, so a parent being torn down is not told about each child
      // that goes with it.
      if (pt == state().windows.end() || pt->second->destroying) break;
      ancestors.push_back(p);
      // The chain ends at a window that is not itself a child.
      if ((pt->second->style & WS_CHILD) == 0 || (pt->second->ex_style & WS_EX_NOPARENTNOTIFY) != 0) break;
      p = pt->second->parent;
    }
  }
  const LPARAM lparam = use_child_handle ? reinterpret_cast<LPARAM>(child) : lparam_or_zero;
  // An earlier ancestor's handler may have destroyed a later one, hence the fresh lookup before
  // each delivery.
  for (HWND a : ancestors)
    if (find(a)) deliver(a, WM_PARENTNOTIFY, wparam, lparam);
}

// Tells the back end the order of a window's children.
void restacked(HWND parent) {
  // Copies the list so that the back end is called without the lock and with an order that cannot
  // change under it. The front of the list is the topmost child.
  std::vector<HWND> order;
  {
    std::lock_guard lock(state().mutex);
    auto it = state().windows.find(reinterpret_cast<std::uintptr_t>(parent));
    if (it == state().windows.end()) return;
    order = it->second->children;
  }
  core::backend().children_restacked(parent, order);
}

// Goes by the parent link and not by WS_CHILD, since SetWindowLongPtrW can change the style bit
// without touching the link.
bool is_child(const core::Window& w) { return w.parent != nullptr; }

// Does nothing when the state is already right, so repeated shows send no second WM_SHOWWINDOW.
// The message goes out before the flag flips, and the visible flag and the WS_VISIBLE bit are
// changed together so that they agree.
void set_visible(HWND hwnd, bool visible) {
  auto w = find(hwnd);
  if (!w || w->visible == visible) return;
  deliver(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  if (visible) {
    // The sizing limits the window keeps while the user sizes it: a window
    // manager enforces them where the back end has one.
    MINMAXINFO mmi{};
    // The structure starts zeroed, so a minimum the procedure leaves untouched is recorded as 0;
    // negative answers are raised to 0 as well.
    deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    std::lock_guard lock(state().mutex);
    w->min_track = {std::max<LONG>(mmi.ptMinTrackSize.x, 0), std::max<LONG>(mmi.ptMinTrackSize.y, 0)};
  }
  {
    std::lock_guard lock(state().mutex);
    w->visible = visible;
    if (visible) {
      w->style |= WS_VISIBLE;
    } else {
      w->style &= ~WS_VISIBLE;
    }
  }
  core::backend().window_changed(core::snapshot(*w));
}

}  // namespace

// Requires the exact structure size and a non-empty name. Names clash regardless of ASCII case, so
// registering "Panel" after "PANEL" fails.
ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpszClassName == nullptr ||
      utf16::length(wc->lpszClassName) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  core::State& s = state();
  std::lock_guard lock(s.mutex);
  const std::u16string key = fold(text_of(wc->lpszClassName));
  if (s.classes.contains(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<core::Class>();
  c->atom = s.next_atom++;
  c->name = text_of(wc->lpszClassName);
  // The whole structure is copied, but the two string pointers belong to the caller and may not
  // outlive the call, so they are cleared in the record. GetClassInfoExW therefore reports both as
  // null.
  c->wc = *wc;
  c->wc.lpszClassName = nullptr;  // the record's own name is kept instead
  c->wc.lpszMenuName = nullptr;
  s.classes.emplace(key, c);
  return c->atom;
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  auto c = find_class(name);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  core::State& s = state();
  std::lock_guard lock(s.mutex);
  // CreateWindowExW raises this count and DestroyWindow lowers it, so a class stays registered
  // until its last window has gone.
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // The key comes from the record's own name, because the argument may have been an atom.
  s.classes.erase(fold(c->name));
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR name, WNDCLASSEXW* out) {
  auto c = find_class(name);
  // An unknown class is reported ahead of a null output pointer when both apply.
  if (!c || out == nullptr) {
    SetLastError(c ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = c->wc;
  return TRUE;
}

// Checks its arguments, enters the record in the table and only then sends messages, so the
// procedure can already use its handle. The order is WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE,
// WM_SIZE, WM_MOVE, the notice to the ancestors, and last the showing. The null checks and lookups
// between them cover a procedure that refuses or destroys the window.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  auto cls = find_class(class_name);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // WS_CHILD decides what the parent argument means: a true parent with it, merely an owner
  // without it.
  const bool child = (style & WS_CHILD) != 0;
  if (child && parent == nullptr) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  auto parent_window = parent != nullptr ? find(parent) : nullptr;
  if (parent != nullptr && !parent_window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!core::backend().available()) {
    log("CreateWindowExW failed", {});
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const auto list = core::backend().monitors();
  const MonitorRecord primary = list.empty() ? MonitorRecord{} : [&] {
    for (const auto& m : list)
      if (m.primary) return m;
    return list.front();
  }();
  // CW_USEDEFAULT places the window near the primary work area's corner with
  // three quarters of its size; a child's defaults are zeros.
  if (x == CW_USEDEFAULT) {
    x = child ? 0 : primary.work.left + 64;
    y = child ? 0 : primary.work.top + 64;
  }
  if (width == CW_USEDEFAULT) {
    width = child ? 0 : (primary.work.right - primary.work.left) * 3 / 4;
    height = child ? 0 : (primary.work.bottom - primary.work.top) * 3 / 4;
  }
  width = std::max(width, 0);
  height = std::max(height, 0);
  // A child's position counts from its parent's client area.
  POINT origin{0, 0};
  if (child) {
    std::lock_guard lock(state().mutex);
    origin = POINT{parent_window->client_rect.left, parent_window->client_rect.top};
  }

  auto w = std::make_shared<core::Window>();
  w->cls = cls;
  w->proc = cls->wc.lpfnWndProc;
  w->thread = std::this_thread::get_id();
  // The window starts hidden even if WS_VISIBLE was asked for. ShowWindow at the end puts the bit
  // back through set_visible, which also sends the messages that go with showing.
  w->style = style & ~WS_VISIBLE;
  w->ex_style = ex_style;
  w->owner = child ? nullptr : parent;
  w->parent = child ? parent : nullptr;
  w->menu = menu;
  w->instance = instance;
  w->title = text_of(title);
  w->window_rect = offset(
      RECT{x, y, clamp_int(static_cast<long long>(x) + width), clamp_int(static_cast<long long>(y) + height)}, origin);
  w->restore_rect = w->window_rect;
  {
    core::State& s = state();
    std::lock_guard lock(s.mutex);
    // Handles rise by 0x10 and are the keys of the window table, so walking the table in key order
    // follows creation order. FindWindowW and WindowFromPoint depend on that.
    w->hwnd = reinterpret_cast<HWND>(s.next_handle);
    s.next_handle += 0x10;
    s.windows.emplace(reinterpret_cast<std::uintptr_t>(w->hwnd), w);
    ++cls->windows;
    // A new child goes below its siblings, so the first one made is the
    // first GW_CHILD finds.
    if (child) parent_window->children.push_back(w->hwnd);
  }
  (void)core::this_queue();
  HWND hwnd = w->hwnd;
  log("CreateWindowExW", {h(hwnd), ex_style, style, x, y, width, height, h(parent)},
      utf16::from_units(cls->name) + "|" + utf16::from_units(w->title));
  core::backend().window_created(core::snapshot(*w));
  if (child) restacked(parent);

  // Carries the position and size after defaults were filled in, still in the parent's
  // coordinates, and the style as the caller gave it.
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), title, class_name, ex_style};
  // A 0 here is a refusal. The half-made window is taken down by the ordinary route, and the last
  // error is set after that because DestroyWindow may change it.
  if (deliver(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The first client area: the wParam FALSE form, as at creation on Windows.
  RECT client = offset_back(w->window_rect, origin);
  // In this form lParam points at a single rectangle, changed in place from window area to client
  // area.
  deliver(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
  client = offset(client, origin);
  client.right = std::max(client.right, client.left);
  client.bottom = std::max(client.bottom, client.top);
  {
    std::lock_guard lock(state().mutex);
    w->client_rect = client;
  }
  // Unlike WM_NCCREATE, refusal is -1 here, and 0 lets creation go on.
  if (deliver(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!find(hwnd)) return nullptr;  // destroyed by its own procedure
  deliver(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
  deliver(hwnd, WM_MOVE, 0, MAKELPARAM(client.left - origin.x, client.top - origin.y));
  if (child) notify_parents(hwnd, WM_CREATE, 0, true);
  if ((style & WS_MAXIMIZE) != 0) ShowWindow(hwnd, (style & WS_VISIBLE) != 0 ? SW_SHOWMAXIMIZED : SW_MAXIMIZE);
  // A window already shown by the maximizing call above is skipped, so it is not shown twice.
  if ((style & WS_VISIBLE) != 0 && !IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOW);
  return find(hwnd) ? hwnd : nullptr;
}

// Tears down in a fixed order: ancestors are told, owned windows go, the window hides, WM_DESTROY
// is sent, the children go, then WM_NCDESTROY. After that the record leaves the table and its
// queued messages are dropped. Only the thread that created the window may do this.
BOOL DestroyWindow(HWND hwnd) {
  auto w = checked(hwnd);
  if (!w) return FALSE;
  if (w->thread != std::this_thread::get_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard lock(state().mutex);
    if (w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Set under the same lock as the test, so a second call, for instance from a WM_DESTROY
    // handler, fails instead of running the teardown twice.
    w->destroying = true;
  }
  log("DestroyWindow", {h(hwnd)});
  // Its ancestors hear of a child's end before anything of it goes.
  if (is_child(*w)) notify_parents(hwnd, WM_DESTROY, 0, true);
  // Owned windows go first, as on Windows.
  std::vector<HWND> owned;
  {
    std::lock_guard lock(state().mutex);
    // Handles are collected first, as each nested DestroyWindow erases from the table being
    // walked.
    for (auto& [k, o] : state().windows)
      if (o->owner == hwnd && !o->destroying) owned.push_back(o->hwnd);
  }
  for (HWND o : owned) DestroyWindow(o);

  set_visible(hwnd, false);
  core::State& s = state();
  HWND capture, focus, active;
  {
    std::lock_guard lock(s.mutex);
    capture = s.capture;
    focus = s.focus;
    active = s.active;
    // Capture, active and focus slots that name this window are cleared directly. Loss of capture
    // is announced, while activation and focus send nothing here.
    if (capture == hwnd) s.capture = nullptr;
  }
  if (capture == hwnd) deliver(hwnd, WM_CAPTURECHANGED, 0, 0);
  if (active == hwnd) {
    std::lock_guard lock(s.mutex);
    s.active = nullptr;
  }
  if (focus == hwnd) {
    std::lock_guard lock(s.mutex);
    s.focus = nullptr;
  }
  deliver(hwnd, WM_DESTROY, 0, 0);
  // Then its children, each wholly (WM_DESTROY to WM_NCDESTROY), before its
  // own WM_NCDESTROY.
  std::vector<HWND> children;
  {
    std::lock_guard lock(s.mutex);
    // A copy is needed, because each child removes itself from its parent's list while it is
    // destroyed.
    children = w->children;
  }
  for (HWND c : children) DestroyWindow(c);
  deliver(hwnd, WM_NCDESTROY, 0, 0);
  std::shared_ptr<core::ThreadQueue> q;
  HWND parent = nullptr;
  {
    std::lock_guard lock(s.mutex);
    // Must follow WM_NCDESTROY, since deliver finds the window through this table. The local
    // shared pointer keeps the record readable for the lines below.
    s.windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
    parent = w->parent;
    if (parent != nullptr) {
      if (auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(parent)); it != s.windows.end()) {
        std::erase(it->second->children, hwnd);
      } else {
        parent = nullptr;
      }
    }
    if (w->cls) --w->cls->windows;
    if (s.last_click.hwnd == hwnd) s.last_click.valid = false;
    // The queue is picked up under the State mutex but locked only after that mutex is released,
    // so the two locks are not nested here.
    auto it = s.queues.find(w->thread);
    if (it != s.queues.end()) q = it->second;
  }
  if (q) {
    // Messages posted to a window that is gone are never delivered.
    std::lock_guard lock(q->mutex);
    std::erase_if(q->messages, [&](const core::QueuedMessage& m) { return m.msg.hwnd == hwnd; });
    if (q->last_key && q->last_key->msg.hwnd == hwnd) q->last_key.reset();
  }
  core::backend().window_destroyed(hwnd);
  if (auto p = parent != nullptr ? find(parent) : nullptr) {
    bool going;
    {
      std::lock_guard lock(s.mutex);
      // A parent that is itself being destroyed gets no new child order reported.
      going = p->destroying;
    }
    if (!going) restacked(parent);
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return find(hwnd) ? TRUE : FALSE; }

// A child shows only while its parent does.
BOOL IsWindowVisible(HWND hwnd) {
  core::State& s = state();
  std::lock_guard lock(s.mutex);
  for (;;) {
    auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    // One hidden window on the way up is enough: a child whose own flag is set still counts as not
    // visible under a hidden parent.
    if (it == s.windows.end() || !it->second->visible) return FALSE;
    if (it->second->parent == nullptr) return TRUE;
    hwnd = it->second->parent;
  }
}

BOOL IsZoomed(HWND hwnd) {
  auto w = find(hwnd);
  std::lock_guard lock(state().mutex);
  // Minimizing leaves the maximized flag set, so both flags must be looked at.
  return w && w->maximized && !w->minimized ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  auto w = find(hwnd);
  std::lock_guard lock(state().mutex);
  return w && w->minimized ? TRUE : FALSE;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  auto w = checked(hwnd);
  if (!w) return nullptr;
  // Clears the last error so that a null meaning "no such window" can be told from a failure.
  SetLastError(ERROR_SUCCESS);
  core::State& s = state();
  std::lock_guard lock(s.mutex);
  switch (cmd) {
    case GW_OWNER: return w->owner;
    case GW_CHILD: return w->children.empty() ? nullptr : w->children.front();
    case GW_HWNDFIRST:
    case GW_HWNDLAST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      // Siblings among the children of one parent; the z-order of
      // top-level windows is the display's, not kept here.
      if (w->parent == nullptr) break;
      auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(w->parent));
      if (it == s.windows.end()) return nullptr;
      const std::vector<HWND>& list = it->second->children;
      const auto at = std::find(list.begin(), list.end(), hwnd);
      if (at == list.end()) return nullptr;
      if (cmd == GW_HWNDFIRST) return list.front();
      if (cmd == GW_HWNDLAST) return list.back();
      // With children A, B, C, the next of B is C, and the next of C and the previous of A are
      // null.
      if (cmd == GW_HWNDNEXT) return at + 1 == list.end() ? nullptr : *(at + 1);
      return at == list.begin() ? nullptr : *(at - 1);
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

HWND GetParent(HWND hwnd) {
  auto w = checked(hwnd);
  if (!w) return nullptr;
  SetLastError(ERROR_SUCCESS);
  std::lock_guard lock(state().mutex);
  if (w->parent != nullptr) return w->parent;
  // The owner is reported only for a popup; other top-level windows give null even when they have
  // one.
  return (w->style & WS_POPUP) != 0 ? w->owner : nullptr;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  auto w = checked(hwnd);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT: {
      std::lock_guard lock(state().mutex);
      return w->parent != nullptr ? w->parent : GetDesktopWindow();
    }
    case GA_ROOT: return core::root_of(hwnd);
    case GA_ROOTOWNER: {
      HWND r = core::root_of(hwnd);
      // r keeps the last window that was not null, so the loop ends on the topmost owner.
      // GetWindow takes the lock itself, so none is held here.
      for (HWND o = r; o != nullptr; o = GetWindow(o, GW_OWNER)) r = o;
      return r;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

// True at any depth below the parent, but not for a window and itself.
BOOL IsChild(HWND parent, HWND hwnd) {
  core::State& s = state();
  std::lock_guard lock(s.mutex);
  for (;;) {
    auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    if (it == s.windows.end() || it->second->parent == nullptr) return FALSE;
    if (it->second->parent == parent) return TRUE;
    hwnd = it->second->parent;
  }
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam) {
  if (proc == nullptr || !checked(parent)) return FALSE;
  // Taken whole first: the callback may make or destroy windows.
  std::vector<HWND> all;
  {
    core::State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<HWND> todo{parent};
    const auto children_of = [&](HWND p) -> std::vector<HWND> {
      auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(p));
      return it == s.windows.end() ? std::vector<HWND>{} : it->second->children;
    };
    // Depth first, each child before its own children, in z-order.
    std::vector<std::pair<std::vector<HWND>, std::size_t>> stack{{children_of(parent), 0}};
    while (!stack.empty()) {
      auto& [list, i] = stack.back();
      if (i == list.size()) {
        stack.pop_back();
        continue;
      }
      // The handle is taken out before emplace_back, which may move the stack and leave list and i
      // dangling.
      const HWND c = list[i++];
      all.push_back(c);
      stack.emplace_back(children_of(c), 0);
    }
  }
  // Windows destroyed by an earlier callback are skipped. A callback returning FALSE stops the
  // walk, yet the function still returns TRUE.
  for (HWND c : all)
    if (find(c) && proc(c, lparam) == FALSE) break;
  return TRUE;
}

// Looks at direct children only. A point outside the client area gives null, and a point on no
// accepted child gives the parent itself.
HWND ChildWindowFromPointEx(HWND parent, POINT client, UINT flags) {
  auto w = checked(parent);
  if (!w) return nullptr;
  core::State& s = state();
  std::lock_guard lock(s.mutex);
  const POINT p{client.x + w->client_rect.left, client.y + w->client_rect.top};
  const auto inside = [&](const RECT& r) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; };
  if (!inside(w->client_rect)) return nullptr;
  for (HWND c : w->children) {
    auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(c));
    if (it == s.windows.end()) continue;
    const core::Window& cw = *it->second;
    if ((flags & CWP_SKIPINVISIBLE) != 0 && !cw.visible) continue;
    if ((flags & CWP_SKIPDISABLED) != 0 && (cw.style & WS_DISABLED) != 0) continue;
    if (inside(cw.window_rect)) return c;
  }
  return parent;
}

HWND WindowFromPoint(POINT screen) {
  // The first visible top-level window holding the point (the layer keeps
  // no z-order of top-level windows: the last one made counts as on top),
  // then its deepest child there.
  HWND top = nullptr;
  {
    core::State& s = state();
    std::lock_guard lock(s.mutex);
    // Newer windows have larger handles, so walking the table backwards meets the newest first.
    for (auto it = s.windows.rbegin(); it != s.windows.rend(); ++it) {
      const core::Window& w = *it->second;
      // Minimized windows must be excluded because they keep their earlier rectangle, which would
      // still catch the point.
      if (w.parent != nullptr || !w.visible || w.minimized || w.destroying) continue;
      const RECT& r = w.window_rect;
      if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) {
        top = w.hwnd;
        break;
      }
    }
  }
  return top == nullptr ? nullptr : core::child_at(top, screen);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto w = checked(hwnd);
  if (!w) return 0;
  std::lock_guard lock(state().mutex);
  switch (index) {
    case GWLP_USERDATA: return w->user_data;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->ex_style);
    case GWLP_ID: return reinterpret_cast<LONG_PTR>(w->menu);
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto w = checked(hwnd);
  if (!w) return 0;
  // A previous value of 0 is told from a failure by the last error.
  SetLastError(ERROR_SUCCESS);
  std::lock_guard lock(state().mutex);
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_USERDATA: old = std::exchange(w->user_data, value); break;
    // deliver reads the procedure anew for each message, so the replacement applies from the next
    // one on.
    case GWLP_WNDPROC: old = reinterpret_cast<LONG_PTR>(std::exchange(w->proc, reinterpret_cast<WNDPROC>(value))); break;
    case GWLP_HINSTANCE: old = reinterpret_cast<LONG_PTR>(std::exchange(w->instance, reinterpret_cast<HINSTANCE>(value))); break;
    // A new style takes effect on the frame at the next SWP_FRAMECHANGED.
    case GWL_STYLE: old = static_cast<LONG_PTR>(std::exchange(w->style, static_cast<DWORD>(value))); break;
    case GWL_EXSTYLE: old = static_cast<LONG_PTR>(std::exchange(w->ex_style, static_cast<DWORD>(value))); break;
    // A child's id is kept where a top-level window keeps its menu.
    case GWLP_ID:
      if (w->parent == nullptr) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(std::exchange(w->menu, reinterpret_cast<HMENU>(value)));
      break;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
  return old;
}

LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  // Style values pass through DWORD so that a set top bit is not sign-extended: 0x80000000 stays
  // that value in a 64-bit LONG_PTR. Other values keep their sign.
  const LONG_PTR v = index == GWL_STYLE || index == GWL_EXSTYLE ? static_cast<LONG_PTR>(static_cast<DWORD>(value)) : value;
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, v));
}

// Returns whether the window's own flag was visible before, not whether the call succeeded. State
// flags are changed before apply_geometry runs, because it reads them to choose its messages.
BOOL ShowWindow(HWND hwnd, int cmd) {
  auto w = checked(hwnd);
  if (!w) return FALSE;
  const BOOL was_visible = w->visible ? TRUE : FALSE;
  log("ShowWindow", {h(hwnd), cmd});
  switch (cmd) {
    case SW_HIDE: {
      set_visible(hwnd, false);
      if (GetActiveWindow() == hwnd) core::activate(nullptr);
      break;
    }
    case SW_SHOWMAXIMIZED: {
      set_visible(hwnd, true);
      if (!w->maximized || w->minimized) {
        {
          std::lock_guard lock(state().mutex);
          // The restore place is saved only when leaving the normal state; otherwise a maximized
          // or pre-minimize rectangle would overwrite the saved one.
          if (!w->maximized && !w->minimized) w->restore_rect = w->window_rect;
          w->maximized = true;
          w->minimized = false;
          w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
        }
        apply_geometry(hwnd, maximized_rect(*w), true, SIZE_MAXIMIZED);
      }
      if (!is_child(*w)) core::activate(hwnd);
      break;
    }
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      set_visible(hwnd, true);
      if (!w->minimized) {
        {
          std::lock_guard lock(state().mutex);
          // A maximized window already has its normal place saved, so it is left alone.
          if (!w->maximized) w->restore_rect = w->window_rect;
          w->was_maximized = w->maximized;
          w->minimized = true;
          w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
        }
        // Minimizing does not alter the stored rectangles, so the back end is told and WM_SIZE is
        // sent here without apply_geometry.
        core::backend().window_changed(core::snapshot(*w));
        deliver(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
      }
      // SW_SHOWMINIMIZED lets the window stay active, while the other two commands leave no window
      // active.
      if (GetActiveWindow() == hwnd && cmd != SW_SHOWMINIMIZED) core::activate(nullptr);
      break;
    }
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT: {
      set_visible(hwnd, true);
      if (w->minimized) {
        bool back_to_max;
        {
          std::lock_guard lock(state().mutex);
          w->minimized = false;
          // Only SW_RESTORE goes back to maximized; SW_SHOWNORMAL and SW_SHOWDEFAULT take a
          // minimized window to its normal place even if it had been maximized.
          back_to_max = w->was_maximized && cmd == SW_RESTORE;
          w->maximized = back_to_max;
          w->style &= ~WS_MINIMIZE;
          if (back_to_max) w->style |= WS_MAXIMIZE;
        }
        apply_geometry(hwnd, back_to_max ? maximized_rect(*w) : w->restore_rect, true,
                       back_to_max ? SIZE_MAXIMIZED : SIZE_RESTORED);
      } else if (w->maximized) {
        {
          std::lock_guard lock(state().mutex);
          w->maximized = false;
          w->style &= ~WS_MAXIMIZE;
        }
        apply_geometry(hwnd, w->restore_rect, true, SIZE_RESTORED);
      }
      if (!is_child(*w)) core::activate(hwnd);
      break;
    }
    case SW_SHOW: {
      set_visible(hwnd, true);
      if (!is_child(*w)) core::activate(hwnd);
      break;
    }
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE: {
      set_visible(hwnd, true);
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  return was_visible;
}

// Works in the order stacking, geometry, visibility, activation. For a child, x and y count from
// its parent's client area.
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  auto w = checked(hwnd);
  if (!w) return FALSE;
  log("SetWindowPos", {h(hwnd), h(insert_after), x, y, cx, cy, flags});
  bool child_moved_in_order = false;
  POINT origin;
  {
    std::lock_guard lock(state().mutex);
    origin = core::coordinate_origin(*w);
  }
  if ((flags & SWP_NOZORDER) == 0) {
    core::State& s = state();
    std::lock_guard lock(s.mutex);
    if (w->parent == nullptr) {
      // For a top-level window only this style bit is kept; the back end learns of it from the
      // snapshot sent at the end.
      if (insert_after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
      if (insert_after == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
    } else if (auto it = s.windows.find(reinterpret_cast<std::uintptr_t>(w->parent)); it != s.windows.end()) {
      // Among its siblings: on top, at the bottom, or just below another.
      std::vector<HWND>& list = it->second->children;
      // The new order is built on a copy so that it can be compared with the old one, and the back
      // end hears of it only if it differs.
      std::vector<HWND> order = list;
      std::erase(order, hwnd);
      auto at = order.end();
      if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST || insert_after == HWND_NOTOPMOST) {
        at = order.begin();
      } else if (insert_after != HWND_BOTTOM) {
        // From A, B, C, placing A after B gives B, A, C. A handle that is not among the other
        // siblings leaves the window at the bottom.
        at = std::find(order.begin(), order.end(), insert_after);
        if (at != order.end()) ++at;
      }
      order.insert(at, hwnd);
      child_moved_in_order = order != list;
      list = std::move(order);
    }
  }
  if (child_moved_in_order) restacked(w->parent);
  // Starts from the present rectangle, so each skipped part keeps its value. Moving
  // {100,100,300,200} to (50, 60) with SWP_NOSIZE gives {50,60,250,160}.
  RECT r = w->window_rect;
  if ((flags & SWP_NOMOVE) == 0) {
    const LONG width = r.right - r.left, height = r.bottom - r.top;
    r = offset(RECT{x, y, clamp_int(static_cast<long long>(x) + width), clamp_int(static_cast<long long>(y) + height)},
               origin);
  }
  if ((flags & SWP_NOSIZE) == 0) {
    // Measured from the left edge after the move, so moving and sizing combine in one call.
    r.right = clamp_int(static_cast<long long>(r.left) + std::max(cx, 0));
    r.bottom = clamp_int(static_cast<long long>(r.top) + std::max(cy, 0));
  }
  if (w->minimized) {
    // A minimized window keeps its place; the new one is where it restores to.
    std::lock_guard lock(state().mutex);
    w->restore_rect = r;
  } else {
    apply_geometry(hwnd, r, (flags & SWP_FRAMECHANGED) != 0);
  }
  if ((flags & SWP_SHOWWINDOW) != 0) set_visible(hwnd, true);
  if ((flags & SWP_HIDEWINDOW) != 0) set_visible(hwnd, false);
  // A plain move or resize does not activate; that takes SWP_SHOWWINDOW without SWP_NOACTIVATE, on
  // a top-level window.
  if ((flags & SWP_NOACTIVATE) == 0 && (flags & SWP_SHOWWINDOW) != 0 && !is_child(*w)) core::activate(hwnd);
  // A handler may have destroyed the window during the steps above.
  if (!find(hwnd)) return FALSE;
  core::backend().window_changed(core::snapshot(*w));
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!checked(hwnd)) return FALSE;
  log("SetWindowTextW", {h(hwnd)}, utf16::from_zstring(text));
  // The title is not stored here: WM_SETTEXT goes to the procedure, and its answer decides the
  // result.
  return deliver(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int GetWindowTextLengthW(HWND hwnd) {
  auto w = checked(hwnd);
  if (!w) return 0;
  std::lock_guard lock(state().mutex);
  return static_cast<int>(w->title.size());
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int capacity) {
  auto w = checked(hwnd);
  if (!w || buffer == nullptr || capacity <= 0) return 0;
  std::lock_guard lock(state().mutex);
  // The capacity includes the terminator: "Hello" with a capacity of 4 yields "Hel" and returns 3.
  const auto n = std::min<std::size_t>(w->title.size(), static_cast<std::size_t>(capacity - 1));
  std::copy_n(w->title.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR title) {
  std::shared_ptr<core::Class> cls;
  if (class_name != nullptr) {
    cls = find_class(class_name);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
  }
  // No value means any title will do, which differs from asking for a window whose title is empty.
  const std::optional<std::u16string> wanted =
      title == nullptr ? std::nullopt : std::optional(fold(text_of(title)));
  core::State& s = state();
  std::lock_guard lock(s.mutex);
  // Handles grow with each window, so the table's order is creation order.
  for (const auto& [handle, w] : s.windows) {
    // Class records are compared by identity, and children are left out, so only top-level windows
    // are found.
    if (w->destroying || w->parent != nullptr || (cls && w->cls != cls)) continue;
    if (wanted && fold(w->title) != *wanted) continue;
    return w->hwnd;
  }
  return nullptr;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  auto w = checked(hwnd);
  if (!w) return FALSE;
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The client area is given from (0, 0); a minimized window reports an empty one although its
  // stored rectangle is kept.
  std::lock_guard lock(state().mutex);
  *rect = w->minimized ? RECT{}
                       : RECT{0, 0, w->client_rect.right - w->client_rect.left, w->client_rect.bottom - w->client_rect.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  auto w = checked(hwnd);
  if (!w) return FALSE;
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(state().mutex);
  *rect = w->window_rect;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* p) {
  auto w = checked(hwnd);
  if (!w || p == nullptr) return FALSE;
  std::lock_guard lock(state().mutex);
  // The client rectangle is in screen coordinates at every nesting depth, so adding one corner is
  // enough.
  p->x += w->client_rect.left;
  p->y += w->client_rect.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* p) {
  auto w = checked(hwnd);
  if (!w || p == nullptr) return FALSE;
  std::lock_guard lock(state().mutex);
  p->x -= w->client_rect.left;
  p->y -= w->client_rect.top;
  return TRUE;
}

BOOL AdjustWindowRectExForDpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi) {
  if (rect == nullptr || dpi == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Grows a wanted client area into a window rectangle: {0,0,800,600} with a sizing frame and
  // caption at 96 DPI becomes {-8,-31,808,608}.
  const RECT in = core::frame_insets(style, menu != FALSE, ex_style, dpi);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style) {
  const auto list = core::backend().monitors();
  // Stays at 96 when no primary monitor reports a DPI.
  UINT dpi = 96;
  for (const auto& m : list)
    if (m.primary && m.dpi != 0) dpi = m.dpi;
  return AdjustWindowRectExForDpi(rect, style, menu, ex_style, dpi);
}

int GetSystemMetricsForDpi(int index, UINT dpi) {
  // The screen size is in real pixels and does not depend on the DPI passed, so it is answered
  // before that is checked.
  if (index == SM_CXSCREEN || index == SM_CYSCREEN) return GetSystemMetrics(index);
  if (dpi == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto v = core::metric(index, dpi);
  return v.value_or(0);
}

int GetSystemMetrics(int index) {
  const auto list = core::backend().monitors();
  // Without a primary mark the first monitor counts, and without any monitor a default record
  // does.
  MonitorRecord primary = list.empty() ? MonitorRecord{} : list.front();
  for (const auto& m : list)
    if (m.primary) primary = m;
  if (index == SM_CXSCREEN) return primary.rect.right - primary.rect.left;
  if (index == SM_CYSCREEN) return primary.rect.bottom - primary.rect.top;
  return core::metric(index, primary.dpi == 0 ? 96 : primary.dpi).value_or(0);
}

UINT GetDoubleClickTime() { return core::backend().settings().double_click_ms; }

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (rect == nullptr) return nullptr;
  auto i = core::pick_monitor(*rect, flags);
  return i ? core::monitor_handle(*i) : nullptr;
}

HMONITOR MonitorFromPoint(POINT p, DWORD flags) {
  // A point is treated as a rectangle of one pixel, which overlaps exactly the monitors containing
  // it. The far edges are clamped so that the largest coordinate does not wrap.
  const RECT r{p.x, p.y, clamp_int(static_cast<long long>(p.x) + 1), clamp_int(static_cast<long long>(p.y) + 1)};
  return MonitorFromRect(&r, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  auto w = checked(hwnd);
  // A bad handle still gets the monitor at (0, 0), or else the primary one, unless the caller
  // asked for null.
  if (!w) return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromPoint(POINT{}, MONITOR_DEFAULTTOPRIMARY);
  return MonitorFromRect(&w->window_rect, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  auto m = core::monitor_at(monitor);
  if (!m) {
    SetLastError(ERROR_INVALID_MONITOR_HANDLE);
    return FALSE;
  }
  // The caller's cbSize tells which of the two structures it passed, and so whether a device name
  // may be written.
  if (info == nullptr || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = m->rect;
  info->rcWork = m->work;
  info->dwFlags = m->primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = static_cast<MONITORINFOEXW*>(info);
    // One unit is held back so that the zero fill leaves a terminator after a long name.
    const auto n = std::min<std::size_t>(m->device.size(), CCHDEVICENAME - 1);
    std::fill(std::begin(ex->szDevice), std::end(ex->szDevice), u'\0');
    std::copy_n(m->device.data(), n, ex->szDevice);
  }
  return TRUE;
}

HRESULT GetDpiForMonitor(HMONITOR monitor, int type, UINT* dpi_x, UINT* dpi_y) {
  auto m = core::monitor_at(monitor);
  // The three DPI types are accepted but give the same value, on both axes.
  if (!m || dpi_x == nullptr || dpi_y == nullptr || type < 0 || type > 2) return E_INVALIDARG;
  *dpi_x = *dpi_y = m->dpi;
  return S_OK;
}

UINT GetDpiForWindow(HWND hwnd) {
  auto w = checked(hwnd);
  return w ? core::window_dpi(*w) : 0;
}

BOOL EnumDisplaySettingsW(LPCWSTR device, DWORD mode, DEVMODEW* out) {
  if (out == nullptr || mode != ENUM_CURRENT_SETTINGS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto list = core::backend().monitors();
  const std::u16string name = text_of(device);
  for (const auto& m : list) {
    // Without a device name the primary monitor is meant; otherwise the name must match exactly.
    if (name.empty() ? !m.primary : m.device != name) continue;
    // The caller's size field is saved across the reset, which would otherwise clear or replace
    // it.
    const WORD size = out->dmSize;
    *out = DEVMODEW{};
    out->dmSize = size;
    const auto n = std::min<std::size_t>(m.device.size(), CCHDEVICENAME - 1);
    std::copy_n(m.device.data(), n, out->dmDeviceName);
    out->dmPelsWidth = static_cast<DWORD>(m.rect.right - m.rect.left);
    out->dmPelsHeight = static_cast<DWORD>(m.rect.bottom - m.rect.top);
    out->dmBitsPerPel = 32;
    out->dmDisplayFrequency = m.refresh_hz;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace oslayer::win32
