/*
 * Answers system calls for input, icons, power and memory notices, shell launches and display
 * settings from a shared SystemState and the backend, and logs many of them. Several handles are
 * plain numbers drawn from counters. For raw input, input::raw_input stores a record under a new
 * id and posts WM_INPUT with that id, which the receiver passes to GetRawInputData. Low memory is
 * one flag, mirrored into the event objects that CreateMemoryResourceNotification hands out.
 */
#include "oslayer/win32/system.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <tuple>
#include <map>
#include <mutex>
#include <vector>

#include "core.hpp"
#include "oslayer/process.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32/input.hpp"
#include "oslayer/win32/window.hpp"

namespace oslayer::win32 {

namespace {

// The counters start 0x10000 apart, so handles of different kinds stay distinct for the first
// 65536 of each. None starts at 0, which leaves null free to mean failure.
struct SystemState {
  std::mutex mutex;
  std::map<std::uintptr_t, RAWINPUT> raw;  // posted, not yet read
  std::uintptr_t next_raw = 0x30000;
  std::uintptr_t next_power = 0x40000;
  std::vector<HANDLE> memory_notifications;
  bool low_memory = false;
  std::uintptr_t next_icon = 0x50000;
  std::map<std::tuple<std::uintptr_t, std::uintptr_t, int, int>, std::uintptr_t> shared_icons;
};

SystemState& sys() {
  static auto* s = new SystemState;
  return *s;
}

}  // namespace

BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) {
  core::log("SetProcessDpiAwarenessContext", {static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(context))});
  return TRUE;
}

BOOL ClipCursor(const RECT* rect) {
  if (rect == nullptr) {
    core::log("ClipCursor", {});
  } else {
    core::log("ClipCursor", {rect->left, rect->top, rect->right, rect->bottom});
  }
  return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (track == nullptr || track->cbSize != sizeof(TRACKMOUSEEVENT)) return FALSE;
  if (core::backend().fails("TrackMouseEvent")) return FALSE;
  core::log("TrackMouseEvent", {core::h(track->hwndTrack), track->dwFlags});
  core::backend().leave_armed(track->hwndTrack, track->dwFlags);
  return TRUE;
}

// The same instance, name and size give the same handle. If 32x32 is loaded first it gets 0x50000,
// 16x16 then gets 0x50001, and 32x32 again returns 0x50000. The name is compared as a pointer
// value and never read, so integer resource ids work as well.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT) {
  if (type != IMAGE_ICON) return nullptr;
  SystemState& s = sys();
  std::lock_guard lock(s.mutex);
  const auto key = std::tuple{reinterpret_cast<std::uintptr_t>(instance), reinterpret_cast<std::uintptr_t>(name), cx, cy};
  auto [it, fresh] = s.shared_icons.try_emplace(key, 0);
  if (fresh) it->second = s.next_icon++;
  return reinterpret_cast<HANDLE>(it->second);
}

BOOL DestroyIcon(HICON icon) {
  core::log("DestroyIcon", {core::h(icon)});
  // Any non-null icon reports success, whatever core::destroy_icon answers.
  if (core::destroy_icon(icon)) return TRUE;
  return icon != nullptr ? TRUE : FALSE;
}

