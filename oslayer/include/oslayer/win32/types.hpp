/*
 * Gives the window layer its vocabulary: integer aliases, opaque handle types, the records that
 * calls and messages carry, and the numeric constants for styles, messages, keys and errors. It
 * holds no mutable state, and its only functions are small constexpr packers and unpackers. A
 * message travels as an MSG whose two pointer-sized parameters hold either packed 16-bit halves or
 * the address of one of the records, so the message number decides how they must be read. Records
 * with a size field fill it in on construction, because calls may use that size to tell record
 * variants apart. Basic types and some error codes are re-exported from the kernel and module
 * layers, so both layers agree on them.
 */
#pragma once
// Types and constants of the window layer under their Windows names and
// values, so code written against the Windows windowing API reads the same
// here. Handles are opaque: an HWND is an id in the window table, never a
// pointer to memory, and round-trips through std::uintptr_t.

#include <cstdint>

#include "oslayer/kernel.hpp"
#include "oslayer/modules.hpp"

namespace oslayer::win32 {

using kernel::BOOL;
using kernel::DWORD;
using kernel::FALSE;
using kernel::HANDLE;
using kernel::INFINITE;
using kernel::FILETIME;
using kernel::LARGE_INTEGER;
using kernel::LONG;
using kernel::TRUE;
using kernel::WAIT_FAILED;
using kernel::WAIT_OBJECT_0;
using kernel::WAIT_TIMEOUT;
using modules::FARPROC;
using modules::HMODULE;

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using SHORT = std::int16_t;
using INT16 = std::int16_t;
using INT32 = std::int32_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using ATOM = std::uint16_t;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using SIZE_T = std::size_t;

// The tag is only declared, so a handle cannot be dereferenced through it. A separate tag per kind
// makes HWND and HMONITOR distinct pointer types, and passing one for the other fails to compile.
struct HWND__;
using HWND = HWND__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
// HCURSOR shares HICON's tag, so the compiler does not tell cursors from icons as it does menus
// from brushes.
struct HMENU__;
using HMENU = HMENU__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
using HINSTANCE = HMODULE;
using HGLOBAL = HANDLE;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

struct POINT {
  LONG x = 0;
  LONG y = 0;
  // Compares member by member, so two points are equal only when both coordinates match.
  friend bool operator==(const POINT&, const POINT&) = default;
};
struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};
// By Windows convention right and bottom are exclusive: left 10 and right 110 make a rectangle 100
// wide, and pixel column 110 lies outside it. Width is right - left, with no extra 1.
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
  friend bool operator==(const RECT&, const RECT&) = default;
};

// Filled by PeekMessageW and GetMessageW, then handed to TranslateMessage and DispatchMessageW.
// The meaning of wParam and lParam depends entirely on message.
struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // A millisecond tick count that wraps in 32 bits, so compare two times by unsigned subtraction
  // rather than with a plain less-than.
  DWORD time = 0;
  // The cursor position in screen pixels, unlike the client coordinates most mouse messages pack
  // into lParam.
  POINT pt;
};

struct WNDCLASSEXW {
  // The class is complete inside a default member initializer, so sizeof covers every field below.
  // A field added later changes this value with it.
  UINT cbSize = sizeof(WNDCLASSEXW);
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  // On Windows a null brush means the class does not have its background erased for it, and the
  // window paints the whole client area itself.
  HBRUSH hbrBackground = nullptr;
  LPCWSTR lpszMenuName = nullptr;
  // Either a string or, on Windows, a class atom carried in the pointer's low 16 bits, so a value
  // that small must not be read as text.
  LPCWSTR lpszClassName = nullptr;
  HICON hIconSm = nullptr;
};

