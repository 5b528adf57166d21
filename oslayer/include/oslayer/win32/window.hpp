#pragma once
// The window layer's functions under their Windows names: window classes and
// windows, window longs, showing and placing, geometry, the frame model and
// system metrics, monitors and DPI, the message queue and its waits, key
// state, capture, focus and cursors, the clipboard and global memory.
//
// Windows live in a handle table under a mutex, so IsWindow and PostMessageW
// are safe from any thread; everything else belongs to the thread that
// created the window. The calls that Windows answers by sending messages send
// them from inside the call, as Windows does: CreateWindowExW sends
// WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE and WM_MOVE; SetWindowPos and
// ShowWindow send WM_NCCALCSIZE, WM_MOVE and WM_SIZE as the geometry changes;
// DestroyWindow sends WM_DESTROY and WM_NCDESTROY. A failing call returns the
// Windows failure value and sets the calling thread's last error; an unknown
// or destroyed handle is never dereferenced.
//
// Frame model (at 96 DPI, scaled by dpi/96): a sizing border is
// SM_CXFRAME + SM_CXPADDEDBORDER = 8 px on each side, a fixed border
// SM_CXFIXEDFRAME + SM_CXPADDEDBORDER = 7 px, the caption SM_CYCAPTION = 23
// px and a menu bar SM_CYMENU = 20 px. The same model serves
// AdjustWindowRectExForDpi, the default WM_NCCALCSIZE and the default hit
// test.

#include <cstddef>

#include "oslayer/win32/types.hpp"

namespace oslayer::win32 {

using kernel::GetLastError;
using kernel::GetSystemTimeAsFileTime;
using kernel::GetTickCount;
using kernel::QueryPerformanceCounter;
using kernel::QueryPerformanceFrequency;
using kernel::SetLastError;
using kernel::Sleep;

// Classes. Names match without regard to ASCII case.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(LPCWSTR name, HINSTANCE instance);
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR name, WNDCLASSEXW* out);

// Windows. `parent` is the owner of a top-level window, and the parent of a
// child window (WS_CHILD; ERROR_TLW_WITH_WSCHILD without one). Windows are
// created hidden unless the style carries WS_VISIBLE.
//
// A child lives in its parent's client area: its position in
// CreateWindowExW, SetWindowPos and MoveWindow, the rectangles of its
// WM_NCCALCSIZE and its WM_MOVE count from the parent's client origin, while
// GetWindowRect and the screen conversions answer in screen pixels as for any
// window. It moves with its parent (hearing nothing of it), shows only while
// its parent does (IsWindowVisible), is never activated, and is destroyed
// with its parent: the parent's WM_DESTROY, then each child's whole
// destruction, then the parent's WM_NCDESTROY. Its ancestors receive
// WM_PARENTNOTIFY when it is made, destroyed or pressed with a mouse button,
// unless it has WS_EX_NOPARENTNOTIFY. Siblings keep a z-order: a new child
// goes to the bottom (so GW_CHILD is the first one made), SetWindowPos
// restacks it, and the pointer's messages go to the topmost visible child
// under it.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Destroys the window, the windows it owns and its children. A second
// call, or a call from inside the window's own WM_DESTROY, fails.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// Whether the window and every parent above it are visible.
BOOL IsWindowVisible(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsIconic(HWND hwnd);
// GW_OWNER, GW_CHILD (the topmost child) and, among the children of one
// parent, GW_HWNDFIRST, GW_HWNDLAST, GW_HWNDNEXT (the one below) and
// GW_HWNDPREV; null with ERROR_SUCCESS when there is none. The z-order of
// top-level windows is not kept (ERROR_NOT_SUPPORTED).
HWND GetWindow(HWND hwnd, UINT cmd);
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
// A child's parent; a pop-up's owner; null for other top-level windows.
HWND GetParent(HWND hwnd);
// GA_PARENT (the desktop window for a top-level one), GA_ROOT (the
// top-level window holding it) or GA_ROOTOWNER (that window's last owner).
HWND GetAncestor(HWND hwnd, UINT flags);
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
inline constexpr UINT GA_ROOTOWNER = 3;
// Whether `hwnd` is a child, or a child's child, of `parent`.
BOOL IsChild(HWND parent, HWND hwnd);
// Every descendant of `parent`, each before its own children, siblings in
// z-order, until the callback answers FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam);
// The topmost child of `parent` whose window rectangle holds the point
// (client pixels of `parent`), `parent` itself when none does, null when
// the point is outside its client area.
HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags);
inline constexpr UINT CWP_ALL = 0;
inline constexpr UINT CWP_SKIPINVISIBLE = 1;
inline constexpr UINT CWP_SKIPDISABLED = 2;
// The deepest visible window at a screen point; among top-level windows the
// one made last counts as on top.
HWND WindowFromPoint(POINT point);

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);

BOOL ShowWindow(HWND hwnd, int cmd);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int capacity);
int GetWindowTextLengthW(HWND hwnd);
// The first top-level window, in creation order, of that class and title,
// both matched without regard to ASCII case (either may be null: any); null
// when there is none (ERROR_CANNOT_FIND_WND_CLASS for an unknown class).
// Safe from any thread, as on Windows.
HWND FindWindowW(LPCWSTR class_name, LPCWSTR title);

// Geometry.
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style);
BOOL AdjustWindowRectExForDpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi);

