#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "oslayer/kernel.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace win32_controllers_test {

namespace ow = oslayer::win32;
using ow::BYTE;
using ow::DWORD;
using ow::SHORT;
using ow::WORD;
namespace ev = welmo_core::input::event;
using welmo_core::input::InputEvent;
using welmo_platform::win32::seams::GamepadState;
using welmo_platform::win32::seams::poll_controllers;
using welmo_platform::win32::seams::schedule_gamepad_rescan;

struct ControllerFixture : ::testing::Test {
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope{fake};
  std::vector<InputEvent> queue;

  void TearDown() override { ow::input::clear_controllers(); }

  std::size_t reads(std::int64_t slot) const {
    std::size_t n = 0;
    for (const auto& c : fake->calls("XInputGetState")) n += c.args.at(0) == slot ? 1 : 0;
    return n;
  }
  static ow::XINPUT_STATE state(DWORD packet, WORD buttons, SHORT lx = 0, SHORT ly = 0, SHORT rx = 0, SHORT ry = 0,
                                BYTE lt = 0, BYTE rt = 0) {
    ow::XINPUT_STATE s;
    s.dwPacketNumber = packet;
    s.Gamepad = {buttons, lt, rt, lx, ly, rx, ry};
    return s;
  }
};

std::vector<float> axis_values(const std::vector<InputEvent>& queue) {
  std::vector<float> out;
  for (const auto& e : queue)
    if (const auto* a = std::get_if<ev::GamepadAxis>(&e)) out.push_back(a->value);
  return out;
}

TEST_F(ControllerFixture, ANewControllerReportsHeldButtonsAndAllAxes) {
  GamepadState g;
  g.load();
  EXPECT_EQ(g.probe_mask, 0x0F);
  ow::input::set_controller(1, state(5, 0x1000, 7850, 0, 0, 0, 0, 255));
  poll_controllers(g, queue);
  ASSERT_EQ(queue.size(), 7u);
  const auto& a = std::get<ev::GamepadButton>(queue[0]);
  EXPECT_EQ(a.pad, 1);
  EXPECT_EQ(a.button, 0);
  EXPECT_EQ(a.pressed, 1);
  std::vector<std::uint8_t> axes;
  for (std::size_t i = 1; i < queue.size(); ++i) axes.push_back(std::get<ev::GamepadAxis>(queue[i]).axis);
  EXPECT_EQ(axes, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_FLOAT_EQ(std::get<ev::GamepadAxis>(queue[1]).value, 7850.0f / 32767.0f);
  EXPECT_FLOAT_EQ(std::get<ev::GamepadAxis>(queue[6]).value, 1.0f);

  // The same reading again gives nothing; a change gives only the change.
  queue.clear();
  poll_controllers(g, queue);
  EXPECT_TRUE(queue.empty());
  ow::input::set_controller(1, state(6, 0x2000, 7850, 0, 0, 0, 0, 255));
  poll_controllers(g, queue);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(std::get<ev::GamepadButton>(queue[0]).button, 0);
  EXPECT_EQ(std::get<ev::GamepadButton>(queue[0]).pressed, 0);
  EXPECT_EQ(std::get<ev::GamepadButton>(queue[1]).button, 1);
  EXPECT_EQ(std::get<ev::GamepadButton>(queue[1]).pressed, 1);
}

TEST_F(ControllerFixture, StickDeadZonesAndRange) {
  struct Case {
    ow::SHORT lx, rx;
    float want_lx, want_rx;
  };
  for (const Case c : {Case{7849, 8689, 0.0f, 0.0f}, Case{7850, 8690, 7850.0f / 32767.0f, 8690.0f / 32767.0f},
                       Case{-32768, 32767, -1.0f, 1.0f}, Case{-7849, -8690, 0.0f, -8690.0f / 32768.0f}}) {
    GamepadState g;
    g.load();
    queue.clear();
    ow::input::set_controller(0, state(1, 0, c.lx, 0, c.rx, 0));
    poll_controllers(g, queue);
    const auto v = axis_values(queue);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0], c.want_lx) << c.lx;
    EXPECT_FLOAT_EQ(v[2], c.want_rx) << c.rx;
  }
}

TEST_F(ControllerFixture, AFailedSlotWaitsForARescan) {
  GamepadState g;
  g.load();
  poll_controllers(g, queue);
  EXPECT_EQ(g.probe_mask, 0);
  EXPECT_EQ(reads(2), 1u);
  ow::input::set_controller(2, state(1, 0x1000));
  poll_controllers(g, queue);
  EXPECT_EQ(reads(2), 1u);
  EXPECT_TRUE(queue.empty());

  oslayer::kernel::LARGE_INTEGER now;
  oslayer::kernel::LARGE_INTEGER frequency;
  oslayer::kernel::QueryPerformanceCounter(&now);
  oslayer::kernel::QueryPerformanceFrequency(&frequency);
  schedule_gamepad_rescan(g);
  ASSERT_TRUE(g.rescan_deadline.has_value());
  EXPECT_EQ(*g.rescan_deadline, static_cast<std::uint64_t>(now.QuadPart + frequency.QuadPart / 2));
  // The frame pump reopens every slot once the deadline has passed.
  g.probe_mask = 0x0F;
  poll_controllers(g, queue);
  EXPECT_EQ(reads(2), 2u);
  ASSERT_FALSE(queue.empty());
  EXPECT_EQ(std::get<ev::GamepadButton>(queue[0]).pad, 2);
}

TEST_F(ControllerFixture, LoadingFallsBackThenGivesUpSilently) {
  ow::input::set_controller(0, state(1, 0x1000));
  {
    oslayer::modules::Override o;
    o.set_absent("xinput1_4.dll", true);
    GamepadState g;
    g.load();
    ASSERT_NE(g.get_state, nullptr);
    EXPECT_EQ(oslayer::modules::load_count("xinput9_1_0.dll"), 1u);
    poll_controllers(g, queue);
    EXPECT_FALSE(queue.empty());
  }
  EXPECT_EQ(oslayer::modules::load_count("xinput9_1_0.dll"), 0u);
  queue.clear();
  fake->clear_calls();
  oslayer::modules::Override o;
  o.set_absent("xinput1_4.dll", true);
  o.set_absent("xinput9_1_0.dll", true);
  GamepadState g;
  g.load();
  EXPECT_EQ(g.probe_mask, 0);
  g.probe_mask = 0x0F;
  poll_controllers(g, queue);
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(fake->calls("XInputGetState").empty());
}

}  // namespace win32_controllers_test