// The record whose address Windows passes in lParam with WM_NCCREATE and WM_CREATE. It mirrors the
// arguments of CreateWindowExW.
struct CREATESTRUCTW {
  // The last argument of CreateWindowExW. A window procedure usually takes its object pointer from
  // here during WM_NCCREATE and stores it under GWLP_USERDATA for later messages.
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  // The geometry runs cy, cx, y, x, the reverse of the CreateWindowExW arguments, so positional
  // initialization in the usual order would swap the values.
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  // Signed, while the WS_ constants are DWORD: a style with WS_POPUP (0x80000000) is negative
  // here. Cast to DWORD before comparing or widening it.
  LONG style = 0;
  LPCWSTR lpszName = nullptr;
  LPCWSTR lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

// On Windows this travels with WM_WINDOWPOSCHANGING, where the receiver may edit it, and with
// WM_WINDOWPOSCHANGED, where it reports the outcome. Check flags first: with SWP_NOMOVE or
// SWP_NOSIZE set, the position or the size fields carry no request.
struct WINDOWPOS {
  HWND hwnd = nullptr;
  HWND hwndInsertAfter = nullptr;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
};

// The lParam record of WM_NCCALCSIZE when wParam is TRUE. When it is FALSE, lParam points to a
// single RECT. Because rgrc comes first, rgrc[0] sits at the same address in both forms, so this
// order must stay.
struct NCCALCSIZE_PARAMS {
  // On entry rgrc[0] is the proposed window rectangle. The handler shrinks it in place to the
  // client rectangle, so leaving it untouched gives a window without a frame.
  RECT rgrc[3];
  WINDOWPOS* lppos = nullptr;
};

// The WM_GETMINMAXINFO record, edited in place by the handler. The size members use a POINT as a
// width in x and a height in y.
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  // The track sizes limit how far the window can be sized, while ptMaxSize and ptMaxPosition
  // describe the maximized window only.
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor;
  // The monitor area minus taskbars and docked bars. Like rcMonitor it is in virtual-screen
  // pixels, so coordinates can be negative on a monitor left of or above the primary one.
  RECT rcWork;
  DWORD dwFlags = 0;
};
inline constexpr int CCHDEVICENAME = 32;
struct MONITORINFOEXW : MONITORINFO {
  // The base initializer has already set cbSize to the smaller size, 40 bytes, so it is
  // overwritten here with 104 (40 plus 32 two-byte characters). GetMonitorInfoW picks the record
  // by this number, and with the smaller one it would treat the record as a plain MONITORINFO.
  MONITORINFOEXW() { cbSize = sizeof(MONITORINFOEXW); }
  WCHAR szDevice[CCHDEVICENAME] = {};
};

// The display mode record: the fields this layer fills, in a record of the
// 220 bytes callers set in dmSize.
struct DEVMODEW {
  WCHAR dmDeviceName[CCHDEVICENAME] = {};
  WORD dmSpecVersion = 0;
  WORD dmDriverVersion = 0;
  WORD dmSize = 220;
  WORD dmDriverExtra = 0;
  // A bit mask that says, on Windows, which of the members below hold meaningful values.
  DWORD dmFields = 0;
  DWORD dmPelsWidth = 0;
  DWORD dmPelsHeight = 0;
  DWORD dmBitsPerPel = 0;
  DWORD dmDisplayFrequency = 0;
  // Pads the record to its fixed size: 220 - 64 (name) - 8 (four WORDs) - 20 (five DWORDs) leaves
  // 128 bytes. A new named field must be counted in this expression too.
  BYTE reserved[220 - 2 * CCHDEVICENAME - 8 - 4 * 5] = {};
};
// Stops the build when a field is added without taking its size out of the padding.
static_assert(sizeof(DEVMODEW) == 220);

// The request for TrackMouseEvent. On Windows a leave request is spent once WM_MOUSELEAVE has been
// posted, so a window asks again when the pointer returns.
struct TRACKMOUSEEVENT {
  DWORD cbSize = sizeof(TRACKMOUSEEVENT);
  DWORD dwFlags = 0;
  HWND hwndTrack = nullptr;
  DWORD dwHoverTime = 0;
};