// System metrics: the 96-DPI table scaled by dpi/96 (rounded); 0 for an
// index outside the table. GetSystemMetrics answers for the primary
// monitor's DPI; SM_CXSCREEN/SM_CYSCREEN are the primary monitor's size.
int GetSystemMetrics(int index);
int GetSystemMetricsForDpi(int index, UINT dpi);
UINT GetDoubleClickTime();

// Monitors and DPI.
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
// MONITORINFO or MONITORINFOEXW, told apart by cbSize.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
HRESULT GetDpiForMonitor(HMONITOR monitor, int type, UINT* dpi_x, UINT* dpi_y);
UINT GetDpiForWindow(HWND hwnd);
BOOL EnumDisplaySettingsW(LPCWSTR device, DWORD mode, DEVMODEW* mode_out);

// Messages. Each thread has one FIFO queue of posted messages; PostMessageW
// is safe from any thread and never blocks. WM_QUIT is returned once the
// queue holds nothing else.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max);
// WM_KEYDOWN / WM_SYSKEYDOWN: posts the typed characters as WM_CHAR /
// WM_SYSCHAR (one per UTF-16 unit), to be read next.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
// Calls the window procedure at once on the window's own thread. From
// another thread the message waits for the window's thread, which delivers
// it the next time it reads or waits for messages, and the sender blocks
// until then (SendMessageTimeoutW: at most the time given; 0 and
// ERROR_TIMEOUT when it ran out, else 1 with the result stored).
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, UINT milliseconds,
                            LRESULT* result);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// The default handling: WM_NCCALCSIZE and WM_NCHITTEST from the frame
// model; WM_SETCURSOR sets the class cursor over the client area (else the
// arrow); WM_CLOSE destroys the window; WM_SYSCOMMAND closes, minimizes,
// maximizes, restores, and runs the (simulated) move and size loops;
// WM_NCLBUTTONDOWN on the caption or a border starts them; Alt+F4 closes;
// Alt+Space and a lone Alt (WM_SYSKEYUP of VK_MENU) enter the menu mode
// (WM_SYSCOMMAND SC_KEYMENU with the key, 0 for Alt alone); WM_SETTEXT
// stores the title; WM_ERASEBKGND answers 1; WM_GETOBJECT and the rest 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Whether the thread's queue holds a message (the QS_* mask is not told
// apart here).
DWORD GetQueueStatus(UINT flags);
// Waits for one of the objects (WAIT_OBJECT_0 + index), for input
// (WAIT_OBJECT_0 + count) or the timeout. With MWMO_INPUTAVAILABLE, and
// here always, input already queued ends the wait at once. count 0 with
// null handles waits for input alone. With MWMO_WAITALL the wait ends
// (WAIT_OBJECT_0) only when every object is signalled and input is there,
// at the same moment.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wake_mask,
                                  DWORD flags);
using kernel::CancelWaitableTimer;
using kernel::CloseHandle;
using kernel::CreateEventW;
using kernel::CreateWaitableTimerExW;
using kernel::ResetEvent;
using kernel::SetEvent;
using kernel::SetWaitableTimer;
using kernel::WaitForMultipleObjectsEx;
using kernel::WaitForSingleObjectEx;

// Key state, updated as key and mouse-button messages are read from the
// queue: bit 15 (negative SHORT) down, bit 0 toggled.
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);
BOOL GetKeyboardState(BYTE* state);

// Capture, activation, focus.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

// Cursors. LoadCursorW(null, IDC_*) gives the shared system cursors.
inline LPCWSTR MAKEINTRESOURCEW(std::uintptr_t id) { return reinterpret_cast<LPCWSTR>(id); }
inline const LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(32512);
inline const LPCWSTR IDC_IBEAM = MAKEINTRESOURCEW(32513);
inline const LPCWSTR IDC_WAIT = MAKEINTRESOURCEW(32514);
inline const LPCWSTR IDC_CROSS = MAKEINTRESOURCEW(32515);
inline const LPCWSTR IDC_SIZENWSE = MAKEINTRESOURCEW(32642);
inline const LPCWSTR IDC_SIZENESW = MAKEINTRESOURCEW(32643);
inline const LPCWSTR IDC_SIZEWE = MAKEINTRESOURCEW(32644);
inline const LPCWSTR IDC_SIZENS = MAKEINTRESOURCEW(32645);
inline const LPCWSTR IDC_SIZEALL = MAKEINTRESOURCEW(32646);
inline const LPCWSTR IDC_NO = MAKEINTRESOURCEW(32648);
inline const LPCWSTR IDC_HAND = MAKEINTRESOURCEW(32649);
inline const LPCWSTR IDC_APPSTARTING = MAKEINTRESOURCEW(32650);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);

// Clipboard. One process-wide store; one thread at a time holds it open,
// and another program may hold it (OpenClipboard then fails with
// ERROR_ACCESS_DENIED). Data handed to SetClipboardData belongs to the
// clipboard from then on.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE GetClipboardData(UINT format);
HANDLE SetClipboardData(UINT format, HANDLE data);
BOOL IsClipboardFormatAvailable(UINT format);
// Registered formats are numbered from 0xC000; one name, one number.
UINT RegisterClipboardFormatW(LPCWSTR name);

// Global memory blocks (clipboard data). A handle is an id, not a pointer.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
void* GlobalLock(HGLOBAL block);
// TRUE while still locked; FALSE with last error ERROR_SUCCESS once the
// lock count reaches 0.
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
// Null on success, the handle when it is not a block the caller owns.
HGLOBAL GlobalFree(HGLOBAL block);

}  // namespace oslayer::win32
