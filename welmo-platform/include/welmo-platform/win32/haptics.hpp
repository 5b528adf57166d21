#pragma once
// Controller vibration: set both motors of an XInput slot and stop them
// after a while on a detached thread. Only the newest request of a slot
// stops its motors, so a later, longer vibration is never cut short by the
// stop thread of an earlier one.

#include <cstdint>
#include <functional>

#include "oslayer/win32/xinput.hpp"

namespace welmo_platform::win32::haptics {

// Motor speeds are 0..1 (more is full speed); a duration of 0 keeps them
// running. False for a slot past 3, without XInput, or when the call fails.
[[nodiscard]] bool set_gamepad_vibration(std::uint8_t slot, float left, float right, std::uint32_t duration_ms);

// XInputSetState of "xinput1_4.dll", else "xinput9_1_0.dll", looked up
// once per process; null when neither has it.
[[nodiscard]] oslayer::win32::XInputSetStateFn* xinput_set_state_fn();

// The short presets of navigation feedback, on slot 0 (index 0..3).
void play_haptic_preset(std::uint8_t index);

// How stop threads start. Tests install one that keeps the bodies (to run
// them in an order of their choosing) or throws std::system_error; an empty
// function restores detached threads.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void set_thread_starter(ThreadStarter starter);

}  // namespace welmo_platform::win32::haptics