// Masks to 16 bits and yields an unsigned value. For coordinates use the GET_X_LPARAM pair, which
// restores the sign.
constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// The cast through SHORT sign-extends the half: 0xFFFB becomes -5, where LOWORD alone would give
// 65531. Negative coordinates do occur, for instance on a monitor left of the primary one or while
// the mouse is captured.
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lp))); }
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lp))); }
// Each half is cut to WORD before joining, otherwise a negative lo would fill the upper half with
// ones. MAKELPARAM(-5, 10) gives 0x000AFFFB, from which GET_X_LPARAM reads -5 and GET_Y_LPARAM 10.
// The DWORD step zero-extends on 64-bit, so the result is not negative even when hi is. Values
// outside 16 bits lose their upper bits.
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<DWORD>((static_cast<WORD>(lo)) | (static_cast<DWORD>(static_cast<WORD>(hi)) << 16)));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) { return static_cast<WPARAM>(static_cast<DWORD>(MAKELPARAM(lo, hi))); }
// The wheel delta is the signed high half: 0xFF880008 yields 0xFF88, which is -120, while the low
// half, 0x0008, is MK_CONTROL.
constexpr SHORT GET_WHEEL_DELTA_WPARAM(WPARAM w) { return static_cast<SHORT>(HIWORD(w)); }
constexpr WORD GET_XBUTTON_WPARAM(WPARAM w) { return HIWORD(w); }

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
// Without this class style Windows delivers the second press of a double click as another
// button-down, and the DBLCLK messages do not arrive.
inline constexpr UINT CS_DBLCLKS = 0x0008;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
// WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so test it with (style & WS_CAPTION) ==
// WS_CAPTION. A nonzero check would also accept a window with only a border.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// The union of caption (0xC00000), system menu (0x80000), thick frame (0x40000), minimize box
// (0x20000) and maximize box (0x10000).
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
// Extended styles are a separate word whose bits overlap the plain ones: WS_EX_LAYERED equals
// WS_SYSMENU. Keep them with GWL_EXSTYLE and never merge the two words.
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;
inline constexpr DWORD WS_EX_NOREDIRECTIONBITMAP = 0x00200000;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;
// The most negative int, chosen by Windows as a request for a default position or size. Check for
// it before doing arithmetic on a coordinate.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Window longs.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
// The GWLP_ entries can hold pointer-sized values, so use them with the LongPtr functions.
// GetWindowLongW returns a 4-byte LONG and would cut a 64-bit pointer.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
// Zero is a valid stored value as well as the failure value, so to tell them apart clear the last
// error before the call and check it afterwards.
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWLP_ID = -12;

// ShowWindow.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
// Same value as SW_SHOWMAXIMIZED, so one switch cannot have a case for both.
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// SetWindowPos.
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
// These are markers in the insert-after argument, not windows. They are const rather than
// constexpr because reinterpret_cast is not allowed in a constant expression.
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
// Most SWP_ bits switch something off: flags of 0 applies position, size and z-order together, so
// a caller that only wants to move must pass SWP_NOSIZE and SWP_NOZORDER.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;

// WM_SIZE kinds.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// Activation.
inline constexpr WPARAM WA_INACTIVE = 0;
// Compare against the low word of WM_ACTIVATE's wParam. On Windows the high word tells whether the
// window is minimized, so the whole value may not match.
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr WPARAM WA_CLICKACTIVE = 2;

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_INPUTLANGCHANGE = 0x0051;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
// The last message a window receives, after WM_DESTROY, which makes it the place to release state
// kept under GWLP_USERDATA.
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_GETOBJECT = 0x003D;
// The non-client mouse numbers listed here are the client ones minus 0x160: WM_LBUTTONDOWN 0x0201
// pairs with WM_NCLBUTTONDOWN 0x00A1. Their wParam holds a hit-test code instead of MK_ flags, and
// lParam is in screen pixels.
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP = 0x00A5;
inline constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr UINT WM_NCMBUTTONUP = 0x00A8;
inline constexpr UINT WM_INPUT = 0x00FF;
// The key and character messages run without a gap from 0x0100 to 0x0107, so a range filter from
// WM_KEYDOWN to WM_SYSDEADCHAR covers them.
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_DEADCHAR = 0x0103;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_SYSDEADCHAR = 0x0107;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MENUCHAR = 0x0120;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
// The wheel messages carry screen coordinates in lParam, unlike the button and move messages, and
// so need ScreenToClient before a client-area test.
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_XBUTTONDOWN = 0x020B;
inline constexpr UINT WM_XBUTTONUP = 0x020C;
inline constexpr UINT WM_XBUTTONDBLCLK = 0x020D;
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr UINT WM_IME_COMPOSITION = 0x010F;
inline constexpr UINT WM_NCMOUSELEAVE = 0x02A2;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
// On Windows wParam carries the new DPI in both halves, and lParam points to the suggested window
// rectangle.
inline constexpr UINT WM_DPICHANGED = 0x02E0;
inline constexpr UINT WM_GETDPISCALEDSIZE = 0x02E4;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_THEMECHANGED = 0x031A;
inline constexpr UINT WM_DWMCOMPOSITIONCHANGED = 0x031E;
inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT WM_APP = 0x8000;
inline constexpr UINT WM_USER = 0x0400;

