#include "welmo-platform/win32/haptics.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "oslayer/kernel.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/numeric.hpp"

namespace welmo_platform::win32::haptics {

namespace ow = oslayer::win32;

namespace {

constexpr std::uint32_t kMinStopMs = 10;
constexpr std::uint32_t kMaxStopMs = 5000;

struct Preset {
  float left, right;
  std::uint32_t ms;
};
constexpr std::array<Preset, 4> kPresets{{{0.15f, 0.30f, 28}, {0.45f, 0.55f, 45}, {0.85f, 0.90f, 75}, {0.00f, 0.25f, 18}}};

// Shared with detached stop threads that may outlive every window, so it
// lives for the whole process and is never destroyed.
struct Shared {
  std::array<std::atomic<std::uint64_t>, ow::kXUserMaxCount> generation{};
  std::mutex starter_mutex;
  ThreadStarter starter;
};

Shared& shared() {
  static auto* s = new Shared;
  return *s;
}

std::uint16_t motor_speed(float value) {
  if (!(value <= 1.0f)) return value > 1.0f ? 0xFFFF : 0;  // above 1 is full; NaN is off
  return oslayer::numeric::sat_round<std::uint16_t>(static_cast<double>(std::max(value, 0.0f)) * 65535.0);
}

void stop_motors(std::uint8_t slot) {
  if (auto* set = xinput_set_state_fn()) {
    ow::XINPUT_VIBRATION off;
    (void)set(slot, &off);
  }
}

void start_stop_thread(std::function<void()> body) {
  ThreadStarter starter;
  {
    std::lock_guard lock(shared().starter_mutex);
    starter = shared().starter;
  }
  if (starter) {
    starter(std::move(body));
  } else {
    std::thread(std::move(body)).detach();
  }
}

}  // namespace

ow::XInputSetStateFn* xinput_set_state_fn() {
  static ow::XInputSetStateFn* const fn = [] {
    oslayer::modules::HMODULE m = oslayer::modules::LoadLibraryW(u"xinput1_4.dll");
    if (m == nullptr) m = oslayer::modules::LoadLibraryW(u"xinput9_1_0.dll");
    if (m == nullptr) return static_cast<ow::XInputSetStateFn*>(nullptr);
    // Kept loaded for the process: the cell holds its function.
    return reinterpret_cast<ow::XInputSetStateFn*>(oslayer::modules::GetProcAddress(m, "XInputSetState"));
  }();
  return fn;
}

bool set_gamepad_vibration(std::uint8_t slot, float left, float right, std::uint32_t duration_ms) {
  if (slot >= ow::kXUserMaxCount) return false;
  auto* set = xinput_set_state_fn();
  if (set == nullptr) return false;
  ow::XINPUT_VIBRATION speeds{motor_speed(left), motor_speed(right)};
  if (set(slot, &speeds) != 0) return false;
  // Every accepted request is the newest: an older stop thread finds its
  // generation outdated and leaves the motors alone.
  const std::uint64_t generation = shared().generation[slot].fetch_add(1, std::memory_order_acq_rel) + 1;
  if (duration_ms == 0 || (speeds.wLeftMotorSpeed == 0 && speeds.wRightMotorSpeed == 0)) return true;
  const std::uint32_t wait_ms = std::clamp(duration_ms, kMinStopMs, kMaxStopMs);
  try {
    start_stop_thread([slot, generation, wait_ms] {
      oslayer::kernel::Sleep(wait_ms);
      if (shared().generation[slot].load(std::memory_order_acquire) == generation) stop_motors(slot);
    });
  } catch (const std::system_error&) {
    // Without a thread to stop them the motors would run on: stop them now.
    stop_motors(slot);
  }
  return true;
}

void play_haptic_preset(std::uint8_t index) {
  if (index >= kPresets.size()) return;
  const Preset& p = kPresets[index];
  (void)set_gamepad_vibration(0, p.left, p.right, p.ms);
}

void set_thread_starter(ThreadStarter starter) {
  std::lock_guard lock(shared().starter_mutex);
  shared().starter = std::move(starter);
}

}  // namespace welmo_platform::win32::haptics
