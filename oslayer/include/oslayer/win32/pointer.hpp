#pragma once
// Touch and pen pointers (the WM_POINTER family). A display reports a
// contact by storing its records under the pointer id and posting the
// message; GetPointerInfo and GetPointerPenInfo read the stored records.
// GetPointerPenInfo is in the module table ("user32.dll"), where tests can
// hide it.
//
//   input::set_pointer(7, {.pointerType = PT_PEN, .pointerId = 7, ...});
//   input::set_pen(7, {.penMask = PEN_MASK_PRESSURE, .pressure = 512, ...});
//   input::post_input(hwnd, WM_POINTERDOWN, 7, 0);
//
// The store is process-wide; input::clear_pointers empties it.

#include <cstdint>

#include "oslayer/win32/types.hpp"

namespace oslayer::win32 {

inline constexpr UINT WM_POINTERUPDATE = 0x0245;
inline constexpr UINT WM_POINTERDOWN = 0x0246;
inline constexpr UINT WM_POINTERUP = 0x0247;
inline constexpr UINT WM_POINTERCAPTURECHANGED = 0x024C;
inline constexpr UINT WM_POINTERWHEEL = 0x024E;
inline constexpr UINT WM_POINTERHWHEEL = 0x024F;

using POINTER_INPUT_TYPE = DWORD;
inline constexpr POINTER_INPUT_TYPE PT_POINTER = 1;
inline constexpr POINTER_INPUT_TYPE PT_TOUCH = 2;
inline constexpr POINTER_INPUT_TYPE PT_PEN = 3;
inline constexpr POINTER_INPUT_TYPE PT_MOUSE = 4;
inline constexpr POINTER_INPUT_TYPE PT_TOUCHPAD = 5;

inline constexpr DWORD POINTER_FLAG_INCONTACT = 0x00000004;

inline constexpr DWORD PEN_FLAG_BARREL = 0x00000001;
inline constexpr DWORD PEN_FLAG_INVERTED = 0x00000002;
inline constexpr DWORD PEN_FLAG_ERASER = 0x00000004;
inline constexpr DWORD PEN_MASK_PRESSURE = 0x00000001;
inline constexpr DWORD PEN_MASK_ROTATION = 0x00000002;
inline constexpr DWORD PEN_MASK_TILT_X = 0x00000004;
inline constexpr DWORD PEN_MASK_TILT_Y = 0x00000008;

struct POINTER_INFO {
  POINTER_INPUT_TYPE pointerType = PT_POINTER;
  std::uint32_t pointerId = 0;
  std::uint32_t frameId = 0;
  DWORD pointerFlags = 0;
  HWND hwndTarget = nullptr;
  POINT ptPixelLocation{};
};

struct POINTER_PEN_INFO {
  POINTER_INFO pointerInfo{};
  DWORD penFlags = 0;
  DWORD penMask = 0;
  std::uint32_t pressure = 0;
  std::uint32_t rotation = 0;
  std::int32_t tiltX = 0;
  std::int32_t tiltY = 0;
};

// False for an id with no stored record.
BOOL GetPointerInfo(std::uint32_t pointer_id, POINTER_INFO* info);
BOOL GetPointerPenInfo(std::uint32_t pointer_id, POINTER_PEN_INFO* info);
using GetPointerPenInfoFn = BOOL(std::uint32_t, POINTER_PEN_INFO*);

namespace input {
void set_pointer(std::uint32_t pointer_id, const POINTER_INFO& info);
// A pointer without a pen record answers GetPointerPenInfo with false.
void set_pen(std::uint32_t pointer_id, const POINTER_PEN_INFO& pen);
void clear_pointers();
}  // namespace input

}  // namespace oslayer::win32