// Mouse key flags of the mouse messages' wParam.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr WPARAM MK_XBUTTON1 = 0x0020;
inline constexpr WPARAM MK_XBUTTON2 = 0x0040;
// The X buttons have three numberings: 1 and 2 in the high word of wParam, the MK_ bits 0x20 and
// 0x40 in its low word, and the key codes VK_XBUTTON1 and VK_XBUTTON2.
inline constexpr WORD XBUTTON1 = 1;
inline constexpr WORD XBUTTON2 = 2;
inline constexpr int WHEEL_DELTA = 120;

// Hit-test codes.
inline constexpr LRESULT HTERROR = -2;
inline constexpr LRESULT HTTRANSPARENT = -1;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr LRESULT HTSYSMENU = 3;
inline constexpr LRESULT HTMENU = 5;
inline constexpr LRESULT HTMINBUTTON = 8;
inline constexpr LRESULT HTMAXBUTTON = 9;
// The eight border codes 10 to 17 follow the same order as the WMSZ_ edges 1 to 8, so edge = code
// - 9: HTBOTTOMRIGHT 17 gives WMSZ_BOTTOMRIGHT 8.
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTRIGHT = 11;
inline constexpr LRESULT HTTOP = 12;
inline constexpr LRESULT HTTOPLEFT = 13;
inline constexpr LRESULT HTTOPRIGHT = 14;
inline constexpr LRESULT HTBOTTOM = 15;
inline constexpr LRESULT HTBOTTOMLEFT = 16;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;
inline constexpr LRESULT HTBORDER = 18;
inline constexpr LRESULT HTCLOSE = 20;

// System commands (the low four bits carry extra information).
inline constexpr WPARAM SC_SIZE = 0xF000;
// Mask wParam with 0xFFF0 before comparing: 0xF012 & 0xFFF0 is 0xF010, SC_MOVE.
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_RESTORE = 0xF120;
// WM_SIZING edges.
inline constexpr WPARAM WMSZ_LEFT = 1;
inline constexpr WPARAM WMSZ_RIGHT = 2;
inline constexpr WPARAM WMSZ_TOP = 3;
inline constexpr WPARAM WMSZ_TOPLEFT = 4;
inline constexpr WPARAM WMSZ_TOPRIGHT = 5;
inline constexpr WPARAM WMSZ_BOTTOM = 6;
inline constexpr WPARAM WMSZ_BOTTOMLEFT = 7;
inline constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;

