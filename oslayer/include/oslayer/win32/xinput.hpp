#pragma once
// Game controllers as XInput shows them: four slots, each empty or holding
// a controller state. The functions are in the module table under
// "xinput1_4.dll" and "xinput9_1_0.dll" (not linked: loaded by name), where
// tests can make either absent. Every call is in the display's call log:
// {"XInputGetState", {slot}} and {"XInputSetState", {slot, left, right}}.
//
//   input::set_controller(0, XINPUT_STATE{.dwPacketNumber = 1, ...});
//   input::set_controller(0, std::nullopt);           // unplugged
//
// The slots are process-wide; input::clear_controllers empties them.

#include <cstdint>
#include <optional>

#include "oslayer/win32/types.hpp"

namespace oslayer::win32 {

inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD kXUserMaxCount = 4;

struct XINPUT_GAMEPAD {
  WORD wButtons = 0;
  BYTE bLeftTrigger = 0;
  BYTE bRightTrigger = 0;
  SHORT sThumbLX = 0;
  SHORT sThumbLY = 0;
  SHORT sThumbRX = 0;
  SHORT sThumbRY = 0;
  friend bool operator==(const XINPUT_GAMEPAD&, const XINPUT_GAMEPAD&) = default;
};

struct XINPUT_STATE {
  DWORD dwPacketNumber = 0;
  XINPUT_GAMEPAD Gamepad{};
  friend bool operator==(const XINPUT_STATE&, const XINPUT_STATE&) = default;
};

struct XINPUT_VIBRATION {
  WORD wLeftMotorSpeed = 0;
  WORD wRightMotorSpeed = 0;
};

// 0, or ERROR_DEVICE_NOT_CONNECTED for an empty slot or one past the last.
DWORD XInputGetState(DWORD slot, XINPUT_STATE* state);
DWORD XInputSetState(DWORD slot, XINPUT_VIBRATION* vibration);
using XInputGetStateFn = DWORD(DWORD, XINPUT_STATE*);
using XInputSetStateFn = DWORD(DWORD, XINPUT_VIBRATION*);

namespace input {
void set_controller(DWORD slot, std::optional<XINPUT_STATE> state);
void clear_controllers();
}  // namespace input

}  // namespace oslayer::win32
