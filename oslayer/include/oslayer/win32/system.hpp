#pragma once
// The rest of the user, shell and kernel calls a window's event loop makes:
// DPI awareness, cursor clipping, mouse tracking, icons, raw mouse input,
// power and low-memory notifications, the shell's open verb and the
// file-drop switch. Calls with a side effect outside this process are logged
// and answer success; the run-time looked-up ones are in the module table
// ("user32.dll", "kernel32.dll").

#include <cstdint>

#include "oslayer/win32/types.hpp"

namespace oslayer::win32 {

using DPI_AWARENESS_CONTEXT = HANDLE;
inline const DPI_AWARENESS_CONTEXT DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 =
    reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<std::intptr_t>(-4));
BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT context);

// Null releases the clip.
BOOL ClipCursor(const RECT* rect);
// The leave messages are not generated here; the request is logged. It
// fails when the display's fail_calls names it.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_SHARED = 0x00008000;
inline constexpr UINT ICON_SMALL = 0;
inline constexpr UINT ICON_BIG = 1;
// Icon resources of the program: a shared handle per (resource, size).
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
BOOL DestroyIcon(HICON icon);

// Raw mouse input.
inline constexpr DWORD RIDEV_REMOVE = 0x00000001;
inline constexpr UINT RID_INPUT = 0x10000003;
inline constexpr DWORD RIM_TYPEMOUSE = 0;
inline constexpr DWORD RIM_TYPEKEYBOARD = 1;
inline constexpr WORD MOUSE_MOVE_ABSOLUTE = 0x01;
inline constexpr WORD RI_MOUSE_WHEEL = 0x0400;
inline constexpr WORD RI_MOUSE_HWHEEL = 0x0800;
struct RAWINPUTDEVICE {
  WORD usUsagePage = 0;
  WORD usUsage = 0;
  DWORD dwFlags = 0;
  HWND hwndTarget = nullptr;
};
struct RAWINPUTHEADER {
  DWORD dwType = 0;
  DWORD dwSize = 0;
  HANDLE hDevice = nullptr;
  WPARAM wParam = 0;
};
struct RAWMOUSE {
  WORD usFlags = 0;
  WORD usButtonFlags = 0;
  WORD usButtonData = 0;
  WORD reserved = 0;
  DWORD ulRawButtons = 0;
  LONG lLastX = 0;
  LONG lLastY = 0;
  DWORD ulExtraInformation = 0;
};
struct RAWINPUT {
  RAWINPUTHEADER header;
  RAWMOUSE mouse;
};
static_assert(sizeof(RAWINPUT) == 48);
struct HRAWINPUT__;
using HRAWINPUT = HRAWINPUT__*;
// Logged as {usage page, usage, flags, target} per device.
BOOL RegisterRawInputDevices(const RAWINPUTDEVICE* devices, UINT count, UINT size);
// The record posted with a WM_INPUT (input::raw_input); (UINT)-1 for an
// unknown handle or a buffer too small.
UINT GetRawInputData(HRAWINPUT input, UINT command, void* data, UINT* size, UINT header_size);

// Power notifications.
struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
  friend bool operator==(const GUID&, const GUID&) = default;
};
inline constexpr GUID GUID_ACDC_POWER_SOURCE{0x5D3E9A59, 0xE9D5, 0x4B00, {0xA6, 0xBD, 0xFF, 0x34, 0xFF, 0x51, 0x65, 0x48}};
inline constexpr GUID GUID_POWER_SAVING_STATUS{0xE00958C0, 0xC213, 0x4ACE, {0xAC, 0x77, 0xFE, 0xCC, 0xED, 0x2E, 0xEE, 0xA5}};
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;
inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;
inline constexpr WPARAM PBT_POWERSETTINGCHANGE = 0x8013;
struct POWERBROADCAST_SETTING {
  GUID PowerSetting;
  DWORD DataLength = 0;
  BYTE Data[1] = {};
};
using HPOWERNOTIFY = HANDLE;
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags);
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle);

// Low-memory notification: a manual-reset event signalled while the
// display's memory state (FakeDisplay::set_low_memory) is low.
inline constexpr int LowMemoryResourceNotification = 0;
HANDLE CreateMemoryResourceNotification(int kind);
BOOL QueryMemoryResourceNotification(HANDLE notification, BOOL* state);

// The shell's open verb through oslayer::process::shell_open (argv, never a
// shell); a value above 32 is success.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int show);
void DragAcceptFiles(HWND hwnd, BOOL accept);

// Apartment set-up, counted and logged; nothing else depends on it here.
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();

// System parameters: SPI_GETHIGHCONTRAST (a HIGHCONTRASTW) and
// SPI_GETCLIENTAREAANIMATION (a BOOL), answered from DisplaySettings.
inline constexpr UINT SPI_GETHIGHCONTRAST = 66;
inline constexpr UINT SPI_GETCLIENTAREAANIMATION = 0x1042;
inline constexpr DWORD HCF_HIGHCONTRASTON = 0x1;
struct HIGHCONTRASTW {
  UINT cbSize = 16;
  DWORD dwFlags = 0;
  LPWSTR lpszDefaultScheme = nullptr;
};
BOOL SystemParametersInfoW(UINT action, UINT param, void* value, UINT win_ini);

namespace input {
// Posts WM_INPUT with a handle to `record` (GetRawInputData reads it).
BOOL raw_input(HWND hwnd, const RAWINPUT& record);
// The display's memory state: signals or resets every notification object.
void set_low_memory(bool low);
}  // namespace input

}  // namespace oslayer::win32