// Virtual keys.
inline constexpr UINT VK_LBUTTON = 0x01;
inline constexpr UINT VK_RBUTTON = 0x02;
inline constexpr UINT VK_MBUTTON = 0x04;
inline constexpr UINT VK_XBUTTON1 = 0x05;
inline constexpr UINT VK_XBUTTON2 = 0x06;
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
// Key messages carry the side-neutral Shift, Control and Alt codes. The left and right codes from
// 0xA0 serve key-state queries.
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_PAUSE = 0x13;
inline constexpr UINT VK_CAPITAL = 0x14;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_SNAPSHOT = 0x2C;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_LWIN = 0x5B;
inline constexpr UINT VK_RWIN = 0x5C;
inline constexpr UINT VK_APPS = 0x5D;
inline constexpr UINT VK_NUMPAD0 = 0x60;
inline constexpr UINT VK_MULTIPLY = 0x6A;
inline constexpr UINT VK_ADD = 0x6B;
inline constexpr UINT VK_SUBTRACT = 0x6D;
inline constexpr UINT VK_DECIMAL = 0x6E;
inline constexpr UINT VK_DIVIDE = 0x6F;
// Function keys are consecutive, F1 + n - 1, so F4 is 0x73 and F24 is 0x70 + 23 = 0x87.
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F4 = 0x73;
inline constexpr UINT VK_F10 = 0x79;
inline constexpr UINT VK_F24 = 0x87;
inline constexpr UINT VK_NUMLOCK = 0x90;
inline constexpr UINT VK_SCROLL = 0x91;
inline constexpr UINT VK_LSHIFT = 0xA0;
inline constexpr UINT VK_RSHIFT = 0xA1;
inline constexpr UINT VK_LCONTROL = 0xA2;
inline constexpr UINT VK_RCONTROL = 0xA3;
inline constexpr UINT VK_LMENU = 0xA4;
inline constexpr UINT VK_RMENU = 0xA5;
inline constexpr UINT VK_BROWSER_BACK = 0xA6;
inline constexpr UINT VK_BROWSER_FORWARD = 0xA7;
inline constexpr UINT VK_MEDIA_PLAY_PAUSE = 0xB3;
// What VK_OEM_1 types depends on the keyboard layout, so take text from the character messages and
// not from this code.
inline constexpr UINT VK_OEM_1 = 0xBA;
inline constexpr UINT VK_OEM_PLUS = 0xBB;
inline constexpr UINT VK_OEM_102 = 0xE2;

// Key message lParam bits.
inline constexpr LPARAM KF_EXTENDED_BIT = 1 << 24;
inline constexpr LPARAM KF_ALTDOWN_BIT = 1 << 29;
// Set when the key was already down before the message, which is how a held key's repeats are told
// from its first press.
inline constexpr LPARAM KF_REPEAT_BIT = 1 << 30;

// System metrics.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXFIXEDFRAME = 7;
inline constexpr int SM_CYFIXEDFRAME = 8;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXCURSOR = 13;
inline constexpr int SM_CYCURSOR = 14;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CXMIN = 28;
inline constexpr int SM_CYMIN = 29;
inline constexpr int SM_CXSIZE = 30;
inline constexpr int SM_CYSIZE = 31;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXDOUBLECLK = 36;
inline constexpr int SM_CYDOUBLECLK = 37;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
inline constexpr int SM_CXDRAG = 68;
inline constexpr int SM_CYDRAG = 69;
// Added to SM_CXFRAME or SM_CXFIXEDFRAME to get the full border width. Leaving it out makes a
// computed frame too thin.
inline constexpr int SM_CXPADDEDBORDER = 92;

// Monitors.
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
inline constexpr int MDT_EFFECTIVE_DPI = 0;
inline constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFF;
inline constexpr DWORD USER_DEFAULT_SCREEN_DPI = 96;

// Message retrieval and waits.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_RAWINPUT = 0x0400;
// Joins the eight bits 0x0001 to 0x0080 with QS_RAWINPUT 0x0400, giving 0x04FF. QS_ALLPOSTMESSAGE
// is not part of it.
inline constexpr DWORD QS_ALLINPUT = 0x04FF;
inline constexpr DWORD MWMO_WAITALL = 0x0001;
inline constexpr DWORD MWMO_ALERTABLE = 0x0002;
inline constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

// Mouse tracking.
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_NONCLIENT = 0x00000010;
inline constexpr DWORD TME_CANCEL = 0x80000000;

// Clipboard and global memory.
inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_DIB = 8;
// UTF-16 text ending in a null character. The block's GlobalSize may exceed the text, so the
// terminator marks its end.
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_HDROP = 15;
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

// Last-error codes of the window layer.
using kernel::ERROR_ACCESS_DENIED;
using kernel::ERROR_INVALID_HANDLE;
using kernel::ERROR_INVALID_PARAMETER;
using kernel::ERROR_NOT_ENOUGH_MEMORY;
using kernel::ERROR_NOT_SUPPORTED;
using kernel::ERROR_SUCCESS;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;
inline constexpr DWORD ERROR_INVALID_MONITOR_HANDLE = 1461;

// HRESULTs of the shell-scaling functions.
using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
// The top bit makes the value negative in a signed 32-bit HRESULT, so failure is tested with hr <
// 0. S_OK is 0, so using an HRESULT as a BOOL reverses its meaning.
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

}  // namespace oslayer::win32
