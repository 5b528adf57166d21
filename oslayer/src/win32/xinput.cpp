#include "oslayer/win32/xinput.hpp"

#include <array>
#include <mutex>

#include "core.hpp"

namespace oslayer::win32 {

namespace {

struct Controllers {
  std::mutex mutex;
  std::array<std::optional<XINPUT_STATE>, kXUserMaxCount> slots;
};

Controllers& controllers() {
  static auto* c = new Controllers;  // lives for the process: stop threads may call in until exit
  return *c;
}

}  // namespace

DWORD XInputGetState(DWORD slot, XINPUT_STATE* state) {
  core::log("XInputGetState", {static_cast<std::int64_t>(slot)});
  if (slot >= kXUserMaxCount || state == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
  Controllers& c = controllers();
  std::lock_guard lock(c.mutex);
  if (!c.slots[slot]) return ERROR_DEVICE_NOT_CONNECTED;
  *state = *c.slots[slot];
  return 0;
}

DWORD XInputSetState(DWORD slot, XINPUT_VIBRATION* vibration) {
  if (vibration == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
  core::log("XInputSetState", {static_cast<std::int64_t>(slot), vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed});
  if (slot >= kXUserMaxCount) return ERROR_DEVICE_NOT_CONNECTED;
  Controllers& c = controllers();
  std::lock_guard lock(c.mutex);
  return c.slots[slot] ? 0 : ERROR_DEVICE_NOT_CONNECTED;
}

namespace input {

void set_controller(DWORD slot, std::optional<XINPUT_STATE> state) {
  if (slot >= kXUserMaxCount) return;
  Controllers& c = controllers();
  std::lock_guard lock(c.mutex);
  c.slots[slot] = state;
}

void clear_controllers() {
  Controllers& c = controllers();
  std::lock_guard lock(c.mutex);
  c.slots.fill(std::nullopt);
}

}  // namespace input

}  // namespace oslayer::win32