BOOL RegisterRawInputDevices(const RAWINPUTDEVICE* devices, UINT count, UINT size) {
  if (devices == nullptr || count == 0 || size != sizeof(RAWINPUTDEVICE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (UINT i = 0; i < count; ++i)
    core::log("RegisterRawInputDevices", {devices[i].usUsagePage, devices[i].usUsage, devices[i].dwFlags,
                                          core::h(devices[i].hwndTarget)});
  return TRUE;
}

// Meant to be called twice: with null data it stores the needed size and returns 0, then with a
// buffer it copies the record and returns its size. Failure is the largest UINT because 0 already
// means success for the size query.
UINT GetRawInputData(HRAWINPUT input, UINT command, void* data, UINT* size, UINT header_size) {
  constexpr UINT kFailed = static_cast<UINT>(-1);
  if (command != RID_INPUT || size == nullptr || header_size != sizeof(RAWINPUTHEADER)) return kFailed;
  SystemState& s = sys();
  std::lock_guard lock(s.mutex);
  auto it = s.raw.find(reinterpret_cast<std::uintptr_t>(input));
  if (it == s.raw.end()) return kFailed;
  if (data == nullptr) {
    *size = sizeof(RAWINPUT);
    return 0;
  }
  if (*size < sizeof(RAWINPUT)) return kFailed;
  std::memcpy(data, &it->second, sizeof(RAWINPUT));
  return sizeof(RAWINPUT);
}

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags) {
  if (setting == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE) return nullptr;
  SystemState& s = sys();
  std::uintptr_t id;
  {
    std::lock_guard lock(s.mutex);
    id = s.next_power++;
  }
  core::log("RegisterPowerSettingNotification", {core::h(recipient), setting->Data1, static_cast<std::int64_t>(id)});
  return reinterpret_cast<HPOWERNOTIFY>(id);
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
  core::log("UnregisterPowerSettingNotification", {core::h(handle)});
  return handle != nullptr ? TRUE : FALSE;
}

HANDLE CreateMemoryResourceNotification(int kind) {
  if (kind != LowMemoryResourceNotification) return nullptr;
  SystemState& s = sys();
  std::lock_guard lock(s.mutex);
  // A manual-reset event that starts signalled when memory is already low, so a waiter wakes at
  // once. The lock spans creation and listing; otherwise set_low_memory could run in between and
  // leave the new event with the old state.
  HANDLE e = kernel::CreateEventW(nullptr, TRUE, s.low_memory ? TRUE : FALSE, nullptr);
  if (e != nullptr) s.memory_notifications.push_back(e);
  return e;
}

// Only handles from CreateMemoryResourceNotification are accepted. The answer comes from the flag,
// not from the event.
BOOL QueryMemoryResourceNotification(HANDLE notification, BOOL* state) {
  if (state == nullptr) return FALSE;
  SystemState& s = sys();
  std::lock_guard lock(s.mutex);
  if (std::find(s.memory_notifications.begin(), s.memory_notifications.end(), notification) ==
      s.memory_notifications.end())
    return FALSE;
  *state = s.low_memory ? TRUE : FALSE;
  return TRUE;
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, int show) {
  const std::string v = utf16::from_zstring(verb);
  const std::string target = utf16::from_zstring(file);
  core::log("ShellExecuteW", {core::h(hwnd), show}, target);
  // ShellExecuteW reports success with values above 32, so 31 reads as failure.
  if (v != "open" || target.empty()) return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(31));
  return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(process::shell_open(target)));
}

void DragAcceptFiles(HWND hwnd, BOOL accept) { core::log("DragAcceptFiles", {core::h(hwnd), accept}); }

HRESULT CoInitializeEx(void*, DWORD flags) {
  core::log("CoInitializeEx", {flags});
  return S_OK;
}

void CoUninitialize() { core::log("CoUninitialize", {}); }

BOOL SystemParametersInfoW(UINT action, UINT param, void* value, UINT) {
  const DisplaySettings s = core::backend().settings();
  if (action == SPI_GETHIGHCONTRAST && value != nullptr) {
    auto* hc = static_cast<HIGHCONTRASTW*>(value);
    // The size must be right both in param and in the structure before anything is written. On
    // success only dwFlags changes.
    if (param != sizeof(HIGHCONTRASTW) || hc->cbSize != sizeof(HIGHCONTRASTW)) return FALSE;
    hc->dwFlags = s.high_contrast ? HCF_HIGHCONTRASTON : 0;
    return TRUE;
  }
  if (action == SPI_GETCLIENTAREAANIMATION && value != nullptr) {
    *static_cast<BOOL*>(value) = s.client_area_animation ? TRUE : FALSE;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

namespace input {

// The record is stored before the message is posted, because the receiving thread may ask for it
// immediately. The lock ends first, so post_input runs without it.
BOOL raw_input(HWND hwnd, const RAWINPUT& record) {
  SystemState& s = sys();
  std::uintptr_t id;
  {
    std::lock_guard lock(s.mutex);
    id = s.next_raw++;
    s.raw.emplace(id, record);
  }
  return post_input(hwnd, WM_INPUT, 0, static_cast<LPARAM>(id));
}

void set_low_memory(bool low) {
  SystemState& s = sys();
  std::lock_guard lock(s.mutex);
  s.low_memory = low;
  // Closed notification objects fail quietly.
  for (HANDLE e : s.memory_notifications) low ? (void)kernel::SetEvent(e) : (void)kernel::ResetEvent(e);
}

}  // namespace input

}  // namespace oslayer::win32
