// Game controllers through XInput: polled once per frame, changes only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "oslayer/kernel.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace welmo_platform::win32::seams {

namespace ow = oslayer::win32;
namespace ev = welmo_core::input::event;
using welmo_core::input::InputEvent;

namespace {

struct ButtonId {
  std::uint16_t mask;
  std::uint8_t id;
};
// Walked in this order, so a frame's button events come out in it.
constexpr std::array<ButtonId, 14> kButtons{{{0x1000, 0},
                                             {0x2000, 1},
                                             {0x4000, 2},
                                             {0x8000, 3},
                                             {0x0100, 4},
                                             {0x0200, 5},
                                             {0x0020, 8},
                                             {0x0010, 9},
                                             {0x0040, 11},
                                             {0x0080, 12},
                                             {0x0001, 13},
                                             {0x0002, 14},
                                             {0x0004, 15},
                                             {0x0008, 16}}};
constexpr int kLeftDeadZone = 7850;
constexpr int kRightDeadZone = 8690;

float stick_value(std::int16_t raw, int dead_zone) {
  if (std::abs(static_cast<int>(raw)) < dead_zone) return 0.0f;
  if (raw >= 0) return std::min(static_cast<float>(raw) / 32767.0f, 1.0f);
  return std::max(static_cast<float>(raw) / 32768.0f, -1.0f);
}

}  // namespace

GamepadState::~GamepadState() {
  if (library != nullptr) (void)oslayer::modules::FreeLibrary(library);
}

void GamepadState::load() {
  if (library != nullptr || get_state != nullptr) return;
  library = oslayer::modules::LoadLibraryW(u"xinput1_4.dll");
  if (library == nullptr) library = oslayer::modules::LoadLibraryW(u"xinput9_1_0.dll");
  if (library == nullptr) return;
  get_state = reinterpret_cast<ow::XInputGetStateFn*>(oslayer::modules::GetProcAddress(library, "XInputGetState"));
  probe_mask = 0x0F;
}

void poll_controllers(GamepadState& g, std::vector<InputEvent>& queue) {
  if (g.probe_mask == 0 || g.get_state == nullptr) return;
  for (std::uint8_t pad = 0; pad < g.slots.size(); ++pad) {
    if ((g.probe_mask & (1U << pad)) == 0) continue;
    GamepadSlot& slot = g.slots[pad];
    ow::XINPUT_STATE now;
    if (g.get_state(pad, &now) != 0) {
      slot.connected = false;
      g.probe_mask = static_cast<std::uint8_t>(g.probe_mask & ~(1U << pad));
      continue;
    }
    if (slot.connected && now == slot.state) continue;
    // A newly found controller reports every held button and every axis.
    const ow::XINPUT_GAMEPAD before = slot.connected ? slot.state.Gamepad : ow::XINPUT_GAMEPAD{};
    const ow::XINPUT_GAMEPAD& after = now.Gamepad;
    for (const ButtonId& b : kButtons) {
      const bool was = (before.wButtons & b.mask) != 0;
      const bool is = (after.wButtons & b.mask) != 0;
      if (was != is) queue.emplace_back(ev::GamepadButton{pad, b.id, 0, static_cast<std::uint8_t>(is ? 1 : 0)});
    }
    const std::array<std::int16_t, 4> old_thumbs{before.sThumbLX, before.sThumbLY, before.sThumbRX, before.sThumbRY};
    const std::array<std::int16_t, 4> new_thumbs{after.sThumbLX, after.sThumbLY, after.sThumbRX, after.sThumbRY};
    for (std::uint8_t axis = 0; axis < 4; ++axis) {
      if (slot.connected && old_thumbs[axis] == new_thumbs[axis]) continue;
      const int dead_zone = axis < 2 ? kLeftDeadZone : kRightDeadZone;
      queue.emplace_back(ev::GamepadAxis{pad, axis, 0, stick_value(new_thumbs[axis], dead_zone)});
    }
    const std::array<std::uint8_t, 2> old_triggers{before.bLeftTrigger, before.bRightTrigger};
    const std::array<std::uint8_t, 2> new_triggers{after.bLeftTrigger, after.bRightTrigger};
    for (std::uint8_t t = 0; t < 2; ++t) {
      if (slot.connected && old_triggers[t] == new_triggers[t]) continue;
      queue.emplace_back(
          ev::GamepadAxis{pad, static_cast<std::uint8_t>(4 + t), 0, std::min(static_cast<float>(new_triggers[t]) / 255.0f, 1.0f)});
    }
    slot.state = now;
    slot.connected = true;
  }
}

void schedule_gamepad_rescan(GamepadState& g) {
  oslayer::kernel::LARGE_INTEGER now;
  oslayer::kernel::LARGE_INTEGER frequency;
  oslayer::kernel::QueryPerformanceCounter(&now);
  oslayer::kernel::QueryPerformanceFrequency(&frequency);
  g.rescan_deadline = static_cast<std::uint64_t>(now.QuadPart) + static_cast<std::uint64_t>(frequency.QuadPart) / 2;
}

}  // namespace welmo_platform::win32::seams
